#include <dirent.h>
#include <gtest/gtest.h>
#include <lzma.h>
#include <stdlib.h>
#include <string.h>
#include <zlib.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "core/movie_check.h"
#include "test_files.h"

namespace {

std::string Little32(uint32_t value) {
  std::string bytes;
  for (int i = 0; i < 4; ++i) bytes += (char)(value >> (8 * i));
  return bytes;
}

std::string Tag(unsigned code, const std::string &data) {
  unsigned length = data.size() >= 0x3F ? 0x3F : (unsigned)data.size();
  unsigned codeAndLength = code << 6 | length;
  std::string tag{(char)(codeAndLength & 0xFF), (char)(codeAndLength >> 8)};
  if (length == 0x3F) tag += Little32((uint32_t)data.size());
  return tag + data;
}

// A long tag's code and 32-bit length, without its body.
std::string LongTagHead(unsigned code, uint32_t length) {
  unsigned codeAndLength = code << 6 | 0x3F;
  return std::string{(char)(codeAndLength & 0xFF), (char)(codeAndLength >> 8)} + Little32(length);
}

const std::string kEnd("\0\0", 2);
// A rectangle of one byte (0-bit fields), frame rate 24, one frame.
const std::string kSmallestStart("\x00\x00\x18\x01\x00", 5);
// A background colour and two frames.
const std::string kMadeTags = Tag(9, "\x33\x66\x99") + Tag(1, "") + Tag(1, "");

std::string Fws(const std::string &body, uint32_t fileLength, uint8_t version = 10) {
  return "FWS" + std::string(1, (char)version) + Little32(fileLength) + body;
}

std::string Fws(const std::string &body) { return Fws(body, 8 + (uint32_t)body.size()); }

std::string Deflated(const std::string &bytes) {
  uLongf size = compressBound(bytes.size());
  std::string out(size, '\0');
  EXPECT_EQ(Z_OK, compress((Bytef *)&out[0], &size, (const Bytef *)bytes.data(), bytes.size()));
  out.resize(size);
  return out;
}

// Raw LZMA1 as "ZWS" stores it (lc 3, lp 0, pb 2, a 64 KiB dictionary);
// liblzma's LZMA1 encoder always ends it with an end marker.
struct Lzma {
  std::string properties, data;
};

Lzma LzmaWithEndMarker(const std::string &bytes) {
  lzma_options_lzma options;
  EXPECT_FALSE(lzma_lzma_preset(&options, 6));
  options.dict_size = 1 << 16;
  lzma_filter filters[2] = {{LZMA_FILTER_LZMA1, &options}, {LZMA_VLI_UNKNOWN, nullptr}};
  Lzma out;
  out.properties.resize(5);
  EXPECT_EQ(LZMA_OK, lzma_properties_encode(filters, (uint8_t *)&out.properties[0]));
  lzma_stream stream = LZMA_STREAM_INIT;
  EXPECT_EQ(LZMA_OK, lzma_raw_encoder(&stream, filters));
  out.data.resize(bytes.size() + bytes.size() / 2 + 1024);
  stream.next_in = (const uint8_t *)bytes.data();
  stream.avail_in = bytes.size();
  stream.next_out = (uint8_t *)&out.data[0];
  stream.avail_out = out.data.size();
  EXPECT_EQ(LZMA_STREAM_END, lzma_code(&stream, LZMA_FINISH));
  out.data.resize(stream.total_out);
  lzma_end(&stream);
  return out;
}

// The same movie stored as "CWS" or "ZWS" (its Version at least 13), from an
// "FWS" one; its header's FileLength whatever the "FWS" one says.
std::string Cws(const std::string &fws) { return "CWS" + fws.substr(3, 5) + Deflated(fws.substr(8)); }

std::string Zws(const std::string &fws, int64_t lengthFieldChange = 0) {
  Lzma lzma = LzmaWithEndMarker(fws.substr(8));
  char version = (char)std::max<uint8_t>((uint8_t)fws[3], 13);
  return "ZWS" + std::string(1, version) + fws.substr(4, 4) +
         Little32((uint32_t)((int64_t)lzma.data.size() + lengthFieldChange)) + lzma.properties + lzma.data;
}

std::string Stored(const std::string &fws, char kind) { return kind == 'F' ? fws : kind == 'C' ? Cws(fws) : Zws(fws); }

// A real movie ("FWS" or "CWS") as "FWS".
std::string Uncompressed(const std::string &swf) {
  if (swf.compare(0, 3, "CWS") != 0) return swf;
  uLongf size = ReadLittleEndian32((const unsigned char *)swf.data() + 4) - 8;
  std::string body(size, '\0');
  EXPECT_EQ(Z_OK, uncompress((Bytef *)&body[0], &size, (const Bytef *)swf.data() + 8, swf.size() - 8));
  body.resize(size);
  return "FWS" + swf.substr(3, 5) + body;
}

std::string RandomBytes(size_t count, unsigned seed) {
  std::mt19937 generator(seed);
  std::string bytes(count, '\0');
  for (char &byte : bytes) byte = (char)(generator() >> 24);
  return bytes;
}

struct Checked {
  bool found;  // the scan takes it for a movie at all
  MovieState state;
  uint64_t storedLength;
  const char *detail;
};

// The check of the movie at input's first byte, as the command line runs
// it: a first piece of firstPiece bytes, then pieces of `piece` bytes, each
// a copy of exactly its bytes so that the sanitizer sees a read past it.
Checked CheckInPieces(const std::string &input, size_t firstPiece, size_t piece) {
  std::vector<unsigned char> bytes(input.begin(), input.end());
  bytes.push_back(0);  // the zero after the input, as the scan has it
  MovieRules rules = RulesUpToVersion(255);
  MovieStart start;
  Checked checked = {};
  checked.found = ReadMovieStart(&rules, bytes.data(), input.size(), &start) != 0;
  if (!checked.found) return checked;
  static unsigned char decoded[kDecodeBufferSize];
  MovieCheck check;
  StartMovieCheck(&check, &start, input.size(), decoded);
  uint64_t fed = 0;
  while (fed < check.limit) {
    size_t count = std::min<uint64_t>(fed == 0 ? firstPiece : piece, check.limit - fed);
    std::vector<unsigned char> copy(bytes.begin() + (long)fed, bytes.begin() + (long)(fed + count));
    fed += count;
    if (!FeedMovieCheck(&check, copy.data(), copy.size())) break;
  }
  checked.state = FinishMovieCheck(&check, fed == input.size(), &checked.storedLength);
  checked.detail = check.detail;
  return checked;
}

Checked CheckInPieces(const std::string &input, size_t piece) { return CheckInPieces(input, piece, piece); }

const char *Name(MovieState state) { return state == kStateUnchecked ? "unchecked" : MovieStateName(state); }

// The ways the command line and the fuzz target cut a movie: byte by byte,
// its first 4096 bytes and then large pieces, and all at once.
struct Cut {
  size_t first, then;
} const kCuts[] = {{1, 1}, {7, 7}, {4096, 1 << 18}, {(size_t)-1, (size_t)-1}};

struct Expected {
  std::string what;
  std::string input;
  MovieState state;
};

void ExpectStates(const std::vector<Expected> &cases) {
  for (const Expected &c : cases) {
    for (const Cut &cut : kCuts) {
      Checked checked = CheckInPieces(c.input, cut.first, cut.then);
      ASSERT_TRUE(checked.found) << c.what;
      EXPECT_STREQ(Name(c.state), Name(checked.state)) << c.what << ", pieces of " << cut.first << " then "
                                                       << cut.then << ": " << (checked.detail ? checked.detail : "");
      EXPECT_EQ(c.state == kStateComplete ? c.input.size() : 0, checked.storedLength) << c.what;
    }
  }
}

TEST(MovieCheck, SmallestMoviesAndTagsAtTheirLimits) {
  std::string smallest = Fws(kSmallestStart + kEnd);
  ASSERT_EQ(15u, smallest.size());
  // 19 bytes come before a long tag's body, and these movies are 221 bytes
  // long: a 32-bit sum of that position and these lengths wraps to 18, 0
  // and 9, within FileLength (and the last sum is just below 2^32).
  const uint32_t kWrappingLengths[] = {0xFFFFFFFFu, 0u - 19, 0u - 10, 0u - 20};
  std::string filler = RandomBytes(200, 1);  // so that the compressed forms hold it byte for byte
  std::vector<Expected> cases;
  for (char kind : {'F', 'C', 'Z'}) {
    std::string k = std::string(" as ") + kind + "WS";
    cases.push_back({"the smallest movie" + k, Stored(smallest, kind), kStateComplete});
    // Too short to be whole, even where the input ends first.
    std::string tooShort = Stored(Fws(kSmallestStart + kEnd, 14), kind);
    cases.push_back({"FileLength 14" + k, tooShort, kStateDamaged});
    cases.push_back({"FileLength 14, cut" + k, tooShort.substr(0, tooShort.size() - 3), kStateDamaged});
    // An End tag has no body: neither with its byte nor without it.
    cases.push_back({"an End tag of length 1" + k, Stored(Fws(kSmallestStart + Tag(0, "x")), kind), kStateDamaged});
    cases.push_back({"an End tag of length 1, its byte missing" + k,
                     Stored(Fws(kSmallestStart + Tag(0, "x").substr(0, 2)), kind), kStateDamaged});
    for (uint32_t length : kWrappingLengths) {
      std::string what = "a long tag of length " + std::to_string(length) + k;
      std::string fws = Fws(kSmallestStart + LongTagHead(77, length) + filler + kEnd);
      ASSERT_EQ(221u, fws.size());
      std::string stored = Stored(fws, kind);
      cases.push_back({what, stored, kStateDamaged});
      // Cut short by the input's end, where a tag taken to fit would make it look truncated.
      cases.push_back({what + ", cut", stored.substr(0, stored.size() - 8), kStateDamaged});
    }
  }
  ExpectStates(cases);
}

// A compressed movie cut after its End tag, in what ends its stream (the
// Adler-32 of zlib, the end of the LZMA data): the file ended first.
TEST(MovieCheck, CutAfterItsEndTagIsTruncated) {
  std::string fws = Fws(kSmallestStart + kMadeTags + Tag(77, RandomBytes(300, 6)) + kEnd);
  std::vector<Expected> cases;
  for (char kind : {'C', 'Z'}) {
    std::string stored = Stored(fws, kind);
    for (size_t cut = 1; cut <= 4; ++cut)
      cases.push_back({std::string(1, kind) + "WS without its last " + std::to_string(cut) + " bytes",
                       stored.substr(0, stored.size() - cut), kStateTruncated});
  }
  ExpectStates(cases);
}

// A "CWS" whose first piece, cut right after a flush of its zlib stream,
// inflates to exactly the decode buffer (or twice it, or one byte either
// side): the inflater has all of that piece's output and wants more input.
TEST(MovieCheck, CwsPieceThatInflatesToExactlyTheDecodeBuffer) {
  std::string data = RandomBytes(3 * kDecodeBufferSize, 2);
  for (size_t i = 0; i < data.size(); i += 2) data[i] = 'a';  // compressible, and not by much
  std::string fws = Fws(kSmallestStart + Tag(77, data) + kEnd);
  std::string body = fws.substr(8);
  for (size_t flushAt : {(size_t)kDecodeBufferSize, (size_t)kDecodeBufferSize - 1, (size_t)kDecodeBufferSize + 1,
                         (size_t)2 * kDecodeBufferSize}) {
    z_stream z = {};
    ASSERT_EQ(Z_OK, deflateInit(&z, 9));
    std::string stream(compressBound(body.size()) + 64, '\0');
    z.next_out = (Bytef *)&stream[0];
    z.avail_out = (uInt)stream.size();
    z.next_in = (Bytef *)body.data();
    z.avail_in = (uInt)flushAt;
    ASSERT_EQ(Z_OK, deflate(&z, Z_SYNC_FLUSH));
    size_t cut = 8 + z.total_out;  // the first piece: all that the flush gave
    z.avail_in = (uInt)(body.size() - flushAt);
    ASSERT_EQ(Z_STREAM_END, deflate(&z, Z_FINISH));
    stream.resize(z.total_out);
    deflateEnd(&z);
    std::string cws = "CWS" + fws.substr(3, 5) + stream;
    for (size_t then : {(size_t)4096, cws.size()}) {
      Checked checked = CheckInPieces(cws + "the projector goes on", cut, then);
      EXPECT_STREQ("complete", Name(checked.state))
          << "flushed at " << flushAt << ", then pieces of " << then << ": " << (checked.detail ? checked.detail : "");
      EXPECT_EQ(cws.size(), checked.storedLength) << "flushed at " << flushAt;
    }
  }
}

// A "ZWS" whose LZMA data ends with an end marker is complete however it is
// cut: at some of these piece sizes a piece ends inside the marker.
void ExpectCompleteAtEveryPieceSize(const std::string &what, const std::string &zws) {
  std::string differing, detail;
  for (size_t piece = 1; piece <= 4096; ++piece) {
    Checked checked = CheckInPieces(zws, piece);
    if (checked.state == kStateComplete && checked.storedLength == zws.size()) continue;
    if (differing.empty()) detail = std::string(Name(checked.state)) + ", " + (checked.detail ? checked.detail : "");
    differing += " " + std::to_string(piece);
  }
  EXPECT_EQ("", differing) << what << " (" << zws.size() << " stored bytes) is not complete in pieces of these sizes; "
                           << "the first: " << detail;
}

TEST(MovieCheck, ZwsWithAnEndMarkerAtEveryPieceSize) {
  ExpectCompleteAtEveryPieceSize("a small movie", Zws(Fws(kSmallestStart + kMadeTags + kEnd)));
  // Longer than tindrel's first read of a movie, 4096 bytes.
  ExpectCompleteAtEveryPieceSize("a movie of random bytes",
                                 Zws(Fws(kSmallestStart + kMadeTags + Tag(77, RandomBytes(4100, 3)) + kEnd)));
}

// The real movies that the Python tests fetch (fixtures.real_movies), in
// the folder that ctest names; skipped only when run by hand without it.
TEST(MovieCheck, RealMoviesAsZwsAtEveryPieceSize) {
  const char *folder = getenv("TINDREL_REAL_MOVIES");
  if (!folder) GTEST_SKIP() << "TINDREL_REAL_MOVIES names no folder of real movies";
  DIR *listing = opendir(folder);
  ASSERT_NE(nullptr, listing) << folder;
  std::vector<std::string> names;
  while (const dirent *entry = readdir(listing)) {
    std::string name = entry->d_name;
    if (name.size() > 4 && name.compare(name.size() - 4, 4, ".swf") == 0) names.push_back(name);
  }
  closedir(listing);
  ASSERT_FALSE(names.empty()) << "no movies in " << folder;
  for (const std::string &name : names) {
    std::string swf = ReadBytes(std::string(folder) + "/" + name);
    ASSERT_GT(swf.size(), 8u) << name;
    ExpectCompleteAtEveryPieceSize(name, Zws(Uncompressed(swf)));
  }
}

// An LZMA data length in the header that is not the data's own: the data
// ends before it or goes on after it.
TEST(MovieCheck, ZwsWhoseLzmaLengthIsWrong) {
  // LZMA data of some 30 bytes, and of over 300.
  const std::string movies[] = {Fws(kSmallestStart + kMadeTags + kEnd),
                                Fws(kSmallestStart + kMadeTags + Tag(77, RandomBytes(300, 4)) + kEnd)};
  std::string trailer = RandomBytes(100, 5);
  for (const std::string &fws : movies) {
    for (int64_t change : {1, -10}) {
      for (const std::string &after : {std::string(), trailer}) {
        std::string input = Zws(fws, change) + after;
        for (const Cut &cut : kCuts) {
          Checked checked = CheckInPieces(input, cut.first, cut.then);
          std::string what = std::to_string(fws.size()) + " bytes, its length " + std::to_string(change) +
                             (after.empty() ? "" : ", a trailer after") + ", pieces of " + std::to_string(cut.first);
          ASSERT_TRUE(checked.found) << what;
          EXPECT_NE(kStateComplete, checked.state) << what;
          EXPECT_NE(kStateUnchecked, checked.state) << what << ": " << (checked.detail ? checked.detail : "");
          EXPECT_EQ(0u, checked.storedLength) << what;
        }
      }
    }
  }
}

}  // namespace
