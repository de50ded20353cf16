#include "movie_check.h"

#include <stdlib.h>
#include <stdint.h>
#include <string.h>

#include "inner_movies.h"

const char *MovieStateName(MovieState state) {
  switch (state) {
    case kStateComplete: return "complete";
    case kStatePlayable: return "playable";
    case kStateTruncated: return "truncated";
    case kStateDamaged: return "damaged";
    case kStateEncrypted: return "encrypted";
    default: return nullptr;
  }
}

static int Decide(MovieCheck *check, MovieState state, const char *detail) {
  check->decided = 1;
  check->state = state;
  check->detail = detail;
  return 0;
}

// A playable movie, whose container has the flaw named, and the stored bytes
// that make it.
static int Playable(MovieCheck *check, uint64_t storedLength, const char *flaw) {
  check->playableLength = storedLength;
  return Decide(check, kStatePlayable, flaw);
}

static const char kBytesAfterEndTag[] = "bytes follow its End tag up to its FileLength";
static const char kTagsPastFileLength[] = "its tags go on past its FileLength, to its End tag where its stream ends";
static const char kTagsDoNotFit[] = "its tags do not fit its length";

// Why the walk stopped, as the detail of a damaged movie.
static const char *WalkFaultDetail(const TagWalk *walk) {
  switch (walk->fault) {
    case kEndTagWithALength: return "its End tag has a length";
    case kByteAfterEndTag: return "bytes follow its End tag, past its FileLength";
    case kByteAfterUnlikeTags:
      if (walk->unlikeAMovie & kUnlikeUndefinedCode)
        return "bytes follow its End tag, and a tag of it has a code that the format does not define";
      if (walk->unlikeAMovie & kUnlikeShowFrameWithABody)
        return "bytes follow its End tag, and a ShowFrame of it has a body";
      return "bytes follow its End tag, and it has no ShowFrame";
    default: return kTagsDoNotFit;
  }
}

// The tags are a movie's and end by FileLength, their End tag at it or
// before it with bytes passed over up to it.
static int TagsEndByFileLength(const MovieCheck *check) {
  return TagWalkLikeAMovie(&check->walk) && check->walk.position == check->walk.fileLength;
}

// The tags are a movie's and the End tag is the last of the body so far.
static int TagsEndWithTheBody(const MovieCheck *check) {
  return TagWalkLikeAMovie(&check->walk) && check->walk.endedAt == check->walk.position;
}

static void CloseDecoder(MovieCheck *check) {
  if (!check->decoderOpen) return;
  if (check->start.kind == 'C') inflateEnd(&check->zlib);
  else lzma_end(&check->lzma);
  check->decoderOpen = 0;
}

void StartMovieCheck(MovieCheck *check, const MovieStart *start, uint64_t inputLeft, unsigned char *decodeBuffer,
                     char *metadataBuffer) {
  memset(check, 0, sizeof *check);
  check->start = *start;
  check->decoded = decodeBuffer;
  check->inputLeft = inputLeft;
  check->workLimit = UINT64_MAX;
  check->facts.metadata = metadataBuffer;
  StartTagWalk(&check->walk, (uint64_t)start->fileLength, &check->facts);
  // A compressed body ends where its stream does, which may be past
  // FileLength: its tags are walked on, and judged at the stream's end.
  check->walk.mayGoPastFileLength = start->kind != 'F';
  // A zlib stream may end anywhere before the input's end; "FWS" and "ZWS"
  // say in their header how long they are.
  check->limit = start->kind == 'C' ? inputLeft : start->writeLength;
  // The smallest body: a rectangle's byte, the frame fields, the End tag.
  if (start->fileLength < kMovieHeaderSize + 1 + 4 + 2) Decide(check, kStateDamaged, "its FileLength is too small");
}

void GatherMovieParts(MovieCheck *check, MovieParts *parts) {
  check->facts.parts = parts;
  if (parts) ClearMovieParts(parts);
}

const char kCheckWorkBoundReached[] = "the checks of its file reached their bound of work";

void CheckMovieAgain(MovieCheck *check) {
  MovieCheck before = *check;
  CloseDecoder(check);
  StartMovieCheck(check, &before.start, before.inputLeft, before.decoded, before.facts.metadata);
  GatherMovieParts(check, before.facts.parts);
  check->workLimit = before.workLimit;
  check->workBefore = MovieCheckWork(&before);
  check->secondPass = 1;
}

uint64_t MovieCheckWork(const MovieCheck *check) {
  return check->workBefore + check->fed + (check->walk.position - kMovieHeaderSize);
}

