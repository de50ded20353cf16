#include <gtest/gtest.h>

#include <stdio.h>
#include <string.h>

#include <filesystem>
#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "windows_program/scanner.h"
#include "test_files.h"

namespace {

// A projector's bytes: filler with movie headers planted where a case wants them.
struct Projector {
  std::string bytes;
  explicit Projector(size_t size) : bytes(size, '\x90') {}
  void Plant(size_t offset, const char *signature, int version, uint32_t fileLength) {
    unsigned char header[8] = {(unsigned char)signature[0], (unsigned char)signature[1],
                               (unsigned char)signature[2], (unsigned char)version,
                               (unsigned char)fileLength,  (unsigned char)(fileLength >> 8),
                               (unsigned char)(fileLength >> 16), (unsigned char)(fileLength >> 24)};
    size_t room = bytes.size() - offset;
    bytes.replace(offset, room < 8 ? room : 8, (const char *)header, room < 8 ? room : 8);
  }
};

// One scan into a scratch folder, with the bytes loaded the way LoadWholeFile
// leaves them: a block of exactly size + 1 bytes, so that the sanitizer sees
// any read past the zero after them.
struct Scan {
  ScratchFolder folder;
  ReportText report;
  int32_t movieCount = 0;
  Scan() { StartReport(&report); }

