// The movie scanner: finds every SWF movie start in the loaded bytes, lists
// it in the report and writes the movie to its own numbered file.
#pragma once
#include <stdint.h>

#include "support/files.h"
#include "../core/movie_start.h"

enum {
  kReportCapacity = 8192,     // the report, its terminating zero included
  kMovieScratchSize = 264,    // one report line, then one output path
  kSummaryScratchSize = 80,   // the summary line of the run
};

// The text of the report box. length is kept so that appending is cheap;
// once a movie's line has not fitted, no later one is listed either, so the
// lines shown are always the first movies, without gaps.
struct ReportText {
  char text[kReportCapacity];
  int32_t length;
  int32_t linesLeftOut;
};

struct MovieScratch {
  char text[kMovieScratchSize];
};

// Makes the report the empty text, with no line left out.
void StartReport(ReportText *report);

// Appends line whole when it fits with reserve bytes still free after it
// (beside the terminating zero); otherwise leaves the report as it was.
// 1 when appended, 0 when left out.
int AppendToReport(ReportText *report, const char *line, int32_t reserve);

// Examines every offset from 2 to size - 3. For each accepted movie start
// raises *movieCount, appends the line "n ofs=<hex offset> ver=<version>\r\n"
// to the report and writes the movie to <outputDirectory>\<n as %08X>.swf,
// never over an existing file. From the first line that does not fit on,
// lines are left out whole, always keeping room for the summary; a failed
// write is not reported.
void ScanForMovies(const LoadedFile *file, const char *outputDirectory, ReportText *report,
                   int32_t *movieCount, MovieScratch *scratch);
