#include "file_kinds.h"

#include <inttypes.h>
#include <stdio.h>
#include <string.h>

#include "movie_start.h"  // ProcessorHasSse2

#include "simd.h"

enum Kind { kDirector, kNsis, kInno, kInstallShield, kZip, k7z, kRar, kCab };

static const char *const kKindNames[kKindCount] = {
    "a Director or Shockwave movie", "an NSIS installer",  "an Inno Setup installer", "an InstallShield installer",
    "a zip archive with compressed members", "a 7z archive", "a RAR archive",  "a cab archive",
};

static const uint32_t kSignatureLength[kKindCount] = {12, 16, 21, 13, 10, 6, 6, 8};

static const unsigned kAllKinds = (1u << kKindCount) - 1;
static_assert(kLongestKindSignature == 21, "the longest of kSignatureLength");
static_assert(kKindCount <= 8, "kindsLedBy holds a bit for each kind");

// The first two bytes of every signature, and the kinds that begin with
// them: what the SSE2 search tests 64 offsets at a time.
enum { kLeadCount = 8 };
struct Lead {
  unsigned char first, second;
  unsigned kinds;
};
static const Lead kLeads[kLeadCount] = {
    {'R', 'I', 1u << kDirector},  {'X', 'F', 1u << kDirector}, {0xEF, 0xBE, 1u << kNsis},
    {'I', 'n', 1u << kInno | 1u << kInstallShield},            {'P', 'K', 1u << kZip},
    {'7', 'z', 1u << k7z},        {'R', 'a', 1u << kRar},      {'M', 'S', 1u << kCab},
};

static int Matches(const unsigned char *at, const char *text, uint32_t length) {
  return memcmp(at, text, length) == 0;
}

// 1 when the whole signature of `kind` stands at `at`, with `available`
// bytes from there on; reads none beyond them.
static int KindAt(int kind, const unsigned char *at, uint32_t available) {
  if (available < kSignatureLength[kind]) return 0;
  switch (kind) {
    case kDirector:
      // RIFX or its byte-swapped XFIR, a length, then the movie's type.
      return (Matches(at, "RIFX", 4) || Matches(at, "XFIR", 4)) &&
             (Matches(at + 8, "MV93", 4) || Matches(at + 8, "39VM", 4) || Matches(at + 8, "FGDM", 4) ||
              Matches(at + 8, "MDGF", 4));
    case kNsis:
      return Matches(at, "\xEF\xBE\xAD\xDE" "NullsoftInst", 16);
    case kInno:
      return Matches(at, "Inno Setup Setup Data", 21);
    case kInstallShield:
      return Matches(at, "InstallShield", 13);
    case kZip:
      // A local file header whose compression method is not 0: a zip of
      // stored members only may hold a projector as it is.
      return Matches(at, "PK\x03\x04", 4) && (at[8] | at[9]) != 0;
    case k7z:
      return Matches(at, "7z\xBC\xAF\x27\x1C", 6);
    case kRar:
      return Matches(at, "Rar!\x1A\x07", 6);
    case kCab:
      return Matches(at, "MSCF\0\0\0\0", 8);
  }
  return 0;
}

void StartKindSearch(KindSearch *search) {
  memset(search, 0, sizeof *search);
  for (int l = 0; l < kLeadCount; ++l) search->kindsLedBy[kLeads[l].first] |= (uint8_t)kLeads[l].kinds;
  search->fast = ProcessorHasSse2();
}

// Kind found at offset: it is looked for no more.
static void Found(KindSearch *search, int kind, uint64_t offset) {
  search->found |= 1u << kind;
  search->firstSeen[kind] = offset;
  for (int b = 0; b < 256; ++b) search->kindsLedBy[b] &= (uint8_t)~(1u << kind);
}

// Confirms the kinds still looked for that begin with bytes[o], with
// bytes[0..count) at hand and bytes[0] at input offset base. 1 when one is
// found.
static int Confirm(KindSearch *search, const unsigned char *bytes, uint32_t o, uint32_t count, uint64_t base) {
  for (unsigned kinds = search->kindsLedBy[bytes[o]]; kinds; kinds &= kinds - 1) {
    int kind = __builtin_ctz(kinds);
    if (KindAt(kind, bytes + o, count - o)) {
      Found(search, kind, base + o);
      return 1;  // no two signatures begin at one offset
    }
  }
  return 0;
}

// Offsets from..to-1, one at a time.
static void SearchPlain(KindSearch *search, const unsigned char *bytes, uint32_t from, uint32_t to, uint32_t count,
                        uint64_t base) {
  for (uint32_t o = from; o < to; ++o)
    if (search->kindsLedBy[bytes[o]] && Confirm(search, bytes, o, count, base) && search->found == kAllKinds) return;
}

