// What one input's movies are, for every front end: each start the scan
// finds, checked against its own bytes, with its facts and the SHA-256 of
// the bytes written for it, and the input's main movie (the one its
// projector's trailer or header names, or else the largest complete one).
// The front end reads the bytes; the survey says which it wants (after a
// movie's check, those of its SHA-256 that the check did not read):
//
//   StartSurvey(&survey, inputSize, check, &buffers);
//   survey.hashDamaged = 1;  // where the front end writes damaged movies too
//   while (ProjectorBytesWanted(&survey, &at, &count))
//     read count bytes at input offset at into buffers.piece, then
//     GiveProjectorBytes(&survey, got);  // 0 when nothing could be read
//   for each start the block scan finds:
//     BeginSurveyedMovie(&survey, offset, &start, header, &movie);
//     while (MovieBytesWanted(&survey, &at, &count))
//       read count bytes at input offset at into buffers.piece, then
//       GiveMovieBytes(&survey, got);  // 0 when nothing could be read
//     EndSurveyedMovie(&survey);
//   EndSurvey(&survey, &main);
#pragma once
#include <stddef.h>
#include <stdint.h>

#include <nettle/sha2.h>

#include "movie_check.h"
#include "movie_facts.h"
#include "movie_start.h"
#include "file_bounds.h"
#include "projector_trailer.h"

// One movie as found and checked.
struct FoundMovie {
  uint64_t number;  // from 1, in the input's order
  uint64_t offset;
  unsigned char signature[3];
  MovieStart start;         // start.writeLength: the bytes to write, once the movie is ended
  int runsPastEnd;          // its FileLength reaches past the input's end
  MovieState state;         // kStateUnchecked without the check; kStateEncrypted with it or not
  uint64_t storedLength;    // its exact stored length when whole, else 0
  const char *stateDetail;  // why it is not complete, where that is known
  int main;                 // the projector's own movie, as its trailer or header says
  // Of its start.writeLength bytes from offset, once it is ended: for every
  // movie checked complete, playable or truncated, and damaged or encrypted
  // with Survey::hashDamaged; never without the check, nor for one unchecked,
  // one whose bytes could not be read, or where the bound of work left too
  // little to read them.
  int hasSha256;
  unsigned char sha256[32];
  MovieFacts facts;  // headerRead 0 without the check; its metadata stays in the buffer until the next check
  int mayHoldMovies;  // checked, its body holds "WS", as every movie start does, somewhere
};

// The input's main movie, once the survey has ended.
struct MainChoice {
  uint64_t number;     // 0 when there is none
  const char *by;      // "trailer", "header", "app", "descriptor" or "size", or none
  uint64_t offset, length;  // its bytes
  int named;  // by the projector ("trailer", "header", "app", "descriptor"): marked main as the scan met it
};

struct SurveyBuffers {
  unsigned char *piece;  // where the front end reads what the check wants
  size_t pieceSize;      // kSurveyFirstPiece bytes at least
  unsigned char *decoded;  // kDecodeBufferSize bytes
  char *metadata;          // kMetadataLimit bytes, a movie's Metadata text
  struct MovieParts *parts;  // where a movie's parts are noted (see inner_movies.h), or none
};

enum {
  kSurveyFirstPiece = 4096,  // most chance starts are told apart in their first bytes
};

// The checks of one input may do this much work (bytes read plus bytes
// walked, inflated or decoded): its size times so much plus an allowance,
// so that no input, however made, costs more than a few passes over it.
static const uint64_t kCheckWorkPerByte = 16, kCheckWorkAllowance = 64u << 20;

// size times perByte plus allowance, or UINT64_MAX where that would wrap:
// a bound that grows with an input's size.
uint64_t BoundFor(uint64_t size, uint64_t perByte, uint64_t allowance);

// The bound of the work of the checks of a FILE of size bytes, shared by
// all its inputs (its archives' members too).
Bound CheckWorkBoundFor(uint64_t size);

