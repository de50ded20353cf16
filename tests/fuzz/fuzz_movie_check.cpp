// The movie check over any bytes: the first byte picks the signature
// ("FWS", "CWS" or "ZWS"), the second the size of the pieces it is given
// in; the rest is the movie, up to the input's end, its header's Version
// and FileLength whatever the bytes say. No crash, no read outside what it
// was given, no large block (the target runs with a malloc limit), and a
// state that agrees with what it was given.
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <vector>

#include "checking/movie_check.h"

static void Check(bool condition, const char *what) {
  if (!condition) {
    fprintf(stderr, "check failed: %s\n", what);
    abort();
  }
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 2 + 3) return 0;
  static const char kSignatures[3][4] = {"FWS", "CWS", "ZWS"};
  size_t piece = 1 + data[1];
  std::vector<unsigned char> movie(data + 2, data + size);
  memcpy(movie.data(), kSignatures[data[0] % 3], 3);
  movie.push_back(0);  // the zero after the input, as the scan has it
  uint64_t inputLeft = movie.size() - 1;

  MovieRules rules = RulesUpToVersion(255);
  MovieStart start;
  if (!ReadMovieStart(&rules, movie.data(), inputLeft, &start)) return 0;
  static unsigned char decoded[kDecodeBufferSize];
  MovieCheck check;
  StartMovieCheck(&check, &start, inputLeft, decoded);
  Check(check.limit <= inputLeft, "the check wants no more than the input has");
  uint64_t fed = 0;
  while (fed < check.limit) {
    size_t count = check.limit - fed < piece ? (size_t)(check.limit - fed) : piece;
    // A copy of exactly the piece, so that the sanitizer sees any read past it.
    std::vector<unsigned char> bytes(movie.begin() + (long)fed, movie.begin() + (long)(fed + count));
    fed += count;
    if (!FeedMovieCheck(&check, bytes.data(), bytes.size())) break;
  }
  uint64_t stored;
  MovieState state = FinishMovieCheck(&check, fed == inputLeft, &stored);
  Check(state >= kStateUnchecked && state <= kStateDamaged, "one of the states");
  if (state == kStateComplete) {
    Check(stored > 0 && stored <= fed, "a complete movie lies within the bytes it was given");
    if (start.kind == 'F') Check(stored == (uint64_t)start.fileLength, "an FWS movie is its FileLength");
  } else {
    Check(stored == 0, "a stored length only for a complete movie");
  }
  if (state == kStateTruncated) Check(fed == inputLeft, "truncated only where the input ended");
  return 0;
}
