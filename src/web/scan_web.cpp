// The web page's scan of one file, in WebAssembly inside a Web Worker: the
// core's block-wise scan, check and facts, as tindrel gives them, and an
// archive's members one by one, as `tindrel --archives` reads them (the
// core's archive_members.h: the same formats, bounds and names). The
// worker gives the bytes through tindrel_read (File.slice reads, two
// ahead of the scan: a read may sleep until its bytes come), of the file
// or of a member it keeps for the scan, and takes
// each input, movie and summary as JSON text; nothing is written here: the
// page saves a movie by cutting its bytes from the file, or from the
// member's bytes the worker kept.
#include <archive.h>
#include <emscripten.h>
#include <errno.h>
#include <lzma.h>
#include <nettle/version.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <zlib.h>

#include <string>
#include <vector>

#include "../core/archive_members.h"
#include "../core/block_scan.h"
#include "../core/file_kinds.h"
#include "../core/json.h"
#include "../core/movie_json.h"
#include "../core/movie_survey.h"
#include "../core/output_paths.h"
#include "version.h"

// Given by the worker (imports_web.js).
extern "C" {
// count bytes at offset into bytes of source (0: the file; else a member
// kept by tindrel_keep_begin): all of them, fewer only at its end, or -1
// when the browser could not read them.
double tindrel_read(int source, unsigned char *bytes, int count, double offset);
// The scan has read the file up to done bytes, in its first pass (1), or
// in the second (2) that looks for what else a file without movies is.
void tindrel_progress(double done, int pass);
// An input begins (the file, or a member): its JSON; its movies and its
// summary follow.
void tindrel_input(const char *json, int length);
void tindrel_movie(const char *json, int length);
void tindrel_file_end(const char *json, int length);
// The file is an archive: its JSON, before its first member.
void tindrel_archive(const char *json, int length);
// A member's bytes, kept by the worker to be read as a source of their
// own: begin gives the new source, append adds count bytes (0 when the
// browser could not take them), end makes them readable, and release
// says the scan is done with them.
int tindrel_keep_begin(void);
int tindrel_keep_append(int source, const unsigned char *bytes, int count);
void tindrel_keep_end(int source);
void tindrel_keep_release(int source);
}

enum {
  kWebBlockSize = 1 << 20,  // each File.slice read costs much more than its bytes: few and large
  kPieceSize = 1 << 18,     // what a check reads at a time
  kArchiveReadSize = 1 << 20,  // what libarchive is given at a time, for each archive open
};

// The buffers every file reuses: the module's memory stays the same
// whatever the file's size.
static unsigned char gBlock[kBlockRoomBefore + kWebBlockSize + kBlockRoomAfter];
static unsigned char gPiece[kPieceSize];
static unsigned char gDecoded[kDecodeBufferSize];
static char gMetadata[kMetadataLimit];

static const char kReadFailed[] = "the file could not be read";

// Reads count bytes at offset of source into bytes: 1 when all came, else 0.
static int ReadWhole(int source, unsigned char *bytes, size_t count, uint64_t offset) {
  return tindrel_read(source, bytes, (int)count, (double)offset) == (double)count;
}

// The settings of the run of one file, and what of the file an archive's
// reading has read so far, which the progress of its members tells.
struct WebRun {
  MovieRules rules;
  int check;
  uint64_t fileRead;
  int readWhole;  // every input was read whole
};

// One input: the file, or an archive's member (at any depth).
struct WebInput {
  int source;     // what tindrel_read reads
  uint64_t size;
  std::string fileName;  // the file's name, as chosen
  std::string member;    // the member's path in the archive ("inner.zip/game.exe"), or empty
  // Where Save all puts its movies, under the file's own folder, without
  // the final '/': "" for the file itself.
  std::string folder;
  int projectorMovie;  // a macOS projector's movie file: its first movie is the main one
  // The name of its main movie, without ".swf", as tindrel --main names
  // it: the file's stem; a member's folder's last part; a macOS
  // projector's NAME for NAME.app.
  std::string gameStem;
  std::vector<std::string> failures;  // told before its scan's (a member cut at a bound)
};

