// A large input's second half, searched for movie starts by a thread of its
// own while the caller scans the first half and takes each movie it finds
// there. The caller then takes the second half's starts, in order, as if
// its own scan had found them, and scans on by itself from resumeAt. Only
// the starts are found here: every movie is still examined and written by
// the caller, one after another, so that nothing it tells or writes
// changes.
//
//   HalfScan half;
//   if (StartHalfScan(&half, input, size, &rules, block, blockSize)) {
//     ...scan, and take the starts below half.from...
//     EndHalfScan(&half);   // waits for the thread
//     ...walk half.directorFiles, take half.starts in order; then, if half.error, the read failed
//     there; else scan on from half.resumeAt unless that is size...
//   }
#pragma once
#include <pthread.h>
#include <stdint.h>

#include <atomic>
#include <vector>

#include "../core/block_scan.h"
#include "../core/director_walk.h"

struct LaterStart {
  uint64_t offset;
  MovieStart start;
  unsigned char signature[3];  // its first bytes
};

// Starts found ahead at most; the caller's own scan finds any after them.
enum { kMostLaterStarts = 4096 };

struct HalfScan {
  int input;
  uint64_t size;
  const MovieRules *rules;
  unsigned char *block;  // the thread's, blockSize bytes with the scan's room around them
  uint32_t blockSize;
  uint64_t from;         // where the second half begins, a whole number of blocks in
  std::vector<LaterStart> starts;  // those from `from` on, in order
  int findsDirectorFiles;  // and the headers of Director files, for the caller to walk first
  std::vector<DirectorContainer> directorFiles;
  uint64_t resumeAt;     // where the caller's scan goes on: size once every offset is examined
  int error;             // 0; or an errno value, or -1 when the input ended early, after the starts before it
  std::atomic<uint64_t> read;  // the bytes of the second half read so far
  pthread_t thread;
};

// Reading two halves at once pays where the bytes come from memory or from
// a disk that does not seek: a spinning one would go to and fro between
// them. 0 when the input lies on a disk the system calls rotational and
// some of a sample of its bytes are not in the page cache; else 1.
int HalvesReadWell(int input, uint64_t size);

// Starts the thread on the second half of an input of size bytes read from
// descriptor input, by the rules: 1, or 0 when no thread could be made.
int StartHalfScan(HalfScan *half, int input, uint64_t size, const MovieRules *rules, unsigned char *block,
                  uint32_t blockSize);

// Waits for the thread to end.
void EndHalfScan(HalfScan *half);
