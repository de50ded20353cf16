// What one input's movies are, for every front end: each start the scan
// finds, checked against its own bytes, with its facts and the SHA-256 of
// what it stores, and the input's main movie (the one its projector trailer
// names, or else the largest complete one). The front end reads the bytes;
// the survey says which it wants:
//
//   StartSurvey(&survey, inputSize, check, tail, tailSize, &buffers);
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

// One movie as found and checked.
struct FoundMovie {
  uint64_t number;  // from 1, in the input's order
  uint64_t offset;
  unsigned char signature[3];
  MovieStart start;         // start.writeLength: the bytes to write
  int runsPastEnd;          // its FileLength reaches past the input's end
  MovieState state;         // kStateUnchecked without the check
  uint64_t storedLength;    // its exact stored length when whole, else 0
  const char *stateDetail;  // why it is not complete, where that is known
  int main;                 // the projector's own movie, as its trailer says
  int hasSha256;            // of its stored bytes, when the check read them whole
  unsigned char sha256[32];
  MovieFacts facts;  // headerRead 0 without the check; its metadata stays in the buffer until the next check
};

// The input's main movie, once the survey has ended.
struct MainChoice {
  uint64_t number;     // 0 when there is none
  const char *by;      // "trailer" or "size", or none
  uint64_t offset, length;  // its bytes
};

struct SurveyBuffers {
  unsigned char *piece;  // where the front end reads what the check wants
  size_t pieceSize;      // kSurveyFirstPiece bytes at least
  unsigned char *decoded;  // kDecodeBufferSize bytes
  char *metadata;          // kMetadataLimit bytes, a movie's Metadata text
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

struct Survey {
  uint64_t inputSize;
  int check;  // each movie is checked; else only found
  SurveyBuffers buffers;
  uint64_t checkWorkGiven;  // at the start
  uint64_t checkWorkLeft;   // what the checks of the later movies may still do
  // Set by the movie whose check reached the bound of work: the number of
  // the first movie left unchecked by it.
  uint64_t firstUncheckedByBound;
  int hasTrailer;  // the input ends with a projector's trailer that says
  uint64_t trailerOffset, trailerLength;  // where its own movie is
  uint64_t movieCount;
  MainChoice main;     // the trailer's once met, or else the largest complete one so far
  int wholeMovieSeen;  // a complete or playable one, or without the check, any
  // The movie being checked.
  FoundMovie *movie;
  MovieCheck movieCheck;
  int checking;     // its check wants more bytes
  uint64_t fed;     // bytes of it given so far
  uint64_t hashed;  // of which the SHA-256 has taken
  size_t lastPiece;
  struct sha256_ctx hash;
};

// Readies the survey of an input of inputSize bytes; tail holds its last
// tailSize bytes (kTrailerReadSize, or all when it has fewer; 0 when they
// could not be read), for the trailer.
void StartSurvey(Survey *survey, uint64_t inputSize, int check, const unsigned char *tail, uint32_t tailSize,
                 const SurveyBuffers *buffers);

// The same with the checks given workLeft to do, in place of the bound the
// input's size gives: for inputs that share one bound (an archive's
// members share their FILE's).
void StartSurveyWithWork(Survey *survey, uint64_t inputSize, int check, const unsigned char *tail,
                         uint32_t tailSize, const SurveyBuffers *buffers, uint64_t workLeft);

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
// check then ends with what it had).
void GiveMovieBytes(Survey *survey, size_t got);

// Ends the movie: its state, stored length, facts, SHA-256, and whether it
// is the main movie. 1 when its check reached the bound of work, which
// leaves the later movies unchecked (firstUncheckedByBound says from which).
int EndSurveyedMovie(Survey *survey);

// The main movie, once every start is ended.
void EndSurvey(Survey *survey, MainChoice *main);

// A movie's file name, "%08X.swf" of its number: 1 and out set, or 0 when
// the number has no eight-digit name (out: kMovieNameLength + 1 bytes).
int MovieFileName(uint64_t number, char *out);
