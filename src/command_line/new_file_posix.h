// New files that appear under their name only once they are whole, and
// never over an existing file: a movie's file is written where it has no
// name yet (an unnamed file in its folder where the system has them, else
// a hidden temporary name), then given its name in one step.
//
//   NewFile file;
//   int error = OpenNewFile(&file, folder, path);
//   ...write to file.descriptor...
//   error = error ? error : NameNewFile(&file, path);   // EEXIST: left as it was
//   CloseNewFile(&file);                                 // removes what was not named
#pragma once
#include <string>

struct NewFile {
  int descriptor;        // -1 when none is open
  std::string partPath;  // the temporary name, or empty for an unnamed file
};

// Once at start: an interruption (SIGINT, SIGTERM, SIGHUP) removes the file
// being written before the process ends, and a file size limit makes a
// write fail with EFBIG instead of ending the process. A signal that was
// ignored when the program started (as under nohup) stays ignored.
void PrepareForNewFiles();

// For tests: 0, or the errno value that making an unnamed file then
// fails with, as on a file system without them (EOPNOTSUPP).
extern int gUnnamedFileError;

// Opens a new file in folder ("" for the working folder, else ending in
// '/') that is to be named path. 0, or the errno value of the failure.
int OpenNewFile(NewFile *file, const std::string &folder, const std::string &path);

// Gives the written file its name, never replacing a file there: 0, EEXIST
// when the name is taken, or another errno value.
int NameNewFile(NewFile *file, const std::string &path);

// Closes the file; one that was not named is removed.
void CloseNewFile(NewFile *file);