#ifdef TINDREL_HAVE_SSE2_CODE
// Most bytes begin no signature, and few pairs begin one, so 64 offsets at
// a time are tested for the first two bytes of the kinds still looked for;
// only where a pair stands is the rest looked at. Every offset is still
// examined.
TINDREL_TARGET("sse2") static void SearchSse2(KindSearch *search, const unsigned char *bytes, uint32_t count,
                                                      uint64_t base) {
  uint32_t o = 0;
  for (;;) {
    // The pairs of the kinds not found yet; the spare places repeat one.
    __m128i first[kLeadCount], second[kLeadCount];
    int leads = 0;
    for (int l = 0; l < kLeadCount; ++l) {
      if (!(kLeads[l].kinds & ~search->found)) continue;
      first[leads] = _mm_set1_epi8((char)kLeads[l].first);
      second[leads] = _mm_set1_epi8((char)kLeads[l].second);
      ++leads;
    }
    if (leads == 0) return;  // every kind found
    for (int l = leads; l < kLeadCount; ++l) first[l] = first[0], second[l] = second[0];
    int foundOne = 0;
    // Offsets o..o+63 read bytes[o..o+64].
    for (; !foundOne && count - o > 64; o += 64) {
      __m128i pair[4];
      for (int k = 0; k < 4; ++k) {
        __m128i at = _mm_loadu_si128((const __m128i *)(bytes + o + 16 * k));
        __m128i next = _mm_loadu_si128((const __m128i *)(bytes + o + 16 * k + 1));
        __m128i hit = _mm_and_si128(_mm_cmpeq_epi8(at, first[0]), _mm_cmpeq_epi8(next, second[0]));
        for (int l = 1; l < kLeadCount; ++l)
          hit = _mm_or_si128(hit, _mm_and_si128(_mm_cmpeq_epi8(at, first[l]), _mm_cmpeq_epi8(next, second[l])));
        pair[k] = hit;
      }
      __m128i any = _mm_or_si128(_mm_or_si128(pair[0], pair[1]), _mm_or_si128(pair[2], pair[3]));
      if (_mm_movemask_epi8(any) == 0) continue;
      uint64_t candidates = 0;
      for (int k = 0; k < 4; ++k) candidates |= (uint64_t)(unsigned)_mm_movemask_epi8(pair[k]) << (16 * k);
      // The rest of these 64 go on with fewer kinds; then the pairs are made anew.
      for (; candidates; candidates &= candidates - 1)
        foundOne |= Confirm(search, bytes, o + (uint32_t)__builtin_ctzll(candidates), count, base);
    }
    if (!foundOne) break;
    if (search->found == kAllKinds) return;
  }
  SearchPlain(search, bytes, o, count, count, base);
}
#else
static void SearchSse2(KindSearch *search, const unsigned char *bytes, uint32_t count, uint64_t base) {
  SearchPlain(search, bytes, 0, count, count, base);
}
#endif

void SearchKinds(KindSearch *search, const unsigned char *bytes, uint32_t count, uint64_t offset) {
  const uint32_t kKeep = kLongestKindSignature - 1;
  if (count == 0 || search->found == kAllKinds) return;
  // The offsets kept from before, now with the bytes after them. Those
  // whose signature lay whole in the bytes before are confirmed again, to
  // the same answer.
  if (search->carried) {
    unsigned char stitched[2 * kKeep];
    uint32_t taken = count < kKeep ? count : kKeep;
    if (search->carried > kKeep) return;  // never so: the carry holds no more
    memcpy(stitched, search->carry, search->carried);
    memcpy(stitched + search->carried, bytes, taken);
    SearchPlain(search, stitched, 0, search->carried, search->carried + taken, offset - search->carried);
  }
  if (search->fast)
    SearchSse2(search, bytes, count, offset);
  else
    SearchPlain(search, bytes, 0, count, count, offset);
  // Keep the last kKeep bytes of the input so far: a signature the next
  // block ends begins in them.
  if (count >= kKeep) {
    memcpy(search->carry, bytes + count - kKeep, kKeep);
    search->carried = kKeep;
  } else {
    uint32_t old = search->carried + count > kKeep ? kKeep - count : search->carried;
    memmove(search->carry, search->carry + search->carried - old, old);
    memcpy(search->carry + old, bytes, count);  // old + count <= kKeep
    search->carried = old + count;
  }
}

int KindsFound(const KindSearch *search, FoundKind *found, int room) {
  // The kinds found, by their offsets: few enough to sort by insertion.
  int order[kKindCount], n = 0;
  for (int kind = 0; kind < kKindCount; ++kind) {
    if (!(search->found & 1u << kind)) continue;
    int at = n++;
    for (; at > 0 && search->firstSeen[order[at - 1]] > search->firstSeen[kind]; --at) order[at] = order[at - 1];
    order[at] = kind;
  }
  int written = n < room ? n : room;
  for (int i = 0; i < written; ++i) {
    found[i].what = kKindNames[order[i]];
    found[i].offset = search->firstSeen[order[i]];
  }
  return written;
}

void AppendKindNotes(const KindSearch *search, std::vector<std::string> *notes) {
  FoundKind found[kKindCount];
  int count = KindsFound(search, found, kKindCount);
  for (int i = 0; i < count; ++i) {
    char note[128];  // the longest is 103 bytes
    snprintf(note, sizeof note, "no whole movie; it holds the signature of %s at ofs=%" PRIx64, found[i].what,
             found[i].offset);
    notes->push_back(note);
  }
}
