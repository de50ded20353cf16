#include <gtest/gtest.h>

#include <string.h>

#include <random>
#include <string>
#include <utility>
#include <vector>

#include <zlib.h>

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
const char kNsis[] = "an NSIS installer";
const char kInno[] = "an Inno Setup installer";
const char kInstallShield[] = "an InstallShield installer";
const char kZip[] = "a zip archive with compressed members";
const char k7z[] = "a 7z archive";
const char kRar[] = "a RAR archive";
const char kCab[] = "a cab archive";

std::string Le16(uint32_t value) { return {(char)(value & 0xFF), (char)(value >> 8 & 0xFF)}; }
std::string Le32(uint32_t value) { return Le16(value & 0xFFFF) + Le16(value >> 16); }
std::string Le64(uint64_t value) { return Le32((uint32_t)value) + Le32((uint32_t)(value >> 32)); }
uint32_t Crc(const std::string &bytes) {
  return (uint32_t)crc32(crc32(0L, Z_NULL, 0), (const Bytef *)bytes.data(), (uInt)bytes.size());
}

// NSIS's first header, then the rest of an installer whose data, from the
// header's start, are `length` bytes.
std::string Nsis(uint32_t flags, uint32_t length) {
  std::string header = Le32(flags) + std::string("\xEF\xBE\xAD\xDE" "NullsoftInst", 16) + Le32(0x1105) + Le32(length);
  return header + std::string(length - header.size(), '\x5D');
}

// Inno Setup's setup data: its identifier, then a block of `stored` bytes.
std::string Inno(const std::string &id, uint32_t stored) {
  std::string sizes = Le32(stored) + '\x01';
  return id + std::string(64 - id.size(), '\0') + Le32(Crc(sizes)) + sizes + std::string(stored, '\x42');
}

// InstallShield's setup stream with one file of `length` bytes.
std::string InstallShieldStream(const std::string &name, uint32_t length) {
  std::string entry = name + std::string(260 - name.size(), '\0') + Le32(6) + Le32(0) + Le32(length) +
                      std::string(8, '\0') + Le16(1) + std::string(30, '\0');
  return std::string("InstallShield\0", 14) + Le16(1) + std::string(30, '\0') + entry + std::string(length, 'f');
}

// An InstallShield cabinet whose descriptor lies at 0x20, 12 bytes long.
std::string InstallShieldCabinet(uint32_t version) {
  return "ISc(" + Le32(version) + Le32(0) + Le32(0x20) + Le32(12) + std::string(0x20 - 20 + 12, '\0');
}

// A 7z archive whose closing header, of 10 bytes, follows the signature header.
std::string SevenZip() {
  std::string next = Le64(0) + Le64(10) + Le32(0x12345678);
  return std::string("7z\xBC\xAF\x27\x1C\x00\x04", 8) + Le32(Crc(next)) + next + std::string(10, '\x01');
}

// A cabinet of one folder and one file, 64 bytes.
std::string Cab() {
  return "MSCF" + Le32(0) + Le32(64) + Le32(0) + Le32(44) + Le32(0) + "\x03\x01" + Le16(1) + Le16(1) + Le16(0) +
         Le16(0x1234) + Le16(0) + std::string(64 - 36, '\0');
}

// The start of every RAR 2.9 to 4 archive whose archive header has no
// flags, and of a RAR 5 archive: the marker and the archive header.
const std::string kRar4(
    "Rar!\x1A\x07\x00"
    "\xCF\x90\x73\x00\x00\x0D\x00\x00\x00\x00\x00\x00\x00",
    20);
const std::string kRar5(
    "Rar!\x1A\x07\x01\x00"
    "\x33\x92\xB5\xE5\x0A\x01\x05\x06\x00\x05\x01\x01\x80\x80\x00",
    23);

struct ZipEntry {
  std::string name;
  uint16_t method;
  std::string data;  // as stored
};

