#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/projector_trailer.h"
#include "projector_bytes.h"

namespace {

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
    uint32_t tailSize = c.input.size() < kTrailerReadSize ? (uint32_t)c.input.size() : (uint32_t)kTrailerReadSize;
    const unsigned char *tail = (const unsigned char *)c.input.data() + c.input.size() - tailSize;
    uint64_t offset = 0, length = 0;
    EXPECT_EQ(c.found, ReadProjectorTrailer(tail, tailSize, c.input.size(), &offset, &length)) << c.what;
    EXPECT_EQ(c.offset, offset) << c.what;
    EXPECT_EQ(c.length, length) << c.what;
  }
}

// A little-endian ELF header of the class (1: ELFCLASS32, 2: ELFCLASS64),
// its section header table at tableOffset, of count entries of entrySize.
std::string ElfHeader(int elfClass, uint64_t tableOffset, uint16_t entrySize, uint16_t count) {
  std::string head(elfClass == 1 ? 52 : 64, '\0');
  head.replace(0, 7, std::string("\x7F" "ELF", 4) + (char)elfClass + "\x01\x01");
  if (elfClass == 1) {
    head.replace(0x20, 4, Little(tableOffset, 4));
    head.replace(0x2E, 2, Little(entrySize, 2));
    head.replace(0x30, 2, Little(count, 2));
  } else {
    head.replace(0x28, 8, Little(tableOffset, 8));
    head.replace(0x3A, 2, Little(entrySize, 2));
    head.replace(0x3C, 2, Little(count, 2));
  }
  return head;
}

// A player of its ELF header and playerSize bytes in all, the section
// header table at its end as linkers put it: 3 entries of 40 bytes or
// 5 of 64.
std::string ElfPlayer(int elfClass, uint64_t playerSize) {
  uint64_t table = elfClass == 1 ? 3 * 40 : 5 * 64;
  std::string player = ElfHeader(elfClass, playerSize - table, elfClass == 1 ? 40 : 64, elfClass == 1 ? 3 : 5);
  return player + std::string(playerSize - player.size(), 'p');
}

// What a front end does: the first bytes, then those at the place they
// name, each in a buffer of exactly its size so that a read past it shows.
int ReadHeaderOf(const std::string &input, uint32_t headSize, uint64_t *offset, uint64_t *length) {
  std::vector<unsigned char> head(input.begin(), input.begin() + headSize);
  ProjectorHeaderPlace place;
  if (!FindProjectorHeader(head.data(), headSize, input.size(), &place)) return 0;
  if (place.at > input.size() || input.size() - place.at < place.size) {
    ADD_FAILURE() << "a place past the input";
    return 0;
  }
  std::vector<unsigned char> bytes(input.begin() + place.at, input.begin() + place.at + place.size);
  return ReadProjectorHeader(&place, bytes.data(), input.size(), offset, length);
}

TEST(ProjectorHeader, LinuxFormsAndWhatIsNone) {
  const std::string movie(40, 'm'), player32 = ElfPlayer(1, 300), player64 = ElfPlayer(2, 600);
  const std::string i386 = player32 + Little(40, 4) + kMarker32, x8664 = player64 + Little(40, 8) + kMarker64;
  // e_shoff so large that the table's end wraps around to where the
  // length and marker are: in 32-bit sums for ELF32, in 64-bit for ELF64.
  const uint64_t table32 = 0xFFFFull * 0xFFFF, wrap32 = (1ull << 32) - table32 + 300;
  const uint64_t wrap64 = 0 - table32 + 600;
  std::string bigEndian = i386 + movie;
  bigEndian[5] = 2;
  struct Case {
    const char *what;
    std::string input;
    uint32_t headSize;  // of the input's first bytes the front end read
    int found;
    uint64_t offset, length;
  } cases[] = {
      {"i386", i386 + movie, 64, 1, 308, 40},
      {"x86-64", x8664 + movie, 64, 1, 616, 40},
      {"a movie of one byte", x8664.substr(0, 600) + Little(1, 8) + kMarker64 + "m", 64, 1, 616, 1},
      {"i386, its header alone read", i386 + movie, 52, 1, 308, 40},
      {"the x86-64 form in an ELF32 file", player32 + Little(40, 8) + kMarker64 + movie, 64, 0, 0, 0},
      {"the i386 form in an ELF64 file", player64 + Little(40, 4) + kMarker32 + movie, 64, 0, 0, 0},
      {"a wrong marker", player32 + Little(40, 4) + "\x56\x34\x12\xFB" + movie, 64, 0, 0, 0},
      {"a 32-bit marker in the 64-bit form", player64 + Little(40, 8) + kMarker32 + std::string(4, '\0') + movie,
       64, 0, 0, 0},
      {"a length one short of the end", i386 + movie + "x", 64, 0, 0, 0},
      {"a length one past the end", i386 + movie.substr(1), 64, 0, 0, 0},
      {"a 64-bit length with its high half set", player64 + Little(40 | 1ull << 32, 8) + kMarker64 + movie, 64, 0,
       0, 0},
      {"a length of 0", i386, 64, 0, 0, 0},
      {"e_shoff past the file", ElfHeader(2, 1 << 20, 64, 0) + Little(40, 8) + kMarker64 + movie, 64, 0, 0, 0},
      {"a table past the file", ElfHeader(1, 60, 40, 1000) + Little(40, 4) + kMarker32 + movie, 64, 0, 0, 0},
      {"e_shoff and the table wrap 32 bits",
       ElfHeader(1, wrap32, 0xFFFF, 0xFFFF) + player32.substr(52) + Little(40, 4) + kMarker32 + movie, 64, 0, 0, 0},
      {"e_shoff and the table wrap 64 bits",
       ElfHeader(2, wrap64, 0xFFFF, 0xFFFF) + player64.substr(64) + Little(40, 8) + kMarker64 + movie, 64, 0, 0, 0},
      {"an ELF64 header cut short", x8664 + movie, 63, 0, 0, 0},
      {"an ELF32 header cut short", i386 + movie, 51, 0, 0, 0},
      {"big-endian", bigEndian, 64, 0, 0, 0},
      {"not ELF", "MZ" + i386.substr(2) + movie, 64, 0, 0, 0},
      {"nothing", "", 0, 0, 0, 0},
  };
  for (const Case &c : cases) {
    uint64_t offset = 0, length = 0;
    EXPECT_EQ(c.found, ReadHeaderOf(c.input, c.headSize, &offset, &length)) << c.what;
    EXPECT_EQ(c.offset, offset) << c.what;
    EXPECT_EQ(c.length, length) << c.what;
  }
}

}  // namespace
