#include "cache_entry_posix.h"

#include <errno.h>
#include <fcntl.h>
#include <inttypes.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <vector>

#include "../core/content_decoding.h"
#include "io_posix.h"

// Of the files beside an entry, what is read at most: a data_1 or an
// index.dat larger than this is read so far and no further.
static const uint64_t kBesideFileLimit = 64u << 20;
enum { kDecodeChunk = 1 << 16 };

static std::string FolderOf(const std::string &path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

static std::string NameOf(const std::string &path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Reads count bytes at offset, all of them: 1, else 0.
static int ReadWhole(int fd, unsigned char *to, size_t count, uint64_t offset) {
  while (count > 0) {
    ssize_t got = ReadAt(fd, to, count, offset);
    if (got <= 0) return 0;
    to += got;
    count -= (size_t)got;
    offset += (uint64_t)got;
  }
  return 1;
}

static int OpenBeside(const std::string &path, uint64_t *size) {
  int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return -1;
  struct stat info;
  if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    close(fd);
    return -1;
  }
  *size = (uint64_t)info.st_size < kBesideFileLimit ? (uint64_t)info.st_size : kBesideFileLimit;
  return fd;
}

// The entry records of the last folder's data_1 whose body is a separate
// file, by that file's number: the files of one folder come one after
// another in a walk, and data_1 is read once for them.
struct BlockfileMemo {
  std::string folder;
  int read;
  std::map<uint32_t, BlockfileEntry> byFile;
};
static BlockfileMemo gBlockfileMemo;

static void ReadDataOne(BlockfileMemo *memo) {
  memo->byFile.clear();
  uint64_t size;
  int fd = OpenBeside(memo->folder + "data_1", &size);
  if (fd < 0) return;
  std::vector<unsigned char> chunk(kBlockfileHeaderSize);
  uint32_t blockSize;
  if (size < kBlockfileHeaderSize || !ReadWhole(fd, chunk.data(), kBlockfileHeaderSize, 0) ||
      !ReadBlockfileDataHeader(chunk.data(), chunk.size(), &blockSize) || blockSize != kBlockfileEntrySize) {
    close(fd);
    return;
  }
  chunk.resize(kDataOneChunkSize);
  for (uint64_t at = kBlockfileHeaderSize; at + kBlockfileEntrySize <= size;
       at += kDataOneChunkBlocks * kBlockfileEntrySize) {
    size_t want = size - at < chunk.size() ? (size_t)(size - at) : chunk.size();
    if (!ReadWhole(fd, chunk.data(), want, at)) break;
    TakeDataOneChunk(chunk.data(), want, &memo->byFile);
  }
  close(fd);
}

// The response headers of a blockfile entry, where they lie in a block
// file of its folder.
static std::string BlockfileHeaders(const std::string &folder, const BlockfileEntry *entry) {
  BlockfilePlace place;
  uint64_t at;
  size_t count;
  if (!BlockfileHeadersPlace(entry, &place, &at, &count)) return std::string();
  uint64_t size;
  int fd = OpenBeside(folder + "data_" + std::to_string(place.number), &size);
  if (fd < 0) return std::string();
  unsigned char header[16];
  uint32_t blockSize;
  std::string headers;
  if (ReadWhole(fd, header, sizeof header, 0) && ReadBlockfileDataHeader(header, sizeof header, &blockSize) &&
      blockSize == place.blockSize && at + count <= size) {
    std::vector<unsigned char> bytes(count);
    if (ReadWhole(fd, bytes.data(), count, at)) headers.assign((const char *)bytes.data(), count);
  }
  close(fd);
  return headers;
}

static int FindBlockfileEntry(uint64_t size, const std::string &path, CacheEntry *entry) {
  uint32_t number;
  if (!BlockfileFileNumber(NameOf(path), &number)) return 0;
  BlockfileMemo *memo = &gBlockfileMemo;
  std::string folder = FolderOf(path);
  if (!memo->read || memo->folder != folder) {
    memo->folder = folder;
    memo->read = 1;
    ReadDataOne(memo);
  }
  auto found = memo->byFile.find(number);
  if (found == memo->byFile.end()) return 0;
  const BlockfileEntry *record = &found->second;
  entry->kind = kCacheChromiumBlockfile;
  entry->bodyFrom = 0;
  entry->bodyTo = record->streamSize[1] && record->streamSize[1] < size ? record->streamSize[1] : size;
  entry->url = ChromiumKeyUrl(record->key);
  std::string headers = BlockfileHeaders(folder, record);
  entry->contentEncoding = ContentEncodingOf(headers.data(), headers.size());
  return 1;
}

// The files of the last index.dat read, by "FOLDER/name" in lower case.
struct IndexDatMemo {
  std::string path;
  int read;
  std::map<std::string, std::string> urls;
};
static IndexDatMemo gIndexDatMemo;

static std::string LowerKey(const std::string &folder, const std::string &name) {
  std::string key = folder + "/" + name;
  for (char &c : key)
    if (c >= 'A' && c <= 'Z') c = (char)(c - 'A' + 'a');
  return key;
}

static int FindIndexDatEntry(uint64_t size, const std::string &path, CacheEntry *entry) {
  // The body lies in a folder of 8 characters beside index.dat.
  std::string folder = FolderOf(path);
  if (folder.size() < 9) return 0;
  std::string inner = folder.substr(0, folder.size() - 1);
  std::string folderName = NameOf(inner), above = FolderOf(inner);
  if (folderName.size() != 8) return 0;
  IndexDatMemo *memo = &gIndexDatMemo;
  std::string indexPath = above + "index.dat";
  if (!memo->read || memo->path != indexPath) {
    memo->path = indexPath;
    memo->read = 1;
    memo->urls.clear();
    uint64_t indexSize;
    int fd = OpenBeside(indexPath, &indexSize);
    if (fd >= 0) {
      std::vector<unsigned char> bytes((size_t)indexSize);
      std::vector<IndexDatFile> files;
      if (ReadWhole(fd, bytes.data(), bytes.size(), 0) && ListIndexDatFiles(bytes.data(), bytes.size(), &files))
        for (const IndexDatFile &file : files) memo->urls.emplace(LowerKey(file.folder, file.fileName), file.url);
      close(fd);
    }
  }
  auto found = memo->urls.find(LowerKey(folderName, NameOf(path)));
  if (found == memo->urls.end()) return 0;
  entry->kind = kCacheInternetExplorer;
  entry->bodyFrom = 0;
  entry->bodyTo = size;
  entry->url = found->second;
  entry->contentEncoding.clear();  // WinINet keeps the decoded body, mostly: its bytes tell
  return 1;
}

int FindCacheEntry(int fd, uint64_t size, const InputPlace *place, CacheEntry *entry) {
  *entry = CacheEntry();
  unsigned char first[24], last[4];
  if (size < sizeof first || !ReadWhole(fd, first, sizeof first, 0) || !ReadWhole(fd, last, sizeof last, size - 4))
    return 0;
  static const unsigned char kSimpleMagic[4] = {0x30, 0x5C, 0x72, 0xA7};
  uint64_t firefoxBody = (uint64_t)last[0] << 24 | last[1] << 16 | last[2] << 8 | last[3];
  int maybeSimple = memcmp(first, kSimpleMagic, sizeof kSimpleMagic) == 0;
  int maybeFirefox = firefoxBody < size - 4 && size - firefoxBody <= kCacheTailSize;
  if (maybeSimple || maybeFirefox) {
    size_t headCount = size < kCacheHeadSize ? (size_t)size : kCacheHeadSize;
    size_t tailCount = size < kCacheTailSize ? (size_t)size : kCacheTailSize;
    std::vector<unsigned char> head(headCount), tail(tailCount);
    if (ReadWhole(fd, head.data(), headCount, 0) && ReadWhole(fd, tail.data(), tailCount, size - tailCount) &&
        ((maybeSimple && ReadSimpleCacheEntry(head.data(), headCount, tail.data(), tailCount, size, entry)) ||
         (maybeFirefox && ReadFirefoxCacheEntry(tail.data(), tailCount, size, entry))))
      return 1;
  }
  // The rest keep the address in files beside the body: a member has none.
  if (!place->member.empty()) return 0;
  return FindBlockfileEntry(size, place->path, entry) || FindIndexDatEntry(size, place->path, entry);
}

size_t ReadBodyStart(int fd, const CacheEntry *entry, unsigned char *bytes, size_t size) {
  uint64_t length = entry->bodyTo - entry->bodyFrom;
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
  uint64_t limit = unpacked->limit == UINT64_MAX ? UINT64_MAX : unpacked->left;
  if (!StartContentDecoding(&decoding, encoding, limit)) {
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
    body.taken += used;
    if (made) error = WriteAll(*decoded, out.data(), made);
  }
  *decodedSize = decoding.made;
  Spend(unpacked, decoding.made);
  const char *name = BodyEncodingName(encoding);
  char text[200];
  if (decoding.overLimit) {
    unpacked->reached = 1;
    snprintf(text, sizeof text,
             "its %s body expands past the bound of unpacking (see tindrel(1)): its first %" PRIu64
             " bytes are scanned", name, decoding.made);
    *trouble = text;
  } else if (decoding.broken && !error) {
    snprintf(text, sizeof text, "its %s body cannot be decoded past its first %" PRIu64 " bytes, which are scanned",
             name, decoding.made);
    *trouble = text;
  }
  EndContentDecoding(&decoding);
  if (error) {
    close(*decoded);
    *decoded = -1;
  }
  return error;
}

int FindFlashSave(int fd, uint64_t size, const InputPlace *place, FlashSave *save) {
  unsigned char first[10];
  if (size < sizeof first || !ReadWhole(fd, first, sizeof first, 0) || !IsFlashSave(first, sizeof first)) return 0;
  FlashSaveOfPath(place->member.empty() ? place->path : place->member, save);
  return 1;
}
