// The walk over an SWF movie's body, after its eight-byte header: the frame
// rectangle, frame rate and frame count, then tags up to the End tag. A
// whole movie's End tag ends exactly at its FileLength. The body is given
// in pieces, in order, as it is read or decoded.
#pragma once
#include <stddef.h>
#include <stdint.h>

struct TagWalk {
  uint64_t position;    // the movie's bytes seen, its header included
  uint64_t fileLength;  // where the End tag must end
  int part;             // what the next bytes are (the walk's own enum)
  unsigned char field[17];  // the field being read: at most a 31-bit rectangle
  uint32_t fieldHave, fieldNeed;
  uint32_t tagCode;     // of a tag whose 32-bit length is being read
  uint64_t bodyLeft;    // bytes of the current tag's body still to come
  int ended;            // the End tag has been read
  int fault;            // something did not fit: the movie is damaged
};

void StartTagWalk(TagWalk *walk, uint64_t fileLength);

// Walks count more bytes of the body. Stops at the first fault: a tag that
// does not fit within FileLength, an End tag with a length, or any byte
// after the End tag or beyond FileLength.
void WalkTags(TagWalk *walk, const unsigned char *bytes, size_t count);

// 1 when the End tag ended exactly at FileLength, with nothing after it.
int TagWalkComplete(const TagWalk *walk);

// 1 when nothing is wrong so far and more of the body could follow, up to
// FileLength.
int TagWalkCouldGoOn(const TagWalk *walk);
