#include "extract_posix.h"

#include <errno.h>
#include <fcntl.h>
#include <inttypes.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "../core/block_scan.h"
#include "../core/file_kinds.h"
#include "../core/movie_survey.h"
#include "../core/projector_trailer.h"
#include "archive_posix.h"
#include "folder_walk_posix.h"
#include "half_scan_posix.h"
#include "io_posix.h"
#include "jobs_posix.h"
#include "new_file_posix.h"
#include "../core/output_paths.h"

// Errors of our own beside the system's errno values.
enum { kInputEnded = -1, kNotFileOrDevice = -2, kSizeUnknown = -3 };

static const char *Reason(int error) {
  switch (error) {
    case kInputEnded: return "the file ended while it was read";
    case kNotFileOrDevice: return "not a regular file or block device";
    case kSizeUnknown: return "its size is not known: it says 0 bytes but holds more";
    default: return strerror(error);
  }
}

// Copies count bytes of the input from offset to the output's position.
// 0, or the errno value of the failure.
static int CopyBytes(int input, uint64_t offset, uint64_t count, int output, unsigned char *buffer) {
#ifdef __linux__
  // The kernel copies without the bytes passing through here, where the
  // two files allow it; anything else falls back to the loop below.
  while (count > 0) {
    off_t from = (off_t)offset;
    size_t chunk = count < (1u << 30) ? (size_t)count : (1u << 30);
    ssize_t copied = copy_file_range(input, &from, output, nullptr, chunk, 0);
    if (copied < 0 && errno == EINTR) continue;
    if (copied < 0 && (errno == EXDEV || errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP ||
                       errno == EBADF || errno == EPERM))
      break;
    if (copied < 0) return errno;
    if (copied == 0) return kInputEnded;
    offset += (uint64_t)copied;
    count -= (uint64_t)copied;
  }
#endif
  while (count > 0) {
    size_t chunk = count < kCopyBlockSize ? (size_t)count : kCopyBlockSize;
    ssize_t got = ReadAt(input, buffer, chunk, offset);
    if (got < 0) return errno;
    if (got == 0) return kInputEnded;
    int error = WriteAll(output, buffer, (size_t)got);
    if (error) return error;
    offset += (uint64_t)got;
    count -= (uint64_t)got;
  }
  return 0;
}

// Writes the movie to a new file at path in folder, never over an existing
// one. 0, or the errno value of the failure; the file gets its name only
// once it is whole, so that no cut-off movie is ever left looking like a
// rescued one.
static int CopyToNewFile(int input, uint64_t offset, uint64_t count, const std::string &folder,
                         const std::string &path, unsigned char *buffer) {
  NewFile file;
  int error = OpenNewFile(&file, folder, path);
  if (!error) error = CopyBytes(input, offset, count, file.descriptor, buffer);
  if (!error) error = NameNewFile(&file, path);
  CloseNewFile(&file);
  return error;
}

// Makes the folder of prefix and its parents where they are missing. 0, or
// the errno value of the failure with *failed set to the folder it is about.
static int MakeFolders(const std::string &prefix, std::string *failed) {
  *failed = prefix;
  for (size_t slash = prefix.find('/', 1); slash != std::string::npos; slash = prefix.find('/', slash + 1)) {
    *failed = prefix.substr(0, slash);
    if (mkdir(failed->c_str(), 0777) == 0 || errno == EEXIST) continue;
    return errno;
  }
  struct stat info;
  if (stat(failed->c_str(), &info) != 0) return errno;
  return S_ISDIR(info.st_mode) ? 0 : ENOTDIR;
}

// Some files of the system (in /proc) say they are empty and are not: 0
// when one that says so is, or the error.
static int SizeHolds(int input, uint64_t size) {
  unsigned char probe;
  ssize_t got = size == 0 ? ReadAt(input, &probe, 1, 0) : 0;
  if (got < 0) return errno;
  return got > 0 ? kSizeUnknown : 0;
}

