#include "archive_members.h"

#include <errno.h>
#include <inttypes.h>
#include <locale.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#ifdef __APPLE__
#include <xlocale.h>
#endif

#include <archive.h>
#include <archive_entry.h>

#include "json.h"          // Utf8SequenceLength
#include "movie_survey.h"  // BoundFor, kCheckWork...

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

Bound UnpackBoundFor(uint64_t size) {
  return FreshBound(BoundFor(size, kArchiveUnpackedPerByte, kArchiveUnpackedAllowance));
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

void StartArchiveReading(ArchiveReading *archive, uint64_t size, Bound *unpacked) {
  archive->reader = nullptr;
  archive->size = size;
  archive->memberBound = kArchiveMemberBound;
  archive->ownUnpacked = UnpackBoundFor(size);
  archive->unpacked = unpacked ? unpacked : &archive->ownUnpacked;
  archive->seeks = 0;
  archive->entriesTaken = archive->passOver = 0;
  archive->brokeInData = 0;
  archive->firstEntry = nullptr;
  archive->failedAt = UINT64_MAX;
  archive->ended = 1;
  archive->formatName.clear();
  archive->reason.clear();
  archive->buffer = nullptr;
}

struct archive *NewArchiveReader(int zipWays) {
  struct archive *reader = archive_read_new();
  if (!reader) return nullptr;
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
  if (archive_zlib_version()) archive_read_support_filter_gzip(reader);
  if (archive_liblzma_version()) {
    archive_read_support_filter_xz(reader);
    archive_read_support_filter_lzma(reader);
    archive_read_support_filter_lzip(reader);
  }
  archive_read_support_filter_compress(reader);
#ifndef TINDREL_ARCHIVES_WITH_ZLIB_AND_LZMA_ALONE
  // Without their library, libarchive would run an outside program for
  // these; a build that lacks them says so, lest those be linked at all.
  if (archive_bzlib_version()) archive_read_support_filter_bzip2(reader);
  if (archive_libzstd_version()) archive_read_support_filter_zstd(reader);
  if (archive_liblz4_version()) archive_read_support_filter_lz4(reader);
#endif
  return reader;
}

static int GiveUp(ArchiveReading *archive, struct archive *reader, int result) {
  if (result < 0) archive->reason = ReasonOf(reader);
  archive_read_free(reader);
  return result;
}

static int TakeInUtf8(ArchiveReading *archive, struct archive *reader, int opened, int zipWays) {
  if (opened != ARCHIVE_OK) return GiveUp(archive, reader, IsSystemFailure(reader) ? -1 : 0);
  struct archive_entry *entry = nullptr;
  int result = archive_read_next_header(reader, &entry);
  int format = archive_format(reader) & ARCHIVE_FORMAT_BASE_MASK;
  if (result == ARCHIVE_EOF || format == ARCHIVE_FORMAT_EMPTY || format == ARCHIVE_FORMAT_RAW)
    return GiveUp(archive, reader, 0);
  if (result != ARCHIVE_OK && result != ARCHIVE_WARN) return GiveUp(archive, reader, IsSystemFailure(reader) ? -1 : 0);
  archive->buffer = (unsigned char *)malloc(kArchiveBufferSize);
  if (!archive->buffer) {
    archive_read_free(reader);
    archive->reason = strerror(ENOMEM);
    return -1;
  }
  archive->reader = reader;
  archive->firstEntry = entry;
  archive->seeks = zipWays == kZipByDirectory && format == ARCHIVE_FORMAT_ZIP;
  archive->ended = 0;
  const char *name = archive_format_name(reader);
  archive->formatName = name ? name : "";
  return 1;
}

int TakeArchiveReader(ArchiveReading *archive, struct archive *reader, int opened, int zipWays) {
  if (!reader) {
    archive->reason = strerror(ENOMEM);
    return -1;
  }
  locale_t utf8 = Utf8Locale();
  locale_t before = utf8 ? uselocale(utf8) : (locale_t)0;
  int result = TakeInUtf8(archive, reader, opened, zipWays);
  if (utf8) uselocale(before);
  return result;
}

static int Fail(MemberReading *member, const std::string &reason) {
  member->size = 0;
  member->cut = 0;
  member->reason = reason;
  return -1;
}

static const char kExpandsPastBound[] = "the archive expands past its bound";

// Takes count bytes that came out of the archive (or an entry's cost) from
// the bound of unpacking: count, or what was left of it when that is less;
// the bound is then reached, and the archive can go no further.
static uint64_t CountUnpacked(ArchiveReading *archive, uint64_t count) {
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
static int PassesOverWithoutUnpacking(ArchiveReading *archive) {
  int format = archive_format(archive->reader) & ARCHIVE_FORMAT_BASE_MASK;
  if (format == ARCHIVE_FORMAT_ZIP) return archive->seeks;
  return (format == ARCHIVE_FORMAT_TAR || format == ARCHIVE_FORMAT_ISO9660) &&
         archive_filter_code(archive->reader, 0) == ARCHIVE_FILTER_NONE;
}

// Passes over the rest of the current entry's data: 1; 0 when the bound
// of unpacking was reached first; -1 when it cannot be read (the archive
// then ends where libarchive cannot go on).
static int PassOver(ArchiveReading *archive) {
  if (PassesOverWithoutUnpacking(archive)) {
    if (archive_read_data_skip(archive->reader) == ARCHIVE_OK) return 1;
    archive->ended = 1;
    return -1;
  }
  for (;;) {
    la_ssize_t got = archive_read_data(archive->reader, archive->buffer, kArchiveBufferSize);
    if (got == 0) return 1;
    if (got < 0) {
      if (got == ARCHIVE_FATAL) archive->ended = archive->brokeInData = 1;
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

int ReadMemberData(ArchiveReading *archive, MemberReading *member, const unsigned char **bytes, size_t *count) {
  *bytes = archive->buffer;
  *count = 0;
  if (member->cut || !archive->reader) return 0;
  la_ssize_t got = archive_read_data(archive->reader, archive->buffer, kArchiveBufferSize);
  if (got == 0) return 0;
  if (got < 0) {
    if (got == ARCHIVE_FATAL) archive->ended = archive->brokeInData = 1;
    return Fail(member, ReasonOf(archive->reader));
  }
  uint64_t taken = CountUnpacked(archive, (uint64_t)got);
  int pastUnpackBound = taken < (uint64_t)got;
  int pastMemberBound = taken > archive->memberBound - member->size;
  if (pastMemberBound) taken = archive->memberBound - member->size;
  member->size += taken;
  *count = (size_t)taken;
  if (pastUnpackBound || pastMemberBound) {
    member->cut = 1;
    member->reason = pastUnpackBound ? kExpandsPastBound : LargerThan(archive->memberBound);
    if (!pastUnpackBound) PassOver(archive);
  }
  // The bytes up to a bound are given first; the call after says it was cut.
  return taken > 0 ? 1 : 0;
}

static int NextMemberInUtf8(ArchiveReading *archive, MemberReading *member) {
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
    if (archive->entriesTaken++ < archive->passOver) {  // given before the archive was opened again
      if (CountUnpacked(archive, kArchiveEntryCost / 16) < kArchiveEntryCost / 16) return Fail(member, kExpandsPastBound);
      continue;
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
    return 1;
  }
}

int NextMemberHeader(ArchiveReading *archive, MemberReading *member) {
  member->size = 0;
  member->cut = 0;
  member->path.clear();
  member->safePath.clear();
  member->reason.clear();
  locale_t utf8 = Utf8Locale();
  locale_t before = utf8 ? uselocale(utf8) : (locale_t)0;
  int result = NextMemberInUtf8(archive, member);
  if (utf8) uselocale(before);
  return result;
}

int ArchiveCanResume(const ArchiveReading *archive) {
  return archive->ended && archive->brokeInData && archive->seeks && !archive->unpacked->reached;
}

int ResumeArchiveReading(ArchiveReading *archive, struct archive *reader, int opened) {
  if (!ArchiveCanResume(archive)) {
    if (reader) archive_read_free(reader);
    return 0;
  }
  uint64_t given = archive->entriesTaken;
  EndArchiveReading(archive);
  archive->brokeInData = 0;
  if (TakeArchiveReader(archive, reader, opened, kZipByDirectory) != 1 || !archive->seeks) {
    EndArchiveReading(archive);
    return 0;
  }
  archive->entriesTaken = 0;
  archive->passOver = given;
  return 1;
}

void EndArchiveReading(ArchiveReading *archive) {
  if (archive->reader) archive_read_free(archive->reader);
  archive->reader = nullptr;
  free(archive->buffer);
  archive->buffer = nullptr;
  archive->ended = 1;
}
