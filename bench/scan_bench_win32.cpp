// Times the pieces of a run over one file, inside one process: the load (as
// Tindrel does it, and without touching the pages first), the AVX2 search
// (where the processor has it), the SSE2 search, the plain search, and an
// SSE2 count of one byte value, which is as fast as any scan over the bytes
// can be.
#include <emmintrin.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <windows.h>

#include "windows_program/scanner.h"
#include "windows_program/support/files.h"

static double Seconds() {
  LARGE_INTEGER now, frequency;
  QueryPerformanceCounter(&now);
  QueryPerformanceFrequency(&frequency);
  return (double)now.QuadPart / (double)frequency.QuadPart;
}

__attribute__((target("sse2"))) static uint32_t CountByte(const unsigned char *bytes, uint32_t size, char value) {
  const __m128i wanted = _mm_set1_epi8(value);
  uint32_t count = 0, i = 0;
  while (i + 16 * 255 <= size) {  // the 8-bit counters take 255 steps
    __m128i sums = _mm_setzero_si128();
    for (int k = 0; k < 255; ++k, i += 16)
      sums = _mm_sub_epi8(sums, _mm_cmpeq_epi8(_mm_loadu_si128((const __m128i *)(bytes + i)), wanted));
    __m128i wide = _mm_sad_epu8(sums, _mm_setzero_si128());
    count += (uint32_t)_mm_cvtsi128_si32(wide) + (uint32_t)_mm_extract_epi16(wide, 4);
  }
  for (; i < size; ++i) count += bytes[i] == (unsigned char)value;
  return count;
}

static uint32_t CountStarts(const LoadedFile &file, SignatureSearch search) {
  uint32_t starts = 0, last = file.size - 3;
  for (uint32_t o = 2;; ++o) {
    o = FindSignature(&kProjectorRules, search, file.bytes, o, last);
    if (o > last) break;
    ++starts;
  }
  return starts;
}

// The load without touching the pages first, for comparison.
static double UntouchedLoadSeconds(const char *path) {
  double start = Seconds();
  HANDLE input = CreateFileA(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                             FILE_ATTRIBUTE_NORMAL, nullptr);
  DWORD size = GetFileSize(input, nullptr), done = 0;
  unsigned char *block = (unsigned char *)malloc((size_t)size + 1);
  ReadFile(input, block, size, &done, nullptr);
  CloseHandle(input);
  double seconds = Seconds() - start;
  free(block);
  return seconds;
}

// Usage: scan_bench FILE [ROUNDS]   times the load, the searches and the count
//        scan_bench FILE untouched  times only the load without touching the pages
int main(int argc, char **argv) {
  if (argc < 2) return 1;
  if (argc > 2 && !strcmp(argv[2], "untouched")) {
    printf("untouched_load_s=%.3f\n", UntouchedLoadSeconds(argv[1]));
    return 0;
  }
  int rounds = argc > 2 ? atoi(argv[2]) : 5;
  double start = Seconds();
  LoadedFile file = {};
  LoadWholeFile(argv[1], &file);
  double load = Seconds() - start;
  if (!file.bytes) return 2;
  int hasAvx2 = ProcessorHasAvx2();
  double count = 1e9, sse2 = 1e9, avx2 = 1e9, plain = 1e9;
  uint32_t counted = 0, sse2Starts = 0, avx2Starts = 0, plainStarts = 0;
  for (int round = 0; round < rounds; ++round) {
    start = Seconds();
    counted = CountByte(file.bytes, file.size, 'W');
    double t = Seconds() - start;
    if (t < count) count = t;
    start = Seconds();
    sse2Starts = CountStarts(file, kSse2Search);
    t = Seconds() - start;
    if (t < sse2) sse2 = t;
    if (!hasAvx2) continue;
    start = Seconds();
    avx2Starts = CountStarts(file, kAvx2Search);
    t = Seconds() - start;
    if (t < avx2) avx2 = t;
  }
  start = Seconds();
  plainStarts = CountStarts(file, kPlainSearch);
  plain = Seconds() - start;
  double gb = file.size / 1e9;
  printf("size=%u load_s=%.3f\n", file.size, load);
  printf("count_s=%.4f count_gbps=%.2f (%u)\n", count, gb / count, counted);
  if (hasAvx2)
    printf("avx2_scan_s=%.4f avx2_gbps=%.2f starts=%u\n", avx2, gb / avx2, avx2Starts);
  else
    printf("avx2: not on this processor\n");
  printf("sse2_scan_s=%.4f sse2_gbps=%.2f starts=%u\n", sse2, gb / sse2, sse2Starts);
  printf("plain_scan_s=%.4f plain_gbps=%.2f starts=%u\n", plain, gb / plain, plainStarts);
  ReleaseLoadedFile(&file);
  return sse2Starts == plainStarts && (!hasAvx2 || avx2Starts == plainStarts) ? 0 : 3;
}