// 0 once the work has passed its limit, which decides the state.
static int WithinWorkLimit(MovieCheck *check) {
  if (MovieCheckWork(check) <= check->workLimit) return 1;
  check->workSpent = 1;
  return Decide(check, kStateUnchecked, kCheckWorkBoundReached);
}

// Body bytes, walked; 0 when that decided the state.
static int Walk(MovieCheck *check, const unsigned char *bytes, size_t count) {
  if (!check->bodyHoldsSignature && count > 0) {
    check->bodyHoldsSignature = (check->lastBodyByte == 'W' && bytes[0] == 'S') || memmem(bytes, count, "WS", 2);
    check->lastBodyByte = bytes[count - 1];
  }
  WalkTags(&check->walk, bytes, count);
  if (check->walk.fault) return Decide(check, kStateDamaged, WalkFaultDetail(&check->walk));
  return WithinWorkLimit(check);
}

static int OpenZlib(MovieCheck *check) {
  if (inflateInit(&check->zlib) != Z_OK) return Decide(check, kStateUnchecked, "no memory for zlib");
  check->decoderOpen = 1;
  return 1;
}

// The stored length of a playable "CWS" movie: its zlib stream up to its
// end (its 4 check bytes included, right or wrong), or where the stream has
// no end of its own by the end of FileLength's bytes (it goes on past them,
// breaks after them, or the file ends first), the stored bytes up to the
// last that the inflater needed for them. Either way the file written
// inflates to every byte that its FileLength speaks of, which is all that a
// player reads, and holds nothing of what the projector has after it.
static int ZlibStreamEnded(MovieCheck *check, int checkWrong) {
  z_stream *z = &check->zlib;
  uint64_t wanted = (uint64_t)check->start.fileLength - kMovieHeaderSize;
  check->streamLength = kMovieHeaderSize + z->total_in;
  if (z->total_out == wanted) {
    if (!checkWrong && TagWalkComplete(&check->walk)) return Decide(check, kStateComplete, nullptr);
    if (TagsEndByFileLength(check))
      return Playable(check, check->streamLength,
                      TagWalkComplete(&check->walk) ? "its zlib stream's Adler-32 is wrong" : kBytesAfterEndTag);
    return Decide(check, kStateDamaged, checkWrong ? "its zlib stream is broken" : "its tags do not end at its FileLength");
  }
  if (z->total_out > wanted) {
    // The tags went on past FileLength: a movie when they end with the stream.
    if (!checkWrong && TagsEndWithTheBody(check)) return Playable(check, check->streamLength, kTagsPastFileLength);
    return Decide(check, kStateDamaged, checkWrong ? "its zlib stream is broken" : "it inflates to more than its FileLength");
  }
  if (TagsEndWithTheBody(check)) return Playable(check, check->streamLength, "it inflates to less than its FileLength");
  return Decide(check, kStateDamaged, checkWrong ? "its zlib stream is broken" : "it inflates to less than its FileLength");
}

// The zlib stream has no end of its own within FileLength's bytes: the
// movie is playable where they were all inflated and its tags end by them.
static int ZlibStreamWithoutEnd(MovieCheck *check, MovieState otherwise, const char *flaw) {
  if (check->bodyInflated && TagsEndByFileLength(check))
    return Playable(check, kMovieHeaderSize + check->bodyInflatedFrom, flaw);
  return Decide(check, otherwise, flaw);
}

