// The walk over an SWF movie's body, after its eight-byte header: the frame
// rectangle, frame rate and frame count, then tags up to the End tag. A
// whole movie's End tag ends exactly at its FileLength. The body is given
// in pieces, in order, as it is read or decoded; the walk gathers the
// movie's facts as it goes.
#pragma once
#include <stddef.h>
#include <stdint.h>

#include "movie_facts.h"

// Why a walk stopped (TagWalk::fault); 0 while nothing is wrong.
enum TagWalkFault {
  kTagPastFileLength = 1,  // a tag, or the bytes before the tags, reach past FileLength
  kEndTagWithALength,
  kByteAfterEndTag,        // after an End tag at or past FileLength
  kByteAfterUnlikeTags,    // after an early End tag of tags unlike a movie's (TagWalk::unlikeAMovie says how)
};

// How tags are unlike a movie's (TagWalk::unlikeAMovie, bits).
enum { kUnlikeUndefinedCode = 1, kUnlikeShowFrameWithABody = 2 };

// The farthest a body's tags may reach when it may go past FileLength:
// the largest FileLength a movie start has.
static const uint64_t kLongestBody = 0x7FFFFFFF;

struct TagWalk {
  uint64_t position;    // the movie's bytes seen, its header included
  uint64_t fileLength;  // where the End tag must end
  int part;             // what the next bytes are (the walk's own enum)
  unsigned char field[17];  // the field being read: at most a 31-bit rectangle
  uint32_t fieldHave, fieldNeed;
  uint32_t tagCode;     // of the current tag (its 32-bit length being read, or its body)
  uint64_t bodyLeft;    // bytes of the current tag's body still to come
  uint32_t keepLeft;    // of which the facts want this many more, from keptSoFar on
  uint32_t keptSoFar;
  int ended;            // the End tag has been read
  uint64_t endedAt;     // where it ended
  uint32_t showFrames;  // ShowFrame tags with no body
  int unlikeAMovie;     // tags that no movie holds (kUnlike... bits): a code the format does not define, a ShowFrame with a body
  int factsMet;         // which of the tags whose first counts were met (the walk's own bits)
  uint32_t metadataText;  // bytes of the Metadata tag's text seen, at most kMetadataLimit
  MovieFacts *facts;
  // With facts->parts: the tag whose body they want (DefineBinaryData,
  // SymbolClass, ExportAssets, or one of the code tags of
  // movie_references.h), and how many more of its bytes.
  uint32_t partTag;
  uint32_t partKeepLeft;
  uint64_t partBodyAt;  // where its body began
  // Set by the caller after StartTagWalk: the body, decoded from a stream
  // that ends where it ends, may hold tags past FileLength (up to
  // kLongestBody); they are walked on, and pastFileLength set.
  int mayGoPastFileLength;
  int pastFileLength;   // a tag went past FileLength, or began at it: the tags do not end by it
  int fault;            // a TagWalkFault: something did not fit, the movie is damaged; else 0
};

// Readies the walk; facts gets what it finds (its metadata pointer is the
// caller's, set before: kMetadataLimit bytes or none; the rest is cleared).
void StartTagWalk(TagWalk *walk, uint64_t fileLength, MovieFacts *facts);

// Walks count more bytes of the body. Stops at the first fault: a tag that
// does not fit within FileLength (unless mayGoPastFileLength), an End tag
// with a length, a byte after an End tag at or past FileLength, or a byte
// after an earlier End tag unless the tags before it are like a movie's
// (TagWalkLikeAMovie): then the bytes up to FileLength are passed over.
void WalkTags(TagWalk *walk, const unsigned char *bytes, size_t count);

// 1 when the End tag ended exactly at FileLength, with nothing after it.
int TagWalkComplete(const TagWalk *walk);

// 1 when nothing is wrong so far and more of the body could follow, up to
// FileLength: no fault, never once the tags went past it, and no tag that
// no movie holds (chance bytes cut by the input's end seldom hold only tags
// that the format defines).
int TagWalkCouldGoOn(const TagWalk *walk);

// 1 when the tags ended with their End tag, wherever that stands, and are
// like a movie's, as chance bytes seldom are: at least one ShowFrame, only
// tag codes that the format defines (the old ones too), ShowFrame and End
// tags with no body.
int TagWalkLikeAMovie(const TagWalk *walk);
