#include "movie_start.h"

#include "simd.h"

const MovieRules kProjectorRules = {10, 0, 2, 0};

MovieRules RulesUpToVersion(uint8_t highestVersion) {
  MovieRules rules = {highestVersion, highestVersion >= kFirstLzmaVersion, 0, 1};
  return rules;
}

int IsMovieSignature(const MovieRules *rules, const unsigned char *bytes, uint32_t o) {
  if (bytes[o + 1] != 'W' || bytes[o + 2] != 'S') return 0;
  unsigned char first = bytes[o];
  if (first == 'F' || first == 'C' || (first == 'Z' && rules->findsLzma)) return 1;
  if (!rules->findsEncrypted) return 0;
  return first == 'f' || first == 'c' || (first == 'z' && rules->findsLzma);
}

uint32_t FindSignaturePlain(const MovieRules *rules, const unsigned char *bytes, uint32_t from, uint32_t last) {
  uint32_t o = from;
  while (o <= last && !IsMovieSignature(rules, bytes, o)) ++o;
  return o;
}

#ifdef TINDREL_HAVE_SSE2_CODE
int ProcessorHasSse2() {
#ifdef TINDREL_HAVE_AVX2_CODE
  unsigned eax, ebx, ecx, edx;
  if (!__get_cpuid(1, &eax, &ebx, &ecx, &edx)) return 0;
  return (edx & bit_SSE2) != 0;
#else
  return 1;  // WebAssembly SIMD: the module runs only where the browser has it
#endif
}

static const uint32_t kNoSignature = UINT32_MAX;

// The first of the offsets o + n, for each bit n set in candidates (where
// "WS" follows), at which a signature stands; kNoSignature when none.
static uint32_t FirstSignatureAmong(const MovieRules *rules, const unsigned char *bytes, uint32_t o,
                                    uint64_t candidates) {
  for (; candidates; candidates &= candidates - 1) {
    uint32_t c = o + (uint32_t)__builtin_ctzll(candidates);
    if (IsMovieSignature(rules, bytes, c)) return c;
  }
  return kNoSignature;
}

// Most of a projector is machine code in which "WS" is rare, so 64 offsets
// at a time are first tested for W and S after them; only where that pair
// stands is the first letter looked at. Every offset is still examined.
TINDREL_TARGET("sse2") uint32_t FindSignatureSse2(const MovieRules *rules, const unsigned char *bytes,
                                                          uint32_t from, uint32_t last) {
  const __m128i w = _mm_set1_epi8('W'), s = _mm_set1_epi8('S');
  uint32_t o = from;
  // A block of offsets o..o+63 reads bytes[o+1..o+65], within bytes[last + 2].
  for (; o <= last && last - o >= 63; o += 64) {
    __m128i pair[4];
    for (int k = 0; k < 4; ++k) {
      const unsigned char *at = bytes + o + 16 * k;
      pair[k] = _mm_and_si128(_mm_cmpeq_epi8(_mm_loadu_si128((const __m128i *)(at + 1)), w),
                              _mm_cmpeq_epi8(_mm_loadu_si128((const __m128i *)(at + 2)), s));
    }
    __m128i any = _mm_or_si128(_mm_or_si128(pair[0], pair[1]), _mm_or_si128(pair[2], pair[3]));
    if (_mm_movemask_epi8(any) == 0) continue;
    uint64_t candidates = 0;
    for (int k = 0; k < 4; ++k) candidates |= (uint64_t)(unsigned)_mm_movemask_epi8(pair[k]) << (16 * k);
    uint32_t found = FirstSignatureAmong(rules, bytes, o, candidates);
    if (found != kNoSignature) return found;
  }
  return FindSignaturePlain(rules, bytes, o, last);
}

#ifdef TINDREL_HAVE_AVX2_CODE
// AVX2 takes the processor's AVX and AVX2, and a system that saves the
// 32-byte registers across task switches: it says so with OSXSAVE, and XCR0
// then shows both the 16-byte (bit 1) and the 32-byte (bit 2) state kept.
int ProcessorHasAvx2() {
  unsigned eax, ebx, ecx, edx;
  if (!__get_cpuid(1, &eax, &ebx, &ecx, &edx)) return 0;
  if (!(ecx & bit_OSXSAVE) || !(ecx & bit_AVX)) return 0;
  unsigned xcr0Low, xcr0High;
  __asm__ volatile("xgetbv" : "=a"(xcr0Low), "=d"(xcr0High) : "c"(0));
  if ((xcr0Low & 6) != 6) return 0;
  if (!__get_cpuid_count(7, 0, &eax, &ebx, &ecx, &edx)) return 0;
  return (ebx & bit_AVX2) != 0;
}

