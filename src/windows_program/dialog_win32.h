// The open-file dialog that asks for a projector when the command line names none.
#pragma once
#include <windows.h>

#include "run.h"

// Fills the dialog's record as the program shows it, with fileBuffer (of
// kDialogFileBufferSize bytes, zero-filled here) as its file-name buffer.
void FillOpenDialogRecord(OPENFILENAMEA *record, char *fileBuffer);

// Shows the dialog. When the user confirms a file, run->inputPath becomes a
// copy of its path; after a cancel or a failure it stays none.
void AskForProjector(RunState *run);
