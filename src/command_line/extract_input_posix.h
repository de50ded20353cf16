// One input, from its opening to its last movie: a FILE named, a file found
// under a folder, or an archive's member. The block-wise scan, each movie
// checked and copied from its byte range of the input to a new file.
#pragma once
#include <stdint.h>

#include <string>

#include "extract_posix.h"
#include "../core/air_descriptor.h"
#include "../core/file_bounds.h"
#include "report_posix.h"

// Errors of our own beside the system's errno values.
enum { kInputEnded = -1, kNotFileOrDevice = -2, kSizeUnknown = -3 };

// Where one input's movies go, and how the report names it: a FILE named,
// one found under a folder, or an archive's member.
struct InputPlace {
  std::string path;      // FILE's path; for a member, its archive's
  std::string member;    // the member's path in the archive ("inner.zip/game.exe"), or empty
  std::string shown;     // how failure lines name it: the path, with the member after it
  std::string prefix;    // where its numbered movies go: "" or ending in '/'
  int prefixExists;      // FILE's own folder, which needs no making
  std::string mainFolder, mainName;  // where --main writes its main movie
  int projectorMovie;    // a macOS projector's movie file: its first movie is the main one
  std::string memberFolder;  // for a member, its folder under its FILE's (see ClaimMemberFolder), else empty
  // Where its movies' names are looked for (movie_loads_posix.h): with -r,
  // the folder walked as path begins with it ("dir/"); for a member, its
  // archive's names and its own path there.
  std::string walkRoot;
  struct ArchiveListing *archive;
  std::string pathInArchive;
  // In an AIR package whose descriptor names a main movie that it holds:
  // the input it names, whose first movie is the main one, or another,
  // which --main leaves alone.
  AirRole airRole;
  int airIos;           // in an iOS package: its movies are told as such
  std::string airNote;  // told on this input's report: the package's, on its descriptor's
};

// The text for an errno value or one of our own errors above.
const char *Reason(int error);

// Makes the folder of prefix and its parents where they are missing. 0, or
// the errno value of the failure with *failed set to the folder it is about.
// An empty prefix is the working folder, which is there.
int MakeFolders(const std::string &prefix, std::string *failed);

// Some files of the system (in /proc) say they are empty and are not: 0
// when one that says so is, or the error.
int SizeHolds(int input, uint64_t size);

// Opens FILE without waiting on it (a FIFO without a writer would block
// the open) and without making it a controlling terminal: only a regular
// file or a block device (a disk) is read. 0 with *input and *size set,
// reads waiting again; or the error, with *input -1.
int OpenInput(const char *path, int *input, uint64_t *size);

// The bounds of a FILE of size bytes (see tindrel(1), BOUNDS): its checks'
// work, its archives' unpacking, and its movies' files (--max-output).
FileBounds BoundsOfFile(const Settings *settings, uint64_t size);

// Reads one input that fd holds and size says, reports it and writes its
// movies, its checks and files spending from the bounds of the FILE it is
// or is in; a bound reached is told once. 1 when everything worked.
int ExtractInput(Report *report, const Buffers *buffers, const InputPlace *place, int fd, uint64_t size,
                 FileBounds *bounds);

// An input that could not be opened or read: its failure, and its report.
// 0, for the caller's outcome.
int ReportUnread(Report *report, const char *path, const char *member, const char *reason);
