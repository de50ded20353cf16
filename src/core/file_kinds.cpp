#include "file_kinds.h"

#include <inttypes.h>
#include <stdio.h>
#include <string.h>

#include <zlib.h>

#include "movie_start.h"  // ProcessorHasSse2

#include "simd.h"

enum Kind { kDirector, kNsis, kInno, kInstallShield, kZip, k7z, kRar, kCab };

static const char *const kKindNames[kKindCount] = {
    "a Director or Shockwave movie", "an NSIS installer",  "an Inno Setup installer", "an InstallShield installer",
    "a zip archive with compressed members", "a 7z archive", "a RAR archive",  "a cab archive",
};

static const unsigned kAllKinds = (1u << kKindCount) - 1;
static_assert(kKindCount <= 8, "kindsLedBy holds a bit for each kind");

// The first two bytes of every signature, and the kinds that begin with
// them: what the SSE2 search tests 64 offsets at a time.
enum { kLeadCount = 9 };
struct Lead {
  unsigned char first, second;
  unsigned kinds;
};
static const Lead kLeads[kLeadCount] = {
    {'R', 'I', 1u << kDirector},  {'X', 'F', 1u << kDirector}, {0xEF, 0xBE, 1u << kNsis},
    {'I', 'n', 1u << kInno | 1u << kInstallShield},            {'I', 'S', 1u << kInstallShield},
    {'P', 'K', 1u << kZip},       {'7', 'z', 1u << k7z},       {'R', 'a', 1u << kRar},
    {'M', 'S', 1u << kCab},
};

static int Matches(const unsigned char *at, const char *text, uint32_t length) {
  return memcmp(at, text, length) == 0;
}

static uint32_t Le16(const unsigned char *at) { return (uint32_t)at[0] | (uint32_t)at[1] << 8; }
static uint32_t Le32(const unsigned char *at) { return Le16(at) | Le16(at + 2) << 16; }
static uint64_t Le64(const unsigned char *at) { return Le32(at) | (uint64_t)Le32(at + 4) << 32; }

static uint32_t Crc32(const unsigned char *bytes, uint32_t count) {
  return (uint32_t)crc32(crc32(0L, Z_NULL, 0), bytes, count);
}

// A header that holds up: where it begins, before its signature, and how
// many bytes from there it says the input has (0: none beyond those read).
struct Header {
  uint32_t back;
  uint64_t length;
};

// A RIFX container, or its byte-swapped XFIR, a length, then the movie's type.
static int DirectorAt(const unsigned char *at, uint32_t after) {
  if (after < 12) return 0;
  return (Matches(at, "RIFX", 4) || Matches(at, "XFIR", 4)) &&
         (Matches(at + 8, "MV93", 4) || Matches(at + 8, "39VM", 4) || Matches(at + 8, "FGDM", 4) ||
          Matches(at + 8, "MDGF", 4));
}

// NSIS's first header: flags, the signature, the length of the header that
// follows it once unpacked, and that of the installer's data from the first
// header's start to the installer's end.
static int NsisAt(const unsigned char *at, uint32_t after, uint32_t before, Header *header) {
  if (before < 4 || after < 24 || !Matches(at, "\xEF\xBE\xAD\xDE" "NullsoftInst", 16)) return 0;
  uint32_t flags = Le32(at - 4), headerLength = Le32(at + 16), dataLength = Le32(at + 20);
  if ((flags & ~15u) != 0 || headerLength == 0 || headerLength > 0x7FFFFFFF || dataLength < 28 ||
      dataLength > 0x7FFFFFFF)
    return 0;
  header->back = 4;
  header->length = dataLength;
  return 1;
}

