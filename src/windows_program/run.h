// The one run of the program: from the input path to the finished report.
// The window-system parts (the open-file dialog and the report box) live in
// the *_win32 files; everything here also builds natively.
#pragma once
#include <stdint.h>

#include "support/files.h"
#include "scanner.h"

enum {
  kDialogFileBufferSize = 261,  // the dialog is told it holds 260
};

// Owns every text and block of the run; each heap text starts as none.
struct RunState {
  char *commandLineCopy;
  char *inputPath;
  char *workPath;
  char *outputDirectory;
  LoadedFile loadedFile;
  int32_t movieCount;
  ReportText report;
  char summaryScratch[kSummaryScratchSize];
  char dialogFileBuffer[kDialogFileBufferSize];
  MovieScratch movieScratch;
};

// The input path named by a command-line tail: the text between a leading
// double quote and the next one (or the end), otherwise the tail unchanged.
// None when the heap gives no block or the quotes hold nothing.
char *InputPathFromTail(const char *tail);

// The work path is the input path with every ".exe", in any case, made
// ".swf"; the output directory is what stands before the path's last
// backslash or slash: "" when that is the first character, "." when there is
// none. 1 on success, 0 when the heap gave no block (holders may hold none).
int DeriveOutputDirectory(const char *inputPath, char **workPath, char **outputDirectory);

// Probes and loads run->inputPath, works out the output directory, scans and
// appends the summary. 1 when the report is ready to show; 0 when the input
// could not be had, and nothing is to be shown.
int ExtractMovies(RunState *run);

// Releases everything the run holds.
void ReleaseRunState(RunState *run);
