/*
 * Turns a found movie's facts, its place in the input and the files it loads into JSON members
 * appended to a caller's string, and sums up the loads as a short text. AppendMovieJson must come
 * first in the object: its first key has no comma before it, while AppendMovieFactsJson and
 * AppendMovieLoadsJson begin with one. The movie object's own braces are left to the caller.
 * Missing values are written as null with their keys kept, so a reader can count on the same keys
 * for each movie.
 */
#include "movie_json.h"

#include <stdio.h>

#include "director_walk.h"
#include "json.h"

// Writes two members, key and key_hex, from the same bytes. The key goes out unescaped, so it must
// hold nothing that JSON would need to escape.
static void AppendBytesJson(std::string *out, const char *key, const std::string &bytes) {
  *out += ",\"";
  *out += key;
  *out += "\":";
  if (bytes.empty()) *out += "null";
  else AppendJsonString(out, bytes.data(), bytes.size());
  *out += ",\"";
  *out += key;
  *out += "_hex\":";
  AppendJsonHexUnlessUtf8(out, bytes.data(), bytes.size());
}

// ",\"director\":…": the Director file's Flash cast member that the movie
// is, or null.
static void AppendDirectorJson(std::string *out, const DirectorMovie *director) {
  *out += ",\"director\":";
  if (!director) {
    *out += "null";
    return;
  }
  *out += "{\"container_offset\":" + std::to_string(director->containerOffset);
  *out += ",\"codec\":";
  AppendJsonText(out, director->codec);
  AppendBytesJson(out, "file_name", director->fileName);
  *out += ",\"member\":";
  *out += director->memberNumber ? std::to_string(director->memberNumber) : "null";
  AppendBytesJson(out, "member_name", director->memberName);
  AppendBytesJson(out, "cast", director->castLibrary);
  *out += ",\"resource\":" + std::to_string(director->resourceId);
  // Both keys are written either way; the stored offset and length are given only for a compressed
  // member.
  if (director->compressed) {
    *out += ",\"compressed_offset\":" + std::to_string(director->storedOffset);
    *out += ",\"compressed_length\":" + std::to_string(director->storedLength);
  } else {
    *out += ",\"compressed_offset\":null,\"compressed_length\":null";
  }
  *out += "}";
}

// place may be null: the movie's own place is then worked out here. A stored length of 0, which
// FinishMovieCheck gives for a movie neither complete nor playable, becomes null.
void AppendMovieJson(std::string *out, const FoundMovie *movie, const MoviePlace *place) {
  // Declared at function scope because place may point to it until the last member is written.
  MoviePlace own;
  if (!place) {
    OwnMoviePlace(&own, movie);
    place = &own;
  }
  *out += "\"number\":" + std::to_string(movie->number);
  *out += ",\"id\":";
  AppendJsonString(out, place->id.data(), place->id.size());
  *out += ",\"offset\":";
  *out += place->hasFileOffset ? std::to_string(place->fileOffset) : "null";
  *out += ",\"signature\":";
  // The length comes from sizeof, not from a NUL, so signature must stay an array member: with a
  // pointer this would give the pointer's size.
  AppendJsonString(out, (const char *)movie->signature, sizeof movie->signature);
  *out += ",\"version\":" + std::to_string(movie->start.version);
  *out += ",\"declared_length\":" + std::to_string(movie->start.fileLength);
  *out += ",\"length\":" + std::to_string(movie->start.writeLength);
  *out += movie->runsPastEnd ? ",\"runs_past_end\":true" : ",\"runs_past_end\":false";
  *out += ",\"state\":";
  AppendJsonText(out, MovieStateName(movie->state));
  *out += ",\"stored_length\":";
  *out += movie->storedLength ? std::to_string(movie->storedLength) : "null";
  *out += ",\"state_detail\":";
  AppendJsonText(out, movie->stateDetail);
  *out += ",\"inside\":";
  // An empty inside decides both keys: the inner offset means nothing without the container it
  // counts from.
  if (place->inside.empty()) {
    *out += "null,\"inner_offset\":null";
  } else {
    AppendJsonString(out, place->inside.data(), place->inside.size());
    *out += ",\"inner_offset\":" + std::to_string(place->innerOffset);
  }
  *out += ",\"name\":";
  if (place->name.empty()) *out += "null";
  else AppendJsonString(out, place->name.data(), place->name.size());
  *out += ",\"name_hex\":";
  AppendJsonHexUnlessUtf8(out, place->name.data(), place->name.size());
  *out += ",\"holds\":[";
  for (size_t i = 0; i < place->holds.size(); ++i) {
    if (i) *out += ",";
    AppendJsonString(out, place->holds[i].data(), place->holds[i].size());
  }
  *out += "]";
  AppendDirectorJson(out, place->director);
  *out += ",\"source_url\":";
  if (place->sourceUrl.empty()) *out += "null";
  else AppendJsonString(out, place->sourceUrl.data(), place->sourceUrl.size());
  *out += ",\"source_url_hex\":";
  AppendJsonHexUnlessUtf8(out, place->sourceUrl.data(), place->sourceUrl.size());
  *out += ",\"content_encoding\":";
  // An empty encoding is passed on as a null pointer, not as an empty text.
  AppendJsonText(out, place->contentEncoding.empty() ? nullptr : place->contentEncoding.c_str());
}

