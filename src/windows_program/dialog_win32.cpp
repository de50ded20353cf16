#include "dialog_win32.h"

#include <string.h>

#include "support/text.h"

void FillOpenDialogRecord(OPENFILENAMEA *record, char *fileBuffer) {
  memset(record, 0, sizeof *record);
  memset(fileBuffer, 0, kDialogFileBufferSize);
  // The Windows NT 4.0 size of the record, which every later system accepts.
  record->lStructSize = OPENFILENAME_SIZE_VERSION_400A;
  record->hwndOwner = GetDesktopWindow();
  record->lpstrFilter = "Applications\0*.exe\0";  // the literal adds the final zero
  record->nFilterIndex = 1;
  record->lpstrFile = fileBuffer;
  record->nMaxFile = kDialogFileBufferSize - 1;  // the last byte stays a zero
  record->lpstrTitle = "Select a projector (EXE) file";
  // No OFN_FILEMUSTEXIST: a typed name is taken as it is and probed afterwards.
  record->Flags = OFN_LONGNAMES | OFN_NODEREFERENCELINKS | OFN_EXPLORER | OFN_HIDEREADONLY;
}

void AskForProjector(RunState *run) {
  OPENFILENAMEA record;
  FillOpenDialogRecord(&record, run->dialogFileBuffer);
  if (!GetOpenFileNameA(&record)) return;
  AppendText(&run->inputPath, run->dialogFileBuffer);
}
