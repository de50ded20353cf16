// Archives read member by member with libarchive, for every front end that
// reads them (tindrel --archives, the web page): which formats, the bounds
// on what their members may unpack, and members' names made safe. The
// front end opens libarchive's reader on its own bytes (a descriptor, the
// browser's File) and keeps each member's bytes where it can read them
// again at any offset (a temporary file, a Blob):
//
//   ArchiveReading archive;
//   StartArchiveReading(&archive, size, &bounds.unpacked);
//   for (int way = 0; way < kZipWays; ++way) {
//     struct archive *reader = NewArchiveReader(way);
//     int got = TakeArchiveReader(&archive, reader, archive_read_open...(reader, ...), way);
//     if (got != 0) break;   // 1: an archive, -1: archive.reason
//   }
//   MemberReading member;
//   int next;
//   while ((next = NextMemberHeader(&archive, &member)) != 0) {
//     if (next < 0) { ...member.reason...; continue; }
//     const unsigned char *bytes;
//     size_t count;
//     int got;
//     while ((got = ReadMemberData(&archive, &member, &bytes, &count)) > 0) keep count bytes;
//     if (got < 0) ...member.reason, nothing kept...; else if (member.cut) ...member.reason...;
//   }
//   EndArchiveReading(&archive);
//
// The formats: zip (and AIR, SWC, APK, which are zips), 7z, RAR, tar,
// plain or compressed (gzip, bzip2, xz, lzma, lzip, zstd, lz4, compress),
// ISO 9660 and cab; a filter only where libarchive was built with its
// library (the web page's has zlib and liblzma alone), never through an
// outside program. Others that libarchive knows are left out on purpose:
// mtree names files of this machine and would read them, and the filters
// lrzip, lzop, grzip and uu would run outside programs or take plain text.
//
// A file is an archive only when libarchive knows its format and reads a
// first member's header from it: a file of a known format without any
// member (an empty zip, or a disk image whose first 512 bytes are zeros,
// which tar takes for its end) or whose first header cannot be read (a
// projector in which a self-extractor's mark appears by chance) is none,
// and is scanned as a plain file. A self-extracting archive (a PE file
// with a zip, RAR, 7z or cab behind it) is an archive.
#pragma once
#include <stddef.h>
#include <stdint.h>

#include <string>

#include "file_bounds.h"

struct archive;
struct archive_entry;

// The bounds of archives, so that no archive, however made, fills a disk
// or runs on for long: the largest member kept, and what all the members
// of a FILE's archives, at any depth, may unpack to, kept or passed over:
// the FILE's size times so much plus an allowance (a zip bomb stops
// there). Each entry also counts as kArchiveEntryCost bytes, what handling
// a member costs at the least (its header, a temporary file, a scan and a
// report), so that an archive of countless empty members stops there too.
// Bytes are counted as they come out, since a member's header may lie
// about its size.
static const uint64_t kArchiveMemberBound = (uint64_t)4 << 30;
static const uint64_t kArchiveUnpackedPerByte = 64, kArchiveUnpackedAllowance = (uint64_t)1 << 30;
static const uint64_t kArchiveEntryCost = 16 << 10;

// Archives inside archives are read this many deep; a deeper one is
// scanned as a file.
enum { kArchiveDepth = 4 };

enum { kArchiveBufferSize = 1 << 18 };  // read out of a member at a time

// How zip is read, tried in this order: by its central directory alone,
// which gives each member's size and passes over one without inflating
// it; or either way, for a zip whose directory is lost (cut, damaged),
// read front to back.
enum { kZipByDirectory, kZipEither, kZipWays };

struct ArchiveReading {
  struct archive *reader;  // nullptr when none is open
  uint64_t size;           // the archive file's
  uint64_t memberBound;  // the largest member kept, in bytes: set by StartArchiveReading; a test may lower it after
  // What its members may still unpack: the FILE's bound, shared with the
  // archives around it and inside it, or else ownUnpacked, from its own
  // size (which a test may lower after opening).
  Bound *unpacked;
  Bound ownUnpacked;
  int seeks;  // a zip read by its central directory, whose members are passed over without being inflated
  // Entries whose headers were taken, from the first; and after the
  // archive was opened again past a broken member, how many of them are
  // passed over, given before.
  uint64_t entriesTaken, passOver;
  int brokeInData;  // a member's data broke, where libarchive cannot go on, in a zip read by its directory
  struct archive_entry *firstEntry;  // read by TakeArchiveReader, given by the first NextMemberHeader
  uint64_t failedAt;  // where in the archive the last header that failed was
  int ended;  // no more members: the end was met, or the archive cannot go on
  std::string formatName;  // libarchive's name for the format, as "ZIP 2.0 (deflation)"
  std::string reason;      // why opening failed
  unsigned char *buffer;   // kArchiveBufferSize bytes
};