struct Survey {
  uint64_t inputSize;
  int check;  // each movie is checked; else only found
  // Set by the front end after StartSurvey (0 there): damaged and encrypted
  // movies get a SHA-256 too, of the bytes written for them. What the check did not read
  // of them counts against the bound of work, as all that is read again for
  // a SHA-256 does.
  int hashDamaged;
  SurveyBuffers buffers;
  uint64_t checkWorkGiven;  // at the start
  uint64_t checkWorkLeft;   // what the checks of the later movies may still do
  // Set by the movie whose check reached the bound of work: the number of
  // the first movie left unchecked by it.
  uint64_t firstUncheckedByBound;
  int inputIsMain;  // the input is a projector's movie file (a macOS one's): its first movie is the main one
  const char *inputMainBy;  // why, as MainChoice.by says it: none for "app", or "descriptor" (an AIR package's)
  int projectorStep;  // which bytes ProjectorBytesWanted asks for next
  ProjectorHeaderPlace headerPlace;  // where an ELF file's length and marker would be
  const char *ownMovieBy;  // "trailer" or "header" when the projector says
  uint64_t ownMovieOffset, ownMovieLength;  // where its own movie is
  uint64_t movieCount;
  MainChoice main;     // the projector's own once met, or else the largest complete one so far
  int wholeMovieSeen;  // a complete or playable one, or without the check, any
  // The movie being checked.
  FoundMovie *movie;
  MovieCheck movieCheck;
  int checking;     // its check wants more bytes
  uint64_t fed;     // bytes of it given so far
  uint64_t hashed;  // of its first bytes, the SHA-256 has taken so many
  size_t lastPiece;  // the last piece given, which the check did not want whole, and the SHA-256 has not taken
  int hashing;      // its check has ended; the bytes to write, up to hashLength, are read for the SHA-256
  uint64_t hashLength;
  int boundReached;  // by this movie's check or SHA-256
  uint64_t searchedUntil;  // the end of the last movie searched for the movies inside it
  struct sha256_ctx hash;
};

// Readies the survey of an input of inputSize bytes. The caller may set
// inputIsMain and inputMainBy after it.
void StartSurvey(Survey *survey, uint64_t inputSize, int check, const SurveyBuffers *buffers);

// The same with the checks given workLeft to do, in place of the bound the
// input's size gives: for inputs that share one bound (an archive's
// members share their FILE's).
void StartSurveyWithWork(Survey *survey, uint64_t inputSize, int check, const SurveyBuffers *buffers,
                         uint64_t workLeft);

// Before the scan: 1, with the input offset and count of the bytes to read
// next into buffers.piece (its last bytes for a trailer, its first for an
// ELF header, then those at the end of its section header table), while
// the survey wants more to learn where the projector keeps its own movie;
// else 0.
int ProjectorBytesWanted(const Survey *survey, uint64_t *at, size_t *count);

// After ProjectorBytesWanted: got bytes were read (fewer than it asked for,
// or 0, when they could not be: the survey goes on without them).
void GiveProjectorBytes(Survey *survey, size_t got);

// The work the checks have done so far, of what they were given.
uint64_t SurveyWorkSpent(const Survey *survey);

// The next start the scan found, at offset, with its header's first bytes
// at header. *movie is the survey's to fill until EndSurveyedMovie.
void BeginSurveyedMovie(Survey *survey, uint64_t offset, const MovieStart *start, const unsigned char *header,
                        FoundMovie *movie);

// 1, with the input offset and count of the bytes to read next into
// buffers.piece, while the movie's check wants more; else 0.
int MovieBytesWanted(const Survey *survey, uint64_t *at, size_t *count);

// After MovieBytesWanted: got bytes were read (0 when none could be: the
// check then ends with what it had, or the movie has no SHA-256).
void GiveMovieBytes(Survey *survey, size_t got);

// Ends the movie: its state, stored length, facts, SHA-256, and whether it
// is the main movie. 1 when its check (or the reads for its SHA-256)
// reached the bound of work, which leaves the later movies unchecked
// (firstUncheckedByBound says from which).
int EndSurveyedMovie(Survey *survey);

// After the movie has been searched for the movies inside it (see
// inner_movies.h): the starts within its bytes are its inner movies, found
// and told by that search, and not again by the scan.
void MovieSearchedInside(Survey *survey, const FoundMovie *movie);

// 1 when a start the scan found at offset lies within a movie searched so:
// it is passed over.
int StartInsideSearchedMovie(const Survey *survey, uint64_t offset);

// The main movie, once every start is ended.
void EndSurvey(Survey *survey, MainChoice *main);

// Which of an input's movies a front end saves, as tindrel's options say.
struct SaveChoice {
  int check;         // the movies were checked
  int completeOnly;  // only complete and playable ones
  int keepDamaged;   // damaged ones too
};

// Why a damaged or an encrypted movie is left out without keepDamaged.
extern const char kLeftOutDamaged[];
extern const char kLeftOutEncrypted[];

// An encrypted movie's state detail.
extern const char kEncryptedDetail[];

// Why movie gets no file by choice, or none when it gets one: with
// completeOnly, one not complete nor playable; with the check and without
// keepDamaged, a damaged one, unless its projector names it as its own
// (almost always a damaged movie is bytes that only begin like one, and
// its file would spend what the real movies need); without keepDamaged,
// an encrypted one, main or not (no player runs it without its key).
const char *WhyMovieLeftOut(const FoundMovie *movie, const SaveChoice *choice);

// A movie's file name, "%08X.swf" of its number: 1 and out set, or 0 when
// the number has no eight-digit name (out: kMovieNameLength + 1 bytes).
int MovieFileName(uint64_t number, char *out);
