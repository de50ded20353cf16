// A projector's own movie: a Flash projector ends with the movie it plays,
// then a trailer that says where that movie begins. Windows projectors (and
// 32-bit Linux ones) end with the four bytes 56 34 12 FA and the movie's
// stored length as a 32-bit little-endian number; 64-bit Linux ones with the
// marker 56 34 12 FA FF FF FF FF and a 64-bit length, in either order.
#pragma once
#include <stdint.h>

enum { kTrailerReadSize = 16 };  // the most bytes a trailer takes at the end

// tail holds the input's last tailSize bytes (fewer than kTrailerReadSize
// only when the input is that small). 1, with the movie's offset and stored
// length, when they end with a trailer whose movie lies within the input
// before it; else 0.
int ReadProjectorTrailer(const unsigned char *tail, uint32_t tailSize, uint64_t inputSize, uint64_t *movieOffset,
                         uint64_t *movieLength);
