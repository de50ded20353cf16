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

