// The block-wise scan against the whole-file scan over arbitrary bytes. The
// first byte sets the block size (1 to 256), the second how short each read
// falls (0: as long as allowed), the third the highest version (0: the
// projector rules, scanned whole by Tindrel.exe's scan, whose writes are
// recorded instead of made; else those rules, scanned whole offset by
// offset); the rest is the input. The block-wise scan must find the same
// starts, with the same lengths, and see the input's own bytes.
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <vector>

#include "core/block_scan.h"
#include "windows_program/scanner.h"

struct Write {
  const unsigned char *bytes;
  uint32_t count;
};
static std::vector<Write> g_writes;

int WriteNewFile(const char *, const unsigned char *bytes, uint32_t count) {
  g_writes.push_back({bytes, count});
  return 1;
}

static void Check(bool condition, const char *what) {
  if (!condition) {
    fprintf(stderr, "check failed: %s\n", what);
    abort();
  }
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 3) return 0;
  uint32_t blockSize = 1 + data[0];
  uint32_t shortBy = data[1];
  MovieRules rules = data[2] ? RulesUpToVersion(data[2]) : kProjectorRules;
  const unsigned char *input = data + 3;
  uint32_t inputSize = (uint32_t)(size - 3);

  unsigned char *whole = (unsigned char *)malloc(inputSize + 1);
  memcpy(whole, input, inputSize);
  whole[inputSize] = 0;
  g_writes.clear();
  if (data[2] == 0) {
    LoadedFile file = {whole, inputSize};
    ReportText report;
    StartReport(&report);
    MovieScratch scratch;
    int32_t count = 0;
    ScanForMovies(&file, "", &report, &count, &scratch);
    Check(g_writes.size() == (size_t)count, "the whole-file scan wrote every movie");
  } else {
    for (uint32_t o = rules.firstOffset; inputSize >= o + 3 && o <= inputSize - 3; ++o) {
      MovieStart start;
      if (IsMovieSignature(&rules, whole, o) && ReadMovieStart(&rules, whole + o, inputSize - o, &start))
        g_writes.push_back({whole + o, (uint32_t)start.writeLength});
    }
  }

  // Two buffers in turn, each exactly a block and its room, so that the
  // sanitizer sees any step past them; the one not in use is scribbled on.
  unsigned char *buffers[2];
  for (auto &buffer : buffers) buffer = (unsigned char *)malloc(kBlockRoomBefore + blockSize + kBlockRoomAfter);
  BlockScan scan;
  StartBlockScan(&scan, &rules, inputSize);
  size_t found = 0;
  uint64_t read = 0;
  for (int reads = 0;;) {
    uint64_t offset;
    MovieStart start;
    int result = NextMovieStart(&scan, &offset, &start);
    if (result > 0) {
      Check(found < g_writes.size(), "no start beyond the whole-file scan's");
      Check(offset == (uint64_t)(g_writes[found].bytes - whole), "the same offset");
      Check(start.writeLength == g_writes[found].count, "the same length");
      uint64_t seen = inputSize - offset < 8 ? inputSize - offset : 8;
      Check(memcmp(scan.bytes + (offset - scan.base), input + offset, seen) == 0, "the input's own header bytes");
      ++found;
      continue;
    }
    if (result < 0) break;
    uint64_t at = BlockScanEnd(&scan);
    Check(at == read && at < inputSize, "asks for the next bytes, and only while there are some");
    uint32_t take = inputSize - at < blockSize ? (uint32_t)(inputSize - at) : blockSize;
    ++reads;
    if (shortBy && reads % 2 == 0) take = take > shortBy ? take - shortBy : 1;
    unsigned char *block = buffers[reads % 2] + kBlockRoomBefore;
    memset(buffers[(reads + 1) % 2], 0xA5, kBlockRoomBefore + blockSize + kBlockRoomAfter);
    memcpy(block, input + at, take);
    FeedBlockScan(&scan, block, take);
    read += take;
  }
  Check(found == g_writes.size(), "every start the whole-file scan found");
  Check(read == inputSize, "the input read once, front to back");
  free(buffers[0]);
  free(buffers[1]);
  free(whole);
  return 0;
}
