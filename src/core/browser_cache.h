// Browser caches and Flash Player's saved games: where a cached movie came
// from, for every front end. Each layout is read from the bytes a front end
// gives (an entry file's first and last bytes, a record of a cache's data
// file, an index), every length and offset checked against them; nothing
// here reads a file. All little-endian but Firefox's, which is big-endian.
//
//   an entry file of size bytes: its first kCacheHeadSize bytes (or all),
//   its last kCacheTailSize bytes (or all):
//     ReadSimpleCacheEntry(head, headCount, tail, tailCount, size, &entry)
//     || ReadFirefoxCacheEntry(tail, tailCount, size, &entry)
//   a Chromium blockfile cache's bare body, f_xxxxxx (BlockfileFileNumber):
//     the data_1 beside it, block after block (ReadBlockfileEntry), for the
//     record whose body is that file; its key and its response headers
//     (BlockfileAddressPlace) give the rest;
//   Internet Explorer's body file in an 8-character folder:
//     the index.dat above that folder (ListIndexDatFiles).
//   cache_entry_lookup.h tries these in this order, saying which bytes it
//   wants of the entry and of the files beside it.
//   Then BodyEncodingOf says how the body is to be decoded before it is
//   scanned (content_decoding.h decodes it).
#pragma once
#include <stddef.h>
#include <stdint.h>

#include <map>
#include <string>
#include <vector>

enum {
  // What a front end gives of an entry file: a key or response headers
  // longer than these leave the entry unread (no address), so that no
  // file, however made, costs more.
  kCacheHeadSize = 1 << 16,
  kCacheTailSize = 1 << 18,
  kCacheKeyLimit = 1 << 15,  // bytes of a key that are read
  // Chromium's blockfile cache.
  kBlockfileHeaderSize = 8192,  // a data_N file's header, before its blocks
  kBlockfileEntrySize = 256,    // a block of data_1, where entry records lie
  kBlockfileEntryMostBlocks = 4,
  // Internet Explorer's index.dat: its records start here, in blocks of so many bytes.
  kIndexDatRecordsStart = 0x4000,
  kIndexDatBlockSize = 128,
};

enum CacheKind {
  kCacheNone,
  kCacheChromiumSimple,
  kCacheChromiumBlockfile,
  kCacheFirefox,
  kCacheInternetExplorer,
};

// A cache entry's body and where it came from.
struct CacheEntry {
  CacheKind kind;
  uint64_t bodyFrom, bodyTo;    // the body's bytes in the entry file
  std::string url;              // the address the body came from, or empty
  std::string contentEncoding;  // the stored Content-Encoding, lower case, or empty
};

// The name of the cache kind, for reports: "chromium-simple" and so on; none for kCacheNone.
const char *CacheKindName(CacheKind kind);

// Chromium's simple cache: a "<hash>_0" file, its header (20 or 24 bytes),
// its key, its body, then the end records and response headers. 1 with
// *entry set when the layout holds in the bytes given, else 0.
int ReadSimpleCacheEntry(const unsigned char *head, size_t headCount, const unsigned char *tail, size_t tailCount,
                         uint64_t fileSize, CacheEntry *entry);

// Firefox's cache2 entry: its body from the start, its metadata (key,
// elements such as "response-head") after it, and the body's length in its
// last 4 bytes. 1 with *entry set when the layout holds, else 0.
int ReadFirefoxCacheEntry(const unsigned char *tail, size_t tailCount, uint64_t fileSize, CacheEntry *entry);

// The URL of a Chromium cache key: up to two "digits/" groups left out,
// and of a double key ("_dk_..."), what follows its last space. Empty when
// none is left.
std::string ChromiumKeyUrl(const std::string &key);

// The URL of a Firefox cache key: what follows the ':' tag. Empty when it has none.
std::string FirefoxKeyUrl(const std::string &key);

// The Content-Encoding of response headers, lines ended by NUL, CR or LF
// (Chromium's stored headers, and the HTTP text of Firefox's and
// Internet Explorer's), lower case, spaces cut; empty when none is said.
std::string ContentEncodingOf(const char *headers, size_t count);

