// Archives read member by member with libarchive: zip (and AIR, SWC, APK,
// which are zips), 7z, RAR, tar, plain or compressed (gzip, bzip2, xz,
// lzma, lzip, zstd, lz4, compress), ISO 9660 and cab. A member can be read
// only once, front to back, so each regular-file member is spooled to an
// unnamed temporary file, which the caller reads with pread like any FILE.
//
//   Archive archive;
//   if (OpenArchive(&archive, fd) == 1) {
//     Member member;
//     int got;
//     while ((got = NextMember(&archive, &member)) != 0) {
//       if (got < 0) { ...member.reason...; continue; }
//       ...pread(member.fd, ..., 0..member.size)...;   // or OpenArchive on it
//       CloseMember(&member);
//     }
//   }
//   CloseArchive(&archive);   // when it gave 1 (harmless after 0 or -1)
//
// Only these formats are read. Others that libarchive knows are left out on
// purpose: mtree names files of this machine and would read them, and the
// filters lrzip, lzop, grzip and uu would run outside programs or take
// plain text. An archive is read from the first byte of its file, whatever
// the file's offset, and the offset is put back by CloseArchive (and before
// OpenArchive returns when it is no archive).
//
// A file is an archive only when libarchive knows its format and reads a
// first member's header from it: a file of a known format without any
// member (an empty zip, or a disk image whose first 512 bytes are zeros,
// which tar takes for its end) or whose first header cannot be read (a
// projector in which a self-extractor's mark appears by chance) is none,
// and is scanned as a plain file. A self-extracting archive (a PE file
// with a zip, RAR, 7z or cab behind it) is an archive.
#pragma once
#include <stdint.h>
#include <sys/types.h>

#include <string>

#include "file_bounds_posix.h"

struct archive;
struct archive_entry;

// The bounds of archives, so that no archive, however made, fills a disk
// or runs on for long: the largest member spooled, and what all the
// members of a FILE's archives, at any depth, may unpack to, spooled or
// passed over: the FILE's size times so much plus an allowance (a zip bomb
// stops there). Each entry also counts as kArchiveEntryCost bytes, what
// handling a member costs at the least (its header, a temporary file, a
// scan and a report), so that an archive of countless empty members stops
// there too. Bytes are counted as they come out, since a member's header
// may lie about its size.
static const uint64_t kArchiveMemberBound = (uint64_t)4 << 30;
static const uint64_t kArchiveUnpackedPerByte = 64, kArchiveUnpackedAllowance = (uint64_t)1 << 30;
static const uint64_t kArchiveEntryCost = 16 << 10;

enum { kArchiveBufferSize = 1 << 18 };  // read out of a member at a time

struct Archive {
  struct archive *reader;  // nullptr when none is open
  int fd;
  off_t offsetBefore;  // the file's offset, put back at the end
  uint64_t size;       // the archive file's
  uint64_t memberBound;  // the largest member spooled, in bytes: set by OpenArchive; a test may lower it after
  // What its members may still unpack: the FILE's bound, shared with the
  // archives around it and inside it, or else ownUnpacked, from its own
  // size (which a test may lower after OpenArchive).
  Bound *unpacked;
  Bound ownUnpacked;
  int seeks;  // a zip read by its central directory, whose members are passed over without being inflated
  struct archive_entry *firstEntry;  // read by OpenArchive, given by the first NextMember
  uint64_t failedAt;  // where in the archive the last header that failed was
  int ended;  // no more members: the end was met, or the archive cannot go on
  std::string formatName;  // libarchive's name for the format, as "ZIP 2.0 (deflation)"
  std::string reason;      // why OpenArchive failed
  unsigned char *buffer;   // kArchiveBufferSize bytes
};

