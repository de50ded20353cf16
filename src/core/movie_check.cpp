#include "movie_check.h"

#include <stdlib.h>
#include <stdint.h>
#include <string.h>

const char *MovieStateName(MovieState state) {
  switch (state) {
    case kStateComplete: return "complete";
    case kStateTruncated: return "truncated";
    case kStateDamaged: return "damaged";
    default: return nullptr;
  }
}

static int Decide(MovieCheck *check, MovieState state, const char *detail) {
  check->decided = 1;
  check->state = state;
  check->detail = detail;
  return 0;
}

static void CloseDecoder(MovieCheck *check) {
  if (!check->decoderOpen) return;
  if (check->start.kind == 'C') inflateEnd(&check->zlib);
  else lzma_end(&check->lzma);
  check->decoderOpen = 0;
}

void StartMovieCheck(MovieCheck *check, const MovieStart *start, uint64_t inputLeft, unsigned char *decodeBuffer) {
  memset(check, 0, sizeof *check);
  check->start = *start;
  check->decoded = decodeBuffer;
  check->workLimit = UINT64_MAX;
  StartTagWalk(&check->walk, (uint64_t)start->fileLength);
  // A zlib stream may end anywhere before the input's end; "FWS" and "ZWS"
  // say in their header how long they are.
  check->limit = start->kind == 'C' ? inputLeft : start->writeLength;
  // The smallest body: a rectangle's byte, the frame fields, the End tag.
  if (start->fileLength < kMovieHeaderSize + 1 + 4 + 2) Decide(check, kStateDamaged, "its FileLength is too small");
}

const char kCheckWorkBoundReached[] = "the checks of its file reached their bound of work";

uint64_t MovieCheckWork(const MovieCheck *check) {
  return check->fed + (check->walk.position - kMovieHeaderSize);
}

// 0 once the work has passed its limit, which decides the state.
static int WithinWorkLimit(MovieCheck *check) {
  if (MovieCheckWork(check) <= check->workLimit) return 1;
  check->workSpent = 1;
  return Decide(check, kStateUnchecked, kCheckWorkBoundReached);
}

// Body bytes, walked; 0 when that decided the state.
static int Walk(MovieCheck *check, const unsigned char *bytes, size_t count) {
  WalkTags(&check->walk, bytes, count);
  if (check->walk.fault) return Decide(check, kStateDamaged, "its tags do not fit its length");
  return WithinWorkLimit(check);
}

static int OpenZlib(MovieCheck *check) {
  if (inflateInit(&check->zlib) != Z_OK) return Decide(check, kStateUnchecked, "no memory for zlib");
  check->decoderOpen = 1;
  return 1;
}

static int FeedZlib(MovieCheck *check, const unsigned char *bytes, size_t count) {
  z_stream *z = &check->zlib;
  uint64_t wanted = (uint64_t)check->start.fileLength - kMovieHeaderSize;
  z->next_in = (Bytef *)bytes;
  z->avail_in = (uInt)count;
  for (;;) {
    // One byte more than the body may have, to see a stream that has more.
    uint64_t room = wanted + 1 - z->total_out;
    z->next_out = check->decoded;
    z->avail_out = room < kDecodeBufferSize ? (uInt)room : kDecodeBufferSize;
    uInt before = z->avail_out;
    int result = inflate(z, Z_NO_FLUSH);
    size_t produced = before - z->avail_out;
    if (z->total_out > wanted) return Decide(check, kStateDamaged, "it inflates to more than its FileLength");
    if (produced && !Walk(check, check->decoded, produced)) return 0;
    if (result == Z_STREAM_END) {
      check->streamLength = kMovieHeaderSize + z->total_in;
      return Decide(check, TagWalkComplete(&check->walk) ? kStateComplete : kStateDamaged,
                    z->total_out == wanted ? "its tags do not end at its FileLength"
                                           : "it inflates to less than its FileLength");
    }
    if (result != Z_OK && result != Z_BUF_ERROR) return Decide(check, kStateDamaged, "its zlib stream is broken");
    if (z->avail_in == 0 && z->avail_out != 0) return 1;  // wants more input
    if (result == Z_BUF_ERROR) return Decide(check, kStateDamaged, "its zlib stream is broken");  // stuck
  }
}

static int OpenLzma(MovieCheck *check) {
  const unsigned char *properties = check->header + 12;
  uint64_t wanted = (uint64_t)check->start.fileLength - kMovieHeaderSize;
  lzma_filter filters[2] = {{LZMA_FILTER_LZMA1EXT, nullptr}, {LZMA_VLI_UNKNOWN, nullptr}};
  if (lzma_properties_decode(&filters[0], nullptr, properties, 5) != LZMA_OK)
    return Decide(check, kStateDamaged, "its LZMA properties are not valid");
  lzma_options_lzma *options = (lzma_options_lzma *)filters[0].options;
  // A dictionary larger than the movie is never used whole. One larger than
  // the limit is cut to it: a match can reach back no further than the
  // output so far, so up to the limit's worth of output the answer is the
  // same; beyond it, a failure may be the cut's.
  if (options->dict_size > wanted) options->dict_size = wanted < LZMA_DICT_SIZE_MIN ? LZMA_DICT_SIZE_MIN : (uint32_t)wanted;
  check->dictionaryCut = options->dict_size > kLzmaDictionaryLimit;
  if (check->dictionaryCut) options->dict_size = kLzmaDictionaryLimit;
  options->ext_flags = LZMA_LZMA1EXT_ALLOW_EOPM;  // the end marker may follow, or not
  lzma_set_ext_size(*options, wanted);
  lzma_ret opened = lzma_raw_decoder(&check->lzma, filters);
  free(options);
  if (opened != LZMA_OK) return Decide(check, kStateUnchecked, "no memory for liblzma");
  check->decoderOpen = 1;
  return 1;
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
      if (l->total_in != check->lzmaDataLength)
        return Decide(check, kStateDamaged, "its LZMA data does not end where its header says");
      return Decide(check, TagWalkComplete(&check->walk) ? kStateComplete : kStateDamaged,
                    "its tags do not end at its FileLength");
    }
    if (result != LZMA_OK && result != LZMA_BUF_ERROR && check->dictionaryCut && l->total_out > kLzmaDictionaryLimit)
      return Decide(check, kStateUnchecked, "it needs a dictionary of more than 8 MiB");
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
    if (allStored) Decide(check, kStateDamaged, "its LZMA data does not end where its header says");
    // The input ended first: the movie is cut short when what is there is
    // sound, its tags whole or not (the end of a compressed stream may be
    // what is missing).
    else if (inputEnded && (TagWalkCouldGoOn(&check->walk) || TagWalkComplete(&check->walk)))
      Decide(check, kStateTruncated, nullptr);
    else if (inputEnded) Decide(check, kStateDamaged, "its End tag is not at its FileLength");
    else Decide(check, kStateUnchecked, "it could not be read whole");
  }
  if (check->state == kStateComplete) {
    check->detail = nullptr;
    *storedLength = check->start.kind == 'F' ? (uint64_t)check->start.fileLength
                  : check->start.kind == 'C' ? check->streamLength
                                             : check->start.writeLength;
  }
  return check->state;
}
