#include "block_scan.h"

#include <string.h>

void StartBlockScan(BlockScan *scan, const MovieRules *rules, unsigned char *buffer, uint32_t blockSize,
                    uint64_t inputSize) {
  scan->rules = rules;
  scan->buffer = buffer;
  scan->blockSize = blockSize;
  scan->inputSize = inputSize;
  scan->base = 0;
  scan->filled = 0;
  scan->next = 2;  // offsets 0 and 1 are never examined
  scan->fast = ProcessorHasSse2();
}

int NextMovieStart(BlockScan *scan, uint64_t *offset, MovieStart *start) {
  uint64_t end = scan->base + scan->filled;
  int atEnd = end == scan->inputSize;
  // The last offset that can be examined with the bytes at hand: before the
  // end, one whose header bytes are all here; at the end, the last at
  // which a signature fits, with the zero stored after the input.
  uint64_t last;
  if (atEnd) {
    if (scan->inputSize < 5) return -1;
    last = scan->inputSize - 3;
    scan->buffer[scan->filled] = 0;
  } else {
    if (end < kLongestHeaderRead) return 0;
    last = end - kLongestHeaderRead;
  }
  for (;;) {
    if (scan->next > last) return atEnd ? -1 : 0;
    uint32_t from = (uint32_t)(scan->next - scan->base), to = (uint32_t)(last - scan->base);
    uint32_t o = FindSignature(scan->rules, scan->fast, scan->buffer, from, to);
    if (o > to) {
      scan->next = last + 1;
      return atEnd ? -1 : 0;
    }
    scan->next = scan->base + o + 1;
    if (ReadMovieStart(scan->rules, scan->buffer + o, scan->inputSize - (scan->base + o), start)) {
      *offset = scan->base + o;
      return 1;
    }
  }
}

uint32_t BlockScanRoom(BlockScan *scan, unsigned char **to, uint64_t *at) {
  // Keep what has not been examined yet: at most the kLongestHeaderRead - 1
  // bytes after the last offset examined, which the next header may begin in.
  uint64_t end = scan->base + scan->filled;
  uint64_t keepFrom = scan->next < end ? scan->next : end;
  uint32_t kept = (uint32_t)(end - keepFrom);
  memmove(scan->buffer, scan->buffer + (keepFrom - scan->base), kept);
  scan->base = keepFrom;
  scan->filled = kept;
  *to = scan->buffer + kept;
  *at = end;
  uint64_t left = scan->inputSize - end;
  return left < scan->blockSize ? (uint32_t)left : scan->blockSize;
}

void BlockScanFilled(BlockScan *scan, uint32_t count) { scan->filled += count; }
