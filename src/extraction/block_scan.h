// The scan over an input of any size, read front to back into one reused
// buffer: the same starts, in the same order, as the whole-file scan. The
// caller does the reading, between the calls:
//
//   StartBlockScan(&scan, &rules, buffer, blockSize, inputSize);
//   for (;;) {
//     int found = NextMovieStart(&scan, &offset, &start);
//     if (found > 0) { ...the movie at offset...; continue; }
//     if (found < 0) break;                       // every offset examined
//     count = BlockScanRoom(&scan, &to, &at);     // read up to count bytes
//     BlockScanFilled(&scan, bytes read into to from input offset at);
//   }
#pragma once
#include <stdint.h>

#include "movie_start.h"

enum {
  // Beyond the block: the header bytes carried over from the block before
  // (at most kLongestHeaderRead - 1), and the zero stored after the input.
  kBlockScanSlack = kLongestHeaderRead,
};

struct BlockScan {
  const MovieRules *rules;
  unsigned char *buffer;  // blockSize + kBlockScanSlack bytes, owned by the caller
  uint32_t blockSize;
  uint64_t inputSize;
  uint64_t base;     // the input offset of buffer[0]
  uint32_t filled;   // input bytes in the buffer
  uint64_t next;     // the next offset to examine
  int fast;          // the SSE2 search can run
};

// Readies a scan of an input of inputSize bytes. blockSize is at least 1
// and below 2^31.
void StartBlockScan(BlockScan *scan, const MovieRules *rules, unsigned char *buffer, uint32_t blockSize,
                    uint64_t inputSize);

// 1 with the next accepted start (its offset and header) among the bytes
// read so far; 0 when it needs more of the input; -1 when every offset
// from 2 to inputSize - 3 has been examined.
int NextMovieStart(BlockScan *scan, uint64_t *offset, MovieStart *start);

// After NextMovieStart gave 0: where the next bytes go (*to), their input
// offset (*at), and how many at most; 0 when the whole input has been read.
uint32_t BlockScanRoom(BlockScan *scan, unsigned char **to, uint64_t *at);

// count bytes (at most what BlockScanRoom allowed) were read to its *to.
void BlockScanFilled(BlockScan *scan, uint32_t count);