  // Scans on after the earlier runs: the count and the report carry over.
  void Run(const std::string &bytes, const std::string &outputDirectory) {
    unsigned char *block = new unsigned char[bytes.size() + 1];
    memcpy(block, bytes.data(), bytes.size());
    block[bytes.size()] = 0;
    LoadedFile file = {block, (uint32_t)bytes.size()};
    MovieScratch scratch;
    ScanForMovies(&file, outputDirectory.c_str(), &report, &movieCount, &scratch);
    delete[] block;
  }
  // A fresh scan into the scratch folder.
  void Run(const std::string &bytes) {
    movieCount = 0;
    StartReport(&report);
    Run(bytes, folder.path);
  }
  std::string Movie(int number) const {
    char name[16];
    snprintf(name, sizeof name, "%08X.swf", number);
    return ReadBytes(folder.Join(name));
  }
};

TEST(IsMovieSignature, OnlyUpperCaseFwsAndCws) {
  const char *cases[] = {"FWS", "CWS", "fws", "cws", "FwS", "ZWS", "FWT", "WS\0"};
  const int expected[] = {1, 1, 0, 0, 0, 0, 0, 0};
  const MovieRules lzma = RulesUpToVersion(13), twelve = RulesUpToVersion(12);
  for (int i = 0; i < 8; ++i) {
    EXPECT_EQ(expected[i], IsMovieSignature(&kProjectorRules, (const unsigned char *)cases[i], 0)) << cases[i];
    EXPECT_EQ(expected[i], IsMovieSignature(&twelve, (const unsigned char *)cases[i], 0)) << cases[i];
    EXPECT_EQ(expected[i] || i == 5, IsMovieSignature(&lzma, (const unsigned char *)cases[i], 0)) << cases[i];
  }
}

// Encrypted signatures only where the rules find them, "zWS" only where
// "ZWS" is found; Tindrel.exe's rules never take them, the command line's
// and the page's (RulesUpToVersion) always do.
TEST(IsMovieSignature, LowerCaseFirstLetterOnlyWhereEncryptedMoviesAreFound) {
  EXPECT_EQ((std::vector<int>{0, 1, 1}), (std::vector<int>{kProjectorRules.findsEncrypted, RulesUpToVersion(10).findsEncrypted,
                                                           RulesUpToVersion(255).findsEncrypted}));
  MovieRules encrypted = RulesUpToVersion(60), encryptedNoLzma = RulesUpToVersion(12);
  encrypted.findsEncrypted = encryptedNoLzma.findsEncrypted = 1;
  struct Case {
    const char *bytes;
    int projector, encrypted, encryptedNoLzma;
  } cases[] = {
      {"fWS", 0, 1, 1}, {"cWS", 0, 1, 1}, {"zWS", 0, 1, 0}, {"FWS", 1, 1, 1},
      {"fws", 0, 0, 0}, {"xWS", 0, 0, 0}, {"gWS", 0, 0, 0}, {"fWs", 0, 0, 0},
  };
  for (const Case &c : cases) {
    const unsigned char *b = (const unsigned char *)c.bytes;
    EXPECT_EQ(c.projector, IsMovieSignature(&kProjectorRules, b, 0)) << c.bytes;
    EXPECT_EQ(c.encrypted, IsMovieSignature(&encrypted, b, 0)) << c.bytes;
    EXPECT_EQ(c.encryptedNoLzma, IsMovieSignature(&encryptedNoLzma, b, 0)) << c.bytes;
  }
}

// A chance lower-case start is kept out by the upper-case start's rules:
// its Version range, a FileLength above 0, and for "zWS" the LZMA header
// whole within the input.
TEST(ReadMovieStart, EncryptedStartsTakeTheUpperCaseRules) {
  MovieRules rules = RulesUpToVersion(60);
  rules.findsEncrypted = 1;
  struct Case {
    const char *signature;
    int version;
    uint32_t fileLength;
    uint32_t lzmaLength;
    uint64_t remaining;
    int accepted;
    char kind;
    uint64_t writeLength;
  } cases[] = {
      {"fWS", 10, 100, 0, 200, 1, 'F', 100},   {"cWS", 60, 1000, 0, 200, 1, 'C', 200},
      {"fWS", 0, 100, 0, 200, 0, 0, 0},        {"fWS", 61, 100, 0, 200, 0, 0, 0},
      {"cWS", 8, 0, 0, 200, 0, 0, 0},          {"cWS", 8, 0x80000000u, 0, 200, 0, 0, 0},
      {"zWS", 12, 100, 50, 200, 0, 0, 0},      {"zWS", 13, 100, 50, 200, 1, 'Z', 67},
      {"zWS", 13, 100, 50, 11, 0, 0, 0},       {"fWS", 8, 100, 0, 6, 0, 0, 0},
  };
  for (const Case &c : cases) {
    unsigned char header[13] = {};
    memcpy(header, c.signature, 3);
    header[3] = (unsigned char)c.version;
    for (int i = 0; i < 4; ++i) {
      header[4 + i] = (unsigned char)(c.fileLength >> (8 * i));
      header[8 + i] = (unsigned char)(c.lzmaLength >> (8 * i));
    }
    if (c.remaining < sizeof header) memset(header + c.remaining, 0, sizeof header - c.remaining);
    MovieStart start = {};
    ASSERT_EQ(c.accepted, ReadMovieStart(&rules, header, c.remaining, &start)) << c.signature << " v" << c.version;
    if (!c.accepted) continue;
    EXPECT_EQ(c.kind, start.kind) << c.signature;
    EXPECT_EQ(1, start.encrypted) << c.signature;
    EXPECT_EQ(c.writeLength, start.writeLength) << c.signature;
  }
  MovieStart start = {};
  const unsigned char upper[9] = {'F', 'W', 'S', 8, 100, 0, 0, 0, 0};
  ASSERT_EQ(1, ReadMovieStart(&rules, upper, 200, &start));
  EXPECT_EQ(0, start.encrypted);
}

// One header planted at offset 2 of a 200-byte input; is it taken?
TEST(ScanForMovies, HeaderCases) {
  struct Case {
    const char *signature;
    int version;
    uint32_t fileLength;
    size_t offset;
    int expectedCount;
  } cases[] = {
      {"FWS", 8, 100, 2, 1},         {"CWS", 8, 100, 2, 1},
      {"FWS", 8, 100, 0, 0},         {"FWS", 8, 100, 1, 0},  // offsets 0 and 1 are never examined
      {"fws", 8, 100, 2, 0},         {"FWS", 0, 100, 2, 0},  {"FWS", 11, 100, 2, 0},
      {"FWS", 1, 100, 2, 1},         {"FWS", 10, 100, 2, 1}, {"FWS", 255, 100, 2, 0},
      {"FWS", 8, 0, 2, 0},           {"FWS", 8, 0x80000000u, 2, 0},
      {"FWS", 8, 0xFFFFFFFFu, 2, 0}, {"FWS", 8, 0x7FFFFFFFu, 2, 1},
  };
  for (const Case &c : cases) {
    Projector projector(200);
    projector.Plant(c.offset, c.signature, c.version, c.fileLength);
    Scan scan;
    scan.Run(projector.bytes);
    EXPECT_EQ(c.expectedCount, scan.movieCount) << c.signature << " v" << c.version << " len "
                                                << c.fileLength << " at " << c.offset;
    EXPECT_EQ(c.expectedCount, CountEntries(scan.folder.path));
  }
}

TEST(ScanForMovies, ListsAndWritesAMovieByteForByte) {
  Projector projector(200);
  projector.Plant(2, "FWS", 8, 100);
  Scan scan;
  scan.Run(projector.bytes);
  EXPECT_EQ(1, scan.movieCount);
  EXPECT_STREQ("1 ofs=2 ver=8\r\n", scan.report.text);
  EXPECT_EQ(projector.bytes.substr(2, 100), scan.Movie(1));
}

TEST(ScanForMovies, MovieRunningPastTheEndIsWrittenToTheLastByte) {
  Projector projector(300);
  projector.Plant(100, "CWS", 10, 5000);  // CWS declares its uncompressed length
  Scan scan;
  scan.Run(projector.bytes);
  ASSERT_EQ(1, scan.movieCount);
  EXPECT_EQ(projector.bytes.substr(100), scan.Movie(1));
}

// Near the end the header's fields run into the zero after the data.
TEST(ScanForMovies, StartsAtTheEndOfTheInput) {
  struct Case {
    size_t fromEnd;
    int expectedCount;
  } cases[] = {
      {3, 0},  // the Version is the zero after the data
      {4, 0}, {5, 0}, {6, 0},  // FileLength would lie past the zero
      {7, 1},  // FileLength ends on the zero: read like any other
  };
  for (const Case &c : cases) {
    Projector projector(64);
    projector.Plant(64 - c.fromEnd, "FWS", 8, 0x00010101u);
    Scan scan;
    scan.Run(projector.bytes);
    EXPECT_EQ(c.expectedCount, scan.movieCount) << "size - " << c.fromEnd;
    if (c.expectedCount) {
      EXPECT_EQ(projector.bytes.substr(64 - c.fromEnd), scan.Movie(1));
    }
  }
}

TEST(ScanForMovies, InputsTooSmallToHoldAStart) {
  for (size_t size = 0; size < 5; ++size) {
    Scan scan;
    scan.Run(std::string(size, 'F'));
    EXPECT_EQ(0, scan.movieCount);
  }
  Scan scan;
  scan.Run(std::string("\0\0FWS", 5));  // the one offset of a 5-byte input; Version is the zero
  EXPECT_EQ(0, scan.movieCount);
}

TEST(ScanForMovies, MovieInsideAMovieIsFoundToo) {
  Projector projector(400);
  projector.Plant(10, "FWS", 9, 300);
  projector.Plant(50, "CWS", 7, 40);
  Scan scan;
  scan.Run(projector.bytes);
  ASSERT_EQ(2, scan.movieCount);
  EXPECT_STREQ("1 ofs=a ver=9\r\n2 ofs=32 ver=7\r\n", scan.report.text);
  EXPECT_EQ(projector.bytes.substr(10, 300), scan.Movie(1));
  EXPECT_EQ(projector.bytes.substr(50, 40), scan.Movie(2));
}

// The number names the file in upper-case hexadecimal; the offset is listed
// in lower-case hexadecimal.
TEST(ScanForMovies, NumbersMoviesInOffsetOrder) {
  Projector projector(0x1000);
  for (int i = 0; i < 255; ++i) projector.Plant(0xd + 16 * i, "FWS", 1 + i % 10, 16);
  Scan scan;
  scan.Run(projector.bytes);
  ASSERT_EQ(255, scan.movieCount);
  std::string report = scan.report.text;
  EXPECT_NE(std::string::npos, report.find("\r\n10 ofs=9d ver=10\r\n"));
  EXPECT_NE(std::string::npos, report.find("\r\n255 ofs=fed ver=5\r\n"));
  EXPECT_EQ(projector.bytes.substr(0x9d, 16), scan.Movie(10));
  for (const char *name : {"00000001.swf", "0000000A.swf", "00000010.swf", "000000FF.swf"})
    EXPECT_TRUE(Exists(scan.folder.Join(name))) << name;
}

TEST(ScanForMovies, RerunListsTheSameMoviesAndWritesNone) {
  Projector projector(500);
  projector.Plant(20, "FWS", 8, 100);
  projector.Plant(200, "FWS", 8, 100);
  Scan scan;
  scan.Run(projector.bytes);
  std::string firstReport = scan.report.text;
  WriteBytes(scan.folder.Join("00000001.swf"), "kept");
  scan.Run(projector.bytes);
  EXPECT_EQ(2, scan.movieCount);
  EXPECT_EQ(firstReport, scan.report.text);
  EXPECT_EQ("kept", scan.Movie(1));
  EXPECT_EQ(projector.bytes.substr(200, 100), scan.Movie(2));
}

TEST(ScanForMovies, FullReportKeepsWholeLinesAndRoomForTheSummary) {
  Projector projector(600 * 16 + 16);
  for (int i = 0; i < 600; ++i) projector.Plant(2 + 16 * i, "FWS", 8, 16);
  Scan scan;
  scan.Run(projector.bytes);
  EXPECT_EQ(600, scan.movieCount);
  EXPECT_EQ(600, CountEntries(scan.folder.path));  // every movie is still written
  std::string report = scan.report.text;
  EXPECT_EQ((size_t)scan.report.length, report.size());
  EXPECT_LE(report.size() + kSummaryScratchSize, (size_t)kReportCapacity);
  EXPECT_EQ("\r\n", report.substr(report.size() - 2));  // the last line is whole
  EXPECT_EQ(0u, report.find("1 ofs=2 ver=8\r\n2 ofs=12 ver=8\r\n"));
  EXPECT_EQ(1, AppendToReport(&scan.report, "\r\nfound 600 SWF files", 0));
}

TEST(AppendToReport, LeavesOutALineThatDoesNotFit) {
  ReportText report;
  StartReport(&report);
  std::string line(100, 'x');
  while (AppendToReport(&report, line.c_str(), 0)) {
  }
  EXPECT_EQ(8100, report.length);  // 81 lines: one more would need 8201 bytes
  EXPECT_EQ(1, AppendToReport(&report, std::string(91, 'y').c_str(), 0));  // exactly full
  EXPECT_EQ(0, AppendToReport(&report, "z", 0));
  EXPECT_EQ(8191u, strlen(report.text));
}

// A directory of 250 characters leaves an output path of 263: the largest
// that fits the scratch with its zero. One more and no file is written.
TEST(ScanForMovies, OutputPathMustFitTheScratch) {
  Projector projector(100);
  projector.Plant(2, "FWS", 8, 50);
  Scan scan;
  std::string fits = scan.folder.path;
  fits += "/" + std::string(250 - fits.size() - 1, 'd');
  std::string tooLong = fits + "e";
  scan.Run(projector.bytes, tooLong);
  scan.Run(projector.bytes, fits);
  EXPECT_EQ(2, scan.movieCount);
  EXPECT_STREQ("1 ofs=2 ver=8\r\n2 ofs=2 ver=8\r\n", scan.report.text);
#ifndef _WIN32  // Windows' own path limit is 260 characters
  std::filesystem::create_directories(fits);
  std::filesystem::create_directories(tooLong);
  scan.Run(projector.bytes, tooLong);
  scan.Run(projector.bytes, fits);
  EXPECT_EQ(0, CountEntries(tooLong));
  EXPECT_TRUE(Exists(fits + "/00000004.swf"));
#endif
}

}  // namespace

