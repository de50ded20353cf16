#include <gtest/gtest.h>

#include <stdio.h>
#include <string.h>

#include <string>
#include <vector>

#include "core/block_scan.h"
#include "windows_program/scanner.h"
#include "test_files.h"

namespace {

struct Found {
  uint64_t offset;
  MovieStart start;
};

// The block-wise scan over bytes, read blockSize bytes at a time, each read
// cut short to `shortRead` bytes when that is not 0, into two buffers in
// turn. Every header it gives must match the input where it says it stands.
// From offset `from` on when that is not 0.
std::vector<Found> ScanInBlocks(const std::string &bytes, uint32_t blockSize, uint32_t shortRead = 0,
                                const MovieRules *rules = &kProjectorRules, uint64_t from = 0) {
  std::vector<unsigned char> buffers[2];
  for (auto &buffer : buffers) buffer.resize(kBlockRoomBefore + blockSize + kBlockRoomAfter);
  BlockScan scan;
  if (from) StartBlockScanAt(&scan, rules, bytes.size(), from);
  else StartBlockScan(&scan, rules, bytes.size());
  std::vector<Found> found;
  for (int turn = 0;; turn ^= 1) {
    Found f;
    int result = NextMovieStart(&scan, &f.offset, &f.start);
    if (result > 0) {
      size_t seen = std::min<size_t>(8, bytes.size() - f.offset);
      EXPECT_EQ(0, memcmp(bytes.data() + f.offset, scan.bytes + (f.offset - scan.base), seen)) << f.offset;
      found.push_back(f);
      turn ^= 1;  // still the same block
      continue;
    }
    if (result < 0) break;
    uint64_t at = BlockScanEnd(&scan);
    if (at >= bytes.size()) {
      ADD_FAILURE() << "asked for bytes past the end";
      break;
    }
    uint32_t count = (uint32_t)std::min<uint64_t>(blockSize, bytes.size() - at);
    if (shortRead && shortRead < count) count = shortRead;
    unsigned char *block = buffers[turn].data() + kBlockRoomBefore;
    memcpy(block, bytes.data() + at, count);
    FeedBlockScan(&scan, block, count);
  }
  return found;
}

// What the whole-file scan lists and writes, as "n ofs=... ver=..." lines and
// the written lengths, for comparing with the block-wise scan.
struct WholeScan {
  std::string report;
  std::vector<uint64_t> lengths;
};

WholeScan ScanWhole(const std::string &bytes) {
  ScratchFolder folder;
  std::vector<unsigned char> block(bytes.begin(), bytes.end());
  block.push_back(0);
  LoadedFile file = {block.data(), (uint32_t)bytes.size()};
  ReportText report;
  StartReport(&report);
  int32_t count = 0;
  MovieScratch scratch;
  ScanForMovies(&file, folder.path.c_str(), &report, &count, &scratch);
  WholeScan whole = {report.text, {}};
  for (int32_t n = 1; n <= count; ++n) {
    char name[16];
    snprintf(name, sizeof name, "%08X.swf", n);
    whole.lengths.push_back(ReadBytes(folder.Join(name)).size());
  }
  return whole;
}

WholeScan Listed(const std::vector<Found> &found) {
  WholeScan listed;
  for (size_t i = 0; i < found.size(); ++i) {
    char line[64];
    snprintf(line, sizeof line, "%d ofs=%x ver=%d\r\n", (int)(i + 1), (unsigned)found[i].offset,
             found[i].start.version);
    listed.report += line;
    listed.lengths.push_back(found[i].start.writeLength);
  }
  return listed;
}

void Plant(std::string *bytes, size_t offset, const char *signature, int version, uint32_t fileLength) {
  unsigned char header[8] = {(unsigned char)signature[0], (unsigned char)signature[1],
                             (unsigned char)signature[2], (unsigned char)version,
                             (unsigned char)fileLength, (unsigned char)(fileLength >> 8),
                             (unsigned char)(fileLength >> 16), (unsigned char)(fileLength >> 24)};
  size_t room = std::min<size_t>(8, bytes->size() - offset);
  bytes->replace(offset, room, (const char *)header, room);
}

// Starts across every border of small blocks, inside one another, and at the
// input's end, where the header runs into the zero after it.
TEST(BlockScan, FindsWhatTheWholeFileScanFinds) {
  std::string bytes(300, '\x90');
  Plant(&bytes, 2, "FWS", 8, 100);
  for (size_t o = 13; o < 20; ++o) Plant(&bytes, o * 4, o % 2 ? "CWS" : "FWS", 1 + o % 10, 5 + o);
  Plant(&bytes, 100, "FWS", 10, 0x7FFFFFFF);  // runs past the end
  Plant(&bytes, 120, "FWS", 11, 50);          // not a start
  Plant(&bytes, 300 - 7, "FWS", 9, 0x00010101);  // its FileLength ends on the zero
  WholeScan whole = ScanWhole(bytes);
  ASSERT_EQ(10u, whole.lengths.size()) << whole.report;
  for (uint32_t blockSize : {1u, 2u, 3u, 7u, 8u, 9u, 16u, 63u, 64u, 299u, 300u, 301u, 1u << 20}) {
    for (uint32_t shortRead : {0u, 1u, 5u}) {
      WholeScan listed = Listed(ScanInBlocks(bytes, blockSize, shortRead));
      EXPECT_EQ(whole.report, listed.report) << blockSize << " " << shortRead;
      EXPECT_EQ(whole.lengths, listed.lengths) << blockSize << " " << shortRead;
    }
  }
}

// A scan from any offset gives the starts there and after, as the scan of
// the whole input does, whatever the blocks: so two scans can share one
// input between them.
TEST(BlockScan, AScanFromAnOffsetFindsTheStartsFromThere) {
  std::string bytes(300, '\x90');
  Plant(&bytes, 0, "FWS", 8, 100);
  for (size_t o = 13; o < 20; ++o) Plant(&bytes, o * 4, o % 2 ? "CWS" : "FWS", 1 + o % 10, 5 + o);
  Plant(&bytes, 100, "FWS", 10, 0x7FFFFFFF);
  Plant(&bytes, 300 - 7, "FWS", 9, 0x00010101);
  const MovieRules fromZero = RulesUpToVersion(10);
  for (const MovieRules *rules : {&kProjectorRules, &fromZero}) {
    std::vector<Found> whole = ScanInBlocks(bytes, 64, 0, rules);
    ASSERT_EQ(rules == &fromZero ? 10u : 9u, whole.size());
    for (uint64_t from = 0; from <= bytes.size(); ++from) {
      std::vector<Found> expected;
      for (const Found &f : whole)
        if (f.offset >= from) expected.push_back(f);
      for (uint32_t blockSize : {1u, 5u, 64u, 1u << 20}) {
        std::vector<Found> found = ScanInBlocks(bytes, blockSize, blockSize == 5 ? 3 : 0, rules, from);
        ASSERT_EQ(expected.size(), found.size()) << from << " " << blockSize;
        for (size_t i = 0; i < found.size(); ++i) {
          EXPECT_EQ(expected[i].offset, found[i].offset) << from << " " << blockSize;
          EXPECT_EQ(expected[i].start.writeLength, found[i].start.writeLength) << from << " " << blockSize;
        }
      }
    }
  }
}

TEST(BlockScan, EndsOfTheInput) {
  for (size_t size = 0; size < 12; ++size) {
    for (size_t at = 0; at + 3 <= size; ++at) {
      std::string bytes(size, 'x');
      Plant(&bytes, at, "FWS", 8, 0x00000101);
      WholeScan whole = ScanWhole(bytes);
      for (uint32_t blockSize : {1u, 4u, 8u, 100u}) {
        WholeScan listed = Listed(ScanInBlocks(bytes, blockSize));
        EXPECT_EQ(whole.report, listed.report) << size << " " << at << " " << blockSize;
        EXPECT_EQ(whole.lengths, listed.lengths) << size << " " << at << " " << blockSize;
      }
    }
  }
}

// Tindrel.exe's rules start at offset 2, behind "MZ"; the command line's
// at 0, so that a bare movie file is found.
TEST(BlockScan, FirstOffsetIsTheRules) {
  const MovieRules fromZero = RulesUpToVersion(10);
  for (size_t size = 9; size < 14; ++size) {  // at least 7 bytes from the start on
    for (size_t at = 0; at <= 2; ++at) {
      std::string bytes(size, 'x');
      Plant(&bytes, at, "FWS", 8, (uint32_t)(size - at));
      for (uint32_t blockSize : {1u, 4u, 100u}) {
        std::vector<Found> exe = ScanInBlocks(bytes, blockSize), all = ScanInBlocks(bytes, blockSize, 0, &fromZero);
        ASSERT_EQ(1u, all.size()) << size << " " << at << " " << blockSize;
        EXPECT_EQ(at, all[0].offset);
        EXPECT_EQ(size - at, all[0].start.writeLength);
        EXPECT_EQ(at >= 2 ? 1u : 0u, exe.size()) << size << " " << at << " " << blockSize;
      }
    }
  }
  EXPECT_EQ(0u, ScanInBlocks("FWS\x08\x07\x00", 4, 0, &fromZero).size());  // its FileLength cut short
}

// Offsets and lengths past 4 GiB are 64-bit: only the header's bytes are read.
TEST(ReadMovieStart, ClampsToTheInputAtAnyOffset) {
  const unsigned char header[9] = {'F', 'W', 'S', 8, 0x00, 0x01, 0x00, 0x00, 0};
  MovieStart start;
  ASSERT_EQ(1, ReadMovieStart(&kProjectorRules, header, (5ull << 32) + 10, &start));
  EXPECT_EQ(256u, start.writeLength);
  ASSERT_EQ(1, ReadMovieStart(&kProjectorRules, header, 100, &start));
  EXPECT_EQ(100u, start.writeLength);
  EXPECT_EQ(256, start.fileLength);
}

}  // namespace
