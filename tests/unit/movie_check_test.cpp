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
#include "core/movie_survey.h"
#include "core/projector_trailer.h"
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

// Without an end marker (LZMA1EXT's encoder leaves it out), as the
// decoder must be told the size to take.
Lzma LzmaWithEndMarker(const std::string &bytes, bool endMarker = true) {
  lzma_options_lzma options;
  EXPECT_FALSE(lzma_lzma_preset(&options, 6));
  options.dict_size = 1 << 16;
  options.ext_flags = 0;
  lzma_filter filters[2] = {{endMarker ? LZMA_FILTER_LZMA1 : LZMA_FILTER_LZMA1EXT, &options},
                            {LZMA_VLI_UNKNOWN, nullptr}};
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

std::string Zws(const std::string &fws, int64_t lengthFieldChange = 0, bool endMarker = true) {
  Lzma lzma = LzmaWithEndMarker(fws.substr(8), endMarker);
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

// What inflating the first `count` bytes of a zlib stream gives, all of them
// at once, as a player that is given the file does.
std::string InflatedPrefix(const std::string &stream, size_t count) {
  z_stream z = {};
  EXPECT_EQ(Z_OK, inflateInit(&z));
  std::string out;
  std::vector<unsigned char> chunk(1 << 16);
  z.next_in = (Bytef *)stream.data();
  z.avail_in = (uInt)count;
  for (;;) {
    z.next_out = chunk.data();
    z.avail_out = (uInt)chunk.size();
    int result = inflate(&z, Z_NO_FLUSH);
    out.append((const char *)chunk.data(), chunk.size() - z.avail_out);
    if (result != Z_OK || z.avail_out != 0) break;
  }
  inflateEnd(&z);
  return out;
}

// The fewest first bytes of a zlib stream that inflate to at least `wanted`
// bytes (what more bytes give never shrinks, so a halving search finds it).
size_t FewestBytesThatInflateTo(const std::string &stream, size_t wanted) {
  size_t low = 0, high = stream.size();
  EXPECT_LE(wanted, InflatedPrefix(stream, high).size());
  while (low < high) {
    size_t middle = low + (high - low) / 2;
    if (InflatedPrefix(stream, middle).size() >= wanted) high = middle;
    else low = middle + 1;
  }
  return low;
}

// The real movies that the Python tests fetch (fixtures.real_movies), by
// name, from the folder that ctest names; none when run by hand without it.
std::vector<std::pair<std::string, std::string>> RealMovies() {
  std::vector<std::pair<std::string, std::string>> movies;
  const char *folder = getenv("TINDREL_REAL_MOVIES");
  if (!folder) return movies;
  DIR *listing = opendir(folder);
  EXPECT_NE(nullptr, listing) << folder;
  if (!listing) return movies;
  while (const dirent *entry = readdir(listing)) {
    std::string name = entry->d_name;
    if (name.size() > 4 && name.compare(name.size() - 4, 4, ".swf") == 0)
      movies.push_back({name, ReadBytes(std::string(folder) + "/" + name)});
  }
  closedir(listing);
  std::sort(movies.begin(), movies.end());
  EXPECT_FALSE(movies.empty()) << "no movies in " << folder;
  return movies;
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
  MovieFacts facts;      // its metadata pointer is left dangling
  std::string metadata;  // the text kept
};

// The check of the movie at input's first byte, as the command line runs
// it: a first piece of firstPiece bytes, then pieces of `piece` bytes, each
// a copy of exactly its bytes so that the sanitizer sees a read past it.
// The Metadata tag's text goes into a buffer of its own unless told not to.
Checked CheckInPieces(const std::string &input, size_t firstPiece, size_t piece, bool keepMetadata = true) {
  std::vector<unsigned char> bytes(input.begin(), input.end());
  bytes.push_back(0);  // the zero after the input, as the scan has it
  MovieRules rules = RulesUpToVersion(255);
  MovieStart start;
  Checked checked = {};
  checked.found = ReadMovieStart(&rules, bytes.data(), input.size(), &start) != 0;
  if (!checked.found) return checked;
  static unsigned char decoded[kDecodeBufferSize];
  std::vector<char> metadata(kMetadataLimit);  // exactly its bound, so that the sanitizer sees a write past it
  MovieCheck check;
  StartMovieCheck(&check, &start, input.size(), decoded, keepMetadata ? metadata.data() : nullptr);
  uint64_t fed = 0;
  for (;;) {
    while (fed < check.limit) {
      size_t count = std::min<uint64_t>(fed == 0 ? firstPiece : piece, check.limit - fed);
      std::vector<unsigned char> copy(bytes.begin() + (long)fed, bytes.begin() + (long)(fed + count));
      fed += count;
      if (!FeedMovieCheck(&check, copy.data(), copy.size())) break;
    }
    if (!check.again) break;
    CheckMovieAgain(&check);  // its bytes once more, from the first
    fed = 0;
  }
  checked.state = FinishMovieCheck(&check, fed == input.size(), &checked.storedLength);
  checked.detail = check.detail;
  checked.facts = check.facts;
  checked.metadata.assign(metadata.data(), check.facts.metadataLength);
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
  uint64_t storedLength = 0;  // of a playable movie; a complete one is all of input
};

void ExpectStates(const std::vector<Expected> &cases) {
  for (const Expected &c : cases) {
    for (const Cut &cut : kCuts) {
      Checked checked = CheckInPieces(c.input, cut.first, cut.then);
      ASSERT_TRUE(checked.found) << c.what;
      EXPECT_STREQ(Name(c.state), Name(checked.state)) << c.what << ", pieces of " << cut.first << " then "
                                                       << cut.then << ": " << (checked.detail ? checked.detail : "");
      uint64_t stored = c.state == kStateComplete ? c.input.size() : c.state == kStatePlayable ? c.storedLength : 0;
      EXPECT_EQ(stored, checked.storedLength) << c.what << ", pieces of " << cut.first;
      if (c.state == kStatePlayable) EXPECT_NE(nullptr, checked.detail) << c.what << ": its flaw is named";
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
// Adler-32 of zlib, the end of the LZMA data): the file ended first. A
// "CWS" movie has all its body then, and is playable as the fewest stored
// bytes that give it; a "ZWS" one is truncated, as is a "CWS" one whose
// tags are not a movie's (no ShowFrame).
TEST(MovieCheck, CutAfterItsEndTag) {
  std::string metadata = Tag(77, RandomBytes(300, 6));
  std::string movie = Fws(kSmallestStart + kMadeTags + metadata + kEnd);
  std::string noFrame = Fws(kSmallestStart + Tag(9, "\x33\x66\x99") + metadata + kEnd);
  std::vector<Expected> cases;
  for (const std::string &fws : {movie, noFrame}) {
    for (char kind : {'C', 'Z'}) {
      std::string stored = Stored(fws, kind);
      for (size_t cut = 1; cut <= 4; ++cut) {
        std::string what = std::string(1, kind) + "WS without its last " + std::to_string(cut) + " bytes" +
                           (fws == noFrame ? ", no ShowFrame" : "");
        if (kind == 'C' && fws == movie) {
          size_t fewest = FewestBytesThatInflateTo(stored.substr(8), fws.size() - 8);
          EXPECT_EQ(fws.substr(8), InflatedPrefix(stored.substr(8), fewest).substr(0, fws.size() - 8));
          cases.push_back({what, stored.substr(0, stored.size() - cut), kStatePlayable, 8 + fewest});
        } else {
          cases.push_back({what, stored.substr(0, stored.size() - cut), kStateTruncated});
        }
      }
    }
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
  if (!getenv("TINDREL_REAL_MOVIES")) GTEST_SKIP() << "TINDREL_REAL_MOVIES names no folder of real movies";
  for (const auto &movie : RealMovies()) {
    ASSERT_GT(movie.second.size(), 8u) << movie.first;
    ExpectCompleteAtEveryPieceSize(movie.first, Zws(Uncompressed(movie.second)));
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

// A frame rectangle of fields of `bits` bits, most significant bit first.
std::string Rectangle(unsigned bits, int64_t xMin, int64_t xMax, int64_t yMin, int64_t yMax) {
  std::vector<int> stream;
  for (int i = 4; i >= 0; --i) stream.push_back((bits >> i) & 1);
  for (int64_t value : {xMin, xMax, yMin, yMax})
    for (int i = (int)bits - 1; i >= 0; --i) stream.push_back((int)(((uint64_t)value >> i) & 1));
  while (stream.size() % 8) stream.push_back(0);
  std::string bytes;
  for (size_t i = 0; i < stream.size(); i += 8) {
    int byte = 0;
    for (size_t k = 0; k < 8; ++k) byte = byte << 1 | stream[i + k];
    bytes += (char)byte;
  }
  return bytes;
}

std::string FrameFields(uint16_t rate, uint16_t count) {
  return std::string{(char)(rate & 0xFF), (char)(rate >> 8), (char)(count & 0xFF), (char)(count >> 8)};
}

// The facts in one line, so that a difference shows whole.
std::string Described(const MovieFacts &facts) {
  char line[400];
  snprintf(line, sizeof line,
           "header %d: %lld %lld %lld %lld, rate %u, %u frames; colour %d %02x%02x%02x; attributes %d as3 %d "
           "network %d; metadata %d, %u bytes%s",
           facts.headerRead, (long long)facts.xMin, (long long)facts.xMax, (long long)facts.yMin,
           (long long)facts.yMax, facts.frameRate, facts.frameCount, facts.hasBackgroundColor,
           facts.backgroundColor[0], facts.backgroundColor[1], facts.backgroundColor[2], facts.hasFileAttributes,
           facts.actionScript3, facts.usesNetwork, facts.hasMetadata, facts.metadataLength,
           facts.metadataCut ? ", cut" : "");
  return line;
}

// Text without a NUL, as a Metadata tag holds it.
std::string Text(size_t count, unsigned seed) {
  std::string text = RandomBytes(count, seed);
  for (char &byte : text)
    if (byte == 0) byte = 'x';
  return text;
}

TEST(MovieFacts, OfMadeMoviesEachWayStoredAndCut) {
  const std::string stage = Rectangle(15, 0, 11000, 0, 8000) + FrameFields(24 << 8, 1);
  const std::string colour = Tag(9, "\x33\x66\x99"), frame = Tag(1, "");
  const std::string full = Text(kMetadataLimit, 8), longer = Text(kMetadataLimit + 40000, 9);
  struct Case {
    const char *what;
    std::string body;  // without the End tag
    std::string facts;
    std::string metadata = "";
  } cases[] = {
      {"a 550 x 400 stage, no FileAttributes, no Metadata", stage + colour + frame,
       "header 1: 0 11000 0 8000, rate 6144, 1 frames; colour 1 336699; attributes 0 as3 0 network 0; "
       "metadata 0, 0 bytes"},
      {"negative minimums, a rate with a fraction, AS3 and UseNetwork",
       Rectangle(12, -100, 2000, -2048, 2047) + FrameFields(0x1DF8, 2) + Tag(69, std::string("\x09\0\0\0", 4)) +
           Tag(9, "\x01\x02\x03") + frame + frame,
       "header 1: -100 2000 -2048 2047, rate 7672, 2 frames; colour 1 010203; attributes 1 as3 1 network 1; "
       "metadata 0, 0 bytes"},
      {"31-bit fields, no SetBackgroundColor, AS3 alone",
       Rectangle(31, -(1 << 30), (1 << 30) - 1, -1, 0) + FrameFields(1, 65535) + Tag(69, std::string("\x08\0\0\0", 4)) +
           frame,
       "header 1: -1073741824 1073741823 -1 0, rate 1, 65535 frames; colour 0 000000; attributes 1 as3 1 network 0; "
       "metadata 0, 0 bytes"},
      {"fields of 0 bits; only the first SetBackgroundColor and FileAttributes count",
       Rectangle(0, 0, 0, 0, 0) + FrameFields(0xFFFF, 0) + Tag(69, std::string("\x11\0\0\0", 4)) + colour +
           Tag(69, std::string("\x08\0\0\0", 4)) + Tag(9, "\xAA\xBB\xCC") + frame,
       "header 1: 0 0 0 0, rate 65535, 0 frames; colour 1 336699; attributes 1 as3 0 network 1; metadata 0, 0 bytes"},
      {"a SetBackgroundColor of two bytes, and one after it; a FileAttributes with no body",
       stage + Tag(9, "\x01\x02") + colour + Tag(69, "") + Tag(69, std::string("\x09\0\0\0", 4)) + frame,
       "header 1: 0 11000 0 8000, rate 6144, 1 frames; colour 0 010200; attributes 0 as3 0 network 0; "
       "metadata 0, 0 bytes"},
      {"a short Metadata, its NUL left out, and a second one", stage + Tag(77, std::string("<rdf:RDF/>\0", 11)) +
           Tag(77, "second") + frame,
       "header 1: 0 11000 0 8000, rate 6144, 1 frames; colour 0 000000; attributes 0 as3 0 network 0; "
       "metadata 1, 10 bytes", "<rdf:RDF/>"},
      {"a Metadata cut at its first NUL", stage + Tag(77, std::string("abc\0def\0", 8)) + frame,
       "header 1: 0 11000 0 8000, rate 6144, 1 frames; colour 0 000000; attributes 0 as3 0 network 0; "
       "metadata 1, 3 bytes", "abc"},
      {"an empty Metadata", stage + frame + Tag(77, ""),
       "header 1: 0 11000 0 8000, rate 6144, 1 frames; colour 0 000000; attributes 0 as3 0 network 0; "
       "metadata 1, 0 bytes"},
      {"a Metadata of exactly 64 KiB and its NUL", stage + Tag(77, full + std::string(1, '\0')) + frame,
       "header 1: 0 11000 0 8000, rate 6144, 1 frames; colour 0 000000; attributes 0 as3 0 network 0; "
       "metadata 1, 65536 bytes", full},
      {"a Metadata of exactly 64 KiB without a NUL", stage + frame + Tag(77, full),
       "header 1: 0 11000 0 8000, rate 6144, 1 frames; colour 0 000000; attributes 0 as3 0 network 0; "
       "metadata 1, 65536 bytes", full},
      {"a Metadata of 64 KiB and 1 byte", stage + Tag(77, full + "z") + frame,
       "header 1: 0 11000 0 8000, rate 6144, 1 frames; colour 0 000000; attributes 0 as3 0 network 0; "
       "metadata 1, 65536 bytes, cut", full},
      {"a longer Metadata", stage + colour + Tag(77, longer + std::string(1, '\0')) + frame,
       "header 1: 0 11000 0 8000, rate 6144, 1 frames; colour 1 336699; attributes 0 as3 0 network 0; "
       "metadata 1, 65536 bytes, cut", longer.substr(0, kMetadataLimit)},
  };
  for (const Case &c : cases) {
    std::string fws = Fws(c.body + kEnd);
    for (char kind : {'F', 'C', 'Z'}) {
      std::string stored = Stored(fws, kind);
      for (const Cut &cut : kCuts) {
        std::string what = std::string(c.what) + " as " + kind + "WS, pieces of " + std::to_string(cut.first);
        Checked checked = CheckInPieces(stored, cut.first, cut.then);
        EXPECT_STREQ("complete", Name(checked.state)) << what;
        EXPECT_EQ(c.facts, Described(checked.facts)) << what;
        EXPECT_TRUE(c.metadata == checked.metadata) << what;
      }
      // Without a buffer, no text is kept, and the rest is the same.
      Checked checked = CheckInPieces(stored, 4096, 1 << 18, false);
      std::string facts = c.facts;
      facts.replace(facts.find(", ", facts.find("metadata")), std::string::npos,
                    std::string(", 0 bytes") + (c.facts.find(", cut") != std::string::npos ? ", cut" : ""));
      EXPECT_EQ(facts, Described(checked.facts)) << c.what << " as " << kind << "WS, with no buffer";
    }
  }
}

// A movie cut short, or broken in its tags, has the facts of the tags
// before; one that stops before its frame fields has none.
TEST(MovieFacts, OfMoviesThatAreNotWhole) {
  std::string rectangle = Rectangle(15, -20, 11000, 0, 8000);
  std::string fws = Fws(rectangle + FrameFields(0x0C80, 9) + Tag(9, "\x33\x66\x99") + Tag(77, Text(5000, 10)) +
                        Tag(1, "") + kEnd);
  size_t inMetadata = 8 + rectangle.size() + 4 + 5 + 6 + 1000;
  struct Case {
    std::string what, input;
    MovieState state;
    std::string facts;
  } cases[] = {
      {"cut in its rectangle", fws.substr(0, 8 + 3), kStateTruncated,
       "header 0: 0 0 0 0, rate 0, 0 frames; colour 0 000000; attributes 0 as3 0 network 0; metadata 0, 0 bytes"},
      {"cut in its Metadata", fws.substr(0, inMetadata), kStateTruncated,
       "header 1: -20 11000 0 8000, rate 3200, 9 frames; colour 1 336699; attributes 0 as3 0 network 0; "
       "metadata 1, 1000 bytes"},
      // A tag that does not fit is not the movie's.
      {"its Metadata too long for FileLength", Fws(fws.substr(8, inMetadata - 8 - 1000)), kStateDamaged,
       "header 1: -20 11000 0 8000, rate 3200, 9 frames; colour 1 336699; attributes 0 as3 0 network 0; "
       "metadata 0, 0 bytes"},
  };
  for (const Case &c : cases) {
    for (const Cut &cut : kCuts) {
      Checked checked = CheckInPieces(c.input, cut.first, cut.then);
      EXPECT_STREQ(Name(c.state), Name(checked.state)) << c.what;
      EXPECT_EQ(c.facts, Described(checked.facts)) << c.what << ", pieces of " << cut.first;
    }
  }
}

TEST(MovieFacts, TextsOfPixelsAndFrameRates) {
  struct Pixels {
    int64_t twips;
    const char *text;
  } pixels[] = {
      {0, "0"},
      {11000, "550"},
      {550, "27.5"},
      {-1, "-0.05"},
      {3, "0.15"},
      {19, "0.95"},
      {-20, "-1"},
      {-30, "-1.5"},
      {-(1 << 30), "-53687091.2"},
      {(1 << 30) - 1, "53687091.15"},
      {INT64_MAX, "461168601842738790.35"},
      {INT64_MIN, "-461168601842738790.4"},
  };
  for (const Pixels &p : pixels) {
    char text[kPixelsTextSize];
    FormatPixels(p.twips, text, sizeof text);
    EXPECT_STREQ(p.text, text) << p.twips;
  }
  struct Rate {
    uint16_t fixed88;
    const char *text;
  } rates[] = {
      {24 << 8, "24"},      {0x1DF8, "29.96875"}, {1, "0.00390625"}, {0xFFFF, "255.99609375"},
      {0, "0"},             {0x0C80, "12.5"},     {0x0040, "0.25"},  {0x0110, "1.0625"},
  };
  for (const Rate &r : rates) {
    char text[kFrameRateTextSize];
    FormatFrameRate(r.fixed88, text, sizeof text);
    EXPECT_STREQ(r.text, text) << r.fixed88;
  }
  // A text longer than its room is cut to fit, with its NUL.
  char small[4] = {'x', 'x', 'x', 'x'};
  FormatPixels(-11000, small, sizeof small);
  EXPECT_STREQ("-55", small);
  FormatFrameRate(0x1DF8, small, sizeof small);
  EXPECT_STREQ("29.", small);
}

// The ways a movie's container may differ from its header while its tags
// are whole, as Flash Player plays it, and the stored bytes of each: what
// `tindrel` writes. From a whole "FWS" movie.
struct Quirk {
  std::string what, input;
  uint64_t storedLength;  // when it is playable
  bool cutShort;          // the input ends inside its stream, before any more than the body
};

std::vector<Quirk> Quirks(const std::string &fws) {
  std::string body = fws.substr(8);
  uint32_t fileLength = (uint32_t)fws.size();
  std::string junk = RandomBytes(300, 7);
  std::string trailer = "what follows it in the projector";
  std::string cws = Cws(fws), zws = Zws(fws);
  std::string wrongCheck = cws;
  wrongCheck.back() ^= 0x10;
  std::string goesOn = "CWS" + fws.substr(3, 5) + Deflated(body + junk);
  size_t cwsBody = FewestBytesThatInflateTo(cws.substr(8), body.size());
  size_t goesOnBody = FewestBytesThatInflateTo(goesOn.substr(8), body.size());
  // What is written holds the whole body.
  EXPECT_EQ(body, InflatedPrefix(cws.substr(8), cwsBody).substr(0, body.size()));
  EXPECT_EQ(body, InflatedPrefix(goesOn.substr(8), goesOnBody).substr(0, body.size()));
  std::string cwsJunk = Cws(Fws(body + junk)), zwsJunk = Zws(Fws(body + junk));
  std::string zwsGoesOn = Zws(Fws(body + junk, fileLength));
  return {
      {"FWS, its FileLength 1 more", Fws(body, fileLength + 1) + trailer, fileLength, false},
      {"FWS, junk after its End tag up to its FileLength", Fws(body + junk), fileLength, false},
      {"CWS, its FileLength 1 more", Cws(Fws(body, fileLength + 1)) + trailer, cws.size(), false},
      {"CWS, its FileLength 300 more", Cws(Fws(body, fileLength + 300)) + trailer, cws.size(), false},
      {"CWS, junk after its End tag in its stream", cwsJunk + trailer, cwsJunk.size(), false},
      {"CWS, a wrong Adler-32", wrongCheck + trailer, cws.size(), false},
      {"CWS, no Adler-32: the file ends", cws.substr(0, cws.size() - 4), 8 + cwsBody, true},
      {"CWS, half its Adler-32: the file ends", cws.substr(0, cws.size() - 2), 8 + cwsBody, true},
      {"CWS, its stream goes on past its FileLength", goesOn + trailer, 8 + goesOnBody, false},
      {"CWS, its stream goes on, then the file ends", goesOn.substr(0, goesOn.size() - 3), 8 + goesOnBody, false},
      {"ZWS, its FileLength 1 more", Zws(Fws(body, fileLength + 1)) + trailer, zws.size(), false},
      {"ZWS, its FileLength 300 more", Zws(Fws(body, fileLength + 300)) + trailer, zws.size(), false},
      {"ZWS, junk after its End tag in its data", zwsJunk + trailer, zwsJunk.size(), false},
      {"ZWS, its data goes on past its FileLength", zwsGoesOn + trailer, zwsGoesOn.size(), false},
  };
}

void ExpectPlayable(const std::string &name, const std::string &fws) {
  Checked whole = CheckInPieces(fws, 4096, 1 << 18);
  ASSERT_STREQ("complete", Name(whole.state)) << name;
  std::vector<Expected> cases;
  for (const Quirk &q : Quirks(fws)) {
    cases.push_back({name + ", " + q.what, q.input, kStatePlayable, q.storedLength});
    // Its facts are its tags', whatever the container.
    Checked checked = CheckInPieces(q.input, 7, 7);
    EXPECT_EQ(Described(whole.facts), Described(checked.facts)) << name << ", " << q.what;
  }
  ExpectStates(cases);
}

TEST(MovieCheck, PlayableMadeMovies) {
  ExpectPlayable("a made movie", Fws(kSmallestStart + kMadeTags + Tag(77, RandomBytes(300, 11)) + kEnd));
  ExpectPlayable("the smallest movie with a frame", Fws(kSmallestStart + Tag(1, "") + kEnd));
  ExpectPlayable("a movie of Flex's tags",
                 Fws(kSmallestStart + Tag(69, std::string("\x08\0\0\0", 4)) + Tag(41, std::string(26, 'p')) +
                     Tag(63, std::string(16, 'd')) + Tag(82, RandomBytes(2000, 12)) + Tag(1, "") + kEnd));
}

TEST(MovieCheck, PlayableRealMovies) {
  if (!getenv("TINDREL_REAL_MOVIES")) GTEST_SKIP() << "TINDREL_REAL_MOVIES names no folder of real movies";
  for (const auto &movie : RealMovies()) ExpectPlayable(movie.first, Uncompressed(movie.second));
}

// The same quirks where the tags are not a movie's, as in chance bytes that
// begin like a movie: damaged, or truncated where the file ends inside the
// stream, as before.
TEST(MovieCheck, QuirksOfWhatIsNotAMovieAreNotPlayable) {
  std::string metadata = Tag(77, RandomBytes(300, 13));
  const std::string colour = Tag(9, "\x33\x66\x99"), frame = Tag(1, "");
  struct Case {
    const char *what;
    std::string tags;
  } cases[] = {
      {"no ShowFrame", colour + metadata},
      {"a ShowFrame with a body", colour + Tag(1, "x") + metadata},
      {"tag code 30", Tag(30, "ab") + frame + metadata},
      {"tag code 95", frame + Tag(95, "") + metadata},
      {"tag code 1023", frame + metadata + Tag(1023, "abc")},
  };
  std::vector<Expected> expected;
  for (const Case &c : cases) {
    for (const Quirk &q : Quirks(Fws(kSmallestStart + c.tags + kEnd)))
      expected.push_back({std::string(c.what) + ", " + q.what, q.input, q.cutShort ? kStateTruncated : kStateDamaged});
  }
  // Random bytes after each header, with an End tag and a ShowFrame in them.
  for (unsigned seed = 0; seed < 40; ++seed) {
    std::string fws = Fws(RandomBytes(200, 100 + seed) + Tag(1, "") + kEnd);
    for (const Quirk &q : Quirks(fws)) {
      if (q.cutShort) continue;  // may well be truncated
      Checked checked = CheckInPieces(q.input, 4096, 1 << 18);
      EXPECT_NE(kStatePlayable, checked.state) << "random bytes " << seed << ", " << q.what;
      EXPECT_NE(kStateComplete, checked.state) << "random bytes " << seed << ", " << q.what;
    }
  }
  ExpectStates(expected);
}

// A compressed movie whose FileLength is less than its tags, as protectors
// write it: its tags go on past FileLength and end where its stream ends.
// It is playable as its stored bytes; where the tags end before the
// stream, or are not a movie's, or the file ends first, it is damaged.
TEST(MovieCheck, CompressedTagsPastTheirFileLength) {
  const std::string body = kSmallestStart + kMadeTags + Tag(77, RandomBytes(300, 20)) + Tag(1, "") + kEnd;
  const uint32_t length = 8 + (uint32_t)body.size();
  const std::string trailer = RandomBytes(500, 21);
  struct Kind {
    char kind;
    uint8_t version;
    bool endMarker;
  } kinds[] = {{'C', 6, true}, {'C', 14, true}, {'C', 16, true}, {'C', 27, true}, {'Z', 14, true}, {'Z', 17, true},
               {'Z', 17, false}};
  auto stored = [](const Kind &k, const std::string &fws) { return k.kind == 'C' ? Cws(fws) : Zws(fws, 0, k.endMarker); };
  std::vector<Expected> cases;
  for (const Kind &k : kinds) {
    std::string named = std::string(1, k.kind) + "WS v" + std::to_string(k.version) + (k.endMarker ? "" : " without an end marker");
    // Short by the End tag alone (the tags end at FileLength but for it), by part of a tag, by all but the smallest.
    for (uint32_t less : {2u, 16u, 300u, length - 15}) {
      std::string movie = stored(k, Fws(body, length - less, k.version));
      std::string what = named + ", FileLength " + std::to_string(less) + " less";
      cases.push_back({what, movie, kStatePlayable, movie.size()});
      cases.push_back({what + ", other bytes after it", movie + trailer, kStatePlayable, movie.size()});
      // Cut short where its tags are past FileLength; else it looks cut before FileLength's bytes.
      if (less >= 300) cases.push_back({what + ", cut short", movie.substr(0, movie.size() - 10), kStateDamaged});
    }
    uint32_t fileLength = length - 16;
    cases.push_back({named + ", its stream going on after its End tag",
                     stored(k, Fws(body + "other bytes in its stream", fileLength, k.version)) + trailer, kStateDamaged});
    cases.push_back({named + ", no ShowFrame",
                     stored(k, Fws(kSmallestStart + Tag(77, RandomBytes(300, 20)) + kEnd, fileLength, k.version)) + trailer,
                     kStateDamaged});
    cases.push_back({named + ", a code that no movie holds",
                     stored(k, Fws(kSmallestStart + Tag(1, "") + Tag(30, RandomBytes(300, 20)) + kEnd, fileLength, k.version)) +
                         trailer,
                     kStateDamaged});
  }
  ExpectStates(cases);
  for (const Kind &k : kinds) {
    Checked checked = CheckInPieces(stored(k, Fws(body, length - 16, k.version)) + trailer, 4096, 1 << 18);
    EXPECT_STREQ("its tags go on past its FileLength, to its End tag where its stream ends", checked.detail) << k.kind;
    EXPECT_EQ(24u, checked.facts.frameRate >> 8u) << k.kind;  // its facts, from all its tags
    EXPECT_TRUE(checked.facts.hasBackgroundColor && checked.facts.hasMetadata) << k.kind;
  }
}

// A movie whose tags are a movie's, with one zero byte after its End tag,
// as Flash 3 wrote some: playable whatever old tags it holds; where its
// tags are not a movie's, damaged, and the detail says why.
TEST(MovieCheck, OldTagsAndWhatIsWrongWithTagsThatAreNotAMovies) {
  std::string frames;
  for (int i = 0; i < 44; ++i) frames += Tag(26, std::string("\x06\x01\x00", 3)) + Tag(1, "");
  const std::string start = Rectangle(15, 0, 11000, 0, 8000) + FrameFields(12 << 8, 44);
  const std::string colour = Tag(9, "\x33\x66\x99");
  struct Case {
    const char *what;
    std::string tags;
    MovieState state;
    const char *detail;
  } cases[] = {
      {"PathsArePostScript", colour + Tag(25, "") + frames, kStatePlayable,
       "bytes follow its End tag up to its FileLength"},
      {"FreeCharacter and StopSound", colour + frames + Tag(3, "\x01\x00") + Tag(16, ""), kStatePlayable,
       "bytes follow its End tag up to its FileLength"},
      {"a code that no movie holds", colour + Tag(30, "") + frames, kStateDamaged,
       "bytes follow its End tag, and a tag of it has a code that the format does not define"},
      {"a ShowFrame with a body", colour + frames + Tag(1, "x"), kStateDamaged,
       "bytes follow its End tag, and a ShowFrame of it has a body"},
      {"no ShowFrame", colour + Tag(25, ""), kStateDamaged, "bytes follow its End tag, and it has no ShowFrame"},
  };
  for (const Case &c : cases) {
    std::string fws = Fws(start + c.tags + kEnd + std::string(1, '\0'), 8 + (uint32_t)(start + c.tags).size() + 3, 3);
    ExpectStates({{c.what, fws, c.state, fws.size() - 1}});
    for (const Cut &cut : kCuts) {
      Checked checked = CheckInPieces(fws, cut.first, cut.then);
      EXPECT_STREQ(c.detail, checked.detail) << c.what << ", pieces of " << cut.first;
      EXPECT_EQ(44u, checked.facts.frameCount) << c.what;
    }
  }
}

// An "FWS" whose file ends with its End tag, its FileLength larger (by a
// little, or a writer's placeholder): playable, written to its End tag. One
// whose End tag comes earlier, with other bytes after it, in a file that
// ends before its FileLength, is not.
TEST(MovieCheck, FwsWhoseFileEndsAtItsEndTagBeforeItsFileLength) {
  const std::string body = kSmallestStart + kMadeTags + Tag(77, RandomBytes(300, 30)) + kEnd;
  const uint32_t length = 8 + (uint32_t)body.size();
  std::vector<Expected> cases;
  for (uint32_t more : {1u, 16u, (100u << 20) - length})
    cases.push_back({"FileLength " + std::to_string(more) + " more", Fws(body, length + more), kStatePlayable, length});
  cases.push_back({"other bytes after its End tag, the file ending before FileLength",
                   Fws(body, length + 100) + "other bytes", kStateDamaged});
  cases.push_back({"a zero byte after its End tag, the file ending before FileLength",
                   Fws(body, length + 100) + std::string(1, '\0'), kStateDamaged});
  cases.push_back({"no ShowFrame, the file ending at its End tag",
                   Fws(kSmallestStart + Tag(77, RandomBytes(300, 30)) + kEnd, length + 16), kStateDamaged});
  ExpectStates(cases);
  Checked checked = CheckInPieces(Fws(body, length + 16), 7, 7);
  EXPECT_STREQ("its file ends at its End tag, before its FileLength", checked.detail);
}

// Metadata longer than its bound is cut before a UTF-8 character that the
// bound would split, and at the bound where it splits none.
TEST(MovieFacts, MetadataCutAtAWholeCharacter) {
  const std::string stage = Rectangle(15, 0, 11000, 0, 8000) + FrameFields(24 << 8, 1);
  const std::string characters[] = {"\xC3\xA9", "\xE2\x80\xA6", "\xF0\x9F\x8E\xAC"};
  for (const std::string &character : characters) {
    for (size_t before = 0; before <= character.size(); ++before) {
      // `before` bytes of the character fall within the bound.
      std::string text = Text(kMetadataLimit - before, 40);
      for (char &byte : text) byte = (char)(' ' + (byte & 0x3F));  // plain ASCII
      text += character + "and more";
      size_t kept = before == character.size() ? kMetadataLimit : kMetadataLimit - before;
      std::string fws = Fws(stage + Tag(77, text + std::string(1, '\0')) + Tag(1, "") + kEnd);
      for (const Cut &cut : kCuts) {
        Checked checked = CheckInPieces(fws, cut.first, cut.then);
        std::string what = std::to_string(character.size()) + "-byte character, " + std::to_string(before) +
                           " bytes of it within the bound, pieces of " + std::to_string(cut.first);
        EXPECT_TRUE(checked.facts.metadataCut) << what;
        EXPECT_EQ(kept, checked.facts.metadataLength) << what;
        EXPECT_TRUE(text.substr(0, kept) == checked.metadata) << what;
      }
    }
  }
}

// The survey of an input, as a front end runs it: the movies at these
// offsets (the scan's starts), each read where the survey says.
struct Surveyed {
  std::vector<FoundMovie> movies;  // their metadata pointers are left dangling
  std::vector<int> boundReached;   // by each
  MainChoice main;
  uint64_t firstUncheckedByBound, workLeft;
};

Surveyed SurveyOf(const std::string &input, const std::vector<uint64_t> &offsets, bool hashDamaged = false,
                  size_t pieceSize = kSurveyFirstPiece) {
  static unsigned char decoded[kDecodeBufferSize];
  static char metadata[kMetadataLimit];
  std::vector<unsigned char> piece(pieceSize);
  SurveyBuffers buffers = {piece.data(), pieceSize, decoded, metadata, nullptr};
  static Survey survey;
  StartSurvey(&survey, input.size(), 1, &buffers);
  survey.hashDamaged = hashDamaged;
  uint64_t at;
  size_t count;
  while (ProjectorBytesWanted(&survey, &at, &count)) {
    memcpy(piece.data(), input.data() + at, count);
    GiveProjectorBytes(&survey, count);
  }
  MovieRules rules = RulesUpToVersion(255);
  Surveyed surveyed = {};
  for (uint64_t offset : offsets) {
    std::string header = input.substr(offset, kLongestHeaderRead) + std::string(1, '\0');
    MovieStart start;
    EXPECT_TRUE(ReadMovieStart(&rules, (const unsigned char *)header.data(), input.size() - offset, &start)) << offset;
    FoundMovie movie;
    BeginSurveyedMovie(&survey, offset, &start, (const unsigned char *)header.data(), &movie);
    while (MovieBytesWanted(&survey, &at, &count)) {
      EXPECT_TRUE(count > 0 && count <= pieceSize && at + count <= input.size()) << at << " " << count;
      memcpy(piece.data(), input.data() + at, count);
      GiveMovieBytes(&survey, count);
    }
    surveyed.boundReached.push_back(EndSurveyedMovie(&survey));
    surveyed.movies.push_back(movie);
  }
  EndSurvey(&survey, &surveyed.main);
  surveyed.firstUncheckedByBound = survey.firstUncheckedByBound;
  surveyed.workLeft = survey.checkWorkLeft;
  return surveyed;
}

std::string Sha256(const std::string &bytes) {
  struct sha256_ctx context;
  sha256_init(&context);
  sha256_update(&context, bytes.size(), (const uint8_t *)bytes.data());
  std::string digest(SHA256_DIGEST_SIZE, '\0');
  sha256_digest(&context, SHA256_DIGEST_SIZE, (uint8_t *)&digest[0]);
  return digest;
}

// What a movie's SHA-256 is of, as the front ends write it: its
// start.writeLength bytes from its offset.
std::string WrittenSha256(const std::string &input, const FoundMovie &movie) {
  return Sha256(input.substr(movie.offset, movie.start.writeLength));
}

std::string SurveyedSha256(const FoundMovie &movie) { return std::string((const char *)movie.sha256, 32); }

// Every movie written has the SHA-256 of exactly the bytes written for it,
// wherever its check stopped reading: short of them, past them, or twice
// over them; a damaged one where the front end asks for it.
TEST(MovieSurvey, Sha256OfTheBytesWritten) {
  const std::string body = kSmallestStart + kMadeTags + Tag(77, RandomBytes(20000, 50)) + Tag(1, "") + kEnd;
  const uint32_t length = 8 + (uint32_t)body.size();
  const std::string fws = Fws(body), cws = Cws(fws), zws = Zws(fws);
  const std::string before = RandomBytes(1000, 51), after = RandomBytes(3000, 52);
  std::string goesOn = "CWS" + fws.substr(3, 5) + Deflated(body + RandomBytes(9000, 53));
  std::string brokenCws = cws;
  brokenCws[10] ^= 0x06;  // its first deflate block's type: one that is not defined
  struct Case {
    const char *what;
    std::string movie;
    bool last;  // nothing follows it in the input
    MovieState state;
  } cases[] = {
      {"a complete FWS", fws, false, kStateComplete},
      {"a complete CWS", cws, false, kStateComplete},
      {"a complete ZWS", zws, false, kStateComplete},
      {"an FWS with a byte more in its FileLength", Fws(body, length + 1), false, kStatePlayable},
      {"a CWS whose file ends before its zlib stream", cws.substr(0, cws.size() - 2), true, kStatePlayable},
      {"a CWS whose stream goes on past its FileLength", goesOn, false, kStatePlayable},
      {"a CWS whose tags go on past its FileLength", Cws(Fws(body, length - 16)), false, kStatePlayable},
      {"a ZWS whose tags go on past its FileLength", Zws(Fws(body, length - 16)), false, kStatePlayable},
      {"an FWS whose file ends with its End tag", Fws(body, length + 16), true, kStatePlayable},
      {"a cut FWS", fws.substr(0, fws.size() * 2 / 3), true, kStateTruncated},
      {"a cut CWS", cws.substr(0, cws.size() * 2 / 3), true, kStateTruncated},
      {"a cut ZWS", zws.substr(0, zws.size() * 2 / 3), true, kStateTruncated},
      {"an FWS whose first tag does not fit", Fws(kSmallestStart + LongTagHead(2, 1 << 30) + RandomBytes(20000, 54)),
       false, kStateDamaged},
      {"a broken CWS", brokenCws, false, kStateDamaged},
  };
  for (const Case &c : cases) {
    std::string input = before + c.movie + (c.last ? "" : after);
    for (bool hashDamaged : {false, true}) {
      for (size_t pieceSize : {(size_t)kSurveyFirstPiece, (size_t)1 << 18}) {
        std::string what = std::string(c.what) + (hashDamaged ? ", damaged ones hashed" : "") + ", pieces of " +
                           std::to_string(pieceSize);
        Surveyed surveyed = SurveyOf(input, {before.size()}, hashDamaged, pieceSize);
        const FoundMovie &movie = surveyed.movies[0];
        EXPECT_STREQ(Name(c.state), Name(movie.state)) << what << ": " << (movie.stateDetail ? movie.stateDetail : "");
        bool hashed = c.state != kStateDamaged || hashDamaged;
        EXPECT_EQ(hashed, movie.hasSha256 != 0) << what;
        if (hashed && movie.hasSha256) EXPECT_TRUE(WrittenSha256(input, movie) == SurveyedSha256(movie)) << what;
        if (c.state == kStateComplete) EXPECT_EQ(c.movie.size(), movie.start.writeLength) << what;
      }
    }
  }
}

// The projector's own movie is written as its trailer says, and its SHA-256
// is of those bytes, not of the movie's stored bytes.
TEST(MovieSurvey, Sha256OfTheMainMovieIsOfWhatItsTrailerSays) {
  const std::string body = kSmallestStart + kMadeTags + Tag(77, RandomBytes(9000, 55)) + kEnd;
  const std::string fws = Fws(body), cws = Cws(fws), player = RandomBytes(5000, 56);
  auto projector = [&](const std::string &movie) {
    return player + movie + std::string("\x56\x34\x12\xFA", 4) + Little32((uint32_t)movie.size());
  };
  struct Case {
    const char *what;
    std::string movie;  // as its trailer says
    MovieState state;
  } cases[] = {
      {"a CWS and bytes after its stream", cws + "the trailer's length takes these in too", kStateComplete},
      {"a CWS, exactly", cws, kStateComplete},
      {"an FWS cut by its trailer", fws.substr(0, fws.size() - 100), kStateTruncated},
  };
  for (const Case &c : cases) {
    std::string input = projector(c.movie);
    Surveyed surveyed = SurveyOf(input, {player.size()});
    const FoundMovie &movie = surveyed.movies[0];
    EXPECT_STREQ(Name(c.state), Name(movie.state)) << c.what;
    EXPECT_TRUE(movie.main) << c.what;
    EXPECT_STREQ("trailer", surveyed.main.by) << c.what;
    EXPECT_EQ(c.movie.size(), movie.start.writeLength) << c.what;
    ASSERT_TRUE(movie.hasSha256) << c.what;
    EXPECT_TRUE(Sha256(c.movie) == SurveyedSha256(movie)) << c.what;
  }
}

// Without a trailer, the main movie is the largest complete one, the first
// of the largest; never one that is only playable, or cut short.
TEST(MovieSurvey, MainMovieBySize) {
  const std::string small = Fws(kSmallestStart + kMadeTags + kEnd);
  const std::string large = Fws(kSmallestStart + kMadeTags + Tag(77, RandomBytes(500, 57)) + kEnd);
  const std::string sameSize = Fws(kSmallestStart + kMadeTags + Tag(77, RandomBytes(500, 58)) + kEnd);
  const std::string body = kSmallestStart + kMadeTags + Tag(77, RandomBytes(900, 59)) + kEnd;
  const std::string playable = Fws(body, 8 + (uint32_t)body.size() + 1) + "after";
  const std::string cut = Fws(kSmallestStart + kMadeTags + Tag(77, RandomBytes(2000, 60)) + kEnd).substr(0, 1500);
  ASSERT_EQ(large.size(), sameSize.size());
  struct Case {
    const char *what;
    std::vector<std::string> movies;
    uint64_t main;
  } cases[] = {
      {"the larger", {small, large}, 2},
      {"the first of two as large", {small, large, sameSize}, 2},
      {"not a larger playable one", {large, playable}, 1},
      {"not a larger cut one", {large, cut}, 1},
      {"a playable one alone is none", {playable}, 0},
  };
  for (const Case &c : cases) {
    std::string input;
    std::vector<uint64_t> offsets;
    for (const std::string &movie : c.movies) {
      offsets.push_back(input.size());
      input += movie;
    }
    Surveyed surveyed = SurveyOf(input, offsets);
    EXPECT_EQ(c.main, surveyed.main.number) << c.what;
    EXPECT_STREQ(c.main ? "size" : nullptr, surveyed.main.by) << c.what;
    if (c.main) EXPECT_EQ(c.movies[c.main - 1].size(), surveyed.main.length) << c.what;
  }
}

// The checks of an input may do exactly BoundFor(its size, 16, 64 MiB) of
// work: a "CWS" of some 70 MiB of zeros at the end of an input whose size
// puts the bound exactly at its work is checked, and spends the bound;
// with 16 bytes of bound more it leaves some; with 16 less it is unchecked.
TEST(MovieSurvey, TheWorkBoundIsExactlySixteenTimesTheSizeAndSixtyFourMebibytes) {
  ASSERT_EQ(16u, kCheckWorkPerByte);
  ASSERT_EQ(64u << 20, kCheckWorkAllowance);
  // Its work: every stored byte given, and every body byte walked.
  std::string cws;
  uint64_t work = 0;
  for (uint32_t zeros = 70u << 20;;) {
    std::string fws = Fws(kSmallestStart + LongTagHead(2, zeros) + std::string(zeros, '\0') + Tag(1, "") + kEnd);
    cws = Cws(fws);
    work = cws.size() + (fws.size() - 8);
    uint64_t over = (work - (64u << 20)) % 16;
    if (over == 0) break;
    zeros += 16 - (uint32_t)over;  // its stored size seldom changes with it
  }
  uint64_t size = (work - (64u << 20)) / 16;
  ASSERT_GT(size, cws.size());
  for (int64_t change : {-1, 0, 1}) {
    std::string input = std::string(size + change - cws.size(), 'p') + cws;
    ASSERT_EQ(work + 16 * change, BoundFor(input.size(), 16, 64u << 20));
    Surveyed surveyed = SurveyOf(input, {input.size() - cws.size()}, false, 1 << 18);
    const FoundMovie &movie = surveyed.movies[0];
    std::string what = "a bound " + std::to_string(16 * change) + " from its work";
    EXPECT_STREQ(change < 0 ? "unchecked" : "complete", Name(movie.state)) << what;
    EXPECT_EQ(change <= 0, surveyed.boundReached[0] != 0) << what;
    EXPECT_EQ(change < 0 ? 1u : change == 0 ? 2u : 0u, surveyed.firstUncheckedByBound) << what;
    if (change > 0) EXPECT_EQ(16u, surveyed.workLeft) << what;
  }
}

// What the check did not read of a damaged movie, read for its SHA-256,
// counts against the bound of work.
TEST(MovieSurvey, ReadsForADamagedMoviesSha256AreWork) {
  const std::string fws = Fws(kSmallestStart + LongTagHead(2, 1 << 30) + RandomBytes(100000, 61));
  Surveyed plain = SurveyOf(fws, {0}, false), hashed = SurveyOf(fws, {0}, true);
  ASSERT_STREQ("damaged", Name(hashed.movies[0].state));
  ASSERT_TRUE(hashed.movies[0].hasSha256);
  EXPECT_EQ(fws.size() - kSurveyFirstPiece, plain.workLeft - hashed.workLeft);
}

}  // namespace
