#include "tag_walk.h"

#include "movie_start.h"

enum { kPartRectangle, kPartFrameFields, kPartTagCode, kPartTagLength, kPartTagBody };

static const uint32_t kLongTagLength = 0x3F;  // the 32-bit length follows

static void ReadField(TagWalk *walk, int part, uint32_t size) {
  walk->part = part;
  walk->fieldHave = 0;
  walk->fieldNeed = size;
}

void StartTagWalk(TagWalk *walk, uint64_t fileLength) {
  walk->position = kMovieHeaderSize;
  walk->fileLength = fileLength;
  walk->bodyLeft = 0;
  walk->ended = 0;
  walk->fault = 0;
  ReadField(walk, kPartRectangle, 1);  // its first byte tells its size
}

static void BeginTag(TagWalk *walk, uint32_t code, uint32_t length) {
  if (code == 0) {  // the End tag
    walk->ended = 1;
    if (length != 0) walk->fault = 1;
    return;
  }
  if (walk->position + length > walk->fileLength) {
    walk->fault = 1;  // it does not fit
    return;
  }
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
      ReadField(walk, kPartFrameFields, 4);
      return;
    case kPartFrameFields:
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
      BeginTag(walk, walk->tagCode, ReadLittleEndian32(walk->field));
      return;
  }
}

void WalkTags(TagWalk *walk, const unsigned char *bytes, size_t count) {
  size_t i = 0;
  while (i < count && !walk->fault) {
    if (walk->ended || walk->position >= walk->fileLength) {
      walk->fault = 1;  // after the End tag, or beyond FileLength
      return;
    }
    if (walk->part == kPartTagBody) {
      uint64_t take = count - i < walk->bodyLeft ? count - i : walk->bodyLeft;
      i += (size_t)take;
      walk->position += take;
      walk->bodyLeft -= take;
      if (walk->bodyLeft == 0) ReadField(walk, kPartTagCode, 2);
      continue;
    }
    walk->field[walk->fieldHave++] = bytes[i++];
    ++walk->position;
    if (walk->fieldHave == walk->fieldNeed) FieldRead(walk);
  }
}

int TagWalkComplete(const TagWalk *walk) {
  return !walk->fault && walk->ended && walk->position == walk->fileLength;
}

int TagWalkCouldGoOn(const TagWalk *walk) {
  return !walk->fault && !walk->ended && walk->position < walk->fileLength;
}