// Inno Setup's setup data: its 64-byte identifier, "Inno Setup Setup Data
// (6.3.0)" padded with zeros, then the header of its first block, whose
// CRC-32 covers the rest of that header: from 4.0.9 on, the size stored and
// whether it is compressed (0 or 1); before, two sizes.
static int InnoAt(const unsigned char *at, uint32_t after, Header *header) {
  if (after < 64 + 9 || !Matches(at, "Inno Setup Setup Data (", 23)) return 0;
  uint32_t end = 23;
  while (end < 64 && at[end] >= 0x20 && at[end] < 0x7F) ++end;
  if (end == 64 || at[end - 1] != ')') return 0;
  for (uint32_t i = end; i < 64; ++i)
    if (at[i] != 0) return 0;
  uint32_t crc = Le32(at + 64);
  if (at[72] <= 1 && Crc32(at + 68, 5) == crc) {
    header->length = 64 + 9 + (uint64_t)Le32(at + 68);
    return 1;
  }
  header->length = 0;
  return after >= 64 + 12 && Crc32(at + 68, 8) == crc;
}

// InstallShield: the stream its setup program carries, "InstallShield"
// with its terminating zero, the number of files, then, after 30 bytes, the
// first file's entry: a name of up to 259 characters in 260 bytes, and at
// 268 the file's length, its bytes following the 312-byte entry. Or the
// header of one of its cabinets (data1.cab, data1.hdr): "ISc(", a version
// whose high byte is 1, 2 or 4, the volume's details, then where the
// cabinet's descriptor lies in it, and its length.
static int InstallShieldAt(const unsigned char *at, uint32_t after, Header *header) {
  if (after >= 20 && Matches(at, "ISc(", 4)) {
    uint32_t version = Le32(at + 4) >> 24, descriptorAt = Le32(at + 12);
    if ((version != 1 && version != 2 && version != 4) || descriptorAt < 20) return 0;
    header->length = (uint64_t)descriptorAt + Le32(at + 16);
    return 1;
  }
  if (after < kLongestKindHeader || !Matches(at, "InstallShield", 14) || Le16(at + 14) == 0) return 0;
  const unsigned char *name = at + 46;
  uint32_t length = 0;
  while (length < 260 && name[length] >= 0x20 && name[length] != 0x7F) ++length;
  if (length == 0 || length == 260 || name[length] != 0) return 0;
  header->length = 46 + 312 + (uint64_t)Le32(name + 268);
  return 1;
}

// A 7z archive's signature header: the signature, the format's major
// version (0) and minor, then the CRC-32 of the next 20 bytes, which say
// where the archive's closing header lies after these 32 bytes, and its
// length.
static int SevenZipAt(const unsigned char *at, uint32_t after, Header *header) {
  if (after < 32 || !Matches(at, "7z\xBC\xAF\x27\x1C", 6) || at[6] != 0 || Crc32(at + 12, 20) != Le32(at + 8))
    return 0;
  uint64_t nextAt = Le64(at + 12), nextLength = Le64(at + 20);
  if (nextAt >= (uint64_t)1 << 62 || nextLength >= (uint64_t)1 << 62) return 0;
  header->length = 32 + nextAt + nextLength;
  return 1;
}

// RAR 1.5 to 4: the marker block, then the archive header, the low 16
// bits of the CRC-32 of all of it after them first, then its type (0x73),
// flags and size. RAR 5: its signature, then the first header's CRC-32 of
// the rest of it: its size as a number of 7-bit groups, then that many
// bytes, which begin with its type, 1 for the archive header or 4 for that
// of an archive whose headers are encrypted.
static int RarAt(const unsigned char *at, uint32_t after) {
  if (after < 7 || !Matches(at, "Rar!\x1A\x07", 6)) return 0;
  if (at[6] == 0) {
    const unsigned char *archive = at + 7;
    if (after < 7 + 7) return 0;
    uint32_t size = Le16(archive + 5);
    if (archive[2] != 0x73 || size < 13 || size > after - 7) return 0;
    return (Crc32(archive + 2, size - 2) & 0xFFFF) == Le16(archive);
  }
  if (at[6] != 1 || after < 13 || at[7] != 0) return 0;
  uint32_t size = 0, digits = 0;
  for (;;) {
    if (12 + digits >= after || digits == 3) return 0;
    unsigned char group = at[12 + digits];
    size |= (uint32_t)(group & 0x7F) << (7 * digits);
    ++digits;
    if (!(group & 0x80)) break;
  }
  if (size == 0 || size > after - 12 - digits) return 0;
  unsigned char type = at[12 + digits];
  return (type == 1 || type == 4) && Crc32(at + 12, digits + size) == Le32(at + 8);
}

