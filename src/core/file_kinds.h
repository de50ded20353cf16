// What a file is when it is no Flash projector but something often taken
// for one: a Director movie, an installer, an archive. Each kind is known by
// its signature alone, looked for over the input read front to back in
// blocks (of any size, each after the one before, without gaps):
//
//   StartKindSearch(&search);
//   for each block: SearchKinds(&search, block, count, offset of block[0]);
//   FoundKind found[kKindCount];
//   int n = KindsFound(&search, found, kKindCount);
#pragma once
#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

enum {
  kKindCount = 8,              // the kinds told apart
  kLongestKindSignature = 21,  // "Inno Setup Setup Data"
};

struct FoundKind {
  const char *what;  // a short phrase for one line of a report: "a 7z archive"
  uint64_t offset;   // where its signature was first seen
};

struct KindSearch {
  unsigned found;                    // a bit for each kind found
  uint64_t firstSeen[kKindCount];    // for those kinds, the offset of their signature
  // For each byte, the kinds still looked for whose signature begins with it.
  uint8_t kindsLedBy[256];
  // The input's last bytes so far, in which a signature that the next block
  // ends may begin.
  unsigned char carry[kLongestKindSignature - 1];
  uint32_t carried;
  int fast;  // the SSE2 search runs: set where the processor has it
};

// The lines a report gives for the kinds found in a file with no whole
// movie, in the order of their offsets, appended to notes: "no whole
// movie; it holds the signature of a 7z archive at ofs=1f".
void AppendKindNotes(const KindSearch *search, std::vector<std::string> *notes);

// Readies a search over an input read front to back in blocks.
void StartKindSearch(KindSearch *search);

// The next count bytes of the input, which begin at input offset `offset`.
// A signature across blocks is found too.
void SearchKinds(KindSearch *search, const unsigned char *bytes, uint32_t count, uint64_t offset);

// The kinds found, each once, at the offset where it was first seen, in the
// order of those offsets: the first `room` of them at most, written to
// found. Returns how many were written (all found when room is kKindCount).
int KindsFound(const KindSearch *search, FoundKind *found, int room);
