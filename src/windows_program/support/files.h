// Whole-file input and output. Nothing here shows or logs anything; the
// result is the only report of a failure.
#pragma once
#include <stdint.h>

// The whole input in one block of size + 1 bytes; bytes[size] is a zero that
// is not part of the file. bytes is none when nothing is loaded.
struct LoadedFile {
  unsigned char *bytes;
  uint32_t size;
};

// 1 when the file can be opened for reading now, sharing it for reading
// only (a file another process holds open for writing counts as absent).
int FileExists(const char *path);

// Loads the whole file, opened with reading and writing shared. On failure
// (no such file, 4 GiB or more, no memory, a short read) file->bytes is none.
void LoadWholeFile(const char *path, LoadedFile *file);

// Releases the loaded bytes, if any.
void ReleaseLoadedFile(LoadedFile *file);

// Writes count bytes to a new file; an existing file is never touched.
// 1 on success and when there is nothing to write (no file is made then);
// 0 when the file exists or cannot be made or written whole.
int WriteNewFile(const char *path, const unsigned char *bytes, uint32_t count);