struct Member {
  int fd;         // -1 when none is open
  uint64_t size;  // the bytes spooled: all of the member, unless cut
  int cut;        // left at a bound partway (reason says which): fd holds its first size bytes
  // The member's name as the archive stores it: in UTF-8 where the archive
  // tells its encoding of names (zip's UTF-8 mark, 7z, RAR, Joliet, pax),
  // whatever the locale; else its bytes as they are. Empty when libarchive
  // could not read it (a name marked UTF-8 that is not).
  std::string path;
  // The name made safe to join under a folder ("folder/" + safePath never
  // leads out of it): each '\' becomes '/'; a drive letter's ':' at the
  // start ("C:") becomes '_'; every control character (below 0x20, 0x7F
  // and U+0080 to U+009F) and every byte that is not part of valid UTF-8
  // becomes '_'; then the parts between '/' that are empty, "." or ".."
  // are dropped; a name left empty becomes "_". "../../etc/passwd" gives
  // "etc/passwd", "C:\x\y" gives "C_/x/y", "\x1b[2J" gives "_[2J".
  std::string safePath;
  std::string reason;  // why NextMember gave -1, a short English text
};

// Opens the archive that fd's bytes are: 1 when they are one that
// libarchive reads (see above); 0 when they are not; -1 with
// archive->reason on a failure (the file could not be read, no memory).
// libarchive is asked only where MayBeArchive says it may find one.
// unpacked is the bound that its members spend (that of the FILE it is
// in), or none for a bound of its own from its size.
int OpenArchive(Archive *archive, int fd, Bound *unpacked = nullptr);

// 0 when libarchive would find no archive in the size bytes of fd, by what
// it looks at before it takes a format or filter: the file's first bytes
// (a signature, a tar header, raw LZMA's first fields), ISO 9660's
// identifier at 32769, a zip's end record in the last 16 KiB and, in a
// program (MZ or ELF), a self-extractor's 7z, RAR or cab signature in the
// first 512 KiB; it reads no more than these. 1 when it may, or when the
// bytes could not be read.
int MayBeArchive(int fd, uint64_t size);

// 1 when fd's first bytes are an archive's or a compressed file's
// signature, as zip's "PK" or gzip's: reading its members costs many times
// what reading a plain file of its size does. For sharing out work, never
// for telling what a file is.
int BeginsLikeArchive(int fd);

// OpenArchive as libarchive alone answers, without MayBeArchive's look
// first: for the tests that hold the two to the same answer.
int OpenArchiveByLibarchiveAlone(Archive *archive, int fd);

// The bound of unpacking of a FILE of size bytes, and of an archive given
// none.
Bound UnpackBoundFor(uint64_t size);

// 1 with the next regular-file member spooled to member->fd, readable with
// pread from 0 (its offset is 0), until CloseMember: it stays valid and
// apart from the archive whatever the archive does next, so that the caller
// may read it as an archive of its own while it goes on with this one.
// Folders, links, devices and other members that are not regular files are
// passed over, their data counted. 0 at the end.
//
// A member that grows past kArchiveMemberBound while it is read, or past
// what is left of the bound of unpacking, is cut there: 1 with member->cut
// and member->reason ("larger than the bound of N bytes", "the archive
// expands past its bound"), its first bytes spooled, the rest passed over.
// -1 with member->reason for a member left unread: "encrypted"; one whose
// header gives a size past either bound ("larger than the bound of N
// bytes", "larger than what is left of the bound of unpacking: N bytes");
// "the archive expands past its bound" when not even its entry's cost is
// left; or libarchive's reason when it is damaged or cut. The caller may go
// on with the next member after either: a zip read by its central
// directory, a plain tar and ISO 9660 pass over a member without unpacking
// it; other formats unpack what they pass over, which counts. Once the
// bound of unpacking is reached (here or in an archive that shares it) or
// the archive cannot go on, the next call gives 0. A record holding an open
// member must be closed before it is given again.
int NextMember(Archive *archive, Member *member);

void CloseMember(Member *member);

// A member's name made safe to join under a folder, as Member::safePath.
std::string SafeMemberPath(const std::string &path);

// Closes what OpenArchive opened; the members that are still open stay
// valid. OpenArchive leaves nothing open when it gives 0 or -1.
void CloseArchive(Archive *archive);
