// Small input and output helpers that the command line's parts share.
#pragma once
#include <stddef.h>
#include <stdint.h>
#include <sys/types.h>

// Reads up to count bytes at offset, again after an interruption; the
// count read, or -1 with errno set.
ssize_t ReadAt(int input, unsigned char *to, size_t count, uint64_t offset);

// Writes all count bytes at the output's position: 0, or the errno value.
int WriteAll(int output, const unsigned char *bytes, size_t count);

// A new file with no name, for reading and writing, in $TMPDIR (else
// /tmp): an unnamed file where the system has them, else one whose name is
// removed at once (never left behind by an interruption), else, on Linux,
// one in memory. The descriptor, or -1 with errno set.
int UnnamedTemporaryFile();

// A byte range of a file read a piece at a time into buffer, for a decoder
// that may take fewer bytes than it is given:
//
//   RangeReader reader = {fd, from, to, buffer, size, 0, 0};
//   while (...) {
//     error = RangeBytes(&reader, &bytes, &count);  // count 0 once the range is read
//     ...decode, taking used of them...
//     reader.taken += used;
//   }
struct RangeReader {
  int fd;
  uint64_t at, end;  // the next byte to read, and the range's end
  unsigned char *buffer;
  size_t size;
  size_t have, taken;  // bytes in buffer, and of them those taken
};

// The bytes read and not yet taken, reading the next piece once all were
// taken: 0, -1 when the file ended before the range, or the errno value.
int RangeBytes(RangeReader *reader, const unsigned char **bytes, size_t *count);

