// Flash movies held as cast members inside Director files, for every front
// end: uncompressed movies and casts ("RIFX"/"XFIR", codec "MV93"/"MC95",
// either byte order), Afterburner (Shockwave) files ("FGDM"/"FGDC", whose
// resources are zlib streams), and the "APPL" archive of a Director
// projector, whose embedded files are walked in turn. The walk reads the
// file's tables (imap, mmap, KEY*, CAS*, CASt; Fver, Fcdr, ABMP, FGEI and
// the initial load segment) and says where each Flash member's movie is;
// it never reads the movies themselves.
//
// The front end finds containers in the blocks it reads, and a projector's
// archive where its header says, then walks each:
//
//   DirectorSearch search;
//   StartDirectorSearch(&search, inputSize);
//   for each block read, in order:
//     FeedDirectorSearch(&search, block, count, blockOffset);
//     while (NextDirectorContainer(&search, &container)) ...keep container...;
//
//   DirectorProjector projector;
//   FindDirectorProjector(first 8 bytes, last 32 bytes, inputSize, &projector);
//   if (projector.hasWindowsHeader) read 8 bytes at projector.windowsHeaderAt, then
//     ReadDirectorProjectorHeader(bytes, got, inputSize, &archiveAt);
//   ...and projector.archiveAt[0 .. archiveCount - 1]: walk each as a container.
//
//   DirectorWalk walk;
//   StartDirectorWalk(&walk, container.offset, container.length, inputSize, &bounds.work, &bounds.unpacked);
//   while (DirectorBytesWanted(&walk, &at, &count)) {  // count <= kDirectorLargestRead
//     read count bytes at input offset at into walk.buffer.data(), then
//     GiveDirectorBytes(&walk, got);  // fewer, or 0, when they could not be read: the walk ends with what it has
//   }
//   walk.movies, walk.linkedMembers, walk.files; walk.notes; walk.failure (empty when it walked all)
//   EndDirectorWalk(&walk);
//
//   An Afterburner member's movie is inflated with
//   StartDirectorMovieInflation(&inflation, &movie, &bounds.unpacked);
//   while ((got = InflateDirectorBytes(&inflation, in, inCount, &taken, out, outSize, &made)) > 0) ...;
//   EndDirectorInflation(&inflation);
//
// An embedded file of an APPL archive is also a container that the block
// scan meets: walk.files lists them, so that a front end that walks the
// archive can pass over those containers (and report their movies once).
//
// Hostile input: every length, offset, count and varint is checked against
// the bytes given and the container's extent before it is used; tables are
// read whole only up to kDirectorLargestRead, and inflated only up to their
// stated length and the limits below; each resource is read once and each
// embedded file walked once, so no chain of offsets can loop. The counts
// are bounded by the bytes that hold them: mmap entries by the mmap's
// length over its entry length, KEY* entries by its length over 12, CAS*
// slots by its length over 4, ABMP entries by its inflated bytes over 9,
// the members read by the mmap's entries. Every byte asked for counts
// against the bound of work, and every byte inflated against the bound of
// unpacking and the bound of work (it is walked); the walk stops with a
// failure text at either bound.
#pragma once
#include <stddef.h>
#include <stdint.h>
#include <zlib.h>

#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "file_bounds.h"

enum {
  kDirectorHeaderSize = 12,                 // "RIFX", length, codec
  kDirectorLargestRead = 4 << 20,           // the most one DirectorBytesWanted asks for
  kDirectorCompressionTableLimit = 1 << 20, // Fcdr, inflated
  kDirectorMapLimit = 16 << 20,             // ABMP, inflated
  kDirectorLoadSegmentLimit = 32 << 20,     // the initial load segment, inflated
  kDirectorProjectorHeadRead = 8,           // a Mac projector's "PJxx" and offset
  kDirectorProjectorTailRead = 32,          // a Mac "PJ01" trailer, or a Windows projector's last 4 bytes
  kDirectorProjectorHeaderRead = 8,         // a Windows projector header's tag and archive offset
};

// A container's header, as the search reads it.
struct DirectorContainer {
  uint64_t offset;   // in the input
  uint64_t length;   // its stated length + 8, clipped to the input
  int cut;           // the stated length reaches past the input's end
  int littleEndian;  // "XFIR"
  char codec[5];     // big-endian spelling: "MV93", "MC95", "FGDM", "FGDC" or "APPL"
};

// 1 with *container when the first kDirectorHeaderSize of bytes (count of
// them, at input offset `offset`) begin a container: "RIFX" with a codec in
// big-endian spelling, or "XFIR" with one spelled backwards (the codec is
// stored in the file's byte order); else 0.
int ReadDirectorHeader(const unsigned char *bytes, size_t count, uint64_t offset, uint64_t inputSize,
                       DirectorContainer *container);