struct MemberReading {
  uint64_t size;  // the bytes given so far: all of the member at its end, unless cut
  int cut;        // left at a bound partway (reason says which): its first size bytes were given
  // The member's name as the archive stores it: in UTF-8 where the archive
  // tells its encoding of names (zip's UTF-8 mark, 7z, RAR, Joliet, pax),
  // whatever the locale; else its bytes as they are. Empty when libarchive
  // could not read it (a name marked UTF-8 that is not).
  std::string path;
  // The name made safe to join under a folder (see SafeMemberPath).
  std::string safePath;
  std::string reason;  // why it failed, a short English text
};

// The bound of unpacking of a FILE of size bytes, and of an archive given
// none.
Bound UnpackBoundFor(uint64_t size);

// Readies archive for a file of size bytes, its members spending from
// unpacked (that of the FILE it is in), or, without one, from a bound of
// its own from its size. Nothing is open yet.
void StartArchiveReading(ArchiveReading *archive, uint64_t size, Bound *unpacked);

// A reader with the formats and filters above, zip read in way zipWays
// (kZipByDirectory, kZipEither); nullptr without memory.
struct archive *NewArchiveReader(int zipWays);

// After the front end opened reader (from NewArchiveReader(zipWays)) on the
// archive file's bytes from their first, archive_read_open giving opened:
// reads the first member's header. 1: an archive, which archive now holds;
// 0: none that this way reads (reader is freed: the caller may try the
// next way); -1 with archive->reason on a failure of the system (the file
// could not be read, no memory). reader may be nullptr (no memory): -1.
int TakeArchiveReader(ArchiveReading *archive, struct archive *reader, int opened, int zipWays);

// 1 with the next regular-file member's header read, its data to be taken
// with ReadMemberData before the next call. Folders, links, devices and
// other members that are not regular files are passed over, their data
// counted. 0 at the end.
//
// -1 with member->reason for a member left unread: "encrypted"; one whose
// header gives a size past either bound ("larger than the bound of N
// bytes", "larger than what is left of the bound of unpacking: N bytes");
// "the archive expands past its bound" when not even its entry's cost is
// left; or libarchive's reason when it is damaged or cut. The caller may go
// on with the next member: a zip read by its central directory, a plain
// tar and ISO 9660 pass over a member without unpacking it; other formats
// unpack what they pass over, which counts. Once the bound of unpacking is
// reached (here or in an archive that shares it) or the archive cannot go
// on, the next call gives 0.
int NextMemberHeader(ArchiveReading *archive, MemberReading *member);

// The member's next bytes: 1 with *count of them (more than 0) at *bytes,
// valid until the next call, which member->size counts; 0 at its end. A
// member that grows past archive->memberBound, or past what is left of the
// bound of unpacking, is cut there: 0 with member->cut and member->reason
// ("larger than the bound of N bytes", "the archive expands past its
// bound"), the rest passed over. -1 with member->reason when it cannot be
// read: what was given of it is not the member.
int ReadMemberData(ArchiveReading *archive, MemberReading *member, const unsigned char **bytes, size_t *count);

// After NextMemberHeader gave 0: 1 when the archive stopped at a member
// whose data broke (libarchive cannot go on after that) in a zip read by
// its central directory, which passes over members without unpacking
// them: the front end may then open a reader on its bytes again
// (NewArchiveReader(kZipByDirectory)) and give it to ResumeArchiveReading,
// so that one broken member does not hide those after it.
int ArchiveCanResume(const ArchiveReading *archive);

// Takes reader, opened so, in place of the one that broke: 1 when it reads
// the archive again, the next NextMemberHeader then giving the member
// after the last one given (each entry passed over on the way counts
// kArchiveEntryCost / 16 against the bound of unpacking, so that an
// archive of many broken members stays bounded); 0 when it does not, the
// archive staying ended. reader may be nullptr (no memory): 0.
int ResumeArchiveReading(ArchiveReading *archive, struct archive *reader, int opened);

// A member's name made safe to join under a folder ("folder/" + it never
// leads out of it): each '\' becomes '/'; a drive letter's ':' at the
// start ("C:") becomes '_'; every control character (below 0x20, 0x7F
// and U+0080 to U+009F) and every byte that is not part of valid UTF-8
// becomes '_'; then the parts between '/' that are empty, "." or ".."
// are dropped; a name left empty becomes "_". "../../etc/passwd" gives
// "etc/passwd", "C:\x\y" gives "C_/x/y", "\x1b[2J" gives "_[2J".
std::string SafeMemberPath(const std::string &path);

// Frees what is open: the reader and its buffer.
void EndArchiveReading(ArchiveReading *archive);
