// The movie check over any bytes: the first byte picks the signature
// ("FWS", "CWS" or "ZWS"), the second the size of the pieces it is given
// in; the rest is the movie, up to the input's end, its header's Version
// and FileLength whatever the bytes say. No crash, no read outside what it
// was given, no large block (the target runs with a malloc limit), and a
// state that agrees with what it was given.
//
// The same movie is checked a second time in pieces of another size, which
// the third byte picks (it is the first byte of the signature, so the movie
// never sees it): 255 gives everything in one piece. How the bytes are cut
// must change neither the state, nor the stored length, nor the facts.
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <vector>

#include "core/movie_check.h"

static void Check(bool condition, const char *what) {
  if (!condition) {
    fprintf(stderr, "check failed: %s\n", what);
    abort();
  }
}

struct Checked {
  MovieState state;
  uint64_t stored;
  const char *detail;
  MovieFacts facts;  // its metadata points into metadata
  std::vector<char> metadata;
};

static bool SameFacts(const MovieFacts &a, const MovieFacts &b) {
  return a.headerRead == b.headerRead && a.xMin == b.xMin && a.xMax == b.xMax && a.yMin == b.yMin &&
         a.yMax == b.yMax && a.frameRate == b.frameRate && a.frameCount == b.frameCount &&
         a.hasBackgroundColor == b.hasBackgroundColor &&
         memcmp(a.backgroundColor, b.backgroundColor, sizeof a.backgroundColor) == 0 &&
         a.hasFileAttributes == b.hasFileAttributes && a.actionScript3 == b.actionScript3 &&
         a.usesNetwork == b.usesNetwork && a.hasMetadata == b.hasMetadata && a.metadataCut == b.metadataCut &&
         a.metadataLength == b.metadataLength && memcmp(a.metadata, b.metadata, a.metadataLength) == 0;
}

// One check of the movie in pieces of `piece` bytes, with the checks that
// hold whatever the pieces are.
static void CheckInPieces(const std::vector<unsigned char> &movie, uint64_t inputLeft, const MovieStart *start,
                          size_t piece, Checked *checked) {
  static unsigned char decoded[kDecodeBufferSize];
  checked->metadata.assign(kMetadataLimit, 0);
  MovieCheck check;
  StartMovieCheck(&check, start, inputLeft, decoded, checked->metadata.data());
  Check(check.limit <= inputLeft, "the check wants no more than the input has");
  uint64_t fed = 0;
  for (int pass = 1;; ++pass) {
    while (fed < check.limit) {
      size_t count = check.limit - fed < piece ? (size_t)(check.limit - fed) : piece;
      // A copy of exactly the piece, so that the sanitizer sees any read past it.
      std::vector<unsigned char> bytes(movie.begin() + (long)fed, movie.begin() + (long)(fed + count));
      fed += count;
      if (!FeedMovieCheck(&check, bytes.data(), bytes.size())) break;
    }
    if (!check.again) break;
    Check(pass == 1 && start->kind == 'Z', "only a ZWS is checked again, and only once");
    CheckMovieAgain(&check);
    fed = 0;
  }
  Checked &c = *checked;
  c.state = FinishMovieCheck(&check, fed == inputLeft, &c.stored);
  c.detail = check.detail;
  c.facts = check.facts;
  Check(c.state >= kStateUnchecked && c.state <= kStateDamaged, "one of the states");
  if (c.state == kStateComplete) {
    Check(c.stored > 0 && c.stored <= fed, "a complete movie lies within the bytes it was given");
    if (start->kind == 'F') Check(c.stored == (uint64_t)start->fileLength, "an FWS movie is its FileLength");
  } else if (c.state == kStatePlayable) {
    Check(c.detail != nullptr, "a playable movie's flaw is named");
    // A "ZWS" one may be known before all its LZMA data is given (its data
    // goes on past its tags' end), but lies within the input all the same.
    Check(c.stored > kMovieHeaderSize && c.stored <= (start->kind == 'Z' ? inputLeft : fed),
          "a playable movie lies within the bytes it was given");
    if (start->kind == 'F') Check(c.stored < (uint64_t)start->fileLength, "an FWS one ends before its FileLength");
    if (start->kind == 'Z') Check(c.stored == start->writeLength, "a ZWS one is its LZMA data");
  } else {
    Check(c.stored == 0, "a stored length only for a complete or playable movie");
  }
  if (c.state == kStateComplete || c.state == kStatePlayable)
    Check(c.facts.headerRead, "a whole movie's header was read");
  if (c.state == kStateTruncated) Check(fed == inputLeft, "truncated only where the input ended");
  Check(c.facts.metadataLength <= kMetadataLimit, "no more metadata than its bound");
  Check(!c.facts.metadataCut || c.facts.metadataLength + 3 >= kMetadataLimit,
        "cut metadata fills its bound, but for a character that it would split");
  Check(c.facts.hasMetadata || c.facts.metadataLength == 0, "metadata only from a Metadata tag");
  for (uint32_t i = 0; i < c.facts.metadataLength; ++i) Check(c.facts.metadata[i] != 0, "a STRING's text has no NUL");
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 2 + 3) return 0;
  static const char kSignatures[3][4] = {"FWS", "CWS", "ZWS"};
  size_t piece = 1 + data[1];
  size_t otherPiece = data[2] == 255 ? size : 1 + data[2];
  std::vector<unsigned char> movie(data + 2, data + size);
  memcpy(movie.data(), kSignatures[data[0] % 3], 3);
  movie.push_back(0);  // the zero after the input, as the scan has it
  uint64_t inputLeft = movie.size() - 1;

  MovieRules rules = RulesUpToVersion(255);
  MovieStart start;
  if (!ReadMovieStart(&rules, movie.data(), inputLeft, &start)) return 0;
  static Checked first, second;
  CheckInPieces(movie, inputLeft, &start, piece, &first);
  if (otherPiece == piece) return 0;
  CheckInPieces(movie, inputLeft, &start, otherPiece, &second);
  if (first.state != second.state || first.stored != second.stored) {
    fprintf(stderr, "pieces of %zu: %s, %llu stored bytes (%s); pieces of %zu: %s, %llu stored bytes (%s)\n", piece,
            MovieStateName(first.state) ? MovieStateName(first.state) : "unchecked",
            (unsigned long long)first.stored, first.detail ? first.detail : "", otherPiece,
            MovieStateName(second.state) ? MovieStateName(second.state) : "unchecked",
            (unsigned long long)second.stored, second.detail ? second.detail : "");
    Check(false, "the same state and stored length however the bytes are cut");
  }
  Check(SameFacts(first.facts, second.facts), "the same facts however the bytes are cut");
  return 0;
}