// The search for container headers in the blocks of an input, fed in order.
// Its own: a header that spans two blocks is found from the last bytes it
// keeps of the block before.
struct DirectorSearch {
  uint64_t inputSize;
  unsigned char seam[2 * (kDirectorHeaderSize - 1)];  // the bytes kept from before, then the block's first
  uint32_t carried;      // of the bytes kept from before, in seam
  uint64_t carriedFrom;  // their input offset
  uint32_t seamCount;    // bytes in seam
  uint32_t seamNext;     // the next start in seam to examine
  unsigned char keep[kDirectorHeaderSize - 1];  // the last bytes fed, for the next block's seam
  uint32_t keepCount;
  uint64_t keepFrom;
  const unsigned char *block;
  size_t count;
  uint64_t blockOffset;
  size_t next;      // the next start in the block to examine
};

void StartDirectorSearch(DirectorSearch *search, uint64_t inputSize);

// The next count bytes of the input, at input offset blockOffset (the
// offset after the last block fed). block is in use until the next feed.
void FeedDirectorSearch(DirectorSearch *search, const unsigned char *block, size_t count, uint64_t blockOffset);

// 1 with the next container header whose 12 bytes lie in what was fed so
// far, in the input's order; 0 when it needs the next block. It searches
// (with SSE2 where there is) for the "IF" or "FI" that both spellings hold.
int NextDirectorContainer(DirectorSearch *search, DirectorContainer *container);

// Where a Director projector says its APPL archive is.
struct DirectorProjector {
  int archiveCount;         // Mac: a "PJxx" header at the start, a "PJ01" trailer at the end
  uint64_t archiveAt[2];    // each with room for a container header before the input's end
  int hasWindowsHeader;     // the last 4 bytes point at room for a Windows header
  uint64_t windowsHeaderAt;
};

// head: the input's first headSize bytes (kDirectorProjectorHeadRead, fewer
// only when the input is that small); tail: its last tailSize bytes
// (kDirectorProjectorTailRead, or fewer likewise). Fills *projector with
// every place they name: a Mac data fork's "PJ93"/"PJ95"/"PJ00"/"PJ01" (or
// its reversed spelling) and a big-endian archive offset; a Mac 32-byte
// trailer of "PJ01" (either spelling) and a big-endian offset; a Windows
// projector's last 4 bytes, a little-endian offset of its header. Each is
// only plausible: the walk of an archive there checks its header.
void FindDirectorProjector(const unsigned char *head, uint32_t headSize, const unsigned char *tail, uint32_t tailSize,
                           uint64_t inputSize, DirectorProjector *projector);

// bytes: the count bytes at windowsHeaderAt. 1 with *archiveAt when they
// are a "PJxx" tag (either spelling) and the little-endian offset of an
// archive with room for its header in the input; else 0.
int ReadDirectorProjectorHeader(const unsigned char *bytes, uint32_t count, uint64_t inputSize, uint64_t *archiveAt);

enum DirectorCompression { kDirectorStored, kDirectorZlib };

// One Flash member's movie.
struct DirectorMovie {
  uint64_t containerOffset;  // the container that holds the member (an embedded file's, in an APPL archive)
  char codec[5];             // "MV93", "MC95", "FGDM" or "FGDC"
  std::string fileName;      // in an APPL archive: the last part of its Dict's name for the file; else empty
  uint32_t memberNumber;     // its slot in its CAS* list + 1; 0 when no CAS* lists it
  std::string memberName;    // the bytes as stored; empty when it has none
  std::string castLibrary;   // empty: MCsL is not read
  uint32_t resourceId;       // of the XMED
  int compressed;            // 0: the payload lies in the input as it is; 1: it must be inflated first
  // The XMED payload in the input (compressed 0). The movie is at its
  // start or 12 bytes in: movieOffset is the input offset of "FWS", "CWS"
  // or "ZWS" where one stands there, else payloadOffset.
  uint64_t payloadOffset, payloadLength;
  uint64_t movieOffset;
  // Compressed (1): the stored bytes in the input, inflated by
  // InflateDirectorBytes to inflatedLength bytes, of which the payload
  // is payloadLength from payloadWithin (0, but for an XMED kept in the
  // initial load segment, whose stored bytes are the whole segment's).
  uint64_t storedOffset, storedLength, inflatedLength, payloadWithin;
  DirectorCompression compression;
};

// A Flash member without an XMED: its movie is linked, loaded at run time
// from its FLSH source file (not read: where that name lies in FLSH is not
// known here).
struct DirectorLinkedMember {
  uint64_t containerOffset;
  std::string fileName;
  uint32_t memberNumber;
  std::string memberName;
};

