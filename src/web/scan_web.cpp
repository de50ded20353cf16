// The web page's scan of one file, in WebAssembly inside a Web Worker: the
// core's block-wise scan, check and facts, as tindrel gives them, the
// movies inside each complete or playable movie (the core's
// inner_movies.h), and an archive's members one by one, as `tindrel
// --archives` reads them (the core's archive_members.h: the same formats,
// bounds and names), an AIR package's by its descriptor, as tindrel reads
// one in a zip or a folder (the core's air_descriptor.h). The worker gives
// the bytes through tindrel_read (File.slice reads, two ahead of the scan:
// a read may sleep until its bytes come), of the file or of bytes it keeps for the scan (a member's,
// or a compressed movie's decoded ones), and takes each input, movie and
// summary as JSON text; nothing is written here: the page saves a movie by
// cutting its bytes from the file, or from the bytes the worker kept. The
// Director files a scan meets are walked (the core's director_walk.h), and
// a browser cache entry's movies told with the address its body came from
// (browser_cache.h, content_decoding.h), as tindrel tells them.
//
// What a movie loads is found, by the core's rule (RelativeLoadPath), among
// what the page was given: a member's names among the members of its
// archive; a file's among the files chosen or dropped with it
// (TindrelSetRunNames), beneath the folder chosen or dropped that it lies
// in. A file chosen alone has nothing beside it, so its names are not found.
// Each file's summary holds the core's plan of its main movie's bundle,
// which the page writes from those files.
#include <archive.h>
#include <brotli/decode.h>
#include <emscripten.h>
#include <errno.h>
#include <expat.h>
#include <lzma.h>
#include <nettle/version.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <zlib.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "../core/air_descriptor.h"
#include "../core/archive_members.h"
#include "../core/block_scan.h"
#include "../core/browser_cache.h"
#include "../core/cache_entry_lookup.h"
#include "../core/content_decoding.h"
#include "../core/director_walk.h"
#include "../core/file_kinds.h"
#include "../core/inner_movies.h"
#include "../core/json.h"
#include "../core/movie_json.h"
#include "../core/movie_references.h"
#include "../core/movie_survey.h"
#include "../core/output_paths.h"
#include "version.h"

