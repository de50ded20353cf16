/*
 * Checks the search for a movie's place in the trailer that ends a projector. Each case joins
 * player, movie and trailer bytes, hands over just the end of them with the full input size, and
 * compares the result, offset and length. The offset counts back from the input's end: 148 bytes
 * less an 8-byte trailer and a length of 40 gives 100.
 */
#include <gtest/gtest.h>

#include <string>

#include "core/projector_trailer.h"

namespace {

// Lowest byte first: Little(40, 4) is 28 00 00 00 in hexadecimal. A count above 8 would shift by
// the full 64 bits, which is undefined.
std::string Little(uint64_t value, int count) {
  std::string bytes;
  for (int i = 0; i < count; ++i) bytes += (char)(value >> (8 * i));
  return bytes;
}

const std::string kMarker32("\x56\x34\x12\xFA", 4), kMarker64("\x56\x34\x12\xFA\xFF\xFF\xFF\xFF", 8);

TEST(ProjectorTrailer, ThreeFormsAndWhatIsNone) {
  const std::string player(100, 'p'), movie(40, 'm');
  struct Case {
    const char *what;
    std::string input;
    int found;
    uint64_t offset, length;
  } cases[] = {
      {"32-bit", player + movie + kMarker32 + Little(40, 4), 1, 100, 40},
      {"64-bit, marker first", player + movie + kMarker64 + Little(40, 8), 1, 100, 40},
      {"64-bit, length first", player + movie + Little(40, 8) + kMarker64, 1, 100, 40},
      {"the whole input before it", movie + kMarker32 + Little(40, 4), 1, 0, 40},
      {"a length past the input's start", movie + kMarker32 + Little(41, 4), 0, 0, 0},
      {"a 64-bit length past it", movie + kMarker64 + Little(1ull << 40, 8), 0, 0, 0},
      {"a length of 0", player + kMarker32 + Little(0, 4), 0, 0, 0},
      {"no marker", player + movie + std::string("\x56\x34\x12\xFB", 4) + Little(40, 4), 0, 0, 0},
      {"cut short", kMarker32 + Little(40, 3), 0, 0, 0},
      {"nothing", "", 0, 0, 0},
  };
  for (const Case &c : cases) {
    uint32_t tailSize = c.input.size() < kTrailerReadSize ? (uint32_t)c.input.size() : kTrailerReadSize;
    const unsigned char *tail = (const unsigned char *)c.input.data() + c.input.size() - tailSize;
    // Both start at 0, the value the rejected cases expect to find afterwards.
    uint64_t offset = 0, length = 0;
    EXPECT_EQ(c.found, ReadProjectorTrailer(tail, tailSize, c.input.size(), &offset, &length)) << c.what;
    EXPECT_EQ(c.offset, offset) << c.what;
    EXPECT_EQ(c.length, length) << c.what;
  }
}

}  // namespace