// A file embedded in an APPL archive, walked in turn.
struct DirectorFile {
  uint64_t offset, length;  // its container, clipped to the input
  char codec[5];
  std::string name;         // the last part of its Dict name; empty when none
};

// What the walk keeps of one resource.
struct DirectorResource {
  uint32_t id;
  uint32_t code;            // big-endian spelling, as 'XMED'
  int64_t offset;           // uncompressed: input offset of its chunk header; Afterburner: from loadBody
  uint32_t length;          // its body's length; Afterburner: its stored length
  uint32_t inflatedLength;  // Afterburner
  uint32_t compression;     // Afterburner: its index in Fcdr's list
  int64_t loadAt;           // Afterburner: where it is in the inflated initial load segment, or -1
};

// The inflation of a compressed member's stored bytes (DirectorMovie with
// compressed 1), or of any Afterburner resource, bounded: never more than
// its inflated length, each byte spent from unpacked.
struct DirectorInflation {
  z_stream zlib;
  int open;  // zlib's state is held
  DirectorCompression compression;
  uint64_t inflatedLength, made;
  int ended;  // the stream's end was met
  Bound *unpacked;
  const char *failure;
};

struct DirectorWalk {
  // What it found and why it stopped.
  std::vector<DirectorMovie> movies;
  std::vector<DirectorLinkedMember> linkedMembers;
  std::vector<DirectorFile> files;  // an APPL archive's Director files, each walked after it
  // What was passed over and why (a member, an embedded file), short
  // English texts: at most 16, then one that counts the rest.
  std::vector<std::string> notes;
  std::string failure;  // why the walk stopped before its end; empty when it did not
  int boundReached;     // 'w' (work) or 'u' (unpacking) when one of them stopped it, else 0
  // Where the front end reads what the walk asks for.
  std::vector<unsigned char> buffer;

  // The walk's own, below.
  uint64_t inputSize;
  Bound *work, *unpacked;
  int step;
  uint64_t wantAt;
  size_t wantCount;
  size_t got;
  int waiting;  // wantCount bytes are asked for
  int ended;
  uint64_t notesLeftOut;
  // The containers to walk: the first, then an archive's embedded files.
  std::vector<DirectorFile> queue;
  size_t queued;
  std::set<uint64_t> queuedFiles;
  // The container being walked.
  DirectorContainer container;
  uint64_t limit, end;  // the bytes it may take; its last byte + 1
  std::string fileName;
  int afterburner;
  uint64_t mapOffset;   // what its imap says
  int mapCandidate;
  uint64_t mapAt;       // its mmap's chunk
  int64_t delta;        // added to its offsets: 0 (absolute) or the container's offset (relative)
  uint32_t mapEntries, mapEntryLength;
  std::vector<DirectorResource> resources;  // uncompressed: index = id; Afterburner: sorted by id
  std::vector<uint32_t> compressions;       // Afterburner: per Fcdr index, a DirectorCompression or 2 (other)
  int section;          // Afterburner: of Fver, Fcdr, ABMP, FGEI
  uint64_t at;          // Afterburner: the next section's input offset
  uint64_t loadBody;    // Afterburner: the input offset its resources' offsets count from
  int64_t loadIndex;    // of the initial load segment in resources
  std::vector<unsigned char> load;  // the initial load segment, inflated
  DirectorInflation loadInflation;
  uint64_t loadRead, loadLeft, loadMade;
  // The resource fetched last, and the step that takes it.
  const unsigned char *fetchedBytes;  // nullptr when it could not be read
  size_t fetchedCount;
  std::vector<unsigned char> fetched;  // its bytes inflated, where they are compressed
  int fetchResumes;
  size_t fetchIndex;
  // The members: KEY*'s XMED children (owner << 32 | child, sorted), the
  // CAS* lists, the CASt resources to read (index << 32 | number), each once.
  std::vector<uint64_t> ownersAndChildren;
  std::vector<uint32_t> castLists;
  std::vector<uint64_t> members;
  std::vector<char> seenMembers;
  size_t nextList, nextMember, nextChild, childEnd, childIndex;
  uint32_t memberNumber;
  std::string memberName;
  std::set<std::pair<uint64_t, uint64_t>> reported;  // movies' places, so that each is reported once
  // An APPL archive: its List's File ids in order, and its Dict's names.
  std::vector<uint32_t> fileIds;
  std::vector<std::string> fileNames;
};

// Readies the walk of the container at input offset containerOffset that
// may take containerLength bytes (its header's length, clipped to them and
// to the input; a projector's archive found by its header may give
// inputSize - offset). Its reads spend work, its inflation unpacked (the
// FILE's bounds; either may be one of no limit).
void StartDirectorWalk(DirectorWalk *walk, uint64_t containerOffset, uint64_t containerLength, uint64_t inputSize,
                       Bound *work, Bound *unpacked);

