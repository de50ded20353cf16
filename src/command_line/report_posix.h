// What the command line tells: the report on standard output (text or
// JSON), one line on standard error for each failure, and the progress line.
#pragma once
#include <stdint.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "../core/air_descriptor.h"
#include "../core/browser_cache.h"
#include "../core/inner_movies.h"
#include "../core/movie_check.h"
#include "../core/movie_references.h"
#include "../core/movie_start.h"
#include "../core/movie_survey.h"
#include "../core/output_paths.h"

enum ProgressChoice { kProgressAuto, kProgressOn, kProgressOff };

// The choices of the command line, filled from the options.
struct Settings {
  MovieRules rules;       // which starts are movies
  const char *outputDir;  // -o DIR, or none: beside each FILE
  int dryRun;
  int check;         // each movie is examined: complete, truncated or damaged
  int completeOnly;  // only complete movies get a file
  int keepDamaged;   // with the check, damaged movies get a file too
  int maxOutputGiven;   // --max-output; without it, each FILE's bound follows its size
  uint64_t maxOutput;   // bytes the movies of one FILE may take; 0: no bound
  int mainOnly;         // --main: only the main movie is written, as NAME.swf
  int bundle;           // --bundle: the main movie and what it loads, as NAME.ruf
  int recursive;        // -r: a FILE that is a folder stands for the files under it
  int archives;         // archives are read member by member (-r, --archives)
  int unique;           // a movie whose SHA-256 was written already is not written again
  int byUrl;            // --by-url: a movie with a known address goes to DIR/HOST/PATH
  int quiet;
  int json;
  int jsonLines;  // --json-lines: one object a line, as each is known (json is set too)
  ProgressChoice progress;
};

// A saved game met: the file (an archive's, with its member) and what its folders say.
struct SaveMet {
  std::string path, member;
  FlashSave save;
};

// What the report keeps between its calls.
struct Report {
  const Settings *settings;
  int fileCount;    // FILEs on the command line
  int stdoutIsTerminal;  // the headings are then quoted as the failures are
  int filesBegun;   // FILEs reported so far
  int headingsShown;  // "==> FILE <==" lines printed
  int moviesOfFile; // movies reported for the current FILE
  int fileOpened;   // the current FILE could be opened: its text report is shown
  // The progress line of the current FILE.
  int progressOn;
  int progressWidth;  // characters drawn on it, 0 when none
  double progressStarted, progressDrawn;
  uint64_t progressDone, progressSize;  // the scan's bytes, as last shown
  // The current FILE, for the JSON Lines that name it on each line.
  std::string path, member;
  uint64_t size;
  int sizeKnown;
  // What the report has told so far, for the JSON Lines summary.
  uint64_t fileCountDone, movieCount, failureCount;
  double collectionStarted;  // when the first job began, for the collection's rate
  int collectionAllFound;    // its line has shown that every input is known
  // With --unique, the run's: the file written for each SHA-256 so far.
  std::map<std::string, std::string> writtenBySha256;
  // With --by-url, the run's: the files written by their address so far.
  std::set<std::string> writtenByUrl;
  // Flash Player's saved games met so far, in this process.
  std::vector<SaveMet> saves;
  // In a worker (-j): the socket its report goes to the parent over (-1
  // in the parent, whose report goes to standard output), the current
  // input's bytes not sent yet, and the messages to send next.
  int parentSocket;
  std::string unsent, outbox;
  // The browser cache entries met so far: the address each came from, and
  // how the report names the entry (what movies that load it find).
  std::map<std::string, std::string> cachedAddresses;
  // With -r, the folders whose AIR package was looked for so far: the
  // package each holds, or none (the walk asks of the same folders for
  // every file under them).
  std::map<std::string, AirPackage> airPackageFolders;
  std::set<std::string> foldersWithoutAirPackage;
  std::string *held;  // where the report goes while a movie's inner ones are searched, or none
  // With -r beside other FILEs, the run's: the output folders given so far.
  FolderClaims outputFolders;
};

// What became of a movie's file.
struct MovieFile {
  const char *outputPath;  // none when the number has no eight-digit name
  int written;
  const char *whyNotWritten;  // none when written
  const char *duplicateOf;    // with --unique, the file that holds the same movie, or none
  // What it loads, for a complete or playable movie (else none), and
  // whether there were more names than it lists.
  const std::vector<LoadedName> *loads;
  int loadsCut;
};

