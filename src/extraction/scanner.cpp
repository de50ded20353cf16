#include "scanner.h"

#include <string.h>

#if defined(__i386__) || defined(__x86_64__)
#include <cpuid.h>
#include <emmintrin.h>
#define TINDREL_HAVE_SSE2_CODE 1
#endif

#include "../support/platform.h"
#include "../support/text.h"

// Room kept free for the summary line that the run appends after the scan.
static const int32_t kSummaryReserve = kSummaryScratchSize - 1;

// The output path is the directory, a backslash, eight digits and ".swf".
static const int32_t kOutputNameLength = 13;

static const uint8_t kHighestVersion = 10;

void StartReport(ReportText *report) {
  report->text[0] = '\0';
  report->length = 0;
  report->linesLeftOut = 0;
}

int AppendToReport(ReportText *report, const char *line, int32_t reserve) {
  int32_t lineLength = TextLength(line);
  if (report->length + lineLength + reserve + 1 > kReportCapacity) return 0;
  memcpy(report->text + report->length, line, (size_t)lineLength + 1);
  report->length += lineLength;
  return 1;
}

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
  // A block of offsets o..o+63 reads bytes[o+1..o+65], within bytes[last + 3].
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

// Reads the header after a signature at o (o <= size - 3) and, when it is
// plausible, numbers, lists and writes the movie.
static void TakeMovieStart(const LoadedFile *file, uint32_t o, const char *outputDirectory,
                           ReportText *report, int32_t *movieCount, MovieScratch *scratch) {
  const unsigned char *header = file->bytes + o;
  uint8_t version = header[3];  // at o = size - 3 this is the zero after the data
  if (version == 0 || version > kHighestVersion) return;
  // The FileLength field must lie within the loaded bytes and the zero after them.
  if ((uint64_t)o + 7 > file->size) return;
  int32_t fileLength = (int32_t)((uint32_t)header[4] | (uint32_t)header[5] << 8 |
                                 (uint32_t)header[6] << 16 | (uint32_t)header[7] << 24);
  if (fileLength <= 0) return;

  int32_t number = ++*movieCount;
  // A movie that runs past the input is written up to the input's last byte.
  uint32_t writeLength = (uint32_t)fileLength;
  if ((uint64_t)o + writeLength > file->size) writeLength = file->size - o;

  // At most 10 + 5 + 8 + 5 + 3 + 2 characters and the zero.
  static_assert(kMovieScratchSize >= 34, "a report line fits the scratch");
  wsprintfA(scratch->text, "%d ofs=%x ver=%d\r\n", number, o, version);
  if (report->linesLeftOut || !AppendToReport(report, scratch->text, kSummaryReserve)) ++report->linesLeftOut;

  // A path that would not fit the scratch gets no file; its line stays.
  if (TextLength(outputDirectory) + kOutputNameLength + 1 > kMovieScratchSize) return;
  wsprintfA(scratch->text, "%s\\%08X.swf", outputDirectory, number);
  WriteNewFile(scratch->text, header, writeLength);
}

void ScanForMovies(const LoadedFile *file, const char *outputDirectory, ReportText *report,
                   int32_t *movieCount, MovieScratch *scratch) {
  if (file->size < 5) return;
  uint32_t last = file->size - 3;
  int fast = ProcessorHasSse2();
  for (uint32_t o = 2;; ++o) {
    o = fast ? FindSignatureSse2(file->bytes, o, last) : FindSignaturePlain(file->bytes, o, last);
    if (o > last) break;
    TakeMovieStart(file, o, outputDirectory, report, movieCount, scratch);
  }
}