// One input's scan, from its first block to its summary.
struct WebScan {
  const WebInput *input;
  WebRun *run;
  FileBounds *bounds;  // of the file it is or is in
  uint64_t size;
  Survey survey;
  std::vector<std::string> failures;
  const char *error;  // why it could not be read whole, or none
  int readFailureTold;  // once: a file that went away fails every later read
};

// Progress in the file's bytes: a member's scan tells how far the
// archive's reading has come.
static void TellProgress(const WebScan *scan, uint64_t done, int pass) {
  if (scan->input->source == 0) tindrel_progress((double)done, pass);
  else tindrel_progress((double)scan->run->fileRead, 1);
}

static void TellReadFailure(WebScan *scan) {
  if (!scan->readFailureTold) scan->failures.push_back(kReadFailed);
  scan->readFailureTold = 1;
}

// The page's own field of a movie: whether Save all saves it, by each of
// its choices (tindrel's default, --complete-only and --keep-damaged).
static void AppendSavedWith(std::string *json, const FoundMovie *movie, int check) {
  static const struct {
    const char *key;
    SaveChoice choice;
  } kChoices[] = {{"default", {0, 0, 0}}, {"complete_only", {0, 1, 0}}, {"keep_damaged", {0, 0, 1}}};
  *json += ",\"saved_with\":{";
  for (size_t i = 0; i < sizeof kChoices / sizeof kChoices[0]; ++i) {
    SaveChoice choice = kChoices[i].choice;
    choice.check = check;
    if (i) *json += ",";
    AppendJsonString(json, kChoices[i].key, strlen(kChoices[i].key));
    *json += WhyMovieLeftOut(movie, &choice) ? ":false" : ":true";
  }
  *json += "}";
}

// The movie at offset, checked against the bytes it wants, told as JSON.
static void TakeMovie(WebScan *scan, uint64_t offset, const MovieStart *start, const unsigned char *header) {
  Survey *survey = &scan->survey;
  FoundMovie movie;
  BeginSurveyedMovie(survey, offset, start, header, &movie);
  uint64_t at;
  size_t count;
  while (MovieBytesWanted(survey, &at, &count)) {
    double got = tindrel_read(scan->input->source, survey->buffers.piece, (int)count, (double)at);
    if (got <= 0) {
      TellReadFailure(scan);
      got = 0;
    }
    GiveMovieBytes(survey, (size_t)got);
  }
  if (EndSurveyedMovie(survey)) {
    // Told once for the file; the later movies, here and in the members
    // after this one, are listed unchecked.
    scan->failures.push_back("its checks reached their bound of work: movie " +
                             std::to_string(survey->firstUncheckedByBound) + " and the later ones" +
                             (scan->input->member.empty() ? "" : ", and those of the later members,") +
                             " are unchecked");
    scan->bounds->work.reached = 1;
  }
  std::string json = "{";
  AppendMovieJson(&json, &movie, nullptr);
  AppendMovieFactsJson(&json, &movie);
  char name[kMovieNameLength + 1];
  json += ",\"name\":";
  AppendJsonText(&json, MovieFileName(movie.number, name) ? name : nullptr);
  AppendSavedWith(&json, &movie, survey->check);
  json += "}";
  tindrel_movie(json.data(), (int)json.size());
}

// A file with no whole movie is often something else that users take for
// a projector: a second pass says what, by the signatures it holds.
static int FindOtherKinds(WebScan *scan, std::vector<std::string> *notes) {
  KindSearch search;
  StartKindSearch(&search);
  for (uint64_t at = 0; at < scan->size;) {
    size_t count = scan->size - at < kWebBlockSize ? (size_t)(scan->size - at) : kWebBlockSize;
    if (!ReadWhole(scan->input->source, gBlock, count, at)) return 0;
    SearchKinds(&search, gBlock, (uint32_t)count, at);
    at += count;
    TellProgress(scan, at, 2);
  }
  AppendKindNotes(&search, notes);
  return 1;
}

static void AppendTexts(std::string *out, const std::vector<std::string> &texts) {
  *out += "[";
  for (size_t i = 0; i < texts.size(); ++i) {
    if (i) *out += ",";
    AppendJsonString(out, texts[i].data(), texts[i].size());
  }
  *out += "]";
}

