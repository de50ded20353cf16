#include "archive_posix.h"

#include <errno.h>
#include <fcntl.h>
#include <inttypes.h>
#include <locale.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>
#ifdef __APPLE__
#include <xlocale.h>
#endif

#include <archive.h>
#include <archive_entry.h>

#include "../core/movie_survey.h"  // BoundFor
#include "io_posix.h"
#include "../core/json.h"

#ifdef __SSE2__
#include <emmintrin.h>
#endif

static const int kArchiveBlockSize = 1 << 16;  // read from the archive's file at a time

std::string SafeMemberPath(const std::string &path) {
  std::string cleaned;
  const unsigned char *bytes = (const unsigned char *)path.data();
  size_t count = path.size();
  for (size_t i = 0; i < count;) {
    size_t length = Utf8SequenceLength(bytes + i, count - i);
    int control = length == 1 && (bytes[i] < 0x20 || bytes[i] == 0x7F);
    int c1Control = length == 2 && bytes[i] == 0xC2 && bytes[i + 1] <= 0x9F;
    if (length == 0 || control || c1Control) {
      cleaned += '_';
      i += length ? length : 1;
    } else if (bytes[i] == '\\') {
      cleaned += '/';
      ++i;
    } else {
      cleaned.append(path, i, length);
      i += length;
    }
  }
  // "C:" at the start names a drive on Windows, where joining would leave the folder.
  if (cleaned.size() >= 2 && cleaned[1] == ':' &&
      ((cleaned[0] >= 'A' && cleaned[0] <= 'Z') || (cleaned[0] >= 'a' && cleaned[0] <= 'z')))
    cleaned[1] = '_';
  std::string safe;
  for (size_t start = 0; start <= cleaned.size();) {
    size_t slash = cleaned.find('/', start);
    if (slash == std::string::npos) slash = cleaned.size();
    size_t length = slash - start;
    int dots = (length == 1 && cleaned[start] == '.') ||
               (length == 2 && cleaned[start] == '.' && cleaned[start + 1] == '.');
    if (length > 0 && !dots) {
      if (!safe.empty()) safe += '/';
      safe.append(cleaned, start, length);
    }
    start = slash + 1;
  }
  return safe.empty() ? "_" : safe;
}

// Where the archive was a system's failure to read or to allocate, not a
// matter of its bytes: archive_errno is then errno. Otherwise it is one of
// libarchive's own codes, which its public header does not name: -1, or
// EILSEQ (EFTYPE where there is one) for a format, EINVAL for a misuse.
static int IsSystemFailure(struct archive *reader) {
#ifdef EFTYPE
  static const int kFormatError = EFTYPE;
#else
  static const int kFormatError = EILSEQ;
#endif
  int error = archive_errno(reader);
  return error > 0 && error != kFormatError && error != EINVAL;
}

static std::string ReasonOf(struct archive *reader) {
  const char *text = archive_error_string(reader);
  if (!text || !*text) return "the archive cannot be read";
  // Without a passphrase, the data of an entry libarchive did not flag says so only here.
  if (strstr(text, "assphrase")) return "encrypted";
  return text;
}

// Ends what OpenArchive began when fd is no archive or cannot be read.
static int GiveUp(Archive *archive, int result) {
  if (result < 0) archive->reason = ReasonOf(archive->reader);
  archive_read_free(archive->reader);
  archive->reader = nullptr;
  lseek(archive->fd, archive->offsetBefore, SEEK_SET);
  return result;
}

// libarchive gives names in the encoding of the thread's locale and loses
// those it cannot put in it, as every name beyond ASCII under "C", the
// locale of many scripts. Under a UTF-8 locale for its calls, names that
// the archive stores in a known encoding come out in UTF-8 and others as
// their bytes, whatever the user's locale. None where the system has no
// such locale: then the process's own.
static locale_t MakeUtf8Locale() {
  static const char *const kNames[] = {"C.UTF-8", "C.utf8", "en_US.UTF-8", "UTF-8"};
  locale_t utf8 = (locale_t)0;
  for (size_t i = 0; i < sizeof kNames / sizeof kNames[0] && !utf8; ++i)
    utf8 = newlocale(LC_CTYPE_MASK, kNames[i], (locale_t)0);
  return utf8;
}

