#include "archive_posix.h"

#include <errno.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <archive.h>

#include "io_posix.h"

#ifdef __SSE2__
#include <emmintrin.h>
#endif

static const int kArchiveBlockSize = 1 << 16;  // read from the archive's file at a time

// libarchive is asked about a file only when one of the formats or filters
// of NewArchiveReader (core/archive_members.h) could take its bytes by what libarchive 3.6 looks at before it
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

// A reader of fd's bytes from where its offset stands, zip read in way
// zipWays, with *opened as archive_read_open gave it; nullptr without memory.
static struct archive *OpenReader(int fd, int zipWays, int *opened) {
  struct archive *reader = NewArchiveReader(zipWays);
  *opened = reader ? archive_read_open_fd(reader, fd, kArchiveBlockSize) : ARCHIVE_FATAL;
  return reader;
}

// Opens a reader of the file's bytes from its first in each way, until
// one reads a first header: 1, 0 or -1 as TakeArchiveReader gives; the
// file's offset is put back unless it gave 1.
static int OpenEachWay(Archive *archive) {
  int result = 0;
  for (int way = 0; way < kZipWays && result == 0; ++way) {
    if (lseek(archive->fd, 0, SEEK_SET) != 0) {
      archive->reason = strerror(errno);
      result = -1;
      break;
    }
    int opened;
    struct archive *reader = OpenReader(archive->fd, way, &opened);
    result = TakeArchiveReader(archive, reader, opened, way);
  }
  if (result != 1) lseek(archive->fd, archive->offsetBefore, SEEK_SET);
  return result;
}

static int OpenArchiveLookingFirst(Archive *archive, int fd, Bound *unpacked, int lookFirst) {
  StartArchiveReading(archive, 0, unpacked);
  archive->fd = fd;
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
  StartArchiveReading(archive, (uint64_t)end, unpacked);  // now with its size's own bound
  if (lookFirst && !MayBeArchive(fd, archive->size)) {
    lseek(fd, archive->offsetBefore, SEEK_SET);
    return 0;
  }
  return OpenEachWay(archive);
}

int OpenArchive(Archive *archive, int fd, Bound *unpacked) { return OpenArchiveLookingFirst(archive, fd, unpacked, 1); }

int OpenArchiveByLibarchiveAlone(Archive *archive, int fd) { return OpenArchiveLookingFirst(archive, fd, nullptr, 0); }

static int Fail(Member *member, const std::string &reason) {
  CloseMember(member);
  member->size = 0;
  member->cut = 0;
  member->reason = reason;
  return -1;
}

// Opens the archive again past a member that broke, where the core says it
// can go on: 1 when it does.
static int ResumeArchive(Archive *archive) {
  if (!ArchiveCanResume(archive) || lseek(archive->fd, 0, SEEK_SET) != 0) return 0;
  int opened;
  struct archive *reader = OpenReader(archive->fd, kZipByDirectory, &opened);
  return ResumeArchiveReading(archive, reader, opened);
}

int NextMember(Archive *archive, Member *member) {
  member->fd = -1;
  int next = NextMemberHeader(archive, member);
  while (next == 0 && ResumeArchive(archive)) next = NextMemberHeader(archive, member);
  if (next <= 0) return next;
  member->fd = UnnamedTemporaryFile();
  if (member->fd < 0) return Fail(member, strerror(errno));
  const unsigned char *bytes;
  size_t count;
  int got;
  while ((got = ReadMemberData(archive, member, &bytes, &count)) > 0) {
    int error = WriteAll(member->fd, bytes, count);
    if (error) return Fail(member, strerror(error));
  }
  if (got < 0) return Fail(member, member->reason);
  if (lseek(member->fd, 0, SEEK_SET) != 0) return Fail(member, strerror(errno));
  return 1;
}

void CloseMember(Member *member) {
  if (member->fd >= 0) close(member->fd);
  member->fd = -1;
}

void CloseArchive(Archive *archive) {
  if (archive->reader) lseek(archive->fd, archive->offsetBefore, SEEK_SET);
  EndArchiveReading(archive);
}