// A cabinet's header: "MSCF", three reserved fields that are zero between
// the cabinet's size and where its first file entry lies, version 1.3, the
// numbers of folders and files, and flags of which only three are known.
static int CabAt(const unsigned char *at, uint32_t after, Header *header) {
  if (after < 36 || !Matches(at, "MSCF", 4)) return 0;
  uint32_t size = Le32(at + 8), filesAt = Le32(at + 16);
  if (Le32(at + 4) != 0 || Le32(at + 12) != 0 || Le32(at + 20) != 0 || at[24] != 3 || at[25] != 1) return 0;
  if (filesAt < 36 || filesAt >= size || Le16(at + 26) == 0 || Le16(at + 28) == 0 || (Le16(at + 30) & ~7u) != 0)
    return 0;
  header->length = size;
  return 1;
}

static int HeaderAt(int kind, const unsigned char *at, uint32_t after, uint32_t before, Header *header) {
  header->back = 0;
  header->length = 0;
  switch (kind) {
    case kDirector:
      return DirectorAt(at, after);
    case kNsis:
      return NsisAt(at, after, before, header);
    case kInno:
      return InnoAt(at, after, header);
    case kInstallShield:
      return InstallShieldAt(at, after, header);
    case k7z:
      return SevenZipAt(at, after, header);
    case kRar:
      return RarAt(at, after);
    case kCab:
      return CabAt(at, after, header);
  }
  return 0;
}

void StartKindSearch(KindSearch *search) {
  memset(search, 0, sizeof *search);
  for (int l = 0; l < kLeadCount; ++l) search->kindsLedBy[kLeads[l].first] |= (uint8_t)kLeads[l].kinds;
  search->fast = ProcessorHasSse2();
}

// Kind found at offset: it is looked for no more.
static void Found(KindSearch *search, int kind, uint64_t offset) {
  // A header that waited for its end may be told after a later one that did not.
  if (!(search->found & 1u << kind) || offset < search->firstSeen[kind]) search->firstSeen[kind] = offset;
  search->found |= 1u << kind;
  for (int b = 0; b < 256; ++b) search->kindsLedBy[b] &= (uint8_t)~(1u << kind);
}

// A header of kind at offset that says the input has `length` bytes from
// there: told now if it has, else once it has. 1 when told now.
static int Told(KindSearch *search, int kind, uint64_t offset, uint64_t length) {
  if (length <= search->length && offset <= search->length - length) {
    Found(search, kind, offset);
    return 1;
  }
  if (search->waitingCount < kKindsWaiting) search->waiting[search->waitingCount++] = {kind, offset, offset + length};
  return 0;
}

// The headers waiting whose ends the input has reached are told.
static void TellWaiting(KindSearch *search) {
  for (uint32_t i = 0; i < search->waitingCount;) {
    const WaitingKind w = search->waiting[i];
    if (w.end > search->length) {
      ++i;
      continue;
    }
    Found(search, w.kind, w.offset);
    search->waiting[i] = search->waiting[--search->waitingCount];
  }
}

// Compression methods a zip may name, 0 (stored) aside: shrunk, reduced,
// imploded, deflated, deflate64, PKWARE's DCL, bzip2, LZMA, IBM's CMPSC and
// TERSE, LZ77, zstd (old and new), MP3, xz, JPEG, WavPack, PPMd, AES.
static int ZipCompressionMethod(uint32_t method) {
  if (method >= 1 && method <= 6) return 1;
  switch (method) {
    case 8: case 9: case 10: case 12: case 14: case 16: case 18: case 19: case 20:
    case 93: case 94: case 95: case 96: case 97: case 98: case 99:
      return 1;
  }
  return 0;
}

