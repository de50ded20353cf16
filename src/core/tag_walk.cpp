#include "tag_walk.h"

#include <string.h>

#include "inner_movies.h"
#include "movie_references.h"
#include "movie_start.h"

enum { kPartRectangle, kPartFrameFields, kPartTagCode, kPartTagLength, kPartTagBody };

enum {
  kEndTag = 0,
  kShowFrameTag = 1,
  kSetBackgroundColorTag = 9,
  kExportAssetsTag = 56,
  kSymbolClassTag = 76,
  kDefineBinaryDataTag = 87,
  kFileAttributesTag = 69,
  kMetadataTag = 77,
};

// The bits of TagWalk::factsMet: only the first of these tags counts.
enum { kMetBackgroundColor = 1, kMetFileAttributes = 2, kMetMetadata = 4 };

static const uint32_t kLongTagLength = 0x3F;  // the 32-bit length follows

// The tag codes that movies hold: those the SWF format documents (as of
// SWF 19, with PlaceObject4, 94), and the old or rarely documented ones
// that Flash Player still passes over and that real movies hold: 3
// FreeCharacter, 16 StopSound, 25 PathsArePostScript (in Flash 3's
// movies), 29 SyncFrame, 31 FreeAll, 38 DefineVideo, 40 NameCharacter, 41
// ProductInfo (in every movie that Flex builds), 42 DefineTextFormat, 44
// DefineBehavior, 47 GenerateFrame, 49 GeneratorCommand, 50
// DefineCommandObject, 51 CharacterSet, 52 ExternalFont, 53 DefineFunction,
// 54 PlaceFunction, 55 GenTagObject (Generator's), 63 DebugID (in Flex's
// debug builds) and 72 DoABCDefine. Every other code is undefined: 27,
// 30, 67, 68, 79 to 81, 85, 92, and 95 on.
static constexpr uint8_t kMovieTagCodes[] = {
    0,  1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24, 25,
    26, 28, 29, 31, 32, 33, 34, 35, 36, 37, 38, 39, 40, 41, 42, 43, 44, 45, 46, 47, 48, 49, 50, 51, 52, 53,
    54, 55, 56, 57, 58, 59, 60, 61, 62, 63, 64, 65, 66, 69, 70, 71, 72, 73, 74, 75, 76, 77, 78, 82, 83, 84,
    86, 87, 88, 89, 90, 91, 93, 94,
};

// What a tag is to the walk, by its code: most are passed over, ShowFrame
// tags counted, and the first of each tag with facts looked into.
enum { kUndefinedTag, kPlainTag, kShowFrame };

struct TagKindTable {
  uint8_t kinds[128];  // every code above is below 128; the others are undefined
  uint8_t facts[128];  // the bit of TagWalk::factsMet, for a tag with facts
};

static constexpr TagKindTable BuildTagKindTable() {
  TagKindTable table = {};
  for (uint8_t code : kMovieTagCodes) table.kinds[code] = kPlainTag;
  table.kinds[kShowFrameTag] = kShowFrame;
  table.facts[kSetBackgroundColorTag] = kMetBackgroundColor;
  table.facts[kFileAttributesTag] = kMetFileAttributes;
  table.facts[kMetadataTag] = kMetMetadata;
  return table;
}

static constexpr TagKindTable kTagKinds = BuildTagKindTable();

static inline uint32_t Little32(const unsigned char *bytes) {
  return (uint32_t)bytes[0] | (uint32_t)bytes[1] << 8 | (uint32_t)bytes[2] << 16 | (uint32_t)bytes[3] << 24;
}

static void ReadField(TagWalk *walk, int part, uint32_t size) {
  walk->part = part;
  walk->fieldHave = 0;
  walk->fieldNeed = size;
}

void StartTagWalk(TagWalk *walk, uint64_t fileLength, MovieFacts *facts) {
  memset(walk, 0, sizeof *walk);
  char *metadata = facts->metadata;
  MovieParts *parts = facts->parts;
  memset(facts, 0, sizeof *facts);
  facts->metadata = metadata;
  facts->parts = parts;
  if (parts) ClearMovieParts(parts);
  walk->facts = facts;
  walk->position = kMovieHeaderSize;
  walk->fileLength = fileLength;
  ReadField(walk, kPartRectangle, 1);  // its first byte tells its size
}