// Starts the survey of the file, with where its projector says its own
// movie is.
static void StartFileSurvey(WebScan *scan) {
  SurveyBuffers buffers = {gPiece, sizeof gPiece, gDecoded, gMetadata};
  StartSurveyWithWork(&scan->survey, scan->size, scan->run->check, &buffers, scan->bounds->work.left);
  scan->survey.inputIsMain = scan->input->projectorMovie;
  uint64_t at;
  size_t count;
  while (ProjectorBytesWanted(&scan->survey, &at, &count))
    GiveProjectorBytes(&scan->survey, ReadWhole(scan->input->source, scan->survey.buffers.piece, count, at) ? count : 0);
}

// Tells the page that an input begins: for a member, its path in the
// archive, the folder of its movies and the source its bytes are kept as.
static void TellInput(const WebInput *input, int sizeKnown) {
  std::string json = "{\"member\":";
  AppendJsonText(&json, input->member.empty() ? nullptr : input->member.c_str());
  json += ",\"folder\":";
  AppendJsonString(&json, input->folder.data(), input->folder.size());
  json += ",\"source\":" + std::to_string(input->source);
  json += ",\"size\":";
  json += sizeKnown ? std::to_string(input->size) : "null";
  json += "}";
  tindrel_input(json.data(), (int)json.size());
}

// The names the page saves under, as every system can unpack them: the
// file's folder under the one chosen ("" or ending in '/'), its stem and
// its name, and its main movie's file name.
static void AppendPortableNames(std::string *json, const WebInput *input) {
  size_t slash = input->fileName.rfind('/');
  std::string folder = slash == std::string::npos ? "" : PortablePath(input->fileName.substr(0, slash)) + "/";
  std::string stem = PortableName(ProjectorStem(input->fileName));
  std::string name = PortableName(input->fileName.substr(slash == std::string::npos ? 0 : slash + 1));
  std::string game = PortableName(input->gameStem) + ".swf";
  *json += ",\"portable_folder\":";
  AppendJsonString(json, folder.data(), folder.size());
  *json += ",\"portable_stem\":";
  AppendJsonString(json, stem.data(), stem.size());
  *json += ",\"portable_name\":";
  AppendJsonString(json, name.data(), name.size());
  *json += ",\"game_name\":";
  AppendJsonString(json, game.data(), game.size());
}

static void EndFile(WebScan *scan, const std::vector<std::string> &notes) {
  MainChoice main;
  EndSurvey(&scan->survey, &main);
  std::string stem = ProjectorStem(scan->input->fileName);
  std::string json = "{\"found\":" + std::to_string(scan->survey.movieCount);
  json += ",\"error\":";
  AppendJsonText(&json, scan->error);
  json += ",\"notes\":";
  AppendTexts(&json, notes);
  json += ",\"main\":";
  json += main.number ? std::to_string(main.number) : "null";
  json += ",\"main_by\":";
  AppendJsonText(&json, main.by);
  json += ",\"stem\":";
  AppendJsonString(&json, stem.data(), stem.size());
  AppendPortableNames(&json, scan->input);
  json += ",\"failures\":";
  AppendTexts(&json, scan->failures);
  json += "}";
  tindrel_file_end(json.data(), (int)json.size());
}