// Fields that a local header and a central entry share: a version a
// writer asks for (up to 6.3, in the low byte), flags with none of the
// reserved ones, a known method, a name of some length.
static int ZipFieldsHold(uint32_t versionNeeded, uint32_t flags, uint32_t method, uint32_t nameLength) {
  return (versionNeeded & 0xFF) <= 63 && (versionNeeded >> 8) < 20 && (flags & 0xD780) == 0 &&
         (method == 0 || ZipCompressionMethod(method)) && nameLength >= 1 && nameLength <= 4096;
}

// A local header: what it repeats of its member is kept, for a compressed
// member, until its central entry comes.
static void ZipLocalHeaderAt(KindSearch *search, const unsigned char *at, uint32_t after, uint64_t offset) {
  if (after < 30) return;
  ZipMember m;
  m.offset = offset;
  m.versionNeeded = (uint16_t)Le16(at + 4);
  m.flags = (uint16_t)Le16(at + 6);
  m.method = (uint16_t)Le16(at + 8);
  m.time = (uint16_t)Le16(at + 10);
  m.date = (uint16_t)Le16(at + 12);
  m.crc = Le32(at + 14);
  m.compressedSize = Le32(at + 18);
  m.uncompressedSize = Le32(at + 22);
  m.nameLength = (uint16_t)Le16(at + 26);
  m.extraLength = (uint16_t)Le16(at + 28);
  if (!ZipFieldsHold(m.versionNeeded, m.flags, m.method, m.nameLength) || m.method == 0) return;
  uint32_t named = m.nameLength < kZipNameKept ? m.nameLength : kZipNameKept;
  if (named > after - 30) return;
  m.nameCrc = Crc32(at + 30, named);
  search->zipMembers[search->zipMemberNext] = m;
  search->zipMemberNext = (search->zipMemberNext + 1) % kZipMembersKept;
  if (search->zipMembersHeld < kZipMembersKept) ++search->zipMembersHeld;
}

// A central entry: one more of the directory, or the first of a new one.
// Where it repeats a local header kept, name and all, the zip's offset 0
// in the input would be that header's offset less the one the entry gives.
static void ZipCentralEntryAt(KindSearch *search, const unsigned char *at, uint32_t after, uint64_t offset) {
  if (after < 46) return;
  uint32_t flags = Le16(at + 8), method = Le16(at + 10), time = Le16(at + 12), date = Le16(at + 14);
  uint32_t crc = Le32(at + 16), compressedSize = Le32(at + 20), uncompressedSize = Le32(at + 24);
  uint32_t nameLength = Le16(at + 28), localAt = Le32(at + 42);
  if ((Le16(at + 4) & 0xFF) > 63 || !ZipFieldsHold(Le16(at + 6), flags, method, nameLength)) return;
  ZipDirectory *d = &search->zipDirectory;
  if (d->entries == 0 || offset != d->next) {
    memset(d, 0, sizeof *d);
    d->start = offset;
  }
  ++d->entries;
  d->entriesEnd = d->next = offset + 46 + nameLength + Le16(at + 30) + Le16(at + 32);
  if (method == 0) return;
  if (!d->hasCompressed || localAt < d->firstCompressed) d->firstCompressed = localAt;
  d->hasCompressed = 1;
  uint32_t named = nameLength < kZipNameKept ? nameLength : kZipNameKept;
  if (named > after - 46) return;
  uint32_t nameCrc = Crc32(at + 46, named);
  for (uint32_t i = 0; i < search->zipMembersHeld; ++i) {
    const ZipMember *m = &search->zipMembers[i];
    if (m->flags != flags || m->method != method || m->time != time || m->date != date ||
        m->nameLength != nameLength || m->nameCrc != nameCrc || m->offset < localAt)
      continue;
    // Sizes the local header may leave to a descriptor after the data, or to zip64's extra field.
    int sized = !(flags & 8) && m->compressedSize != 0xFFFFFFFF && m->uncompressedSize != 0xFFFFFFFF;
    if (sized && (m->crc != crc || m->compressedSize != compressedSize || m->uncompressedSize != uncompressedSize))
      continue;
    // The member's data ends before the directory.
    if (compressedSize != 0xFFFFFFFF &&
        m->offset + 30 + m->nameLength + m->extraLength + compressedSize > d->start)
      continue;
    uint64_t base = m->offset - localAt;
    uint32_t b = 0;
    while (b < d->baseCount && d->bases[b] != base) ++b;
    if (b == d->baseCount && b < kZipMembersKept) d->bases[d->baseCount++] = base;
  }
}

