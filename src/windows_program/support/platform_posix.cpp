/*
 * Carries a POSIX file descriptor inside each HANDLE: CreateFileA makes it, the size, read and
 * write calls unwrap it, and CloseHandle ends it. Reads and writes loop over partial transfers and
 * hand back the byte total through *done. Nothing else is remembered between calls.
 */
#include "platform_posix.h"

#include <errno.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

static int Descriptor(HANDLE file) { return (int)(intptr_t)file; }

HANDLE CreateFileA(const char *path, DWORD access, DWORD, void *, DWORD disposition, DWORD,
                   HANDLE) {
  // Windows takes both kinds of slash as a separator.
  char native[4096];
  size_t length = strlen(path);
  // The copy needs a byte for its zero, so 4095 characters is the longest path taken.
  if (length >= sizeof native) return INVALID_HANDLE_VALUE;
  for (size_t i = 0; i <= length; ++i) native[i] = path[i] == '\\' ? '/' : path[i];

  int flags = (access & GENERIC_WRITE) ? ((access & GENERIC_READ) ? O_RDWR : O_WRONLY) : O_RDONLY;
  if (disposition == CREATE_NEW) flags |= O_CREAT | O_EXCL;
  else if (disposition != OPEN_EXISTING) return INVALID_HANDLE_VALUE;
  int fd = open(native, flags | O_CLOEXEC, 0666);
  if (fd < 0) return INVALID_HANDLE_VALUE;
  struct stat info;
  // A read-only open succeeds on a folder, so the descriptor's type decides.
  if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    close(fd);
    return INVALID_HANDLE_VALUE;
  }
  return (HANDLE)(intptr_t)fd;
}

DWORD GetFileSize(HANDLE file, DWORD *high) {
  struct stat info;
  if (fstat(Descriptor(file), &info) != 0) return INVALID_FILE_SIZE;
  uint64_t size = (uint64_t)info.st_size;
  // A file of 0x100000005 bytes gives high 1 and returns 5.
  if (high) *high = (DWORD)(size >> 32);
  return (DWORD)size;
}

BOOL ReadFile(HANDLE file, void *buffer, DWORD count, DWORD *done, void *) {
  DWORD total = 0;
  BOOL ok = 1;
  while (total < count) {
    ssize_t got = read(Descriptor(file), (char *)buffer + total, count - total);
    // A signal arrived before any byte moved, so the same remainder is requested again.
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) ok = 0;
    if (got <= 0) break;  // end of file: a success with a short count, as on Windows
    total += (DWORD)got;
  }
  *done = total;
  return ok;
}

BOOL WriteFile(HANDLE file, const void *buffer, DWORD count, DWORD *done, void *) {
  DWORD total = 0;
  while (total < count) {
    ssize_t put = write(Descriptor(file), (const char *)buffer + total, count - total);
    if (put < 0 && errno == EINTR) continue;
    // Zero progress ends the loop too, which could otherwise spin forever.
    if (put <= 0) break;
    total += (DWORD)put;
  }
  *done = total;
  return total == count;
}

BOOL CloseHandle(HANDLE file) { return close(Descriptor(file)) == 0; }

int wsprintfA(char *buffer, const char *format, ...) {
  va_list arguments;
  va_start(arguments, format);
  // The limit of 1025 includes the zero. vsnprintf returns the untruncated length, so 1500 is
  // clamped to 1024 below.
  int written = vsnprintf(buffer, 1025, format, arguments);
  va_end(arguments);
  return written > 1024 ? 1024 : written;
}