// Scans one input: its movies, and what else it is when it holds no
// whole one. 0 when it could not be read whole.
static int ScanInput(const WebInput *input, WebRun *run, FileBounds *bounds) {
  TellInput(input, 1);
  WebScan scan;
  scan.input = input;
  scan.run = run;
  scan.bounds = bounds;
  scan.size = input->size;
  scan.failures = input->failures;
  scan.error = nullptr;
  scan.readFailureTold = 0;
  StartFileSurvey(&scan);

  BlockScan blocks;
  StartBlockScan(&blocks, &run->rules, scan.size);
  unsigned char *block = gBlock + kBlockRoomBefore;
  for (;;) {
    uint64_t offset;
    MovieStart start;
    int found = NextMovieStart(&blocks, &offset, &start);
    if (found > 0) {
      TakeMovie(&scan, offset, &start, blocks.bytes + (offset - blocks.base));
      continue;
    }
    if (found < 0) break;
    uint64_t at = BlockScanEnd(&blocks);
    size_t count = scan.size - at < kWebBlockSize ? (size_t)(scan.size - at) : kWebBlockSize;
    if (!ReadWhole(input->source, block, count, at)) {
      scan.error = kReadFailed;
      break;
    }
    FeedBlockScan(&blocks, block, (uint32_t)count);
    TellProgress(&scan, at + count, 1);
  }
  std::vector<std::string> notes;
  if (!scan.error && !scan.survey.wholeMovieSeen && !FindOtherKinds(&scan, &notes)) scan.error = kReadFailed;
  if (scan.error) TellReadFailure(&scan);
  uint64_t spent = SurveyWorkSpent(&scan.survey);
  bounds->work.left = spent < bounds->work.left ? bounds->work.left - spent : 0;
  EndFile(&scan, notes);
  if (scan.error) run->readWhole = 0;
  return scan.error == nullptr;
}

// A member that could not be read: its failure, and its summary.
static void TellUnread(const WebInput *input, const std::string &reason) {
  TellInput(input, 0);
  std::string json = "{\"found\":0,\"error\":";
  AppendJsonString(&json, reason.data(), reason.size());
  json += ",\"notes\":[],\"main\":null,\"main_by\":null,\"stem\":";
  std::string stem = ProjectorStem(input->fileName);
  AppendJsonString(&json, stem.data(), stem.size());
  AppendPortableNames(&json, input);
  json += ",\"failures\":[";
  AppendJsonString(&json, reason.data(), reason.size());
  json += "]}";
  tindrel_file_end(json.data(), (int)json.size());
}

// libarchive's reader of a source, through tindrel_read.
struct ArchiveSource {
  WebRun *run;
  int source;
  uint64_t size;
  uint64_t at;  // where the next read begins
  unsigned char *block;  // kArchiveReadSize bytes, or none
};

static la_ssize_t ReadArchiveSource(struct archive *reader, void *data, const void **bytes) {
  ArchiveSource *from = (ArchiveSource *)data;
  *bytes = from->block;
  uint64_t left = from->at < from->size ? from->size - from->at : 0;
  size_t count = left < kArchiveReadSize ? (size_t)left : kArchiveReadSize;
  if (count == 0) return 0;
  double got = tindrel_read(from->source, from->block, (int)count, (double)from->at);
  if (got < 0) {
    archive_set_error(reader, EIO, "%s", kReadFailed);
    return ARCHIVE_FATAL;
  }
  from->at += (uint64_t)got;
  if (from->source == 0 && from->at > from->run->fileRead) from->run->fileRead = from->at;
  return (la_ssize_t)got;
}

static la_int64_t SeekArchiveSource(struct archive *reader, void *data, la_int64_t offset, int whence) {
  ArchiveSource *from = (ArchiveSource *)data;
  int64_t base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? (int64_t)from->at : (int64_t)from->size;
  int64_t to = base + offset;
  if (to < 0) {
    archive_set_error(reader, EINVAL, "a seek before the file's start");
    return ARCHIVE_FATAL;
  }
  from->at = (uint64_t)to;
  return to;
}

static la_int64_t SkipArchiveSource(struct archive *, void *data, la_int64_t request) {
  ArchiveSource *from = (ArchiveSource *)data;
  uint64_t left = from->at < from->size ? from->size - from->at : 0;
  uint64_t skipped = request > 0 && (uint64_t)request < left ? (uint64_t)request : request > 0 ? left : 0;
  from->at += skipped;
  return (la_int64_t)skipped;
}

// A reader of source's bytes from their first, zip read in way zipWays,
// and *opened as archive_read_open gave it; nullptr without memory.
static struct archive *OpenSourceReader(ArchiveSource *from, int zipWays, int *opened) {
  from->at = 0;
  struct archive *reader = NewArchiveReader(zipWays);
  *opened = ARCHIVE_FATAL;
  if (!reader) return nullptr;
  archive_read_set_read_callback(reader, ReadArchiveSource);
  archive_read_set_seek_callback(reader, SeekArchiveSource);
  archive_read_set_skip_callback(reader, SkipArchiveSource);
  archive_read_set_callback_data(reader, from);
  *opened = archive_read_open1(reader);
  return reader;
}