// A zip of these members, each local header with its central entry, whose
// offsets count from `base` bytes before the zip's start (0: its start).
std::string Zip(const std::vector<ZipEntry> &entries, uint32_t base = 0) {
  std::string locals, central;
  for (const ZipEntry &e : entries) {
    std::string fields = Le16(0x5A21) + Le16(0x5B3C) + Le32(Crc(e.data) ^ e.method) + Le32((uint32_t)e.data.size()) +
                         Le32((uint32_t)e.data.size() * 3) + Le16((uint32_t)e.name.size());
    uint32_t at = base + (uint32_t)locals.size();
    locals += "PK\x03\x04" + Le16(20) + Le16(0) + Le16(e.method) + fields + Le16(0) + e.name + e.data;
    central += "PK\x01\x02" + Le16(0x031E) + Le16(20) + Le16(0) + Le16(e.method) + fields + Le16(0) + Le16(0) +
               Le16(0) + Le16(0) + Le32(0x81A40000) + Le32(at) + e.name;
  }
  return locals + central + "PK\x05\x06" + Le16(0) + Le16(0) + Le16((uint32_t)entries.size()) +
         Le16((uint32_t)entries.size()) + Le32((uint32_t)central.size()) + Le32(base + (uint32_t)locals.size()) +
         Le16(5) + "notes";
}

const std::string kZipped = Zip({{"intro.swf", 8, "deflated bytes"}});

struct Signature {
  const char *what;
  std::string bytes;  // a whole item, told at its start: every size it gives lies within these bytes
};

const Signature kSignatures[] = {
    {kDirector, std::string("RIFX\x00\x01\x02\x03MV93", 12)},
    {kDirector, std::string("XFIR\xFF\xFF\xFF\xFF" "39VM", 12)},
    {kDirector, std::string("RIFX\x00\x00\x00\x00" "FGDM", 12)},
    {kDirector, std::string("XFIR\x10\x20\x30\x40MDGF", 12)},
    {kNsis, Nsis(0, 48)},
    {kNsis, Nsis(15, 28)},  // every flag, and nothing after the first header
    {kInno, Inno("Inno Setup Setup Data (6.3.0)", 20)},
    {kInno, Inno("Inno Setup Setup Data (5.5.7) (u)", 0)},
    {kInstallShield, InstallShieldStream("setup.ini", 8)},
    {kInstallShield, InstallShieldCabinet(0x01009500)},
    {kInstallShield, InstallShieldCabinet(0x0200020C)},
    {kZip, kZipped},
    {kZip, Zip({{"a", 14, "lzma"}, {"b", 99, "aes"}})},
    {k7z, SevenZip()},
    {kRar, kRar4},
    {kRar, kRar5},
    {kCab, Cab()},
};

// Copies of bytes with `at` changed to `to`, or with its lowest bit flipped.
std::string Changed(std::string bytes, size_t at, char to) {
  bytes[at] = to;
  return bytes;
}
std::string Flipped(std::string bytes, size_t at) {
  bytes[at] ^= 1;
  return bytes;
}

