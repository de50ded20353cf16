// A projector's own movie, and where the projector says it is. A Windows
// projector ends with the movie it plays, then a trailer: the four bytes
// 56 34 12 FA and the movie's stored length as a 32-bit little-endian
// number. A trailer of the marker 56 34 12 FA FF FF FF FF and a 64-bit
// length, in either order, is read too: files made by that rule may exist.
//
// A Linux projector keeps its movie after the player's ELF file instead,
// where the player looks: at the end of its section header table,
// e_shoff + e_shnum * e_shentsize. There an i386 (ELFCLASS32) projector has
// the movie's length as a 32-bit little-endian number, then 56 34 12 FA; an
// x86-64 (ELFCLASS64) one a 64-bit length, then 56 34 12 FA FF FF FF FF; and
// the movie follows, to the end of the file.
#pragma once
#include <stdint.h>

enum {
  kTrailerReadSize = 16,   // the most bytes a trailer takes at the end
  kElfHeaderReadSize = 64  // the first bytes that say where a Linux projector's movie is
};

// tail holds the input's last tailSize bytes (fewer than kTrailerReadSize
// only when the input is that small). 1, with the movie's offset and stored
// length, when they end with a trailer whose movie lies within the input
// before it; else 0.
int ReadProjectorTrailer(const unsigned char *tail, uint32_t tailSize, uint64_t inputSize, uint64_t *movieOffset,
                         uint64_t *movieLength);

// Where a Linux projector's length and marker would be.
struct ProjectorHeaderPlace {
  uint64_t at;    // the end of the section header table
  uint32_t size;  // their bytes: 8 (ELFCLASS32) or 16 (ELFCLASS64)
};

// head holds the input's first headSize bytes (kElfHeaderReadSize, or fewer
// when the input is that small). 1, with *place, when they begin a
// little-endian ELF header whose section header table ends where a length,
// a marker and a movie of one byte at least fit before the input's end;
// else 0 (big-endian ELF, another class, a cut header, a table past the end).
int FindProjectorHeader(const unsigned char *head, uint32_t headSize, uint64_t inputSize,
                        ProjectorHeaderPlace *place);

// bytes holds the place->size bytes at place->at. 1, with the movie's
// offset and stored length, when they are the length and marker of its
// form and that length runs from after them exactly to the input's end;
// else 0.
int ReadProjectorHeader(const ProjectorHeaderPlace *place, const unsigned char *bytes, uint64_t inputSize,
                        uint64_t *movieOffset, uint64_t *movieLength);