// Opens the archive that source's bytes are, as TakeArchiveReader answers,
// each way in turn.
static int OpenSourceArchive(ArchiveReading *archive, ArchiveSource *from) {
  from->block = (unsigned char *)malloc(kArchiveReadSize);
  if (!from->block) {
    archive->reason = strerror(ENOMEM);
    return -1;
  }
  int result = 0;
  for (int way = 0; way < kZipWays && result == 0; ++way) {
    int opened;
    struct archive *reader = OpenSourceReader(from, way, &opened);
    result = TakeArchiveReader(archive, reader, opened, way);
  }
  return result;
}

// Opens source's archive again past a member that broke, where the core
// says it can go on: 1 when it does.
static int ResumeSourceArchive(ArchiveReading *archive, ArchiveSource *from) {
  if (!ArchiveCanResume(archive)) return 0;
  int opened;
  struct archive *reader = OpenSourceReader(from, kZipByDirectory, &opened);
  return ResumeArchiveReading(archive, reader, opened);
}

// A member's input: named and placed as tindrel places it, under the
// input of the archive it is in.
static WebInput MemberInput(const WebInput *archive, const MemberReading *member, FolderClaims *claims) {
  WebInput inner;
  inner.source = -1;
  inner.size = 0;
  inner.fileName = archive->fileName;
  inner.member = archive->member.empty() ? member->path : archive->member + "/" + member->path;
  // Made portable before it is claimed, so that two members never share a
  // folder, and after, as a name without its extension may end in a dot.
  std::string claimed = PortablePath(ClaimMemberFolder(claims, archive->folder, PortablePath(member->safePath)));
  inner.folder = archive->folder.empty() ? claimed : archive->folder + "/" + claimed;
  std::string app;
  inner.projectorMovie = MacProjectorMovie(member->safePath, &app);
  size_t slash = claimed.rfind('/');
  inner.gameStem = inner.projectorMovie ? ProjectorStem(app) : claimed.substr(slash == std::string::npos ? 0 : slash + 1);
  return inner;
}

// Keeps the member's bytes in the worker as a source of their own: 1 with
// inner->source and inner->size, a cut one's reason among its failures;
// else 0 with why.
static int KeepMember(ArchiveReading *archive, MemberReading *member, WebInput *inner, std::string *why) {
  int source = tindrel_keep_begin();
  const unsigned char *bytes;
  size_t count;
  int got, taken = 1;
  while ((got = ReadMemberData(archive, member, &bytes, &count)) > 0)
    if (taken) taken = tindrel_keep_append(source, bytes, (int)count);
  if (got < 0 || !taken) {
    tindrel_keep_release(source);
    *why = got < 0 ? member->reason : "the browser could not keep its bytes";
    return 0;
  }
  tindrel_keep_end(source);
  inner->source = source;
  inner->size = member->size;
  if (member->cut) inner->failures.push_back(member->reason);
  return 1;
}

static void TellArchive(const WebInput *input, const ArchiveReading *archive) {
  std::string stem = ProjectorStem(input->fileName);
  std::string json = "{\"format\":";
  AppendJsonString(&json, archive->formatName.data(), archive->formatName.size());
  json += ",\"stem\":";
  AppendJsonString(&json, stem.data(), stem.size());
  AppendPortableNames(&json, input);
  json += "}";
  tindrel_archive(json.data(), (int)json.size());
}