// Given by the worker (imports_web.js).
extern "C" {
// count bytes at offset into bytes of source (0: the file; else bytes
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
// A member's bytes, or a compressed movie's decoded ones, kept by the
// worker to be read as a source of their own: begin gives the new source,
// append adds count bytes (0 when the browser could not take them), end
// makes them readable, and release says the scan is done with them (the
// worker keeps them on for the page where its movies are cut from them).
int tindrel_keep_begin(void);
int tindrel_keep_append(int source, const unsigned char *bytes, int count);
void tindrel_keep_end(int source);
void tindrel_keep_release(int source);
// A file chosen with this one, by its path (as TindrelScan's name is
// given): a new source of its bytes, released as kept ones are, with
// *size; or -1 when none was chosen so.
int tindrel_open_beside(const char *path, int length, double *size);
// The number of the files' choice being scanned: the files beside one
// are the same while it is.
int tindrel_choice(void);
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

// The paths of the files of this run (chosen or dropped together), as the
// page names them: "game.exe", or under a folder "games/sub/game.exe".
static std::set<std::string> gRunNames;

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

// The member names of an archive, listed at the first need by a pass over
// its headers (their data passed over), at most kListedMembersLimit.
enum { kListedMembersLimit = 1 << 16 };
struct ArchiveNames {
  int source;  // the archive's bytes
  uint64_t size;
  int listed;
  std::string memberPrefix;  // how the page begins its members' names: "" or "outer.zip/"
  std::map<std::string, std::string> bySafePath;  // SafeMemberPath of each member: its name as stored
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
  AirPart air;  // its part in the AIR package it is in, if any
  // For a member: its archive's names, and its own path there as stored.
  ArchiveNames *archive;
  std::string pathInArchive;
};

// The JSON of the movies inside one of an input's own movies, held until
// that movie is told (it lists them, and comes first), and the decoded
// bytes they are cut from, released once they are told.
struct InnerTelling {
  std::vector<std::string> texts;  // in the order they are told
  std::vector<int> sources;
};

// The Director files an input's scan meets (see director_walk.h): the
// members' movies that lie in place, by their offset, to be told with
// their member when the scan takes them; the Afterburner members' to
// inflate; the stored bytes of those, by their first offset, whose starts
// are passed over; the containers walked, and their notes.
struct WebDirectorFiles {
  DirectorSearch search;
  std::map<uint64_t, DirectorMovie> inPlace;
  std::vector<DirectorMovie> compressed;
  std::map<uint64_t, uint64_t> storedEnds;
  std::set<uint64_t> walked;
  std::vector<std::string> notes;
};

// One input's scan, from its first block to its summary; or the search of
// a movie's bytes for the movies inside it, with the rules of an input;
// or the scan of an Afterburner member's inflated payload.
struct WebScan {
  const WebInput *input;
  WebRun *run;
  FileBounds *bounds;  // of the file it is or is in
  int source;          // what its reads read: its input's, or a movie's decoded bytes
  uint64_t base;       // where its bytes begin in source
  uint64_t size;
  unsigned char *block;  // kBlockRoomBefore + kWebBlockSize + kBlockRoomAfter bytes
  Survey survey;
  MovieParts parts;  // of the movie being checked
  std::vector<std::string> failures;
  const char *error;  // why it could not be read whole, or none
  int readFailureTold;  // once: a file that went away fails every later read
  // Inside a movie: depth movies hold its bytes, the innermost being
  // outerId, whose parts name its movies; where inPlace, they are the
  // input's own, from fileBase on, else decoded ones. top is the input's
  // own scan (itself there), which tells its failures; telling holds what
  // its movies' search tells (none in the input's own scan).
  int depth;
  std::string outerId;
  const MovieParts *outerParts;
  int inPlace;
  uint64_t fileBase;
  WebScan *top;
  InnerTelling *telling;
  std::vector<std::string> ids;  // of the movies found, inside the outer one
  uint64_t innerFound;           // movies found inside its movies, at any depth
  int mainEncrypted;             // its main movie, named by its projector or package, is encrypted
  std::vector<LoadedName> mainLoads;  // what the main movie so far loads, for its bundle
  WebDirectorFiles directorFiles;
  const DirectorMovie *director;  // its bytes are this member's inflated payload, or none
  // A browser cache entry's scan: its body, and the encoding its bytes
  // were decoded from (none where they are the entry's as stored).
  const CacheEntry *cache;
  const char *bodyEncoding;
};

// A scan of input with everything else empty: the caller sets its bytes.
static void StartWebScan(WebScan *scan, const WebInput *input, WebRun *run, FileBounds *bounds) {
  scan->input = input;
  scan->run = run;
  scan->bounds = bounds;
  scan->source = input->source;
  scan->base = 0;
  scan->size = input->size;
  scan->block = gBlock;
  scan->error = nullptr;
  scan->readFailureTold = 0;
  scan->depth = 0;
  scan->outerParts = nullptr;
  scan->inPlace = 1;
  scan->fileBase = 0;
  scan->top = scan;
  scan->telling = nullptr;
  scan->innerFound = 0;
  scan->mainEncrypted = 0;
  scan->director = nullptr;
  scan->cache = nullptr;
  scan->bodyEncoding = nullptr;
}

// Progress in the file's bytes: a member's scan tells how far the
// archive's reading has come; a search inside a movie, or of bytes
// inflated or decoded, tells none.
static void TellProgress(const WebScan *scan, uint64_t done, int pass) {
  if (scan->depth > 0 || scan->source != scan->input->source) return;
  if (scan->input->source == 0) tindrel_progress((double)done, pass);
  else tindrel_progress((double)scan->run->fileRead, 1);
}

static void TellReadFailure(WebScan *scan) {
  WebScan *top = scan->top;
  if (!top->readFailureTold) top->failures.push_back(kReadFailed);
  top->readFailureTold = 1;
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

// Surveys the movie at offset, reading what its check wants of the scan's
// bytes.
static void SurveyMovie(WebScan *scan, uint64_t offset, const MovieStart *start, const unsigned char *header,
                        FoundMovie *movie) {
  Survey *survey = &scan->survey;
  BeginSurveyedMovie(survey, offset, start, header, movie);
  uint64_t at;
  size_t count;
  while (MovieBytesWanted(survey, &at, &count)) {
    double got = tindrel_read(scan->source, survey->buffers.piece, (int)count, (double)(scan->base + at));
    if (got <= 0) {
      TellReadFailure(scan);
      got = 0;
    }
    GiveMovieBytes(survey, (size_t)got);
  }
  if (EndSurveyedMovie(survey)) {
    // Told once for the file; the later movies, here and in the members
    // after this one, are listed unchecked.
    scan->top->failures.push_back("its checks reached their bound of work: movie " +
                                  InnerMovieId(scan->outerId, survey->firstUncheckedByBound) + " and the later ones" +
                                  (scan->input->member.empty() ? "" : ", and those of the later members,") +
                                  " are unchecked");
    scan->bounds->work.reached = 1;
  }
}

// A movie of the input's own scan, as tindrel places it: an Afterburner
// member's movie lies in its inflated bytes alone; one in place in a
// Director file is its member's; a cache entry's came from its body's
// address, and one decoded from the body lies nowhere in the file.
static void PlaceOwnMovie(const WebScan *scan, const FoundMovie *movie, MoviePlace *place) {
  if (scan->director) {
    place->hasFileOffset = 0;
    place->director = scan->director;
    place->name = scan->director->memberName;
    return;
  }
  auto member = scan->directorFiles.inPlace.find(movie->offset);
  if (member != scan->directorFiles.inPlace.end()) {
    place->director = &member->second;
    place->name = member->second.memberName;
  }
  if (!scan->cache) return;
  if (scan->bodyEncoding) {
    place->hasFileOffset = 0;
    place->contentEncoding = scan->bodyEncoding;
  } else if (movie->offset < scan->cache->bodyFrom || movie->offset >= scan->cache->bodyTo) {
    return;
  }
  place->sourceUrl = scan->cache->url;
}

// 1 when offset lies in the stored bytes of an Afterburner member whose
// movie was inflated: a start there is told as its member's.
static int InDirectorStoredBytes(const WebScan *scan, uint64_t offset) {
  return InDirectorMembersStoredBytes(scan->directorFiles.storedEnds, offset);
}

// Where the movie lies, as its JSON gives it.
static void PlaceMovie(const WebScan *scan, const FoundMovie *movie, MoviePlace *place) {
  OwnMoviePlace(place, movie);  // what is not said below is a file's own movie's: none of it left unset
  if (scan->depth == 0) {
    PlaceOwnMovie(scan, movie, place);
    return;
  }
  place->id = InnerMovieId(scan->outerId, movie->number);
  place->inside = scan->outerId;
  place->hasFileOffset = scan->inPlace;
  place->fileOffset = scan->fileBase + movie->offset;
  place->innerOffset = movie->offset;
  const char *name = InnerMovieName(scan->outerParts, movie->offset);
  place->name = name ? name : "";
}

// Reads the archive's members' names, once (below).
static void ListMembers(ArchiveNames *names);

// Where the input's movies' names are looked for, as the page tells it:
// "archive" (among its members), "folder" (the files of a folder chosen or
// dropped) or "chosen" (the files chosen with it, which may not be all
// that lies beside it).
static const char *LoadsAmong(const WebInput *input) {
  if (input->archive) return "archive";
  return input->fileName.find('/') != std::string::npos ? "folder" : "chosen";
}

// Resolves each name to the file or member that holds it, named as the
// page names files and members. A file's names resolve beneath the folder
// chosen or dropped that it lies in (its path's first part), never out of
// it, from the file's own folder there.
static void ResolveWebLoads(const WebInput *input, const std::vector<std::string> &names,
                            std::vector<LoadedName> *loads) {
  std::string root, folder;
  if (input->archive) {
    size_t slash = input->pathInArchive.rfind('/');
    folder = slash == std::string::npos ? std::string() : input->pathInArchive.substr(0, slash + 1);
  } else {
    size_t first = input->fileName.find('/'), last = input->fileName.rfind('/');
    if (first != std::string::npos) {
      root = input->fileName.substr(0, first + 1);
      folder = input->fileName.substr(first + 1, last - first);
    }
  }
  loads->clear();
  for (const std::string &name : names) {
    LoadedName load;
    std::string path;
    // An address is not looked for: the page does not look it up among
    // the cache entries it reads.
    if (StartLoadedName(&load, folder, name, &path) == kLookForPath) {
      if (input->archive) {
        ListMembers(input->archive);
        auto member = input->archive->bySafePath.find(path);
        if (member != input->archive->bySafePath.end()) {
          load.hasFound = 1;
          load.found = input->archive->memberPrefix + member->second;
        }
      } else if (gRunNames.count(root + path)) {
        load.hasFound = 1;
        load.found = root + path;
      }
    }
    loads->push_back(load);
  }
}

// The movie's JSON: tindrel's, then the page's own fields: the name of its
// file, the source and offset its bytes are cut from, which of Save all's
// choices save it, its line's words for what it loads, and where its names
// were looked for.
static std::string MovieJson(const WebScan *scan, const FoundMovie *movie, const MoviePlace *place,
                             const std::vector<LoadedName> *loads, int loadsCut) {
  std::string json = "{";
  AppendMovieJson(&json, movie, place);
  AppendMovieFactsJson(&json, movie);
  AppendMovieLoadsJson(&json, loads, loadsCut);
  std::string fileName = MovieIdFileName(place->id);
  json += ",\"file_name\":";
  AppendJsonText(&json, fileName.empty() ? nullptr : fileName.c_str());
  json += ",\"source\":" + std::to_string(scan->source);
  json += ",\"source_offset\":" + std::to_string(scan->base + movie->offset);
  AppendSavedWith(&json, movie, scan->survey.check);
  std::string brief = LoadsBrief(loads, loadsCut);
  json += ",\"loads_brief\":";
  AppendJsonString(&json, brief.data(), brief.size());
  json += ",\"loads_among\":";
  AppendJsonText(&json, LoadsAmong(scan->input));
  json += "}";
  return json;
}

static void TellMovieJson(WebScan *scan, const std::string &json) {
  if (scan->telling) scan->telling->texts.push_back(json);
  else tindrel_movie(json.data(), (int)json.size());
}

// A search's own buffers: the outer scan's still hold its block, and the
// outer movie's facts, which its JSON tells after the search.
struct InnerBuffers {
  unsigned char *block;
  unsigned char *piece;  // kPieceSize bytes
  unsigned char *decoded;
  char *metadata;
};

static int NewInnerBuffers(InnerBuffers *buffers) {
  buffers->block = (unsigned char *)malloc(kBlockRoomBefore + kWebBlockSize + kBlockRoomAfter);
  buffers->piece = (unsigned char *)malloc(kPieceSize);
  buffers->decoded = (unsigned char *)malloc(kDecodeBufferSize);
  buffers->metadata = (char *)malloc(kMetadataLimit);
  return buffers->block && buffers->piece && buffers->decoded && buffers->metadata;
}

static void FreeInnerBuffers(InnerBuffers *buffers) {
  free(buffers->block);
  free(buffers->piece);
  free(buffers->decoded);
  free(buffers->metadata);
}

// Decodes the compressed movie into the kept source, at most limit bytes:
// none and *size set, or why it could not be.
static const char *DecodeInto(WebScan *scan, const FoundMovie *movie, int source, uint64_t limit,
                              InnerBuffers *buffers, uint64_t *size) {
  *size = 0;
  unsigned char header[kLzmaHeaderSize];
  size_t headerSize = movie->start.kind == 'Z' ? kLzmaHeaderSize : kMovieHeaderSize;
  uint64_t from = scan->base + movie->offset;
  if (!ReadWhole(scan->source, header, headerSize, from)) return kReadFailed;
  MovieDecoding decoding;
  if (!StartMovieDecoding(&decoding, &movie->start, header, limit)) {
    EndMovieDecoding(&decoding);
    return strerror(ENOMEM);
  }
  uint64_t at = headerSize, end = movie->start.writeLength;
  size_t have = 0, taken = 0;
  const char *why = nullptr;
  int more = 1;
  unsigned char *out = buffers->block + kBlockRoomBefore;
  while (more && !why) {
    if (taken == have && at < end) {
      uint64_t left = end - at;
      size_t count = left < kPieceSize ? (size_t)left : kPieceSize;
      double got = tindrel_read(scan->source, buffers->piece, (int)count, (double)(from + at));
      if (got <= 0) {
        why = kReadFailed;
        break;
      }
      at += (uint64_t)got;
      have = (size_t)got;
      taken = 0;
    }
    size_t used, made;
    more = DecodeMovie(&decoding, buffers->piece + taken, have - taken, &used, out, kWebBlockSize, &made);
    taken += used;
    if (made && !tindrel_keep_append(source, out, (int)made)) why = "the browser could not keep its decoded bytes";
  }
  *size = decoding.made;
  EndMovieDecoding(&decoding);
  return why;
}

static int ScanFrom(WebScan *scan, uint64_t from);

// Searches the movie, found at place, for the movies inside it, with the
// rules of an input, as tindrel does: their JSON goes to telling, after
// its slot, and place->holds gets their ids. An "FWS" movie's bytes are
// read in place; a compressed one's are decoded into a source the worker
// keeps, released once its movies are told. Its bytes count against the
// file's bound of work, as the checks of its movies do.
static void SearchInside(WebScan *scan, const FoundMovie *movie, MoviePlace *place, InnerTelling *telling) {
  std::vector<std::string> *failures = &scan->top->failures;
  uint64_t *workLeft = &scan->survey.checkWorkLeft;  // the file's, as its checks have spent it so far
  InnerBuffers buffers;
  if (!NewInnerBuffers(&buffers)) {
    failures->push_back("no memory to search a movie for the movies inside it");
    FreeInnerBuffers(&buffers);
    return;
  }
  WebScan inner;
  StartWebScan(&inner, scan->input, scan->run, scan->bounds);
  uint64_t size = 0;
  if (movie->start.kind == 'F') {
    inner.source = scan->source;
    inner.base = scan->base + movie->offset;
    size = movie->start.writeLength;
    inner.inPlace = place->hasFileOffset;
    inner.fileBase = place->fileOffset;
  } else {
    // One byte past what is left tells a bound reached.
    uint64_t limit = *workLeft < kLongestBody ? *workLeft + 1 : kLongestBody;
    inner.source = tindrel_keep_begin();
    telling->sources.push_back(inner.source);
    const char *why = DecodeInto(scan, movie, inner.source, limit, &buffers, &size);
    tindrel_keep_end(inner.source);
    if (why) {
      failures->push_back("movie " + place->id + " could not be searched for the movies inside it: " + why);
      size = 0;
    }
    inner.inPlace = 0;
  }
  // Its bytes are read once more, or decoded: that is work too.
  Bound *work = &scan->bounds->work;
  if (size > *workLeft || work->reached) {
    if (!work->reached) {
      failures->push_back("its checks reached their bound of work: movie " + place->id +
                          " is not searched for the movies inside it, nor are the later ones");
      work->reached = 1;
    }
    size = 0;
  }
  *workLeft -= size;
  if (size > 1) {
    inner.size = size;
    inner.block = buffers.block;
    inner.depth = scan->depth + 1;
    inner.outerId = place->id;
    inner.outerParts = &scan->parts;
    inner.top = scan->top;
    inner.telling = telling;
    SurveyBuffers surveyBuffers = {buffers.piece, kPieceSize, buffers.decoded, buffers.metadata, &inner.parts};
    StartSurveyWithWork(&inner.survey, inner.size, scan->survey.check, &surveyBuffers, *workLeft);
    if (!ScanFrom(&inner, 1)) TellReadFailure(&inner);  // its first byte is the outer movie's own start
    MainChoice ignored;
    EndSurvey(&inner.survey, &ignored);
    uint64_t spent = SurveyWorkSpent(&inner.survey);
    *workLeft = spent < *workLeft ? *workLeft - spent : 0;
    place->holds = inner.ids;
    scan->innerFound += inner.ids.size() + inner.innerFound;
  }
  FreeInnerBuffers(&buffers);
}

// The movie at offset, checked against the bytes it wants, told as JSON,
// and searched for the movies inside it, which are told after it.
static void TakeMovie(WebScan *scan, uint64_t offset, const MovieStart *start, const unsigned char *header) {
  if (StartInsideSearchedMovie(&scan->survey, offset)) return;  // told by that movie's search
  if (InDirectorStoredBytes(scan, offset)) return;                // told as its member's
  FoundMovie movie;
  SurveyMovie(scan, offset, start, header, &movie);
  if (scan->depth == 0 && movie.main && movie.state == kStateEncrypted) scan->mainEncrypted = 1;
  MoviePlace place;
  PlaceMovie(scan, &movie, &place);
  if (scan->depth > 0) scan->ids.push_back(place.id);
  std::vector<LoadedName> loads;
  int listsLoads = MovieListsLoads(&movie), loadsCut = scan->parts.loadsCut;
  if (listsLoads) ResolveWebLoads(scan->input, scan->parts.loads, &loads);
  if (scan->depth == 0 && scan->survey.main.number == movie.number) scan->mainLoads = loads;
  const std::vector<LoadedName> *listed = listsLoads ? &loads : nullptr;
  if (!SearchInsideMovie(&movie, scan->depth)) {
    TellMovieJson(scan, MovieJson(scan, &movie, &place, listed, loadsCut));
    return;
  }
  // Its JSON lists its inner movies, and comes before theirs: its slot is
  // kept, and filled once they are found.
  InnerTelling own;
  InnerTelling *telling = scan->telling ? scan->telling : &own;
  size_t slot = telling->texts.size();
  telling->texts.emplace_back();
  SearchInside(scan, &movie, &place, telling);
  MovieSearchedInside(&scan->survey, &movie);
  telling->texts[slot] = MovieJson(scan, &movie, &place, listed, loadsCut);
  if (scan->telling) return;  // the input's own movie that holds it tells them all
  for (const std::string &json : own.texts) tindrel_movie(json.data(), (int)json.size());
  for (int source : own.sources) tindrel_keep_release(source);
}

// A file with no whole movie is often something else that users take for
// a projector: a second pass says what, by the signatures it holds.
static int FindOtherKinds(WebScan *scan, std::vector<std::string> *notes) {
  KindSearch search;
  StartKindSearch(&search);
  for (uint64_t at = 0; at < scan->size;) {
    size_t count = scan->size - at < kWebBlockSize ? (size_t)(scan->size - at) : kWebBlockSize;
    if (!ReadWhole(scan->source, gBlock, count, at)) return 0;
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
  SurveyBuffers buffers = {gPiece, sizeof gPiece, gDecoded, gMetadata, &scan->parts};
  StartSurveyWithWork(&scan->survey, scan->size, scan->run->check, &buffers, scan->bounds->work.left);
  scan->survey.inputIsMain = scan->input->projectorMovie || scan->input->air.role == kAirMain;
  if (scan->input->air.role == kAirMain) scan->survey.inputMainBy = kAirMainBy;
  uint64_t at;
  size_t count;
  while (ProjectorBytesWanted(&scan->survey, &at, &count))
    GiveProjectorBytes(&scan->survey, ReadWhole(scan->source, scan->survey.buffers.piece, count, at) ? count : 0);
}

// ---- Director files ----
//
// As tindrel walks them: each container the scan meets is walked once,
// before the movies of the block that holds its header are taken; a
// member's movie that lies in place is the one the scan finds at its
// offset, told with its member; an Afterburner member's is inflated into
// a source the worker keeps, right after the walk, and its payload scanned
// there, its movies numbered on from the scan's and cut from that source.
// What is told of them, and when, is the core's (director_walk.h): this
// reads their bytes and tells it.

// Inflates the member's stored bytes into the kept source, with the
// inflation started: the last result of InflateDirectorBytes (1 where the
// stored bytes ended while it went on); -1 with *why where they could not
// be read or kept.
static int InflateMember(WebScan *scan, const DirectorMovie *movie, DirectorInflation *inflation, int source,
                         InnerBuffers *buffers, const char **why) {
  *why = nullptr;
  unsigned char *out = buffers->block + kBlockRoomBefore;
  uint64_t at = 0;
  size_t have = 0, taken = 0;
  int more = 1;
  while (more > 0) {
    if (taken == have && at < movie->storedLength) {
      uint64_t left = movie->storedLength - at;
      size_t count = left < kPieceSize ? (size_t)left : kPieceSize;
      double got = tindrel_read(scan->source, buffers->piece, (int)count, (double)(scan->base + movie->storedOffset + at));
      if (got <= 0) {
        *why = kReadFailed;
        return -1;
      }
      at += (uint64_t)got;
      have = (size_t)got;
      taken = 0;
    }
    size_t given = have - taken, used, made;
    more = InflateDirectorBytes(inflation, buffers->piece + taken, given, &used, out, kWebBlockSize, &made);
    taken += used;
    if (made && !tindrel_keep_append(source, out, (int)made)) {
      *why = "the browser could not keep its inflated bytes";
      return -1;
    }
    if (more > 0 && used == 0 && made == 0 && given == 0) break;  // its stored bytes ended
  }
  return more;
}

// Scans length bytes of the member's payload in the kept source of its
// inflated bytes, its movies numbered after the input's so far and told as
// the member's.
static void ScanMemberPayload(WebScan *scan, const DirectorMovie *movie, uint64_t length, int source,
                              InnerBuffers *buffers) {
  WebScan member;
  StartWebScan(&member, scan->input, scan->run, scan->bounds);
  member.source = source;
  member.base = movie->payloadWithin;
  member.size = length;
  member.block = buffers->block;
  member.top = scan->top;
  member.director = movie;
  uint64_t *workLeft = &scan->survey.checkWorkLeft;
  SurveyBuffers surveyBuffers = {buffers->piece, kPieceSize, buffers->decoded, buffers->metadata, &member.parts};
  StartSurveyWithWork(&member.survey, member.size, scan->survey.check, &surveyBuffers, *workLeft);
  member.survey.movieCount = scan->survey.movieCount;
  if (!ScanFrom(&member, 0)) TellReadFailure(&member);
  MainChoice ignored;
  EndSurvey(&member.survey, &ignored);
  uint64_t spent = SurveyWorkSpent(&member.survey);
  *workLeft = spent < *workLeft ? *workLeft - spent : 0;
  scan->survey.movieCount = member.survey.movieCount;
  scan->innerFound += member.innerFound;
  scan->survey.wholeMovieSeen |= member.survey.wholeMovieSeen;
}

// The Afterburner members' movies the walk found, each inflated and told.
static void TakeDirectorMovies(WebScan *scan) {
  WebDirectorFiles *files = &scan->directorFiles;
  if (files->compressed.empty()) return;
  InnerBuffers buffers;
  if (!NewInnerBuffers(&buffers)) {
    scan->top->failures.push_back(kNoMemoryForDirectorMovies);
    FreeInnerBuffers(&buffers);
    return;
  }
  for (const DirectorMovie &movie : files->compressed) {
    if (scan->bounds->unpacked.reached) break;  // told where it was reached
    KeepDirectorStoredBytes(&files->storedEnds, &movie);
    int source = tindrel_keep_begin(), result = -1;
    const char *why = nullptr;
    DirectorInflation inflation;
    if (StartDirectorMovieInflation(&inflation, &movie, &scan->bounds->unpacked))
      result = InflateMember(scan, &movie, &inflation, source, &buffers, &why);
    tindrel_keep_end(source);
    DirectorMemberTelling telling =
        TellDirectorMember(&movie, &inflation, result, why, &scan->bounds->unpacked, &files->notes);
    EndDirectorInflation(&inflation);
    if (!telling.failure.empty()) scan->top->failures.push_back(telling.failure);
    if (telling.scanLength) ScanMemberPayload(scan, &movie, telling.scanLength, source, &buffers);
    tindrel_keep_release(source);
  }
  files->compressed.clear();
  FreeInnerBuffers(&buffers);
}

// Walks the Director file whose header is container, unless it was walked
// already (an APPL archive's embedded files are walked with it).
static void WalkDirectorFile(WebScan *scan, const DirectorContainer *container) {
  WebDirectorFiles *files = &scan->directorFiles;
  if (!files->walked.insert(container->offset).second) return;
  // The walk spends what the checks left of the file's bound of work.
  Bound work = scan->bounds->work;
  work.left = scan->survey.checkWorkLeft;
  DirectorWalk walk;
  StartDirectorWalk(&walk, container->offset, container->length, scan->size, &work, &scan->bounds->unpacked);
  uint64_t at;
  size_t count;
  while (DirectorBytesWanted(&walk, &at, &count)) {
    double got = tindrel_read(scan->source, walk.buffer.data(), (int)count, (double)(scan->base + at));
    GiveDirectorBytes(&walk, got > 0 ? (size_t)got : 0);
  }
  scan->survey.checkWorkLeft = work.left;
  for (const DirectorFile &file : walk.files) files->walked.insert(file.offset);
  for (const DirectorMovie &movie : walk.movies) {
    if (movie.compressed) files->compressed.push_back(movie);
    else files->inPlace[movie.movieOffset] = movie;
  }
  NoteDirectorWalk(&files->notes, container->offset, &walk);
  TakeDirectorMovies(scan);
  std::string failure = EndOfDirectorWalk(&files->notes, container->offset, &walk, scan->bounds);
  if (!failure.empty()) scan->top->failures.push_back(failure);
  EndDirectorWalk(&walk);
}

// The Director files whose headers lie in the block of count bytes the
// scan read at `at`, each walked. Not inside a movie, nor in a member's
// inflated payload; with the checks alone, as tindrel.
static void FindDirectorFiles(WebScan *scan, const unsigned char *block, size_t count, uint64_t at) {
  if (!WalksDirectorFiles(scan->run->check, scan->depth, scan->director != nullptr)) return;
  FeedDirectorSearch(&scan->directorFiles.search, block, count, at);
  DirectorContainer container;
  while (NextDirectorContainer(&scan->directorFiles.search, &container)) WalkDirectorFile(scan, &container);
}

// ---- Browser cache entries ----

// ---- The files beside a cache entry ----
//
// A blockfile cache keeps an entry's address in its folder's data_1 (and
// its headers in a data_N), Internet Explorer in the index.dat above the
// body's 8-character folder: the page reads what the lookup
// (cache_entry_lookup.h) asks for of them where they are among the files
// chosen or dropped with the entry, by their paths, as tindrel reads them
// beside the entry on disk.

// What was read last of the files beside entries, for the choice of files
// they were read from: the files of one folder are chosen together, and
// its data_1 or index.dat is read once for them.
static CacheFolders gCacheFolders;
static int gCacheFoldersChoice;

// The file beside an entry being read, open while the lookup reads it.
struct BesideFile {
  std::string path;
  int source;  // -1 where none was chosen so
  uint64_t size;
};

static void OpenBeside(BesideFile *beside, const std::string &path) {
  if (beside->source >= 0) tindrel_keep_release(beside->source);
  double chosenSize = 0;
  beside->path = path;
  beside->source = tindrel_open_beside(path.data(), (int)path.size(), &chosenSize);
  beside->size = beside->source >= 0 ? (uint64_t)chosenSize : 0;
}

// The input as a browser cache entry, as tindrel reads one: 1 with *entry
// set where Chromium's simple cache's or Firefox's layout holds in its own
// bytes, or, for the file itself, the files chosen beside it give its
// address; else 0.
static int FindCacheEntry(const WebInput *input, CacheEntry *entry) {
  int choice = tindrel_choice();
  if (choice != gCacheFoldersChoice) {
    gCacheFolders = CacheFolders();
    gCacheFoldersChoice = choice;
  }
  CacheLookup lookup;
  StartCacheLookup(&lookup, input->size, input->fileName, !input->member.empty(), &gCacheFolders);
  BesideFile beside = {std::string(), -1, 0};
  const CacheBytes *want;
  while (CacheBytesWanted(&lookup, &want)) {
    int from = input->source;
    if (!want->path.empty()) {
      if (beside.path != want->path) OpenBeside(&beside, want->path);
      from = beside.source;
    }
    size_t got = from >= 0 && ReadWhole(from, lookup.buffer.data(), want->count, want->at) ? want->count : 0;
    GiveCacheBytes(&lookup, got, want->path.empty() ? 0 : beside.size);
  }
  if (beside.source >= 0) tindrel_keep_release(beside.source);
  *entry = lookup.entry;
  return lookup.found;
}

// Decodes the entry's body, stored with encoding, into the kept source, at
// most what is left of the file's bound of unpacking, which it spends:
// none, with *decodedSize and *trouble (why it ended early: a bound
// reached, bytes that could not be decoded), or why it could not be read
// or kept.
static const char *DecodeBodyInto(WebScan *scan, const CacheEntry *cache, BodyEncoding encoding, int source,
                                  uint64_t *decodedSize, std::string *trouble) {
  *decodedSize = 0;
  trouble->clear();
  Bound *unpacked = &scan->bounds->unpacked;
  ContentDecoding decoding;
  if (!StartBodyDecoding(&decoding, encoding, unpacked)) {
    EndContentDecoding(&decoding);
    return strerror(ENOMEM);
  }
  unsigned char *in = gPiece, *out = gBlock + kBlockRoomBefore;
  uint64_t at = cache->bodyFrom;
  size_t have = 0, taken = 0;
  const char *why = nullptr;
  int more = 1;
  while (more && !why) {
    if (taken == have && at < cache->bodyTo) {
      uint64_t left = cache->bodyTo - at;
      size_t count = left < kPieceSize ? (size_t)left : kPieceSize;
      if (!ReadWhole(scan->source, in, count, at)) {
        why = kReadFailed;
        break;
      }
      at += count;
      have = count;
      taken = 0;
    }
    size_t used, made;
    more = DecodeContent(&decoding, in + taken, have - taken, &used, out, kWebBlockSize, &made);
    taken += used;
    if (made && !tindrel_keep_append(source, out, (int)made)) why = "the browser could not keep its decoded bytes";
  }
  *decodedSize = decoding.made;
  EndBodyDecoding(&decoding, why != nullptr, unpacked, trouble);
  return why;
}

// The input is a cache entry: its movies are told as its body's, and a
// body stored encoded is decoded, the scan reading its decoded bytes from
// a source the worker keeps. That source, for the caller to release once
// the input is told, or -1.
static int DecodeCacheBody(WebScan *scan, const CacheEntry *cache) {
  scan->cache = cache;
  unsigned char first[4];
  uint64_t length = cache->bodyTo - cache->bodyFrom;
  size_t count = length < sizeof first ? (size_t)length : sizeof first;
  if (!ReadWhole(scan->source, first, count, cache->bodyFrom)) count = 0;
  BodyEncoding encoding = BodyEncodingOf(first, count, cache->contentEncoding);
  if (encoding == kBodyAsStored) return -1;
  int source = tindrel_keep_begin();
  uint64_t decodedSize;
  std::string trouble;
  const char *why = DecodeBodyInto(scan, cache, encoding, source, &decodedSize, &trouble);
  tindrel_keep_end(source);
  if (why) {  // its stored bytes are scanned as they are
    scan->failures.push_back(std::string("its body could not be decoded: ") + why);
    tindrel_keep_release(source);
    return -1;
  }
  if (!trouble.empty()) scan->failures.push_back(trouble);
  scan->source = source;
  scan->size = decodedSize;
  scan->bodyEncoding = BodyEncodingName(encoding);
  return source;
}

// Scans the scan's bytes from offset `from` on, block after block, and
// takes each movie that starts there: 1, or 0 when a read failed.
static int ScanFrom(WebScan *scan, uint64_t from) {
  BlockScan blocks;
  StartBlockScanAt(&blocks, &scan->run->rules, scan->size, from);
  unsigned char *block = scan->block + kBlockRoomBefore;
  StartDirectorSearch(&scan->directorFiles.search, scan->size);
  for (;;) {
    uint64_t offset;
    MovieStart start;
    int found = NextMovieStart(&blocks, &offset, &start);
    if (found > 0) {
      TakeMovie(scan, offset, &start, blocks.bytes + (offset - blocks.base));
      continue;
    }
    if (found < 0) return 1;
    uint64_t at = BlockScanEnd(&blocks);
    size_t count = scan->size - at < kWebBlockSize ? (size_t)(scan->size - at) : kWebBlockSize;
    if (!ReadWhole(scan->source, block, count, scan->base + at)) return 0;
    FeedBlockScan(&blocks, block, (uint32_t)count);
    FindDirectorFiles(scan, block, count, at);  // walked before the movies they hold are taken
    TellProgress(scan, at + count, 1);
  }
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

// The page's own field of a summary: whether Save the game saves its main
// movie, as tindrel --main writes one: in an AIR package, only the one its
// descriptor names does; an encrypted one is none (no player runs it).
static void AppendGame(std::string *json, const WebInput *input, int mainEncrypted) {
  *json += input->air.role == kAirOther || mainEncrypted ? ",\"game\":false" : ",\"game\":true";
}

const char kMainEncrypted[] = "its main movie is encrypted: no player runs it without its key, so it is not offered as the game";

// A text, and its bytes in hexadecimal where they are not UTF-8, as a
// JSON member pair "key" and "key_hex".
static void AppendExactText(std::string *json, const char *key, const std::string &text) {
  *json += ",\"";
  *json += key;
  *json += "\":";
  AppendJsonString(json, text.data(), text.size());
  *json += ",\"";
  *json += key;
  *json += "_hex\":";
  AppendJsonHexUnlessUtf8(json, text.data(), text.size());
}

// The core's plan of the main movie's bundle, NAME.ruf as tindrel --bundle
// writes it, for the page to write: its members in order, each with its
// path and what it holds: a text of the plan ("text"), the main movie
// ("main"), or a found file or member, as the page names it ("found").
static void AppendBundlePlan(std::string *json, const WebScan *scan, const MainChoice *main) {
  *json += ",\"bundle\":";
  if (!main->number || !main->by) {
    *json += "null";
    return;
  }
  std::string name = PortableName(scan->input->gameStem);
  BundlePlan plan;
  // A movie that an AIR package's descriptor names plays in AIR's runtime.
  PlanBundle(&plan, name, scan->mainLoads, std::string(), strcmp(main->by, "descriptor") == 0, {});
  std::string file = name + ".ruf";
  *json += "{\"name\":";
  AppendJsonString(json, file.data(), file.size());
  *json += ",\"members\":[";
  for (size_t i = 0; i < plan.members.size(); ++i) {
    const BundleMember &member = plan.members[i];
    *json += i ? ",{\"from\":" : "{\"from\":";
    *json += member.source == -2 ? "\"text\"" : member.source == -1 ? "\"main\"" : "\"found\"";
    AppendExactText(json, "path", member.path);
    if (member.source == -2) AppendExactText(json, "text", member.path == "missing.txt" ? plan.missing : plan.toml);
    if (member.source >= 0) {
      const std::string &found = scan->mainLoads[(size_t)member.source].found;
      *json += ",\"found\":";
      AppendJsonString(json, found.data(), found.size());
    }
    *json += "}";
  }
  *json += "]}";
}

static void EndFile(WebScan *scan, std::vector<std::string> notes) {
  const WebInput *input = scan->input;
  if (!input->air.note.empty()) notes.push_back(input->air.note);
  if (input->air.ios && scan->survey.movieCount) notes.push_back(kAirIosNote);
  if (scan->mainEncrypted) scan->failures.push_back(kMainEncrypted);
  MainChoice main;
  EndSurvey(&scan->survey, &main);
  std::string stem = ProjectorStem(scan->input->fileName);
  std::string json = "{\"found\":" + std::to_string(scan->survey.movieCount + scan->innerFound);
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
  AppendGame(&json, scan->input, scan->mainEncrypted);
  AppendBundlePlan(&json, scan, &main);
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
  StartWebScan(&scan, input, run, bounds);
  scan.failures = input->failures;
  CacheEntry cache;
  int decoded = FindCacheEntry(input, &cache) ? DecodeCacheBody(&scan, &cache) : -1;
  StartFileSurvey(&scan);
  if (!ScanFrom(&scan, 0)) scan.error = kReadFailed;
  std::vector<std::string> notes;
  if (!scan.error && !scan.survey.wholeMovieSeen && !FindOtherKinds(&scan, &notes)) scan.error = kReadFailed;
  if (scan.error) TellReadFailure(&scan);
  uint64_t spent = SurveyWorkSpent(&scan.survey);
  bounds->work.left = spent < bounds->work.left ? bounds->work.left - spent : 0;
  notes.insert(notes.end(), scan.directorFiles.notes.begin(), scan.directorFiles.notes.end());
  EndFile(&scan, notes);
  if (decoded >= 0) tindrel_keep_release(decoded);
  if (scan.error) run->readWhole = 0;
  return scan.error == nullptr;
}

// A member that could not be read: its failure, and its summary.
static void TellUnread(const WebInput *input, const std::string &reason) {
  TellInput(input, 0);
  std::string json = "{\"found\":0,\"error\":";
  AppendJsonString(&json, reason.data(), reason.size());
  json += ",\"notes\":[],\"main\":null,\"main_by\":null,\"bundle\":null,\"stem\":";
  std::string stem = ProjectorStem(input->fileName);
  AppendJsonString(&json, stem.data(), stem.size());
  AppendPortableNames(&json, input);
  AppendGame(&json, input, 0);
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

// The archive's members' names, read once, by a reader of their own that
// spends from no bound of the file's and tells no progress.
static void ListMembers(ArchiveNames *names) {
  if (names->listed) return;
  names->listed = 1;
  WebRun quiet = {};
  ArchiveReading archive;
  StartArchiveReading(&archive, names->size, nullptr);
  ArchiveSource from = {&quiet, names->source, names->size, 0, nullptr};
  if (OpenSourceArchive(&archive, &from) == 1) {
    MemberReading member;
    int next;
    while ((next = NextMemberHeader(&archive, &member)) != 0 && names->bySafePath.size() < kListedMembersLimit)
      if (next > 0 && !member.path.empty()) names->bySafePath.emplace(member.safePath, member.path);
  }
  EndArchiveReading(&archive);
  free(from.block);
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
static WebInput MemberInput(const WebInput *archive, const MemberReading *member, FolderClaims *claims,
                            const AirPackages *air, ArchiveNames *names) {
  WebInput inner;
  inner.source = -1;
  inner.size = 0;
  inner.archive = names;
  inner.pathInArchive = member->path;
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
  // The member its package's descriptor names is the package's main movie,
  // named as the zip (the package) or the NAME.app it is in.
  inner.air = AirPartIn(air, member->safePath);
  if (inner.air.role != kNoAirRole) inner.projectorMovie = 0;
  if (inner.air.role == kAirMain) inner.gameStem = inner.air.folder.empty() ? archive->gameStem : ProjectorStem(inner.air.folder);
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

// The AIR packages in the input's zip, by a first pass over its headers
// (see FindAirPackages), with a bound of its own: its members are read
// after.
static void FindSourceAirPackages(const WebInput *input, WebRun *run, AirPackages *air) {
  unsigned char head[2];
  if (!ReadWhole(input->source, head, sizeof head, 0) || !MayBeAirPackage(head, sizeof head)) return;
  uint64_t fileRead = run->fileRead;  // the directory at its end is no progress of the reading
  ArchiveReading archive;
  StartArchiveReading(&archive, input->size, nullptr);
  ArchiveSource from = {run, input->source, input->size, 0, (unsigned char *)malloc(kArchiveReadSize)};
  if (from.block) {
    int opened;
    struct archive *reader = OpenSourceReader(&from, kZipByDirectory, &opened);
    if (TakeArchiveReader(&archive, reader, opened, kZipByDirectory) == 1) FindAirPackages(&archive, air);
  }
  EndArchiveReading(&archive);
  free(from.block);
  run->fileRead = fileRead;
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
  AirPackages air;
  FindSourceAirPackages(input, run, &air);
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
  ArchiveNames names = {input->source, input->size, 0, input->member.empty() ? std::string() : input->member + "/", {}};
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
    WebInput inner = MemberInput(input, &member, claims, &air, &names);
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

// The AIR packages among the files chosen together (a captive runtime's
// folder, a macOS app's), by their paths under the folder chosen or
// dropped, as tindrel -r finds them: given before the first file's scan.
static AirPackages gChosenAir;

extern "C" {

// Begins a choice of files: their AIR packages are forgotten.
EMSCRIPTEN_KEEPALIVE void TindrelAirBegin() { gChosenAir = AirPackages(); }

// Takes the path of one of the files chosen (UTF-8), before any is
// scanned: how many of its first bytes TindrelAirDescriptor wants, where
// it is an AIR package's descriptor, else 0.
EMSCRIPTEN_KEEPALIVE int TindrelAirWanted(const char *name) {
  return AirDescriptorWanted(&gChosenAir, SafeMemberPath(name)) ? kAirDescriptorLimit + 1 : 0;
}

// The first count bytes of the descriptor at name.
EMSCRIPTEN_KEEPALIVE void TindrelAirDescriptor(const char *name, const unsigned char *bytes, int count) {
  AddAirPackage(&gChosenAir, SafeMemberPath(name), bytes, count > 0 ? (size_t)count : 0);
}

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
  file.archive = nullptr;
  std::string app;
  file.projectorMovie = MacProjectorMovie(file.fileName, &app);
  file.gameStem = ProjectorStem(file.projectorMovie ? app : file.fileName);
  // In an AIR package among the files chosen: the one its descriptor names
  // is its main movie, named as the package's folder.
  file.air = AirPartIn(&gChosenAir, SafeMemberPath(file.fileName));
  if (file.air.role != kNoAirRole) file.projectorMovie = 0;
  if (file.air.role == kAirMain && !file.air.folder.empty()) file.gameStem = ProjectorStem(file.air.folder);
  FileBounds bounds;
  bounds.unpacked = UnpackBoundFor(file.size);
  bounds.bundling = FreshBound(0);  // the page reads no archive again for a bundle
  bounds.work = CheckWorkBoundFor(file.size);
  bounds.output = FreshBound(UINT64_MAX);  // the page writes nothing
  FolderClaims claims;  // the output folders of the members of its archives, at any depth
  ScanFileOrArchive(&file, &run, &bounds, &claims, 0);
  return run.readWhole;
}

// The paths of the files chosen or dropped together, as TindrelScan is
// given their names, count of them one after another, each ended by a
// NUL: where their movies' names are found. Until it is called, none.
EMSCRIPTEN_KEEPALIVE void TindrelSetRunNames(const char *names, int count) {
  gRunNames.clear();
  for (int i = 0; i < count; ++i) {
    size_t length = strlen(names);
    gRunNames.emplace(names, length);
    names += length + 1;
  }
}

// What the page says it is and carries: "Tindrel 6.0.0.0, with zlib 1.2.13,
// liblzma 5.4.1, nettle 3.8, libarchive 3.6.2, expat 2.5.0 and brotli 1.0.9", from the
// libraries themselves.
EMSCRIPTEN_KEEPALIVE const char *TindrelVersions() {
  static char text[192];
  int libarchive = archive_version_number();  // 3006002 for 3.6.2
  XML_Expat_Version expat = XML_ExpatVersionInfo();
  uint32_t brotli = BrotliDecoderVersion();  // 0x1000009 for 1.0.9
  snprintf(text, sizeof text,
           "Tindrel %s, with zlib %s, liblzma %s, nettle %d.%d, libarchive %d.%d.%d, expat %d.%d.%d and brotli %u.%u.%u",
           TINDREL_DOTTED_VERSION, zlibVersion(), lzma_version_string(), nettle_version_major(),
           nettle_version_minor(), libarchive / 1000000, libarchive / 1000 % 1000, libarchive % 1000, expat.major,
           expat.minor, expat.micro, (unsigned)(brotli >> 24), (unsigned)(brotli >> 12 & 0xFFF),
           (unsigned)(brotli & 0xFFF));
  return text;
}

// zlib's CRC-32, for the stored zip the page saves.
EMSCRIPTEN_KEEPALIVE unsigned TindrelCrc32(unsigned crc, const unsigned char *bytes, int count) {
  return (unsigned)crc32(crc, bytes, count > 0 ? (uInt)count : 0);
}

}  // extern "C"