// The SSE2 search in 32-byte vectors, two of them for the 64 offsets of a
// step: steps of 128 measured no faster, and take more of the eight vector
// registers that a 32-bit build has.
__attribute__((target("avx2"))) uint32_t FindSignatureAvx2(const MovieRules *rules, const unsigned char *bytes,
                                                          uint32_t from, uint32_t last) {
  const __m256i w = _mm256_set1_epi8('W'), s = _mm256_set1_epi8('S');
  uint32_t o = from;
  // A block of offsets o..o+63 reads bytes[o+1..o+65], within bytes[last + 2].
  for (; o <= last && last - o >= 63; o += 64) {
    const unsigned char *at = bytes + o;
    __m256i low = _mm256_and_si256(_mm256_cmpeq_epi8(_mm256_loadu_si256((const __m256i *)(at + 1)), w),
                                   _mm256_cmpeq_epi8(_mm256_loadu_si256((const __m256i *)(at + 2)), s));
    __m256i high = _mm256_and_si256(_mm256_cmpeq_epi8(_mm256_loadu_si256((const __m256i *)(at + 33)), w),
                                    _mm256_cmpeq_epi8(_mm256_loadu_si256((const __m256i *)(at + 34)), s));
    __m256i any = _mm256_or_si256(low, high);
    if (_mm256_testz_si256(any, any)) continue;
    uint64_t candidates =
        (uint64_t)(unsigned)_mm256_movemask_epi8(low) | (uint64_t)(unsigned)_mm256_movemask_epi8(high) << 32;
    uint32_t found = FirstSignatureAmong(rules, bytes, o, candidates);
    if (found != kNoSignature) return found;
  }
  return FindSignaturePlain(rules, bytes, o, last);
}
#else
int ProcessorHasAvx2() { return 0; }

uint32_t FindSignatureAvx2(const MovieRules *rules, const unsigned char *bytes, uint32_t from, uint32_t last) {
  return FindSignatureSse2(rules, bytes, from, last);
}
#endif  // TINDREL_HAVE_AVX2_CODE
#else
int ProcessorHasSse2() { return 0; }
int ProcessorHasAvx2() { return 0; }

uint32_t FindSignatureSse2(const MovieRules *rules, const unsigned char *bytes, uint32_t from, uint32_t last) {
  return FindSignaturePlain(rules, bytes, from, last);
}

uint32_t FindSignatureAvx2(const MovieRules *rules, const unsigned char *bytes, uint32_t from, uint32_t last) {
  return FindSignaturePlain(rules, bytes, from, last);
}
#endif

SignatureSearch BestSignatureSearch() {
  // Asked once: the processor does not change, and each scan asks again.
  static const SignatureSearch best = ProcessorHasAvx2() ? kAvx2Search
                                    : ProcessorHasSse2() ? kSse2Search
                                                         : kPlainSearch;
  return best;
}

uint32_t FindSignature(const MovieRules *rules, SignatureSearch search, const unsigned char *bytes, uint32_t from,
                       uint32_t last) {
  switch (search) {
    case kAvx2Search:
      return FindSignatureAvx2(rules, bytes, from, last);
    case kSse2Search:
      return FindSignatureSse2(rules, bytes, from, last);
    default:
      return FindSignaturePlain(rules, bytes, from, last);
  }
}

uint32_t ReadLittleEndian32(const unsigned char *bytes) {
  return (uint32_t)bytes[0] | (uint32_t)bytes[1] << 8 | (uint32_t)bytes[2] << 16 | (uint32_t)bytes[3] << 24;
}

int ReadMovieStart(const MovieRules *rules, const unsigned char *header, uint64_t remaining, MovieStart *start) {
  uint8_t version = header[3];  // with 3 bytes remaining, this is the zero after the input
  int encrypted = header[0] >= 'a' && header[0] <= 'z';
  char kind = encrypted ? (char)(header[0] - 'a' + 'A') : (char)header[0];
  uint8_t lowest = kind == 'Z' ? kFirstLzmaVersion : 1;
  if (version < lowest || version > rules->highestVersion) return 0;
  // The FileLength field must lie within the input and the zero after it.
  if (remaining < 7) return 0;
  int32_t fileLength = (int32_t)ReadLittleEndian32(header + 4);
  if (fileLength <= 0) return 0;
  uint64_t stored = (uint64_t)fileLength;
  if (kind == 'Z') {
    if (remaining < kLongestHeaderRead) return 0;
    stored = kLzmaHeaderSize + (uint64_t)ReadLittleEndian32(header + 8);
  }
  start->kind = kind;
  start->encrypted = encrypted;
  start->version = version;
  start->fileLength = fileLength;
  // A movie that runs past the input is written up to the input's last byte.
  start->writeLength = stored < remaining ? stored : remaining;
  return 1;
}
