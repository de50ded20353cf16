// The program's entry: one run, from the command-line tail or the open-file
// dialog to the report box. It has no window of its own and always ends with 0.
#include <windows.h>

#include "support/text.h"
#include "dialog_win32.h"
#include "run.h"

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR commandLineTail, int) {
  RunState run = {};
  if (AppendText(&run.commandLineCopy, commandLineTail)) {
    if (run.commandLineCopy[0] != '\0')
      run.inputPath = InputPathFromTail(run.commandLineCopy);
    else
      AskForProjector(&run);
    if (ExtractMovies(&run))
      MessageBoxA(nullptr, run.report.text, " Tindrel", MB_ICONINFORMATION | MB_OK);
  }
  ReleaseRunState(&run);
  return 0;
}
