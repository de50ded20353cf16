// The scan over an input of any size, read front to back in blocks: the
// same starts, in the same order, as the whole-file scan. The caller reads
// the blocks, into buffers of its own (one reused, or several in turn):
//
//   StartBlockScan(&scan, &rules, inputSize);
//   for (;;) {
//     int found = NextMovieStart(&scan, &offset, &start);
//     if (found > 0) { ...the movie at offset...; continue; }
//     if (found < 0) break;                    // every offset examined
//     read the next bytes, from input offset BlockScanEnd(&scan), to block;
//     FeedBlockScan(&scan, block, count);
//   }
#pragma once
#include <stdint.h>

#include "movie_start.h"

enum {
  // Around each block fed: before it, room for the header bytes carried
  // over from the block before; after it, for the zero after the input.
  kBlockRoomBefore = kLongestHeaderRead - 1,
  kBlockRoomAfter = 1,
};

struct BlockScan {
  const MovieRules *rules;
  uint64_t inputSize;
  unsigned char *bytes;  // the input from offset base on: what was carried, then the block fed last
  uint64_t base;
  uint32_t count;        // bytes at `bytes`
  uint64_t next;         // the next offset to examine
  unsigned char carry[kBlockRoomBefore];  // kept from the last block, for the next
  uint32_t carried;
  uint64_t carriedFrom;  // their input offset
  SignatureSearch search;  // the fastest this processor runs
};

// Readies a scan of an input of inputSize bytes.
void StartBlockScan(BlockScan *scan, const MovieRules *rules, uint64_t inputSize);

// Readies a scan of the same input from offset `from` on (at most
// inputSize), fed from there: it gives the starts at `from` and after, as
// the scan from the start gives them. One scan taken up to an offset and
// another from it give all the starts of one between them.
void StartBlockScanAt(BlockScan *scan, const MovieRules *rules, uint64_t inputSize, uint64_t from);

// 1 with the next accepted start (its offset and header) among the bytes
// fed so far; its header stands at scan->bytes + (offset - scan->base). 0
// when it needs the next block; -1 when every offset from the rules' first
// to inputSize - 3 has been examined.
int NextMovieStart(BlockScan *scan, uint64_t *offset, MovieStart *start);

// The input offset of the next bytes to feed; inputSize once all are fed.
uint64_t BlockScanEnd(const BlockScan *scan);

// After NextMovieStart gave 0: the next count bytes of the input (1 or
// more, no more than are left), at block. The kBlockRoomBefore bytes before
// block and the kBlockRoomAfter after its count are the scan's to write, and
// the block is in use until the next feed; the block before is free again.
void FeedBlockScan(BlockScan *scan, unsigned char *block, uint32_t count);