// The input's members in turn (and theirs, up to kArchiveDepth archives
// deep), else the input itself, as tindrel --archives reads them, all
// spending from the bounds of the file.
static void ScanFileOrArchive(const WebInput *input, WebRun *run, FileBounds *bounds, FolderClaims *claims,
                              int depth) {
  if (depth >= kArchiveDepth) {
    ScanInput(input, run, bounds);
    return;
  }
  ArchiveReading archive;
  StartArchiveReading(&archive, input->size, &bounds->unpacked);
  ArchiveSource from = {run, input->source, input->size, 0, nullptr};
  int opened = OpenSourceArchive(&archive, &from);
  if (opened <= 0) {
    EndArchiveReading(&archive);
    free(from.block);
    if (opened == 0) {
      ScanInput(input, run, bounds);
    } else {
      WebInput plain = *input;
      plain.failures.push_back(archive.reason);
      ScanInput(&plain, run, bounds);
    }
    return;
  }
  if (depth == 0) TellArchive(input, &archive);
  // A self-extracting archive is a program first, and may be a projector:
  // its own bytes are scanned too, lest its movies be lost.
  unsigned char head[2] = {0, 0};
  int scanned = 0, members = 0;
  if (ReadWhole(input->source, head, sizeof head, 0) && head[0] == 'M' && head[1] == 'Z') {
    ScanInput(input, run, bounds);
    scanned = 1;
  }
  for (;;) {
    MemberReading member;
    int next = NextMemberHeader(&archive, &member);
    while (next == 0 && ResumeSourceArchive(&archive, &from)) next = NextMemberHeader(&archive, &member);
    if (next == 0) break;
    ++members;
    WebInput inner = MemberInput(input, &member, claims);
    std::string why;
    if (next < 0) {
      TellUnread(&inner, member.reason);
    } else if (!KeepMember(&archive, &member, &inner, &why)) {
      TellUnread(&inner, why);
    } else {
      ScanFileOrArchive(&inner, run, bounds, claims, depth + 1);
      tindrel_keep_release(inner.source);
    }
  }
  EndArchiveReading(&archive);
  free(from.block);
  // An archive without a regular member (only folders or links) is told as
  // the file it is, with the movies its own bytes hold.
  if (members == 0 && !scanned) ScanInput(input, run, bounds);
}

extern "C" {

// Scans the worker's current file, of size bytes, named name (UTF-8: its
// path under a folder chosen or dropped), for movies of versions up to
// maxVersion (1 to 255), checking each when check is set; an archive
// member by member. 1 when it was read whole, else 0.
EMSCRIPTEN_KEEPALIVE int TindrelScan(const char *name, double size, int maxVersion, int check) {
  if (maxVersion < 1) maxVersion = 1;
  if (maxVersion > 255) maxVersion = 255;
  WebRun run;
  run.rules = RulesUpToVersion((uint8_t)maxVersion);
  run.check = check;
  run.fileRead = 0;
  run.readWhole = 1;
  WebInput file;
  file.source = 0;
  file.size = size > 0 ? (uint64_t)size : 0;
  file.fileName = name;
  file.folder = "";
  std::string app;
  file.projectorMovie = MacProjectorMovie(file.fileName, &app);
  file.gameStem = ProjectorStem(file.projectorMovie ? app : file.fileName);
  FileBounds bounds;
  bounds.unpacked = UnpackBoundFor(file.size);
  bounds.work = CheckWorkBoundFor(file.size);
  bounds.output = FreshBound(UINT64_MAX);  // the page writes nothing
  FolderClaims claims;  // the output folders of the members of its archives, at any depth
  ScanFileOrArchive(&file, &run, &bounds, &claims, 0);
  return run.readWhole;
}

// What the page says it is and carries: "Tindrel 6.0.0.0, with zlib 1.2.13,
// liblzma 5.4.1, nettle 3.8 and libarchive 3.6.2", from the libraries
// themselves.
EMSCRIPTEN_KEEPALIVE const char *TindrelVersions() {
  static char text[160];
  int libarchive = archive_version_number();  // 3006002 for 3.6.2
  snprintf(text, sizeof text, "Tindrel %s, with zlib %s, liblzma %s, nettle %d.%d and libarchive %d.%d.%d",
           TINDREL_DOTTED_VERSION, zlibVersion(), lzma_version_string(), nettle_version_major(),
           nettle_version_minor(), libarchive / 1000000, libarchive / 1000 % 1000, libarchive % 1000);
  return text;
}

// zlib's CRC-32, for the stored zip the page saves.
EMSCRIPTEN_KEEPALIVE unsigned TindrelCrc32(unsigned crc, const unsigned char *bytes, int count) {
  return (unsigned)crc32(crc, bytes, count > 0 ? (uInt)count : 0);
}

}  // extern "C"