// The facts want the first `want` bytes of the current tag's body.
static void Keep(TagWalk *walk, uint64_t length, uint32_t want) {
  walk->keepLeft = length < want ? (uint32_t)length : want;
  walk->keptSoFar = 0;
}

// Where UTF-8 text cut after its first `length` bytes, `next` being the
// first byte left out, ends whole: before the character that the cut
// splits, if any (a lead byte at most three bytes back whose character
// goes on past the cut); else at the cut.
static uint32_t BeforeCutCharacter(const char *text, uint32_t length, unsigned char next) {
  if ((next & 0xC0) != 0x80) return length;  // the cut is before a character, or the text is not UTF-8
  for (uint32_t back = 1; back <= 3 && back <= length; ++back) {
    unsigned char byte = (unsigned char)text[length - back];
    if ((byte & 0xC0) == 0x80) continue;
    uint32_t size = byte >= 0xF0 ? 4 : byte >= 0xE0 ? 3 : byte >= 0xC0 ? 2 : 1;
    return size > back ? length - back : length;
  }
  return length;
}

static void KeepMetadataText(TagWalk *walk, const unsigned char *bytes, uint32_t count) {
  MovieFacts *facts = walk->facts;
  const unsigned char *nul = (const unsigned char *)memchr(bytes, 0, count);
  uint32_t text = nul ? (uint32_t)(nul - bytes) : count;
  uint32_t room = kMetadataLimit - walk->metadataText;
  int over = nul != nullptr;  // the text ends here
  int cut = text > room;
  if (cut) {
    facts->metadataCut = 1;
    text = room;
    over = 1;
  }
  if (facts->metadata) {
    memcpy(facts->metadata + walk->metadataText, bytes, text);
    facts->metadataLength = walk->metadataText + text;
    // bytes[text] is the first byte left out: the piece holds one more than room.
    if (cut) facts->metadataLength = BeforeCutCharacter(facts->metadata, facts->metadataLength, bytes[text]);
  }
  walk->metadataText += text;
  if (over) walk->keepLeft = 0;
}

// Body bytes of the tag that the facts want, from its byte keptSoFar on.
static void KeepBodyBytes(TagWalk *walk, const unsigned char *bytes, uint64_t count) {
  MovieFacts *facts = walk->facts;
  uint32_t take = count < walk->keepLeft ? (uint32_t)count : walk->keepLeft;
  uint32_t at = walk->keptSoFar;
  walk->keptSoFar += take;
  walk->keepLeft -= take;
  switch (walk->tagCode) {
    case kSetBackgroundColorTag:  // Keep wanted at most its three bytes
      memcpy(facts->backgroundColor + at, bytes, take);
      facts->hasBackgroundColor = walk->keptSoFar == sizeof facts->backgroundColor;
      return;
    case kFileAttributesTag:
      facts->hasFileAttributes = 1;
      facts->actionScript3 = (bytes[0] & 0x08) != 0;
      facts->usesNetwork = (bytes[0] & 0x01) != 0;
      return;
    case kMetadataTag:
      KeepMetadataText(walk, bytes, take);
      return;
  }
}

// What the facts want of a tag's body, the first time its code is met.
static void KeepFactsOf(TagWalk *walk, uint32_t code, uint64_t length) {
  walk->factsMet |= kTagKinds.facts[code];
  walk->tagCode = code;
  if (code == kSetBackgroundColorTag) Keep(walk, length, sizeof walk->facts->backgroundColor);
  if (code == kFileAttributesTag) Keep(walk, length, 1);
  if (code == kMetadataTag) {
    walk->facts->hasMetadata = 1;
    Keep(walk, length, kMetadataLimit + 1);  // one byte more tells a text that goes on
  }
}

