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

#include "../core/air_descriptor.h"
#include "../core/archive_members.h"
#include "../core/block_scan.h"
#include "../core/file_kinds.h"
#include "../core/inner_movies.h"
#include "../core/movie_json.h"
#include "../core/movie_survey.h"
#include "extraction_posix.h"
#include "../core/output_paths.h"
#include "cache_entry_posix.h"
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
  if (prefix.empty()) return 0;  // the working folder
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


// Starts the survey of FILE, with where its projector says its own movie is.
// Its checks may do workLeft.
void StartExtractionSurvey(Extraction *x, uint64_t workLeft) {
  SurveyBuffers buffers = {x->buffers->copy, kCopyBlockSize, x->buffers->decoded, x->buffers->metadata, &x->parts};
  StartSurveyWithWork(&x->survey, x->size, x->report->settings->check, &buffers, workLeft);
  x->survey.hashDamaged = x->report->settings->keepDamaged;  // they are written too
  if (x->depth > 0 || x->director) return;  // a movie holds no projector's trailer
  uint64_t at;
  size_t count;
  while (ProjectorBytesWanted(&x->survey, &at, &count)) {
    ssize_t got = ReadAt(x->input, x->survey.buffers.piece, count, at);
    GiveProjectorBytes(&x->survey, got > 0 ? (size_t)got : 0);
  }
}

// The input's own failure, with its member in JSON Lines.
void ReportInputFailure(Extraction *x, const char *reason) {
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
  if (!x->urlFolder.empty()) {
    std::string failed;
    int error = MakeFolders(x->urlFolder, &failed);
    if (error) {
      ReportFailure(x->report, failed.c_str(), Reason(error));
      return "its folder could not be made";
    }
  } else if (x->folderState == 0) {
    std::string failed;
    int error = MakeFolders(x->prefix, &failed);  // only -o's folder: FILE's own is ready
    x->folderState = error ? -1 : 1;
    if (error) ReportFailure(x->report, failed.c_str(), Reason(error));
  }
  if (x->urlFolder.empty() && x->folderState < 0) return "its folder could not be made";
  const std::string &folder = x->urlFolder.empty() ? x->prefix : x->urlFolder;
  int error = CopyToNewFile(x->input, x->base + offset, length, folder, outputPath, x->buffers->copy);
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
  } else if (settings->mainOnly && (!movie->main || x->place->airRole == kAirOther)) {
    file->whyNotWritten = "not the main movie";
  } else if (const char *why = WhyMovieLeftOut(movie, &choice)) {
    file->whyNotWritten = why;
    if (why == kLeftOutDamaged) ++x->damagedKeptBack;
    if (why == kLeftOutEncrypted) ++x->encryptedKeptBack;
  } else if (DuplicateOf(x, movie, file)) {
    file->whyNotWritten = "the same as a movie written before";  // no failure: its bytes are on disk
  } else if (!x->urlFolder.empty() && x->report->writtenByUrl.count(file->outputPath)) {
    // A second copy of one address, as --unique takes a second copy of one movie.
    file->duplicateOf = x->report->writtenByUrl.find(file->outputPath)->c_str();
    file->whyNotWritten = "its address was written before";
  } else {
    file->whyNotWritten = WriteMovieFile(x, movie->number, movie->offset, movie->start.writeLength, file->outputPath);
    file->written = file->whyNotWritten == nullptr;
    if (!file->written) x->ok = 0;
    if (file->written && settings->unique && movie->hasSha256)
      x->report->writtenBySha256[std::string((const char *)movie->sha256, sizeof movie->sha256)] = file->outputPath;
    if (file->written && !x->urlFolder.empty()) x->report->writtenByUrl.insert(file->outputPath);
  }
}

