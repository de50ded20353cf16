#include "scanner.h"

#include <string.h>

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

  // At most 10 + 5 + 8 + 5 + 3 + 2 characters: always inside the scratch.
  wsprintfA(scratch->text, "%d ofs=%x ver=%d\r\n", number, o, version);
  AppendToReport(report, scratch->text, kSummaryReserve);

  // A path that would not fit the scratch gets no file; its line stays.
  if (TextLength(outputDirectory) + kOutputNameLength + 1 > kMovieScratchSize) return;
  wsprintfA(scratch->text, "%s\\%08X.swf", outputDirectory, number);
  WriteNewFile(scratch->text, header, writeLength);
}

void ScanForMovies(const LoadedFile *file, const char *outputDirectory, ReportText *report,
                   int32_t *movieCount, MovieScratch *scratch) {
  if (file->size < 5) return;
  uint32_t last = file->size - 3;
  for (uint32_t o = 2; o <= last; ++o)
    if (IsMovieSignature(file->bytes, o))
      TakeMovieStart(file, o, outputDirectory, report, movieCount, scratch);
}
