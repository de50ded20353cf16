/*
 * Retries interrupted reads and writes, finds a temporary file by trying one kind after another,
 * and feeds a byte range to a decoder through positioned reads, which leave the descriptor's own
 * offset alone.
 */
#include "io_posix.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>
#ifdef __linux__
#include <sys/mman.h>
#endif

#include <string>

ssize_t ReadAt(int input, unsigned char *to, size_t count, uint64_t offset) {
  for (;;) {
    ssize_t got = pread(input, to, count, (off_t)offset);
    if (got >= 0 || errno != EINTR) return got;
  }
}

int WriteAll(int output, const unsigned char *bytes, size_t count) {
  while (count > 0) {
    ssize_t put = write(output, bytes, count);
    if (put < 0 && errno == EINTR) continue;
    if (put < 0) return errno;
    // A write may take only part: 10 bytes of which 4 went out leave 6 for the next round.
    bytes += put;
    count -= (size_t)put;
  }
  return 0;
}

int UnnamedTemporaryFile() {
  const char *folder = getenv("TMPDIR");
  if (!folder || !*folder) folder = "/tmp";
  int fd = -1;
#ifdef O_TMPFILE
  // Failure here, as on a file system without such files, only leads on to mkstemp.
  fd = open(folder, O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (fd >= 0) return fd;
#endif
  std::string name = std::string(folder) + "/.tindrel-XXXXXX";
  // An interruption between the two steps would leave the name behind.
  sigset_t all, before;
  sigfillset(&all);
  sigprocmask(SIG_BLOCK, &all, &before);
  fd = mkstemp(&name[0]);
  // Kept because later calls may change errno; the caller gets mkstemp's reason even if
  // memfd_create fails too.
  int error = errno;
  if (fd >= 0) {
    unlink(name.c_str());
    fcntl(fd, F_SETFD, FD_CLOEXEC);
  }
  sigprocmask(SIG_SETMASK, &before, nullptr);
  if (fd >= 0) return fd;
#ifdef __linux__
  // No writable temporary folder: memory is the last place left.
  fd = memfd_create("tindrel", MFD_CLOEXEC);
  if (fd >= 0) return fd;
#endif
  errno = error;
  return -1;
}

int RangeBytes(RangeReader *reader, const unsigned char **bytes, size_t *count) {
  if (reader->taken == reader->have && reader->at < reader->end) {
    uint64_t left = reader->end - reader->at;
    // With 100 bytes left and a 64-byte buffer, full reads take 64, then 36, never passing end.
    ssize_t got = ReadAt(reader->fd, reader->buffer, left < reader->size ? (size_t)left : reader->size, reader->at);
    if (got < 0) return errno;
    if (got == 0) return -1;
    reader->at += (uint64_t)got;
    reader->have = (size_t)got;
    reader->taken = 0;
  }
  *bytes = reader->buffer + reader->taken;
  *count = reader->have - reader->taken;
  return 0;
}

