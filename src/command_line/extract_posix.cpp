#include "extract_posix.h"

#include <errno.h>
#include <fcntl.h>
#include <inttypes.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "../extraction/block_scan.h"
#include "output_paths.h"

// An error of our own beside the system's errno values.
static const int kInputEnded = -1;

static const char *Reason(int error) {
  return error == kInputEnded ? "the file ended while it was read" : strerror(error);
}

// Reads up to count bytes at offset; the count read, or -1 with errno set.
static ssize_t ReadAt(int input, unsigned char *to, size_t count, uint64_t offset) {
  for (;;) {
    ssize_t got = pread(input, to, count, (off_t)offset);
    if (got >= 0 || errno != EINTR) return got;
  }
}

static int WriteAll(int output, const unsigned char *bytes, size_t count) {
  while (count > 0) {
    ssize_t put = write(output, bytes, count);
    if (put < 0 && errno == EINTR) continue;
    if (put < 0) return errno;
    bytes += put;
    count -= (size_t)put;
  }
  return 0;
}

// Copies count bytes of the input from offset to the output's position.
// 0, or the errno value of the failure.
static int CopyBytes(int input, uint64_t offset, uint64_t count, int output, unsigned char *buffer) {
#ifdef __linux__
  // The kernel copies without the bytes passing through here, where the
  // two files allow it; anything else falls back to the loop below.
  while (count > 0) {
    off_t from = (off_t)offset;
    size_t chunk = count < (1u << 30) ? (size_t)count : (1u << 30);
    ssize_t copied = copy_file_range(input, &from, output, nullptr, chunk, 0);
    if (copied < 0 && errno == EINTR) continue;
    if (copied < 0 && (errno == EXDEV || errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP ||
                       errno == EBADF || errno == EPERM))
      break;
    if (copied < 0) return errno;
    if (copied == 0) return kInputEnded;
    offset += (uint64_t)copied;
    count -= (uint64_t)copied;
  }
#endif
  while (count > 0) {
    size_t chunk = count < kCopyBlockSize ? (size_t)count : kCopyBlockSize;
    ssize_t got = ReadAt(input, buffer, chunk, offset);
    if (got < 0) return errno;
    if (got == 0) return kInputEnded;
    int error = WriteAll(output, buffer, (size_t)got);
    if (error) return error;
    offset += (uint64_t)got;
    count -= (uint64_t)got;
  }
  return 0;
}

