// Archives read member by member with libarchive (src/core/archive_members.h:
// the formats, the bounds, members' names), from a descriptor. A member can
// be read only once, front to back, so each regular-file member is spooled
// to an unnamed temporary file, which the caller reads with pread like any
// FILE.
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
// An archive is read from the first byte of its file, whatever the file's
// offset, and the offset is put back by CloseArchive (and before
// OpenArchive returns when it is no archive).
#pragma once
#include <stdint.h>
#include <sys/types.h>

#include <string>

#include "../core/archive_members.h"

// The core's reading, and the descriptor it reads.
struct Archive : ArchiveReading {
  int fd;
  off_t offsetBefore;  // the file's offset, put back at the end
};

// The core's member, and the temporary file it is spooled to.
struct Member : MemberReading {
  int fd;  // -1 when none is open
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

// Closes what OpenArchive opened; the members that are still open stay
// valid. OpenArchive leaves nothing open when it gives 0 or -1.
void CloseArchive(Archive *archive);
