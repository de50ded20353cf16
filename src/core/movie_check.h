// Whether a movie found by the scan is whole: its stored bytes, inflated
// ("CWS", with zlib) or decoded ("ZWS", with liblzma) where they are
// compressed, must hold a tag stream whose End tag ends exactly at
// FileLength. One whose tags are whole and like a movie's
// (TagWalkLikeAMovie) but whose container is not exactly as its header says
// is playable, as the lenient Flash Player plays it: other bytes between its
// End tag and FileLength; a compressed stream that ends with the End tag
// before FileLength's bytes, or goes on after them; a zlib stream whose
// Adler-32 is wrong or missing, or that breaks after FileLength's bytes; a
// compressed stream whose tags go on past FileLength and end where it
// ends (a FileLength too small, as protectors write); an "FWS" whose file
// ends with its End tag before FileLength. The detail names the flaw. The check gathers the movie's facts as it
// goes (check.facts). The caller
// reads the movie's own bytes from the input and gives them in pieces, from
// its first byte on:
//
//   StartMovieCheck(&check, &start, bytesToTheInputsEnd, decodeBuffer, metadataBuffer);
//   while (fed < check.limit && FeedMovieCheck(&check, piece, count)) ...
//   if (check.again) { CheckMovieAgain(&check); fed = 0; and feed it again }
//   state = FinishMovieCheck(&check, fed == bytesToTheInputsEnd, &result);
#pragma once
#include <lzma.h>
#include <stddef.h>
#include <stdint.h>
#include <zlib.h>

#include "movie_facts.h"
#include "movie_start.h"
#include "tag_walk.h"

// kStateEncrypted is the survey's, never the check's: an encrypted movie
// (MovieStart.encrypted) is not checked.
enum MovieState { kStateUnchecked, kStateComplete, kStatePlayable, kStateTruncated, kStateDamaged, kStateEncrypted };

enum {
  kDecodeBufferSize = 1 << 16,      // what a compressed movie is decoded into, piece by piece
  kLzmaDictionaryLimit = 8u << 20,  // the most a "ZWS" check may take for its dictionary
  // The last bytes of "ZWS" data, given to liblzma in one call: its raw
  // decoder takes an end marker only when it comes whole in one call.
  kLzmaTailSize = 64,
};

// "complete", "playable", "truncated", "damaged", "encrypted", or none when
// unchecked.
const char *MovieStateName(MovieState state);

struct MovieCheck {
  MovieStart start;
  uint64_t inputLeft;  // the input's bytes from the movie's first on
  uint64_t limit;  // the most stored bytes the check can use: no more than the input has
  uint64_t fed;    // stored bytes given so far
  unsigned char header[kLzmaHeaderSize];
  unsigned char *decoded;  // kDecodeBufferSize bytes, the caller's
  // The most work (bytes given plus bytes walked) the check may do; past it
  // the movie is unchecked and workSpent is set. No bound unless the caller
  // lowers it after StartMovieCheck.
  uint64_t workLimit;
  int workSpent;
  uint64_t workBefore;  // done by the first pass, when this is the second
  // The movie's bytes are wanted again from the first on (CheckMovieAgain):
  // a "ZWS" whose tags go on past FileLength, where liblzma was told to
  // stop, is decoded a second time with no size told, to its data's end.
  int again;
  int secondPass;
  TagWalk walk;       // it writes into facts: a check is never used through a copy once started
  MovieFacts facts;  // what the walk found
  z_stream zlib;
  lzma_stream lzma;
  int decoderOpen;    // zlib's or liblzma's, by start.kind
  int dictionaryCut;  // the LZMA dictionary was cut to kLzmaDictionaryLimit
  uint64_t lzmaDataLength;  // as the "ZWS" header says
  unsigned char lzmaTail[kLzmaTailSize];
  uint32_t lzmaTailHave;
  int lzmaTailGiven;  // to the decoder, whole
  // "CWS": the body's last byte was asked for from what the inflater held;
  // then it was inflated, from this many stored bytes after the header.
  int lastByteAsked;
  int bodyInflated;
  uint64_t bodyInflatedFrom;
  uint64_t streamLength;  // the compressed movie's stored bytes, once its stream has ended
  uint64_t playableLength;  // the stored bytes of a playable movie
  // "WS", which every movie start holds, stands somewhere in the body
  // walked: only then may a movie start inside it (lastBodyByte carries
  // the pair across pieces).
  int bodyHoldsSignature;
  unsigned char lastBodyByte;
  int decided;        // the state is known; no more bytes are wanted
  MovieState state;
  const char *detail;  // why it is not complete (for a playable movie, its flaw), or none
};

// Readies the check of the movie whose header `start` describes, with
// inputLeft bytes of the input from its first byte on. The Metadata tag's
// text goes into metadataBuffer (kMetadataLimit bytes, or none).
void StartMovieCheck(MovieCheck *check, const MovieStart *start, uint64_t inputLeft, unsigned char *decodeBuffer,
                     char *metadataBuffer);

// After StartMovieCheck: its walk notes the movie's parts in parts
// (emptied first), for the search of the movies inside it; none: no parts.
void GatherMovieParts(MovieCheck *check, struct MovieParts *parts);

// Gives the next count stored bytes (with what was given before, at most
// check->limit). 1 while the check can use more; 0 once its state is known.
int FeedMovieCheck(MovieCheck *check, const unsigned char *bytes, size_t count);

// After FeedMovieCheck gave 0 with check->again set: readies the check to
// be given the movie's bytes once more, from its first byte on. The work
// of the first pass counts against the same limit.
void CheckMovieAgain(MovieCheck *check);

// The detail of a movie left unchecked by its work limit.
extern const char kCheckWorkBoundReached[];

// The work done so far: the bytes given plus the body bytes walked
// (inflated or decoded, for a compressed movie), a first pass's included.
uint64_t MovieCheckWork(const MovieCheck *check);

// The movie's state, after the bytes up to the input's end (inputEnded) or
// as many as the check wanted have been given. *storedLength gets the
// movie's exact stored length when it is complete; when it is playable, the
// stored bytes to write: for "FWS" up to its End tag, for "CWS" up to its
// zlib stream's end or, where the stream has no end of its own by the end
// of FileLength's bytes, up to the last stored byte the inflater needed for
// them, for "ZWS" 17 + the LZMA data's length; else 0. Releases the decoder.
MovieState FinishMovieCheck(MovieCheck *check, int inputEnded, uint64_t *storedLength);

// Opens stream as the raw LZMA decoder of a "ZWS" movie whose five
// properties bytes are at properties, its body being bodyLength bytes
// where sizeKnown (liblzma then stops there), else up to an end marker or
// the data's end; the dictionary no larger than the body, nor than
// kLzmaDictionaryLimit (*dictionaryCut says when it was cut to it). 1, 0
// when the properties are not valid, -1 without memory.
int OpenMovieLzmaDecoder(lzma_stream *stream, const unsigned char *properties, uint64_t bodyLength, int sizeKnown,
                         int *dictionaryCut);
