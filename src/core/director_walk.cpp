/*
 * Finds Director containers in blocks of input, walks their tables to the Flash movies held by
 * cast members, and inflates the compressed ones. The walk reads no input itself. It is a state
 * machine that runs until it needs bytes: DirectorBytesWanted names the range, the caller fills
 * walk->buffer, and GiveDirectorBytes goes on with the step that takes them. Movies, linked
 * members, embedded files and notes gather in the walk. Reading is paid from a bound of work and
 * inflation from a bound of unpacking, and meeting either one stops the whole walk.
 */
#include "director_walk.h"

#include <limits.h>
#include <stdio.h>
#include <string.h>

#include <algorithm>

#include "movie_start.h"
#include "simd.h"

// ---------------------------------------------------------------- bytes

static uint32_t Read32(const unsigned char *p, int little) {
  // Each byte is widened to unsigned before its shift: as an int, a top byte of 0x80 or more would
  // be shifted into the sign bit.
  if (little) return (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24;
  return (uint32_t)p[0] << 24 | (uint32_t)p[1] << 16 | (uint32_t)p[2] << 8 | (uint32_t)p[3];
}

static uint32_t Read16(const unsigned char *p, int little) {
  return little ? (uint32_t)p[0] | (uint32_t)p[1] << 8 : (uint32_t)p[0] << 8 | (uint32_t)p[1];
}

// The four letters as Read32 gives them from a big-endian file. A little-endian file stores its
// codes backwards, so reading those with little set gives the same number, and one comparison
// serves both orders. The text needs at least four characters.
static uint32_t Code(const char *text) { return Read32((const unsigned char *)text, 0); }

// A varint (big-endian base 128, 32 bits) at bytes[*at] before count: 1
// with *value and *at past it; 0 when it is cut or longer than 5 bytes.
static int ReadVarint(const unsigned char *bytes, size_t count, size_t *at, uint32_t *value) {
  // The bytes 0x81 0x00 give 1, then 1 << 7 | 0 = 128. Five bytes carry 35 bits, of which the top
  // three fall off. After a failure *at has already moved, so callers give up rather than try
  // again from there.
  uint32_t v = 0;
  for (int i = 0; i < 5 && *at < count; ++i) {
    unsigned char byte = bytes[(*at)++];
    v = v << 7 | (byte & 0x7F);
    if (!(byte & 0x80)) {
      *value = v;
      return 1;
    }
  }
  return 0;
}

static int IsMovieSignature(const unsigned char *p) {
  return (p[0] == 'F' || p[0] == 'C' || p[0] == 'Z') && p[1] == 'W' && p[2] == 'S';
}

// ---------------------------------------------------------------- finding containers

static const char *const kCodecs[] = {"MV93", "MC95", "FGDM", "FGDC", "APPL"};

int ReadDirectorHeader(const unsigned char *bytes, size_t count, uint64_t offset, uint64_t inputSize,
                       DirectorContainer *container) {
  // The offset is compared with the input's size before the subtraction, which would otherwise
  // wrap for an offset past the end.
  if (count < kDirectorHeaderSize || offset > inputSize || inputSize - offset < kDirectorHeaderSize) return 0;
  int little;
  if (memcmp(bytes, "RIFX", 4) == 0) little = 0;
  else if (memcmp(bytes, "XFIR", 4) == 0) little = 1;
  else return 0;
  uint32_t codec = Read32(bytes + 8, little);
  for (const char *known : kCodecs) {
    if (codec != Code(known)) continue;
    container->offset = offset;
    // The stated length leaves out the signature and the length field itself, hence the 8. It is
    // widened first, so that 0xFFFFFFFF becomes 0x100000007 and does not wrap to 7.
    uint64_t stated = (uint64_t)Read32(bytes + 4, little) + 8;
    // A container that says more than the input holds is kept, clipped to what is there: at offset
    // 100 of a 1000-byte input, a stated 2000 gives cut and a length of 900.
    container->cut = stated > inputSize - offset;
    container->length = container->cut ? inputSize - offset : stated;
    container->littleEndian = little;
    // Taken from the known spelling, not from the input, where a little-endian file has it
    // backwards. The fifth byte is the closing zero.
    memcpy(container->codec, known, 5);
    return 1;
  }
  return 0;
}

// The null block left by the memset makes NextDirectorContainer give nothing until the first feed.
void StartDirectorSearch(DirectorSearch *search, uint64_t inputSize) {
  memset(search, 0, sizeof *search);
  search->inputSize = inputSize;
}

enum { kKept = kDirectorHeaderSize - 1 };  // bytes whose starts wait for the next block

// Takes the next block of the input. The block is kept by pointer, so it has to stay in place
// until NextDirectorContainer has returned 0 for it. Starts not asked for by the next feed are
// lost, since the positions of both searches are reset here.
void FeedDirectorSearch(DirectorSearch *search, const unsigned char *block, size_t count, uint64_t blockOffset) {
  // The seam: what the block before left, then this block's first bytes.
  int follows = search->block && search->keepFrom + search->keepCount == blockOffset;
  // After a gap or a jump in the input the kept bytes are dropped, since a header must not be
  // pieced together from bytes that are no neighbours.
  search->carried = follows ? search->keepCount : 0;
  search->carriedFrom = blockOffset - search->carried;
  memcpy(search->seam, search->keep, search->carried);
  size_t first = count < kKept ? count : kKept;
  memcpy(search->seam + search->carried, block, first);
  search->seamCount = search->carried + (uint32_t)first;
  search->seamNext = 0;
  // What the next block's seam begins with: the last bytes fed, kept now
  // since the caller may reuse this block's room before the next feed.
  if (count >= kKept) {
    memcpy(search->keep, block + count - kKept, kKept);
    search->keepCount = kKept;
  } else {
    // A block shorter than kKept is joined to what was carried, so a header may spread over
    // several small blocks. With 11 bytes carried and 4 fed, the seam holds 15, and its last 11
    // are kept from seam + 4 on.
    search->keepCount = search->seamCount < kKept ? search->seamCount : kKept;
    memcpy(search->keep, search->seam + search->seamCount - search->keepCount, search->keepCount);
  }
  search->keepFrom = blockOffset + count - search->keepCount;
  search->block = block;
  search->count = count;
  search->blockOffset = blockOffset;
  search->next = 0;
}

// The first q from `from` to `last` inclusive where bytes[q..q+1] is "IF"
// or "FI", or last + 1 when there is none. Reads nothing beyond
// bytes[last + 1].
static size_t FindDirectorPairPlain(const unsigned char *bytes, size_t from, size_t last) {
  for (size_t q = from; q <= last; ++q)
    if ((bytes[q] == 'I' && bytes[q + 1] == 'F') || (bytes[q] == 'F' && bytes[q + 1] == 'I')) return q;
  return last + 1;
}

#ifdef TINDREL_HAVE_SSE2_CODE
// The pairs at offsets q..q+15: a bit for each.
TINDREL_TARGET("sse2") static inline unsigned PairsSse2(const unsigned char *at) {
  const __m128i i = _mm_set1_epi8('I'), f = _mm_set1_epi8('F');
  // The two loads lie one byte apart, so lane n compares byte n with byte n + 1. Sixteen offsets
  // therefore read 17 bytes.
  __m128i here = _mm_loadu_si128((const __m128i *)at), next = _mm_loadu_si128((const __m128i *)(at + 1));
  return (unsigned)_mm_movemask_epi8(_mm_or_si128(_mm_and_si128(_mm_cmpeq_epi8(here, i), _mm_cmpeq_epi8(next, f)),
                                                  _mm_and_si128(_mm_cmpeq_epi8(here, f), _mm_cmpeq_epi8(next, i))));
}

TINDREL_TARGET("sse2") static size_t FindDirectorPairSse2(const unsigned char *bytes, size_t from, size_t last) {
  // In the loop below, q <= last is tested before last - q, which would wrap once q has passed
  // last.
  size_t q = from;
  // Offsets q..q+63 read bytes[q..q+64], within bytes[last + 1]. Most
  // blocks hold no pair at all: one test for four vectors.
  for (; q <= last && last - q >= 63; q += 64) {
    unsigned a = PairsSse2(bytes + q), b = PairsSse2(bytes + q + 16), c = PairsSse2(bytes + q + 32),
             d = PairsSse2(bytes + q + 48);
    if ((a | b | c | d) == 0) continue;
    // The lowest offsets take the lowest bits, so the lowest set bit is the first pair: bit 3 of b
    // becomes bit 19, which is q + 19. The test above keeps zero away from __builtin_ctzll, whose
    // result is undefined for it.
    uint64_t all = (uint64_t)a | (uint64_t)b << 16 | (uint64_t)c << 32 | (uint64_t)d << 48;
    return q + (size_t)__builtin_ctzll(all);
  }
  // Fewer than 64 offsets are left, too few for a whole round without reading past bytes[last +
  // 1].
  return FindDirectorPairPlain(bytes, q, last);
}
#endif

#ifdef TINDREL_HAVE_AVX2_CODE
// The AVX2 form of the same comparison: 32 offsets at a time, reading 33 bytes.
TINDREL_TARGET("avx2") static inline uint32_t PairsAvx2(const unsigned char *at) {
  const __m256i i = _mm256_set1_epi8('I'), f = _mm256_set1_epi8('F');
  __m256i here = _mm256_loadu_si256((const __m256i *)at), next = _mm256_loadu_si256((const __m256i *)(at + 1));
  return (uint32_t)_mm256_movemask_epi8(
      _mm256_or_si256(_mm256_and_si256(_mm256_cmpeq_epi8(here, i), _mm256_cmpeq_epi8(next, f)),
                      _mm256_and_si256(_mm256_cmpeq_epi8(here, f), _mm256_cmpeq_epi8(next, i))));
}

TINDREL_TARGET("avx2") static size_t FindDirectorPairAvx2(const unsigned char *bytes, size_t from, size_t last) {
  size_t q = from;
  for (; q <= last && last - q >= 63; q += 64) {
    uint32_t a = PairsAvx2(bytes + q), b = PairsAvx2(bytes + q + 32);
    if ((a | b) == 0) continue;
    // Each mask fills 32 bits, so two of them cover the round's 64 offsets, a the lower half.
    return q + (size_t)__builtin_ctzll((uint64_t)a | (uint64_t)b << 32);
  }
  return FindDirectorPairPlain(bytes, q, last);
}
#endif

// The fastest of them this processor runs, chosen once.
static size_t FindDirectorPair(const unsigned char *bytes, size_t from, size_t last) {
#ifdef TINDREL_HAVE_AVX2_CODE
  static const int avx2 = ProcessorHasAvx2();
  if (avx2) return FindDirectorPairAvx2(bytes, from, last);
#endif
#if defined(TINDREL_HAVE_SSE2_CODE) && (defined(__x86_64__) || defined(__wasm_simd128__))
  // SSE2 belongs to every x86-64 processor, so no question is asked at run time here. Other builds
  // that have the code ask the processor first.
  return FindDirectorPairSse2(bytes, from, last);
#elif defined(TINDREL_HAVE_SSE2_CODE)
  static const int sse2 = ProcessorHasSse2();
  if (sse2) return FindDirectorPairSse2(bytes, from, last);
#endif
  return FindDirectorPairPlain(bytes, from, last);
}

// Gives one container per call and remembers where it was, so it is called until it returns 0. The
// seam is searched before the block, which keeps the containers in input order. A start is found
// once: the block's own search leaves out its last 11 bytes, and those come back as carried bytes
// of the next seam.
int NextDirectorContainer(DirectorSearch *search, DirectorContainer *container) {
  if (!search->block) return 0;
  // Starts among the carried bytes, whose headers run into this block.
  while (search->seamNext < search->carried && search->seamNext + kDirectorHeaderSize <= search->seamCount) {
    // Moved on before the test, so that the call after a find resumes behind it.
    uint32_t at = search->seamNext++;
    if (ReadDirectorHeader(search->seam + at, search->seamCount - at, search->carriedFrom + at, search->inputSize,
                           container))
      return 1;
  }
  // Starts in the block whose 12 bytes it holds. Both spellings hold "IF"
  // or "FI" one byte in ("RIFX", "XFIR"), a pair rarer in code and data
  // than any one letter of them: the pairs are searched for, then each
  // start they make.
  const unsigned char *bytes = search->block;
  size_t count = search->count;
  // Every start in so short a block is already among the kept bytes and waits for the next feed.
  if (count < kDirectorHeaderSize) return 0;
  size_t lastStart = count - kDirectorHeaderSize;
  while (search->next <= lastStart) {
    // The pair stands one byte after the start, so the range is searched one byte further on and 1
    // is taken off the result. Without a pair the search gives lastStart + 2, so start becomes
    // lastStart + 1 and ends the loop. The last byte it may read is bytes[lastStart + 2], well
    // within the block.
    size_t start = FindDirectorPair(bytes, search->next + 1, lastStart + 1) - 1;
    if (start > lastStart) break;
    search->next = start + 1;
    if ((memcmp(bytes + start, "RIFX", 4) == 0 || memcmp(bytes + start, "XFIR", 4) == 0) &&
        ReadDirectorHeader(bytes + start, count - start, search->blockOffset + start, search->inputSize, container))
      return 1;
  }
  search->next = lastStart + 1;
  return 0;
}

// ---------------------------------------------------------------- projectors

// "PJ93", "PJ95", "PJ00", "PJ01" ... or the same stored backwards.
static int IsProjectorTag(const unsigned char *p) {
  auto digit = [](unsigned char c) { return c >= '0' && c <= '9'; };
  return (p[0] == 'P' && p[1] == 'J' && digit(p[2]) && digit(p[3])) ||
         (digit(p[0]) && digit(p[1]) && p[2] == 'J' && p[3] == 'P');
}

// Whether a container's header could stand at this offset. The first comparison keeps the
// subtraction from wrapping.
static int RoomForHeader(uint64_t at, uint64_t inputSize) {
  return at <= inputSize && inputSize - at >= kDirectorHeaderSize;
}

// Gathers the places where a projector may say its archive is: at the input's start, in a trailer
// at its end, or through a Windows header that the last four bytes point at. The tail has to end
// where the input ends. These are only candidates, checked for room and not for what stands there.
void FindDirectorProjector(const unsigned char *head, uint32_t headSize, const unsigned char *tail, uint32_t tailSize,
                           uint64_t inputSize, DirectorProjector *projector) {
  memset(projector, 0, sizeof *projector);
  if (headSize >= kDirectorProjectorHeadRead && IsProjectorTag(head)) {
    uint64_t at = Read32(head + 4, 0);
    // The tag and this offset fill the first 8 bytes, so an archive cannot begin before them.
    if (at >= 8 && RoomForHeader(at, inputSize)) projector->archiveAt[projector->archiveCount++] = at;
  }
  if (tailSize >= kDirectorProjectorTailRead && inputSize >= kDirectorProjectorTailRead) {
    const unsigned char *trailer = tail + tailSize - kDirectorProjectorTailRead;
    if ((memcmp(trailer, "PJ01", 4) == 0 || memcmp(trailer, "10JP", 4) == 0)) {
      uint64_t at = Read32(trailer + 4, 0);
      // The archive's header has to end before the trailer, so the trailer is taken off the
      // input's size. An offset that the head has already given is not listed twice.
      if (RoomForHeader(at, inputSize - kDirectorProjectorTailRead) &&
          (projector->archiveCount == 0 || projector->archiveAt[0] != at))
        projector->archiveAt[projector->archiveCount++] = at;
    }
  }
  if (tailSize >= 4 && inputSize >= 4) {
    // Read as little-endian, unlike the two offsets above. The header it points at has to end
    // before these four bytes, and its tag is checked later by ReadDirectorProjectorHeader, once
    // the caller has read it.
    uint64_t at = Read32(tail + tailSize - 4, 1);
    if (at <= inputSize - 4 && inputSize - 4 - at >= kDirectorProjectorHeaderRead) {
      projector->hasWindowsHeader = 1;
      projector->windowsHeaderAt = at;
    }
  }
}

// The second half of the Windows case: bytes are those at windowsHeaderAt. *archiveAt is set only
// when this returns 1.
int ReadDirectorProjectorHeader(const unsigned char *bytes, uint32_t count, uint64_t inputSize, uint64_t *archiveAt) {
  if (count < kDirectorProjectorHeaderRead || !IsProjectorTag(bytes)) return 0;
  uint64_t at = Read32(bytes + 4, 1);
  if (!RoomForHeader(at, inputSize)) return 0;
  *archiveAt = at;
  return 1;
}

// ---------------------------------------------------------------- inflation

int StartDirectorInflation(DirectorInflation *inflation, DirectorCompression compression, uint64_t inflatedLength,
                           Bound *unpacked) {
  memset(inflation, 0, sizeof *inflation);
  inflation->compression = compression;
  inflation->inflatedLength = inflatedLength;
  inflation->unpacked = unpacked;
  // Stored bytes need no zlib state. open stays 0, so ending such an inflation frees nothing.
  if (compression != kDirectorZlib) return 1;
  if (inflateInit(&inflation->zlib) != Z_OK) {
    inflation->failure = "no memory for zlib";
    return 0;
  }
  inflation->open = 1;
  return 1;
}

int StartDirectorMovieInflation(DirectorInflation *inflation, const DirectorMovie *movie, Bound *unpacked) {
  return StartDirectorInflation(inflation, movie->compression, movie->inflatedLength, unpacked);
}

// These two texts are recognised by address, not by their letters: the walk and TellDirectorMember
// compare failure with the arrays themselves. An equal text written elsewhere would not be taken
// for the same failure.
static const char kUnpackedBoundReached[] = "the bound of unpacking was reached";
static const char kStreamEndsEarly[] = "its zlib stream ends before its movie";

// One step of an inflation: 1 while more is to come, 0 once inflatedLength bytes are made, -1 on a
// failure, which then stays for all later calls. A result of 1 with nothing taken and nothing made
// means that more input or more room is needed, so a caller's loop has to stop on it.
int InflateDirectorBytes(DirectorInflation *inflation, const unsigned char *in, size_t inCount, size_t *taken,
                         unsigned char *out, size_t outSize, size_t *made) {
  *taken = *made = 0;
  if (inflation->failure) return -1;
  // The stated length decides the end, even if the zlib stream would go on. It is tested before
  // the bound, so a movie that ends exactly where the bound does is no failure.
  if (inflation->made >= inflation->inflatedLength) return 0;
  uint64_t room = inflation->inflatedLength - inflation->made;
  if (room > outSize) room = outSize;
  Bound *unpacked = inflation->unpacked;
  // The bound is reached only when a byte is wanted and none is left. With 1000 stated, 900 made,
  // room for 4096 and 60 left, room shrinks from 100 to 60, and the next call fails here.
  if (unpacked && unpacked->limit != UINT64_MAX && room > unpacked->left) {
    room = unpacked->left;
    if (room == 0) {
      inflation->failure = kUnpackedBoundReached;
      return -1;
    }
  }
  // zlib counts in uInt. A caller with more room gets the rest on its next call.
  if (room > UINT_MAX) room = UINT_MAX;
  if (inflation->compression == kDirectorStored) {
    size_t count = inCount < room ? inCount : (size_t)room;
    memcpy(out, in, count);
    *taken = *made = count;
  } else {
    z_stream *z = &inflation->zlib;
    z->next_in = (Bytef *)in;
    z->avail_in = inCount > UINT_MAX ? UINT_MAX : (uInt)inCount;
    z->next_out = out;
    z->avail_out = (uInt)room;
    int result = inflate(z, Z_NO_FLUSH);
    *taken = (size_t)(z->next_in - in);
    *made = (size_t)(z->next_out - out);
    // Z_BUF_ERROR is let through as no progress, not as a broken stream.
    if (result == Z_STREAM_END) inflation->ended = 1;
    else if (result != Z_OK && result != Z_BUF_ERROR) inflation->failure = "its zlib stream is broken";
  }
  // What was made is paid for even when this same step failed.
  if (unpacked) Spend(unpacked, *made);
  inflation->made += *made;
  // A failure found above is kept, since it says more than the early end that goes with it.
  if (inflation->ended && inflation->made < inflation->inflatedLength && !inflation->failure)
    inflation->failure = kStreamEndsEarly;
  if (inflation->failure) return -1;
  return inflation->made >= inflation->inflatedLength ? 0 : 1;
}

// Clearing open allows a second call, as when EndDirectorWalk follows a load segment that was
// already ended.
void EndDirectorInflation(DirectorInflation *inflation) {
  if (inflation->open) inflateEnd(&inflation->zlib);
  inflation->open = 0;
}

// ---------------------------------------------------------------- what the front ends tell

const char kNoMemoryForDirectorMovies[] = "no memory for the movies of its Director files";

int WalksDirectorFiles(int check, int depth, int inMemberPayload) { return check && depth == 0 && !inMemberPayload; }

void NoteDirector(std::vector<std::string> *notes, uint64_t containerOffset, const std::string &text) {
  // The list grows to one past kMostDirectorNotes: the extra entry says that others were left out,
  // and after it notes are dropped without a word.
  if (notes->size() > kMostDirectorNotes) return;
  if (notes->size() == kMostDirectorNotes) {
    notes->push_back("more Director notes left out");
    return;
  }
  char where[64];
  snprintf(where, sizeof where, "the Director file at ofs=%llx: ", (unsigned long long)containerOffset);
  notes->push_back(where + text);
}

void NoteDirectorWalk(std::vector<std::string> *notes, uint64_t containerOffset, const DirectorWalk *walk) {
  for (const std::string &note : walk->notes) NoteDirector(notes, containerOffset, note);
}

std::string EndOfDirectorWalk(std::vector<std::string> *notes, uint64_t containerOffset, const DirectorWalk *walk,
                              FileBounds *bounds) {
  // A bound is told as a failure only by the first container to reach it. The reached flag lives
  // in the file's bounds, so the containers after it return an empty text.
  if (walk->boundReached) {
    int byWork = walk->boundReached == 'w';
    Bound *bound = byWork ? &bounds->work : &bounds->unpacked;
    if (bound->reached) return "";
    bound->reached = 1;
    char where[64];
    snprintf(where, sizeof where, "its Director file at ofs=%llx", (unsigned long long)containerOffset);
    return std::string(where) + " reached its " + (byWork ? "bound of work" : "bound of unpacking") +
           " (see tindrel(1)): " + walk->failure;
  }
  // Other failures become a note, and only for a container that gave at least one movie. One that
  // gave none ends silently.
  if (!walk->failure.empty() && !walk->movies.empty()) NoteDirector(notes, containerOffset, walk->failure);
  return "";
}

void KeepDirectorStoredBytes(std::map<uint64_t, uint64_t> *storedEnds, const DirectorMovie *movie) {
  // A new start gets an end of 0, so the comparison below always sets it. For a start seen before,
  // the furthest end wins: 100 to 200 and then 100 to 150 leaves 200.
  uint64_t &end = (*storedEnds)[movie->storedOffset];
  if (end < movie->storedOffset + movie->storedLength) end = movie->storedOffset + movie->storedLength;
}

int InDirectorMembersStoredBytes(const std::map<uint64_t, uint64_t> &storedEnds, uint64_t offset) {
  // upper_bound finds the first start past offset, so the entry before it has the nearest start at
  // or before offset, and only that one is asked. The end is exclusive: with 100 to 200 kept, 199
  // is inside and 200 is not.
  auto after = storedEnds.upper_bound(offset);
  return after != storedEnds.begin() && offset < (--after)->second;
}

// Sorts the end of one member's inflation into three outcomes: its whole payload came out, which
// sets scanLength; it did not, which adds a note; or the caller's own failure or the bound of
// unpacking stopped it, which sets failure.
DirectorMemberTelling TellDirectorMember(const DirectorMovie *movie, const DirectorInflation *inflation, int result,
                                         const char *systemFailure, Bound *unpacked, std::vector<std::string> *notes) {
  DirectorMemberTelling telling = {0, ""};
  std::string what = "the movie of member " + std::to_string(movie->memberNumber) + " could not be inflated: ";
  const char *why = systemFailure ? systemFailure : inflation->failure;
  if (!systemFailure && why != kUnpackedBoundReached) {
    // The payload may begin inside the inflated bytes, as in a load segment, so those before it do
    // not count. With payloadWithin 500, payloadLength 200 and 650 made, 150 bytes of the payload
    // came out, which is not all of it and gives a note.
    uint64_t made = inflation->made > movie->payloadWithin ? inflation->made - movie->payloadWithin : 0;
    uint64_t scanned = made < movie->payloadLength ? made : movie->payloadLength;
    // A stream that ends early still counts when the payload was complete by then, since only
    // bytes behind it are missing.
    if ((result == 0 || why == kStreamEndsEarly) && scanned == movie->payloadLength)
      telling.scanLength = scanned;
    else
      NoteDirector(notes, movie->containerOffset, what + (why ? why : "its stored bytes end before its movie"));
    return telling;
  }
  char where[64];
  snprintf(where, sizeof where, "its Director file at ofs=%llx: ", (unsigned long long)movie->containerOffset);
  telling.failure = where + what + why;
  // Only the bound's own failure marks it reached; a failure handed in by the caller leaves it
  // alone.
  if (!systemFailure) unpacked->reached = 1;
  return telling;
}

// ---------------------------------------------------------------- the walk

enum Step {
  // The walk's states. A kTook step runs when the bytes asked for are in the buffer, or when Fetch
  // has settled what it was asked for; the others work from the walk's own fields. kTookFetch
  // stands between a Fetch and the step that Fetch was told to resume.
  kNextContainer,
  kTookHeader,
  kFindMap,
  kTookMapHead,
  kTookMap,
  kAfterburnerSection,
  kTookAfterburnerSection,
  kTookCompressions,
  kTookResourceMap,
  kLoadSegment,
  kTookLoadPiece,
  kFindKeys,
  kTookKeys,
  kNextList,
  kTookList,
  kNextMember,
  kTookMember,
  kNextChild,
  kTookChild,
  kArchiveList,
  kTookArchiveList,
  kTookArchiveNames,
  kQueueFiles,
  kTookFetch,
};

// kOtherCompression shares the compressions list with the DirectorCompression values, so it has to
// differ from both.
enum { kNotesKept = 16, kOtherCompression = 2 };

// The Afterburner sections before the initial load segment, in order.
static const char *const kSections[] = {"Fver", "Fcdr", "ABMP", "FGEI"};

// Fcdr's ids of zlib and of stored bytes, as u32, u16, u16 (big-endian here) and 8 bytes.
static const unsigned char kZlibId[16] = {0xAC, 0x99, 0xE9, 0x04, 0x00, 0x70, 0x0B, 0x36,
                                          0x00, 0x00, 0x08, 0x00, 0x07, 0x37, 0x7A, 0x34};
static const unsigned char kStoredId[16] = {0xAC, 0x99, 0x98, 0x2E, 0x00, 0x5D, 0x0D, 0x50,
                                            0x00, 0x00, 0x08, 0x00, 0x07, 0x37, 0x7A, 0x34};

static std::string Hex(uint64_t value) {
  char text[24];
  snprintf(text, sizeof text, "0x%llX", (unsigned long long)value);
  return text;
}

// queued counts the queue entries already taken. The first is the container the walk was started
// for, so from the second on the current one is a File of an archive.
static int Embedded(const DirectorWalk *walk) { return walk->queued > 1; }

// The current container, as the walk's texts name it.
static std::string Where(const DirectorWalk *walk) {
  std::string where = walk->fileName.empty() ? "the file" : walk->fileName;
  return where + " at " + Hex(walk->container.offset);
}

static void Note(DirectorWalk *walk, const std::string &text) {
  // Notes past kNotesKept are only counted, and Advance adds their number as a last line when the
  // walk ends.
  if (walk->notes.size() < kNotesKept) walk->notes.push_back(Embedded(walk) ? Where(walk) + ": " + text : text);
  else ++walk->notesLeftOut;
}

// Stops the whole walk.
static void Stop(DirectorWalk *walk, const std::string &text) {
  // With ended set and waiting cleared, Advance runs no further step and DirectorBytesWanted asks
  // for nothing more.
  walk->failure = Embedded(walk) ? Where(walk) + ": " + text : text;
  walk->ended = 1;
  walk->waiting = 0;
}

// Ends the current container: the first one's end is the walk's; an
// embedded file's is a note, and the walk goes on with the next.
static void Fail(DirectorWalk *walk, const std::string &text) {
  // Callers return at once after this: setting another step afterwards would undo the move to the
  // next container.
  if (!Embedded(walk)) return Stop(walk, text);
  Note(walk, text);
  walk->step = kNextContainer;
}

static void StopAtWorkBound(DirectorWalk *walk) {
  // Tells EndOfDirectorWalk which bound it was: 'w' for work, and 'u', set where inflations end,
  // for unpacking.
  walk->boundReached = 'w';
  Stop(walk, "the bound of work was reached");
}

// Pays for count bytes read or inflated. Without a work bound nothing is counted. On 0 the walk
// has already been stopped, so the caller only has to return.
static int SpendWork(DirectorWalk *walk, uint64_t count) {
  if (!walk->work || Spend(walk->work, count)) return 1;
  StopAtWorkBound(walk);
  return 0;
}

// Asks for count bytes at input offset at (within the container, which the
// caller has checked), then step takes them.
static void Request(DirectorWalk *walk, uint64_t at, uint64_t count, int step) {
  // A count of 0 is refused along with ranges past the input, so callers handle empty tables
  // themselves. Comparing at first keeps the subtraction from wrapping.
  if (count == 0 || count > kDirectorLargestRead || at > walk->inputSize || count > walk->inputSize - at)
    return Fail(walk, "a table reaches past what can be read");
  if (!SpendWork(walk, count)) return;
  // The buffer grows but never shrinks, so what lies past walk->got may be left from an earlier
  // read. The steps must go by got, not by the buffer's size.
  if (walk->buffer.size() < count) walk->buffer.resize((size_t)count);
  walk->wantAt = at;
  walk->wantCount = (size_t)count;
  walk->waiting = 1;
  walk->step = step;
}

// 1 when count bytes from input offset at lie within the container.
static int Inside(const DirectorWalk *walk, int64_t at, uint64_t count) {
  // The offset is signed because an Afterburner offset can be negative, and such a one fails the
  // first test. Subtracting from end, not adding to at, keeps a large count from wrapping.
  // walk->end has to be set already, which TookHeader does.
  return at >= (int64_t)walk->container.offset && (uint64_t)at <= walk->end && count <= walk->end - (uint64_t)at;
}

// The index of resource id in walk->resources (sorted by id), or -1.
static int64_t FindResource(const DirectorWalk *walk, uint32_t id) {
  const std::vector<DirectorResource> &r = walk->resources;
  // In a memory map the id is the entry's position. An Afterburner map lists its ids freely, and
  // TookResourceMap has sorted them and dropped the doubles for the binary search below.
  if (!walk->afterburner) return id < r.size() ? (int64_t)id : -1;
  size_t low = 0, high = r.size();
  while (low < high) {
    size_t middle = low + (high - low) / 2;
    if (r[middle].id < id) low = middle + 1;
    else high = middle;
  }
  return low < r.size() && r[low].id == id ? (int64_t)low : -1;
}

// The first resource with this code in the list's order, found by going through all of them; a
// later one with the same code is passed over.
static int64_t FindCode(const DirectorWalk *walk, const char *code) {
  for (size_t i = 0; i < walk->resources.size(); ++i)
    if (walk->resources[i].code == Code(code)) return (int64_t)i;
  return -1;
}

// An index past the container's table counts as a compression not known, and is no error of its
// own.
static int CompressionOf(const DirectorWalk *walk, uint32_t index) {
  return index < walk->compressions.size() ? (int)walk->compressions[index] : kOtherCompression;
}

// Inflates count bytes at in into out, at most inflatedLength bytes (and no
// more than the bound of unpacking leaves): 1; 0 once the walk has stopped
// at a bound; -1 when the stream is broken. A stream that ends early gives
// what it made.
static int InflateInMemory(DirectorWalk *walk, DirectorCompression compression, const unsigned char *in, size_t count,
                           uint64_t inflatedLength, std::vector<unsigned char> *out) {
  // Traced with 1000 stated and 300 left: room is 301, the first call makes 300, and the second
  // wants one byte, finds none left and fails at the bound. With room for just 300 the second call
  // would have no room at all, and the bound would go unnoticed.
  uint64_t room = inflatedLength;
  if (walk->unpacked && walk->unpacked->limit != UINT64_MAX && room > walk->unpacked->left)
    room = walk->unpacked->left + 1;  // one more, so that the inflation meets the bound and says so
  out->resize((size_t)room);
  DirectorInflation inflation;
  if (!StartDirectorInflation(&inflation, compression, inflatedLength, walk->unpacked)) {
    Stop(walk, inflation.failure);
    return 0;
  }
  size_t inAt = 0, outAt = 0;
  int result;
  for (;;) {
    size_t taken, made;
    result = InflateDirectorBytes(&inflation, in + inAt, count - inAt, &taken, out->data() + outAt,
                                  out->size() - outAt, &made);
    inAt += taken;
    outAt += made;
    // No progress means the stored bytes ran out before the stream's end. What was made so far is
    // kept and returned as 1.
    if (result <= 0 || (taken == 0 && made == 0)) break;
  }
  const char *failure = inflation.failure;
  EndDirectorInflation(&inflation);
  out->resize(outAt);
  // Compared by address, so failure has to be the pointer that InflateDirectorBytes set.
  if (failure == kUnpackedBoundReached) {
    walk->boundReached = 'u';
    Stop(walk, failure);
    return 0;
  }
  // Inflated bytes are work too, on top of the stored bytes that Request has paid for.
  if (!SpendWork(walk, outAt)) return 0;
  return result < 0 && failure != kStreamEndsEarly ? -1 : 1;
}

// Readies the current container's walk.
static void ClearContainer(DirectorWalk *walk) {
  // Empties what belongs to one container. The queue, queuedFiles, reported, the movies and the
  // notes run through the whole walk and are left alone. Lists that hold positions in resources
  // have to go together with it.
  walk->resources.clear();
  walk->compressions.clear();
  walk->load.clear();
  walk->ownersAndChildren.clear();
  walk->members.clear();
  walk->castLists.clear();
  walk->seenMembers.clear();
  walk->fileIds.clear();
  walk->fileNames.clear();
  walk->afterburner = 0;
  walk->delta = 0;
  walk->nextList = walk->nextMember = walk->nextChild = walk->childEnd = 0;
  walk->section = 0;
  walk->loadIndex = -1;
}

static void NextContainer(DirectorWalk *walk) {
  // An empty queue is the ordinary end of the walk: it leaves failure empty.
  if (walk->queued >= walk->queue.size()) {
    walk->ended = 1;
    return;
  }
  // A reference into the queue, which holds because nothing is queued before this returns.
  const DirectorFile &file = walk->queue[walk->queued++];
  ClearContainer(walk);
  walk->container.offset = file.offset;
  // Kept apart from walk->end, which is set only once the header has been read and is the smaller
  // of this and the header's own length.
  walk->limit = file.length;
  walk->fileName = file.name;
  uint64_t count = file.length < 28 ? file.length : 28;  // the header, the imap's chunk header and its first two fields
  if (count < kDirectorHeaderSize) return Fail(walk, "too short for a Director file");
  Request(walk, file.offset, count, kTookHeader);
}

static void TookHeader(DirectorWalk *walk) {
  const unsigned char *b = walk->buffer.data();
  uint64_t offset = walk->container.offset;
  // On success this overwrites walk->container, so offset was copied first. On failure the
  // container keeps its offset, which the texts name.
  if (!ReadDirectorHeader(b, walk->got, offset, walk->inputSize, &walk->container)) {
    // An archive's Xtras ("RIFF" ... "Xtra", "XFIR" ... "artX") are no Director files.
    if (Embedded(walk)) walk->step = kNextContainer;
    else Fail(walk, "not a Director file");
    return;
  }
  DirectorContainer *c = &walk->container;
  // Archives are followed one level deep only, so Files cannot queue further Files.
  if (Embedded(walk) && strcmp(c->codec, "APPL") == 0) return Fail(walk, "an archive inside an archive");
  walk->end = offset + (c->length < walk->limit ? c->length : walk->limit);
  if (Embedded(walk)) {
    // Embedded files are listed here, not when they are queued, since only now are their codec and
    // true length known.
    DirectorFile file = {offset, walk->end - offset, {0}, walk->fileName};
    memcpy(file.codec, c->codec, 5);
    walk->files.push_back(file);
  }
  // FGDM and FGDC are the two known codecs that begin with F, and both are laid out as Afterburner
  // sections. MV93, MC95 and APPL have an imap and a memory map.
  if (c->codec[0] == 'F') {
    walk->afterburner = 1;
    walk->at = offset + kDirectorHeaderSize;
    walk->step = kAfterburnerSection;
    return;
  }
  int little = c->littleEndian;
  // got is tested first: a file shorter than 28 bytes leaves old bytes in the rest of the buffer.
  // The imap's length has to cover the two fields read from it.
  if (walk->got < 28 || Read32(b + 12, little) != Code("imap") || Read32(b + 16, little) < 8)
    return Fail(walk, "no imap after its header");
  walk->mapOffset = Read32(b + 24, little);
  walk->mapCandidate = 0;
  walk->step = kFindMap;
}

// The imap's mmap offset is absolute in the input (a projector's files keep
// those) or relative to the container (one cut out on its own): the first
// that leads to an mmap.
static void FindMap(DirectorWalk *walk) {
  uint64_t offset = walk->container.offset;
  // TookMapHead comes back here when it finds no mmap, so mapCandidate is kept in the walk and
  // moved on before each try. For a container at 5000, a stated 5044 is taken as it stands. A
  // stated 44 lies before the container, so the second try gives 5044.
  while (walk->mapCandidate < 2) {
    int candidate = walk->mapCandidate++;
    // At offset 0 both readings name the same place.
    if (candidate == 1 && offset == 0) break;
    uint64_t at = walk->mapOffset + (candidate == 1 ? offset : 0);
    if (at < offset + kDirectorHeaderSize || !Inside(walk, (int64_t)at, 32)) continue;
    walk->mapAt = at;
    return Request(walk, at, 32, kTookMapHead);  // its chunk header and its own header
  }
  Fail(walk, "its imap points at no memory map");
}

static void TookMapHead(DirectorWalk *walk) {
  const unsigned char *b = walk->buffer.data();
  int little = walk->container.littleEndian;
  uint32_t length = Read32(b + 4, little), headerLength = Read16(b + 8, little),
           entryLength = Read16(b + 10, little), used = Read32(b + 16, little);
  // A head that does not fit is no failure yet: the imap's offset may still be right in its other
  // reading. The lengths have to cover the fields read here and in TookMap.
  if (Read32(b, little) != Code("mmap") || length < 24 || headerLength < 24 || entryLength < 20 ||
      headerLength > length || !Inside(walk, (int64_t)walk->mapAt + 8, length)) {
    walk->step = kFindMap;
    return;
  }
  // Dividing the room gives the most entries there can be: a length of 84 with a 24-byte header
  // and 20-byte entries holds 3. Multiplying a made-up count is avoided.
  if (used > (length - headerLength) / entryLength) return Fail(walk, "its memory map says more entries than it holds");
  if (used == 0) return Fail(walk, "its memory map is empty");
  uint64_t size = (uint64_t)used * entryLength;
  if (size > kDirectorLargestRead) return Fail(walk, "its memory map is larger than 4 MiB");
  // How far the map lies from where the imap said: 0 for an absolute offset, the container's own
  // offset for a relative one. The offsets in the map are of the same kind, so TookMap adds this
  // to each.
  walk->delta = (int64_t)(walk->mapAt - walk->mapOffset);
  walk->mapEntries = used;
  walk->mapEntryLength = entryLength;
  Request(walk, walk->mapAt + 8 + headerLength, size, kTookMap);
}

static void TookMap(DirectorWalk *walk) {
  const unsigned char *b = walk->buffer.data();
  int little = walk->container.littleEndian;
  walk->resources.resize(walk->mapEntries);
  for (uint32_t i = 0; i < walk->mapEntries; ++i) {
    const unsigned char *entry = b + (size_t)i * walk->mapEntryLength;
    DirectorResource *r = &walk->resources[i];
    // The entry's position is its id, which FindResource relies on, so unused entries keep their
    // place too.
    r->id = i;
    r->code = Read32(entry, little);
    r->length = Read32(entry + 4, little);
    r->offset = (int64_t)Read32(entry + 8, little) + walk->delta;
    // Nothing is compressed in this kind of file. length leaves out the 8 bytes of the chunk's
    // header, which stand at offset.
    r->inflatedLength = r->length;
    r->compression = 0;
    r->loadAt = -1;
  }
  // An archive holds Files and not cast members, so it goes to its list and skips the KEY* table.
  walk->step = strcmp(walk->container.codec, "APPL") == 0 ? kArchiveList : kFindKeys;
}

// ---- Afterburner: Fver, Fcdr, ABMP, FGEI, then the initial load segment.

static void AfterburnerSection(DirectorWalk *walk) {
  const char *name = kSections[walk->section];
  // A section takes at least its four letters and one byte of length.
  if (walk->at > walk->end || walk->end - walk->at < 5) return Fail(walk, std::string("no ") + name);
  uint64_t count = walk->end - walk->at < 9 ? walk->end - walk->at : 9;  // the code and a varint
  Request(walk, walk->at, count, kTookAfterburnerSection);
}

static void TookAfterburnerSection(DirectorWalk *walk) {
  const unsigned char *b = walk->buffer.data();
  const char *name = kSections[walk->section];
  if (Read32(b, walk->container.littleEndian) != Code(name)) return Fail(walk, std::string("no ") + name);
  size_t at = 4;
  uint32_t length;
  if (!ReadVarint(b, walk->got, &at, &length)) return Fail(walk, std::string(name) + "'s length is no number");
  // The body starts after the length bytes really used: a section at 12 with a two-byte length has
  // its body at 12 + 6 = 18.
  uint64_t body = walk->at + at;
  // The length of FGEI is read but not held to: the segment's extent comes from resource 2 of the
  // map.
  if (walk->section == 3) {
    walk->loadBody = body;  // resources' offsets count from here
    walk->step = kLoadSegment;
    return;
  }
  if (!Inside(walk, (int64_t)body, length)) return Fail(walk, std::string(name) + " reaches past the file's end");
  walk->at = body + length;
  // Fver is passed over by its length; nothing in it is read.
  if (walk->section == 0) {
    walk->section = 1;
    walk->step = kAfterburnerSection;
    return;
  }
  if (length > kDirectorLargestRead) return Fail(walk, std::string(name) + " is larger than 4 MiB");
  if (length == 0) return Fail(walk, std::string(name) + " is empty");
  Request(walk, body, length, walk->section == 1 ? kTookCompressions : kTookResourceMap);
}

static void TookCompressions(DirectorWalk *walk) {
  std::vector<unsigned char> table;
  int inflated = InflateInMemory(walk, kDirectorZlib, walk->buffer.data(), walk->got, kDirectorCompressionTableLimit,
                                 &table);
  // 0 means that the walk has already stopped with its reason, which a call of Fail here would
  // replace.
  if (inflated == 0) return;
  if (inflated < 0) return Fail(walk, "its compression table (Fcdr) cannot be inflated");
  int little = walk->container.littleEndian;
  if (table.size() < 2) return Fail(walk, "its compression table (Fcdr) is cut");
  uint32_t count = Read16(table.data(), little);
  // Two bytes of count, then 16 for each id: a 34-byte table holds at most 2.
  if (count > (table.size() - 2) / 16) return Fail(walk, "its compression table (Fcdr) is cut");
  for (uint32_t i = 0; i < count; ++i) {
    const unsigned char *id = table.data() + 2 + 16 * i;
    unsigned char canonical[16];
    // The id's first three fields follow the file's byte order and its last 8 bytes do not.
    // Writing the fields out big-endian lets one constant match both: 04 E9 99 AC in a
    // little-endian file becomes AC 99 E9 04.
    uint32_t first = Read32(id, little), second = Read16(id + 4, little), third = Read16(id + 6, little);
    unsigned char fields[8] = {(unsigned char)(first >> 24), (unsigned char)(first >> 16), (unsigned char)(first >> 8),
                               (unsigned char)first, (unsigned char)(second >> 8), (unsigned char)second,
                               (unsigned char)(third >> 8), (unsigned char)third};
    memcpy(canonical, fields, 8);
    memcpy(canonical + 8, id + 8, 8);
    // The map names a compression by its position in this table, so an unknown one keeps its place
    // as kOtherCompression. Leaving it out would shift all those behind it.
    walk->compressions.push_back(memcmp(canonical, kZlibId, 16) == 0     ? kDirectorZlib
                                 : memcmp(canonical, kStoredId, 16) == 0 ? kDirectorStored
                                                                          : kOtherCompression);
  }
  walk->section = 2;
  walk->step = kAfterburnerSection;
}

static void TookResourceMap(DirectorWalk *walk) {
  const unsigned char *b = walk->buffer.data();
  size_t at = 0;
  uint32_t kind, inflatedLength;
  // Two numbers stand before the zlib stream. The first is only read past, and the second limits
  // the inflation.
  if (!ReadVarint(b, walk->got, &at, &kind) || !ReadVarint(b, walk->got, &at, &inflatedLength))
    return Fail(walk, "its resource map (ABMP) is cut");
  if (inflatedLength > kDirectorMapLimit) return Fail(walk, "its resource map (ABMP) is larger than 16 MiB");
  std::vector<unsigned char> map;
  int inflated = InflateInMemory(walk, kDirectorZlib, b + at, walk->got - at, inflatedLength, &map);
  if (inflated == 0) return;
  if (inflated < 0) return Fail(walk, "its resource map (ABMP) cannot be inflated");
  const unsigned char *m = map.data();
  size_t size = map.size();
  at = 0;
  uint32_t first, second, count;
  // Only the third number, the count, is used; the other two are read to get past them.
  if (!ReadVarint(m, size, &at, &first) || !ReadVarint(m, size, &at, &second) || !ReadVarint(m, size, &at, &count))
    return Fail(walk, "its resource map (ABMP) is cut");
  // An entry takes at least 9 bytes, five varints of one byte or more and a four-letter code, so
  // 90 bytes left hold at most 10. This also limits the reserve below.
  if (count > (size - at) / 9) return Fail(walk, "its resource map (ABMP) says more entries than it holds");
  walk->resources.reserve(count);
  for (uint32_t i = 0; i < count; ++i) {
    DirectorResource r;
    uint32_t offset, compression;
    if (!ReadVarint(m, size, &at, &r.id) || !ReadVarint(m, size, &at, &offset) ||
        !ReadVarint(m, size, &at, &r.length) || !ReadVarint(m, size, &at, &r.inflatedLength) ||
        !ReadVarint(m, size, &at, &compression) || size - at < 4)
      return Fail(walk, "its resource map (ABMP) is cut");
    r.code = Read32(m + at, walk->container.littleEndian);
    at += 4;
    // A stored 0xFFFFFFFF becomes -1 through the signed type. StoredRange refuses negative
    // offsets, and such a resource is found through its loadAt.
    r.offset = (int32_t)offset;  // -1: in the initial load segment
    r.compression = compression;
    r.loadAt = -1;
    walk->resources.push_back(r);
  }
  // A stable sort keeps entries of equal id in the map's order, so that unique leaves the first
  // one listed. FindResource needs both the order and the absence of doubles.
  std::stable_sort(walk->resources.begin(), walk->resources.end(),
                   [](const DirectorResource &a, const DirectorResource &b) { return a.id < b.id; });
  walk->resources.erase(std::unique(walk->resources.begin(), walk->resources.end(),
                                    [](const DirectorResource &a, const DirectorResource &b) { return a.id == b.id; }),
                        walk->resources.end());
  walk->section = 3;
  walk->step = kAfterburnerSection;
}

// The input range of an Afterburner resource's stored bytes: 1, or 0 when
// they do not lie within the container.
static int StoredRange(const DirectorWalk *walk, const DirectorResource *r, uint64_t *at) {
  // Offsets count from the body of FGEI, so loadBody has to be set. A resource of the load segment
  // has a negative offset and no range of its own.
  if (r->offset < 0 || (uint64_t)r->offset > walk->end - walk->loadBody) return 0;
  *at = walk->loadBody + (uint64_t)r->offset;
  return Inside(walk, (int64_t)*at, r->length);
}

static void LoadSegment(DirectorWalk *walk) {
  // The initial load segment is the resource with id 2.
  int64_t index = FindResource(walk, 2);
  if (index < 0) return Fail(walk, "its resource map lists no initial load segment");
  const DirectorResource *r = &walk->resources[(size_t)index];
  uint64_t at;
  if (r->length == 0 || !StoredRange(walk, r, &at))
    return Fail(walk, "its initial load segment lies past the file's end");
  if (r->inflatedLength > kDirectorLoadSegmentLimit)
    return Fail(walk, "its initial load segment is larger than 32 MiB");
  int compression = CompressionOf(walk, r->compression);
  if (compression == kOtherCompression) return Fail(walk, "its initial load segment is compressed in a way not known");
  uint64_t room = r->inflatedLength;
  if (walk->unpacked && walk->unpacked->limit != UINT64_MAX && room > walk->unpacked->left)
    room = walk->unpacked->left + 1;  // one more, so that the inflation meets the bound and says so
  walk->load.resize((size_t)room);
  // ReportCompressed needs the segment's own entry later, for movies that lie inside it.
  walk->loadIndex = index;
  // This inflation stays open across several reads. TookLoadPiece ends it after the last piece,
  // and EndDirectorWalk does so when the walk is given up in between.
  if (!StartDirectorInflation(&walk->loadInflation, (DirectorCompression)compression, r->inflatedLength,
                              walk->unpacked))
    return Stop(walk, walk->loadInflation.failure);
  walk->loadRead = at;
  walk->loadLeft = r->length;
  walk->loadMade = 0;
  // Longer segments come in pieces: at 4 MiB a read, 10 MiB arrive as 4, 4 and 2.
  Request(walk, at, walk->loadLeft < kDirectorLargestRead ? walk->loadLeft : kDirectorLargestRead, kTookLoadPiece);
}

// Where each resource the segment holds lies in it: a varint id, then as
// many bytes as the map says it stores, to the segment's end.
static void ReadLoadSegment(DirectorWalk *walk) {
  const unsigned char *s = walk->load.data();
  size_t size = walk->load.size(), at = 0;
  // Each round reads at least one byte of id, so the loop ends even when resources are empty. An
  // id in byte 0 with a stored length of 10 gives loadAt 1, and the next id is read at 11.
  while (at < size) {
    uint32_t id;
    if (!ReadVarint(s, size, &at, &id)) return Note(walk, "its initial load segment is cut");
    int64_t index = FindResource(walk, id);
    // The segment does not say how long a resource is, only the map does. An unknown id therefore
    // ends the reading, and those found before it stay usable.
    if (index < 0) return Note(walk, "its initial load segment holds a resource that its map does not list");
    DirectorResource *r = &walk->resources[(size_t)index];
    if (r->length > size - at) return Note(walk, "its initial load segment is cut");
    // An id that comes twice keeps its first place, yet the second copy is still stepped over.
    if (r->loadAt < 0) r->loadAt = (int64_t)at;
    at += r->length;
  }
}

static void TookLoadPiece(DirectorWalk *walk) {
  DirectorInflation *inflation = &walk->loadInflation;
  size_t inAt = 0, made = 0;
  int result;
  for (;;) {
    size_t taken, madeNow;
    result = InflateDirectorBytes(inflation, walk->buffer.data() + inAt, walk->got - inAt, &taken,
                                  walk->load.data() + walk->loadMade, walk->load.size() - walk->loadMade, &madeNow);
    inAt += taken;
    made += madeNow;
    walk->loadMade += madeNow;
    // The loop leaves with a result of 1 when the piece is used up and the stream goes on.
    if (result <= 0 || (taken == 0 && madeNow == 0)) break;
  }
  if (!SpendWork(walk, made)) return;
  walk->loadRead += walk->got;
  walk->loadLeft -= walk->got;
  // Asks for the next piece only while the stream wants more and the map says that more is stored.
  // The inflation keeps its state in between.
  if (result > 0 && walk->loadLeft > 0)
    return Request(walk, walk->loadRead, walk->loadLeft < kDirectorLargestRead ? walk->loadLeft : kDirectorLargestRead,
                   kTookLoadPiece);
  const char *failure = inflation->failure;
  EndDirectorInflation(inflation);
  // Cut to what really came out, since ReadLoadSegment takes the vector's size as the segment's
  // end.
  walk->load.resize(walk->loadMade);
  if (failure == kUnpackedBoundReached) {
    walk->boundReached = 'u';
    return Stop(walk, failure);
  }
  if (failure == kStreamEndsEarly) result = 0;  // its resources are read from what it made
  if (result < 0) return Fail(walk, "its initial load segment cannot be inflated");
  // Still wanting more with no stored bytes left: the resources that did come out are read all the
  // same.
  if (result > 0) Note(walk, "its initial load segment is cut");
  ReadLoadSegment(walk);
  walk->step = kFindKeys;
}

// ---- Resources, either kind: fetched whole (bounded), then resumes.

static const unsigned char kNothing[1] = {0};

static void Fetch(DirectorWalk *walk, size_t index, int resumes) {
  // fetchedBytes stays null unless the resource could be had, and that is how the resuming step
  // learns of a failure: nothing is noted here. The step is set to resumes up front, so every
  // early return below leads there. Where bytes must be read, Request replaces it with kTookFetch.
  walk->fetchedBytes = nullptr;
  walk->fetchedCount = 0;
  walk->fetchResumes = resumes;
  walk->fetchIndex = index;
  walk->step = resumes;
  const DirectorResource *r = &walk->resources[index];
  if (!walk->afterburner) {
    if (!Inside(walk, r->offset, 8 + (uint64_t)r->length) || 8 + (uint64_t)r->length > kDirectorLargestRead) return;
    return Request(walk, (uint64_t)r->offset, 8 + (uint64_t)r->length, kTookFetch);
  }
  if (r->loadAt >= 0) {
    // Points into walk->load without a copy, already inflated, so length and not inflatedLength is
    // its size.
    walk->fetchedBytes = walk->load.data() + r->loadAt;
    walk->fetchedCount = r->length;
    return;
  }
  uint64_t at;
  if (!StoredRange(walk, r, &at) || r->length > kDirectorLargestRead) return;
  if (r->length == 0) {
    // An empty resource gets a pointer that is not null, so it is not taken for one that cannot be
    // read. Request would refuse its count of 0.
    walk->fetchedBytes = kNothing;
    return;
  }
  Request(walk, at, r->length, kTookFetch);
}

static void TookFetch(DirectorWalk *walk) {
  const DirectorResource *r = &walk->resources[walk->fetchIndex];
  const unsigned char *b = walk->buffer.data();
  walk->step = walk->fetchResumes;
  if (!walk->afterburner) {
    // The chunk's own header agrees with the map.
    int little = walk->container.littleEndian;
    // On a mismatch fetchedBytes stays null, and the resource counts as one that cannot be read.
    if (Read32(b, little) != r->code || Read32(b + 4, little) != r->length) return;
    // Points into walk->buffer, which the next request fills again, so the resuming step has to be
    // done with it before it asks for more.
    walk->fetchedBytes = b + 8;
    walk->fetchedCount = r->length;
    return;
  }
  int compression = CompressionOf(walk, r->compression);
  if (compression == kDirectorStored) {
    walk->fetchedBytes = b;
    walk->fetchedCount = r->length;
  } else if (compression == kDirectorZlib) {
    // One that cannot be inflated is passed over, as one that cannot be read.
    if (r->inflatedLength > kDirectorLargestRead ||
        InflateInMemory(walk, kDirectorZlib, b, walk->got, r->inflatedLength, &walk->fetched) <= 0)
      return;
    // An empty vector may have a null data(), which would read as a failure.
    walk->fetchedBytes = walk->fetched.empty() ? kNothing : walk->fetched.data();
    walk->fetchedCount = walk->fetched.size();
  }
}

// ---- KEY*, CAS*, CASt: the members and their XMED children.

static void FindKeys(DirectorWalk *walk) {
  int64_t index = FindCode(walk, "KEY*");
  if (index < 0) return Fail(walk, "no KEY* table");
  Fetch(walk, (size_t)index, kTookKeys);
}

static void TookKeys(DirectorWalk *walk) {
  if (!walk->fetchedBytes) return Fail(walk, "its KEY* table cannot be read");
  const unsigned char *k = walk->fetchedBytes;
  size_t size = walk->fetchedCount;
  int little = walk->container.littleEndian;
  if (size < 12) return Fail(walk, "its KEY* table is cut");
  uint32_t used = Read32(k + 8, little);
  // The table is a 12-byte header, with the number of used entries at 8, then 12 bytes for each:
  // child, owner and code.
  if (used > (size - 12) / 12) return Fail(walk, "its KEY* table says more entries than it holds");
  const uint32_t xmed = Code("XMED");
  for (uint32_t i = 0; i < used; ++i) {
    const unsigned char *entry = k + 12 + 12 * (size_t)i;
    uint32_t child = Read32(entry, little), owner = Read32(entry + 4, little);
    if (Read32(entry + 8, little) != xmed) continue;
    // Some files have child and owner the other way round.
    int64_t c = FindResource(walk, child), o = FindResource(walk, owner);
    // Turned round only when the child is no XMED in the map and the owner is. If neither is, the
    // pair stays as it was read and NextChild notes it.
    if ((c < 0 || walk->resources[(size_t)c].code != xmed) && o >= 0 && walk->resources[(size_t)o].code == xmed) {
      uint32_t swap = child;
      child = owner;
      owner = swap;
    }
    // Owner in the high half and child in the low half, so sorting puts each owner's children side
    // by side. Owner 5 with child 9 is 0x500000009.
    walk->ownersAndChildren.push_back((uint64_t)owner << 32 | child);
  }
  std::vector<uint64_t> &pairs = walk->ownersAndChildren;
  std::sort(pairs.begin(), pairs.end());
  pairs.erase(std::unique(pairs.begin(), pairs.end()), pairs.end());
  for (size_t i = 0; i < walk->resources.size(); ++i)
    if (walk->resources[i].code == Code("CAS*")) walk->castLists.push_back((uint32_t)i);
  // One mark for each resource, by position and not by id, as AddMember uses it.
  walk->seenMembers.assign(walk->resources.size(), 0);
  walk->step = kNextList;
}

// Takes the CASt resource id as a member to read, numbered so, once.
static void AddMember(DirectorWalk *walk, uint32_t id, uint32_t number) {
  int64_t index = FindResource(walk, id);
  // Ids that are not in the map, are no CASt or were taken before are passed over silently. The
  // first cast list to name a member therefore gives it its number.
  if (index < 0 || walk->resources[(size_t)index].code != Code("CASt") || walk->seenMembers[(size_t)index]) return;
  walk->seenMembers[(size_t)index] = 1;
  // The resource's position in the high half, the member's number in the low half; NextMember
  // takes them apart again.
  walk->members.push_back((uint64_t)index << 32 | number);
}

static void NextList(DirectorWalk *walk) {
  // Each list is fetched and taken before the next one, and TookList comes back here. Only when
  // all are done are the members without a number added, so that a number from a list wins.
  if (walk->nextList < walk->castLists.size()) return Fetch(walk, walk->castLists[walk->nextList++], kTookList);
  // Members with an XMED that no cast list names, unnumbered.
  for (uint64_t pair : walk->ownersAndChildren) AddMember(walk, (uint32_t)(pair >> 32), 0);
  walk->step = kNextMember;
}

static void TookList(DirectorWalk *walk) {
  walk->step = kNextList;
  if (!walk->fetchedBytes) return Note(walk, "a cast list (CAS*) cannot be read");
  // Always big-endian: slot i is member i + 1.
  for (size_t i = 0; i < walk->fetchedCount / 4; ++i) {
    uint32_t id = Read32(walk->fetchedBytes + 4 * i, 0);
    // A zero is an empty slot. It adds no member but still counts, so the slots 7, 0, 9 give
    // members 1 and 3.
    if (id != 0) AddMember(walk, id, (uint32_t)(i + 1));
  }
}

static void NextMember(DirectorWalk *walk) {
  // With the last member done the container is finished, and the next queued file follows if there
  // is one.
  if (walk->nextMember >= walk->members.size()) {
    walk->step = kNextContainer;
    return;
  }
  uint64_t member = walk->members[walk->nextMember++];
  walk->memberNumber = (uint32_t)member;
  Fetch(walk, (size_t)(member >> 32), kTookMember);
}

// Item 1 of a member's info list, its name: a Pascal string.
static std::string InfoName(const unsigned char *info, uint64_t size) {
  // Every offset is checked against what is left before it is used, and a list that does not fit
  // gives an empty name and no note.
  if (size < 4) return "";
  uint64_t table = Read32(info, 0);
  if (table > size || size - table < 2) return "";
  uint64_t count = Read16(info + table, 0), offsets = table + 2;
  // There is one offset more than there are items, the last one marking the end of the last item.
  // Item 1 needs a count of at least 2.
  if (count < 2 || (size - offsets) / 4 < count + 1) return "";
  uint64_t items = offsets + 4 * count + 4, area = size - items;
  uint64_t from = Read32(info + offsets + 4, 0), to = Read32(info + offsets + 8, 0);  // to the next item
  if (from > to || to > area || to == from) return "";
  const unsigned char *item = info + items + from;
  // The length byte is clipped to the item: in an item of 6 bytes, a length byte of 9 gives 5
  // characters.
  uint64_t length = item[0] < to - from - 1 ? item[0] : to - from - 1;
  return std::string((const char *)item + 1, (size_t)length);
}

static void TookMember(DirectorWalk *walk) {
  walk->step = kNextMember;
  const DirectorResource *r = &walk->resources[walk->fetchIndex];
  if (!walk->fetchedBytes) return Note(walk, "cast member " + std::to_string(walk->memberNumber) + " cannot be read");
  const unsigned char *m = walk->fetchedBytes;
  uint64_t size = walk->fetchedCount;
  // Director 5 and later, big-endian: type, info length, specific length. A
  // Flash member is an Xtra (15) whose specific data begins with the symbol "flash".
  if (size < 12 || Read32(m, 0) != 15) return;
  uint64_t infoLength = Read32(m + 4, 0), specificLength = Read32(m + 8, 0);
  const std::string malformed = "cast member " + std::to_string(walk->memberNumber) + "'s CASt is malformed";
  // Both lengths are 64 bits wide here, so their sum cannot wrap. The specific data needs 4 bytes
  // for the length of its symbol.
  if (infoLength + specificLength > size - 12 || specificLength < 4) return Note(walk, malformed);
  const unsigned char *specific = m + 12 + infoLength;
  uint64_t symbolLength = Read32(specific, 0);
  if (symbolLength > specificLength - 4) return Note(walk, malformed);
  // Another Xtra is an ordinary member, so it is passed over without a note.
  if (symbolLength != 5 || memcmp(specific + 4, "flash", 5) != 0) return;
  walk->memberName = InfoName(m + 12, infoLength);
  uint64_t owner = (uint64_t)r->id << 32;
  std::vector<uint64_t> &pairs = walk->ownersAndChildren;
  // The pairs of one owner lie between its id and the next id in the high half: for id 5, from
  // 0x500000000 up to but not including 0x600000000. It is the CASt's resource id that owns them,
  // not the member's number.
  walk->nextChild = (size_t)(std::lower_bound(pairs.begin(), pairs.end(), owner) - pairs.begin());
  walk->childEnd = (size_t)(std::lower_bound(pairs.begin(), pairs.end(), owner + (1ull << 32)) - pairs.begin());
  // A Flash member with no XMED holds no movie here and is listed as linked.
  if (walk->nextChild == walk->childEnd) {
    DirectorLinkedMember linked = {walk->container.offset, walk->fileName, walk->memberNumber, walk->memberName};
    walk->linkedMembers.push_back(linked);
    return;
  }
  walk->step = kNextChild;
}

// The movie's record, but for where its bytes are.
static DirectorMovie MovieOf(const DirectorWalk *walk, const DirectorResource *xmed) {
  DirectorMovie movie = DirectorMovie();
  movie.containerOffset = walk->container.offset;
  memcpy(movie.codec, walk->container.codec, 5);
  movie.fileName = walk->fileName;
  movie.memberNumber = walk->memberNumber;
  movie.memberName = walk->memberName;
  movie.resourceId = xmed->id;
  return movie;
}

// Keeps the movie unless one with the same bytes was kept before.
static void Report(DirectorWalk *walk, const DirectorMovie &movie) {
  // Two XMEDs in one load segment share the segment's storedOffset and differ only in
  // payloadWithin, so the place is made of both.
  std::pair<uint64_t, uint64_t> place(movie.compressed ? movie.storedOffset : movie.payloadOffset,
                                      movie.payloadWithin);
  if (!walk->reported.insert(place).second) return;
  walk->movies.push_back(movie);
}

// An Afterburner XMED: its stored bytes, or those of the segment it is in.
static void ReportCompressed(DirectorWalk *walk, const DirectorResource *xmed) {
  DirectorMovie movie = MovieOf(walk, xmed);
  movie.compressed = 1;
  const DirectorResource *stored = xmed;
  // An XMED in the load segment has no stored bytes of its own. The movie's record then describes
  // the whole segment as what to inflate, with payloadWithin and payloadLength picking the XMED
  // out of the result.
  if (xmed->loadAt >= 0) {
    stored = &walk->resources[(size_t)walk->loadIndex];
    movie.payloadWithin = (uint64_t)xmed->loadAt;
    movie.payloadLength = xmed->length;
  } else {
    movie.payloadLength = xmed->inflatedLength;
  }
  int compression = CompressionOf(walk, stored->compression);
  if (compression == kOtherCompression)
    return Note(walk, "cast member " + std::to_string(walk->memberNumber) + "'s XMED is compressed in a way not known");
  if (!StoredRange(walk, stored, &movie.storedOffset))
    return Note(walk, "cast member " + std::to_string(walk->memberNumber) + "'s XMED lies past the file's end");
  // An empty XMED is neither a movie nor worth a note.
  if (movie.payloadLength == 0) return;
  movie.storedLength = stored->length;
  movie.inflatedLength = stored->inflatedLength;
  movie.compression = (DirectorCompression)compression;
  Report(walk, movie);
}

static void NextChild(DirectorWalk *walk) {
  while (walk->nextChild < walk->childEnd) {
    int64_t index = FindResource(walk, (uint32_t)walk->ownersAndChildren[walk->nextChild++]);
    if (index < 0 || walk->resources[(size_t)index].code != Code("XMED")) {
      Note(walk, "cast member " + std::to_string(walk->memberNumber) + "'s XMED is not in its map");
      continue;
    }
    const DirectorResource *r = &walk->resources[(size_t)index];
    if (walk->afterburner) {
      // Everything needed is in the map, so no bytes are asked for and the loop goes on with the
      // next child.
      ReportCompressed(walk, r);
      if (walk->ended) return;
      continue;
    }
    if (!Inside(walk, r->offset, 8 + (uint64_t)r->length)) {
      Note(walk, "cast member " + std::to_string(walk->memberNumber) + "'s XMED lies past the file's end");
      continue;
    }
    // Its chunk header and enough of the payload to see a movie 12 bytes in.
    walk->childIndex = (size_t)index;
    // 12 bytes to skip and 3 of signature make 15, so at most 23 bytes are read with the chunk's
    // header.
    return Request(walk, (uint64_t)r->offset, 8 + (r->length < 15 ? r->length : 15), kTookChild);
  }
  walk->step = kNextMember;
}

static void TookChild(DirectorWalk *walk) {
  walk->step = kNextChild;
  const DirectorResource *r = &walk->resources[walk->childIndex];
  const unsigned char *b = walk->buffer.data();
  int little = walk->container.littleEndian;
  if (Read32(b, little) != r->code || Read32(b + 4, little) != r->length)
    return Note(walk, "cast member " + std::to_string(walk->memberNumber) + "'s XMED is not where its map says");
  DirectorMovie movie = MovieOf(walk, r);
  movie.payloadOffset = (uint64_t)r->offset + 8;
  movie.payloadLength = r->length;
  // Stays at the payload's start when no signature is seen at either place, and the XMED is
  // reported all the same. In the buffer the payload begins at 8, so the second place is 8 + 12 =
  // 20.
  movie.movieOffset = movie.payloadOffset;
  if (r->length >= 3 && IsMovieSignature(b + 8)) movie.movieOffset = movie.payloadOffset;
  else if (r->length >= 15 && IsMovieSignature(b + 20)) movie.movieOffset = movie.payloadOffset + 12;
  if (r->length > 0) Report(walk, movie);
}

// ---- An APPL archive: List, Dict, then each File in turn.

static void ArchiveList(DirectorWalk *walk) {
  int64_t index = FindCode(walk, "List");
  // Without a List the Files are still found, by the second loop of QueueFiles, only without
  // names.
  if (index < 0) {
    walk->step = kQueueFiles;
    return;
  }
  Fetch(walk, (size_t)index, kTookArchiveList);
}

static void TookArchiveList(DirectorWalk *walk) {
  // Two zeros, two counts, its header's size (20) and an entry's (4 or 8),
  // then each entry's File resource id first, all in the file's order.
  const unsigned char *l = walk->fetchedBytes;
  size_t size = walk->fetchedCount;
  int little = walk->container.littleEndian;
  if (l && size >= 20) {
    uint32_t first = Read32(l + 8, little), second = Read32(l + 12, little);
    // The smaller of the two counts is used. The table is taken only if that many entries fit
    // behind the header; otherwise fileIds stays empty.
    uint32_t count = first < second ? first : second, header = Read16(l + 16, little), entry = Read16(l + 18, little);
    if (header >= 20 && entry >= 4 && header <= size && count <= (size - header) / entry)
      for (uint32_t i = 0; i < count; ++i) walk->fileIds.push_back(Read32(l + header + (size_t)i * entry, little));
  }
  int64_t index = FindCode(walk, "Dict");
  // Names are matched to ids by position, so without ids the Dict has no use.
  if (index < 0 || walk->fileIds.empty()) {
    walk->step = kQueueFiles;
    return;
  }
  Fetch(walk, (size_t)index, kTookArchiveNames);
}

// The last part of a path as Windows or the Mac writes it.
static std::string LastPart(const std::string &path) {
  size_t cut = path.find_last_of("\\/:");
  return cut == std::string::npos ? path : path.substr(cut + 1);
}

// The Dict's names: its count 16 bytes in, its first name at 56 + 8 ×
// count, each a u32 length and the bytes, padded to 4. 1 when they all fit.
static int ReadNames(const unsigned char *d, size_t size, int little, std::vector<std::string> *names) {
  names->clear();
  if (size < 20) return 0;
  uint64_t count = Read32(d + 16, little);
  // Keeps a made-up count, such as one read in the wrong byte order, from running the loop; it
  // also keeps the product below small.
  if (count > size / 8) return 0;
  uint64_t at = 56 + 8 * count;
  for (uint64_t i = 0; i < count; ++i) {
    if (at > size || size - at < 4) return 0;
    uint64_t length = Read32(d + at, little);
    if (length > size - at - 4) return 0;
    names->push_back(LastPart(std::string((const char *)d + at + 4, (size_t)length)));
    // Names are padded to a multiple of 4: a length of 5 takes 8 bytes, so at moves on by 4 + 8 =
    // 12.
    at += 4 + ((length + 3) & ~(uint64_t)3);
  }
  return 1;
}

static void TookArchiveNames(DirectorWalk *walk) {
  walk->step = kQueueFiles;
  if (!walk->fetchedBytes) return;
  // Its fixed fields are big-endian in some files and little-endian in others.
  int little = walk->container.littleEndian;
  // The container's own order is tried first. ReadNames clears the list before it starts, so
  // nothing of the first try mixes with the second.
  if (!ReadNames(walk->fetchedBytes, walk->fetchedCount, little, &walk->fileNames))
    ReadNames(walk->fetchedBytes, walk->fetchedCount, !little, &walk->fileNames);
}

static void QueueFile(DirectorWalk *walk, size_t index, const std::string &name) {
  const DirectorResource *r = &walk->resources[index];
  // The File's offset is where the embedded file's own header stands. An id of the List that names
  // some other kind of resource is dropped here.
  if (r->code != Code("File") || !Inside(walk, r->offset, kDirectorHeaderSize)) return;
  uint64_t at = (uint64_t)r->offset;
  // A File is queued once, by its offset, however often the List or the map names it.
  if (!walk->queuedFiles.insert(at).second) return;
  // The length runs to the input's end for now; TookHeader cuts it down to what the file's header
  // states.
  DirectorFile file = {at, walk->inputSize - at, {0}, name};
  walk->queue.push_back(file);
}

static void QueueFiles(DirectorWalk *walk) {
  // In the List's order, with the Dict's names; then any File it leaves out.
  for (size_t i = 0; i < walk->fileIds.size(); ++i) {
    int64_t index = FindResource(walk, walk->fileIds[i]);
    if (index >= 0) QueueFile(walk, (size_t)index, i < walk->fileNames.size() ? walk->fileNames[i] : "");
  }
  // Those queued above are turned away by queuedFiles, so they keep their names and their place in
  // the List's order.
  for (size_t i = 0; i < walk->resources.size(); ++i) QueueFile(walk, i, "");
  walk->step = kNextContainer;
}

// ---- The steps.

static void RunStep(DirectorWalk *walk) {
  // Each step has to leave another step, a request or the end behind, since Advance calls this
  // again at once while neither ended nor waiting is set.
  switch (walk->step) {
    case kNextContainer: return NextContainer(walk);
    case kTookHeader: return TookHeader(walk);
    case kFindMap: return FindMap(walk);
    case kTookMapHead: return TookMapHead(walk);
    case kTookMap: return TookMap(walk);
    case kAfterburnerSection: return AfterburnerSection(walk);
    case kTookAfterburnerSection: return TookAfterburnerSection(walk);
    case kTookCompressions: return TookCompressions(walk);
    case kTookResourceMap: return TookResourceMap(walk);
    case kLoadSegment: return LoadSegment(walk);
    case kTookLoadPiece: return TookLoadPiece(walk);
    case kFindKeys: return FindKeys(walk);
    case kTookKeys: return TookKeys(walk);
    case kNextList: return NextList(walk);
    case kTookList: return TookList(walk);
    case kNextMember: return NextMember(walk);
    case kTookMember: return TookMember(walk);
    case kNextChild: return NextChild(walk);
    case kTookChild: return TookChild(walk);
    case kArchiveList: return ArchiveList(walk);
    case kTookArchiveList: return TookArchiveList(walk);
    case kTookArchiveNames: return TookArchiveNames(walk);
    case kQueueFiles: return QueueFiles(walk);
    case kTookFetch: return TookFetch(walk);
  }
  // Reached only for a step value that no case names, and ends the walk so that Advance cannot
  // loop on it.
  walk->ended = 1;
}

// Runs the steps that need no bytes, up to the next that does or the end.
static void Advance(DirectorWalk *walk) {
  while (!walk->ended && !walk->waiting) RunStep(walk);
  if (walk->ended && walk->notesLeftOut) {
    // Pushed straight to the list, past the limit that Note keeps. The count is then cleared, so
    // the line is added once.
    walk->notes.push_back("and " + std::to_string(walk->notesLeftOut) + " more like these");
    walk->notesLeftOut = 0;
  }
}

// Runs at once up to the first request, so the caller can go straight to DirectorBytesWanted. The
// two bounds are kept by pointer and have to outlive the walk; either may be null, which means no
// bound.
void StartDirectorWalk(DirectorWalk *walk, uint64_t containerOffset, uint64_t containerLength, uint64_t inputSize,
                       Bound *work, Bound *unpacked) {
  *walk = DirectorWalk();
  walk->inputSize = inputSize;
  walk->work = work;
  walk->unpacked = unpacked;
  walk->loadIndex = -1;
  if (containerOffset > inputSize) {
    walk->failure = "it begins past the input's end";
    walk->ended = 1;
    return;
  }
  uint64_t left = inputSize - containerOffset;
  // Clipped to the input: a length of 500 at offset 800 of 1000 bytes becomes 200.
  DirectorFile first = {containerOffset, containerLength < left ? containerLength : left, {0}, ""};
  walk->queue.push_back(first);
  walk->step = kNextContainer;
  Advance(walk);
}

// Changes nothing in the walk, so asking twice gives the same range. On 1 the caller puts the
// bytes at the start of walk->buffer, which Request has made large enough, then calls
// GiveDirectorBytes.
int DirectorBytesWanted(const DirectorWalk *walk, uint64_t *at, size_t *count) {
  if (walk->ended || !walk->waiting) return 0;
  *at = walk->wantAt;
  *count = walk->wantCount;
  return 1;
}

void GiveDirectorBytes(DirectorWalk *walk, size_t got) {
  if (walk->ended || !walk->waiting) return;
  walk->waiting = 0;
  // A short read ends the whole walk, even inside an embedded file. Advance is still called below,
  // to add the line about notes left out.
  if (got < walk->wantCount) Stop(walk, "its bytes at " + Hex(walk->wantAt) + " could not be read");
  walk->got = got;
  Advance(walk);
}

void EndDirectorWalk(DirectorWalk *walk) {
  EndDirectorInflation(&walk->loadInflation);
  // Swapping with an empty vector gives the memory back, which clear() would not have to do. The
  // movies, linked members, files and notes stay for the caller to read.
  std::vector<unsigned char>().swap(walk->buffer);
  std::vector<unsigned char>().swap(walk->load);
  std::vector<unsigned char>().swap(walk->fetched);
  std::vector<DirectorResource>().swap(walk->resources);
  walk->ended = 1;
  walk->waiting = 0;
}
