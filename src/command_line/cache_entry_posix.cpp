/*
 * Answers a lookup's requests for bytes until it has decided whether an input is a cache entry,
 * then reads or decodes the body between the entry's bodyFrom and bodyTo. FindCacheEntry comes
 * first, since the two body functions take their offsets from the entry it fills. What the lookups
 * learn of neighbouring files stays in one static record from call to call. Saved games are told
 * apart by their first bytes alone.
 */
#include "cache_entry_posix.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <vector>

#include "../core/cache_entry_lookup.h"
#include "../core/content_decoding.h"
#include "io_posix.h"

enum { kDecodeChunk = 1 << 16 };

// Reads count bytes at offset, all of them: 1, else 0.
static int ReadWhole(int fd, unsigned char *to, size_t count, uint64_t offset) {
  // A short read is carried on from where it stopped; the file ending before count bytes gives 0,
  // and a count of 0 gives 1 without reading.
  while (count > 0) {
    ssize_t got = ReadAt(fd, to, count, offset);
    if (got <= 0) return 0;
    to += got;
    count -= (size_t)got;
    offset += (uint64_t)got;
  }
  return 1;
}

// What was read last of the files beside entries: the files of one folder
// come one after another in a walk, and its data_1 or index.dat is read
// once for them.
static CacheFolders gCacheFolders;

// The file beside an entry being read, open while the lookup reads it.
struct BesideFile {
  std::string path;
  int fd;  // -1 where it is not a regular file that opens
  uint64_t size;
};

static void OpenBeside(BesideFile *beside, const std::string &path) {
  if (beside->fd >= 0) close(beside->fd);
  beside->path = path;
  beside->size = 0;
  // O_NONBLOCK keeps a FIFO of that name from stalling the open; fstat then turns away whatever is
  // not a regular file.
  beside->fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  struct stat info;
  if (beside->fd >= 0 && (fstat(beside->fd, &info) != 0 || !S_ISREG(info.st_mode))) {
    close(beside->fd);
    beside->fd = -1;
  }
  if (beside->fd >= 0) beside->size = (uint64_t)info.st_size;
}

int FindCacheEntry(int fd, uint64_t size, const InputPlace *place, CacheEntry *entry) {
  CacheLookup lookup;
  StartCacheLookup(&lookup, size, place->path, !place->member.empty(), &gCacheFolders);
  BesideFile beside = {std::string(), -1, 0};
  const CacheBytes *want;
  while (CacheBytesWanted(&lookup, &want)) {
    int from = fd;
    if (!want->path.empty()) {
      // A path that failed to open is remembered too, with fd -1, so asking for it again in a row
      // does not retry it.
      if (beside.path != want->path) OpenBeside(&beside, want->path);
      from = beside.fd;
    }
    // All or nothing: a partial read is given to the lookup as 0 bytes.
    size_t got = from >= 0 && ReadWhole(from, lookup.buffer.data(), want->count, want->at) ? want->count : 0;
    GiveCacheBytes(&lookup, got, want->path.empty() ? 0 : beside.size);
  }
  if (beside.fd >= 0) close(beside.fd);
  *entry = lookup.entry;
  return lookup.found;
}

size_t ReadBodyStart(int fd, const CacheEntry *entry, unsigned char *bytes, size_t size) {
  uint64_t length = entry->bodyTo - entry->bodyFrom;
  // With a body at 100 to 130 and room for 64, 30 bytes are read.
  size_t count = length < size ? (size_t)length : size;
  return ReadWhole(fd, bytes, count, entry->bodyFrom) ? count : 0;
}

int SpoolDecodedBody(int fd, const CacheEntry *entry, BodyEncoding encoding, Bound *unpacked, int *decoded,
                     uint64_t *decodedSize, std::string *trouble) {
  *decodedSize = 0;
  trouble->clear();
  *decoded = UnnamedTemporaryFile();
  if (*decoded < 0) return errno;
  ContentDecoding decoding;
  if (!StartBodyDecoding(&decoding, encoding, unpacked)) {
    EndContentDecoding(&decoding);
    close(*decoded);
    *decoded = -1;
    return ENOMEM;
  }
  std::vector<unsigned char> in(kDecodeChunk), out(kDecodeChunk);
  RangeReader body = {fd, entry->bodyFrom, entry->bodyTo, in.data(), in.size(), 0, 0};
  int error = 0, more = 1;
  while (more && !error) {
    const unsigned char *bytes;
    size_t count, used, made;
    error = RangeBytes(&body, &bytes, &count);
    if (error) break;
    more = DecodeContent(&decoding, bytes, count, &used, out.data(), out.size(), &made);
    // Only what the decoder used is passed over, so input it left is not lost when the output
    // buffer fills first.
    body.taken += used;
    if (made) error = WriteAll(*decoded, out.data(), made);
  }
  *decodedSize = decoding.made;
  EndBodyDecoding(&decoding, error != 0, unpacked, trouble);
  if (error) {
    close(*decoded);
    *decoded = -1;
  }
  return error;
}

int FindFlashSave(int fd, uint64_t size, const InputPlace *place, FlashSave *save) {
  unsigned char first[10];
  // The size is tested first, so a file under 10 bytes is never read.
  if (size < sizeof first || !ReadWhole(fd, first, sizeof first, 0) || !IsFlashSave(first, sizeof first)) return 0;
  FlashSaveOfPath(place->member.empty() ? place->path : place->member, save);
  return 1;
}