// Headers that hold up but for one field, and bare signatures: no kind.
const std::string kNearMisses[] = {
    std::string("RIFX\x00\x01\x02\x03MV39", 12), std::string("XFIS\0\0\0\0MV93", 12),
    std::string("RIFF\1\1\1\1FGDM", 12),
    Changed(Nsis(0, 48), 0, '\x10'),                                     // a flag NSIS does not have
    Changed(Nsis(0, 48), 5, '\xBF'),                                     // the signature
    Changed(Nsis(0, 48), 27, '\x80'),                                    // the data's length, negative
    std::string("\xEF\xBE\xAD\xDE" "NullsoftInst", 16),                  // no flags before it
    Changed(Inno("Inno Setup Setup Data (6.3.0)", 20), 50, 'x'),         // past the identifier's end
    Flipped(Inno("Inno Setup Setup Data (6.3.0)", 20), 64),                // the block's CRC
    Changed(Inno("Inno Setup Setup Data (6.3.0)", 20), 72, '\x02'),      // compressed neither way
    std::string("Inno Setup Setup Data (6.3.0)") + std::string(80, '\0'),
    Changed(InstallShieldStream("setup.ini", 8), 14, '\0'),             // no files
    Changed(InstallShieldStream("setup.ini", 8), 46, '\x05'),           // a name of no characters
    Changed(InstallShieldStream("setup.ini", 8), 13, ' '),              // "InstallShield " in a text
    InstallShieldCabinet(0x81009500), Changed(InstallShieldCabinet(0x01009500), 12, '\x10'),
    Flipped(SevenZip(), 8),                                              // the start header's CRC
    Changed(SevenZip(), 6, '\x01'),                                      // a major version 1
    std::string("7z\xBC\xAF\x27\x1C\x00\x04", 8) + std::string(24, '\0'),
    Changed(kRar4, 7, '\xCE'), Changed(kRar4, 9, '\x74'), Changed(kRar5, 8, '\x34'), Changed(kRar5, 13, '\x02'),
    "Rar!\x1A\x07",
    Changed(Cab(), 4, '\x01'), Changed(Cab(), 24, '\x04'), Changed(Cab(), 16, '\x70'),  // reserved, version, files after its end
    Changed(Cab(), 30, '\x08'), std::string("MSCF\x00\x00\x00\x00", 8),
    // A zip whose end record, central entry or local header does not agree.
    Changed(kZipped, kZipped.size() - 17, '\x02'),  // the end record's entries
    Flipped(kZipped, kZipped.size() - 11),          // where the directory lies
    Changed(kZipped, 63, '\x09'),                   // the central entry's method
    Changed(kZipped, 10, '\x22'),                   // the local header's time
    Changed(kZipped, 6, '\x80'),                    // a reserved flag
    kZipped.substr(0, 53),                          // a local header alone
    std::string("PK\x03\x04\x14\x00\x00\x00\x08\x00", 10),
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
      for (size_t blockSize : {1, 2, 3, 7, 20, 21, 64, 65, 357, 358, 361, 362}) {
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

TEST(FileKinds, ZipToldFromItsFirstCompressedMember) {
  const std::string stub = Filler(400);  // a self-extractor's program
  std::vector<ZipEntry> many;
  for (int i = 0; i < 3 * kZipMembersKept; ++i) many.push_back({"game" + std::to_string(i) + ".swf", 8, "data"});
  const struct {
    const char *name;
    std::string bytes;
    Kinds expected;
  } cases[] = {
      {"stored members only", Zip({{"a.exe", 0, "MZ a projector, stored"}, {"b", 0, "another"}}), {}},
      {"the first compressed member", Zip({{"s", 0, "stored"}, {"d", 8, "deflated"}, {"l", 14, "lzma"}}),
       {{kZip, 30 + 1 + 6}}},
      {"offsets from the zip's start", stub + kZipped, {{kZip, 400}}},
      {"offsets from the file's start", stub + Zip({{"intro.swf", 8, "deflated bytes"}}, 400), {{kZip, 400}}},
      {"more members than are kept", Zip(many), {{kZip, 0}}},
      {"two zips", kZipped + stub + kZipped, {{kZip, 0}}},
      {"a second's directory without its members", kZipped.substr(0, 53) + stub + kZipped.substr(53), {}},
  };
  for (bool fast : Versions()) {
    for (const auto &c : cases) {
      EXPECT_EQ(c.expected, Search(c.bytes, 65536, fast)) << c.name;
      EXPECT_EQ(c.expected, Search(c.bytes, 5, fast)) << c.name;
    }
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
      {150000, 16},  // cab
      {65530, 11},   // zip, across the first block's end
      {100, 13},     // 7z
      {131068, 8},   // InstallShield, across the second block's end
      {90000, 6},    // Inno Setup
      {5000, 12},    // zip, first
      {299980, 14},  // RAR, the input's last bytes
      {120000, 1},   // a Director movie, first
      {250000, 4},   // NSIS
      {260000, 13},  // 7z again
  };
  for (const Planted &p : planted) bytes.replace(p.at, kSignatures[p.signature].bytes.size(), kSignatures[p.signature].bytes);
  ASSERT_EQ(300000u, bytes.size());
  const Kinds expected = {
      {k7z, 100},         {kZip, 5000},   {kInno, 90000}, {kDirector, 120000},
      {kInstallShield, 131068}, {kCab, 150000}, {kNsis, 250000}, {kRar, 299980},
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
  EXPECT_STREQ(k7z, found[0].what);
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
  const std::string dense = std::string("RIXFI\xEF\xBEnSPK7zaMS\x03\x04\x01\x02\x05\x06\0", 24);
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