// The records after the central directory: zip64's end record and its
// locator, then the end record, which must give the directory as read, at
// the offset it lies at from the zip's offset 0. The zip is told from its
// first compressed member, once the input holds the end record's comment.
static int ZipEndAt(KindSearch *search, const unsigned char *at, uint32_t after, uint64_t offset) {
  ZipDirectory *d = &search->zipDirectory;
  if (d->entries == 0 || offset != d->next) return 0;
  if (after >= 12 && Matches(at, "PK\x06\x06", 4)) {
    uint64_t size = Le64(at + 4);
    if (size < (uint64_t)1 << 62) d->next = offset + 12 + size;
    return 0;
  }
  if (after >= 20 && Matches(at, "PK\x06\x07", 4)) {
    d->next = offset + 20;
    return 0;
  }
  if (after < 22 || !Matches(at, "PK\x05\x06", 4)) return 0;
  uint32_t disk = Le16(at + 4), directoryDisk = Le16(at + 6), entriesHere = Le16(at + 8), entries = Le16(at + 10);
  uint32_t directorySize = Le32(at + 12), directoryAt = Le32(at + 16), commentLength = Le16(at + 20);
  ZipDirectory read = *d;
  memset(d, 0, sizeof *d);  // the next zip's directory is another
  if (read.baseCount == 0 || !read.hasCompressed) return 0;
  if (disk != 0xFFFF && (disk != 0 || directoryDisk != 0)) return 0;  // a zip on several disks is not told
  if (entries != 0xFFFF && (entries != read.entries || entriesHere != entries)) return 0;
  if (directorySize != 0xFFFFFFFF && directorySize != read.entriesEnd - read.start) return 0;
  // The directory lies where the end record says, from an offset 0 that an entry gives.
  uint32_t b = 0;
  if (directoryAt != 0xFFFFFFFF)
    while (b < read.baseCount && read.start - read.bases[b] != directoryAt) ++b;
  if (b == read.baseCount) return 0;
  uint64_t first = read.bases[b] + read.firstCompressed;
  if (first >= read.start) return 0;
  return Told(search, kZip, first, offset + 22 + commentLength - first);
}

static int ZipAt(KindSearch *search, const unsigned char *at, uint32_t after, uint64_t offset) {
  if (after < 4 || at[1] != 'K') return 0;
  if (Matches(at, "PK\x03\x04", 4)) {
    ZipLocalHeaderAt(search, at, after, offset);
    return 0;
  }
  if (Matches(at, "PK\x01\x02", 4)) {
    ZipCentralEntryAt(search, at, after, offset);
    return 0;
  }
  return ZipEndAt(search, at, after, offset);
}

// Looks at what may begin at input offset `offset`, at `at`, with `after`
// bytes from there and `before` bytes before at hand (after is at least
// kLongestKindHeader but at the input's end; before at least kKindLookBack
// but at its start). 1 when a kind is found there.
static int Examine(KindSearch *search, const unsigned char *at, uint32_t after, uint32_t before, uint64_t offset) {
  for (unsigned kinds = search->kindsLedBy[at[0]]; kinds; kinds &= kinds - 1) {
    int kind = __builtin_ctz(kinds);
    if (kind == kZip) return ZipAt(search, at, after, offset);
    Header header;
    if (HeaderAt(kind, at, after, before, &header))
      return Told(search, kind, offset - header.back, header.length);  // no two signatures begin at one offset
  }
  return 0;
}

