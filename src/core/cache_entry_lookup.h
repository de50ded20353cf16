// Whether an input is a browser cache entry, and where its body and
// address are, for every front end: the layouts of browser_cache.h tried
// in one order, from the entry's own bytes and, where the format keeps
// the address apart, from the files beside it: a blockfile cache's data_1
// (and the data_N that holds the headers) in the entry's own folder,
// Internet Explorer's index.dat in the folder above the 8-character folder
// that holds the body. An archive's member is read by its own bytes alone.
//
// The lookup says which bytes of which file it wants; the front end reads
// them (tindrel beside the entry on disk, the page among the files chosen
// with it) and gives them. Nothing here reads a file.
//
//   CacheFolders folders;  // the front end's, kept from one entry to the next
//   CacheLookup lookup;
//   StartCacheLookup(&lookup, entrySize, path, isMember, &folders);
//   while (CacheBytesWanted(&lookup, &want)) {
//     want->path empty: read want->count bytes at want->at of the entry itself;
//     else open the file at want->path and read them there (count 0: only
//     its size is wanted); into lookup.buffer.data(), all of them or none;
//     GiveCacheBytes(&lookup, got, besideSize);  // got 0 when they could not be
//     // read; besideSize the file's size (0 where it cannot be opened), or 0
//     // for the entry itself
//   }
//   lookup.found: 1 with lookup.entry set, else 0
#pragma once
#include <stddef.h>
#include <stdint.h>

#include <map>
#include <string>
#include <vector>

#include "browser_cache.h"

// Of a file beside an entry, what is read at most: a data_1 or an
// index.dat larger than this is read so far and no further.
static const uint64_t kBesideFileLimit = 64u << 20;

// What was read last of the files beside entries, so that the entries of
// one folder, which come one after another, read them once: the records
// of a folder's data_1 whose bodies are separate files, by those files'
// numbers, and the files of an index.dat, by "FOLDER/name" in lower case.
// A front end whose files may change between entries (the page, when
// other files are chosen) starts a fresh one.
struct CacheFolders {
  int blockfileRead;
  std::string blockfileFolder;  // ending in '/', or empty
  std::map<uint32_t, BlockfileEntry> byFile;
  int indexDatRead;
  std::string indexDatPath;
  std::map<std::string, std::string> urls;
};

// Bytes the lookup wants: of the entry itself where path is empty, else of
// the file at path (the entry's folder, as the entry's path spells it,
// then its name).
struct CacheBytes {
  std::string path;
  uint64_t at;
  size_t count;
};

struct CacheLookup {
  uint64_t size;     // the entry's
  std::string path;  // the entry's, '/' between folders
  int isMember;
  CacheFolders *folders;
  int step;  // what the bytes wanted are for; 0 once the lookup is done
  CacheBytes want;
  std::vector<unsigned char> buffer;  // want.count bytes, for the front end to fill
  std::vector<unsigned char> head;    // the entry's first bytes, once read
  int maybeSimple, maybeFirefox;      // what its first and last bytes allow it to be
  uint32_t fileNumber;                // of its name, f_xxxxxx, in a blockfile cache
  uint64_t besideSize;                // of the file beside being read, at most kBesideFileLimit
  uint64_t dataOneAt;                 // the next chunk of data_1
  const BlockfileEntry *record;       // the blockfile record found
  BlockfilePlace headersPlace;
  uint64_t headersAt;
  size_t headersCount;
  int found;
  CacheEntry entry;
};

// The lookup of the entry of size bytes at path (its member's bytes, where
// isMember: then no file beside it is looked at), with what folders keeps.
void StartCacheLookup(CacheLookup *lookup, uint64_t size, const std::string &path, int isMember,
                      CacheFolders *folders);

// 1 with *want while the lookup wants bytes; 0 once it is done.
int CacheBytesWanted(const CacheLookup *lookup, const CacheBytes **want);

// After CacheBytesWanted: got bytes were read into lookup->buffer (the
// count asked for, or 0 when they could not be), of a file beside of
// besideSize bytes (0 for the entry itself).
void GiveCacheBytes(CacheLookup *lookup, size_t got, uint64_t besideSize);