static locale_t Utf8Locale() {
  static const locale_t utf8 = MakeUtf8Locale();  // made once, kept for the process
  return utf8;
}

// libarchive is asked about a file only when one of the formats or filters
// above could take its bytes by what libarchive 3.6 looks at before it
// takes one. Asking costs far more than looking: for a program, libarchive
// reads its first 512 KiB and searches them a few times over, 4 KiB at a
// time, for a self-extractor's archive. What it looks at:
enum {
  kTarBlockSize = 512,           // a tar header, checked by its checksum
  kIsoIdentifierAt = 32769,      // ISO 9660's "CD001", in its first volume descriptor
  kZipEndSearch = 16 << 10,      // a zip's end record ("PK\5\6") in the file's last 16 KiB
  // A self-extractor's 7z, RAR or cab signature in a program's first 512
  // KiB (RAR 5's reach, the farthest), and a page more.
  kSelfExtractorSearch = (512 + 4) << 10,
  kLookChunk = 64 << 10,  // read at a time for the search
  kLongestMark = 8,       // "MSCF" and four zeros
};

struct Mark {
  const char *bytes;
  uint32_t length;
};

// Formats and filters known by their first bytes, each by no more than
// libarchive checks (the bytes after them, as zip's "\3\4", are its to check).
static const Mark kLeadingMarks[] = {
    {"\x1F\x8B", 2},                  // gzip
    {"\x1F\x9D", 2},                  // compress
    {"BZh", 3},                       // bzip2
    {"\xFD" "7zXZ\0", 6},             // xz
    {"LZIP", 4},                      // lzip
    {"\x28\xB5\x2F\xFD", 4},          // zstd
    {"\x04\x22\x4D\x18", 4},          // lz4
    {"\x02\x21\x4C\x18", 4},          // lz4, legacy
    {"7z\xBC\xAF\x27\x1C", 6},        // 7z
    {"Rar!\x1A\x07", 6},              // RAR and RAR 5
    {"MSCF", 4},                      // cab
    {"PK", 2},                        // zip
};

// What is searched for in a file's bytes: three marks at a time (a spare
// place repeats one). The archives a self-extractor carries, as libarchive
// looks for them; a zip's end record.
enum { kMarksSearched = 3 };
static const Mark kSelfExtractorMarks[kMarksSearched] = {
    {"7z\xBC\xAF\x27\x1C", 6},
    {"Rar!\x1A\x07", 6},
    {"MSCF\0\0\0\0", 8},
};
static const Mark kZipEndMarks[kMarksSearched] = {{"PK\5\6", 4}, {"PK\5\6", 4}, {"PK\5\6", 4}};

static int BeginsWith(const unsigned char *bytes, size_t count, const Mark &mark) {
  return count >= mark.length && memcmp(bytes, mark.bytes, mark.length) == 0;
}

static int MarkAt(const unsigned char *bytes, size_t o, size_t count, const Mark *marks) {
  for (int m = 0; m < kMarksSearched; ++m)
    if (BeginsWith(bytes + o, count - o, marks[m])) return 1;
  return 0;
}

// 1 when one of the marks stands whole in bytes[from..count), beginning at
// or after from.
static int HoldsMarkPlain(const unsigned char *bytes, size_t from, size_t count, const Mark *marks) {
  for (size_t o = from; o < count; ++o)
    if (MarkAt(bytes, o, count, marks)) return 1;
  return 0;
}