// 1 with the input offset and count (1 to kDirectorLargestRead) of the
// bytes to read next into walk->buffer, sized for them; 0 once it has ended.
int DirectorBytesWanted(const DirectorWalk *walk, uint64_t *at, size_t *count);

// After DirectorBytesWanted: got of the bytes asked for were read (fewer,
// or 0, when they could not be: the walk ends, with a failure text, and
// keeps what it found).
void GiveDirectorBytes(DirectorWalk *walk, size_t got);

// Frees what the walk holds but its results.
void EndDirectorWalk(DirectorWalk *walk);

// Readies the inflation of inflatedLength bytes from bytes compressed so.
// 1; 0 with failure set when zlib has no memory.
int StartDirectorInflation(DirectorInflation *inflation, DirectorCompression compression, uint64_t inflatedLength,
                           Bound *unpacked);

// The movie's stored bytes, as above.
int StartDirectorMovieInflation(DirectorInflation *inflation, const DirectorMovie *movie, Bound *unpacked);

// Takes up to inCount stored bytes from in (*taken of them) and makes up to
// outSize inflated bytes into out (*made of them). 1 while it goes on
// (give more bytes, or room); 0 once all inflatedLength bytes are made;
// -1 with failure: the stream is broken, its end comes before
// inflatedLength bytes, or the bound of unpacking was reached (the
// inflation->made bytes made so far stay good).
int InflateDirectorBytes(DirectorInflation *inflation, const unsigned char *in, size_t inCount, size_t *taken,
                         unsigned char *out, size_t outSize, size_t *made);

void EndDirectorInflation(DirectorInflation *inflation);

// ---- What a front end tells of the Director files its scan meets: the
// same texts and decisions in tindrel and on the page. A Director file
// whose walk stopped early, after some of its members, is told among the
// FILE's notes, as a damaged movie is told: a file cut by the disk's end,
// a table broken.

enum { kMostDirectorNotes = 16 };

// The failure of a FILE whose scan has no memory for its Director files' movies.
extern const char kNoMemoryForDirectorMovies[];

// 1 where a scan walks the Director files whose headers its blocks hold:
// with the check, in an input's own bytes (depth 0: not inside a movie),
// and not in an Afterburner member's inflated payload; else 0.
int WalksDirectorFiles(int check, int depth, int inMemberPayload);

// Adds text, said of the Director file at containerOffset, to the FILE's
// notes of its Director files: at most kMostDirectorNotes, then one that
// says more were left out, then no more.
void NoteDirector(std::vector<std::string> *notes, uint64_t containerOffset, const std::string &text);

// Once the walk of the Director file at containerOffset ended, before its
// movies are taken: its notes, added to notes.
void NoteDirectorWalk(std::vector<std::string> *notes, uint64_t containerOffset, const DirectorWalk *walk);

// After its movies were taken: why the walk stopped, if it did early. A
// bound reached is a failure of the FILE, told once for it, as the
// checks' bound is: its text, returned, and the bound marked reached. Else
// a note, where the walk found movies (one that found none is told by the
// note on what the FILE holds). Empty when no failure is to be told.
std::string EndOfDirectorWalk(std::vector<std::string> *notes, uint64_t containerOffset, const DirectorWalk *walk,
                              FileBounds *bounds);

// A member's stored bytes, by their first offset, whose movie starts the
// scan passes over, told as the member's: kept, then asked about.
void KeepDirectorStoredBytes(std::map<uint64_t, uint64_t> *storedEnds, const DirectorMovie *movie);
int InDirectorMembersStoredBytes(const std::map<uint64_t, uint64_t> &storedEnds, uint64_t offset);

// What a front end does with an Afterburner member's movie once its
// inflation stopped: the bytes of its payload to scan, from payloadWithin
// in the bytes inflated (0: none), and a failure of the FILE to tell
// (empty: none).
struct DirectorMemberTelling {
  uint64_t scanLength;
  std::string failure;
};

// movie's inflation, as the last InflateDirectorBytes left it, whose
// result was result (or 1 where the stored bytes given ran out while it
// went on); systemFailure: why the front end could not read the stored
// bytes or keep the inflated ones (then inflation may be nullptr), or
// nullptr. The payload is scanned where all of it was inflated, and only
// what was (a load segment's stream may end early after it); a broken or
// cut stream is the Director file's, added to notes; a bound reached, or
// the system's failure, is a failure of the FILE, and marks unpacked
// reached where it was.
DirectorMemberTelling TellDirectorMember(const DirectorMovie *movie, const DirectorInflation *inflation, int result,
                                         const char *systemFailure, Bound *unpacked, std::vector<std::string> *notes);