// A FILE's main movie: the one its trailer or header names, or else its
// largest complete one; and with --main, its file.
struct MainMovie {
  uint64_t number;  // 0 when there is none
  const char *by;   // "trailer", "header" or "size"
  std::string output;
  const char *outputPath;  // with --main, else none
  int written;
  const char *whyNotWritten;
  std::string bundle;  // with --bundle, the bundle written, or empty
};

// What is told of a FILE once it has been read.
struct FileSummary {
  uint64_t movieCount;
  const char *error;  // why it could not be opened or read whole, or none
  MainMovie main;
  std::vector<std::string> notes;  // what else it is, one line each
  uint64_t damagedKeptBack;        // damaged movies not written, without --keep-damaged
  uint64_t encryptedKeptBack;      // encrypted movies not written, without --keep-damaged
  const FlashSave *save;           // where the input is a saved game, or none
};

void BeginReport(Report *report, const Settings *settings, int fileCount);

// Opens the report of one FILE. sizeKnown is 0 when the FILE could not be
// opened; its error then follows at EndFileReport.
// member is the path of an archive's member, whose archive path is; or none.
void BeginFileReport(Report *report, const char *path, const char *member, int sizeKnown, uint64_t size);
// place: where the movie lies (see inner_movies.h), none for a FILE's own.
void ReportMovie(Report *report, const FoundMovie *movie, const MovieFile *file, const MoviePlace *place);

// The report of a movie that lists the movies inside it, told after it:
// HoldReport before they are searched keeps their report until
// ReleaseReport tells the movie, then them.
struct HeldReport {
  std::string text;
  std::string *before;  // what held the report until then, or none
  int movieFirst;       // the movie is its FILE's first
};
void HoldReport(Report *report, HeldReport *held);
void ReleaseReport(Report *report, HeldReport *held, const FoundMovie *movie, const MovieFile *file,
                   const MoviePlace *place);
// Closes it.
void EndFileReport(Report *report, const FileSummary *summary);

// In a worker, which sends its report to the parent over socket, an
// input's report at a time, each written as the first: the parent puts
// them out after the reports before them.
void BeginWorkerReport(Report *report, int socket);
// In a worker: the input's report is whole, and ok its outcome.
void EndInputReport(Report *report, int ok);

// "tindrel: PATH: reason" on standard error.
void ReportFailure(Report *report, const char *path, const char *reason);
// The same for an input, an archive's member when member is given:
// "tindrel: PATH (MEMBER): reason", and in JSON Lines "member" beside "path".
void ReportMemberFailure(Report *report, const char *path, const char *member, const char *reason);

// The progress line, drawn at most ten times a second while it is on.
void ShowProgress(Report *report, const char *path, uint64_t done, uint64_t size);
// The same while a movie is checked, which may take long: its number and
// the bytes of it read so far.
void ShowCheckProgress(Report *report, const char *path, uint64_t number, uint64_t bytesRead);

// With -j, the progress of the whole collection, drawn at most ten times a
// second: inputs done of those found so far, bytes, rate, and the time
// left once every input is known.
struct CollectionProgress {
  uint64_t filesDone, filesFound, bytesDone, bytesFound;
  int allFound;
};
void ShowCollectionProgress(Report *report, const CollectionProgress *progress);
void EndCollectionProgress(Report *report);

// With -j and JSON Lines: counts what a job's report told, given in pieces;
// head keeps the first bytes of the line being read (length 0 at first).
struct LineHead {
  char bytes[20];  // more than the longest start told apart, {"type":"failure"
  size_t length;
};
void CountReportLines(Report *report, const char *bytes, size_t count, LineHead *head);

// In the parent: one input's report as a worker wrote it, given in pieces
// (first for its first, head as for CountReportLines), put out in its turn
// as if it had been written here: what separates it from the reports
// before, then its bytes (and with JSON Lines, what it told is counted).
void PutWorkerReport(Report *report, const char *bytes, size_t count, int first, LineHead *head);

// Ends the JSON document, or the JSON Lines with a summary whose "ok" is
// ok, and flushes standard output. 1 when all of the report reached it,
// else 0 (and the failure is reported).
int EndReport(Report *report, int ok);
