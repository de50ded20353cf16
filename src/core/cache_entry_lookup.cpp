/*
 * Works out, step by step, whether an entry is a browser cache's and where its body and address
 * are, without reading a file itself. StartCacheLookup asks for the first bytes; then
 * CacheBytesWanted and GiveCacheBytes alternate, each reply either asking for more through Want or
 * ending through Done. The entry's own bytes are tried first, then data_1 beside it, then
 * index.dat one folder up, a failure at one stage mostly falling through to the next. What is
 * learned from files beside the entry stays in the shared CacheFolders, so the next entry of the
 * same folder skips those reads.
 */
#include "cache_entry_lookup.h"

#include <string.h>

enum {
  kStepDone,
  kStepFirst,  // the entry's first bytes and last 4: whose layout may it be?
  kStepLast,
  kStepHead,  // its head and tail, for the simple cache's and Firefox's readers
  kStepTail,
  kStepDataOneHeader,  // data_1 beside it, header then chunk after chunk
  kStepDataOneChunk,
  kStepHeadersFileHeader,  // the data_N of the record's headers, header then headers
  kStepHeaders,
  kStepIndexDatSize,  // the index.dat above its folder, its size then all of it
  kStepIndexDat,
};

// An entry under 24 bytes is refused at the start, so the later subtraction of the last 4 bytes
// from its size cannot wrap below zero.
enum { kEntryFirstSize = 24, kEntryLastSize = 4, kDataHeaderRead = 16 };

