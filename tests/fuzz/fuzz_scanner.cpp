// The scanner over arbitrary bytes. The first byte sets the output
// directory's length (so that paths too long for the scratch occur); the
// rest is the loaded file, in a block of exactly size + 1 bytes. Writes are
// recorded instead of made, and checked against a plain model of the scan.
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "windows_program/scanner.h"

struct Write {
  std::string path;
  const unsigned char *bytes;
  uint32_t count;
};
static std::vector<Write> g_writes;
static volatile unsigned g_sink;

// Stands in for the file helper: records the call and reads every byte it
// was given, so that the sanitizer sees a write from outside the block.
int WriteNewFile(const char *path, const unsigned char *bytes, uint32_t count) {
  unsigned sum = 0;
  for (uint32_t i = 0; i < count; ++i) sum += bytes[i];
  g_sink = sum;
  g_writes.push_back({path, bytes, count});
  return 1;
}

struct ModelMovie {
  uint32_t offset, length;
  int version;
};

// The scan as plainly as it can be said.
static std::vector<ModelMovie> ModelScan(const unsigned char *b, uint32_t size) {
  std::vector<ModelMovie> movies;
  for (uint64_t o = 2; o + 3 <= size; ++o) {
    bool signature = (b[o] == 'F' || b[o] == 'C') && b[o + 1] == 'W' && b[o + 2] == 'S';
    if (!signature || o + 7 > size) continue;
    int version = b[o + 3];
    int32_t length = (int32_t)(b[o + 4] | b[o + 5] << 8 | b[o + 6] << 16 | (uint32_t)b[o + 7] << 24);
    if (version < 1 || version > 10 || length <= 0) continue;
    uint64_t end = o + (uint64_t)length;
    movies.push_back({(uint32_t)o, (uint32_t)(end > size ? size - o : length), version});
  }
  return movies;
}

static void Check(bool condition, const char *what) {
  if (!condition) {
    fprintf(stderr, "check failed: %s\n", what);
    abort();
  }
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size == 0) return 0;
  std::string directory(data[0], 'd');
  uint32_t fileSize = (uint32_t)(size - 1);
  unsigned char *block = (unsigned char *)malloc(fileSize + 1);
  memcpy(block, data + 1, fileSize);
  block[fileSize] = 0;
  LoadedFile file = {block, fileSize};

  ReportText report;
  StartReport(&report);
  MovieScratch scratch;
  int32_t count = 0;
  g_writes.clear();
  ScanForMovies(&file, directory.c_str(), &report, &count, &scratch);

  // Every search the processor runs finds the same starts as the plain one,
  // the model's among them, with the projector's rules and with "ZWS" too.
  static const int hasSse2 = ProcessorHasSse2(), hasAvx2 = ProcessorHasAvx2();
  static bool toldOfMissing = false;
  if (!toldOfMissing && !(hasSse2 && hasAvx2)) {
    fprintf(stderr, "note: %s not compared: not on this processor\n", hasSse2 ? "AVX2" : "SSE2 and AVX2");
    toldOfMissing = true;
  }
  const MovieRules lzma = RulesUpToVersion(13);
  for (const MovieRules *rules : {&kProjectorRules, &lzma}) {
    if (fileSize < 5) break;
    uint32_t last = fileSize - 3;
    for (uint32_t o = 2;; ++o) {
      uint32_t plain = FindSignaturePlain(rules, block, o, last);
      if (hasSse2) Check(plain == FindSignatureSse2(rules, block, o, last), "the SSE2 search agrees with the plain one");
      if (hasAvx2) Check(plain == FindSignatureAvx2(rules, block, o, last), "the AVX2 search agrees with the plain one");
      if (plain > last) break;
      o = plain;
    }
  }

  std::vector<ModelMovie> model = ModelScan(block, fileSize);
  Check(count == (int32_t)model.size(), "the count is the number of movie starts");
  bool pathsFit = directory.size() + 13 < kMovieScratchSize;
  Check(g_writes.size() == (pathsFit ? model.size() : 0), "one write per movie when the path fits");
  std::string expectedReport;
  for (size_t i = 0; i < g_writes.size(); ++i) {
    char name[32];
    snprintf(name, sizeof name, "\\%08X.swf", (unsigned)(i + 1));
    Check(g_writes[i].path == directory + name, "the movie's path");
    Check(g_writes[i].bytes == block + model[i].offset, "written straight from the loaded bytes");
    Check(g_writes[i].count == model[i].length, "the write length");
  }
  for (size_t i = 0; i < model.size(); ++i) {
    char line[64];
    snprintf(line, sizeof line, "%u ofs=%x ver=%d\r\n", (unsigned)(i + 1), model[i].offset, model[i].version);
    if (expectedReport.size() + strlen(line) + kSummaryScratchSize > kReportCapacity) break;
    expectedReport += line;
  }
  Check(report.length == (int32_t)strlen(report.text), "the report's length");
  Check(expectedReport == report.text, "whole lines in order, room kept for the summary");
  free(block);
  return 0;
}
