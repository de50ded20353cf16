#include <gtest/gtest.h>
#include <zlib.h>

#include <string>
#include <vector>

#include "core/director_walk.h"

namespace {

// ---------------------------------------------------------------- building Director files

std::string U32(uint64_t value, bool little) {
  std::string bytes(4, '\0');
  for (int i = 0; i < 4; ++i) bytes[little ? i : 3 - i] = (char)(value >> (8 * i));
  return bytes;
}

std::string U16(uint32_t value, bool little) {
  std::string bytes(2, '\0');
  bytes[little ? 0 : 1] = (char)value;
  bytes[little ? 1 : 0] = (char)(value >> 8);
  return bytes;
}

// A four-character code as a file of that byte order stores it.
std::string Code(const std::string &code, bool little) { return little ? std::string(code.rbegin(), code.rend()) : code; }

std::string Varint(uint32_t value) {
  std::string bytes(1, (char)(value & 0x7F));
  for (value >>= 7; value; value >>= 7) bytes.insert(bytes.begin(), (char)(0x80 | (value & 0x7F)));
  return bytes;
}

std::string Zlib(const std::string &bytes) {
  uLongf size = compressBound(bytes.size());
  std::string out(size, '\0');
  compress((Bytef *)&out[0], &size, (const Bytef *)bytes.data(), bytes.size());
  out.resize(size);
  return out;
}

// The 15-byte "FWS" version 6 movie of the worked example.
const std::string kMovie("FWS\x06\x0F\x00\x00\x00\x00\x00\x0C\x01\x00\x00\x00", 15);

// A member's CASt body (always big-endian): an Xtra whose info list names
// it and whose specific data begins with the symbol.
std::string CastMember(const std::string &name, const std::string &symbol) {
  std::string items = (name.empty() ? "" : std::string(1, (char)name.size()) + name);
  std::string info = U32(20, false) + std::string(16, '\0') + U16(2, false) + U32(0, false) + U32(0, false) +
                     U32(items.size(), false) + items;
  std::string specific = U32(symbol.size(), false) + symbol + U32(0, false);
  return U32(15, false) + U32(info.size(), false) + U32(specific.size(), false) + info + specific;
}

struct KeyEntry {
  uint32_t child, owner;
  const char *code;
};

std::string KeyTable(const std::vector<KeyEntry> &entries, bool little) {
  std::string body = U16(12, little) + U16(12, little) + U32(entries.size(), little) + U32(entries.size(), little);
  for (const KeyEntry &e : entries) body += U32(e.child, little) + U32(e.owner, little) + Code(e.code, little);
  return body;
}

// One resource of an uncompressed file: a chunk, or (raw) bytes that its
// map entry points at directly, as an APPL archive's File entries do.
struct Item {
  std::string code, body;
  bool raw;
};

// An uncompressed file: header, imap, mmap (ids 0 to 2), then the items
// (ids 3 on), placed at input offset base; its offsets count from the
// input's start (absolute) or from its own. *places: each item's offset.
std::string Uncompressed(const std::vector<Item> &items, bool little, const std::string &codec, uint64_t base,
                         bool absolute, std::vector<uint64_t> *places = nullptr) {
  uint64_t origin = absolute ? base : 0;
  uint32_t count = 3 + items.size();
  uint32_t mapLength = 24 + 20 * count;
  std::vector<uint64_t> at, length;
  std::vector<std::string> codes = {"RIFX", "imap", "mmap"};
  uint64_t p = 12 + 8 + 24 + 8 + mapLength;
  at = {0, 12, 44};
  length = {0, 24, mapLength};
  std::string tail;
  for (const Item &item : items) {
    at.push_back(p);
    codes.push_back(item.code);
    length.push_back(item.body.size());
    std::string bytes = item.raw ? item.body : Code(item.code, little) + U32(item.body.size(), little) + item.body;
    if (bytes.size() % 2) bytes += '\0';
    tail += bytes;
    p += bytes.size();
  }
  length[0] = p - 8;
  if (places) {
    places->clear();
    for (size_t i = 3; i < at.size(); ++i) places->push_back(base + at[i]);
  }
  std::string file = Code("RIFX", little) + U32(p - 8, little) + Code(codec, little);
  file += Code("imap", little) + U32(24, little) + U32(1, little) + U32(origin + 44, little) + U32(0x640, little) +
          std::string(12, '\0');
  file += Code("mmap", little) + U32(mapLength, little) + U16(24, little) + U16(20, little) + U32(count, little) +
          U32(count, little) + U32(0xFFFFFFFF, little) + U32(0xFFFFFFFF, little) + U32(0xFFFFFFFF, little);
  for (uint32_t i = 0; i < count; ++i)
    file += Code(codes[i], little) + U32(length[i], little) + U32(origin + at[i], little) + U32(0, little) +
            U32(0, little);
  return file + tail;
}

// The worked example (ids 3 to 6: KEY*, CAS*, CASt, XMED), its payload given.
std::string Example(bool little, const std::string &payload = kMovie, const std::string &symbol = "flash",
                    uint64_t base = 0, bool absolute = true, const std::string &codec = "MV93") {
  std::vector<Item> items = {
      {"KEY*", KeyTable({{6, 5, "XMED"}, {4, 1024, "CAS*"}}, little), false},
      {"CAS*", U32(5, false), false},
      {"CASt", CastMember("intro", symbol), false},
      {"XMED", payload, false},
  };
  return Uncompressed(items, little, codec, base, absolute);
}

// The Afterburner recipe, its parts kept apart so that a case can spoil one.
struct Afterburner {
  bool little = false;
  std::string codec = "FGDM";
  std::string fver = std::string("\x05\x8A\x00\x01\x89\x47", 6);
  std::string compressions;  // Fcdr, inflated
  std::string map;           // ABMP, inflated
  std::string load;          // the initial load segment, inflated
  std::string xmed = kMovie;
  std::string mapSection, fgei;  // when not empty, in place of what is made
};

Afterburner AfterburnerExample(bool little, const std::string &symbol = "flash") {
  Afterburner a;
  a.little = little;
  std::string zlibId = U32(0xAC99E904, little) + U16(0x0070, little) + U16(0x0B36, little) +
                       std::string("\x00\x00\x08\x00\x07\x37\x7A\x34", 8);
  a.compressions = U16(1, little) + zlibId + std::string("zlib\0", 5);
  std::string key = KeyTable({{6, 5, "XMED"}, {4, 1024, "CAS*"}}, little), cast = CastMember("intro", symbol);
  a.load = Varint(3) + key + Varint(4) + U32(5, false) + Varint(5) + cast;
  std::string zLoad = Zlib(a.load), zMovie = Zlib(a.xmed);
  a.map = Varint(1) + Varint(5) + Varint(5);
  a.map += Varint(2) + Varint(0) + Varint(zLoad.size()) + Varint(a.load.size()) + Varint(0) + Code("ILS ", little);
  a.map += Varint(3) + std::string("\x8F\xFF\xFF\xFF\x7F", 5) + Varint(key.size()) + Varint(key.size()) + Varint(0) +
           Code("KEY*", little);
  a.map += Varint(4) + std::string("\x8F\xFF\xFF\xFF\x7F", 5) + Varint(4) + Varint(4) + Varint(0) + Code("CAS*", little);
  a.map += Varint(5) + std::string("\x8F\xFF\xFF\xFF\x7F", 5) + Varint(cast.size()) + Varint(cast.size()) + Varint(0) +
           Code("CASt", little);
  a.map += Varint(6) + Varint(zLoad.size()) + Varint(zMovie.size()) + Varint(a.xmed.size()) + Varint(0) +
           Code("XMED", little);
  return a;
}

// The file, and where its sections lie.
struct Built {
  std::string bytes;
  uint64_t loadBody, xmedStored, xmedStoredLength;
};

Built Build(const Afterburner &a) {
  bool little = a.little;
  std::string z1 = Zlib(a.compressions), zMap = Zlib(a.map), zLoad = Zlib(a.load), zMovie = Zlib(a.xmed);
  std::string body = Code("Fver", little) + a.fver;
  body += Code("Fcdr", little) + Varint(z1.size()) + z1;
  std::string rest = a.mapSection.empty() ? std::string(1, '\0') + Varint(a.map.size()) + zMap : a.mapSection;
  body += Code("ABMP", little) + Varint(rest.size()) + rest;
  body += Code("FGEI", little) + (a.fgei.empty() ? std::string(1, '\0') : a.fgei);
  Built built;
  built.loadBody = 12 + body.size();
  built.xmedStored = built.loadBody + zLoad.size();
  built.xmedStoredLength = zMovie.size();
  body += zLoad + zMovie;
  built.bytes = Code("RIFX", little) + U32(body.size() + 4, little) + Code(a.codec, little) + body;
  return built;
}

// ---------------------------------------------------------------- driving the walk

struct Walked {
  std::vector<DirectorMovie> movies;
  std::vector<DirectorLinkedMember> linked;
  std::vector<DirectorFile> files;
  std::vector<std::string> notes;
  std::string failure;
  int boundReached;
};

// What a front end does: each read in a buffer of exactly its size, so
// that the sanitizer sees a read past it; cut: the input as if its last
// bytes could not be read.
Walked Walk(const std::string &input, uint64_t offset, uint64_t length, uint64_t workLimit = UINT64_MAX,
            uint64_t unpackedLimit = UINT64_MAX, uint64_t readable = UINT64_MAX) {
  Bound work = FreshBound(workLimit), unpacked = FreshBound(unpackedLimit);
  DirectorWalk walk;
  StartDirectorWalk(&walk, offset, length, input.size(), &work, &unpacked);
  uint64_t at;
  size_t count;
  int reads = 0;
  while (DirectorBytesWanted(&walk, &at, &count)) {
    if (count == 0 || count > kDirectorLargestRead || at > input.size() || count > input.size() - at ||
        walk.buffer.size() < count) {
      ADD_FAILURE() << "a read of " << count << " bytes at " << at << " past the input of " << input.size();
      break;
    }
    size_t got = at >= readable ? 0 : at + count > readable ? (size_t)(readable - at) : count;
    memcpy(walk.buffer.data(), input.data() + at, got);
    GiveDirectorBytes(&walk, got);
    if (++reads > 100000) {
      ADD_FAILURE() << "the walk does not end";
      break;
    }
  }
  Walked walked = {walk.movies, walk.linkedMembers, walk.files, walk.notes, walk.failure, walk.boundReached};
  EndDirectorWalk(&walk);
  EXPECT_LE(work.limit - work.left, workLimit);
  return walked;
}

Walked WalkWhole(const std::string &input) { return Walk(input, 0, input.size()); }

// A compressed member's payload, inflated in small pieces both ways.
std::string Inflated(const std::string &input, const DirectorMovie &movie) {
  DirectorInflation inflation;
  Bound unpacked = FreshBound(UINT64_MAX);
  EXPECT_TRUE(StartDirectorMovieInflation(&inflation, &movie, &unpacked));
  std::string out;
  uint64_t at = movie.storedOffset, end = movie.storedOffset + movie.storedLength;
  for (int result = 1; result > 0;) {
    size_t inCount = end - at < 5 ? (size_t)(end - at) : 5, taken, made;
    unsigned char piece[7];
    result = InflateDirectorBytes(&inflation, (const unsigned char *)input.data() + at, inCount, &taken, piece,
                                  sizeof piece, &made);
    at += taken;
    out.append((const char *)piece, made);
    if (result > 0 && taken == 0 && made == 0) break;
  }
  EndDirectorInflation(&inflation);
  return out.substr(movie.payloadWithin, movie.payloadLength);
}

// ---------------------------------------------------------------- uncompressed files

TEST(DirectorWalk, TheWorkedExample) {
  std::string file = Example(false);
  ASSERT_EQ(370u, file.size());
  EXPECT_EQ(std::string("RIFX\x00\x00\x01\x6AMV93", 12), file.substr(0, 12));
  EXPECT_EQ("KEY*", file.substr(0xD8, 4));
  EXPECT_EQ(std::string("CASt\x00\x00\x00\x41", 8), file.substr(0x110, 8));
  EXPECT_EQ(std::string("XMED\x00\x00\x00\x0F", 8), file.substr(0x15A, 8));
  Walked walked = WalkWhole(file);
  EXPECT_EQ("", walked.failure);
  ASSERT_EQ(1u, walked.movies.size());
  const DirectorMovie &m = walked.movies[0];
  EXPECT_EQ(0u, m.containerOffset);
  EXPECT_STREQ("MV93", m.codec);
  EXPECT_EQ(0, m.compressed);
  EXPECT_EQ(0x162u, m.payloadOffset);
  EXPECT_EQ(15u, m.payloadLength);
  EXPECT_EQ(0x162u, m.movieOffset);
  EXPECT_EQ(1u, m.memberNumber);
  EXPECT_EQ("intro", m.memberName);
  EXPECT_EQ(6u, m.resourceId);
  EXPECT_EQ("", m.fileName);
}

TEST(DirectorWalk, VariantsOfTheExample) {
  const std::string padding(0x1000, 'p');
  struct Case {
    const char *what;
    std::string input;
    uint64_t offset;  // of the container
    size_t movies;
    uint64_t payload, movie;
  } cases[] = {
      {"little-endian", Example(true), 0, 1, 0x162, 0x162},
      {"12 bytes before the movie", Example(false, std::string(12, 'x') + kMovie), 0, 1, 0x162, 0x16E},
      {"little-endian, 12 bytes before", Example(true, std::string(12, 'x') + kMovie), 0, 1, 0x162, 0x16E},
      {"no signature at 0 or 12", Example(false, std::string(5, 'x') + kMovie), 0, 1, 0x162, 0x162},
      {"vectorShape", Example(false, kMovie, "vectorShape"), 0, 0, 0, 0},
      {"another Xtra", Example(false, kMovie, "flashy"), 0, 0, 0, 0},
      {"at 0x1000, absolute offsets", padding + Example(false, kMovie, "flash", 0x1000, true) + padding, 0x1000, 1,
       0x1162, 0x1162},
      {"at 0x1000, relative offsets", padding + Example(false, kMovie, "flash", 0x1000, false) + padding, 0x1000, 1,
       0x1162, 0x1162},
      {"at 0x1000, little-endian, relative", padding + Example(true, kMovie, "flash", 0x1000, false), 0x1000, 1,
       0x1162, 0x1162},
      {"a cast (MC95)", Example(false, kMovie, "flash", 0, true, "MC95"), 0, 1, 0x162, 0x162},
  };
  for (const Case &c : cases) {
    Walked walked = Walk(c.input, c.offset, c.input.size() - c.offset);
    EXPECT_EQ("", walked.failure) << c.what;
    ASSERT_EQ(c.movies, walked.movies.size()) << c.what;
    if (!c.movies) continue;
    EXPECT_EQ(c.offset, walked.movies[0].containerOffset) << c.what;
    EXPECT_EQ(c.payload, walked.movies[0].payloadOffset) << c.what;
    EXPECT_EQ(c.movie, walked.movies[0].movieOffset) << c.what;
    EXPECT_EQ("intro", walked.movies[0].memberName) << c.what;
  }
}

TEST(DirectorWalk, MembersTheirNumbersAndALinkedOne) {
  // Member 1 linked (no XMED), member 3 and an unlisted one sharing the
  // same XMED bytes twice over: two movies, each once.
  bool little = true;
  std::string second = std::string(12, 'y') + kMovie;
  std::vector<Item> items = {
      {"KEY*", KeyTable({{8, 6, "XMED"}, {9, 7, "XMED"}, {7, 9, "XMED"}, {8, 7, "XMED"}, {4, 1024, "CAS*"}}, little),
       false},
      {"CAS*", U32(5, false) + U32(0, false) + U32(6, false), false},
      {"CASt", CastMember("linked", "flash"), false},       // 5
      {"CASt", CastMember("third", "flash"), false},        // 6
      {"CASt", CastMember("", "flash"), false},             // 7, in no list
      {"XMED", kMovie, false},                              // 8
      {"XMED", second, false},                              // 9
  };
  Walked walked = WalkWhole(Uncompressed(items, little, "MV93", 0, true));
  EXPECT_EQ("", walked.failure);
  ASSERT_EQ(2u, walked.movies.size());
  EXPECT_EQ(3u, walked.movies[0].memberNumber);
  EXPECT_EQ("third", walked.movies[0].memberName);
  EXPECT_EQ(8u, walked.movies[0].resourceId);
  EXPECT_EQ(0u, walked.movies[1].memberNumber);
  EXPECT_EQ("", walked.movies[1].memberName);
  EXPECT_EQ(9u, walked.movies[1].resourceId);
  EXPECT_EQ(walked.movies[1].payloadOffset + 12, walked.movies[1].movieOffset);
  ASSERT_EQ(1u, walked.linked.size());
  EXPECT_EQ(1u, walked.linked[0].memberNumber);
  EXPECT_EQ("linked", walked.linked[0].memberName);
}

// ---------------------------------------------------------------- Afterburner

TEST(DirectorWalk, TheAfterburnerRecipe) {
  for (bool little : {false, true}) {
    Built built = Build(AfterburnerExample(little));
    Walked walked = WalkWhole(built.bytes);
    EXPECT_EQ("", walked.failure) << little;
    ASSERT_EQ(1u, walked.movies.size()) << little;
    const DirectorMovie &m = walked.movies[0];
    EXPECT_STREQ("FGDM", m.codec);
    EXPECT_EQ(1, m.compressed);
    EXPECT_EQ(kDirectorZlib, m.compression);
    EXPECT_EQ(built.xmedStored, m.storedOffset);
    EXPECT_EQ(built.xmedStoredLength, m.storedLength);
    EXPECT_EQ(15u, m.inflatedLength);
    EXPECT_EQ(1u, m.memberNumber);
    EXPECT_EQ("intro", m.memberName);
    EXPECT_EQ(6u, m.resourceId);
    EXPECT_EQ(kMovie, Inflated(built.bytes, m)) << little;
  }
}

TEST(DirectorWalk, AfterburnerVariants) {
  Afterburner cast = AfterburnerExample(false);
  cast.codec = "FGDC";
  Afterburner shape = AfterburnerExample(false, "vectorShape");
  // The XMED kept in the initial load segment, stored as it is there.
  Afterburner inLoad;
  {
    Afterburner a = AfterburnerExample(false);
    a.load += Varint(6) + kMovie;
    std::string key = KeyTable({{6, 5, "XMED"}, {4, 1024, "CAS*"}}, false), castBody = CastMember("intro", "flash");
    std::string z = Zlib(a.load);
    std::string minus1("\x8F\xFF\xFF\xFF\x7F", 5);
    a.map = Varint(1) + Varint(5) + Varint(5) + Varint(2) + Varint(0) + Varint(z.size()) + Varint(a.load.size()) +
            Varint(0) + "ILS " + Varint(3) + minus1 + Varint(key.size()) + Varint(key.size()) + Varint(0) + "KEY*" +
            Varint(4) + minus1 + Varint(4) + Varint(4) + Varint(0) + "CAS*" + Varint(5) + minus1 +
            Varint(castBody.size()) + Varint(castBody.size()) + Varint(0) + "CASt" + Varint(6) + minus1 +
            Varint(15) + Varint(15) + Varint(0) + "XMED";
    inLoad = a;
  }
  Built built = Build(inLoad);
  Walked walked = WalkWhole(built.bytes);
  EXPECT_EQ("", walked.failure);
  ASSERT_EQ(1u, walked.movies.size());
  EXPECT_EQ(built.loadBody, walked.movies[0].storedOffset);
  EXPECT_EQ(inLoad.load.size(), walked.movies[0].inflatedLength);
  EXPECT_EQ(kMovie, Inflated(built.bytes, walked.movies[0]));

  walked = WalkWhole(Build(cast).bytes);
  ASSERT_EQ(1u, walked.movies.size());
  EXPECT_STREQ("FGDC", walked.movies[0].codec);
  EXPECT_EQ(0u, WalkWhole(Build(shape).bytes).movies.size());
}

}  // namespace