namespace {

// Every start the search finds in bytes[0..size), scanning from 2 as the scan does.
std::vector<uint32_t> AllStarts(const std::string &bytes, SignatureSearch search,
                                const MovieRules *rules = &kProjectorRules) {
  std::vector<uint32_t> starts;
  const unsigned char *b = (const unsigned char *)bytes.c_str();  // with its zero after
  if (bytes.size() < 5) return starts;
  uint32_t last = (uint32_t)bytes.size() - 3;
  for (uint32_t o = 2;; ++o) {
    o = FindSignature(rules, search, b, o, last);
    if (o > last) break;
    starts.push_back(o);
  }
  return starts;
}

// The same starts as the plain search, on inputs dense with signatures and
// near misses around the 64-offset steps.
void ExpectAgreesWithPlain(SignatureSearch search) {
  std::mt19937 random(7);
  MovieRules lzma = RulesUpToVersion(13);
  lzma.findsEncrypted = 0;
  MovieRules encrypted = RulesUpToVersion(60), encryptedNoLzma = RulesUpToVersion(12);
  encrypted.findsEncrypted = encryptedNoLzma.findsEncrypted = 1;
  const MovieRules *const rulesTried[] = {&kProjectorRules, &lzma, &encrypted, &encryptedNoLzma};
  // Signatures and near misses at every place around the 64-offset blocks.
  for (size_t size = 5; size < 300; ++size) {
    for (size_t at = 0; at + 3 <= size; at += 1 + size % 7) {
      for (const char *pattern : {"FWS", "CWS", "ZWS", "fWS", "cWS", "zWS", "xWS", "FWx", "WSF", "CWSWS", "cWSWS"}) {
        std::string bytes(size, '\x90');
        bytes.replace(at, std::min(strlen(pattern), size - at), pattern, std::min(strlen(pattern), size - at));
        for (const MovieRules *rules : rulesTried)
          ASSERT_EQ(AllStarts(bytes, kPlainSearch, rules), AllStarts(bytes, search, rules))
              << size << " " << at << " " << pattern;
      }
    }
  }
  // Random bytes from a small alphabet, dense with candidates.
  for (int round = 0; round < 200; ++round) {
    std::string bytes(random() % 5000, ' ');
    for (char &c : bytes) c = "FCZfczWSx"[random() % 9];
    for (const MovieRules *rules : rulesTried)
      ASSERT_EQ(AllStarts(bytes, kPlainSearch, rules), AllStarts(bytes, search, rules)) << round;
  }
  // The encrypted rules find the lower-case starts as well, not in place of the others.
  EXPECT_EQ((std::vector<uint32_t>{3, 9}), AllStarts("\x90\x90\x90" "cWS\x90\x90\x90" "FWS\x90", search, &encrypted));
  EXPECT_EQ((std::vector<uint32_t>{9}), AllStarts("\x90\x90\x90" "cWS\x90\x90\x90" "FWS\x90", search, &lzma));
  std::string tail(1000, '\x90');
  tail += "FWS";  // the last offset of the input
  EXPECT_EQ(std::vector<uint32_t>{1000}, AllStarts(tail, search));
}

TEST(FindSignature, Sse2AndPlainAgreeEverywhere) {
  if (!ProcessorHasSse2()) GTEST_SKIP() << "no SSE2 here";
  ExpectAgreesWithPlain(kSse2Search);
}

TEST(FindSignature, Avx2AndPlainAgreeEverywhere) {
  if (!ProcessorHasAvx2()) GTEST_SKIP() << "no AVX2 here (or the system does not save its registers)";
  ExpectAgreesWithPlain(kAvx2Search);
}

TEST(FindSignature, BestSearchIsOneThisProcessorRuns) {
  SignatureSearch best = BestSignatureSearch();
  EXPECT_EQ(ProcessorHasAvx2() ? kAvx2Search : ProcessorHasSse2() ? kSse2Search : kPlainSearch, best);
}

// One signature planted around the edges of a search's steps (32 bytes a
// vector, 64 offsets a step, 128 for two steps) and of the range `from` to
// `last`, over filler with no candidate or with a "WS" pair at every other
// offset. The block ends at bytes[last + 2], so that the sanitizer sees any
// read beyond it; a signature at last + 1 is cut off there and not found.
TEST(FindSignature, StepEdgesAndTheLastOffset) {
  std::vector<SignatureSearch> searches = {kPlainSearch};
  if (ProcessorHasSse2()) searches.push_back(kSse2Search);
  if (ProcessorHasAvx2()) searches.push_back(kAvx2Search);
  if (searches.size() < 3) printf("note: %d of the 3 searches run on this processor\n", (int)searches.size());
  const uint32_t spans[] = {0,   1,   2,   30,  31,  32,  33,  34,  62,  63,  64,  65,  66, 95,
                            96,  97,  126, 127, 128, 129, 130, 191, 192, 193, 255, 256, 257};
  for (SignatureSearch search : searches) {
    for (uint32_t from : {0u, 1u, 2u, 33u}) {
      for (uint32_t span : spans) {
        uint32_t last = from + span, size = last + 3;
        std::vector<uint32_t> places = {last - 1, last, last + 1};
        for (uint32_t step : {0u, 1u, 31u, 32u, 33u, 63u, 64u, 65u, 127u, 128u, 129u})
          if (from + step <= last + 1) places.push_back(from + step);
        if (from > 0) places.push_back(from - 1);
        for (const char *filler : {"\x90\x90", "WS"}) {
          for (uint32_t place : places) {
            if (place > last + 1) continue;  // last - 1 when last is 0
            std::vector<unsigned char> block(size);
            for (uint32_t i = 0; i < size; ++i) block[i] = (unsigned char)filler[i % 2];
            for (uint32_t i = 0; i < 3 && place + i < size; ++i) block[place + i] = (unsigned char)"CWS"[i];
            uint32_t expected = place >= from && place <= last ? place : last + 1;
            ASSERT_EQ(expected, FindSignature(&kProjectorRules, search, block.data(), from, last))
                << "search " << search << " from " << from << " last " << last << " at " << place << " filler "
                << filler[0];
          }
        }
      }
    }
    // Nothing left to examine: from is last + 1, as after a start found at last.
    unsigned char bytes[8] = {'C', 'W', 'S', 'C', 'W', 'S', 'C', 'W'};
    EXPECT_EQ(6u, FindSignature(&kProjectorRules, search, bytes, 6, 5)) << "search " << search;
  }
}

}  // namespace