// A tag that the movies inside this one are named by, or found in.
static void KeepPartOf(TagWalk *walk, uint32_t code, uint32_t length) {
  MovieParts *parts = walk->facts->parts;
  uint32_t keep;
  if (code == kDefineBinaryDataTag) {
    if (length < 6 || parts->binaryData.size() >= kPartsLimit) return;
    keep = 2;
  } else if (code == kSymbolClassTag || code == kExportAssetsTag) {
    if (parts->names.size() >= kPartsLimit) return;
    keep = length < kPartTagKeepLimit ? length : kPartTagKeepLimit;
  } else {  // code that may name what the movie loads, within the movie's bound
    uint64_t left = kCodeKeepLimit - parts->codeKept;
    if (left == 0 || parts->loadsCut) return;
    keep = length < left ? length : (uint32_t)left;
    parts->codeKept += keep;
  }
  walk->partTag = code;
  walk->partBodyAt = walk->position;
  walk->partKeepLeft = keep;
  parts->tagBody.clear();
}

static void KeepPartBytes(TagWalk *walk, const unsigned char *bytes, uint64_t count) {
  uint32_t take = count < walk->partKeepLeft ? (uint32_t)count : walk->partKeepLeft;
  walk->facts->parts->tagBody.append((const char *)bytes, take);
  walk->partKeepLeft -= take;
}

// The tag's body has ended: what it says of the parts.
static void EndPartTag(TagWalk *walk, uint64_t bodyEnd) {
  MovieParts *parts = walk->facts->parts;
  const std::string &body = parts->tagBody;
  if (walk->partTag == kDefineBinaryDataTag) {
    if (body.size() == 2) {  // its id, read whole
      BinaryDataPart data;
      data.character = (uint16_t)((unsigned char)body[0] | (unsigned char)body[1] << 8);
      data.from = walk->partBodyAt + 6;  // after its id and four reserved bytes
      data.to = bodyEnd;
      parts->binaryData.push_back(data);
    }
  } else if (walk->partTag == kSymbolClassTag || walk->partTag == kExportAssetsTag) {
    TakeNamesTag(parts, walk->partTag, body);
  } else {
    TakeCodeTag(parts, walk->partTag, (const unsigned char *)body.data(), body.size());
  }
  walk->partTag = 0;
  walk->partKeepLeft = 0;
}

static inline void BeginTag(TagWalk *walk, uint32_t code, uint32_t length) {
  if (code == kEndTag) {
    walk->ended = 1;
    walk->endedAt = walk->position;
    if (length != 0) walk->fault = kEndTagWithALength;
    return;
  }
  if (walk->position + length > walk->fileLength) {
    if (!walk->mayGoPastFileLength || walk->position + length > kLongestBody) {
      walk->fault = kTagPastFileLength;  // it does not fit
      return;
    }
    walk->pastFileLength = 1;
  }
  // Without branches where tags of every kind come in any order: only the
  // first tag of each with facts is looked into.
  int known = code < sizeof kTagKinds.kinds;
  int kind = known ? kTagKinds.kinds[code] : kUndefinedTag;
  walk->showFrames += kind == kShowFrame && length == 0;
  walk->unlikeAMovie |= (kind == kUndefinedTag) * kUnlikeUndefinedCode |
                        (kind == kShowFrame && length != 0) * kUnlikeShowFrameWithABody;
  if (known && (kTagKinds.facts[code] & ~walk->factsMet)) KeepFactsOf(walk, code, length);
  if (walk->facts->parts && length != 0 &&
      (code == kDefineBinaryDataTag || code == kSymbolClassTag || code == kExportAssetsTag || IsCodeTag(code)))
    KeepPartOf(walk, code, length);
  walk->bodyLeft = length;
  if (length) walk->part = kPartTagBody;
  else ReadField(walk, kPartTagCode, 2);
}

