// The Director walk over any bytes: as a container at offset 0, as the
// archive a projector's header or trailer names, and the search for
// containers over the same bytes in blocks of a size the first byte picks.
// Small bounds: no crash, no read outside the input, no large block (the
// target runs with a malloc limit), the bounds kept, and every movie's
// bytes within the input.
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <vector>

#include "core/director_walk.h"

static void Check(bool condition, const char *what) {
  if (!condition) {
    fprintf(stderr, "check failed: %s\n", what);
    abort();
  }
}

static void WalkAt(const uint8_t *data, size_t size, uint64_t offset) {
  const uint64_t workLimit = 1 << 20, unpackedLimit = 1 << 20;
  Bound work = FreshBound(workLimit), unpacked = FreshBound(unpackedLimit);
  DirectorWalk walk;
  StartDirectorWalk(&walk, offset, size - offset, size, &work, &unpacked);
  uint64_t at;
  size_t count;
  while (DirectorBytesWanted(&walk, &at, &count)) {
    Check(count > 0 && count <= kDirectorLargestRead && walk.buffer.size() >= count, "a read the buffer holds");
    Check(at <= size && count <= size - at, "a read within the input");
    // A copy of exactly the bytes asked for, so that the sanitizer sees any read past them.
    std::vector<unsigned char> bytes(data + at, data + at + count);
    memcpy(walk.buffer.data(), bytes.data(), count);
    GiveDirectorBytes(&walk, count);
  }
  Check(work.left <= workLimit && unpacked.left <= unpackedLimit, "the bounds kept");
  for (const DirectorMovie &movie : walk.movies) {
    if (movie.compressed) {
      Check(movie.storedOffset <= size && movie.storedLength <= size - movie.storedOffset, "stored bytes in the input");
      Check(movie.payloadWithin <= movie.inflatedLength &&
                movie.payloadLength <= movie.inflatedLength - movie.payloadWithin,
            "a payload within its inflated bytes");
    } else {
      Check(movie.payloadOffset <= size && movie.payloadLength <= size - movie.payloadOffset, "a payload in the input");
      Check(movie.movieOffset == movie.payloadOffset || movie.movieOffset == movie.payloadOffset + 12,
            "the movie at 0 or 12");
    }
  }
  EndDirectorWalk(&walk);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 1) return 0;
  size_t block = 1 + data[0] % 32;
  ++data, --size;
  WalkAt(data, size, 0);

  DirectorProjector projector;
  uint32_t head = size < kDirectorProjectorHeadRead ? (uint32_t)size : kDirectorProjectorHeadRead;
  uint32_t tail = size < kDirectorProjectorTailRead ? (uint32_t)size : kDirectorProjectorTailRead;
  FindDirectorProjector(data, head, data + size - tail, tail, size, &projector);
  for (int i = 0; i < projector.archiveCount; ++i) {
    Check(projector.archiveAt[i] + kDirectorHeaderSize <= size, "an archive with room for its header");
    WalkAt(data, size, projector.archiveAt[i]);
  }
  uint64_t archiveAt;
  if (projector.hasWindowsHeader) {
    Check(projector.windowsHeaderAt + kDirectorProjectorHeaderRead <= size, "a header within the input");
    if (ReadDirectorProjectorHeader(data + projector.windowsHeaderAt, kDirectorProjectorHeaderRead, size, &archiveAt))
      WalkAt(data, size, archiveAt);
  }

  // The same containers whole and in blocks.
  std::vector<uint64_t> whole, inBlocks;
  DirectorSearch search;
  DirectorContainer container;
  StartDirectorSearch(&search, size);
  FeedDirectorSearch(&search, data, size, 0);
  while (NextDirectorContainer(&search, &container)) {
    Check(container.offset + container.length <= size, "a container within the input");
    whole.push_back(container.offset);
  }
  StartDirectorSearch(&search, size);
  for (size_t at = 0; at < size; at += block) {
    std::vector<unsigned char> bytes(data + at, data + (size - at < block ? size : at + block));
    FeedDirectorSearch(&search, bytes.data(), bytes.size(), at);
    while (NextDirectorContainer(&search, &container)) inBlocks.push_back(container.offset);
  }
  Check(whole == inBlocks, "the same containers however the blocks are cut");
  for (uint64_t offset : whole) WalkAt(data, size, offset);
  return 0;
}
