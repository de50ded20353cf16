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

static int OpenArchiveInUtf8(Archive *archive, int fd) {
  archive->reader = nullptr;
  archive->fd = fd;
  archive->size = 0;
  archive->memberBound = kArchiveMemberBound;
  archive->unpackedBound = kArchiveUnpackedAllowance;
  archive->unpacked = 0;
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
  if (end < 0 || lseek(fd, 0, SEEK_SET) != 0) {
    archive->reason = strerror(errno);
    lseek(fd, archive->offsetBefore, SEEK_SET);
    return -1;
  }
  archive->size = (uint64_t)end;
  archive->unpackedBound = BoundFor(archive->size, kArchiveUnpackedPerByte, kArchiveUnpackedAllowance);

  archive->reader = archive_read_new();
  if (!archive->reader) {
    archive->reason = strerror(ENOMEM);
    lseek(fd, archive->offsetBefore, SEEK_SET);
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
  archive_read_support_format_zip(reader);
  archive_read_support_format_empty(reader);
  archive_read_support_filter_gzip(reader);
  archive_read_support_filter_bzip2(reader);
  archive_read_support_filter_xz(reader);
  archive_read_support_filter_lzma(reader);
  archive_read_support_filter_lzip(reader);
  archive_read_support_filter_zstd(reader);
  archive_read_support_filter_lz4(reader);
  archive_read_support_filter_compress(reader);
  if (archive_read_open_fd(reader, fd, kArchiveBlockSize) != ARCHIVE_OK)
    return GiveUp(archive, IsSystemFailure(reader) ? -1 : 0);

  struct archive_entry *entry = nullptr;
  int result = archive_read_next_header(reader, &entry);
  int format = archive_format(reader) & ARCHIVE_FORMAT_BASE_MASK;
  if (result == ARCHIVE_EOF || format == ARCHIVE_FORMAT_EMPTY || format == ARCHIVE_FORMAT_RAW)
    return GiveUp(archive, 0);
  if (result != ARCHIVE_OK && result != ARCHIVE_WARN) return GiveUp(archive, IsSystemFailure(reader) ? -1 : 0);
  archive->buffer = (unsigned char *)malloc(kArchiveBufferSize);
  if (!archive->buffer) {
    GiveUp(archive, 0);
    archive->reason = strerror(ENOMEM);
    return -1;
  }
  archive->firstEntry = entry;
  archive->ended = 0;
  const char *name = archive_format_name(reader);
  archive->formatName = name ? name : "";
  return 1;
}

static int Fail(Member *member, const std::string &reason) {
  if (member->fd >= 0) close(member->fd);
  member->fd = -1;
  member->size = 0;
  member->reason = reason;
  return -1;
}

// Counts bytes that came out of a member against the archive's bound: 1
// while within it; 0 when passed, and the archive can go no further.
static int CountUnpacked(Archive *archive, size_t count) {
  archive->unpacked += count;
  if (archive->unpacked <= archive->unpackedBound) return 1;
  archive->ended = 1;
  return 0;
}

static const char kExpandsPastBound[] = "the archive expands past its bound";

// Reads the current entry's data to its end into member->fd, or only counts
// it where member->fd is -1 (or once the member is past its bound).
// 1 when done, or -1 through Fail.
static int ReadMemberData(Archive *archive, Member *member) {
  int tooLarge = 0;
  for (;;) {
    la_ssize_t got = archive_read_data(archive->reader, archive->buffer, kArchiveBufferSize);
    if (got == 0) break;
    if (got < 0) {
      if (got == ARCHIVE_FATAL) archive->ended = 1;
      return Fail(member, ReasonOf(archive->reader));
    }
    if (!CountUnpacked(archive, (size_t)got)) return Fail(member, kExpandsPastBound);
    if (member->fd < 0 || tooLarge) continue;
    if ((uint64_t)got > archive->memberBound - member->size) {
      tooLarge = 1;  // read on to its end, so that the bound on the whole still holds
      continue;
    }
    int error = WriteAll(member->fd, archive->buffer, (size_t)got);
    if (error) return Fail(member, strerror(error));
    member->size += (uint64_t)got;
  }
  if (tooLarge) {
    char reason[64];
    snprintf(reason, sizeof reason, "larger than the bound of %" PRIu64 " bytes", archive->memberBound);
    return Fail(member, reason);
  }
  return 1;
}

static int NextMemberInUtf8(Archive *archive, Member *member) {
  member->fd = -1;
  member->size = 0;
  member->path.clear();
  member->safePath.clear();
  member->reason.clear();
  for (;;) {
    if (!archive->reader || archive->ended) return 0;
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
    // Hard links without data of their own are links too.
    int regular = archive_entry_filetype(entry) == AE_IFREG &&
                  !(archive_entry_hardlink(entry) && archive_entry_size(entry) == 0);
    if (archive_entry_is_encrypted(entry)) {
      if (!regular) continue;
      return Fail(member, "encrypted");
    }
    if (!regular) {
      // Their data (as a folder's that a tar header claims) count as well.
      if (ReadMemberData(archive, member) < 0 && archive->ended) return -1;
      member->reason.clear();
      continue;
    }
    member->fd = UnnamedTemporaryFile();
    if (member->fd < 0) return Fail(member, strerror(errno));
    if (ReadMemberData(archive, member) < 0) return -1;
    if (lseek(member->fd, 0, SEEK_SET) != 0) return Fail(member, strerror(errno));
    return 1;
  }
}

int OpenArchive(Archive *archive, int fd) {
  locale_t utf8 = Utf8Locale();
  locale_t before = utf8 ? uselocale(utf8) : (locale_t)0;
  int result = OpenArchiveInUtf8(archive, fd);
  if (utf8) uselocale(before);
  return result;
}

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
