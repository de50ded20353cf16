/*
 * Looks for a trailer in the last bytes of an input and works back from it to the movie in front.
 * The 16-byte forms are tried before the 8-byte one, because the short marker is also the
 * beginning of the long one.
 */
#include "projector_trailer.h"

#include <string.h>

static const unsigned char kMarker[8] = {0x56, 0x34, 0x12, 0xFA, 0xFF, 0xFF, 0xFF, 0xFF};

static uint64_t ReadLittleEndian(const unsigned char *bytes, int count) {
  uint64_t value = 0;
  for (int i = count - 1; i >= 0; --i) value = value << 8 | bytes[i];
  return value;
}

// The movie of `length` bytes just before a trailer of trailerSize bytes.
static int MovieBefore(uint64_t trailerSize, uint64_t length, uint64_t inputSize, uint64_t *movieOffset,
                       uint64_t *movieLength) {
  // The caller has made sure that the trailer fits the input, so the subtraction cannot wrap. An
  // input of 1000 bytes with an 8-byte trailer and length 300 puts the movie at 692.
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
    if (memcmp(second, kMarker, 8) == 0 &&
        MovieBefore(16, ReadLittleEndian(first, 8), inputSize, movieOffset, movieLength))
      return 1;
  }
  if (tailSize < 8 || inputSize < 8) return 0;
  const unsigned char *trailer = tail + tailSize - 8;
  return memcmp(trailer, kMarker, 4) == 0 &&
         MovieBefore(8, ReadLittleEndian(trailer + 4, 4), inputSize, movieOffset, movieLength);
}
