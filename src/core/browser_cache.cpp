/*
 * Recognizes files of the Chromium, Firefox and Internet Explorer caches and Flash Player's saved
 * games from bytes and paths the caller hands over; it opens no file and keeps no state between
 * calls. The simple cache and Firefox readers fill a CacheEntry with the body's range, URL and
 * content encoding, and BodyEncodingOf weighs that encoding against the body's first bytes. A
 * blockfile cache takes more steps: TakeDataOneChunk maps numbers of separate files to entries,
 * BlockfileFileNumber turns a file's name into such a number, and BlockfileHeadersPlace locates
 * the headers for ContentEncodingOf. Readers give 0 for input that does not fit its format.
 */
#include "browser_cache.h"

#include <string.h>

static uint32_t Le32(const unsigned char *p) {
  return (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24;
}

static uint32_t Be32(const unsigned char *p) {
  return (uint32_t)p[0] << 24 | (uint32_t)p[1] << 16 | (uint32_t)p[2] << 8 | (uint32_t)p[3];
}

static char LowerAscii(char c) { return c >= 'A' && c <= 'Z' ? (char)(c - 'A' + 'a') : c; }

// Only A to Z are folded, whatever the locale, so other bytes must match exactly. b needs no
// ending zero, since its length is given.
static int SameNoCase(const std::string &a, const char *b, size_t bLength) {
  if (a.size() != bLength) return 0;
  for (size_t i = 0; i < bLength; ++i)
    if (LowerAscii(a[i]) != LowerAscii(b[i])) return 0;
  return 1;
}

const char *CacheKindName(CacheKind kind) {
  switch (kind) {
    case kCacheChromiumSimple: return "chromium-simple";
    case kCacheChromiumBlockfile: return "chromium-blockfile";
    case kCacheFirefox: return "firefox";
    case kCacheInternetExplorer: return "internet-explorer";
    default: return nullptr;
  }
}

// Chromium's simple cache (net/disk_cache/simple/simple_entry_format.h).
static const unsigned char kSimpleMagic[8] = {0x30, 0x5C, 0x72, 0xA7, 0x1B, 0x6D, 0xFB, 0xFC};
static const unsigned char kSimpleEofMagic[8] = {0xD8, 0x41, 0x0D, 0x97, 0x45, 0x6F, 0xFA, 0xF4};
enum { kSimpleKeyHashFlag = 2, kSimpleKeyHashSize = 32 };

// 1 with *eof set to the offset in the file of an end record that ends at
// `end` and is size bytes long, where its magic is there in the tail.
static int SimpleEofAt(const unsigned char *tail, size_t tailCount, uint64_t fileSize, uint64_t end, size_t size,
                       uint64_t *eof) {
  uint64_t tailFrom = fileSize - tailCount;
  // The whole record must lie within the tail. This test also keeps both subtractions below from
  // wrapping when end is smaller than size.
  if (end < tailFrom + size || end > fileSize) return 0;
  *eof = end - size;
  return memcmp(tail + (*eof - tailFrom), kSimpleEofMagic, sizeof kSimpleEofMagic) == 0;
}

// The file is read from its end backwards: the header and key come first, then stream 1 (the body)
// and its end record, then stream 0 (the HTTP headers), the key's hash if flagged, and a last end
// record. The tail must reach back to the first end record, or the result is 0. entry is written
// only once all checks have passed.
int ReadSimpleCacheEntry(const unsigned char *head, size_t headCount, const unsigned char *tail, size_t tailCount,
                         uint64_t fileSize, CacheEntry *entry) {
  if (headCount < 24 || headCount > fileSize || tailCount > fileSize || memcmp(head, kSimpleMagic, 8) != 0) return 0;
  // A key never starts with a zero byte: a zero there is the padding of a 24-byte header.
  size_t headerSize = Le32(head + 20) == 0 ? 24 : 20;
  uint32_t keyLength = Le32(head + 12);
  // The key must lie wholly in head, so a caller that reads too short a head gets 0 even for a
  // good entry.
  if (keyLength == 0 || keyLength > kCacheKeyLimit || headerSize + keyLength > headCount) return 0;
  // The end records are as long as the header's build made them: 24 or 20 bytes.
  uint64_t eof0;
  size_t eofSize = 24;
  if (!SimpleEofAt(tail, tailCount, fileSize, fileSize, eofSize, &eof0)) {
    eofSize = 20;
    if (!SimpleEofAt(tail, tailCount, fileSize, fileSize, eofSize, &eof0)) return 0;
  }
  uint64_t tailFrom = fileSize - tailCount;
  const unsigned char *record0 = tail + (eof0 - tailFrom);
  uint32_t stream0Size = Le32(record0 + 16);
  // The optional hash of the key stands between stream 0 and its end record, so it has to be
  // stepped over to find where stream 0 begins. The sum is taken in 64 bits, as stream0Size comes
  // from the file and may be near the 32-bit limit.
  uint64_t before = (uint64_t)stream0Size + ((Le32(record0 + 8) & kSimpleKeyHashFlag) ? kSimpleKeyHashSize : 0);
  if (before > eof0) return 0;
  uint64_t stream0 = eof0 - before, eof1;
  if (stream0 < tailFrom || !SimpleEofAt(tail, tailCount, fileSize, stream0, eofSize, &eof1)) return 0;
  uint64_t bodyFrom = headerSize + keyLength;
  // The size stored in the body's end record must agree with the distance from the key's end. With
  // a 24-byte header and a 40-byte key the body starts at 64, so an end record at 1064 must say
  // 1000.
  if (eof1 < bodyFrom || Le32(tail + (eof1 - tailFrom) + 16) != eof1 - bodyFrom) return 0;
  entry->kind = kCacheChromiumSimple;
  entry->bodyFrom = bodyFrom;
  entry->bodyTo = eof1;
  entry->url = ChromiumKeyUrl(std::string((const char *)head + headerSize, keyLength));
  entry->contentEncoding = ContentEncodingOf((const char *)tail + (stream0 - tailFrom), stream0Size);
  return 1;
}

std::string ChromiumKeyUrl(const std::string &key) {
  size_t at = 0;
  for (int group = 0; group < 2; ++group) {
    size_t digits = at;
    while (digits < key.size() && key[digits] >= '0' && key[digits] <= '9') ++digits;
    if (digits == at || digits >= key.size() || key[digits] != '/') break;
    at = digits + 1;
  }
  if (key.compare(at, 4, "_dk_") == 0) {
    size_t space = key.rfind(' ');
    if (space == std::string::npos || space < at) return std::string();
    at = space + 1;
  }
  return key.substr(at);
}

// Firefox's cache2 (netwerk/cache2/CacheFileMetadata.cpp).
enum { kFirefoxChunkSize = 262144, kFirefoxHashSize = 4, kFirefoxChunkHashSize = 2 };

// The value of the element called name among the "name NUL value NUL"
// pairs of elements, or none.
static const char *FirefoxElement(const char *elements, size_t count, const char *name, size_t *valueLength) {
  size_t nameLength = strlen(name);
  // Names and values are walked in pairs, so a value that happens to equal name is not taken for
  // one. A name or value without its ending zero stops the search.
  for (size_t at = 0; at < count;) {
    const char *end = (const char *)memchr(elements + at, 0, count - at);
    if (!end) return nullptr;
    size_t valueAt = (size_t)(end - elements) + 1;
    const char *valueEnd = valueAt < count ? (const char *)memchr(elements + valueAt, 0, count - valueAt) : nullptr;
    if (!valueEnd) return nullptr;
    if ((size_t)(end - elements) - at == nameLength && memcmp(elements + at, name, nameLength) == 0) {
      *valueLength = (size_t)(valueEnd - elements) - valueAt;
      return elements + valueAt;
    }
    at = (size_t)(valueEnd - elements) + 1;
  }
  return nullptr;
}

// The body comes first in the file, then a hash, a two-byte hash for each chunk of the body, the
// metadata header, the key with its zero, and the elements. The last four bytes give the body's
// length, from which the other places follow. The tail must reach back at least to the body's end.
int ReadFirefoxCacheEntry(const unsigned char *tail, size_t tailCount, uint64_t fileSize, CacheEntry *entry) {
  if (tailCount < 4 || tailCount > fileSize) return 0;
  uint64_t tailFrom = fileSize - tailCount;
  uint64_t bodyLength = Be32(tail + tailCount - 4);
  // Rounded up, as a last partial chunk has a hash too: a body of 300000 bytes has 2 chunks, so
  // its header is at 300000 + 4 + 4 = 300008. An empty body has none, and its header is at 4.
  uint64_t chunks = (bodyLength + kFirefoxChunkSize - 1) / kFirefoxChunkSize;
  uint64_t headerAt = bodyLength + kFirefoxHashSize + chunks * kFirefoxChunkHashSize;
  // The first test keeps the subtraction of tailFrom below from wrapping. The second counts 28
  // bytes, the shorter header; the four more of versions 2 and 3 are covered by the key's check,
  // which starts from keyAt.
  if (bodyLength < tailFrom || headerAt + 28 > fileSize - 4) return 0;
  const unsigned char *header = tail + (headerAt - tailFrom);
  uint32_t version = Be32(header);
  if (version < 1 || version > 3) return 0;
  uint64_t keyAt = headerAt + (version == 1 ? 28 : 32);
  uint32_t keyLength = Be32(header + 24);
  if (keyLength == 0 || keyLength > kCacheKeyLimit || keyAt + keyLength + 1 > fileSize - 4) return 0;
  const char *key = (const char *)tail + (keyAt - tailFrom);
  // The zero is tested before strchr, which would otherwise find it as the end of its own list and
  // accept it.
  if (key[keyLength] != '\0' || key[0] == '\0' || !strchr("Oabip~:", key[0]) || !memchr(key, ':', keyLength)) return 0;
  entry->kind = kCacheFirefox;
  entry->bodyFrom = 0;
  entry->bodyTo = bodyLength;
  entry->url = FirefoxKeyUrl(std::string(key, keyLength));
  const char *elements = key + keyLength + 1;
  size_t elementsCount = (size_t)(fileSize - 4 - (keyAt + keyLength + 1)), length;
  const char *head = FirefoxElement(elements, elementsCount, "response-head", &length);
  entry->contentEncoding = head ? ContentEncodingOf(head, length) : std::string();
  // Compiled alternative data may follow the original body: "1;OFFSET,TYPE".
  const char *alt = FirefoxElement(elements, elementsCount, "alt-data", &length);
  if (alt && length > 2 && alt[0] == '1' && alt[1] == ';') {
    uint64_t end = 0;
    size_t i = 2;
    // Stopping once end passes bodyLength, which has 32 bits, keeps a long run of digits from
    // overflowing.
    for (; i < length && alt[i] >= '0' && alt[i] <= '9' && end <= bodyLength; ++i) end = end * 10 + (uint64_t)(alt[i] - '0');
    // The body is only ever shortened: "1;5000," with a body of 12000 bytes ends it at 5000, while
    // an offset past the body, or no digits, leaves it at 12000.
    if (i > 2 && end <= bodyLength) entry->bodyTo = end;
  }
  return 1;
}

std::string FirefoxKeyUrl(const std::string &key) {
  // Tags are a character, a value and a comma (one inside a value is
  // doubled); ':' is the last tag, and the URL runs to the key's end.
  for (size_t at = 0; at < key.size();) {
    if (key[at] == ':') return key.substr(at + 1);
    size_t comma = at + 1;
    for (;;) {
      comma = key.find(',', comma);
      if (comma == std::string::npos) return std::string();
      if (comma + 1 < key.size() && key[comma + 1] == ',') {
        comma += 2;
        continue;
      }
      break;
    }
    at = comma + 1;
  }
  return std::string();
}

// Lines may end in a zero, CR or LF, so one loop serves both Chromium's zero-separated headers and
// Firefox's text. The first matching line wins, trimmed and in lower case, which lets
// BodyEncodingOf compare codings exactly; without one the result is empty.
std::string ContentEncodingOf(const char *headers, size_t count) {
  static const char kName[] = "content-encoding:";
  const size_t nameLength = sizeof kName - 1;
  std::string found;
  for (size_t at = 0; at < count;) {
    size_t end = at;
    while (end < count && headers[end] != '\0' && headers[end] != '\r' && headers[end] != '\n') ++end;
    if (end - at >= nameLength && SameNoCase(std::string(headers + at, nameLength), kName, nameLength)) {
      size_t from = at + nameLength, to = end;
      while (from < to && (headers[from] == ' ' || headers[from] == '\t')) ++from;
      while (to > from && (headers[to - 1] == ' ' || headers[to - 1] == '\t')) --to;
      found.assign(headers + from, to - from);
      for (char &c : found) c = LowerAscii(c);
      return found;
    }
    at = end + 1;
  }
  return found;
}

// The last coding named in a Content-Encoding list ("gzip, br" gives "br").
static std::string LastCoding(const std::string &list) {
  size_t comma = list.rfind(',');
  std::string last = comma == std::string::npos ? list : list.substr(comma + 1);
  size_t from = last.find_first_not_of(" \t"), to = last.find_last_not_of(" \t");
  return from == std::string::npos ? std::string() : last.substr(from, to - from + 1);
}

// The bytes outrank the header, since a cache may hold a body already decoded. A header that says
// gzip over bytes without gzip's mark therefore gives kBodyAsStored.
BodyEncoding BodyEncodingOf(const unsigned char *first, size_t count, const std::string &contentEncoding) {
  if (count >= 2 && first[0] == 0x1F && first[1] == 0x8B) return kBodyGzip;
  if (count >= 2 && first[0] == 0x78 && (first[1] == 0x01 || first[1] == 0x5E || first[1] == 0x9C || first[1] == 0xDA))
    return kBodyZlib;
  // Codings are listed in the order they were applied, so the last one is the outermost layer of
  // the stored bytes.
  std::string coding = LastCoding(contentEncoding);
  // A zlib header has been ruled out above, so what is left under this name is taken as bare
  // deflate data.
  if (coding == "deflate") return kBodyDeflate;
  if (coding == "br") {
    // Stored decoded despite its header: it begins as a movie does.
    int movie = count >= 3 && (first[0] == 'F' || first[0] == 'C' || first[0] == 'Z') && first[1] == 'W' &&
                first[2] == 'S';
    return movie ? kBodyAsStored : kBodyBrotli;
  }
  return kBodyAsStored;
}

const char *BodyEncodingName(BodyEncoding encoding) {
  switch (encoding) {
    case kBodyGzip: return "gzip";
    case kBodyZlib:
    // HTTP's "deflate" names the zlib form, and bare deflate data goes by the same name, so both
    // kinds share it.
    case kBodyDeflate: return "deflate";
    case kBodyBrotli: return "br";
    default: return nullptr;
  }
}

// Chromium's blockfile cache (net/disk_cache/blockfile/disk_format.h, addr.h).
static const unsigned char kBlockfileDataMagic[4] = {0xC3, 0xCA, 0x04, 0xC1};
enum {
  kEntryKeyLengthAt = 32, kEntryLongKeyAt = 36, kEntryStateAt = 20,
  kEntrySizesAt = 40, kEntryAddressesAt = 56, kEntryKeyAt = 96,
};

// Takes exactly "f_" and six lower-case hexadecimal digits: "f_00001a" gives 26, the number that
// BlockfileAddressPlace reads from the address 0x8000001A.
int BlockfileFileNumber(const std::string &name, uint32_t *number) {
  if (name.size() != 8 || name.compare(0, 2, "f_") != 0) return 0;
  uint32_t value = 0;
  for (size_t i = 2; i < 8; ++i) {
    char c = name[i];
    int digit = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
    if (digit < 0) return 0;
    value = value << 4 | (uint32_t)digit;
  }
  *number = value;
  return 1;
}

int ReadBlockfileDataHeader(const unsigned char *bytes, size_t count, uint32_t *blockSize) {
  if (count < 16 || memcmp(bytes, kBlockfileDataMagic, sizeof kBlockfileDataMagic) != 0) return 0;
  uint32_t size = Le32(bytes + 12);  // BlockFileHeader: magic, version, this_file, next_file, entry_size
  if (size != 256 && size != 1024 && size != 2048 && size != 4096 && size != 8192) return 0;
  *blockSize = size;
  return 1;
}

// Bit 31 marks an address in use and bits 28 to 30 give its type. Type 0 holds a separate file's
// number in the low 28 bits; the others hold a count less one, a block file's number and a first
// block. 0xA1010005 is type 2: two blocks of 256 bytes, from block 5 of file 1.
int BlockfileAddressPlace(uint32_t address, BlockfilePlace *place) {
  if (!(address & 0x80000000u)) return 0;
  uint32_t type = (address >> 28) & 7;
  *place = {};
  if (type == 0) {
    place->separateFile = 1;
    place->number = address & 0x0FFFFFFF;
    return 1;
  }
  static const uint32_t kBlockSizes[] = {0, 36, 256, 1024, 4096};  // by type; 5 to 7 hold no stream
  if (type > 4) return 0;
  place->blockSize = kBlockSizes[type];
  place->number = (address >> 16) & 0xFF;
  place->first = address & 0xFFFF;
  place->count = ((address >> 24) & 3) + 1;
  return 1;
}

// Gives 1 with an empty key when the key is stored elsewhere or runs past count, as the sizes and
// addresses are usable without it. entry is left as it was on 0.
int ReadBlockfileEntry(const unsigned char *bytes, size_t count, BlockfileEntry *entry) {
  if (count < kBlockfileEntrySize) return 0;
  uint32_t state = Le32(bytes + kEntryStateAt), keyLength = Le32(bytes + kEntryKeyLengthAt);
  uint32_t longKey = Le32(bytes + kEntryLongKeyAt);
  // The longest key that fits in the record itself, less one byte for its ending zero.
  const size_t mostKey = kBlockfileEntryMostBlocks * kBlockfileEntrySize - kEntryKeyAt - 1;
  if (state > 2 || keyLength == 0 || (!longKey && keyLength > mostKey)) return 0;
  for (int i = 0; i < 4; ++i) {
    entry->streamSize[i] = Le32(bytes + kEntrySizesAt + 4 * i);
    entry->streamAddress[i] = Le32(bytes + kEntryAddressesAt + 4 * i);
  }
  entry->key.clear();
  if (!longKey && kEntryKeyAt + (size_t)keyLength <= count)
    entry->key.assign((const char *)bytes + kEntryKeyAt, keyLength);
  return 1;
}

// Internet Explorer's index.dat (libmsiecf's documentation; web-cache-exporter).
enum {
  kIndexDatFolderCountAt = 72, kIndexDatFoldersAt = 76, kIndexDatFolderEntrySize = 12, kIndexDatFolderNameSize = 8,
  kUrlRecordUrlAt = 52, kUrlRecordFolderAt = 56, kUrlRecordFileNameAt = 60, kUrlRecordLeast = 64,
};

// The NUL-ended text at offset in the record of size bytes, or 0 where it
// has none there.
static int RecordText(const unsigned char *record, size_t size, uint32_t offset, std::string *text) {
  if (offset == 0 || offset >= size) return 0;
  const void *end = memchr(record + offset, 0, size - offset);
  if (!end) return 0;
  text->assign((const char *)record + offset, (size_t)((const unsigned char *)end - record) - offset);
  return 1;
}

// Gives 1 for any file with the signature, even when no record in it is usable. A URL record is
// listed only if its folder exists and both its file name and its URL can be read.
int ListIndexDatFiles(const unsigned char *bytes, size_t count, std::vector<IndexDatFile> *files) {
  static const char kSignature[] = "Client UrlCache MMF Ver ";
  files->clear();
  if (count < kIndexDatRecordsStart || memcmp(bytes, kSignature, sizeof kSignature - 1) != 0) return 0;
  std::vector<std::string> folders;
  uint32_t folderCount = Le32(bytes + kIndexDatFolderCountAt);
  for (uint32_t i = 0; i < folderCount && i < 255; ++i) {
    size_t at = kIndexDatFoldersAt + (size_t)i * kIndexDatFolderEntrySize + 4;
    // The folder table must end before the records do begin, so a folder count too large for it is
    // cut here.
    if (at + kIndexDatFolderNameSize > kIndexDatRecordsStart) break;
    folders.push_back(std::string((const char *)bytes + at, kIndexDatFolderNameSize));
  }
  for (size_t at = kIndexDatRecordsStart; at + kIndexDatBlockSize <= count;) {
    uint32_t blocks = Le32(bytes + at + 4);
    // The other three kinds are recognized only to be stepped over whole, so that their contents
    // are not searched for records.
    int record = memcmp(bytes + at, "URL ", 4) == 0 || memcmp(bytes + at, "REDR", 4) == 0 ||
                 memcmp(bytes + at, "LEAK", 4) == 0 || memcmp(bytes + at, "HASH", 4) == 0;
    // Free or damaged space is crossed one block at a time until a record is met again. Dividing
    // what is left, rather than multiplying blocks, avoids overflow and keeps the record inside
    // the file.
    if (!record || blocks == 0 || blocks > (count - at) / kIndexDatBlockSize) {
      at += kIndexDatBlockSize;
      continue;
    }
    size_t size = (size_t)blocks * kIndexDatBlockSize;
    const unsigned char *entry = bytes + at;
    IndexDatFile file;
    if (memcmp(entry, "URL ", 4) == 0 && size >= kUrlRecordLeast && entry[kUrlRecordFolderAt] < folders.size() &&
        RecordText(entry, size, Le32(entry + kUrlRecordFileNameAt), &file.fileName) &&
        RecordText(entry, size, Le32(entry + kUrlRecordUrlAt), &file.url)) {
      file.folder = folders[entry[kUrlRecordFolderAt]];
      files->push_back(file);
    }
    at += size;
  }
  return 1;
}

// Flash Player's saved games.
int IsFlashSave(const unsigned char *bytes, size_t count) {
  // The four bytes between the two marks are not looked at.
  return count >= 10 && bytes[0] == 0x00 && bytes[1] == 0xBF && memcmp(bytes + 6, "TCSO", 4) == 0;
}

// "/p/#SharedObjects/X7/a.org/g/m.swf/s.sol" gives the name "s", the host "a.org" and the movie
// path "g/m.swf"; the folder X7 is skipped. The name is set for any path, while host and moviePath
// stay empty when the folders do not fit this shape.
void FlashSaveOfPath(const std::string &path, FlashSave *save) {
  size_t slash = path.rfind('/');
  std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  if (name.size() > 4 && SameNoCase(name.substr(name.size() - 4), ".sol", 4)) name.resize(name.size() - 4);
  save->name = name;
  save->host.clear();
  save->moviePath.clear();
  static const char kFolder[] = "#SharedObjects/";
  size_t at = path.rfind(kFolder);
  if (at == std::string::npos || (at > 0 && path[at - 1] != '/') || slash == std::string::npos) return;
  size_t random = at + sizeof kFolder - 1;
  size_t hostAt = path.find('/', random);
  if (hostAt == std::string::npos || hostAt >= slash) return;
  ++hostAt;
  size_t hostEnd = path.find('/', hostAt);
  if (hostEnd == std::string::npos || hostEnd > slash) return;
  save->host = path.substr(hostAt, hostEnd - hostAt);
  // A save directly in the host's folder has hostEnd equal to slash, and its movie path stays
  // empty.
  if (hostEnd < slash) save->moviePath = path.substr(hostEnd + 1, slash - hostEnd - 1);
}

int FlashSaveOfMovieAt(const FlashSave *save, const std::string &url) {
  size_t scheme = url.find("://");
  if (scheme == std::string::npos || save->host.empty()) return 0;
  size_t hostAt = scheme + 3;
  size_t pathAt = url.find('/', hostAt);
  std::string host = url.substr(hostAt, pathAt == std::string::npos ? std::string::npos : pathAt - hostAt);
  host = host.substr(0, host.find(':'));
  std::string path = pathAt == std::string::npos ? std::string() : url.substr(pathAt + 1);
  path = path.substr(0, path.find_first_of("?#"));
  return SameNoCase(host, save->host.c_str(), save->host.size()) && path == save->moviePath;
}

// Tries each block as the start of an entry and keeps those whose stream 1, the body, is in a
// separate file. byFile is added to, not cleared, so it can gather several chunks; a later entry
// with the same number replaces the earlier one.
void TakeDataOneChunk(const unsigned char *chunk, size_t count, std::map<uint32_t, BlockfileEntry> *byFile) {
  const size_t kRecordMost = kBlockfileEntryMostBlocks * kBlockfileEntrySize;
  // Starts end at kDataOneChunkBlocks even when count is larger, so bytes beyond them serve only
  // to complete a record begun before.
  for (size_t block = 0; block < kDataOneChunkBlocks && (block + 1) * kBlockfileEntrySize <= count; ++block) {
    size_t from = block * kBlockfileEntrySize;
    BlockfileEntry entry;
    BlockfilePlace place;
    if (ReadBlockfileEntry(chunk + from, count - from < kRecordMost ? count - from : kRecordMost, &entry) &&
        BlockfileAddressPlace(entry.streamAddress[1], &place) && place.separateFile)
      (*byFile)[place.number] = entry;
  }
}

// Headers in a separate file give 0, though place is filled in by then.
int BlockfileHeadersPlace(const BlockfileEntry *entry, BlockfilePlace *place, uint64_t *at, size_t *count) {
  if (!BlockfileAddressPlace(entry->streamAddress[0], place) || place->separateFile) return 0;
  *at = kBlockfileHeaderSize + (uint64_t)place->first * place->blockSize;
  // The stored size is held to the blocks the address covers: a stream said to be 700 bytes long
  // in two blocks of 256 gives a count of 512.
  uint64_t room = (uint64_t)place->count * place->blockSize;
  *count = entry->streamSize[0] < room ? entry->streamSize[0] : (size_t)room;
  return 1;
}

