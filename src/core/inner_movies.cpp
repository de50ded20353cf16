/*
 * Gathers the names a movie's tags give to characters, finds the name and id of a movie held
 * inside another, and decodes a compressed movie's stored bytes so that they can be searched.
 * TakeNamesTag fills MovieParts, and InnerMovieName later joins those names by character id to the
 * data ranges in binaryData. MovieDecoding carries the decoder and its counters from
 * StartMovieDecoding through repeated DecodeMovie calls to EndMovieDecoding, which frees the
 * decoder.
 */
#include "inner_movies.h"

#include <inttypes.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "movie_check.h"
#include "movie_survey.h"

enum { kExportAssetsTag = 56, kSymbolClassTag = 76 };

// The counters go back to zero with the lists, so that the limits they serve apply to each movie
// afresh.
void ClearMovieParts(MovieParts *parts) {
  parts->binaryData.clear();
  parts->names.clear();
  parts->tagBody.clear();
  parts->loads.clear();
  parts->loadsSeen.clear();
  parts->loadsCut = 0;
  parts->codeKept = 0;
}

void TakeNamesTag(MovieParts *parts, uint32_t tagCode, const std::string &body) {
  const unsigned char *bytes = (const unsigned char *)body.data();
  size_t size = body.size();
  if (size < 2) return;
  uint32_t count = (uint32_t)bytes[0] | (uint32_t)bytes[1] << 8;
  size_t at = 2;
  // The count is only the tag's claim: a short body or a full list ends the loop earlier.
  for (uint32_t i = 0; i < count && at + 2 <= size && parts->names.size() < kPartsLimit; ++i) {
    CharacterName name;
    name.character = (uint16_t)(bytes[at] | bytes[at + 1] << 8);
    name.byClass = tagCode == kSymbolClassTag;
    at += 2;
    const unsigned char *nul = (const unsigned char *)memchr(bytes + at, 0, size - at);
    // Without a NUL, as in a cut body, the name is the rest of the body, and at then lands past
    // size, which ends the loop.
    size_t length = nul ? (size_t)(nul - (bytes + at)) : size - at;
    name.name.assign((const char *)bytes + at, length < kPartNameLimit ? length : kPartNameLimit);
    // Steps by the stored length, not the cut one, so that the next id is read from its own place
    // after an overlong name.
    at += length + 1;
    parts->names.push_back(name);
  }
}

const char *InnerMovieName(const MovieParts *parts, uint64_t offset) {
  if (!parts) return nullptr;
  for (const BinaryDataPart &data : parts->binaryData) {
    if (offset < data.from || offset >= data.to) continue;
    const char *exported = nullptr;
    for (const CharacterName &name : parts->names) {
      if (name.character != data.character || name.name.empty()) continue;
      // A class name wins at once; an export name is only remembered, since a class name may stand
      // later in the list.
      if (name.byClass) return name.name.c_str();
      if (!exported) exported = name.name.c_str();
    }
    // The pointer is into parts->names, so it holds only until parts is changed or cleared.
    return exported;
  }
  return nullptr;
}

int SearchInsideMovie(const FoundMovie *movie, int depth) {
  // Depths 0 to 3 pass, so a movie held by four others is not searched.
  return depth < kInnerDepth && (movie->state == kStateComplete || movie->state == kStatePlayable) &&
         movie->mayHoldMovies;
}

std::string InnerMovieId(const std::string &outerId, uint64_t number) {
  std::string id = outerId.empty() ? std::string() : outerId + ".";
  return id + std::to_string(number);
}

std::string MovieIdFileName(const std::string &id) {
  size_t dot = id.find('.');
  std::string first = id.substr(0, dot);
  char *end = nullptr;
  unsigned long long number = strtoull(first.c_str(), &end, 10);
  char name[kMovieNameLength + 1];
  if (first.empty() || *end || !MovieFileName(number, name)) return std::string();
  // Keeps the eight digits without the extension: "26.2" gives "0000001A", then ".2" and ".swf".
  std::string stem(name, 8);
  return stem + (dot == std::string::npos ? std::string() : id.substr(dot)) + ".swf";
}

