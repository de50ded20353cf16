#include "extract_input_posix.h"

#include <errno.h>
#include <fcntl.h>
#include <inttypes.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "../core/archive_members.h"
#include "../core/block_scan.h"
#include "../core/file_kinds.h"
#include "../core/inner_movies.h"
#include "../core/movie_json.h"
#include "../core/movie_survey.h"
#include "half_scan_posix.h"
#include "io_posix.h"
#include "movie_loads_posix.h"
#include "new_file_posix.h"

const char *Reason(int error) {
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

int MakeFolders(const std::string &prefix, std::string *failed) {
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

int SizeHolds(int input, uint64_t size) {
  unsigned char probe;
  ssize_t got = size == 0 ? ReadAt(input, &probe, 1, 0) : 0;
  if (got < 0) return errno;
  return got > 0 ? kSizeUnknown : 0;
}

// An input opened without waiting on it (a FIFO without a writer would
// block the open) and without making it a controlling terminal: only a
// regular file or a block device (a disk) is read. 0 and *size set, with
// reads that wait again; or the error.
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

int OpenInput(const char *path, int *input, uint64_t *size) {
  *input = open(path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (*input < 0) return errno;
  int error = CheckInput(*input, size);
  if (error) {
    close(*input);
    *input = -1;
  }
  return error;
}

// What one input's movies need while the scan goes on.
struct Extraction {
  Report *report;
  const Buffers *buffers;
  const InputPlace *place;
  const char *path;    // as failure lines name it
  const char *member;  // the member's path, or none
  int input;
  uint64_t size;
  std::string prefix;
  int folderState;  // 0 not made yet, 1 ready, -1 could not be made
  Survey survey;    // what its movies are
  FileBounds *bounds;  // of the FILE it is or is in
  const char *whyNoMoreFiles;  // once set, no later movie gets a file
  std::string mainName;  // the main movie's file with --main: NAME.swf
  int mainWritten;       // when the trailer's, as it was written
  const char *mainWhyNotWritten;
  uint64_t damagedKeptBack;  // damaged movies not written, without --keep-damaged
  int ok;
  // A movie's bytes searched for the movies inside it: the input's bytes
  // begin at base in input; depth movies hold them, the innermost being
  // outerId, whose parts name its inner movies. Where inPlace they are the
  // FILE's own, from fileBase on; else decoded ones.
  uint64_t base;
  int depth;
  std::string outerId;
  const MovieParts *outerParts;
  int inPlace;
  uint64_t fileBase;
  MovieParts parts;  // of the movie being checked
  std::vector<std::string> ids;  // of the movies told, inside the outer one
  uint64_t innerFound;  // movies found inside its movies, at any depth
  LoadsPlace loadsPlace;  // where its movies' names are looked for
  std::vector<LoadedName> mainLoads;  // what the main movie so far loads, for --bundle
  // Where FILE came from, as a browser cache tells: a bundle's spoof_url
  // (empty while none is known).
  std::string sourceUrl;
};

// Starts the survey of FILE, with where its projector says its own movie is.
// Its checks may do workLeft.
static void StartExtractionSurvey(Extraction *x, uint64_t workLeft) {
  SurveyBuffers buffers = {x->buffers->copy, kCopyBlockSize, x->buffers->decoded, x->buffers->metadata, &x->parts};
  StartSurveyWithWork(&x->survey, x->size, x->report->settings->check, &buffers, workLeft);
  x->survey.hashDamaged = x->report->settings->keepDamaged;  // they are written too
  if (x->depth > 0) return;  // a movie holds no projector's trailer
  uint64_t at;
  size_t count;
  while (ProjectorBytesWanted(&x->survey, &at, &count)) {
    ssize_t got = ReadAt(x->input, x->survey.buffers.piece, count, at);
    GiveProjectorBytes(&x->survey, got > 0 ? (size_t)got : 0);
  }
}

// The input's own failure, with its member in JSON Lines.
static void ReportInputFailure(Extraction *x, const char *reason) {
  ReportMemberFailure(x->report, x->place->path.c_str(), x->member, reason);
}

// Surveys the movie at offset, reading what its check wants of the input.
static void SurveyMovie(Extraction *x, uint64_t offset, const MovieStart *start, const unsigned char *header,
                        FoundMovie *movie) {
  Survey *survey = &x->survey;
  BeginSurveyedMovie(survey, offset, start, header, movie);
  uint64_t at;
  size_t count;
  while (MovieBytesWanted(survey, &at, &count)) {
    ssize_t got = ReadAt(x->input, survey->buffers.piece, count, x->base + at);
    if (got <= 0) {
      ReportInputFailure(x, Reason(got < 0 ? errno : kInputEnded));
      x->ok = 0;
      got = 0;
    }
    GiveMovieBytes(survey, (size_t)got);
    ShowCheckProgress(x->report, x->path, movie->number, at + (uint64_t)got - offset);
  }
  if (EndSurveyedMovie(survey)) {
    // Told once for the FILE; the later movies, here and in the members
    // after this one, are listed unchecked.
    char reason[200];
    snprintf(reason, sizeof reason,
             "its checks reached their bound of work (see tindrel(1)): movie %" PRIu64 " and the later ones%s "
             "are unchecked", survey->firstUncheckedByBound, x->member ? ", and those of the later members," : "");
    ReportInputFailure(x, reason);
    x->bounds->work.reached = 1;
    x->ok = 0;
  }
}

// The reason the movie's file is not written, or none once it has been.
static const char *WriteMovieFile(Extraction *x, uint64_t number, uint64_t offset, uint64_t length,
                                  const char *outputPath) {
  if (!outputPath) return "its number has no eight-digit name";
  if (x->whyNoMoreFiles) return x->whyNoMoreFiles;
  static const char kOverOutputBound[] = "over the output bound";
  Bound *output = &x->bounds->output;
  if (output->reached) return kOverOutputBound;  // told by an input of the FILE before
  if (output->limit != UINT64_MAX && length > output->left) {
    // Told once for the FILE: no later movie of it is written, in this
    // member or the members after it.
    output->reached = 1;
    char reason[200];
    snprintf(reason, sizeof reason,
             "its movies' files would take more than %" PRIu64 " bytes (see --max-output): "
             "movie %" PRIu64 " and the later ones%s are not written",
             output->limit, number, x->member ? ", and those of the later members," : "");
    ReportInputFailure(x, reason);
    return kOverOutputBound;
  }
  if (x->folderState == 0) {
    std::string failed;
    int error = MakeFolders(x->prefix, &failed);  // only -o's folder: FILE's own is ready
    x->folderState = error ? -1 : 1;
    if (error) ReportFailure(x->report, failed.c_str(), Reason(error));
  }
  if (x->folderState < 0) return "its folder could not be made";
  int error = CopyToNewFile(x->input, x->base + offset, length, x->prefix, outputPath, x->buffers->copy);
  if (error == 0) {
    Spend(output, length);
    return nullptr;
  }
  const char *reason = error == EEXIST ? "exists, left as it is" : Reason(error);
  ReportFailure(x->report, outputPath, reason);
  // A full disk stays full: no more files, and no more lines saying so.
  if (error == ENOSPC || error == EDQUOT) x->whyNoMoreFiles = reason;
  return reason;
}

// With --unique: 1, and file->duplicateOf set, when a movie of the same
// SHA-256 was written before in this run.
static int DuplicateOf(Extraction *x, const FoundMovie *movie, MovieFile *file) {
  if (!x->report->settings->unique || !movie->hasSha256) return 0;
  auto found = x->report->writtenBySha256.find(std::string((const char *)movie->sha256, sizeof movie->sha256));
  if (found == x->report->writtenBySha256.end()) return 0;
  file->duplicateOf = found->second.c_str();
  return 1;
}

// Writes the movie's file, unless the settings leave it out; what became of
// it goes into *file. A movie that should have a file and has none fails
// the run; one left out by the settings does not.
static void WriteMovie(Extraction *x, const FoundMovie *movie, MovieFile *file) {
  const Settings *settings = x->report->settings;
  SaveChoice choice = {settings->check, settings->completeOnly, settings->keepDamaged};
  if (settings->dryRun) {
    file->whyNotWritten = "dry run";
  } else if (settings->mainOnly && !movie->main) {
    file->whyNotWritten = "not the main movie";
  } else if (const char *why = WhyMovieLeftOut(movie, &choice)) {
    file->whyNotWritten = why;
    if (why == kLeftOutDamaged) ++x->damagedKeptBack;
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

// The place of the movie numbered so, at offset in the input, as its
// report gives it.
static void PlaceMovie(const Extraction *x, const FoundMovie *movie, MoviePlace *place) {
  if (x->depth == 0) {
    OwnMoviePlace(place, movie);
    return;
  }
  place->id = InnerMovieId(x->outerId, movie->number);
  place->inside = x->outerId;
  place->hasFileOffset = x->inPlace;
  place->fileOffset = x->fileBase + movie->offset;
  place->innerOffset = movie->offset;
  const char *name = InnerMovieName(x->outerParts, movie->offset);
  place->name = name ? name : "";
}

static void SearchInside(Extraction *x, const FoundMovie *movie, MoviePlace *place);
static int ScanFrom(Extraction *x, uint64_t from, uint64_t stopAt, const HalfScan *half);

static void TakeMovie(Extraction *x, uint64_t offset, const MovieStart *start, const unsigned char *header) {
  if (StartInsideSearchedMovie(&x->survey, offset)) return;  // told by that movie's search
  const Settings *settings = x->report->settings;
  FoundMovie movie;
  SurveyMovie(x, offset, start, header, &movie);
  MoviePlace place;
  PlaceMovie(x, &movie, &place);
  MovieFile file = {};
  std::vector<LoadedName> loads;
  if (MovieListsLoads(&movie)) {
    ResolveLoads(&x->loadsPlace, x->parts.loads, &loads);
    file.loads = &loads;
    file.loadsCut = x->parts.loadsCut;
  }
  if (x->depth == 0 && x->survey.main.number == movie.number) x->mainLoads = loads;
  std::string outputPath;
  if (settings->mainOnly) {
    if (movie.main) outputPath = x->prefix + x->mainName;
  } else {
    std::string name = MovieIdFileName(place.id);
    if (!name.empty()) outputPath = x->prefix + name;
  }
  if (!outputPath.empty()) file.outputPath = outputPath.c_str();

  WriteMovie(x, &movie, &file);
  if (movie.main) {
    x->mainWritten = file.written;
    x->mainWhyNotWritten = file.whyNotWritten;
  }
  if (x->depth > 0) x->ids.push_back(place.id);
  if (!SearchInsideMovie(&movie, x->depth)) {
    ReportMovie(x->report, &movie, &file, &place);
    return;
  }
  // Its inner movies are told after it, and it lists them: their lines
  // wait until it is told.
  HeldReport held;
  HoldReport(x->report, &held);
  SearchInside(x, &movie, &place);
  MovieSearchedInside(&x->survey, &movie);
  ReleaseReport(x->report, &held, &movie, &file, &place);
}

// Buffers of its own for a search inside a movie: the outer ones still
// hold the outer scan's block and the outer movie's facts.
static int NewInnerBuffers(Buffers *buffers) {
  void *block = nullptr;
  *buffers = {};
  if (posix_memalign(&block, kCacheLineSize, kBlockBufferSize) != 0) return 0;
  buffers->block = (unsigned char *)block;
  buffers->copy = (unsigned char *)malloc(kCopyBlockSize);
  buffers->decoded = (unsigned char *)malloc(kDecodeBufferSize);
  buffers->metadata = (char *)malloc(kMetadataLimit);
  return buffers->copy && buffers->decoded && buffers->metadata;
}

static void FreeInnerBuffers(Buffers *buffers) {
  free(buffers->block);
  free(buffers->copy);
  free(buffers->decoded);
  free(buffers->metadata);
}

// Decodes the compressed movie into output, at most limit bytes: 0 and
// *size set, or the errno value of the failure (kInputEnded when its bytes
// ended before they were read).
static int DecodeInto(Extraction *x, const FoundMovie *movie, int output, uint64_t limit, Buffers *buffers,
                      uint64_t *size) {
  unsigned char header[kLzmaHeaderSize];
  size_t headerSize = movie->start.kind == 'Z' ? kLzmaHeaderSize : kMovieHeaderSize;
  uint64_t from = x->base + movie->offset;
  ssize_t got = ReadAt(x->input, header, headerSize, from);
  if (got < 0) return errno;
  if ((size_t)got != headerSize) return kInputEnded;
  MovieDecoding decoding;
  if (!StartMovieDecoding(&decoding, &movie->start, header, limit)) {
    EndMovieDecoding(&decoding);
    return ENOMEM;
  }
  uint64_t at = headerSize, end = movie->start.writeLength;
  size_t have = 0, taken = 0;
  int error = 0, more = 1;
  while (more && !error) {
    if (taken == have && at < end) {
      uint64_t left = end - at;
      got = ReadAt(x->input, buffers->copy, left < kCopyBlockSize ? (size_t)left : kCopyBlockSize, from + at);
      if (got <= 0) {
        error = got < 0 ? errno : kInputEnded;
        break;
      }
      at += (uint64_t)got;
      have = (size_t)got;
      taken = 0;
    }
    size_t used, made;
    more = DecodeMovie(&decoding, buffers->copy + taken, have - taken, &used, buffers->block, kBlockBufferSize, &made);
    taken += used;
    if (made) error = WriteAll(output, buffers->block, made);
  }
  *size = decoding.made;
  EndMovieDecoding(&decoding);
  return error;
}

// Searches the movie, found and told at place, for the movies inside it,
// with the rules of a file: the movies found are told as inside it, and
// place->holds gets their ids.
static void SearchInside(Extraction *x, const FoundMovie *movie, MoviePlace *place) {
  Bound *work = &x->bounds->work;
  uint64_t *workLeft = &x->survey.checkWorkLeft;  // the FILE's, as its checks have spent it so far
  Buffers buffers;
  Extraction inner = {};
  if (!NewInnerBuffers(&buffers)) {
    ReportInputFailure(x, "no memory to search a movie for the movies inside it");
    x->ok = 0;
    FreeInnerBuffers(&buffers);
    return;
  }
  int decoded = -1;
  inner.input = x->input;
  if (movie->start.kind == 'F') {
    inner.base = x->base + movie->offset;
    inner.size = movie->start.writeLength;
    inner.inPlace = place->hasFileOffset;
    inner.fileBase = place->fileOffset;
  } else {
    decoded = UnnamedTemporaryFile();
    // One byte past what is left tells a bound reached.
    uint64_t limit = *workLeft < kLongestBody ? *workLeft + 1 : kLongestBody;
    int error = decoded < 0 ? errno : DecodeInto(x, movie, decoded, limit, &buffers, &inner.size);
    if (error) {
      std::string reason = "movie " + place->id + " could not be searched for the movies inside it: " + Reason(error);
      ReportInputFailure(x, reason.c_str());
      x->ok = 0;
      inner.size = 0;
    }
    inner.input = decoded;
  }
  // Its bytes are read once more, or decoded: that is work too.
  if (inner.size > *workLeft || work->reached) {
    if (!work->reached) {
      std::string reason = "its checks reached their bound of work (see tindrel(1)): movie " + place->id +
                           " is not searched for the movies inside it, nor are the later ones";
      ReportInputFailure(x, reason.c_str());
      x->ok = 0;
      work->reached = 1;
    }
    inner.size = 0;
  }
  *workLeft -= inner.size;
  if (inner.size > 1) {
    inner.report = x->report;
    inner.buffers = &buffers;
    inner.place = x->place;
    inner.path = x->path;
    inner.member = x->member;
    inner.bounds = x->bounds;
    inner.prefix = x->prefix;
    inner.folderState = x->folderState;
    inner.whyNoMoreFiles = x->whyNoMoreFiles;
    inner.ok = 1;
    inner.depth = x->depth + 1;
    inner.outerId = place->id;
    inner.outerParts = &x->parts;
    inner.loadsPlace = x->loadsPlace;
    StartExtractionSurvey(&inner, *workLeft);
    int error = ScanFrom(&inner, 1, inner.size, nullptr);  // its first byte is the outer movie's own start
    MainChoice ignored;
    EndSurvey(&inner.survey, &ignored);
    uint64_t spent = SurveyWorkSpent(&inner.survey);
    *workLeft = spent < *workLeft ? *workLeft - spent : 0;
    if (error) {
      ReportInputFailure(&inner, Reason(error));
      inner.ok = 0;
    }
    place->holds = inner.ids;
    x->innerFound += inner.ids.size() + inner.innerFound;
    x->ok &= inner.ok;
    x->folderState = inner.folderState;
    x->whyNoMoreFiles = inner.whyNoMoreFiles;
    x->damagedKeptBack += inner.damagedKeptBack;
  }
  if (decoded >= 0) close(decoded);
  FreeInnerBuffers(&buffers);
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

// With --bundle: NAME.ruf where --main writes NAME.swf, never over a file.
static void WriteMainBundle(Extraction *x, const MainChoice *choice, MainMovie *main) {
  const Settings *settings = x->report->settings;
  if (!settings->bundle || settings->dryRun || !choice->by) return;
  std::string name = x->mainName.substr(0, x->mainName.size() - 4);  // without ".swf"
  BundlePlan plan;
  // A movie that an AIR package's descriptor names plays in AIR's runtime.
  PlanBundle(&plan, name, x->mainLoads, x->sourceUrl, strcmp(choice->by, "descriptor") == 0);
  const std::string &folder = x->place->mainFolder;
  std::string failed;
  int error = folder.empty() ? 0 : MakeFolders(folder, &failed);
  std::string path = folder + name + ".ruf";
  if (!error)
    error = WriteBundle(&plan, x->mainLoads, &x->loadsPlace, x->input, choice->offset, choice->length, folder, path,
                        &failed);
  if (!error) {
    main->bundle = path;
    return;
  }
  ReportFailure(x->report, failed.c_str(), error == EEXIST ? "exists, left as it is" : Reason(error));
  x->ok = 0;
}

// After the scan: the main movie, with --main its file, and with --bundle
// its bundle.
static void EndWithMainMovie(Extraction *x, MainMovie *main) {
  const Settings *settings = x->report->settings;
  MainChoice choice;
  EndSurvey(&x->survey, &choice);
  main->number = choice.number;
  main->by = choice.by;
  WriteMainBundle(x, &choice, main);
  if (!settings->mainOnly) return;
  main->output = x->prefix + x->mainName;
  main->outputPath = main->output.c_str();
  if (!choice.by) {
    main->whyNotWritten = "no main movie: no trailer names one, and none is complete";
    ReportInputFailure(x, main->whyNotWritten);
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
    ssize_t got =
        ReadAt(x->input, block, x->size - at < kScanBlockSize ? (size_t)(x->size - at) : kScanBlockSize, x->base + at);
    if (got <= 0) return got < 0 ? errno : kInputEnded;
    FeedBlockScan(&scan, block, (uint32_t)got);
    uint64_t done = at + (uint64_t)got + (half ? half->read.load(std::memory_order_relaxed) : 0);
    ShowProgress(x->report, x->path, done < x->size ? done : x->size, x->size);
  }
}

FileBounds BoundsOfFile(const Settings *settings, uint64_t size) {
  FileBounds bounds;
  bounds.unpacked = UnpackBoundFor(size);
  bounds.work = CheckWorkBoundFor(size);
  bounds.output = FreshBound(!settings->maxOutputGiven ? BoundFor(size, kOutputPerByte, kOutputAllowance)
                             : settings->maxOutput     ? settings->maxOutput
                                                       : UINT64_MAX);
  return bounds;
}

int ExtractInput(Report *report, const Buffers *buffers, const InputPlace *place, int fd, uint64_t size,
                 FileBounds *bounds) {
  const Settings *settings = report->settings;
  Extraction x = {};
  x.report = report;
  x.buffers = buffers;
  x.place = place;
  x.path = place->shown.c_str();
  x.member = place->member.empty() ? nullptr : place->member.c_str();
  x.input = fd;
  x.size = size;
  x.bounds = bounds;
  x.ok = 1;
  MakeLoadsPlace(&x.loadsPlace, place->path, place->walkRoot, place->archive, place->pathInArchive);
  FileSummary summary = {};
  BeginFileReport(report, place->path.c_str(), x.member, 1, x.size);
  // --main writes one file, NAME.swf, beside FILE or in DIR itself.
  x.prefix = settings->mainOnly ? place->mainFolder : place->prefix;
  x.mainName = place->mainName;
  x.folderState = place->prefixExists && (!settings->mainOnly || !settings->outputDir);
  StartExtractionSurvey(&x, bounds->work.left);
  x.survey.inputIsMain = place->projectorMovie;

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
  uint64_t spent = SurveyWorkSpent(&x.survey);
  bounds->work.left = spent < bounds->work.left ? bounds->work.left - spent : 0;
  if (error) {
    ReportInputFailure(&x, Reason(error));
    x.ok = 0;
  }
  summary.movieCount = x.survey.movieCount + x.innerFound;
  summary.damagedKeptBack = x.damagedKeptBack;
  summary.error = error ? Reason(error) : nullptr;
  EndFileReport(report, &summary);
  return x.ok;
}

int ReportUnread(Report *report, const char *path, const char *member, const char *reason) {
  BeginFileReport(report, path, member, 0, 0);
  ReportMemberFailure(report, path, member, reason);
  FileSummary summary = {};
  summary.error = reason;
  EndFileReport(report, &summary);
  return 0;
}
