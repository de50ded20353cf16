#include <gtest/gtest.h>

#include <string.h>

#include <random>
#include <string>
#include <utility>
#include <vector>

#include "core/file_kinds.h"
#include "core/movie_start.h"

namespace {

typedef std::vector<std::pair<std::string, uint64_t>> Kinds;

// The kinds found in bytes, fed in the blocks that `cuts` end (each cut an
// offset; the last block runs to the end), each block copied to a buffer of
// its own size, so that a read past it is caught.
Kinds SearchCut(const std::string &bytes, const std::vector<size_t> &cuts, bool fast) {
  KindSearch search;
  StartKindSearch(&search);
  search.fast = fast;
  size_t from = 0;
  for (size_t i = 0; i <= cuts.size(); ++i) {
    size_t to = i < cuts.size() ? cuts[i] : bytes.size();
    std::vector<unsigned char> block(bytes.begin() + from, bytes.begin() + to);
    SearchKinds(&search, block.data(), (uint32_t)block.size(), from);
    from = to;
  }
  FoundKind found[kKindCount];
  int n = KindsFound(&search, found, kKindCount);
  Kinds kinds;
  for (int i = 0; i < n; ++i) kinds.push_back({found[i].what, found[i].offset});
  return kinds;
}

Kinds Search(const std::string &bytes, size_t blockSize, bool fast) {
  std::vector<size_t> cuts;
  for (size_t at = blockSize; at < bytes.size(); at += blockSize) cuts.push_back(at);
  return SearchCut(bytes, cuts, fast);
}

// Both versions where the processor has SSE2.
std::vector<bool> Versions() {
  if (ProcessorHasSse2()) return {false, true};
  return {false};
}

const char kDirector[] = "a Director or Shockwave movie";
const char kZip[] = "a zip archive with compressed members";

struct Signature {
  const char *what;
  std::string bytes;
};

const Signature kSignatures[] = {
    {kDirector, std::string("RIFX\x00\x01\x02\x03MV93", 12)},
    {kDirector, std::string("XFIR\xFF\xFF\xFF\xFF" "39VM", 12)},
    {kDirector, std::string("RIFX\x00\x00\x00\x00" "FGDM", 12)},
    {kDirector, std::string("XFIR\x10\x20\x30\x40MDGF", 12)},
    {"an NSIS installer", std::string("\xEF\xBE\xAD\xDE" "NullsoftInst", 16)},
    {"an Inno Setup installer", "Inno Setup Setup Data"},
    {"an InstallShield installer", "InstallShield"},
    {kZip, std::string("PK\x03\x04\x14\x00\x00\x00\x08\x00", 10)},
    {kZip, std::string("PK\x03\x04\x14\x00\x00\x00\x00\x01", 10)},  // the method's high byte
    {"a 7z archive", "7z\xBC\xAF\x27\x1C"},
    {"a RAR archive", "Rar!\x1A\x07"},
    {"a cab archive", std::string("MSCF\x00\x00\x00\x00", 8)},
};

// Bytes that begin like a signature and are none, each differing from one
// in a single byte.
const std::string kNearMisses[] = {
    std::string("RIFX\x00\x01\x02\x03MV39", 12), std::string("XFIS\0\0\0\0MV93", 12),
    std::string("RIFF\1\1\1\1FGDM", 12),      "\xEF\xBE\xAD\xDE" "NullsoftIns!",
    "\xEF\xBE\xAD\xDF" "NullsoftInst",         "Inno Setup Setup Dat!",
    "Inno Setup Setup data",                   "InstallShielD",
    "Installshield",                           std::string("PK\x03\x04\x14\x00\x00\x00\x00\x00", 10),
    std::string("PK\x03\x05\x14\x00\x00\x00\x08\x00", 10), "7z\xBC\xAF\x27\x1D",
    "7Z\xBC\xAF\x27\x1C",                       "Rar!\x1A\x08",
    "Rar?\x1A\x07",                            std::string("MSCF\0\0\0\1", 8),
    std::string("MSCG\0\0\0\0", 8),
};

// Filler: whole near misses, each after a byte of no signature, then such
// bytes up to size.
std::string Filler(size_t size) {
  std::string filler;
  for (size_t i = 0;; i = (i + 1) % (sizeof kNearMisses / sizeof kNearMisses[0])) {
    if (filler.size() + 1 + kNearMisses[i].size() > size) break;
    filler += '\x90' + kNearMisses[i];
  }
  return filler + std::string(size - filler.size(), '\x90');
}

TEST(FileKinds, NearMissesAreNoKind) {
  for (bool fast : Versions()) {
    EXPECT_EQ(Kinds(), Search(Filler(5000), 65536, fast));
    EXPECT_EQ(Kinds(), Search(Filler(5000), 1, fast));
    EXPECT_EQ(Kinds(), Search(std::string(), 65536, fast));
  }
}

TEST(FileKinds, EachKindAtTheStartAndInTheMiddle) {
  for (bool fast : Versions()) {
    for (const Signature &s : kSignatures) {
      const Kinds atStart = {{s.what, 0}};
      EXPECT_EQ(atStart, Search(s.bytes, 65536, fast)) << s.what << " alone " << fast;
      EXPECT_EQ(atStart, Search(s.bytes + Filler(300), 65536, fast)) << s.what << " first " << fast;
      // At every place around the 64 offsets tested at a time.
      for (size_t at = 0; at < 200; at += 1 + at % 5) {
        const Kinds inside = {{s.what, at}};
        std::string bytes = Filler(at) + s.bytes + Filler(at % 130);
        EXPECT_EQ(inside, Search(bytes, 65536, fast)) << s.what << " at " << at << " " << fast;
      }
      std::string last = Filler(3000) + s.bytes;  // its last byte is the input's
      EXPECT_EQ(Kinds({{s.what, 3000}}), Search(last, 65536, fast)) << s.what << " last " << fast;
    }
  }
}

TEST(FileKinds, SignatureAcrossBlocks) {
  for (bool fast : Versions()) {
    for (const Signature &s : kSignatures) {
      std::string bytes = Filler(500) + s.bytes + Filler(500);
      const Kinds expected = {{s.what, 500}};
      for (size_t split = 1; split < s.bytes.size(); ++split) {
        EXPECT_EQ(expected, SearchCut(bytes, {500 + split}, fast)) << s.what << " split " << split;
        // Blocks shorter than the carry, around the split.
        EXPECT_EQ(expected, SearchCut(bytes, {490, 500 + split / 2, 500 + split, 501 + split}, fast))
            << s.what << " small blocks " << split;
      }
      for (size_t blockSize : {1, 2, 3, 7, 20, 21, 64, 65}) {
        EXPECT_EQ(expected, Search(bytes, blockSize, fast)) << s.what << " blocks of " << blockSize;
      }
    }
  }
}

TEST(FileKinds, SignatureCutAtTheEndIsNoKind) {
  for (bool fast : Versions()) {
    for (const Signature &s : kSignatures) {
      for (size_t length = 1; length < s.bytes.size(); ++length) {
        std::string bytes = Filler(400) + s.bytes.substr(0, length);
        EXPECT_EQ(Kinds(), Search(bytes, 65536, fast)) << s.what << " " << length;
        EXPECT_EQ(Kinds(), Search(bytes, 3, fast)) << s.what << " " << length;
        EXPECT_EQ(Kinds(), SearchCut(bytes, {400}, fast)) << s.what << " " << length;
      }
    }
  }
}

// A local file header: its method at bytes 8 and 9.
std::string ZipMember(uint16_t method, const std::string &data) {
  std::string header("PK\x03\x04\x14\x00\x00\x00", 8);
  header += (char)(method & 0xFF);
  header += (char)(method >> 8);
  header += std::string(20, '\0');  // times, CRC, sizes, name and extra lengths
  return header + data;
}

TEST(FileKinds, ZipWithStoredMembersOnlyIsNoKind) {
  std::string stored = ZipMember(0, "MZ a projector, stored") + ZipMember(0, "another") +
                       std::string("PK\x01\x02", 4) + std::string(42, '\0') + std::string("PK\x05\x06", 4) +
                       std::string(18, '\0');
  std::string mixed = ZipMember(0, "stored") + ZipMember(8, "deflated") + ZipMember(14, "lzma");
  for (bool fast : Versions()) {
    EXPECT_EQ(Kinds(), Search(stored, 65536, fast));
    EXPECT_EQ(Kinds(), Search(stored, 5, fast));
    EXPECT_EQ(Kinds({{kZip, 36}}), Search(mixed, 65536, fast));  // the first compressed member
    EXPECT_EQ(Kinds({{kZip, 36}}), Search(mixed, 5, fast));
  }
}

// Every kind, some twice, planted out of order across 64 KiB blocks.
TEST(FileKinds, SeveralKindsInOrderEachOnce) {
  std::string bytes = Filler(300000);
  struct Planted {
    size_t at;
    int signature;  // in kSignatures
  } planted[] = {
      {200000, 0},   // a Director movie, again below
      {150000, 11},  // cab
      {65530, 7},    // zip, across the first block's end
      {100, 9},      // 7z
      {131068, 6},   // InstallShield, across the second block's end
      {90000, 5},    // Inno Setup
      {5000, 8},     // zip, first
      {299990, 10},  // RAR near the end
      {120000, 1},   // a Director movie, first
      {250000, 4},   // NSIS
      {260000, 9},   // 7z again
  };
  for (const Planted &p : planted) bytes.replace(p.at, kSignatures[p.signature].bytes.size(), kSignatures[p.signature].bytes);
  const Kinds expected = {
      {"a 7z archive", 100},          {kZip, 5000},          {"an Inno Setup installer", 90000},
      {kDirector, 120000},            {"an InstallShield installer", 131068}, {"a cab archive", 150000},
      {"an NSIS installer", 250000},  {"a RAR archive", 299990},
  };
  for (bool fast : Versions()) {
    for (size_t blockSize : {65536, 4096, 13, 300000}) {
      EXPECT_EQ(expected, Search(bytes, blockSize, fast)) << blockSize << " " << fast;
    }
  }
  // Less room than kinds: the first ones.
  KindSearch search;
  StartKindSearch(&search);
  SearchKinds(&search, (const unsigned char *)bytes.data(), (uint32_t)bytes.size(), 0);
  FoundKind found[3] = {};
  ASSERT_EQ(2, KindsFound(&search, found, 2));
  EXPECT_STREQ("a 7z archive", found[0].what);
  EXPECT_EQ(5000u, found[1].offset);
  EXPECT_EQ(nullptr, found[2].what);
  EXPECT_EQ(0, KindsFound(&search, found, 0));
}

// The block-wise search in both versions gives what the plain search gives
// over the whole input in one block, on random bytes and on bytes dense
// with the signatures' first bytes and with whole signatures.
TEST(FileKinds, PlainAndSse2AgreeAcrossBlocks) {
  if (!ProcessorHasSse2()) GTEST_SKIP() << "no SSE2 here";
  std::mt19937 random(11);
  const std::string dense = std::string("RIXFI\xEF\xBEnPK7zaMS\x03\x04\0", 18);
  int withKinds = 0;
  for (int round = 0; round < 600; ++round) {
    std::string bytes(random() % 3000, '\0');
    if (round % 2 == 0) {
      for (char &c : bytes) c = (char)random();
    } else {
      for (char &c : bytes) c = dense[random() % dense.size()];
      for (int n = random() % 4; n > 0 && !bytes.empty(); --n) {
        const std::string &s = kSignatures[random() % (sizeof kSignatures / sizeof kSignatures[0])].bytes;
        size_t at = random() % bytes.size();
        bytes.replace(at, std::min(s.size(), bytes.size() - at), s.substr(0, std::min(s.size(), bytes.size() - at)));
      }
    }
    Kinds whole = Search(bytes, bytes.size() + 1, false);
    withKinds += !whole.empty();
    ASSERT_EQ(whole, Search(bytes, bytes.size() + 1, true)) << round;
    std::vector<size_t> cuts;
    for (size_t at = random() % 100; at < bytes.size(); at += 1 + random() % 100) cuts.push_back(at);
    ASSERT_EQ(whole, SearchCut(bytes, cuts, true)) << round;
    ASSERT_EQ(whole, SearchCut(bytes, cuts, false)) << round;
  }
  EXPECT_GT(withKinds, 100);  // the planted signatures were found
}

}  // namespace
