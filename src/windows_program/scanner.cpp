#include "scanner.h"

#include <string.h>

#include "support/platform.h"
#include "support/text.h"

// Room kept free for the summary line that the run appends after the scan.
static const int32_t kSummaryReserve = kSummaryScratchSize - 1;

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

// Reads the header after a signature at o (o <= size - 3) and, when it is
// plausible, numbers, lists and writes the movie.
static void TakeMovieStart(const LoadedFile *file, uint32_t o, const char *outputDirectory,
                           ReportText *report, int32_t *movieCount, MovieScratch *scratch) {
  MovieStart start;
  if (!ReadMovieStart(&kProjectorRules, file->bytes + o, file->size - o, &start)) return;
  int32_t number = ++*movieCount;

  // At most 10 + 5 + 8 + 5 + 3 + 2 characters and the zero.
  static_assert(kMovieScratchSize >= 34, "a report line fits the scratch");
  wsprintfA(scratch->text, "%d ofs=%x ver=%d\r\n", number, o, start.version);
  if (report->linesLeftOut || !AppendToReport(report, scratch->text, kSummaryReserve)) ++report->linesLeftOut;

  // A path that would not fit the scratch gets no file; its line stays.
  if (TextLength(outputDirectory) + 1 + kMovieNameLength + 1 > kMovieScratchSize) return;
  wsprintfA(scratch->text, "%s\\" TINDREL_MOVIE_NAME_FORMAT, outputDirectory, number);
  WriteNewFile(scratch->text, file->bytes + o, (uint32_t)start.writeLength);
}

void ScanForMovies(const LoadedFile *file, const char *outputDirectory, ReportText *report,
                   int32_t *movieCount, MovieScratch *scratch) {
  if (file->size < kProjectorRules.firstOffset + 3) return;
  uint32_t last = file->size - 3;
  SignatureSearch search = BestSignatureSearch();
  for (uint32_t o = kProjectorRules.firstOffset;; ++o) {
    o = FindSignature(&kProjectorRules, search, file->bytes, o, last);
    if (o > last) break;
    TakeMovieStart(file, o, outputDirectory, report, movieCount, scratch);
  }
}
