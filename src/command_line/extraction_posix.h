// What one input's scan holds while it goes on, for the files that handle
// its parts: the scan and its movies (extract_input_posix.cpp), the
// movies inside movies (extract_inner_posix.cpp) and the Director files
// met on the way (extract_director_posix.cpp).
#pragma once
#include <stdint.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "../core/director_walk.h"
#include "../core/inner_movies.h"
#include "../core/movie_survey.h"
#include "cache_entry_posix.h"
#include "extract_input_posix.h"
#include "half_scan_posix.h"
#include "movie_loads_posix.h"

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
  uint64_t encryptedKeptBack;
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
  // A browser cache entry's: its body, and the encoding the input's bytes
  // were decoded from (then they are its body's, decoded), or none.
  const CacheEntry *cache;
  const char *bodyEncoding;
  std::string urlFolder;  // with --by-url, the folder of the movie being written by its address, or empty
  // The Director files met so far (see director_walk.h), with the check:
  // the Flash members' movies that lie in place, by the offset of their
  // start, which the scan finds; those to inflate, after the scan; the
  // containers walked (and the files of a projector's archive), each once;
  // and what became of the walks.
  DirectorSearch directorSearch;
  std::map<uint64_t, DirectorMovie> directorInPlace;
  std::vector<DirectorMovie> directorCompressed;
  // The stored bytes of the Afterburner members told, by where they begin:
  // a start the scan meets in them is that movie as zlib stored it, or
  // chance bytes of its stream, and is not told again.
  std::map<uint64_t, uint64_t> directorStoredEnds;
  std::set<uint64_t> directorWalked;
  std::vector<std::string> directorNotes;
  const DirectorMovie *director;  // the input is this member's inflated payload, or none
  Buffers innerBuffers;    // see InnerBuffersOf
  int innerBuffersState;   // 0 not made, 1 made, -1 could not be made
};

// Starts the survey of the input, its checks doing workLeft at most, with
// where its projector says its own movie is (a FILE's own input only).
void StartExtractionSurvey(Extraction *x, uint64_t workLeft);

// The input's own failure, with its member in JSON Lines.
void ReportInputFailure(Extraction *x, const char *reason);

// Takes the start the scan found at offset: its check, its file, its
// report, and the movies inside it.
void TakeMovie(Extraction *x, uint64_t offset, const MovieStart *start, const unsigned char *header);

// Scans the input from offset `from` on, block after block, and takes each
// movie that starts there and before stopAt: 0, or the error of the read
// that failed. The progress counts what half, scanning the rest, has read.
int ScanFrom(Extraction *x, uint64_t from, uint64_t stopAt, const HalfScan *half);

// The Director files in the block of count bytes the scan read at `at`:
// each container whose header the search meets there is walked.
void FindDirectorFiles(Extraction *x, const unsigned char *block, size_t count, uint64_t at);

// Walks the Director file whose header is container, unless it was walked
// before (or is one of a projector's archive walked before).
void WalkDirectorFile(Extraction *x, const DirectorContainer *container);

// 1 when a start the scan found at offset lies in the stored bytes of an
// Afterburner member told before.
int InDirectorStoredBytes(const Extraction *x, uint64_t offset);

// The buffers of the inputs scanned while x's scan goes on (a movie's
// inner movies, an Afterburner member's payload): x's own still hold its
// scan's block and its movie's facts. Made once for x, when first wanted
// (so that thousands of movies do not take and give back as many), and
// freed by EndInnerBuffers; none without memory.
Buffers *InnerBuffersOf(Extraction *x);
void EndInnerBuffers(Extraction *x);

// Searches the movie, found and told at place, for the movies inside it,
// with the rules of a file: the movies found are told as inside it, and
// place->holds gets their ids.
void SearchInside(Extraction *x, const FoundMovie *movie, MoviePlace *place);
