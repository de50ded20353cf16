// Movies inside movies: a loader keeps its game in its own bytes, most
// often in a DefineBinaryData tag, and compressed with it where the loader
// is "CWS" or "ZWS". Every complete or playable movie is searched for the
// movies it holds, in its bytes as the player sees them (a compressed
// movie's decoded ones: an "FWS" header, then its body), from its second
// byte on, with the rules of a file; so is every movie found so, to
// kInnerDepth deep. A front end searches a movie so:
//
//   if (SearchInsideMovie(&movie, depth)) {
//     the movie's bytes: in place for "FWS"; else
//       StartMovieDecoding(&decoding, &movie.start, header, limit);
//       while (DecodeMovie(&decoding, stored, count, &used, out, size, &made) > 0) keep made bytes ...
//       EndMovieDecoding(&decoding);
//     and a survey of those bytes, whose movies are the outer one's: their
//     ids InnerMovieId(outer id, number), their names InnerMovieName.
//   }
//
// A movie's parts (which DefineBinaryData tags it has, and the names that
// its SymbolClass and ExportAssets tags give characters) are gathered by
// the check's walk over its tags, into MovieParts.
#pragma once
#include <lzma.h>
#include <stddef.h>
#include <stdint.h>
#include <zlib.h>

#include <set>
#include <string>
#include <vector>

#include "movie_start.h"

struct FoundMovie;
struct DirectorMovie;

enum {
  kInnerDepth = 4,  // movies inside movies inside ... are searched this many deep
  // What a movie's tags may name, so that no movie, however made, makes a
  // list without end: so many DefineBinaryData tags, and so many names of
  // at most kPartNameLimit bytes each (a longer one is cut).
  kPartsLimit = 4096,
  kPartNameLimit = 255,
  kPartTagKeepLimit = 1 << 20,  // of a SymbolClass or ExportAssets tag's body, what is read
};

struct BinaryDataPart {
  uint16_t character;
  uint64_t from, to;  // its data, as offsets in the movie's (decoded) bytes
};

struct CharacterName {
  uint16_t character;
  int byClass;       // a SymbolClass's class name, before an ExportAssets name
  std::string name;  // its bytes as stored, up to the first NUL
};

struct MovieParts {
  std::vector<BinaryDataPart> binaryData;
  std::vector<CharacterName> names;
  std::string tagBody;  // the SymbolClass, ExportAssets or code tag being read
  // What the movie loads (see movie_references.h): the names, in the order
  // met, at most kLoadsLimit; loadsCut when there were more; and the bytes
  // of its code tags read so far, at most kCodeKeepLimit.
  std::vector<std::string> loads;
  std::set<std::string> loadsSeen;
  int loadsCut;
  uint64_t codeKept;
};

// Empties parts for the next movie.
void ClearMovieParts(MovieParts *parts);

// Takes the whole (or cut) body of a SymbolClass (tagCode 76) or
// ExportAssets (56) tag: a count, then for each a character id and a
// NUL-ended name.
void TakeNamesTag(MovieParts *parts, uint32_t tagCode, const std::string &body);

// The name its outer movie gives to the movie at offset in its bytes: that
// of the DefineBinaryData whose data hold it, by the SymbolClass that binds
// a class to its character (as [Embed] does), else by ExportAssets; or
// none.
const char *InnerMovieName(const MovieParts *parts, uint64_t offset);

// 1 when the movie is to be searched for the movies inside it, depth being
// how many movies hold it (0 for a file's own): a checked complete or
// playable one, not deeper than kInnerDepth, whose body holds "WS" (which
// every movie start holds) somewhere, as its check saw.
int SearchInsideMovie(const FoundMovie *movie, int depth);

// A movie's id, as the report gives it: its number ("3") for a file's own
// movie, and its outer movie's id, a dot, its number among the outer
// movie's ("3.1", "3.1.2"), for one inside another.
std::string InnerMovieId(const std::string &outerId, uint64_t number);

// The file name of the movie of that id: the number of the file's own
// movie that holds it as eight upper-case hexadecimal digits, then the
// decimal numbers inside it, then ".swf": "00000003.swf", "00000003.1.swf",
// "0000001A.2.10.swf". Empty when the first number has no eight-digit
// name.
std::string MovieIdFileName(const std::string &id);

// Where a movie lies, for its report: its id, the movie it is inside, the
// Director member it is, the cached address it came from. Every member
// has its value of a file's own movie until set (OwnMoviePlace sets them
// so).
struct MoviePlace {
  std::string id;      // its id (see InnerMovieId)
  std::string inside;  // its outer movie's id, or empty for a file's own movie
  // Its offset in the FILE, where its bytes lie there as they are (an
  // "FWS" outer movie's); else it has none, its bytes being decoded ones.
  int hasFileOffset = 1;
  uint64_t fileOffset = 0;
  uint64_t innerOffset = 0;  // in its outer movie's (decoded) bytes
  std::string name;          // what its outer movie names it, or empty
  std::vector<std::string> holds;          // the ids of the movies inside it
  const DirectorMovie *director = nullptr;  // the Flash cast member of a Director file it is, or none
  // Where a browser cache entry's body holds it (see browser_cache.h): the
  // address the body came from, or empty; and the Content-Encoding its
  // bytes were decoded from, or empty where they lie as stored.
  std::string sourceUrl;
  std::string contentEncoding;
};

// The place of a file's own movie: its number, its offset.
void OwnMoviePlace(MoviePlace *place, const FoundMovie *movie);

// The decoding of a compressed movie's stored bytes, for the search of its
// inner movies: what comes out is its "FWS" header (with its Version and
// FileLength), then its decoded body, to the end of its stream or limit
// bytes in all, whichever comes first.
struct MovieDecoding {
  char kind;  // 'C' or 'Z'
  unsigned char header[kMovieHeaderSize];
  size_t headerGiven;  // of the eight bytes of header, given out so far
  uint64_t limit, made;  // bytes given out, the header's included
  z_stream zlib;
  lzma_stream lzma;
  int open;
  int ended;  // its stream ended, or limit was reached, or it broke
};

// start and header (kLzmaHeaderSize bytes for "ZWS", else kMovieHeaderSize)
// as the scan found them. 1, or 0 without memory for the decoder.
int StartMovieDecoding(MovieDecoding *decoding, const MovieStart *start, const unsigned char *header,
                       uint64_t limit);

// Gives the next count stored bytes after the header (the first given at
// the first call), of which *used are taken; up to size decoded bytes go
// to out, *made of them. 1 while more could come (call again: with the
// bytes not taken, or the next ones); 0 at the end (the stream's, or the
// limit), or when the rest cannot be decoded: what came out is the movie's.
int DecodeMovie(MovieDecoding *decoding, const unsigned char *in, size_t count, size_t *used, unsigned char *out,
                size_t size, size_t *made);

void EndMovieDecoding(MovieDecoding *decoding);
