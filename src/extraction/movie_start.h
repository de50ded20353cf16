// What a movie start is, and how its header is read: the one definition for
// Tindrel.exe's whole-file scan and the command line's block-wise scan.
#pragma once
#include <stdint.h>

enum {
  kMovieHeaderSize = 8,  // Signature, Version and FileLength
  kMovieNameLength = 12,  // the length of a movie's file name
};

// A movie's file name: its number (unsigned, 32-bit) in eight upper-case
// hexadecimal digits, then ".swf".
#define TINDREL_MOVIE_NAME_FORMAT "%08X.swf"

// An accepted start: Version 1 to 10 and a FileLength above 0.
struct MovieStart {
  uint8_t version;
  int32_t fileLength;
  uint64_t writeLength;  // FileLength, or up to the input's last byte when it runs past it
};

// 1 when bytes[o..o+2] are "FWS" or "CWS", else 0. Reads only those three.
int IsMovieSignature(const unsigned char *bytes, uint32_t o);

// The first offset o from `from` to `last` inclusive at which
// IsMovieSignature holds, or last + 1 when there is none. Reads nothing
// beyond bytes[last + 2]. The two give the same answer on every input:
// FindSignatureSse2 tests 64 offsets at a time, and runs only where
// ProcessorHasSse2 says so; FindSignature picks it where it can.
uint32_t FindSignaturePlain(const unsigned char *bytes, uint32_t from, uint32_t last);
uint32_t FindSignatureSse2(const unsigned char *bytes, uint32_t from, uint32_t last);
int ProcessorHasSse2();
uint32_t FindSignature(int fast, const unsigned char *bytes, uint32_t from, uint32_t last);

// Reads the header of the start whose signature stands at header[0], with
// `remaining` bytes of the input from there on (3 or more). When remaining
// is below 8, header[remaining] must be readable and zero: the zero after
// the input, which the Version or FileLength may end on. Nothing beyond it
// is read. 1 and *start filled when the start is accepted, else 0.
int ReadMovieStart(const unsigned char *header, uint64_t remaining, MovieStart *start);