// An input opened without waiting on it (a FIFO without a writer would
// block the open) and without making it a controlling terminal: only a
// regular file or a block device (a disk) is read. 0 and *size set, with
// reads that wait again; or the error. OpenInput opens FILE so.
static int CheckInput(int input, uint64_t *size) {
  struct stat info;
  if (fstat(input, &info) != 0) return errno;
  if (S_ISDIR(info.st_mode)) return EISDIR;
  if (!S_ISREG(info.st_mode) && !S_ISBLK(info.st_mode)) return kNotFileOrDevice;
  if (fcntl(input, F_SETFL, 0) != 0) return errno;  // reads wait again
  if (S_ISREG(info.st_mode)) {
    *size = (uint64_t)info.st_size;
  } else {
    off_t end = lseek(input, 0, SEEK_END);
    if (end < 0) return errno;
    *size = (uint64_t)end;
  }
  return SizeHolds(input, *size);
}

static int OpenInput(const char *path, int *input, uint64_t *size) {
  *input = open(path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (*input < 0) return errno;
  int error = CheckInput(*input, size);
  if (error) {
    close(*input);
    *input = -1;
  }
  return error;
}

// What one FILE's movies need while the scan goes on.
struct Extraction {
  Report *report;
  const Buffers *buffers;
  const char *path;
  int input;
  uint64_t size;
  std::string prefix;
  int folderState;  // 0 not made yet, 1 ready, -1 could not be made
  Survey survey;    // what its movies are
  uint64_t outputBound;    // the most bytes its movies' files may take; UINT64_MAX: no bound
  uint64_t outputLeft;     // of which the later movies' files may still take
  const char *whyNoMoreFiles;  // once set, no later movie gets a file
  std::string mainName;  // the main movie's file with --main: NAME.swf
  int mainWritten;       // when the trailer's, as it was written
  const char *mainWhyNotWritten;
  int ok;
};

// Starts the survey of FILE, with where its projector says its own movie is.
static void StartExtractionSurvey(Extraction *x) {
  SurveyBuffers buffers = {x->buffers->copy, kCopyBlockSize, x->buffers->decoded, x->buffers->metadata};
  StartSurvey(&x->survey, x->size, x->report->settings->check, &buffers);
  uint64_t at;
  size_t count;
  while (ProjectorBytesWanted(&x->survey, &at, &count)) {
    ssize_t got = ReadAt(x->input, x->survey.buffers.piece, count, at);
    GiveProjectorBytes(&x->survey, got > 0 ? (size_t)got : 0);
  }
}

// Surveys the movie at offset, reading what its check wants of the input.
static void SurveyMovie(Extraction *x, uint64_t offset, const MovieStart *start, const unsigned char *header,
                        FoundMovie *movie) {
  Survey *survey = &x->survey;
  BeginSurveyedMovie(survey, offset, start, header, movie);
  uint64_t at;
  size_t count;
  while (MovieBytesWanted(survey, &at, &count)) {
    ssize_t got = ReadAt(x->input, survey->buffers.piece, count, at);
    if (got <= 0) {
      ReportFailure(x->report, x->path, Reason(got < 0 ? errno : kInputEnded));
      x->ok = 0;
      got = 0;
    }
    GiveMovieBytes(survey, (size_t)got);
    ShowCheckProgress(x->report, x->path, movie->number, at + (uint64_t)got - offset);
  }
  if (EndSurveyedMovie(survey)) {
    // Told once; the later movies are listed unchecked.
    char reason[160];
    snprintf(reason, sizeof reason,
             "its checks reached their bound of work (see tindrel(1)): movie %" PRIu64 " and the later ones "
             "are unchecked", survey->firstUncheckedByBound);
    ReportFailure(x->report, x->path, reason);
    x->ok = 0;
  }
}

// The reason the movie's file is not written, or none once it has been.
static const char *WriteMovieFile(Extraction *x, uint64_t number, uint64_t offset, uint64_t length,
                                  const char *outputPath) {
  if (!outputPath) return "its number has no eight-digit name";
  if (x->whyNoMoreFiles) return x->whyNoMoreFiles;
  if (length > x->outputLeft) {
    x->whyNoMoreFiles = "over the output bound";
    char reason[160];
    snprintf(reason, sizeof reason,
             "its movies' files would take more than %" PRIu64 " bytes (see --max-output): "
             "movie %" PRIu64 " and the later ones are not written",
             x->outputBound, number);
    ReportFailure(x->report, x->path, reason);
    return x->whyNoMoreFiles;
  }
  if (x->folderState == 0) {
    std::string failed;
    int error = MakeFolders(x->prefix, &failed);  // only -o's folder: FILE's own is ready
    x->folderState = error ? -1 : 1;
    if (error) ReportFailure(x->report, failed.c_str(), Reason(error));
  }
  if (x->folderState < 0) return "its folder could not be made";
  int error = CopyToNewFile(x->input, offset, length, x->prefix, outputPath, x->buffers->copy);
  if (error == 0) {
    if (x->outputLeft != UINT64_MAX) x->outputLeft -= length;
    return nullptr;
  }
  const char *reason = error == EEXIST ? "exists, left as it is" : Reason(error);
  ReportFailure(x->report, outputPath, reason);
  // A full disk stays full: no more files, and no more lines saying so.
  if (error == ENOSPC || error == EDQUOT) x->whyNoMoreFiles = reason;
  return reason;
}

// With --unique: 1, and file->duplicateOf set, when a movie of the same
// SHA-256 was written before in this run. Only whole movies have one.
static int DuplicateOf(Extraction *x, const FoundMovie *movie, MovieFile *file) {
  if (!x->report->settings->unique || !movie->hasSha256) return 0;
  auto found = x->report->writtenBySha256.find(std::string((const char *)movie->sha256, sizeof movie->sha256));
  if (found == x->report->writtenBySha256.end()) return 0;
  file->duplicateOf = found->second.c_str();
  return 1;
}

// Writes the movie's file, unless the settings leave it out; what became of
// it goes into *file. A movie that should have a file and has none fails
// the run.
static void WriteMovie(Extraction *x, const FoundMovie *movie, MovieFile *file) {
  const Settings *settings = x->report->settings;
  if (settings->dryRun) {
    file->whyNotWritten = "dry run";
  } else if (settings->mainOnly && !movie->main) {
    file->whyNotWritten = "not the main movie";
  } else if (settings->completeOnly && movie->state != kStateComplete && movie->state != kStatePlayable) {
    file->whyNotWritten = movie->state == kStateUnchecked ? "not complete: could not be checked" : "not complete";
  } else if (DuplicateOf(x, movie, file)) {
    file->whyNotWritten = "the same as a movie written before";  // no failure: its bytes are on disk
  } else {
    file->whyNotWritten = WriteMovieFile(x, movie->number, movie->offset, movie->start.writeLength, file->outputPath);
    file->written = file->whyNotWritten == nullptr;
    if (!file->written) x->ok = 0;
    if (file->written && settings->unique && movie->hasSha256)
      x->report->writtenBySha256[std::string((const char *)movie->sha256, sizeof movie->sha256)] = file->outputPath;
  }
}

static void TakeMovie(Extraction *x, uint64_t offset, const MovieStart *start, const unsigned char *header) {
  const Settings *settings = x->report->settings;
  FoundMovie movie;
  SurveyMovie(x, offset, start, header, &movie);
  MovieFile file = {};
  std::string outputPath;
  char name[kMovieNameLength + 1];
  if (settings->mainOnly) {
    if (movie.main) outputPath = x->prefix + x->mainName;
  } else if (MovieFileName(movie.number, name)) {
    outputPath = x->prefix + name;
  }
  if (!outputPath.empty()) file.outputPath = outputPath.c_str();

  WriteMovie(x, &movie, &file);
  if (movie.main) {
    x->mainWritten = file.written;
    x->mainWhyNotWritten = file.whyNotWritten;
  }
  ReportMovie(x->report, &movie, &file);
}

// A FILE with no whole movie is often something else that users take for a
// projector: a second pass says what, by the signatures it holds.
static int FindOtherKinds(Extraction *x, std::vector<std::string> *notes) {
  KindSearch search;
  StartKindSearch(&search);
  unsigned char *block = x->buffers->block;
  for (uint64_t at = 0; at < x->size;) {
    size_t count = x->size - at < kScanBlockSize ? (size_t)(x->size - at) : kScanBlockSize;
    ssize_t got = ReadAt(x->input, block, count, at);
    if (got <= 0) return got < 0 ? errno : kInputEnded;
    SearchKinds(&search, block, (uint32_t)got, at);
    at += (uint64_t)got;
  }
  AppendKindNotes(&search, notes);
  return 0;
}

// After the scan: the main movie, and with --main, its file.
static void EndWithMainMovie(Extraction *x, MainMovie *main) {
  const Settings *settings = x->report->settings;
  MainChoice choice;
  EndSurvey(&x->survey, &choice);
  main->number = choice.number;
  main->by = choice.by;
  if (!settings->mainOnly) return;
  main->output = x->prefix + x->mainName;
  main->outputPath = main->output.c_str();
  if (!choice.by) {
    main->whyNotWritten = "no main movie: no trailer names one, and none is complete";
    ReportFailure(x->report, x->path, main->whyNotWritten);
    x->ok = 0;
    return;
  }
  if (settings->dryRun) {
    main->whyNotWritten = "dry run";
    return;
  }
  if (choice.named) {  // written when the scan met it
    main->written = x->mainWritten;
    main->whyNotWritten = x->mainWhyNotWritten;
    return;
  }
  main->whyNotWritten = WriteMovieFile(x, choice.number, choice.offset, choice.length, main->outputPath);
  main->written = main->whyNotWritten == nullptr;
  if (!main->written) x->ok = 0;
}

// Where one input's movies go, and how the report names it: a FILE named,
// one found under a folder, or an archive's member.
struct InputPlace {
  std::string path;      // FILE's path; for a member, its archive's
  std::string member;    // the member's path in the archive ("inner.zip/game.exe"), or empty
  std::string shown;     // how failure lines name it: the path, with the member after it
  std::string prefix;    // where its numbered movies go: "" or ending in '/'
  int prefixExists;      // FILE's own folder, which needs no making
  std::string mainFolder, mainName;  // where --main writes its main movie
};

// Scans the input from offset `from` on, block after block, and takes each
// movie that starts there and before stopAt: 0, or the error of the read
// that failed. The progress counts what half, scanning the rest, has read.
static int ScanFrom(Extraction *x, uint64_t from, uint64_t stopAt, const HalfScan *half) {
  BlockScan scan;
  StartBlockScanAt(&scan, &x->report->settings->rules, x->size, from);
  unsigned char *block = x->buffers->block + kBlockLead;
  for (;;) {
    uint64_t offset;
    MovieStart start;
    int found = NextMovieStart(&scan, &offset, &start);
    if (found > 0 && offset < stopAt) {
      TakeMovie(x, offset, &start, scan.bytes + (offset - scan.base));
      continue;
    }
    if (found != 0 || scan.next >= stopAt) return 0;
    uint64_t at = BlockScanEnd(&scan);
    ssize_t got = ReadAt(x->input, block, x->size - at < kScanBlockSize ? (size_t)(x->size - at) : kScanBlockSize, at);
    if (got <= 0) return got < 0 ? errno : kInputEnded;
    FeedBlockScan(&scan, block, (uint32_t)got);
    uint64_t done = at + (uint64_t)got + (half ? half->read.load(std::memory_order_relaxed) : 0);
    ShowProgress(x->report, x->path, done < x->size ? done : x->size, x->size);
  }
}

// Reads one input that fd holds and size says, reports it and writes its
// movies. 1 when everything worked.
static int ExtractInput(Report *report, const Buffers *buffers, const InputPlace *place, int fd, uint64_t size) {
  const Settings *settings = report->settings;
  Extraction x = {};
  x.report = report;
  x.buffers = buffers;
  x.path = place->shown.c_str();
  x.input = fd;
  x.size = size;
  x.ok = 1;
  FileSummary summary = {};
  const char *member = place->member.empty() ? nullptr : place->member.c_str();
  BeginFileReport(report, place->path.c_str(), member, 1, x.size);
  // --main writes one file, NAME.swf, beside FILE or in DIR itself.
  x.prefix = settings->mainOnly ? place->mainFolder : place->prefix;
  x.mainName = place->mainName;
  x.folderState = place->prefixExists && (!settings->mainOnly || !settings->outputDir);
  x.outputBound = !settings->maxOutputGiven ? BoundFor(x.size, kOutputPerByte, kOutputAllowance)
                : settings->maxOutput ? settings->maxOutput
                                      : UINT64_MAX;
  x.outputLeft = x.outputBound;
  StartExtractionSurvey(&x);

  // A large input's second half is searched by a thread of its own while
  // this one scans the first; its starts are taken here after those.
  HalfScan half;
  int split = buffers->secondBlock && x.size >= kSplitScanSize && HalvesReadWell(x.input, x.size) &&
              StartHalfScan(&half, x.input, x.size, &settings->rules, buffers->secondBlock + kBlockLead,
                            kScanBlockSize);
  int error = ScanFrom(&x, 0, split ? half.from : x.size, split ? &half : nullptr);
  if (split) {
    EndHalfScan(&half);
    for (size_t i = 0; !error && i < half.starts.size(); ++i)
      TakeMovie(&x, half.starts[i].offset, &half.starts[i].start, half.starts[i].signature);
    static_assert(kInputEnded == -1, "the half scan's code for an input that ended early");
    if (!error) error = half.error;
    if (!error && half.resumeAt < x.size) error = ScanFrom(&x, half.resumeAt, x.size, nullptr);
  }
  if (!error) {
    EndWithMainMovie(&x, &summary.main);
    if (!x.survey.wholeMovieSeen) error = FindOtherKinds(&x, &summary.notes);
  }
  if (error) {
    ReportFailure(report, x.path, Reason(error));
    x.ok = 0;
  }
  summary.movieCount = x.survey.movieCount;
  summary.error = error ? Reason(error) : nullptr;
  EndFileReport(report, &summary);
  return x.ok;
}

// A FILE that could not be opened or read: its failure, and its report.
static int ReportUnread(Report *report, const char *path, const char *member, const char *reason) {
  std::string shown = member ? std::string(path) + " (" + member + ")" : std::string(path);
  BeginFileReport(report, path, member, 0, 0);
  ReportFailure(report, shown.c_str(), reason);
  FileSummary summary = {};
  summary.error = reason;
  EndFileReport(report, &summary);
  return 0;
}

// The place of a member of the archive at `archive`: DIR/ARCHIVE/MEMBER/ (or,
// without -o, ARCHIVE/MEMBER/ beside the archive), MEMBER being its safe
// path without its last extension.
static InputPlace MemberPlace(const InputPlace *archive, const Member *member) {
  InputPlace place;
  place.path = archive->path;
  place.member = archive->member.empty() ? member->path : archive->member + "/" + member->path;
  place.shown = place.path + " (" + place.member + ")";
  std::string folder = archive->member.empty() && archive->prefixExists
                           ? archive->prefix + ProjectorStem(archive->path) + "/"  // beside the archive
                           : archive->prefix;
  size_t slash = member->safePath.rfind('/');
  std::string parent = slash == std::string::npos ? std::string() : member->safePath.substr(0, slash + 1);
  std::string stem = ProjectorStem(member->safePath);
  place.prefix = folder + parent + stem + "/";
  place.prefixExists = 0;
  place.mainFolder = folder + parent;
  place.mainName = stem + ".swf";
  return place;
}

// An input that may be an archive: then each of its members in turn (and
// theirs, up to kArchiveDepth archives deep), else the input itself.
static int ExtractFileOrArchive(Report *report, const Buffers *buffers, const InputPlace *place, int fd,
                                uint64_t size, int depth) {
  if (!report->settings->archives || depth >= kArchiveDepth) return ExtractInput(report, buffers, place, fd, size);
  Archive archive;
  int opened = OpenArchive(&archive, fd);
  if (opened <= 0) {
    int ok = 1;
    if (opened < 0) {
      ReportFailure(report, place->shown.c_str(), archive.reason.c_str());
      ok = 0;
    }
    CloseArchive(&archive);
    return ExtractInput(report, buffers, place, fd, size) && ok;
  }
  // A self-extracting archive is a program first, and may be a projector
  // (one with a zip after it, or bytes that only happen to look like one):
  // its own bytes are scanned too, lest its movies be lost.
  unsigned char head[2] = {0, 0};
  int ok = 1;
  if (ReadAt(fd, head, sizeof head, 0) == (ssize_t)sizeof head && head[0] == 'M' && head[1] == 'Z')
    ok = ExtractInput(report, buffers, place, fd, size);
  for (;;) {
    Member member;
    int next = NextMember(&archive, &member);
    if (next == 0) break;
    if (next < 0) {
      InputPlace bad = MemberPlace(place, &member);
      ok &= ReportUnread(report, bad.path.c_str(), bad.member.c_str(), member.reason.c_str());
    } else {
      InputPlace inner = MemberPlace(place, &member);
      ok &= ExtractFileOrArchive(report, buffers, &inner, member.fd, member.size, depth + 1);
    }
    CloseMember(&member);
  }
  CloseArchive(&archive);
  return ok;
}

// The place of a FILE named on the command line.
static InputPlace FilePlace(const char *path, const char *outputDir) {
  InputPlace place;
  place.path = path;
  place.shown = path;
  place.prefix = OutputPrefix(path, outputDir);
  place.prefixExists = outputDir == nullptr;
  place.mainFolder = MainMovieFolder(path, outputDir);
  place.mainName = ProjectorStem(path) + ".swf";
  return place;
}

// 1 when the folder dir is root or lies under it, where the walk would
// meet the movies it writes.
static int FolderWithin(const char *dir, const char *root) {
  char *dirPath = realpath(dir, nullptr), *rootPath = realpath(root, nullptr);
  int within = 0;
  if (dirPath && rootPath) {
    size_t length = strlen(rootPath);
    within = strncmp(dirPath, rootPath, length) == 0 &&
             (dirPath[length] == '\0' || dirPath[length] == '/' || strcmp(rootPath, "/") == 0);
  }
  free(dirPath);
  free(rootPath);
  return within;
}

// A file to read, opened: fd and size, or the error that opening it gave.
// For a FILE named on the command line, entry holds only its path.
struct FoundFile {
  WalkEntry entry;
  int fd;
  uint64_t size;
  int error;
};

// One regular file the walk found, its movies to DIR/RELATIVE/NAME/: fd
// and size, or the error that opening it gave.
static int ExtractFoundFile(Report *report, const Buffers *buffers, const WalkEntry *entry, int fd, uint64_t size,
                            int error) {
  const Settings *settings = report->settings;
  if (error) return ReportUnread(report, entry->path.c_str(), nullptr, Reason(error));
  InputPlace place;
  place.path = entry->path;
  place.shown = entry->path;
  place.prefix = FoundFileOutputPrefix(entry->path, entry->relative, entry->stemShared, settings->outputDir);
  place.prefixExists = settings->outputDir == nullptr;
  // --main: NAME.swf in DIR/RELATIVE_FOLDER/.
  size_t slash = entry->relative.rfind('/');
  std::string relativeFolder = slash == std::string::npos ? std::string() : entry->relative.substr(0, slash + 1);
  std::string name = entry->relative.substr(slash == std::string::npos ? 0 : slash + 1);
  place.mainFolder = MainMovieFolder(name, settings->outputDir) + relativeFolder;
  place.mainName = (entry->stemShared ? name : ProjectorStem(name)) + ".swf";
  return ExtractFileOrArchive(report, buffers, &place, fd, size, 0);
}

// A FILE named on the command line, opened: fd and size, or the error.
static int ExtractNamedFile(Report *report, const Buffers *buffers, const char *path, int fd, uint64_t size,
                            int error) {
  if (error) return ReportUnread(report, path, nullptr, Reason(error));
  InputPlace place = FilePlace(path, report->settings->outputDir);
  return ExtractFileOrArchive(report, buffers, &place, fd, size, 0);
}

// A job, as a worker is handed it: FILEs named on the command line or
// files found under a folder, each with its path (and for a file found,
// its path under the folder and whether its stem is shared), its size or
// error, and its descriptor in turn among the descriptors handed over.
enum JobKind { kNamedFiles = 'N', kFoundFiles = 'F' };

static void AppendNumber(std::string *work, uint64_t value) { work->append((const char *)&value, sizeof value); }

static void AppendText(std::string *work, const std::string &text) {
  AppendNumber(work, text.size());
  *work += text;
}

static void WriteJob(JobKind kind, const std::vector<FoundFile> &files, std::string *work, std::vector<int> *fds) {
  work->assign(1, (char)kind);
  fds->clear();
  AppendNumber(work, files.size());
  for (const FoundFile &file : files) {
    AppendNumber(work, (uint64_t)(int64_t)file.error);
    AppendNumber(work, file.size);
    AppendNumber(work, (uint64_t)file.entry.stemShared);
    AppendNumber(work, file.fd >= 0);
    AppendText(work, file.entry.path);
    AppendText(work, file.entry.relative);
    if (file.fd >= 0) fds->push_back(file.fd);
  }
}

// Reads work from *at on; 0 when it holds less than is asked for.
static int TakeNumber(const std::string &work, size_t *at, uint64_t *value) {
  if (work.size() - *at < sizeof *value) return 0;
  memcpy(value, work.data() + *at, sizeof *value);
  *at += sizeof *value;
  return 1;
}

static int TakeText(const std::string &work, size_t *at, std::string *text) {
  uint64_t length;
  if (!TakeNumber(work, at, &length) || work.size() - *at < length) return 0;
  text->assign(work, *at, (size_t)length);
  *at += (size_t)length;
  return 1;
}

// The job WriteJob wrote: 1 with its kind and files, or 0 when it is not
// whole (every descriptor is then closed).
static int ReadJob(const std::string &work, const std::vector<int> &fds, JobKind *kind, std::vector<FoundFile> *files) {
  files->clear();
  size_t at = 1, used = 0;
  uint64_t count = 0;
  int whole = work.size() >= 1 && (work[0] == kNamedFiles || work[0] == kFoundFiles) && TakeNumber(work, &at, &count);
  if (whole) *kind = (JobKind)work[0];
  for (uint64_t i = 0; whole && i < count; ++i) {
    FoundFile file = {};
    uint64_t error = 0, stemShared = 0, open = 0;
    whole = TakeNumber(work, &at, &error) && TakeNumber(work, &at, &file.size) && TakeNumber(work, &at, &stemShared) &&
            TakeNumber(work, &at, &open) && TakeText(work, &at, &file.entry.path) &&
            TakeText(work, &at, &file.entry.relative) && (!open || used < fds.size());
    file.error = (int)(int64_t)error;
    file.entry.stemShared = (int)stemShared;
    file.fd = whole && open ? fds[used++] : -1;
    if (whole) files->push_back(file);
  }
  if (whole && used == fds.size()) return 1;
  for (int fd : fds) close(fd);
  files->clear();
  return 0;
}

// In a worker: the job it was made for, then every later one the parent
// hands it, each into a report of its own, until there are no more.
[[noreturn]] static void Work(Report *report, const Buffers *buffers, Jobs *jobs, std::string work,
                              std::vector<int> fds) {
  for (;;) {
    BeginJobReport(report);
    JobKind kind;
    std::vector<FoundFile> files;
    int ok = ReadJob(work, fds, &kind, &files);
    for (FoundFile &file : files) {
      ok &= kind == kNamedFiles
                ? ExtractNamedFile(report, buffers, file.entry.path.c_str(), file.fd, file.size, file.error)
                : ExtractFoundFile(report, buffers, &file.entry, file.fd, file.size, file.error);
      if (file.fd >= 0) close(file.fd);
    }
    EndWork(jobs, ok);
    if (!NextWork(jobs, &work, &fds)) _exit(0);
  }
}

// With -j: the files go to a worker as one job. 1 when handed over; 0
// when they could not be, which is told.
static int HandOverFiles(Report *report, const Buffers *buffers, Jobs *jobs, JobKind kind,
                         const std::vector<FoundFile> &files, uint64_t size) {
  std::string work;
  std::vector<int> fds;
  WriteJob(kind, files, &work, &fds);
  std::vector<std::string> names;
  for (const FoundFile &file : files) names.push_back(file.entry.path);
  int got = HandOver(jobs, size, work, fds, names);
  if (got == 1) Work(report, buffers, jobs, work, fds);
  // Each of its files is told, lest any be lost without a word.
  int error = errno;
  if (got < 0)
    for (const FoundFile &file : files) ReportUnread(report, file.entry.path.c_str(), nullptr, strerror(error));
  return got == 0;
}

// Every regular file under the folder root, in the walk's order.
static int ExtractFolder(Report *report, const Buffers *buffers, Jobs *jobs, const char *root) {
  const Settings *settings = report->settings;
  if (jobs) DrainJobs(jobs);  // what is told here comes after the reports before
  if (!settings->dryRun) {
    std::string failed;
    int error = MakeFolders(MainMovieFolder("", settings->outputDir), &failed);
    if (error) return ReportUnread(report, failed.c_str(), nullptr, Reason(error));
    if (FolderWithin(settings->outputDir, root))
      return ReportUnread(report, root, nullptr, "the output folder is inside it: choose one outside");
  }
  FolderWalk walk;
  int error = StartFolderWalk(&walk, root);
  if (error) {
    EndFolderWalk(&walk);
    return ReportUnread(report, root, nullptr, Reason(error));
  }
  // Files are opened here, so that a job knows their size, and handed
  // over open, a batch of small ones to a job: a job each would cost more
  // than the work.
  static_assert(kBatchFiles <= kMostJobDescriptors, "a batch's descriptors go with it");
  int ok = 1;
  std::vector<FoundFile> batch;
  uint64_t batchBytes = 0, batchWork = 0;
  for (;;) {
    FoundFile found;
    int more = NextWalkEntry(&walk, &found.entry);
    if (more) {
      found.fd = -1;
      found.size = 0;
      found.error = found.entry.error ? found.entry.error : OpenWalkedFile(&walk, &found.entry, &found.fd, &found.size);
      if (!found.error) found.error = SizeHolds(found.fd, found.size);
      batchBytes += found.size;
      int packed = jobs && settings->archives && !found.error && BeginsLikeArchive(found.fd);
      batchWork += packed ? found.size * kPackedWorkPerByte : found.size;
      batch.push_back(found);
    }
    int full = !jobs || batch.size() >= kBatchFiles || batch.size() >= (size_t)jobs->mostDescriptors ||
               batchWork >= kBatchWork;
    if (batch.empty() || (more && !full)) {
      if (!more) break;
      continue;
    }
    if (jobs) ok &= HandOverFiles(report, buffers, jobs, kFoundFiles, batch, batchBytes);
    for (FoundFile &file : batch) {
      if (!jobs) ok &= ExtractFoundFile(report, buffers, &file.entry, file.fd, file.size, file.error);
      if (file.fd >= 0) close(file.fd);
    }
    batch.clear();
    batchBytes = batchWork = 0;
    if (!more) break;
  }
  EndFolderWalk(&walk);
  return ok;
}

int ExtractProjector(Report *report, const Buffers *buffers, Jobs *jobs, const char *path) {
  const Settings *settings = report->settings;
  FoundFile file = {};
  file.entry.path = path;
  file.error = OpenInput(path, &file.fd, &file.size);
  if (file.error == EISDIR && settings->recursive) return ExtractFolder(report, buffers, jobs, path);
  if (file.error) file.size = 0;
  int ok = jobs ? HandOverFiles(report, buffers, jobs, kNamedFiles, {file}, file.size)
                : ExtractNamedFile(report, buffers, path, file.fd, file.size, file.error);
  if (file.fd >= 0) close(file.fd);
  return ok;
}