// The place of the movie numbered so, at offset in the input, as its
// report gives it.
static void PlaceMovie(const Extraction *x, const FoundMovie *movie, MoviePlace *place) {
  OwnMoviePlace(place, movie);
  if (x->director) {  // an Afterburner member's movie: its bytes lie inflated only
    place->hasFileOffset = 0;
    place->director = x->director;
    place->name = x->director->memberName;
    return;
  }
  auto member = x->depth == 0 ? x->directorInPlace.find(movie->offset) : x->directorInPlace.end();
  if (member != x->directorInPlace.end()) {
    place->director = &member->second;
    place->name = member->second.memberName;
  }
  if (x->depth == 0) {
    if (!x->cache) return;
    // A cache entry's movie came from its body's address; one decoded lies nowhere in the FILE.
    if (x->bodyEncoding) {
      place->hasFileOffset = 0;
      place->contentEncoding = x->bodyEncoding;
    } else if (movie->offset < x->cache->bodyFrom || movie->offset >= x->cache->bodyTo) {
      return;
    }
    place->sourceUrl = x->cache->url;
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


void TakeMovie(Extraction *x, uint64_t offset, const MovieStart *start, const unsigned char *header) {
  if (StartInsideSearchedMovie(&x->survey, offset)) return;  // told by that movie's search
  if (InDirectorStoredBytes(x, offset)) return;  // told as its member's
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
  } else if (settings->byUrl && !place.sourceUrl.empty() && !UrlOutputPath(place.sourceUrl).empty()) {
    outputPath = MainMovieFolder("", settings->outputDir) + UrlOutputPath(place.sourceUrl);
    x->urlFolder = outputPath.substr(0, outputPath.rfind('/') + 1);
  } else {
    std::string name = MovieIdFileName(place.id);
    if (!name.empty()) outputPath = x->prefix + name;
  }
  if (!outputPath.empty()) file.outputPath = outputPath.c_str();

  WriteMovie(x, &movie, &file);
  x->urlFolder.clear();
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

// The FILE's bundle is not written for its output bound: told once for the
// FILE, as its movies' files are.
static void BundleOverOutputBound(Extraction *x, Bound *output) {
  if (!output->reached) {
    std::string reason = "its bundle would take more than the output bound of " + std::to_string(output->limit) +
                         " bytes (see --max-output)";
    ReportInputFailure(x, reason.c_str());
  }
  output->reached = 1;
  x->ok = 0;
}

// With --bundle: NAME.ruf where --main writes NAME.swf, never over a file.
static void WriteMainBundle(Extraction *x, const MainChoice *choice, MainMovie *main) {
  const Settings *settings = x->report->settings;
  if (!settings->bundle || settings->dryRun || !choice->by) return;
  std::string name = x->mainName.substr(0, x->mainName.size() - 4);  // without ".swf"
  // Its bytes count against the FILE's output bound, as its movies' do: a
  // bundle is not begun once that is spent.
  Bound *output = &x->bounds->output;
  if (output->reached || (output->limit != UINT64_MAX && choice->length > output->left)) {
    BundleOverOutputBound(x, output);
    return;
  }
  BundlePlan plan;
  // The saved games of a movie served from its address, met so far: the
  // files of a walk, not an archive's members.
  std::vector<std::string> saves, savePaths;
  for (const SaveMet &save : x->report->saves) {
    if (x->sourceUrl.empty() || !save.member.empty() || !FlashSaveOfMovieAt(&save.save, x->sourceUrl)) continue;
    saves.push_back(save.save.name);
    savePaths.push_back(save.path);
  }
  // A movie that an AIR package's descriptor names plays in AIR's runtime.
  PlanBundle(&plan, name, x->mainLoads, x->sourceUrl, strcmp(choice->by, "descriptor") == 0, saves);
  const std::string &folder = x->place->mainFolder;
  std::string failed, why;
  int error = folder.empty() ? 0 : MakeFolders(folder, &failed);
  std::string path = folder + name + ".ruf";
  if (!error)
    error = WriteBundle(&plan, x->mainLoads, &x->loadsPlace, x->input, choice->offset, choice->length, folder, path,
                        savePaths, &x->bounds->bundling, &failed, &why);
  struct stat written;
  if (!error && stat(path.c_str(), &written) == 0 && Spend(output, (uint64_t)written.st_size)) {
    main->bundle = path;
    return;
  }
  if (!error) {  // the files it holds made it larger than what was left: it is not kept
    unlink(path.c_str());
    BundleOverOutputBound(x, output);
    return;
  }
  if (!why.empty())  // a member of the archive, named as the report names members
    ReportMemberFailure(x->report, x->place->path.c_str(), failed.c_str(), why.c_str());
  else
    ReportFailure(x->report, failed.c_str(), error == EEXIST ? "exists, left as it is" : Reason(error));
  x->ok = 0;
}

// With --main, the main movie's file.
static void WriteMainMovie(Extraction *x, const MainChoice *chosen, MainMovie *main) {
  const Settings *settings = x->report->settings;
  MainChoice choice = *chosen;
  if (!settings->mainOnly) return;
  if (x->place->airRole == kAirOther) {  // its package's main movie is another input's
    main->whyNotWritten = "not its AIR package's main movie";
    return;
  }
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
    if (x->mainWhyNotWritten == kLeftOutEncrypted) {  // what --main was asked for is not there to write
      ReportInputFailure(x, "its main movie is encrypted: not written (--keep-damaged writes it)");
      x->ok = 0;
    }
    return;
  }
  main->whyNotWritten = WriteMovieFile(x, choice.number, choice.offset, choice.length, main->outputPath);
  main->written = main->whyNotWritten == nullptr;
  if (!main->written) x->ok = 0;
}

// After the scan: the main movie, with --main its file, and with --bundle
// its bundle.
static void EndWithMainMovie(Extraction *x, MainMovie *main) {
  MainChoice choice;
  EndSurvey(&x->survey, &choice);
  main->number = choice.number;
  main->by = choice.by;
  WriteMainMovie(x, &choice, main);
  WriteMainBundle(x, &choice, main);  // after the movie's own file, which comes first in the output bound
}

// Scans the input from offset `from` on, block after block, and takes each
// movie that starts there and before stopAt: 0, or the error of the read
// that failed. The progress counts what half, scanning the rest, has read.
int ScanFrom(Extraction *x, uint64_t from, uint64_t stopAt, const HalfScan *half) {
  BlockScan scan;
  StartBlockScanAt(&scan, &x->report->settings->rules, x->size, from);
  unsigned char *block = x->buffers->block + kBlockLead;
  StartDirectorSearch(&x->directorSearch, x->size);
  for (;;) {
    uint64_t offset;
    MovieStart start;
    int found = NextMovieStart(&scan, &offset, &start);
    if (found > 0 && offset < stopAt) {
      TakeMovie(x, offset, &start, scan.bytes + (offset - scan.base));
      continue;
    }
    if (found != 0 || scan.next >= stopAt) break;
    uint64_t at = BlockScanEnd(&scan);
    ssize_t got =
        ReadAt(x->input, block, x->size - at < kScanBlockSize ? (size_t)(x->size - at) : kScanBlockSize, x->base + at);
    if (got <= 0) return got < 0 ? errno : kInputEnded;
    FeedBlockScan(&scan, block, (uint32_t)got);
    FindDirectorFiles(x, block, (size_t)got, at);  // walked before the movies they hold are taken
    uint64_t done = at + (uint64_t)got + (half ? half->read.load(std::memory_order_relaxed) : 0);
    ShowProgress(x->report, x->path, done < x->size ? done : x->size, x->size);
  }
  // A Director file's header across stopAt is the first half's to find.
  uint64_t end = BlockScanEnd(&scan);
  unsigned char seam[kDirectorHeaderSize - 1];
  size_t count = x->size - end < sizeof seam ? (size_t)(x->size - end) : sizeof seam;
  ssize_t got = count ? ReadAt(x->input, seam, count, x->base + end) : 0;
  if (got > 0) FindDirectorFiles(x, seam, (size_t)got, end);
  return 0;
}

FileBounds BoundsOfFile(const Settings *settings, uint64_t size) {
  FileBounds bounds;
  bounds.unpacked = UnpackBoundFor(size);
  bounds.bundling = UnpackBoundFor(size);
  bounds.work = CheckWorkBoundFor(size);
  bounds.output = FreshBound(!settings->maxOutputGiven ? BoundFor(size, kOutputPerByte, kOutputAllowance)
                             : settings->maxOutput     ? settings->maxOutput
                                                       : UINT64_MAX);
  return bounds;
}

// The input is a cache entry: its movies are told as its body's, and a
// body stored encoded is decoded (within the FILE's bound of unpacking),
// the scan reading its decoded bytes. The descriptor of those, or -1.
static int DecodeCacheBody(Extraction *x, const CacheEntry *cache) {
  x->cache = cache;
  unsigned char first[4];
  size_t count = ReadBodyStart(x->input, cache, first, sizeof first);
  BodyEncoding encoding = BodyEncodingOf(first, count, cache->contentEncoding);
  if (encoding == kBodyAsStored) return -1;
  int decoded;
  uint64_t decodedSize;
  std::string trouble;
  int error = SpoolDecodedBody(x->input, cache, encoding, &x->bounds->unpacked, &decoded, &decodedSize, &trouble);
  if (error) {  // its stored bytes are scanned as they are
    std::string reason = std::string("its body could not be decoded: ") + Reason(error);
    ReportInputFailure(x, reason.c_str());
    x->ok = 0;
    return -1;
  }
  if (!trouble.empty()) {
    ReportInputFailure(x, trouble.c_str());
    x->ok = 0;
  }
  x->input = decoded;
  x->size = decodedSize;
  x->bodyEncoding = BodyEncodingName(encoding);
  return decoded;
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
  x.loadsPlace.cachedAddresses = &report->cachedAddresses;
  CacheEntry cache;
  int decoded = -1;
  if (FindCacheEntry(fd, size, place, &cache)) {
    decoded = DecodeCacheBody(&x, &cache);
    x.sourceUrl = cache.url;  // a bundle of its game plays it as if from there
    if (!cache.url.empty()) report->cachedAddresses[cache.url] = place->shown;
  }
  FlashSave save;
  if (FindFlashSave(fd, size, place, &save)) {
    summary.save = &save;
    report->saves.push_back({place->path, place->member, save});
  }
  // --main writes one file, NAME.swf, beside FILE or in DIR itself.
  x.prefix = settings->mainOnly ? place->mainFolder : place->prefix;
  x.mainName = place->mainName;
  x.folderState = place->prefixExists && (!settings->mainOnly || !settings->outputDir);
  StartExtractionSurvey(&x, bounds->work.left);
  x.survey.inputIsMain = place->projectorMovie || place->airRole == kAirMain;
  if (place->airRole == kAirMain) x.survey.inputMainBy = kAirMainBy;

  // A large input's second half is searched by a thread of its own while
  // this one scans the first; its starts are taken here after those.
  HalfScan half;
  // Set before its thread starts.
  half.findsDirectorFiles = WalksDirectorFiles(settings->check, x.depth, x.director != nullptr);
  int split = buffers->secondBlock && x.size >= kSplitScanSize && HalvesReadWell(x.input, x.size) &&
              StartHalfScan(&half, x.input, x.size, &settings->rules, buffers->secondBlock + kBlockLead,
                            kScanBlockSize);
  int error = ScanFrom(&x, 0, split ? half.from : x.size, split ? &half : nullptr);
  if (split) {
    EndHalfScan(&half);
    for (size_t i = 0; !error && i < half.directorFiles.size(); ++i) WalkDirectorFile(&x, &half.directorFiles[i]);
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
  summary.notes.insert(summary.notes.end(), x.directorNotes.begin(), x.directorNotes.end());
  if (!place->airNote.empty()) summary.notes.push_back(place->airNote);
  if (place->airIos && x.survey.movieCount) summary.notes.push_back(kAirIosNote);
  summary.movieCount = x.survey.movieCount + x.innerFound;
  summary.damagedKeptBack = x.damagedKeptBack;
  summary.encryptedKeptBack = x.encryptedKeptBack;
  summary.error = error ? Reason(error) : nullptr;
  EndFileReport(report, &summary);
  EndInnerBuffers(&x);
  if (decoded >= 0) close(decoded);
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