// The same from 0, 16 offsets at a time tested for the marks' first two
// bytes; only where a pair stands is the rest compared.
#ifdef __SSE2__
static int HoldsMark(const unsigned char *bytes, size_t count, const Mark *marks) {
  __m128i first[kMarksSearched], second[kMarksSearched];
  for (int m = 0; m < kMarksSearched; ++m) {
    first[m] = _mm_set1_epi8(marks[m].bytes[0]);
    second[m] = _mm_set1_epi8(marks[m].bytes[1]);
  }
  size_t o = 0;
  for (; o + 17 <= count; o += 16) {  // reads bytes[o..o+16]
    __m128i at = _mm_loadu_si128((const __m128i *)(bytes + o));
    __m128i next = _mm_loadu_si128((const __m128i *)(bytes + o + 1));
    __m128i hit = _mm_or_si128(
        _mm_or_si128(_mm_and_si128(_mm_cmpeq_epi8(at, first[0]), _mm_cmpeq_epi8(next, second[0])),
                     _mm_and_si128(_mm_cmpeq_epi8(at, first[1]), _mm_cmpeq_epi8(next, second[1]))),
        _mm_and_si128(_mm_cmpeq_epi8(at, first[2]), _mm_cmpeq_epi8(next, second[2])));
    for (unsigned candidates = (unsigned)_mm_movemask_epi8(hit); candidates; candidates &= candidates - 1)
      if (MarkAt(bytes, o + (size_t)__builtin_ctz(candidates), count, marks)) return 1;
  }
  return HoldsMarkPlain(bytes, o, count, marks);
}

#else
static int HoldsMark(const unsigned char *bytes, size_t count, const Mark *marks) {
  return HoldsMarkPlain(bytes, 0, count, marks);
}
#endif

// Reads count bytes at offset, or fewer where the file ends first: how
// many, or -1 when they could not be read.
static ssize_t ReadUpTo(int fd, unsigned char *to, size_t count, uint64_t offset) {
  size_t done = 0;
  while (done < count) {
    ssize_t got = ReadAt(fd, to + done, count - done, offset + done);
    if (got < 0) return -1;
    if (got == 0) break;
    done += (size_t)got;
  }
  return (ssize_t)done;
}

static int ReadWhole(int fd, unsigned char *to, size_t count, uint64_t offset) {
  return ReadUpTo(fd, to, count, offset) == (ssize_t)count;
}

// 1 when one of the marks stands whole in the file's bytes [from, to):
// read in chunks, each after the last bytes of the one before, in which a
// mark may begin. 1 as well when they cannot be read.
static int FileHoldsMark(int fd, uint64_t from, uint64_t to, const Mark *marks) {
  unsigned char chunk[kLongestMark - 1 + kLookChunk];
  size_t kept = 0;
  for (uint64_t at = from; at < to;) {
    size_t count = to - at < kLookChunk ? (size_t)(to - at) : kLookChunk;
    if (!ReadWhole(fd, chunk + kept, count, at)) return 1;
    if (HoldsMark(chunk, kept + count, marks)) return 1;
    at += count;
    size_t keep = kept + count < kLongestMark - 1 ? kept + count : kLongestMark - 1;
    memmove(chunk, chunk + kept + count - keep, keep);
    kept = keep;
  }
  return 0;
}

// A tar header as libarchive takes one: its checksum field holds an octal
// number (spaces and NULs around it), the sum of the header's bytes with
// that field taken as spaces, unsigned or (as old tars made it) signed.
static int TarChecksumHolds(const unsigned char *header) {
  const unsigned char *field = header + 148;
  for (int i = 0; i < 8; ++i)
    if (field[i] != ' ' && field[i] != 0 && (field[i] < '0' || field[i] > '7')) return 0;
  int i = 0;
  while (i < 8 && field[i] == ' ') ++i;
  long stored = 0;
  for (; i < 8 && field[i] >= '0' && field[i] <= '7'; ++i) stored = stored * 8 + (field[i] - '0');
  long unsignedSum = 8 * ' ', signedSum = 8 * ' ';
  for (int b = 0; b < kTarBlockSize; ++b) {
    if (b >= 148 && b < 156) continue;
    unsignedSum += header[b];
    signedSum += (signed char)header[b];
  }
  return stored == unsignedSum || stored == signedSum;
}

static int AllZero(const unsigned char *bytes, size_t count) {
  for (size_t i = 0; i < count; ++i)
    if (bytes[i]) return 0;
  return 1;
}

