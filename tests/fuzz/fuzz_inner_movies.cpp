// What the search for movies inside a movie stands on, over any bytes: the
// first byte picks the signature ("FWS", "CWS" or "ZWS"), the rest is the
// movie. Its check notes its parts (DefineBinaryData tags, SymbolClass and
// ExportAssets names), which must lie within the bytes walked and stay
// within their bounds; the name of every place is looked up; and a
// complete or playable compressed movie is decoded, in pieces that the
// second byte sizes, to no more than the limit given, beginning with its
// "FWS" header. No crash, no read outside what was given, no large block
// (the target runs with a malloc limit).
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <vector>

#include "core/inner_movies.h"
#include "core/movie_check.h"

static void Check(bool condition, const char *what) {
  if (!condition) {
    fprintf(stderr, "check failed: %s\n", what);
    abort();
  }
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 3) return 0;
  static const char kSignatures[3][3] = {{'F', 'W', 'S'}, {'C', 'W', 'S'}, {'Z', 'W', 'S'}};
  std::vector<unsigned char> movie(data + 2, data + size);
  size_t piece = 1 + data[1] % 64 * 97;
  memcpy(movie.data(), kSignatures[data[0] % 3], movie.size() < 3 ? movie.size() : 3);
  if (movie.size() < kLongestHeaderRead) movie.resize(kLongestHeaderRead, 0);
  MovieRules rules = RulesUpToVersion(255);
  MovieStart start;
  if (!ReadMovieStart(&rules, movie.data(), movie.size(), &start)) return 0;

  static unsigned char decoded[kDecodeBufferSize];
  static char metadata[kMetadataLimit];
  MovieParts parts;
  MovieCheck check;
  StartMovieCheck(&check, &start, movie.size(), decoded, metadata);
  GatherMovieParts(&check, &parts);
  uint64_t fed = 0;
  for (int pass = 1; pass <= 2; ++pass) {
    while (fed < check.limit) {
      size_t count = check.limit - fed < piece ? (size_t)(check.limit - fed) : piece;
      std::vector<unsigned char> bytes(movie.begin() + (long)fed, movie.begin() + (long)(fed + count));
      fed += count;
      if (!FeedMovieCheck(&check, bytes.data(), bytes.size())) break;
    }
    if (!check.again) break;
    CheckMovieAgain(&check);
    fed = 0;
  }
  uint64_t stored;
  MovieState state = FinishMovieCheck(&check, fed == movie.size(), &stored);  // it may walk the last bytes held back
  uint64_t walked = check.walk.position;

  Check(parts.binaryData.size() <= kPartsLimit && parts.names.size() <= kPartsLimit, "the parts stay bounded");
  for (const BinaryDataPart &part : parts.binaryData) {
    Check(part.from <= part.to && part.to <= walked, "a DefineBinaryData lies within the bytes walked");
    const char *name = InnerMovieName(&parts, part.from);
    Check(!name || strlen(name) <= kPartNameLimit, "a name stays within its bound");
  }
  for (const CharacterName &name : parts.names) Check(name.name.size() <= kPartNameLimit, "names are bounded");

  if (start.kind == 'F' || (state != kStateComplete && state != kStatePlayable)) return 0;
  size_t headerSize = start.kind == 'Z' ? kLzmaHeaderSize : kMovieHeaderSize;
  if (movie.size() < headerSize) return 0;
  uint64_t limit = 1 + data[1] * 4099u;
  MovieDecoding decoding;
  if (StartMovieDecoding(&decoding, &start, movie.data(), limit)) {
    std::vector<unsigned char> out(piece);
    uint64_t at = headerSize, made = 0;
    int more = 1;
    for (int rounds = 0; more && rounds < 1 << 20; ++rounds) {
      size_t count = movie.size() - at < piece ? (size_t)(movie.size() - at) : piece;
      std::vector<unsigned char> in(movie.begin() + (long)at, movie.begin() + (long)(at + count));
      size_t used, got;
      more = DecodeMovie(&decoding, in.data(), in.size(), &used, out.data(), out.size(), &got);
      Check(used <= count && got <= out.size(), "the decoder keeps to the buffers given");
      if (made == 0 && got > 0) Check(out[0] == 'F', "the decoded bytes begin as FWS");
      at += used;
      made += got;
    }
    Check(!more, "the decoding ends");
    Check(made <= limit && made == decoding.made, "no more than the limit comes out");
  }
  EndMovieDecoding(&decoding);
  return 0;
}