// Looks at input offset x, whose bytes lie in the carry and, from input
// offset `base` on, in bytes[0..count): they are put together around it.
static void ExamineAcross(KindSearch *search, const unsigned char *bytes, uint32_t count, uint64_t base, uint64_t x) {
  uint64_t carryStart = base - search->carried, end = base + count;
  unsigned char lead = x >= base ? bytes[x - base] : search->carry[x - carryStart];
  if (!search->kindsLedBy[lead]) return;
  uint32_t before = x - carryStart < kKindLookBack ? (uint32_t)(x - carryStart) : kKindLookBack;
  uint32_t after = end - x < kLongestKindHeader ? (uint32_t)(end - x) : kLongestKindHeader;
  unsigned char around[kKindLookBack + kLongestKindHeader];
  for (uint32_t i = 0; i < before + after; ++i) {
    uint64_t at = x - before + i;
    around[i] = at >= base ? bytes[at - base] : search->carry[at - carryStart];
  }
  Examine(search, around + before, after, before, x);
}

// Offsets from..to-1, one at a time; every one has kLongestKindHeader bytes
// from it and kKindLookBack before it in bytes[0..count).
static void SearchPlain(KindSearch *search, const unsigned char *bytes, uint32_t from, uint32_t to, uint32_t count,
                        uint64_t base) {
  for (uint32_t o = from; o < to; ++o)
    if (search->kindsLedBy[bytes[o]] && Examine(search, bytes + o, count - o, o, base + o) &&
        search->found == kAllKinds)
      return;
}

#ifdef TINDREL_HAVE_SSE2_CODE
// Most bytes begin no signature, and few pairs begin one, so 64 offsets at
// a time are tested for the first two bytes of the kinds still looked for;
// only where a pair stands is the rest looked at. Every offset is still
// examined. The offsets are those of SearchPlain, and a pair's second byte
// lies before count.
TINDREL_TARGET("sse2") static void SearchSse2(KindSearch *search, const unsigned char *bytes, uint32_t from,
                                                      uint32_t to, uint32_t count, uint64_t base) {
  uint32_t o = from;
  for (;;) {
    // The pairs of the kinds not found yet; the spare places repeat one.
    __m128i first[kLeadCount], second[kLeadCount];
    int leads = 0;
    for (int l = 0; l < kLeadCount; ++l) {
      if (!(kLeads[l].kinds & ~search->found)) continue;
      first[leads] = _mm_set1_epi8((char)kLeads[l].first);
      second[leads] = _mm_set1_epi8((char)kLeads[l].second);
      ++leads;
    }
    if (leads == 0) return;  // every kind found
    for (int l = leads; l < kLeadCount; ++l) first[l] = first[0], second[l] = second[0];
    int foundOne = 0;
    // Offsets o..o+63 read bytes[o..o+64].
    for (; !foundOne && to - o >= 64; o += 64) {
      __m128i pair[4];
      for (int k = 0; k < 4; ++k) {
        __m128i at = _mm_loadu_si128((const __m128i *)(bytes + o + 16 * k));
        __m128i next = _mm_loadu_si128((const __m128i *)(bytes + o + 16 * k + 1));
        __m128i hit = _mm_and_si128(_mm_cmpeq_epi8(at, first[0]), _mm_cmpeq_epi8(next, second[0]));
        for (int l = 1; l < kLeadCount; ++l)
          hit = _mm_or_si128(hit, _mm_and_si128(_mm_cmpeq_epi8(at, first[l]), _mm_cmpeq_epi8(next, second[l])));
        pair[k] = hit;
      }
      __m128i any = _mm_or_si128(_mm_or_si128(pair[0], pair[1]), _mm_or_si128(pair[2], pair[3]));
      if (_mm_movemask_epi8(any) == 0) continue;
      uint64_t candidates = 0;
      for (int k = 0; k < 4; ++k) candidates |= (uint64_t)(unsigned)_mm_movemask_epi8(pair[k]) << (16 * k);
      // The rest of these 64 go on with fewer kinds; then the pairs are made anew.
      for (; candidates; candidates &= candidates - 1) {
        uint32_t at = o + (uint32_t)__builtin_ctzll(candidates);
        if (search->kindsLedBy[bytes[at]]) foundOne |= Examine(search, bytes + at, count - at, at, base + at);
      }
    }
    if (!foundOne) break;
    if (search->found == kAllKinds) return;
  }
  SearchPlain(search, bytes, o, to, count, base);
}
#else
static void SearchSse2(KindSearch *search, const unsigned char *bytes, uint32_t from, uint32_t to, uint32_t count,
                       uint64_t base) {
  SearchPlain(search, bytes, from, to, count, base);
}
#endif