// Raw LZMA, which has no signature: a properties byte and a dictionary size
// such as LZMA's tools write (a power of two from 4 KiB to 128 MiB, or a
// whole number of MiB from 3 to 63, as XZ Utils cuts it to the memory).
static int LikeRawLzma(const unsigned char *head, size_t count) {
  if (count < 14 || head[0] > (4 * 5 + 4) * 9 + 8) return 0;
  uint32_t size = (uint32_t)head[1] | (uint32_t)head[2] << 8 | (uint32_t)head[3] << 16 | (uint32_t)head[4] << 24;
  int powerOfTwo = size >= (1u << 12) && size <= (1u << 27) && (size & (size - 1)) == 0;
  int wholeMiB = size >= (3u << 20) && size <= (63u << 20) && (size & ((1u << 20) - 1)) == 0;
  return powerOfTwo || wholeMiB;
}

int MayBeArchive(int fd, uint64_t size) {
  unsigned char head[kTarBlockSize];
  ssize_t got = ReadUpTo(fd, head, sizeof head, 0);
  if (got < 0) return 1;
  size_t count = (size_t)got;
  if (count == 0) return 0;  // empty: libarchive finds no member
  // A size below what is there (some files of the system say 0): libarchive
  // would read on regardless.
  if (size < count) return 1;
  for (const Mark &mark : kLeadingMarks)
    if (BeginsWith(head, count, mark)) return 1;
  int zstdSkippable = count >= 4 && (head[0] & 0xF0) == 0x50 && head[1] == 0x2A && head[2] == 0x4D && head[3] == 0x18;
  if (zstdSkippable || LikeRawLzma(head, count)) return 1;
  if (count == kTarBlockSize && (AllZero(head, count) || TarChecksumHolds(head))) return 1;
  unsigned char identifier[5];
  if (size >= kIsoIdentifierAt + sizeof identifier &&
      (!ReadWhole(fd, identifier, sizeof identifier, kIsoIdentifierAt) || memcmp(identifier, "CD001", 5) == 0))
    return 1;
  uint64_t tail = size < kZipEndSearch ? size : kZipEndSearch;
  if (FileHoldsMark(fd, size - tail, size, kZipEndMarks)) return 1;
  int program = (count >= 2 && head[0] == 'M' && head[1] == 'Z') || (count >= 4 && memcmp(head, "\x7F" "ELF", 4) == 0);
  uint64_t searched = size < kSelfExtractorSearch ? size : kSelfExtractorSearch;
  return program && FileHoldsMark(fd, 0, searched, kSelfExtractorMarks);
}

int BeginsLikeArchive(int fd) {
  unsigned char head[kLongestMark];
  ssize_t got = ReadAt(fd, head, sizeof head, 0);
  if (got <= 0) return 0;
  for (const Mark &mark : kLeadingMarks)
    if (BeginsWith(head, (size_t)got, mark)) return 1;
  return 0;
}

Bound UnpackBoundFor(uint64_t size) {
  return FreshBound(BoundFor(size, kArchiveUnpackedPerByte, kArchiveUnpackedAllowance));
}

// How zip is read: by its central directory alone, which gives each
// member's size and passes over one without inflating it; or either way,
// for a zip whose directory is lost (cut, damaged), read front to back.
enum ZipWays { kZipByDirectory, kZipEither };