static void FieldRead(TagWalk *walk) {
  switch (walk->part) {
    case kPartRectangle:
      if (walk->fieldNeed == 1) {
        // 5 bits of size, then four fields of that size, padded to a byte:
        // at most 17 bytes, the size of the field area.
        static_assert(sizeof walk->field >= (5 + 4 * 31 + 7) / 8, "the largest rectangle fits");
        uint32_t bits = 5 + 4 * (uint32_t)(walk->field[0] >> 3);
        walk->fieldNeed = (bits + 7) / 8;
        if (walk->fieldHave < walk->fieldNeed) return;
      }
      ReadFrameRectangle(walk->facts, walk->field);
      ReadField(walk, kPartFrameFields, 4);
      return;
    case kPartFrameFields:
      walk->facts->frameRate = (uint16_t)(walk->field[0] | walk->field[1] << 8);
      walk->facts->frameCount = (uint16_t)(walk->field[2] | walk->field[3] << 8);
      walk->facts->headerRead = 1;
      ReadField(walk, kPartTagCode, 2);
      return;
    case kPartTagCode: {
      uint32_t codeAndLength = (uint32_t)walk->field[0] | (uint32_t)walk->field[1] << 8;
      if ((codeAndLength & kLongTagLength) == kLongTagLength) {
        walk->tagCode = codeAndLength >> 6;
        ReadField(walk, kPartTagLength, 4);
        return;
      }
      BeginTag(walk, codeAndLength >> 6, codeAndLength & kLongTagLength);
      return;
    }
    case kPartTagLength:
      BeginTag(walk, walk->tagCode, Little32(walk->field));
      return;
  }
}

void WalkTags(TagWalk *walk, const unsigned char *bytes, size_t count) {
  size_t i = 0;
  while (i < count && !walk->fault) {
    uint64_t room = walk->fileLength - walk->position;  // when it is not beyond FileLength
    if (walk->ended) {
      if (walk->position >= walk->fileLength) {
        walk->fault = kByteAfterEndTag;
        return;
      }
      if (!TagWalkLikeAMovie(walk)) {
        walk->fault = kByteAfterUnlikeTags;
        return;
      }
      // What follows a movie's End tag, up to FileLength, is passed over.
      uint64_t take = count - i < room ? count - i : room;
      i += (size_t)take;
      walk->position += take;
      continue;
    }
    if (walk->position >= walk->fileLength) {
      if (!walk->mayGoPastFileLength || walk->position >= kLongestBody) {
        walk->fault = kTagPastFileLength;  // no End tag by FileLength
        return;
      }
      walk->pastFileLength = 1;
    }
    if (walk->part == kPartTagBody) {
      uint64_t take = count - i < walk->bodyLeft ? count - i : walk->bodyLeft;
      if (walk->keepLeft) KeepBodyBytes(walk, bytes + i, take);
      if (walk->partKeepLeft) KeepPartBytes(walk, bytes + i, take);
      i += (size_t)take;
      walk->position += take;
      walk->bodyLeft -= take;
      if (walk->bodyLeft == 0) {
        if (walk->partTag) EndPartTag(walk, walk->position);
        ReadField(walk, kPartTagCode, 2);
      }
      continue;
    }
    // A tag's code and length all within this piece and FileLength are read
    // at once; the rest byte by byte, as they come.
    if (walk->part == kPartTagCode && walk->fieldHave == 0 && count - i >= 2 && room >= 2) {
      uint32_t codeAndLength = (uint32_t)bytes[i] | (uint32_t)bytes[i + 1] << 8;
      if ((codeAndLength & kLongTagLength) != kLongTagLength) {
        i += 2;
        walk->position += 2;
        BeginTag(walk, codeAndLength >> 6, codeAndLength & kLongTagLength);
        continue;
      }
      if (count - i >= 6 && room >= 6) {
        uint32_t length = Little32(bytes + i + 2);
        i += 6;
        walk->position += 6;
        BeginTag(walk, codeAndLength >> 6, length);
        continue;
      }
    }
    walk->field[walk->fieldHave++] = bytes[i++];
    ++walk->position;
    if (walk->fieldHave == walk->fieldNeed) FieldRead(walk);
  }
}

int TagWalkComplete(const TagWalk *walk) {
  return !walk->fault && walk->ended && walk->endedAt == walk->fileLength;
}

int TagWalkCouldGoOn(const TagWalk *walk) {
  return !walk->fault && !walk->ended && walk->position < walk->fileLength && !walk->pastFileLength &&
         !walk->unlikeAMovie;
}

int TagWalkLikeAMovie(const TagWalk *walk) {
  return !walk->fault && walk->ended && walk->showFrames > 0 && !walk->unlikeAMovie;
}
