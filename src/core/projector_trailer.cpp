/*
 * Works out where a projector's movie lies from bytes that the caller has read. A trailer takes
 * one call, ReadProjectorTrailer. An ELF file takes two: FindProjectorHeader gives a place, the
 * caller reads place->size bytes at place->at, and ReadProjectorHeader checks them. Sizes found in
 * the input are compared with what is left of inputSize by subtraction, as a sum of them could
 * wrap.
 */
#include "projector_trailer.h"

#include <string.h>

// The short marker is the first four of these bytes, so one array serves both sizes.
static const unsigned char kMarker[8] = {0x56, 0x34, 0x12, 0xFA, 0xFF, 0xFF, 0xFF, 0xFF};

static uint64_t ReadLittleEndian(const unsigned char *bytes, int count) {
  uint64_t value = 0;
  for (int i = count - 1; i >= 0; --i) value = value << 8 | bytes[i];
  return value;
}

// The movie of `length` bytes just before a trailer of trailerSize bytes.
static int MovieBefore(uint64_t trailerSize, uint64_t length, uint64_t inputSize, uint64_t *movieOffset,
                       uint64_t *movieLength) {
  // Callers make sure that inputSize is at least trailerSize, so the subtraction cannot wrap. With
  // 100 bytes of input, a trailer of 8 and a length of 30, the movie starts at 62.
  if (length == 0 || length > inputSize - trailerSize) return 0;
  *movieOffset = inputSize - trailerSize - length;
  *movieLength = length;
  return 1;
}

int ReadProjectorTrailer(const unsigned char *tail, uint32_t tailSize, uint64_t inputSize, uint64_t *movieOffset,
                         uint64_t *movieLength) {
  if (tailSize >= 16 && inputSize >= 16) {
    const unsigned char *first = tail + tailSize - 16, *second = first + 8;
    if (memcmp(first, kMarker, 8) == 0 &&
        MovieBefore(16, ReadLittleEndian(second, 8), inputSize, movieOffset, movieLength))
      return 1;
    // This form has to be tried before the short one, whose four-byte marker these last eight
    // bytes also match, with FF FF FF FF then read as the length. A marker whose length does not
    // fit is passed over, and the next form tried.
    if (memcmp(second, kMarker, 8) == 0 &&
        MovieBefore(16, ReadLittleEndian(first, 8), inputSize, movieOffset, movieLength))
      return 1;
  }
  if (tailSize < 8 || inputSize < 8) return 0;
  const unsigned char *trailer = tail + tailSize - 8;
  return memcmp(trailer, kMarker, 4) == 0 &&
         MovieBefore(8, ReadLittleEndian(trailer + 4, 4), inputSize, movieOffset, movieLength);
}

int FindProjectorHeader(const unsigned char *head, uint32_t headSize, uint64_t inputSize,
                        ProjectorHeaderPlace *place) {
  static const unsigned char kElfMagic[4] = {0x7F, 'E', 'L', 'F'};
  enum { kClassAt = 4, kDataAt = 5, kClass32 = 1, kClass64 = 2, kLittleEndian = 1 };
  if (headSize < 6 || memcmp(head, kElfMagic, 4) != 0 || head[kDataAt] != kLittleEndian) return 0;
  uint64_t tableOffset, entrySize, entryCount;
  uint32_t size;
  // 52 and 64 bytes are the whole ELF headers of the two classes, so the fields read below lie
  // within head.
  if (head[kClassAt] == kClass32 && headSize >= 52) {
    tableOffset = ReadLittleEndian(head + 0x20, 4);
    entrySize = ReadLittleEndian(head + 0x2E, 2);
    entryCount = ReadLittleEndian(head + 0x30, 2);
    size = 8;
  } else if (head[kClassAt] == kClass64 && headSize >= 64) {
    tableOffset = ReadLittleEndian(head + 0x28, 8);
    entrySize = ReadLittleEndian(head + 0x3A, 2);
    entryCount = ReadLittleEndian(head + 0x3C, 2);
    size = 16;
  } else {
    return 0;
  }
  uint64_t tableSize = entrySize * entryCount;  // both 16-bit: no wrap in 64 bits
  // A table at 1000 with 30 entries of 40 bytes ends at 2200; with 8 bytes for length and marker,
  // the input needs at least 2209.
  if (tableOffset > inputSize || tableSize > inputSize - tableOffset) return 0;
  uint64_t at = tableOffset + tableSize;
  if (inputSize - at <= size) return 0;  // no room for a movie after them
  place->at = at;
  place->size = size;
  return 1;
}

int ReadProjectorHeader(const ProjectorHeaderPlace *place, const unsigned char *bytes, uint64_t inputSize,
                        uint64_t *movieOffset, uint64_t *movieLength) {
  if ((place->size != 8 && place->size != 16) || place->at > inputSize || inputSize - place->at <= place->size)
    return 0;
  int lengthSize = (int)place->size / 2;  // the length, then the marker of as many bytes
  if (memcmp(bytes + lengthSize, kMarker, place->size - lengthSize) != 0) return 0;
  uint64_t length = ReadLittleEndian(bytes, lengthSize);
  // The length must match exactly, where a trailer's need only fit. For a place at 2200 of size 8
  // in 3000 bytes, only 792 passes. Zero never does, as the first test leaves at least one byte.
  if (length != inputSize - place->at - place->size) return 0;
  *movieOffset = place->at + place->size;
  *movieLength = length;
  return 1;
}