static int FeedZlib(MovieCheck *check, const unsigned char *bytes, size_t count) {
  z_stream *z = &check->zlib;
  uint64_t wanted = (uint64_t)check->start.fileLength - kMovieHeaderSize;  // 7 or more
  const unsigned char *end = bytes + count;
  z->next_in = (Bytef *)bytes;
  for (;;) {
    // The body up to its last byte but one; that byte alone, from what the
    // inflater holds and then from one more stored byte at a time, so that
    // the stored bytes it took are the fewest that give the body, however
    // the pieces are cut (bodyInflatedFrom); then one byte more, to see a
    // stream that goes on; past FileLength, where tags go on, the rest.
    size_t have = (size_t)(end - z->next_in);
    uint64_t room = z->total_out + 1 < wanted ? wanted - 1 - z->total_out
                  : z->total_out > wanted     ? (uint64_t)kDecodeBufferSize
                                              : 1;
    z->avail_in = (uInt)have;
    if (z->total_out + 1 == wanted) {
      if (check->lastByteAsked && have == 0) return 1;  // wants more input
      z->avail_in = check->lastByteAsked ? 1 : 0;
      check->lastByteAsked = 1;
    }
    z->next_out = check->decoded;
    z->avail_out = room < kDecodeBufferSize ? (uInt)room : kDecodeBufferSize;
    uInt before = z->avail_out;
    int result = inflate(z, Z_NO_FLUSH);
    size_t produced = before - z->avail_out;
    // Past FileLength, only tags that went on past it are inflated further.
    if (produced && z->total_out > wanted && check->walk.ended && !check->walk.pastFileLength)
      return ZlibStreamWithoutEnd(check, kStateDamaged, "it inflates to more than its FileLength");
    if (produced && !Walk(check, check->decoded, produced)) return 0;
    if (z->total_out == wanted && !check->bodyInflated) {
      check->bodyInflated = 1;
      check->bodyInflatedFrom = z->total_in;
    }
    // zlib tells a wrong Adler-32 from other faults only by its message.
    int checkWrong = result == Z_DATA_ERROR && z->msg && strcmp(z->msg, "incorrect data check") == 0;
    if (result == Z_STREAM_END || checkWrong) return ZlibStreamEnded(check, checkWrong);
    if (result != Z_OK && result != Z_BUF_ERROR)
      return ZlibStreamWithoutEnd(check, kStateDamaged, "its zlib stream is broken");
    if (z->next_in == end && z->avail_out != 0) return 1;  // wants more input
    if (result == Z_BUF_ERROR && z->avail_in != 0) return Decide(check, kStateDamaged, "its zlib stream is broken");  // stuck
  }
}

int OpenMovieLzmaDecoder(lzma_stream *stream, const unsigned char *properties, uint64_t bodyLength, int sizeKnown,
                         int *dictionaryCut) {
  lzma_filter filters[2] = {{LZMA_FILTER_LZMA1EXT, nullptr}, {LZMA_VLI_UNKNOWN, nullptr}};
  if (lzma_properties_decode(&filters[0], nullptr, properties, 5) != LZMA_OK) return 0;
  lzma_options_lzma *options = (lzma_options_lzma *)filters[0].options;
  // A dictionary larger than the movie is never used whole. One larger than
  // the limit is cut to it: a match can reach back no further than the
  // output so far, so up to the limit's worth of output the answer is the
  // same; beyond it, a failure may be the cut's.
  if (options->dict_size > bodyLength && sizeKnown)
    options->dict_size = bodyLength < LZMA_DICT_SIZE_MIN ? LZMA_DICT_SIZE_MIN : (uint32_t)bodyLength;
  *dictionaryCut = options->dict_size > kLzmaDictionaryLimit;
  if (*dictionaryCut) options->dict_size = kLzmaDictionaryLimit;
  options->ext_flags = LZMA_LZMA1EXT_ALLOW_EOPM;  // the end marker may follow, or not
  // Told the body's length, liblzma says whether data without an end marker
  // ends there; told none, it decodes up to an end marker or the data's end.
  lzma_set_ext_size(*options, sizeKnown ? bodyLength : LZMA_VLI_UNKNOWN);
  lzma_ret opened = lzma_raw_decoder(stream, filters);
  free(options);
  return opened == LZMA_OK ? 1 : -1;
}

static int OpenLzma(MovieCheck *check) {
  uint64_t wanted = (uint64_t)check->start.fileLength - kMovieHeaderSize;
  // The first pass is told FileLength - 8 bytes; the second decodes past
  // them (CheckMovieAgain).
  int opened = OpenMovieLzmaDecoder(&check->lzma, check->header + 12, wanted, !check->secondPass,
                                    &check->dictionaryCut);
  if (opened == 0) return Decide(check, kStateDamaged, "its LZMA properties are not valid");
  if (opened < 0) return Decide(check, kStateUnchecked, "no memory for liblzma");
  check->decoderOpen = 1;
  return 1;
}

// The first pass stopped at FileLength - 8 bytes with tags that go on past
// them, and LZMA data that goes on (liblzma found more than an end marker
// there, or stopped before the data's end), all of it in the input: the
// movie is decoded again, to the data's end.
static int TagsGoOnPastTheFirstPass(MovieCheck *check, int dataGoesOn) {
  const lzma_stream *l = &check->lzma;
  uint64_t wanted = (uint64_t)check->start.fileLength - kMovieHeaderSize;
  if (check->secondPass || l->total_out != wanted || check->walk.ended || check->walk.fault) return 0;
  if (!(dataGoesOn || l->total_in < check->lzmaDataLength) ||
      check->start.writeLength != kLzmaHeaderSize + check->lzmaDataLength)
    return 0;
  check->again = 1;
  Decide(check, kStateUnchecked, "it is to be decoded again");
  return 1;
}

