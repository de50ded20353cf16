/*
 * Scans the second half of an input on its own thread while the caller scans from the front.
 * HalvesReadWell tells whether reading at two places at once pays; StartHalfScan then splits the
 * input and starts the thread, which gathers movie starts and Director containers in the HalfScan.
 * The lists, error and resumeAt are the thread's until EndHalfScan has joined it; only the read
 * count can be looked at before.
 */
#include "half_scan_posix.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>
#ifdef __linux__
#include <sys/sysmacros.h>
#endif

#include "io_posix.h"

#ifdef __linux__
// 1 when /sys says the disk of the device is rotational (for a partition,
// its disk's queue is the one above it).
static int OnRotationalDisk(dev_t device) {
  static const char *const kPaths[] = {"/sys/dev/block/%u:%u/queue/rotational",
                                       "/sys/dev/block/%u:%u/../queue/rotational"};
  for (const char *format : kPaths) {
    char path[96];
    snprintf(path, sizeof path, format, major(device), minor(device));
    int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) continue;
    char flag = '0';
    ssize_t got = read(fd, &flag, 1);
    close(fd);
    if (got == 1) return flag == '1';
  }
  return 0;
}
#endif

// 0 only for a rotational disk where a sampled byte is not in memory: two readers would keep its
// head seeking between the halves. A disk whose kind cannot be told gives 1.
int HalvesReadWell(int input, uint64_t size) {
#if defined(__linux__) && defined(RWF_NOWAIT)
  struct stat info;
  // For a block device, st_rdev is the disk itself; st_dev would be the filesystem holding its
  // node.
  if (fstat(input, &info) != 0 || !OnRotationalDisk(S_ISBLK(info.st_mode) ? info.st_rdev : info.st_dev)) return 1;
  // A read that may not wait fails where its byte would come from the disk.
  enum { kSamples = 16 };
  for (uint64_t i = 0; i < kSamples; ++i) {
    unsigned char byte;
    struct iovec part = {&byte, 1};
    // With 64 MiB the samples lie 4 MiB apart. A filesystem that refuses RWF_NOWAIT also ends here
    // with 0.
    if (preadv2(input, &part, 1, (off_t)(size / kSamples * i), RWF_NOWAIT) != 1) return 0;
  }
  return 1;
#else
  (void)input;
  (void)size;
  return 1;
#endif
}

static void *ScanSecondHalf(void *argument) {
  HalfScan *half = (HalfScan *)argument;
  BlockScan scan;
  StartBlockScanAt(&scan, half->rules, half->size, half->from);
  DirectorSearch director;
  StartDirectorSearch(&director, half->size);
  for (;;) {
    LaterStart later;
    int found = NextMovieStart(&scan, &later.offset, &later.start);
    if (found > 0) {
      // Copied now, as the next read overwrites the block.
      memcpy(later.signature, scan.bytes + (later.offset - scan.base), sizeof later.signature);
      half->starts.push_back(later);
      if (half->starts.size() < kMostLaterStarts) continue;
      // One past the last start kept, so that the caller does not take it twice.
      half->resumeAt = later.offset + 1;  // the rest is the caller's
      return nullptr;
    }
    if (found < 0) return nullptr;
    uint64_t at = BlockScanEnd(&scan);
    size_t count = half->size - at < half->blockSize ? (size_t)(half->size - at) : half->blockSize;
    ssize_t got = ReadAt(half->input, half->block, count, at);
    if (got <= 0) {
      // -1 stands for an input that ended before size, where errno says nothing.
      half->error = got < 0 ? errno : -1;
      return nullptr;
    }
    FeedBlockScan(&scan, half->block, (uint32_t)got);
    if (half->findsDirectorFiles) {
      FeedDirectorSearch(&director, half->block, (size_t)got, at);
      DirectorContainer container;
      while (NextDirectorContainer(&director, &container) && half->directorFiles.size() < kMostLaterStarts)
        half->directorFiles.push_back(container);
    }
    // Relaxed is enough for a progress count: the results are ordered by the join.
    half->read.store(at + (uint64_t)got - half->from, std::memory_order_relaxed);
  }
}

int StartHalfScan(HalfScan *half, int input, uint64_t size, const MovieRules *rules, unsigned char *block,
                  uint32_t blockSize) {
  half->input = input;
  half->size = size;
  half->rules = rules;
  half->block = block;
  half->blockSize = blockSize;
  // Rounded down to a whole block: 1,000,000 bytes in blocks of 262,144 split at 262,144, not
  // 500,000.
  half->from = size / 2 / blockSize * blockSize;
  half->starts.clear();
  half->directorFiles.clear();
  half->starts.reserve(kMostLaterStarts);
  half->resumeAt = size;
  half->error = 0;
  half->read.store(0);
  // The thread takes no signal: the process's handlers run on the caller's
  // thread, where naming a movie's file holds them off.
  sigset_t all, before;
  sigfillset(&all);
  // A new thread inherits its creator's mask, so signals are blocked before it exists.
  pthread_sigmask(SIG_SETMASK, &all, &before);
  int started = pthread_create(&half->thread, nullptr, ScanSecondHalf, half) == 0;
  pthread_sigmask(SIG_SETMASK, &before, nullptr);
  return started;
}

// Only after StartHalfScan gave 1; otherwise there is no thread to join.
void EndHalfScan(HalfScan *half) { pthread_join(half->thread, nullptr); }
