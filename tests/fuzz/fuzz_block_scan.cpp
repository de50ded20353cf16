// The block-wise scan against the whole-file scan over arbitrary bytes. The
// first byte sets the block size (1 to 256), the second how short each read
// falls (0: as long as allowed); the rest is the input. The whole-file
// scan's writes are recorded instead of made; the block-wise scan must find
// the same starts, with the same lengths, and see the input's own bytes.
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <vector>

#include "extraction/block_scan.h"
#include "extraction/scanner.h"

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
  if (size < 2) return 0;
  uint32_t blockSize = 1 + data[0];
  uint32_t shortBy = data[1];
  const unsigned char *input = data + 2;
  uint32_t inputSize = (uint32_t)(size - 2);

  unsigned char *whole = (unsigned char *)malloc(inputSize + 1);
  memcpy(whole, input, inputSize);
  whole[inputSize] = 0;
  LoadedFile file = {whole, inputSize};
  ReportText report;
  StartReport(&report);
  MovieScratch scratch;
  int32_t count = 0;
  g_writes.clear();
  ScanForMovies(&file, "", &report, &count, &scratch);
  Check(g_writes.size() == (size_t)count, "the whole-file scan wrote every movie");

  // Exactly the buffer's size, so that the sanitizer sees any step past it.
  unsigned char *buffer = (unsigned char *)malloc(blockSize + kBlockScanSlack);
  BlockScan scan;
  StartBlockScan(&scan, buffer, blockSize, inputSize);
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
      Check(memcmp(scan.buffer + (offset - scan.base), input + offset, seen) == 0, "the input's own header bytes");
      ++found;
      continue;
    }
    if (result < 0) break;
    unsigned char *to;
    uint64_t at;
    uint32_t room = BlockScanRoom(&scan, &to, &at);
    Check(room > 0 && at == read, "asks for the next bytes, and only while there are some");
    uint32_t take = room;
    if (shortBy && ++reads % 2 == 0) take = room > shortBy ? room - shortBy : 1;
    memcpy(to, input + at, take);
    BlockScanFilled(&scan, take);
    read += take;
  }
  Check(found == g_writes.size(), "every start the whole-file scan found");
  Check(read == inputSize, "the input read once, front to back");
  free(buffer);
  free(whole);
  return 0;
}