// The second pass's data ended, with an end marker or without: a movie when
// its tags end with it.
static int SecondPassEnded(MovieCheck *check) {
  if (TagsEndWithTheBody(check)) return Playable(check, kLzmaHeaderSize + check->lzmaDataLength, kTagsPastFileLength);
  return Decide(check, kStateDamaged, "it decodes to more than its FileLength");
}

static int DecodeLzma(MovieCheck *check, const unsigned char *bytes, size_t count) {
  lzma_stream *l = &check->lzma;
  l->next_in = bytes;
  l->avail_in = count;
  for (;;) {
    l->next_out = check->decoded;
    l->avail_out = kDecodeBufferSize;
    lzma_ret result = lzma_code(l, LZMA_RUN);
    size_t produced = kDecodeBufferSize - l->avail_out;
    if (produced && !Walk(check, check->decoded, produced)) return 0;
    if (result == LZMA_STREAM_END) {
      // The decoder stops at exactly FileLength - 8 bytes, where the header
      // says the data ends (with or without an end marker).
      check->streamLength = kLzmaHeaderSize + l->total_in;
      if (TagsGoOnPastTheFirstPass(check, 0)) return 0;
      if (l->total_in != check->lzmaDataLength)
        return Decide(check, kStateDamaged, "its LZMA data does not end where its header says");
      if (check->secondPass) return SecondPassEnded(check);
      if (TagWalkComplete(&check->walk)) return Decide(check, kStateComplete, nullptr);
      if (TagsEndByFileLength(check)) return Playable(check, check->streamLength, kBytesAfterEndTag);
      return Decide(check, kStateDamaged, "its tags do not end at its FileLength");
    }
    if (result != LZMA_OK && result != LZMA_BUF_ERROR && check->dictionaryCut && l->total_out > kLzmaDictionaryLimit)
      return Decide(check, kStateUnchecked, "it needs a dictionary of more than 8 MiB");
    // liblzma takes an end marker only after FileLength - 8 bytes: one that
    // comes before is an error once the last of the data has been taken.
    // A playable movie is the LZMA data that its header speaks of.
    uint64_t wanted = (uint64_t)check->start.fileLength - kMovieHeaderSize;
    if (result == LZMA_DATA_ERROR && l->total_in == check->lzmaDataLength && l->total_out < wanted &&
        TagsEndWithTheBody(check))
      return Playable(check, kLzmaHeaderSize + check->lzmaDataLength, "it decodes to less than its FileLength");
    // Data that goes on after FileLength - 8 bytes, all of it in the input.
    if (result == LZMA_DATA_ERROR && l->total_out == wanted && TagsEndByFileLength(check) &&
        check->start.writeLength == kLzmaHeaderSize + check->lzmaDataLength)
      return Playable(check, kLzmaHeaderSize + check->lzmaDataLength, "it decodes to more than its FileLength");
    if (result == LZMA_DATA_ERROR && TagsGoOnPastTheFirstPass(check, 1)) return 0;
    if (result != LZMA_OK && result != LZMA_BUF_ERROR) return Decide(check, kStateDamaged, "its LZMA data is broken");
    if (l->avail_in == 0 && l->avail_out != 0) return 1;  // wants more input
    if (result == LZMA_BUF_ERROR) return Decide(check, kStateDamaged, "its LZMA data is broken");  // stuck
  }
}

// The LZMA data from its first byte on, of which check->fed counts these
// count bytes already. Its last kLzmaTailSize bytes are held back and
// decoded in one call, so that an end marker among them is taken however
// the caller's pieces cut it.
static int FeedLzma(MovieCheck *check, const unsigned char *bytes, size_t count) {
  uint64_t length = check->lzmaDataLength;
  uint64_t tailStart = length > kLzmaTailSize ? length - kLzmaTailSize : 0;
  uint64_t at = check->fed - count - kLzmaHeaderSize;  // where bytes[0] stands in the data
  size_t direct = at >= tailStart ? 0 : tailStart - at < count ? (size_t)(tailStart - at) : count;
  if (direct && !DecodeLzma(check, bytes, direct)) return 0;
  count -= direct;
  if (count == 0) return 1;
  // The check is never given more than the data's length (its limit).
  if (check->lzmaTailGiven || count > kLzmaTailSize - check->lzmaTailHave)
    return Decide(check, kStateDamaged, "its LZMA data is too long");
  memcpy(check->lzmaTail + check->lzmaTailHave, bytes + direct, count);
  check->lzmaTailHave += (uint32_t)count;
  if (check->lzmaTailHave < length - tailStart) return 1;
  check->lzmaTailGiven = 1;
  return DecodeLzma(check, check->lzmaTail, check->lzmaTailHave);
}