// Writes the movie to a new file at path, never over an existing one. 0, or
// the errno value of the failure; a file not written whole is removed, so
// that no cut-off movie is left looking like a rescued one.
static int CopyToNewFile(int input, uint64_t offset, uint64_t count, const char *path, unsigned char *buffer) {
  int output = open(path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (output < 0) return errno;
  int error = CopyBytes(input, offset, count, output, buffer);
  if (close(output) != 0 && !error) error = errno;
  if (error) unlink(path);
  return error;
}

// Makes the folder of prefix and its parents where they are missing.
static int MakeFolders(const std::string &prefix) {
  for (size_t slash = prefix.find('/', 1); slash != std::string::npos; slash = prefix.find('/', slash + 1)) {
    std::string folder = prefix.substr(0, slash);
    if (mkdir(folder.c_str(), 0777) == 0 || errno == EEXIST) continue;
    return errno;
  }
  struct stat info;
  if (stat(prefix.c_str(), &info) != 0) return errno;
  return S_ISDIR(info.st_mode) ? 0 : ENOTDIR;
}

// The size of a regular file or a block device (a disk); 0, or the errno value.
static int InputSize(int input, uint64_t *size) {
  struct stat info;
  if (fstat(input, &info) != 0) return errno;
  if (S_ISDIR(info.st_mode)) return EISDIR;
  if (S_ISREG(info.st_mode)) {
    *size = (uint64_t)info.st_size;
    return 0;
  }
  off_t end = S_ISBLK(info.st_mode) ? lseek(input, 0, SEEK_END) : -1;
  if (end < 0) return ESPIPE;  // a pipe or a terminal cannot be read twice
  *size = (uint64_t)end;
  return 0;
}

// What one FILE's movies need while the scan goes on.
struct Extraction {
  Report *report;
  const Buffers *buffers;
  const char *path;
  int input;
  uint64_t size;
  std::string prefix;
  int folderState;  // 0 not made yet, 1 ready, -1 could not be made
  uint64_t movieCount;
  int ok;
};

// Examines the movie at offset, reading only its own bytes from the input.
static MovieState CheckMovie(Extraction *x, uint64_t offset, const MovieStart *start, FoundMovie *movie) {
  static const size_t kFirstRead = 4096;  // most chance starts are told apart in their first bytes
  MovieCheck check;
  uint64_t inputLeft = x->size - offset;
  StartMovieCheck(&check, start, inputLeft, x->buffers->decoded);
  uint64_t fed = 0;
  while (fed < check.limit) {
    uint64_t left = check.limit - fed;
    size_t chunk = fed == 0 ? kFirstRead : kCopyBlockSize;
    if (left < chunk) chunk = (size_t)left;
    ssize_t got = ReadAt(x->input, x->buffers->copy, chunk, offset + fed);
    if (got <= 0) {
      ReportFailure(x->report, x->path, Reason(got < 0 ? errno : kInputEnded));
      x->ok = 0;
      break;
    }
    fed += (uint64_t)got;
    if (!FeedMovieCheck(&check, x->buffers->copy, (size_t)got)) break;
  }
  MovieState state = FinishMovieCheck(&check, fed == inputLeft, &movie->storedLength);
  movie->stateDetail = check.detail;
  return state;
}

// The reason the movie's file is not written, or none once it has been.
static const char *WriteMovieFile(Extraction *x, const FoundMovie *movie) {
  if (!movie->outputPath) return "its number has no eight-digit name";
  if (x->folderState == 0) {
    int error = MakeFolders(x->prefix);  // only -o's folder: FILE's own is ready
    x->folderState = error ? -1 : 1;
    if (error) ReportFailure(x->report, x->prefix.c_str(), Reason(error));
  }
  if (x->folderState < 0) return "its folder could not be made";
  int error = CopyToNewFile(x->input, movie->offset, movie->start.writeLength, movie->outputPath, x->buffers->copy);
  if (error == 0) return nullptr;
  const char *reason = error == EEXIST ? "exists, left as it is" : Reason(error);
  ReportFailure(x->report, movie->outputPath, reason);
  return reason;
}

// Writes the movie's file, unless the settings leave it out; what became of
// it goes into *movie. A movie that should have a file and has none fails
// the run.
static void WriteMovie(Extraction *x, FoundMovie *movie) {
  const Settings *settings = x->report->settings;
  if (settings->dryRun) {
    movie->whyNotWritten = "dry run";
  } else if (settings->completeOnly && movie->state != kStateComplete) {
    movie->whyNotWritten = movie->state == kStateUnchecked ? "not complete: could not be checked" : "not complete";
  } else {
    movie->whyNotWritten = WriteMovieFile(x, movie);
    movie->written = movie->whyNotWritten == nullptr;
    if (!movie->written) x->ok = 0;
  }
}

static void TakeMovie(Extraction *x, uint64_t offset, const MovieStart *start, const unsigned char *header) {
  const Settings *settings = x->report->settings;
  FoundMovie movie = {};
  movie.number = ++x->movieCount;
  movie.offset = offset;
  movie.signature = header;  // its first three bytes
  movie.start = *start;
  movie.runsPastEnd = (uint64_t)start->fileLength > start->writeLength;
  if (settings->check) movie.state = CheckMovie(x, offset, start, &movie);
  // A complete movie is written as exactly its stored bytes: for "CWS", not
  // what follows its zlib stream in the input.
  if (movie.state == kStateComplete) movie.start.writeLength = movie.storedLength;

  std::string outputPath;
  if (movie.number <= 0xFFFFFFFFu) {
    char name[kMovieNameLength + 1];
    snprintf(name, sizeof name, TINDREL_MOVIE_NAME_FORMAT, (unsigned)movie.number);
    outputPath = x->prefix + name;
    movie.outputPath = outputPath.c_str();
  }

  WriteMovie(x, &movie);
  ReportMovie(x->report, &movie);
}

int ExtractProjector(Report *report, const Buffers *buffers, const char *path) {
  Extraction x = {};
  x.report = report;
  x.buffers = buffers;
  x.path = path;
  x.ok = 1;
  x.input = open(path, O_RDONLY | O_CLOEXEC);
  int error = x.input < 0 ? errno : InputSize(x.input, &x.size);
  if (error) {
    if (x.input >= 0) close(x.input);
    BeginFileReport(report, path, 0, 0);
    ReportFailure(report, path, Reason(error));
    EndFileReport(report, 0, Reason(error));
    return 0;
  }
  BeginFileReport(report, path, 1, x.size);
  x.prefix = OutputPrefix(path, report->settings->outputDir);
  if (report->settings->outputDir == nullptr) x.folderState = 1;  // FILE's own folder

  BlockScan scan;
  StartBlockScan(&scan, &report->settings->rules, x.size);
  unsigned char *block = buffers->block + kBlockRoomBefore;
  for (;;) {
    uint64_t offset;
    MovieStart start;
    int found = NextMovieStart(&scan, &offset, &start);
    if (found > 0) {
      TakeMovie(&x, offset, &start, scan.bytes + (offset - scan.base));
      continue;
    }
    if (found < 0) break;
    uint64_t at = BlockScanEnd(&scan);
    ssize_t got = ReadAt(x.input, block, x.size - at < kScanBlockSize ? (size_t)(x.size - at) : kScanBlockSize, at);
    if (got <= 0) {
      error = got < 0 ? errno : kInputEnded;
      break;
    }
    FeedBlockScan(&scan, block, (uint32_t)got);
    ShowProgress(report, path, at + (uint64_t)got, x.size);
  }
  close(x.input);
  if (error) {
    ReportFailure(report, path, Reason(error));
    x.ok = 0;
  }
  EndFileReport(report, x.movieCount, error ? Reason(error) : nullptr);
  return x.ok;
}