// How a body is to be decoded, trusting its bytes before its headers:
// gzip where it starts so, zlib where it has a zlib header, raw deflate
// where the headers say deflate without one, Brotli (which has no magic)
// only where they say br and the body does not begin as a movie. Of
// several codings, the last applied (the last named) is decoded.
enum BodyEncoding { kBodyAsStored, kBodyGzip, kBodyZlib, kBodyDeflate, kBodyBrotli };
BodyEncoding BodyEncodingOf(const unsigned char *first, size_t count, const std::string &contentEncoding);

// "gzip", "deflate" (zlib's and raw), "br", or none as stored.
const char *BodyEncodingName(BodyEncoding encoding);

// 1 with *number set when name (without its folder) is a blockfile
// cache's separate file, "f_" and six hexadecimal digits; else 0.
int BlockfileFileNumber(const std::string &name, uint32_t *number);

// 1 with *blockSize set when bytes begin a data_N file's header (its
// magic, a block size of 256, 1024, 2048, 4096 or 8192); else 0.
int ReadBlockfileDataHeader(const unsigned char *bytes, size_t count, uint32_t *blockSize);

// Where a cache address points: a separate file f_<number>, or count
// blocks from block `first` of data_<number>, of blockSize bytes each.
struct BlockfilePlace {
  int separateFile;
  uint32_t number;
  uint32_t first, count, blockSize;
};

// 1 with *place set for an initialized address of a separate file or a
// block file; else 0.
int BlockfileAddressPlace(uint32_t address, BlockfilePlace *place);

// An entry record of data_1, as far as it is read here.
struct BlockfileEntry {
  uint32_t streamSize[4];
  uint32_t streamAddress[4];
  std::string key;  // empty where it lies elsewhere (a long key) or runs past the bytes given
};

// Reads the record that begins bytes (one to kBlockfileEntryMostBlocks
// blocks of data_1, as many as were given): 1 with *entry set when its
// fields are plausible (a state Chromium writes, a key of a length that
// its blocks can hold or one kept apart); else 0.
int ReadBlockfileEntry(const unsigned char *bytes, size_t count, BlockfileEntry *entry);

// data_1 is read a chunk at a time, at a block boundary from
// kBlockfileHeaderSize on: kDataOneChunkBlocks blocks, and after them the
// most a record begun in the last may take, so that its key is whole.
enum {
  kDataOneChunkBlocks = 1024,
  kDataOneChunkSize = (kDataOneChunkBlocks + kBlockfileEntryMostBlocks) * kBlockfileEntrySize,
};

// The records that begin in the first kDataOneChunkBlocks blocks of a chunk
// of count bytes (fewer at data_1's end) whose bodies are separate files:
// byFile gets each, by the number of its f_ file.
void TakeDataOneChunk(const unsigned char *chunk, size_t count, std::map<uint32_t, BlockfileEntry> *byFile);

// Where the response headers of an entry lie in a block file: 1 with
// *place (its data_N and block size), the offset and the count of their
// bytes in that file; else 0 (they lie in a separate file, or nowhere).
int BlockfileHeadersPlace(const BlockfileEntry *entry, BlockfilePlace *place, uint64_t *at, size_t *count);

// Internet Explorer 4 to 9's index.dat, given whole: each URL record
// with a file in a cache folder, as that folder's name (8 characters),
// the file's name, and its URL.
struct IndexDatFile {
  std::string folder, fileName, url;
};

// 1 with *files filled (in the records' order) when bytes begin an
// index.dat; else 0.
int ListIndexDatFiles(const unsigned char *bytes, size_t count, std::vector<IndexDatFile> *files);

// Flash Player's saved game, a ".sol" file: 00 BF, a length, "TCSO".
// 1 when bytes begin one, else 0.
int IsFlashSave(const unsigned char *bytes, size_t count);

// What a saved game's folders say: Flash Player keeps it as
// ".../#SharedObjects/RANDOM/HOST/PATH/NAME.sol", PATH being the movie's
// path on that host ("games/game.swf"), empty for a movie at its top.
struct FlashSave {
  std::string host;       // empty when the path has no such folders
  std::string moviePath;  // empty too then
  std::string name;       // NAME, the file's name without ".sol"
};

// The save's host, movie path and name from its path ('/' between parts).
void FlashSaveOfPath(const std::string &path, FlashSave *save);

// 1 when the save was written by the movie served from url: its host (no
// port) and its path (no query, no fragment) are the save's folders.
int FlashSaveOfMovieAt(const FlashSave *save, const std::string &url);