int FeedMovieCheck(MovieCheck *check, const unsigned char *bytes, size_t count) {
  if (check->decided) return 0;
  // The header first: the scan has read it, but "ZWS" needs its last nine bytes.
  size_t headerSize = check->start.kind == 'Z' ? kLzmaHeaderSize : kMovieHeaderSize;
  while (count > 0 && check->fed < headerSize) {
    check->header[check->fed++] = *bytes++;
    --count;
    if (check->fed == headerSize) {
      if (check->start.kind == 'C' && !OpenZlib(check)) return 0;
      if (check->start.kind == 'Z') {
        check->lzmaDataLength = ReadLittleEndian32(check->header + 8);
        if (!OpenLzma(check)) return 0;
      }
    }
  }
  if (count == 0) return 1;
  check->fed += count;
  if (!WithinWorkLimit(check)) return 0;
  switch (check->start.kind) {
    case 'C': return FeedZlib(check, bytes, count);
    case 'Z': return FeedLzma(check, bytes, count);
    default:
      if (!Walk(check, bytes, count)) return 0;
      // An End tag before FileLength: the movie is the tags up to it, when
      // the input holds FileLength's bytes (what follows it is left out).
      if (check->walk.ended && check->walk.endedAt < (uint64_t)check->start.fileLength &&
          TagWalkLikeAMovie(&check->walk)) {
        if (check->limit == (uint64_t)check->start.fileLength)
          return Playable(check, check->walk.endedAt, kBytesAfterEndTag);
        // The file ends with the End tag: a FileLength too large, as a
        // writer leaves one that could not go back to put the right one.
        if (check->walk.endedAt == check->inputLeft)
          return Playable(check, check->walk.endedAt, "its file ends at its End tag, before its FileLength");
        return Decide(check, kStateDamaged, "its End tag is not at its FileLength");
      }
      if (check->fed == check->limit && check->fed == (uint64_t)check->start.fileLength)
        return Decide(check, TagWalkComplete(&check->walk) ? kStateComplete : kStateDamaged,
                      "its tags do not end at its FileLength");
      return 1;
  }
}

MovieState FinishMovieCheck(MovieCheck *check, int inputEnded, uint64_t *storedLength) {
  // LZMA data cut short by the input's end: what was held back is walked too.
  if (!check->decided && check->decoderOpen && check->lzmaTailHave && !check->lzmaTailGiven)
    DecodeLzma(check, check->lzmaTail, check->lzmaTailHave);
  CloseDecoder(check);
  *storedLength = 0;
  if (!check->decided) {
    // Every byte its header speaks of was given, and it was not over yet.
    int allStored = check->start.kind == 'Z' && check->fed >= kLzmaHeaderSize &&
                    check->fed >= kLzmaHeaderSize + check->lzmaDataLength;
    if (allStored && check->secondPass) SecondPassEnded(check);
    else if (allStored) Decide(check, kStateDamaged, "its LZMA data does not end where its header says");
    // A zlib stream cut short after FileLength's bytes were inflated.
    else if (inputEnded && check->start.kind == 'C' && check->bodyInflated && TagsEndByFileLength(check))
      Playable(check, kMovieHeaderSize + check->bodyInflatedFrom, "the file ends before its zlib stream does");
    // The input ended first: the movie is cut short when what is there is
    // sound, its tags whole or not (the end of a compressed stream may be
    // what is missing).
    else if (inputEnded && (TagWalkCouldGoOn(&check->walk) || TagWalkComplete(&check->walk)))
      Decide(check, kStateTruncated, nullptr);
    else if (inputEnded)
      Decide(check, kStateDamaged, check->walk.pastFileLength ? kTagsDoNotFit : "its End tag is not at its FileLength");
    else Decide(check, kStateUnchecked, "it could not be read whole");
  }
  if (check->state == kStateComplete) {
    check->detail = nullptr;
    *storedLength = check->start.kind == 'F' ? (uint64_t)check->start.fileLength
                  : check->start.kind == 'C' ? check->streamLength
                                             : check->start.writeLength;
  }
  if (check->state == kStatePlayable) *storedLength = check->playableLength;
  return check->state;
}
