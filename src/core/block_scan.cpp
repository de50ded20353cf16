#include "block_scan.h"

#include <string.h>

void StartBlockScan(BlockScan *scan, const MovieRules *rules, uint64_t inputSize) {
  memset(scan, 0, sizeof *scan);
  scan->rules = rules;
  scan->inputSize = inputSize;
  scan->next = rules->firstOffset;
  scan->search = BestSignatureSearch();
}

void StartBlockScanAt(BlockScan *scan, const MovieRules *rules, uint64_t inputSize, uint64_t from) {
  StartBlockScan(scan, rules, inputSize);
  if (from > scan->next) scan->next = from;
  scan->base = scan->carriedFrom = from;  // nothing carried yet
}

uint64_t BlockScanEnd(const BlockScan *scan) { return scan->base + scan->count; }

// Before the next block comes: keep what has not been examined yet, at most
// the kLongestHeaderRead - 1 bytes after the last offset examined, which the
// next header may begin in.
static int CarryOver(BlockScan *scan) {
  uint64_t end = BlockScanEnd(scan);
  uint64_t keepFrom = scan->next < end ? scan->next : end;
  // Every offset before end - kBlockRoomBefore has been examined, so no more
  // than that is ever kept; said here too, for the carry area's sake.
  if (end - keepFrom > kBlockRoomBefore) keepFrom = end - kBlockRoomBefore;
  scan->carried = (uint32_t)(end - keepFrom);
  scan->carriedFrom = keepFrom;
  if (scan->carried) memcpy(scan->carry, scan->bytes + (keepFrom - scan->base), scan->carried);
  return 0;
}

int NextMovieStart(BlockScan *scan, uint64_t *offset, MovieStart *start) {
  uint64_t end = BlockScanEnd(scan);
  int atEnd = end == scan->inputSize;
  // The last offset that can be examined with the bytes at hand: before the
  // end, one whose header bytes are all here; at the end, the last at which
  // a signature fits, with the zero stored after the input.
  uint64_t last;
  if (atEnd) {
    // No signature fits, or none is left to examine (a scan begun at the end).
    if (scan->inputSize < (uint64_t)scan->rules->firstOffset + 3 || scan->next + 3 > scan->inputSize) return -1;
    last = scan->inputSize - 3;
    scan->bytes[scan->count] = 0;
  } else {
    if (end < kLongestHeaderRead) return CarryOver(scan);
    last = end - kLongestHeaderRead;
  }
  for (;;) {
    if (scan->next > last) return atEnd ? -1 : CarryOver(scan);
    uint32_t from = (uint32_t)(scan->next - scan->base), to = (uint32_t)(last - scan->base);
    uint32_t o = FindSignature(scan->rules, scan->search, scan->bytes, from, to);
    if (o > to) {
      scan->next = last + 1;
      return atEnd ? -1 : CarryOver(scan);
    }
    scan->next = scan->base + o + 1;
    if (ReadMovieStart(scan->rules, scan->bytes + o, scan->inputSize - (scan->base + o), start)) {
      *offset = scan->base + o;
      return 1;
    }
  }
}

void FeedBlockScan(BlockScan *scan, unsigned char *block, uint32_t count) {
  scan->bytes = block - scan->carried;
  memcpy(scan->bytes, scan->carry, scan->carried);
  scan->base = scan->carriedFrom;
  scan->count = scan->carried + count;
}