// Opens a reader of the file's bytes from its first and reads the first
// header: 1, or what GiveUp gives.
static int ReadFirstHeader(Archive *archive, ZipWays zipWays) {
  if (lseek(archive->fd, 0, SEEK_SET) != 0) {
    archive->reason = strerror(errno);
    lseek(archive->fd, archive->offsetBefore, SEEK_SET);
    return -1;
  }
  archive->reader = archive_read_new();
  if (!archive->reader) {
    archive->reason = strerror(ENOMEM);
    lseek(archive->fd, archive->offsetBefore, SEEK_SET);
    return -1;
  }
  struct archive *reader = archive->reader;
  // The formats and filters that read only the archive's own bytes, in
  // this process (see the header).
  archive_read_support_format_7zip(reader);
  archive_read_support_format_cab(reader);
  archive_read_support_format_iso9660(reader);
  archive_read_support_format_rar(reader);
  archive_read_support_format_rar5(reader);
  archive_read_support_format_tar(reader);
  archive_read_support_format_zip_seekable(reader);
  if (zipWays == kZipEither) archive_read_support_format_zip_streamable(reader);
  archive_read_support_format_empty(reader);
  archive_read_support_filter_gzip(reader);
  archive_read_support_filter_bzip2(reader);
  archive_read_support_filter_xz(reader);
  archive_read_support_filter_lzma(reader);
  archive_read_support_filter_lzip(reader);
  archive_read_support_filter_zstd(reader);
  archive_read_support_filter_lz4(reader);
  archive_read_support_filter_compress(reader);
  if (archive_read_open_fd(reader, archive->fd, kArchiveBlockSize) != ARCHIVE_OK)
    return GiveUp(archive, IsSystemFailure(reader) ? -1 : 0);
  struct archive_entry *entry = nullptr;
  int result = archive_read_next_header(reader, &entry);
  int format = archive_format(reader) & ARCHIVE_FORMAT_BASE_MASK;
  if (result == ARCHIVE_EOF || format == ARCHIVE_FORMAT_EMPTY || format == ARCHIVE_FORMAT_RAW)
    return GiveUp(archive, 0);
  if (result != ARCHIVE_OK && result != ARCHIVE_WARN) return GiveUp(archive, IsSystemFailure(reader) ? -1 : 0);
  archive->firstEntry = entry;
  archive->seeks = zipWays == kZipByDirectory && format == ARCHIVE_FORMAT_ZIP;
  return 1;
}

static int OpenArchiveInUtf8(Archive *archive, int fd, Bound *unpacked, int lookFirst) {
  archive->reader = nullptr;
  archive->fd = fd;
  archive->size = 0;
  archive->memberBound = kArchiveMemberBound;
  archive->ownUnpacked = FreshBound(kArchiveUnpackedAllowance);
  archive->unpacked = unpacked ? unpacked : &archive->ownUnpacked;
  archive->seeks = 0;
  archive->firstEntry = nullptr;
  archive->ended = 1;
  archive->formatName.clear();
  archive->reason.clear();
  archive->failedAt = UINT64_MAX;
  archive->buffer = nullptr;
  archive->offsetBefore = lseek(fd, 0, SEEK_CUR);
  struct stat info;
  if (archive->offsetBefore < 0 || fstat(fd, &info) != 0) {
    archive->reason = strerror(errno);
    return -1;
  }
  off_t end = S_ISREG(info.st_mode) ? info.st_size : lseek(fd, 0, SEEK_END);
  if (end < 0) {
    archive->reason = strerror(errno);
    lseek(fd, archive->offsetBefore, SEEK_SET);
    return -1;
  }
  archive->size = (uint64_t)end;
  archive->ownUnpacked = UnpackBoundFor(archive->size);
  if (lookFirst && !MayBeArchive(fd, archive->size)) {
    lseek(fd, archive->offsetBefore, SEEK_SET);
    return 0;
  }
  // A zip by its directory where it has one, so that a member too large
  // to read is passed over without being inflated.
  int result = ReadFirstHeader(archive, kZipByDirectory);
  if (result == 0) result = ReadFirstHeader(archive, kZipEither);
  if (result != 1) return result;
  archive->buffer = (unsigned char *)malloc(kArchiveBufferSize);
  if (!archive->buffer) {
    GiveUp(archive, 0);
    archive->firstEntry = nullptr;
    archive->reason = strerror(ENOMEM);
    return -1;
  }
  archive->ended = 0;
  const char *name = archive_format_name(archive->reader);
  archive->formatName = name ? name : "";
  return 1;
}

static int Fail(Member *member, const std::string &reason) {
  if (member->fd >= 0) close(member->fd);
  member->fd = -1;
  member->size = 0;
  member->cut = 0;
  member->reason = reason;
  return -1;
}

