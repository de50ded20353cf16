#include "movie_facts.h"

#include <inttypes.h>
#include <stdio.h>

// Bits of the rectangle from bit `at` on (0: the first byte's top bit).
static uint32_t RectangleBits(const unsigned char *bytes, uint32_t at, uint32_t count) {
  uint32_t value = 0;
  for (uint32_t i = at; i < at + count; ++i) value = value << 1 | ((bytes[i / 8] >> (7 - i % 8)) & 1);
  return value;
}

void ReadFrameRectangle(MovieFacts *facts, const unsigned char *rectangle) {
  uint32_t size = rectangle[0] >> 3;
  int64_t fields[4];
  for (uint32_t k = 0; k < 4; ++k) {
    int64_t value = RectangleBits(rectangle, 5 + k * size, size);
    if (size && value >> (size - 1)) value -= (int64_t)1 << size;  // its sign bit
    fields[k] = value;
  }
  facts->xMin = fields[0];
  facts->xMax = fields[1];
  facts->yMin = fields[2];
  facts->yMax = fields[3];
}

void FormatPixels(int64_t twips, char *out, size_t size) {
  uint64_t magnitude = twips < 0 ? 0 - (uint64_t)twips : (uint64_t)twips;
  // A twentieth is five hundredths: at most two decimals, the last never 0.
  unsigned hundredths = (unsigned)(magnitude % 20) * 5;
  const char *sign = twips < 0 ? "-" : "";
  if (hundredths == 0) snprintf(out, size, "%s%" PRIu64, sign, magnitude / 20);
  else if (hundredths % 10 == 0) snprintf(out, size, "%s%" PRIu64 ".%u", sign, magnitude / 20, hundredths / 10);
  else snprintf(out, size, "%s%" PRIu64 ".%02u", sign, magnitude / 20, hundredths);
}

void FormatFrameRate(uint16_t fixed88, char *out, size_t size) {
  // A 256th is 390625 hundred-millionths: at most eight decimals.
  unsigned long decimals = (unsigned long)(fixed88 & 0xFF) * 390625;
  unsigned places = 8;
  while (decimals && decimals % 10 == 0) {
    decimals /= 10;
    --places;
  }
  if (decimals == 0) snprintf(out, size, "%u", (unsigned)(fixed88 >> 8));
  else snprintf(out, size, "%u.%0*lu", (unsigned)(fixed88 >> 8), (int)places, decimals);
}
