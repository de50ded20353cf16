// A FILE named on the command line, from its opening to its report: a
// folder walked with -r, an archive read member by member, or one input,
// here or handed to a worker with -j; and the buffers and bounds they share.
#pragma once
#include <stdint.h>

#include <string>

#include "../core/block_scan.h"
#include "report_posix.h"

enum {
  // Read at a time: few calls, and small enough that the scan still finds
  // the block in the processor's cache (sizes from 64 KiB to 1 MiB measured).
  kScanBlockSize = 1 << 18,
  kCopyBlockSize = 1 << 18,  // for copying a movie where the system cannot copy it itself
  // The block is read to the start of a cache line, where the system
  // copies it fastest, with the scan's room before it.
  kCacheLineSize = 64,
  kBlockLead = (kBlockRoomBefore + kCacheLineSize - 1) / kCacheLineSize * kCacheLineSize,
  kBlockBufferSize = kBlockLead + kScanBlockSize + kBlockRoomAfter,
};

// Beside the bound of its checks (kCheckWorkPerByte), what one FILE's
// movies' files may take unless --max-output says otherwise, so that no
// input, however made, fills a disk.
static const uint64_t kOutputPerByte = 8, kOutputAllowance = 16u << 20;

// With -j, files found under a folder go to a job in batches of this many
// at most, or fewer that hold this much work: a child each would cost more
// than small files' work, and a batch much larger than the others would
// keep the run waiting for it at its end. The work is a file's bytes, and
// for an archive or a compressed file, whose members are unpacked, written
// out and read, so many times its bytes (as measured on zips of programs).
enum { kBatchFiles = 32 };
static const uint64_t kBatchWork = 64u << 20, kPackedWorkPerByte = 64;

// An input this large is scanned in two halves at once, where the caller
// gives a second block for it.
static const uint64_t kSplitScanSize = 64u << 20;

// The buffers every FILE reuses, made once by the caller.
struct Buffers {
  unsigned char *block;    // for the scan: kBlockBufferSize bytes
  unsigned char *secondBlock;  // for the second half of a large input (kBlockBufferSize bytes), or none
  unsigned char *copy;     // kCopyBlockSize bytes, also for reading a movie to check it
  unsigned char *decoded;  // kDecodeBufferSize bytes
  char *metadata;          // kMetadataLimit bytes, a movie's Metadata text
};

struct Jobs;

// Reads FILE, reports it and, unless settings->dryRun, writes its movies;
// with -r, a FILE that is a folder stands for every regular file under it,
// and with archives read, an archive for each of its members. 1 when
// everything was read whole and every movie written; 0 when anything
// failed, each failure told on standard error.
// With jobs (-j), each input is handed to a worker, whose outcome comes
// with EndJobs (or done here, in its turn, when none can take it);
// without (none), here.
int ExtractProjector(Report *report, const Buffers *buffers, Jobs *jobs, const char *path);

// A FILE named on the command line, opened: fd and size, or the error; its
// output folder's name in form (see OutputFolderName: 0 but where -r gives
// it another). airPackage, when not empty, is the AIR package folder named
// on the command line whose main movie's file path is: placed and named
// as that folder, its first movie the main one.
int ExtractNamedFile(Report *report, const Buffers *buffers, const char *path, int form, int fd, uint64_t size,
                     int error, const std::string &airPackage);