void SearchKinds(KindSearch *search, const unsigned char *bytes, uint32_t count, uint64_t offset) {
  const uint32_t kKeep = sizeof search->carry;
  if (count == 0) return;
  if (search->carried == 0) search->examinedTo = offset;  // nothing before is at hand
  search->length = offset + count;
  if (search->found != kAllKinds) {
    // The offsets with all the bytes a check may read are looked at: first
    // those kept from before and the block's first few, whose bytes lie in
    // the carry too, then the rest of them, within the block. The others
    // wait for the next block, or the input's end.
    uint64_t end = offset + count, ready = end >= kLongestKindHeader - 1 ? end - (kLongestKindHeader - 1) : 0;
    uint64_t across = ready < offset + kKindLookBack ? ready : offset + kKindLookBack;
    for (uint64_t x = search->examinedTo; x < across; ++x) ExamineAcross(search, bytes, count, offset, x);
    if (ready > offset + kKindLookBack) {
      if (search->fast)
        SearchSse2(search, bytes, kKindLookBack, (uint32_t)(ready - offset), count, offset);
      else
        SearchPlain(search, bytes, kKindLookBack, (uint32_t)(ready - offset), count, offset);
    }
    if (ready > search->examinedTo) search->examinedTo = ready;
    TellWaiting(search);
  }
  // Keep the last kKeep bytes of the input so far: the offsets not looked
  // at lie in them, after kKindLookBack bytes.
  if (count >= kKeep) {
    memcpy(search->carry, bytes + count - kKeep, kKeep);
    search->carried = kKeep;
  } else {
    uint32_t old = search->carried + count > kKeep ? kKeep - count : search->carried;
    memmove(search->carry, search->carry + search->carried - old, old);
    memcpy(search->carry + old, bytes, count);  // old + count <= kKeep
    search->carried = old + count;
  }
}

int KindsFound(const KindSearch *search, FoundKind *found, int room) {
  // The input ends here: the offsets not looked at yet are, with the
  // bytes to its end, and what still waits for its end is not told.
  KindSearch last = *search;
  if (last.found != kAllKinds) {
    for (uint64_t x = last.examinedTo; x < last.length; ++x) ExamineAcross(&last, NULL, 0, last.length, x);
    TellWaiting(&last);
  }
  // The kinds found, by their offsets: few enough to sort by insertion.
  int order[kKindCount], n = 0;
  for (int kind = 0; kind < kKindCount; ++kind) {
    if (!(last.found & 1u << kind)) continue;
    int at = n++;
    for (; at > 0 && last.firstSeen[order[at - 1]] > last.firstSeen[kind]; --at) order[at] = order[at - 1];
    order[at] = kind;
  }
  int written = n < room ? n : room;
  for (int i = 0; i < written; ++i) {
    found[i].what = kKindNames[order[i]];
    found[i].offset = last.firstSeen[order[i]];
  }
  return written;
}

void AppendKindNotes(const KindSearch *search, std::vector<std::string> *notes) {
  FoundKind found[kKindCount];
  int count = KindsFound(search, found, kKindCount);
  for (int i = 0; i < count; ++i) {
    char note[128];  // the longest is 103 bytes
    snprintf(note, sizeof note, "no whole movie; it holds the signature of %s at ofs=%" PRIx64, found[i].what,
             found[i].offset);
    notes->push_back(note);
  }
}