static const char kExpandsPastBound[] = "the archive expands past its bound";

// Takes count bytes that came out of the archive (or an entry's cost) from
// the bound of unpacking: count, or what was left of it when that is less;
// the bound is then reached, and the archive can go no further.
static uint64_t CountUnpacked(Archive *archive, uint64_t count) {
  Bound *bound = archive->unpacked;
  if (Spend(bound, count)) return count;
  count = bound->left;
  bound->left = 0;
  bound->reached = 1;
  archive->ended = 1;
  return count;
}

// 1 when libarchive passes over the current entry's data without unpacking
// it: a zip read by its directory; a plain tar and ISO 9660, whose members
// lie in the file as they are.
static int PassesOverWithoutUnpacking(Archive *archive) {
  int format = archive_format(archive->reader) & ARCHIVE_FORMAT_BASE_MASK;
  if (format == ARCHIVE_FORMAT_ZIP) return archive->seeks;
  return (format == ARCHIVE_FORMAT_TAR || format == ARCHIVE_FORMAT_ISO9660) &&
         archive_filter_code(archive->reader, 0) == ARCHIVE_FILTER_NONE;
}

// Passes over the rest of the current entry's data: 1; 0 when the bound
// of unpacking was reached first; -1 when it cannot be read (the archive
// then ends where libarchive cannot go on).
static int PassOver(Archive *archive) {
  if (PassesOverWithoutUnpacking(archive)) {
    if (archive_read_data_skip(archive->reader) == ARCHIVE_OK) return 1;
    archive->ended = 1;
    return -1;
  }
  for (;;) {
    la_ssize_t got = archive_read_data(archive->reader, archive->buffer, kArchiveBufferSize);
    if (got == 0) return 1;
    if (got < 0) {
      if (got == ARCHIVE_FATAL) archive->ended = 1;
      return -1;
    }
    if (CountUnpacked(archive, (uint64_t)got) < (uint64_t)got) return 0;
  }
}

static std::string LargerThan(uint64_t bound) {
  char reason[64];
  snprintf(reason, sizeof reason, "larger than the bound of %" PRIu64 " bytes", bound);
  return reason;
}

// Reads the current entry's data into member->fd, up to the member's
// bound and no byte past the bound of unpacking: 1 when read whole; 1 with
// member->cut when cut at a bound, the rest passed over; -1 through Fail.
static int SpoolMemberData(Archive *archive, Member *member) {
  for (;;) {
    la_ssize_t got = archive_read_data(archive->reader, archive->buffer, kArchiveBufferSize);
    if (got == 0) return 1;
    if (got < 0) {
      if (got == ARCHIVE_FATAL) archive->ended = 1;
      return Fail(member, ReasonOf(archive->reader));
    }
    uint64_t count = CountUnpacked(archive, (uint64_t)got);
    int pastUnpackBound = count < (uint64_t)got;
    int pastMemberBound = count > archive->memberBound - member->size;
    if (pastMemberBound) count = archive->memberBound - member->size;
    int error = WriteAll(member->fd, archive->buffer, (size_t)count);
    if (error) return Fail(member, strerror(error));
    member->size += count;
    if (pastUnpackBound || pastMemberBound) {
      member->cut = 1;
      member->reason = pastUnpackBound ? kExpandsPastBound : LargerThan(archive->memberBound);
      if (!pastUnpackBound) PassOver(archive);
      return 1;
    }
  }
}

