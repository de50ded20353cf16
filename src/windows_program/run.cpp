#include "run.h"

#include "support/platform.h"
#include "support/text.h"

char *InputPathFromTail(const char *tail) {
  if (tail[0] != '"') {
    char *copy = nullptr;
    AppendText(&copy, tail);
    return copy;
  }
  int32_t closing = FindNoCase(tail, "\"", 1);
  return CopyRange(tail, 1, (closing >= 0 ? closing : TextLength(tail)) - 1);
}

int DeriveOutputDirectory(const char *inputPath, char **workPath, char **outputDirectory) {
  if (!AppendText(workPath, inputPath)) return 0;
  while (FindNoCase(*workPath, ".exe", 0) >= 0)
    if (!ReplaceFirstNoCase(workPath, ".exe", ".swf")) return 0;

  // ".exe" and ".swf" have the same length, so an index in the work path is
  // the same in the input path, from which the directory is cut.
  int32_t backslash = LastIndexOf(*workPath, '\\');
  int32_t slash = LastIndexOf(*workPath, '/');
  int32_t separator = backslash > slash ? backslash : slash;
  if (separator < 0) return AppendText(outputDirectory, ".");
  if (separator == 0) return AppendText(outputDirectory, "");  // the root of the current drive
  *outputDirectory = CopyRange(inputPath, 0, separator - 1);
  return *outputDirectory != nullptr;
}

int ExtractMovies(RunState *run) {
  if (!FileExists(run->inputPath)) return 0;
  LoadWholeFile(run->inputPath, &run->loadedFile);
  if (!DeriveOutputDirectory(run->inputPath, &run->workPath, &run->outputDirectory)) return 0;
  if (!run->loadedFile.bytes) return 0;

  run->movieCount = 0;
  StartReport(&run->report);
  ScanForMovies(&run->loadedFile, run->outputDirectory, &run->report, &run->movieCount,
                &run->movieScratch);
  // At most 2 + 6 + 10 + 10 characters and the zero; the scan kept room for it.
  static_assert(kSummaryScratchSize >= 29, "the summary fits its scratch");
  wsprintfA(run->summaryScratch, "\r\nfound %d SWF files", run->movieCount);
  AppendToReport(&run->report, run->summaryScratch, 0);
  return 1;
}

void ReleaseRunState(RunState *run) {
  ReleaseLoadedFile(&run->loadedFile);
  ReleaseText(&run->commandLineCopy);
  ReleaseText(&run->inputPath);
  ReleaseText(&run->workPath);
  ReleaseText(&run->outputDirectory);
}