// Until the header was read all eight keys are null. After it, a movie without a FileAttributes
// tag gets false, not null, for actionscript3 and uses_network, as its bits are then 0.
static void AppendFacts(std::string *out, const MovieFacts *facts) {
  char width[kPixelsTextSize], height[kPixelsTextSize], rate[kFrameRateTextSize];
  if (!facts->headerRead) {
    *out += ",\"width\":null,\"height\":null,\"frame_rate\":null,\"frame_count\":null,"
            "\"background_color\":null,\"actionscript3\":null,\"uses_network\":null,\"metadata\":null";
    return;
  }
  // The fields are signed and up to 31 bits wide, so their difference can need 32 bits and is
  // taken in 64. From 0 to 11000 twips gives 550. The texts are plain decimals and go out
  // unquoted, as JSON numbers; a rectangle whose maximum is below its minimum gives a negative
  // one.
  FormatPixels(facts->xMax - facts->xMin, width, sizeof width);
  FormatPixels(facts->yMax - facts->yMin, height, sizeof height);
  FormatFrameRate(facts->frameRate, rate, sizeof rate);
  *out += ",\"width\":";
  *out += width;
  *out += ",\"height\":";
  *out += height;
  *out += ",\"frame_rate\":";
  *out += rate;
  *out += ",\"frame_count\":" + std::to_string(facts->frameCount);
  *out += ",\"background_color\":";
  if (facts->hasBackgroundColor) {
    // Each uint8_t prints as exactly two digits, so the text with its quotes takes 9 characters
    // and a NUL: 255, 128, 0 gives "#ff8000".
    char color[16];
    snprintf(color, sizeof color, "\"#%02x%02x%02x\"", facts->backgroundColor[0], facts->backgroundColor[1],
             facts->backgroundColor[2]);
    *out += color;
  } else {
    *out += "null";
  }
  *out += facts->actionScript3 ? ",\"actionscript3\":true" : ",\"actionscript3\":false";
  *out += facts->usesNetwork ? ",\"uses_network\":true" : ",\"uses_network\":false";
  *out += ",\"metadata\":";
  // A Metadata tag can be noted with no buffer to keep its text in, so both are tested. The buffer
  // is the caller's and must still hold this movie's text here.
  if (facts->hasMetadata && facts->metadata) {
    // Built from the counted length, since the kept text may fill the whole buffer. A cut text
    // ends with a whole character, so the mark added below doesn't land inside one.
    std::string text(facts->metadata, facts->metadataLength);
    if (facts->metadataCut) text += "\xE2\x80\xA6";  // "…": there was more
    AppendJsonString(out, text.data(), text.size());
  } else {
    *out += "null";
  }
}

void AppendMovieFactsJson(std::string *out, const FoundMovie *movie) {
  *out += movie->main ? ",\"main\":true" : ",\"main\":false";
  *out += ",\"sha256\":";
  if (movie->hasSha256) AppendJsonHex(out, movie->sha256, sizeof movie->sha256);
  else *out += "null";
  AppendFacts(out, &movie->facts);
}

// These are the two states in which the movie's tags were found whole up to the End tag.
int MovieListsLoads(const FoundMovie *movie) {
  return movie->state == kStateComplete || movie->state == kStatePlayable;
}

// A null loads writes null for both keys, while an empty list writes [] and a true or false
// loads_cut, so a list that was not given differs from one with no names.
void AppendMovieLoadsJson(std::string *out, const std::vector<LoadedName> *loads, int cut) {
  *out += ",\"loads\":";
  if (!loads) {
    *out += "null,\"loads_cut\":null";
    return;
  }
  *out += "[";
  for (size_t i = 0; i < loads->size(); ++i) {
    const LoadedName &load = (*loads)[i];
    *out += i ? ",{\"name\":" : "{\"name\":";
    AppendJsonString(out, load.name.data(), load.name.size());
    *out += ",\"name_hex\":";
    AppendJsonHexUnlessUtf8(out, load.name.data(), load.name.size());
    *out += ",\"found\":";
    // hasFound decides, not whether found is empty, and it governs both found and found_hex.
    if (load.hasFound) AppendJsonString(out, load.found.data(), load.found.size());
    else *out += "null";
    *out += ",\"found_hex\":";
    if (load.hasFound) AppendJsonHexUnlessUtf8(out, load.found.data(), load.found.size());
    else *out += "null";
    *out += "}";
  }
  *out += cut ? "],\"loads_cut\":true" : "],\"loads_cut\":false";
}

// Three names, one of them not found, with cut set, give "loads 3 files or more, 1 missing"; a
// single found name gives "loads 1 file". Null and empty lists both give an empty text, even when
// cut is set.
std::string LoadsBrief(const std::vector<LoadedName> *loads, int cut) {
  if (!loads || loads->empty()) return std::string();
  size_t missing = 0;
  // The negated flag adds 1 for each name not found. Only listed names are counted, so when the
  // list was cut the number missing covers just the part kept.
  for (const LoadedName &load : *loads) missing += !load.hasFound;
  size_t count = loads->size();
  std::string text = "loads " + std::to_string(count) + (count == 1 ? " file" : " files");
  if (cut) text += " or more";
  return missing ? text + ", " + std::to_string(missing) + " missing" : text;
}
