// Bytes that projectors hold, as the tests of their trailers and headers
// build them.
#pragma once
#include <stdint.h>

#include <string>

// value's count lowest bytes, little-endian.
inline std::string Little(uint64_t value, int count) {
  std::string bytes;
  for (int i = 0; i < count; ++i) bytes += (char)(value >> (8 * i));
  return bytes;
}

// The marker after a 32-bit length, and after a 64-bit one.
const std::string kMarker32("\x56\x34\x12\xFA", 4), kMarker64("\x56\x34\x12\xFA\xFF\xFF\xFF\xFF", 8);
