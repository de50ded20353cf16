// What a movie start is, and how its header is read: the one definition for
// Tindrel.exe's whole-file scan and the command line's block-wise scan.
#pragma once
#include <stdint.h>

enum {
  kMovieHeaderSize = 8,   // Signature, Version and FileLength
  kLzmaHeaderSize = 17,   // and for "ZWS", the LZMA data's length and its five properties bytes
  kLongestHeaderRead = 12,  // the most ReadMovieStart reads
  kMovieNameLength = 12,  // the length of a movie's file name
  kFirstLzmaVersion = 13,  // "ZWS" movies came with SWF 13
  // The command line's highest version by default: Flash Player 11 and
  // later made versions up to about 50, and up to 60 real code holds no
  // more chance starts than up to 10.
  kDefaultHighestVersion = 60,
};

// A movie's file name: its number (unsigned, 32-bit) in eight upper-case
// hexadecimal digits, then ".swf".
#define TINDREL_MOVIE_NAME_FORMAT "%08X.swf"

// Which starts are movies. Tindrel.exe's are kProjectorRules; the command
// line can take newer versions, and with them "ZWS", and encrypted movies.
struct MovieRules {
  uint8_t highestVersion;  // Version 1 up to this (for "ZWS", 13 up to this)
  int findsLzma;           // "ZWS" starts are movies too
  uint32_t firstOffset;    // the first offset examined
  // AIR SDK 50's encrypted movies, whose signature is the usual one with its
  // first letter in lower case ("fWS", "cWS", and "zWS" where "ZWS" is
  // found), are starts too, by the same Version and FileLength rules as
  // the upper-case signature's.
  int findsEncrypted;
};
// "FWS" and "CWS", Version 1 to 10, from offset 2 on: a projector begins
// with "MZ", so no movie starts before.
extern const MovieRules kProjectorRules;

// The rules for a highest version from 1 to 255, "ZWS" from 13 on, and
// every offset from 0 on: a bare movie, or one at a disk image's start;
// encrypted movies too, which every front end tells as such and saves
// only where it keeps damaged ones.
MovieRules RulesUpToVersion(uint8_t highestVersion);

// An accepted start: a signature of the rules, a Version they accept and a
// FileLength above 0.
struct MovieStart {
  char kind;  // 'F', 'C' or 'Z': the first letter of the signature, in upper case
  int encrypted;  // the signature's first letter is in lower case: an encrypted movie, never checked
  uint8_t version;
  int32_t fileLength;
  // The bytes written: FileLength ("ZWS": 17 + the LZMA data's length), or
  // up to the input's last byte when that comes first.
  uint64_t writeLength;
};

// 1 when bytes[o..o+2] are "FWS" or "CWS", or "ZWS" where the rules find
// it, or one of these with its first letter in lower case where the rules
// find encrypted movies; else 0. Reads only those three.
int IsMovieSignature(const MovieRules *rules, const unsigned char *bytes, uint32_t o);

// The first offset o from `from` to `last` inclusive at which
// IsMovieSignature holds, or last + 1 when there is none. Reads nothing
// beyond bytes[last + 2]. All three give the same answer on every input:
// FindSignatureSse2 tests 64 offsets at a time and runs only where
// ProcessorHasSse2 says so; FindSignatureAvx2 tests 64 offsets at a time
// in 32-byte vectors and runs only where ProcessorHasAvx2 says so.
uint32_t FindSignaturePlain(const MovieRules *rules, const unsigned char *bytes, uint32_t from, uint32_t last);
uint32_t FindSignatureSse2(const MovieRules *rules, const unsigned char *bytes, uint32_t from, uint32_t last);
uint32_t FindSignatureAvx2(const MovieRules *rules, const unsigned char *bytes, uint32_t from, uint32_t last);
int ProcessorHasSse2();
// The processor has AVX2 and the system saves the 32-byte registers.
int ProcessorHasAvx2();

// Which of the searches FindSignature runs.
enum SignatureSearch {
  kPlainSearch,
  kSse2Search,
  kAvx2Search,
};
// The fastest search this processor and system can run: chosen once, at
// the start of a scan, and used for all of it.
SignatureSearch BestSignatureSearch();
uint32_t FindSignature(const MovieRules *rules, SignatureSearch search, const unsigned char *bytes, uint32_t from,
                       uint32_t last);

// The 32-bit little-endian number in bytes[0..3].
uint32_t ReadLittleEndian32(const unsigned char *bytes);

// Reads the header of the start whose signature stands at header[0], with
// `remaining` bytes of the input from there on (3 or more). When remaining
// is below 12, header[remaining] must be readable and zero: the zero after
// the input, which the Version or FileLength may end on. Nothing beyond it,
// nor beyond header[11], is read. 1 and *start filled when the start is
// accepted, else 0. A "ZWS" header must lie whole within the input. An
// encrypted start is accepted as its upper-case signature would be, and
// its bytes to write are reckoned the same way.
int ReadMovieStart(const MovieRules *rules, const unsigned char *header, uint64_t remaining, MovieStart *start);