// The slash is kept: "a/b/c" gives "a/b/". A caller must cut it before climbing another level, or
// it would get the same folder back.
static std::string FolderOf(const std::string &path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

static std::string NameOf(const std::string &path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Both filling and searching the index.dat map go through here, so the path and the index may
// differ in the case of ASCII letters; other bytes must match exactly.
static std::string LowerKey(const std::string &folder, const std::string &name) {
  std::string key = folder + "/" + name;
  for (char &c : key)
    if (c >= 'A' && c <= 'Z') c = (char)(c - 'A' + 'a');
  return key;
}

// The path may be lookup->want.path itself, which assigns harmlessly. The resize can move or
// overwrite the buffer, so bytes still needed must be taken out before this call.
static void Want(CacheLookup *lookup, int step, const std::string &path, uint64_t at, size_t count) {
  lookup->step = step;
  lookup->want.path = path;
  lookup->want.at = at;
  lookup->want.count = count;
  lookup->buffer.resize(count);
}

static void Done(CacheLookup *lookup, int found) {
  lookup->step = kStepDone;
  lookup->found = found;
  lookup->buffer.clear();
  lookup->buffer.shrink_to_fit();
  lookup->head.clear();
  lookup->head.shrink_to_fit();
  if (!found) lookup->entry = CacheEntry();
}

// The entry's body is the body file itself; its address is what index.dat
// says of it.
static void FoundInIndexDat(CacheLookup *lookup) {
  std::string inner = FolderOf(lookup->path);
  // Cutting the slash cannot underflow, since LookInIndexDat has already required a folder of at
  // least 9 characters. "C/ABCDEFGH/x.swf" is looked up as "abcdefgh/x.swf".
  inner.resize(inner.size() - 1);
  const std::map<std::string, std::string> &urls = lookup->folders->urls;
  auto found = urls.find(LowerKey(NameOf(inner), NameOf(lookup->path)));
  if (found == urls.end()) return Done(lookup, 0);
  lookup->entry.kind = kCacheInternetExplorer;
  lookup->entry.bodyFrom = 0;
  lookup->entry.bodyTo = lookup->size;
  lookup->entry.url = found->second;
  lookup->entry.contentEncoding.clear();  // WinINet keeps the decoded body, mostly: its bytes tell
  Done(lookup, 1);
}

static void LookInIndexDat(CacheLookup *lookup) {
  // The body lies in a folder of 8 characters beside index.dat.
  std::string folder = FolderOf(lookup->path);
  if (folder.size() < 9) return Done(lookup, 0);
  std::string inner = folder.substr(0, folder.size() - 1);
  if (NameOf(inner).size() != 8) return Done(lookup, 0);
  CacheFolders *folders = lookup->folders;
  std::string indexPath = FolderOf(inner) + "index.dat";
  if (folders->indexDatRead && folders->indexDatPath == indexPath) return FoundInIndexDat(lookup);
  // Marked as read before any byte arrives, so an index.dat that is missing or unreadable is
  // remembered as an empty map and not asked for again by each entry of the folder.
  folders->indexDatRead = 1;
  folders->indexDatPath = indexPath;
  folders->urls.clear();
  Want(lookup, kStepIndexDatSize, indexPath, 0, 0);
}

// The record found is the entry's: its body is the f_ file, up to the
// length the record gives it; its headers, where they lie in a block file,
// say how it is encoded.
static void FoundInDataOne(CacheLookup *lookup) {
  const BlockfileEntry *record = lookup->record;
  lookup->entry.kind = kCacheChromiumBlockfile;
  lookup->entry.bodyFrom = 0;
  // Stream 1 is the body. With a file of 4096 bytes, a record saying 3000 ends the body at 3000;
  // one saying 0 or 5000 ends it at 4096, never past the file.
  lookup->entry.bodyTo =
      record->streamSize[1] && record->streamSize[1] < lookup->size ? record->streamSize[1] : lookup->size;
  lookup->entry.url = ChromiumKeyUrl(record->key);
  lookup->entry.contentEncoding.clear();
  if (!BlockfileHeadersPlace(record, &lookup->headersPlace, &lookup->headersAt, &lookup->headersCount))
    return Done(lookup, 1);
  Want(lookup, kStepHeadersFileHeader,
       FolderOf(lookup->path) + "data_" + std::to_string(lookup->headersPlace.number), 0, kDataHeaderRead);
}

static void FindInDataOne(CacheLookup *lookup) {
  auto found = lookup->folders->byFile.find(lookup->fileNumber);
  if (found == lookup->folders->byFile.end()) return LookInIndexDat(lookup);
  // Points into the folders' map, so it holds only until a lookup in another folder clears that
  // map; nothing in the rest of this lookup does.
  lookup->record = &found->second;
  FoundInDataOne(lookup);
}

// The rest keep the address in files beside the body: a member has none.
static void LookBeside(CacheLookup *lookup) {
  if (lookup->isMember) return Done(lookup, 0);
  if (!BlockfileFileNumber(NameOf(lookup->path), &lookup->fileNumber)) return LookInIndexDat(lookup);
  CacheFolders *folders = lookup->folders;
  std::string folder = FolderOf(lookup->path);
  if (folders->blockfileRead && folders->blockfileFolder == folder) return FindInDataOne(lookup);
  folders->blockfileRead = 1;
  folders->blockfileFolder = folder;
  folders->byFile.clear();
  Want(lookup, kStepDataOneHeader, folder + "data_1", 0, kBlockfileHeaderSize);
}

static void WantDataOneChunk(CacheLookup *lookup) {
  uint64_t at = lookup->dataOneAt, size = lookup->besideSize;
  if (at + kBlockfileEntrySize > size) return FindInDataOne(lookup);
  // A chunk is up to 1028 blocks but the next starts 1024 further on, so a record begun in the
  // last counted block is still whole. A data_1 of 84992 bytes gives one chunk of 76800 at 8192,
  // and the next start lies past its end.
  size_t count = size - at < kDataOneChunkSize ? (size_t)(size - at) : (size_t)kDataOneChunkSize;
  Want(lookup, kStepDataOneChunk, lookup->want.path, at, count);
}

void StartCacheLookup(CacheLookup *lookup, uint64_t size, const std::string &path, int isMember,
                      CacheFolders *folders) {
  lookup->size = size;
  lookup->path = path;
  lookup->isMember = isMember;
  lookup->folders = folders;
  lookup->head.clear();
  lookup->besideSize = 0;
  lookup->dataOneAt = 0;
  lookup->maybeSimple = lookup->maybeFirefox = 0;
  lookup->fileNumber = 0;
  lookup->record = nullptr;
  lookup->found = 0;
  lookup->entry = CacheEntry();
  if (size < kEntryFirstSize) return Done(lookup, 0);
  Want(lookup, kStepFirst, std::string(), 0, kEntryFirstSize);
}

int CacheBytesWanted(const CacheLookup *lookup, const CacheBytes **want) {
  // The pointer is to the lookup's own request, which the next GiveCacheBytes overwrites.
  if (lookup->step == kStepDone) return 0;
  *want = &lookup->want;
  return 1;
}

void GiveCacheBytes(CacheLookup *lookup, size_t got, uint64_t besideSize) {
  // A short read counts as a failed one; no step uses part of what it asked for.
  int whole = got == lookup->want.count;
  const unsigned char *bytes = lookup->buffer.data();
  if (!lookup->want.path.empty()) lookup->besideSize = besideSize < kBesideFileLimit ? besideSize : kBesideFileLimit;
  uint64_t size = lookup->size;
  switch (lookup->step) {
    case kStepFirst:
      if (!whole) return Done(lookup, 0);
      lookup->head.assign(bytes, bytes + kEntryFirstSize);
      return Want(lookup, kStepLast, std::string(), size - kEntryLastSize, kEntryLastSize);
    case kStepLast: {
      if (!whole) return Done(lookup, 0);
      static const unsigned char kSimpleMagic[4] = {0x30, 0x5C, 0x72, 0xA7};
      uint64_t firefoxBody = (uint64_t)bytes[0] << 24 | bytes[1] << 16 | bytes[2] << 8 | bytes[3];
      lookup->maybeSimple = memcmp(lookup->head.data(), kSimpleMagic, sizeof kSimpleMagic) == 0;
      // The last 4 bytes are the body's length, and all that follows the body must fit in the
      // tail. At size 10000, ending 00 00 1F 40, the body is 8000 bytes and the 2000 left are well
      // within the limit.
      lookup->maybeFirefox = firefoxBody < size - 4 && size - firefoxBody <= kCacheTailSize;
      lookup->head.clear();
      if (!lookup->maybeSimple && !lookup->maybeFirefox) return LookBeside(lookup);
      size_t headCount = size < kCacheHeadSize ? (size_t)size : kCacheHeadSize;
      return Want(lookup, kStepHead, std::string(), 0, headCount);
    }
    case kStepHead: {
      if (!whole) return LookBeside(lookup);
      lookup->head.swap(lookup->buffer);
      size_t tailCount = size < kCacheTailSize ? (size_t)size : kCacheTailSize;
      return Want(lookup, kStepTail, std::string(), size - tailCount, tailCount);
    }
    case kStepTail: {
      if (!whole) return LookBeside(lookup);
      const unsigned char *head = lookup->head.data();
      size_t headCount = lookup->head.size();
      if ((lookup->maybeSimple && ReadSimpleCacheEntry(head, headCount, bytes, got, size, &lookup->entry)) ||
          (lookup->maybeFirefox && ReadFirefoxCacheEntry(bytes, got, size, &lookup->entry)))
        return Done(lookup, 1);
      lookup->entry = CacheEntry();
      return LookBeside(lookup);
    }
    case kStepDataOneHeader: {
      uint32_t blockSize;
      // On failure the map is still empty, so the search finds nothing and goes on to index.dat.
      if (lookup->besideSize < kBlockfileHeaderSize || !whole ||
          !ReadBlockfileDataHeader(bytes, got, &blockSize) || blockSize != kBlockfileEntrySize)
        return FindInDataOne(lookup);
      lookup->dataOneAt = kBlockfileHeaderSize;
      return WantDataOneChunk(lookup);
    }
    case kStepDataOneChunk:
      // Records from chunks already taken stay in the map and are still searched.
      if (!whole) return FindInDataOne(lookup);
      TakeDataOneChunk(bytes, got, &lookup->folders->byFile);
      lookup->dataOneAt += kDataOneChunkBlocks * kBlockfileEntrySize;
      return WantDataOneChunk(lookup);
    case kStepHeadersFileHeader: {
      uint32_t blockSize;
      // The entry is already found by now, so a failure here or at the next step costs only its
      // encoding. The block sizes must agree because the headers' offset was worked out from the
      // address's own.
      if (!whole || !ReadBlockfileDataHeader(bytes, got, &blockSize) ||
          blockSize != lookup->headersPlace.blockSize || lookup->headersAt + lookup->headersCount > lookup->besideSize)
        return Done(lookup, 1);
      return Want(lookup, kStepHeaders, lookup->want.path, lookup->headersAt, lookup->headersCount);
    }
    case kStepHeaders:
      if (whole) lookup->entry.contentEncoding = ContentEncodingOf((const char *)bytes, got);
      return Done(lookup, 1);
    case kStepIndexDatSize:
      if (lookup->besideSize == 0) return FoundInIndexDat(lookup);
      return Want(lookup, kStepIndexDat, lookup->want.path, 0, (size_t)lookup->besideSize);
    case kStepIndexDat: {
      std::vector<IndexDatFile> files;
      if (whole && ListIndexDatFiles(bytes, got, &files))
        for (const IndexDatFile &file : files) lookup->folders->urls.emplace(LowerKey(file.folder, file.fileName), file.url);
      return FoundInIndexDat(lookup);
    }
  }
  // Every step above returns, so this is reached only when called after the lookup is done, and it
  // then wipes a found entry.
  Done(lookup, 0);
}