void OwnMoviePlace(MoviePlace *place, const FoundMovie *movie) {
  place->id = std::to_string(movie->number);
  place->inside.clear();
  place->hasFileOffset = 1;
  place->fileOffset = movie->offset;
  place->innerOffset = 0;
  place->name.clear();
  place->holds.clear();
  place->director = nullptr;
  place->sourceUrl.clear();
  place->contentEncoding.clear();
}

int StartMovieDecoding(MovieDecoding *decoding, const MovieStart *start, const unsigned char *header,
                       uint64_t limit) {
  memset(&decoding->zlib, 0, sizeof decoding->zlib);
  memset(&decoding->lzma, 0, sizeof decoding->lzma);
  decoding->lzma = LZMA_STREAM_INIT;
  decoding->kind = start->kind;
  memcpy(decoding->header, header, kMovieHeaderSize);
  decoding->header[0] = 'F';  // as the player sees it
  decoding->headerGiven = 0;
  decoding->limit = limit;
  decoding->made = 0;
  decoding->ended = 0;
  // Stays 0 until a decoder is opened, so EndMovieDecoding does nothing after a failed start.
  decoding->open = 0;
  // A FileLength of 8 or less gives 0 here instead of wrapping round.
  uint64_t body = (uint64_t)start->fileLength > kMovieHeaderSize ? (uint64_t)start->fileLength - kMovieHeaderSize : 0;
  if (start->kind == 'C') {
    if (inflateInit(&decoding->zlib) != Z_OK) return 0;
  } else {
    int cut;
    // The check decoded it to its end: its tags may go on past FileLength.
    if (OpenMovieLzmaDecoder(&decoding->lzma, header + 12, body, 0, &cut) <= 0) return 0;
  }
  decoding->open = 1;
  return 1;
}

int DecodeMovie(MovieDecoding *decoding, const unsigned char *in, size_t count, size_t *used, unsigned char *out,
                size_t size, size_t *made) {
  *used = 0;
  *made = 0;
  if (decoding->ended) return 0;
  // made never passes limit, so this cannot wrap: with limit 100 and made 90, a size of 64 becomes
  // 10.
  uint64_t room = decoding->limit - decoding->made;
  if (size > room) size = (size_t)room;
  while (decoding->headerGiven < kMovieHeaderSize && *made < size) out[(*made)++] = decoding->header[decoding->headerGiven++];
  // A decoder goes on while it takes or gives bytes; called with no input
  // and room for output, it gives what it holds, then nothing: the end.
  int more = *made > 0;
  // An output of 8 bytes or fewer at the first call is filled by the header alone, and no input is
  // taken. A size of 0 moves nothing and so ends the decoding.
  if (*made < size) {
    size_t outLeft = size - *made;
    if (decoding->kind == 'C') {
      z_stream *z = &decoding->zlib;
      z->next_in = (Bytef *)in;
      // zlib's counts are 32-bit; input beyond that is left out of *used for the caller to offer
      // again.
      z->avail_in = count > UINT32_MAX ? UINT32_MAX : (uInt)count;
      z->next_out = out + *made;
      z->avail_out = outLeft > UINT32_MAX ? UINT32_MAX : (uInt)outLeft;
      uInt inBefore = z->avail_in, outBefore = z->avail_out;
      int result = inflate(z, Z_NO_FLUSH);
      *used = inBefore - z->avail_in;
      *made += outBefore - z->avail_out;
      // The stream's end or an error clears more, yet the bytes this call made still count.
      more = result == Z_OK && (*used > 0 || outBefore != z->avail_out);
    } else {
      lzma_stream *l = &decoding->lzma;
      l->next_in = in;
      l->avail_in = count;
      l->next_out = out + *made;
      l->avail_out = outLeft;
      size_t outBefore = l->avail_out;
      lzma_ret result = lzma_code(l, LZMA_RUN);
      *used = count - l->avail_in;
      *made += outBefore - l->avail_out;
      more = result == LZMA_OK && (*used > 0 || outBefore != l->avail_out);
    }
  }
  decoding->made += *made;
  // The last bytes can come with the 0 returned here, so the caller must take *made then too.
  if (decoding->made >= decoding->limit || !more) {
    decoding->ended = 1;
    return 0;
  }
  return 1;
}

void EndMovieDecoding(MovieDecoding *decoding) {
  if (!decoding->open) return;
  if (decoding->kind == 'C') inflateEnd(&decoding->zlib);
  else lzma_end(&decoding->lzma);
  decoding->open = 0;
}
