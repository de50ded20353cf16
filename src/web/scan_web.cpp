// The web page's scan of one file, in WebAssembly inside a Web Worker: the
// core's block-wise scan, check and facts, as tindrel gives them. The
// worker gives the file's bytes through tindrel_read (FileReaderSync on
// File.slice blocks) and takes each movie and the file's summary as JSON
// text; nothing is written here: the page saves a movie by cutting its
// bytes from the file itself.
#include <emscripten.h>
#include <lzma.h>
#include <nettle/version.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <zlib.h>

#include <string>
#include <vector>

#include "../core/block_scan.h"
#include "../core/file_kinds.h"
#include "../core/json.h"
#include "../core/movie_json.h"
#include "../core/movie_survey.h"
#include "../core/output_paths.h"
#include "version.h"

// Given by the worker (imports_web.js).
extern "C" {
// count bytes of the file at offset into bytes: all of them, fewer only at
// its end, or -1 when the browser could not read them.
double tindrel_read(unsigned char *bytes, int count, double offset);
// The scan has read the file up to done bytes, in its first pass (1), or
// in the second (2) that looks for what else a file without movies is.
void tindrel_progress(double done, int pass);
void tindrel_movie(const char *json, int length);
void tindrel_file_end(const char *json, int length);
}

enum {
  kWebBlockSize = 1 << 20,  // each File.slice read costs much more than its bytes: few and large
  kPieceSize = 1 << 18,     // what a check reads at a time
};

// The buffers every file reuses: the module's memory stays the same
// whatever the file's size.
static unsigned char gBlock[kBlockRoomBefore + kWebBlockSize + kBlockRoomAfter];
static unsigned char gPiece[kPieceSize];
static unsigned char gDecoded[kDecodeBufferSize];
static char gMetadata[kMetadataLimit];

static const char kReadFailed[] = "the file could not be read";

// Reads count bytes at offset into bytes: 1 when all came, else 0.
static int ReadWhole(unsigned char *bytes, size_t count, uint64_t offset) {
  return tindrel_read(bytes, (int)count, (double)offset) == (double)count;
}

// One file's scan, from its first block to its summary.
struct WebScan {
  uint64_t size;
  Survey survey;
  std::vector<std::string> failures;
  const char *error;  // why it could not be read whole, or none
  int readFailureTold;  // once: a file that went away fails every later read
};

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
    double got = tindrel_read(survey->buffers.piece, (int)count, (double)at);
    if (got <= 0) {
      TellReadFailure(scan);
      got = 0;
    }
    GiveMovieBytes(survey, (size_t)got);
  }
  if (EndSurveyedMovie(survey))
    scan->failures.push_back("its checks reached their bound of work: movie " +
                             std::to_string(survey->firstUncheckedByBound) + " and the later ones are unchecked");
  std::string json = "{";
  AppendMovieJson(&json, &movie);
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
    if (!ReadWhole(gBlock, count, at)) return 0;
    SearchKinds(&search, gBlock, (uint32_t)count, at);
    at += count;
    tindrel_progress((double)at, 2);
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
static void StartFileSurvey(WebScan *scan, int check) {
  SurveyBuffers buffers = {gPiece, sizeof gPiece, gDecoded, gMetadata};
  StartSurvey(&scan->survey, scan->size, check, &buffers);
  uint64_t at;
  size_t count;
  while (ProjectorBytesWanted(&scan->survey, &at, &count))
    GiveProjectorBytes(&scan->survey, ReadWhole(scan->survey.buffers.piece, count, at) ? count : 0);
}

static void EndFile(WebScan *scan, const char *name, const std::vector<std::string> &notes) {
  MainChoice main;
  EndSurvey(&scan->survey, &main);
  std::string stem = ProjectorStem(name);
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
  // The names the page saves under, as every system can unpack them.
  std::string portableStem = PortableName(stem), portableName = PortableName(name);
  json += ",\"portable_stem\":";
  AppendJsonString(&json, portableStem.data(), portableStem.size());
  json += ",\"portable_name\":";
  AppendJsonString(&json, portableName.data(), portableName.size());
  json += ",\"failures\":";
  AppendTexts(&json, scan->failures);
  json += "}";
  tindrel_file_end(json.data(), (int)json.size());
}

extern "C" {

// Scans the worker's current file, of size bytes, named name (UTF-8), for
// movies of versions up to maxVersion (1 to 255), checking each when check
// is set. 1 when it was read whole, else 0.
EMSCRIPTEN_KEEPALIVE int TindrelScan(const char *name, double size, int maxVersion, int check) {
  WebScan scan;
  scan.size = size > 0 ? (uint64_t)size : 0;
  scan.error = nullptr;
  scan.readFailureTold = 0;
  if (maxVersion < 1) maxVersion = 1;
  if (maxVersion > 255) maxVersion = 255;
  MovieRules rules = RulesUpToVersion((uint8_t)maxVersion);

  StartFileSurvey(&scan, check);

  BlockScan blocks;
  StartBlockScan(&blocks, &rules, scan.size);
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
    if (!ReadWhole(block, count, at)) {
      scan.error = kReadFailed;
      break;
    }
    FeedBlockScan(&blocks, block, (uint32_t)count);
    tindrel_progress((double)(at + count), 1);
  }
  std::vector<std::string> notes;
  if (!scan.error && !scan.survey.wholeMovieSeen && !FindOtherKinds(&scan, &notes)) scan.error = kReadFailed;
  if (scan.error) TellReadFailure(&scan);
  EndFile(&scan, name, notes);
  return scan.error == nullptr;
}

// What the page says it is and carries: "Tindrel 6.0.0.0, with zlib 1.2.13,
// liblzma 5.4.1 and nettle 3.8", from the libraries themselves.
EMSCRIPTEN_KEEPALIVE const char *TindrelVersions() {
  static char text[128];
  snprintf(text, sizeof text, "Tindrel %s, with zlib %s, liblzma %s and nettle %d.%d", TINDREL_DOTTED_VERSION,
           zlibVersion(), lzma_version_string(), nettle_version_major(), nettle_version_minor());
  return text;
}

// zlib's CRC-32, for the stored zip the page saves.
EMSCRIPTEN_KEEPALIVE unsigned TindrelCrc32(unsigned crc, const unsigned char *bytes, int count) {
  return (unsigned)crc32(crc, bytes, count > 0 ? (uInt)count : 0);
}

}  // extern "C"