namespace {

// Once a line has not fitted, a later, shorter one is not listed either: the
// report shows the first movies without a gap.
TEST(ScanForMovies, NoLineAfterOneLeftOut) {
  Projector projector(0x200);
  projector.Plant(0x100, "FWS", 10, 16);  // "1 ofs=100 ver=10\r\n", 18 characters
  projector.Plant(0x110, "FWS", 8, 16);   // "2 ofs=110 ver=8\r\n", 17 characters
  Scan scan;
  // Room for 17 more characters beside the summary's 79 and the zero.
  std::string filler(kReportCapacity - 80 - 17, 'x');
  AppendToReport(&scan.report, filler.c_str(), 0);
  scan.Run(projector.bytes, scan.folder.path);
  EXPECT_EQ(2, scan.movieCount);
  EXPECT_EQ(filler, scan.report.text);
  EXPECT_EQ(2, scan.report.linesLeftOut);
  EXPECT_EQ(2, CountEntries(scan.folder.path));  // both are still written

  Scan roomy;  // with one more character the first line fits, and then no other
  AppendToReport(&roomy.report, std::string(kReportCapacity - 80 - 18, 'x').c_str(), 0);
  roomy.Run(projector.bytes, roomy.folder.path);
  EXPECT_EQ(std::string(kReportCapacity - 80 - 18, 'x') + "1 ofs=100 ver=10\r\n", roomy.report.text);
  EXPECT_EQ(1, roomy.report.linesLeftOut);
}

}  // namespace
