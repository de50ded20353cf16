// What a file is when it is no Flash projector but something often taken
// for one: a Director movie, an installer, an archive. A kind is told only
// where its signature stands at the start of its own header and that
// header holds up: its check value agrees, its sizes fit the input, its
// other records are where it says (a zip's central directory and end
// record). The input is read front to back in blocks (of any size, each
// after the one before, without gaps):
//
//   StartKindSearch(&search);
//   for each block: SearchKinds(&search, block, count, offset of block[0]);
//   FoundKind found[kKindCount];
//   int n = KindsFound(&search, found, kKindCount);
//
// Memory is fixed: a header whose sizes reach past the input read so far
// waits among kKindsWaiting others, and a zip's members among
// kZipMembersKept; what comes when they are full is not told.
#pragma once
#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

enum {
  kKindCount = 8,  // the kinds told apart
  // The most bytes a header's check reads from its signature on:
  // InstallShield's stream header and its first file's entry.
  kLongestKindHeader = 358,
  kKindLookBack = 4,      // and before it: NSIS's flags stand before its signature
  kKindsWaiting = 8,      // headers waiting for the input to reach the end they give
  kZipMembersKept = 8,    // a zip's last local headers, waiting for their central entries
  kZipNameKept = 64,      // of a member's name, what its local header and central entry must share
};

struct FoundKind {
  const char *what;  // a short phrase for one line of a report: "a 7z archive"
  uint64_t offset;   // where its header begins, the first such in the input
};

// A header that holds up, told once the input reaches `end`.
struct WaitingKind {
  int kind;
  uint64_t offset, end;
};

// A zip's local header of a compressed member, as its central entry must
// repeat it.
struct ZipMember {
  uint64_t offset;
  uint32_t crc, compressedSize, uncompressedSize;
  uint32_t nameCrc;  // the CRC-32 of the name's first kZipNameKept bytes at most
  uint16_t versionNeeded, flags, method, time, date, nameLength, extraLength;
};

// The zip central directory being read: entries one right after another.
struct ZipDirectory {
  uint64_t start, entriesEnd;  // its first entry, and the end of the last
  uint64_t next;               // where the next entry or record must begin
  uint32_t entries;
  // Where the zip's offset 0 lies in the input, as each entry that
  // repeats a local header kept says: the first kZipMembersKept of them.
  uint64_t bases[kZipMembersKept];
  uint32_t baseCount;
  int hasCompressed;      // an entry of a compressed member: firstCompressed holds
  uint64_t firstCompressed;  // the lowest such member's local header, as the zip gives it
};

struct KindSearch {
  unsigned found;                    // a bit for each kind found
  uint64_t firstSeen[kKindCount];    // for those kinds, the offset of their header
  // For each byte, the kinds still looked for whose signature begins with it.
  uint8_t kindsLedBy[256];
  uint64_t length;      // of the input so far
  uint64_t examinedTo;  // every offset below it has been looked at
  // The input's last bytes so far: the offsets not looked at yet, whose
  // headers the next blocks end, and the bytes before them.
  unsigned char carry[kLongestKindHeader - 1 + kKindLookBack];
  uint32_t carried;
  WaitingKind waiting[kKindsWaiting];
  uint32_t waitingCount;
  ZipMember zipMembers[kZipMembersKept];  // a ring of the last ones: zipMembersHeld of them
  uint32_t zipMembersHeld, zipMemberNext;  // the next one goes to zipMembers[zipMemberNext]
  ZipDirectory zipDirectory;
  int fast;  // the SSE2 search runs: set where the processor has it
};

// The lines a report gives for the kinds found in a file with no whole
// movie, in the order of their offsets, appended to notes: "no whole
// movie; it holds the signature of a 7z archive at ofs=1f".
void AppendKindNotes(const KindSearch *search, std::vector<std::string> *notes);

// Readies a search over an input read front to back in blocks.
void StartKindSearch(KindSearch *search);

// The next count bytes of the input, which begin at input offset `offset`.
// A header across blocks is found too.
void SearchKinds(KindSearch *search, const unsigned char *bytes, uint32_t count, uint64_t offset);

// The kinds found in the input read so far, taken as the whole input, each
// once, at the offset of its first header, in the order of those offsets:
// the first `room` of them at most, written to found. Returns how many were
// written (all found when room is kKindCount).
int KindsFound(const KindSearch *search, FoundKind *found, int room);