static int NextMemberInUtf8(Archive *archive, Member *member) {
  member->fd = -1;
  member->size = 0;
  member->cut = 0;
  member->path.clear();
  member->safePath.clear();
  member->reason.clear();
  for (;;) {
    if (!archive->reader || archive->ended || archive->unpacked->reached) return 0;
    struct archive_entry *entry = archive->firstEntry;
    int result = ARCHIVE_OK;
    if (entry) archive->firstEntry = nullptr;
    else result = archive_read_next_header(archive->reader, &entry);
    if (result == ARCHIVE_EOF) {
      archive->ended = 1;
      return 0;
    }
    if (result == ARCHIVE_FATAL) {
      archive->ended = 1;
      return Fail(member, ReasonOf(archive->reader));
    }
    const char *name = entry ? archive_entry_pathname(entry) : nullptr;
    if (!name && entry) name = archive_entry_pathname_utf8(entry);
    member->path = name ? name : "";
    member->safePath = SafeMemberPath(member->path);
    if (result != ARCHIVE_OK && result != ARCHIVE_WARN) {
      // This header only; but one that fails where the last one did would
      // fail for ever.
      uint64_t at = (uint64_t)archive_filter_bytes(archive->reader, 0);
      if (at == archive->failedAt) archive->ended = 1;
      archive->failedAt = at;
      return Fail(member, ReasonOf(archive->reader));
    }
    // Every entry costs its handling, whatever its size.
    if (CountUnpacked(archive, kArchiveEntryCost) < kArchiveEntryCost) return Fail(member, kExpandsPastBound);
    // Hard links without data of their own are links too.
    int regular = archive_entry_filetype(entry) == AE_IFREG &&
                  !(archive_entry_hardlink(entry) && archive_entry_size(entry) == 0);
    if (archive_entry_is_encrypted(entry)) {
      if (!regular) continue;
      return Fail(member, "encrypted");
    }
    if (!regular) {
      // Their data (as a folder's that a tar header claims) count as well.
      int passed = PassOver(archive);
      if (passed == 0) return Fail(member, kExpandsPastBound);
      if (passed < 0 && archive->ended) return Fail(member, ReasonOf(archive->reader));
      continue;
    }
    // A size told first that passes a bound: the member is not read at all,
    // so that what is left goes to the members after it.
    if (archive_entry_size_is_set(entry) && archive_entry_size(entry) >= 0) {
      uint64_t declared = (uint64_t)archive_entry_size(entry);
      std::string reason;
      if (declared > archive->memberBound) {
        reason = LargerThan(archive->memberBound);
      } else if (declared > archive->unpacked->left) {
        char text[96];
        snprintf(text, sizeof text, "larger than what is left of the bound of unpacking: %" PRIu64 " bytes",
                 archive->unpacked->left);
        reason = text;
      }
      if (!reason.empty()) {
        if (PassOver(archive) == 0) reason = kExpandsPastBound;
        return Fail(member, reason);
      }
    }
    member->fd = UnnamedTemporaryFile();
    if (member->fd < 0) return Fail(member, strerror(errno));
    if (SpoolMemberData(archive, member) < 0) return -1;
    if (lseek(member->fd, 0, SEEK_SET) != 0) return Fail(member, strerror(errno));
    return 1;
  }
}

static int OpenArchiveLookingFirst(Archive *archive, int fd, Bound *unpacked, int lookFirst) {
  locale_t utf8 = Utf8Locale();
  locale_t before = utf8 ? uselocale(utf8) : (locale_t)0;
  int result = OpenArchiveInUtf8(archive, fd, unpacked, lookFirst);
  if (utf8) uselocale(before);
  return result;
}

int OpenArchive(Archive *archive, int fd, Bound *unpacked) { return OpenArchiveLookingFirst(archive, fd, unpacked, 1); }

int OpenArchiveByLibarchiveAlone(Archive *archive, int fd) { return OpenArchiveLookingFirst(archive, fd, nullptr, 0); }

int NextMember(Archive *archive, Member *member) {
  locale_t utf8 = Utf8Locale();
  locale_t before = utf8 ? uselocale(utf8) : (locale_t)0;
  int result = NextMemberInUtf8(archive, member);
  if (utf8) uselocale(before);
  return result;
}

void CloseMember(Member *member) {
  if (member->fd >= 0) close(member->fd);
  member->fd = -1;
}

void CloseArchive(Archive *archive) {
  if (archive->reader) {
    archive_read_free(archive->reader);
    archive->reader = nullptr;
    lseek(archive->fd, archive->offsetBefore, SEEK_SET);
  }
  free(archive->buffer);
  archive->buffer = nullptr;
  archive->ended = 1;
}
