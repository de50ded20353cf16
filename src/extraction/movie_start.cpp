#include "movie_start.h"

#if defined(__i386__) || defined(__x86_64__)
#include <cpuid.h>
#include <emmintrin.h>
#define TINDREL_HAVE_SSE2_CODE 1
#endif

static const uint8_t kHighestVersion = 10;

int IsMovieSignature(const unsigned char *bytes, uint32_t o) {
  if (bytes[o + 1] != 'W' || bytes[o + 2] != 'S') return 0;
  return bytes[o] == 'F' || bytes[o] == 'C';
}

uint32_t FindSignaturePlain(const unsigned char *bytes, uint32_t from, uint32_t last) {
  uint32_t o = from;
  while (o <= last && !IsMovieSignature(bytes, o)) ++o;
  return o;
}

#ifdef TINDREL_HAVE_SSE2_CODE
int ProcessorHasSse2() {
  unsigned eax, ebx, ecx, edx;
  if (!__get_cpuid(1, &eax, &ebx, &ecx, &edx)) return 0;
  return (edx & bit_SSE2) != 0;
}

// Most of a projector is machine code in which "WS" is rare, so 64 offsets
// at a time are first tested for W and S after them; only where that pair
// stands is the first letter looked at. Every offset is still examined.
__attribute__((target("sse2"))) uint32_t FindSignatureSse2(const unsigned char *bytes, uint32_t from,
                                                          uint32_t last) {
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
    for (; candidates; candidates &= candidates - 1) {
      uint32_t c = o + (uint32_t)__builtin_ctzll(candidates);
      if (IsMovieSignature(bytes, c)) return c;
    }
  }
  return FindSignaturePlain(bytes, o, last);
}
#else
int ProcessorHasSse2() { return 0; }

uint32_t FindSignatureSse2(const unsigned char *bytes, uint32_t from, uint32_t last) {
  return FindSignaturePlain(bytes, from, last);
}
#endif

uint32_t FindSignature(int fast, const unsigned char *bytes, uint32_t from, uint32_t last) {
  return fast ? FindSignatureSse2(bytes, from, last) : FindSignaturePlain(bytes, from, last);
}

int ReadMovieStart(const unsigned char *header, uint64_t remaining, MovieStart *start) {
  uint8_t version = header[3];  // with 3 bytes remaining, this is the zero after the input
  if (version == 0 || version > kHighestVersion) return 0;
  // The FileLength field must lie within the input and the zero after it.
  if (remaining < 7) return 0;
  int32_t fileLength = (int32_t)((uint32_t)header[4] | (uint32_t)header[5] << 8 |
                                 (uint32_t)header[6] << 16 | (uint32_t)header[7] << 24);
  if (fileLength <= 0) return 0;
  start->version = version;
  start->fileLength = fileLength;
  // A movie that runs past the input is written up to the input's last byte.
  start->writeLength = (uint64_t)fileLength < remaining ? (uint64_t)fileLength : remaining;
  return 1;
}
