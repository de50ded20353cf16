// A browser cache entry among the inputs, and Flash Player's saved games:
// the bytes that src/core/cache_entry_lookup.h asks for, read from the
// input and, where the format keeps the address apart, from the files
// beside it on disk: a blockfile cache's data_1 (and data_N) in the entry's
// own folder, Internet Explorer's index.dat in the folder above the
// 8-character folder that holds the body. Nothing else is looked at.
#pragma once
#include <stdint.h>

#include <string>

#include "../core/browser_cache.h"
#include "../core/file_bounds.h"
#include "extract_input_posix.h"

// 1 with *entry set when the input that fd holds (size bytes, at place) is
// a cache entry whose body is known; else 0. An archive's member is read
// by its own bytes alone.
int FindCacheEntry(int fd, uint64_t size, const InputPlace *place, CacheEntry *entry);

// Decodes the entry's body, stored with encoding, from fd into a new
// unnamed temporary file, at most what is left of unpacked, which it
// spends: 0 with *decoded (its descriptor, for the caller to close) and
// *decodedSize set, what came out being there even where *trouble says
// why it ended early (a bound reached, bytes that could not be decoded);
// or the errno value of a failure to read or write, with *decoded -1.
int SpoolDecodedBody(int fd, const CacheEntry *entry, BodyEncoding encoding, Bound *unpacked, int *decoded,
                     uint64_t *decodedSize, std::string *trouble);

// The first bytes of the body, for BodyEncodingOf: count of them read.
size_t ReadBodyStart(int fd, const CacheEntry *entry, unsigned char *bytes, size_t size);

// 1 with *save set when the input is Flash Player's saved game (a ".sol"
// file), its host and movie path taken from its path (a member's own,
// else the file's).
int FindFlashSave(int fd, uint64_t size, const InputPlace *place, FlashSave *save);
