/*
 * Builds Director files in memory, in both byte orders and in the uncompressed and the Afterburner
 * form, and checks what the walk finds in them. One helper stands in for a front end: it answers
 * each read that the walk asks for, holds the request to its rules and copies the results before
 * the walk is ended. Other tests inflate the members found, check the notes and failures told, and
 * look for containers inside projectors and raw streams. The hostile tests patch single fields of
 * a good file at fixed offsets, so they depend on the exact layout that the builders make.
 */
#include <gtest/gtest.h>
#include <zlib.h>

#include <string>
#include <vector>

#include "core/director_walk.h"

namespace {

// ---------------------------------------------------------------- building Director files

std::string U32(uint64_t value, bool little) {
  std::string bytes(4, '\0');
  // Only the low 32 bits are kept. 362 is stored as 00 00 01 6A, or as 6A 01 00 00 when little.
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

// Seven bits to a byte with the highest group first, and the top bit set on every byte but the
// last. 1024 gives 88 00: its low seven bits are 0, and the 8 left over goes in front with its top
// bit set.
std::string Varint(uint32_t value) {
  std::string bytes(1, (char)(value & 0x7F));
  for (value >>= 7; value; value >>= 7) bytes.insert(bytes.begin(), (char)(0x80 | (value & 0x7F)));
  return bytes;
}

std::string Zlib(const std::string &bytes) {
  // compressBound gives the most that the stream can take, so a single call is enough. compress
  // then puts the real length into size.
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
  // The info list has 20 bytes before its item table, then a count of 2 and three offsets, one
  // more than there are items, so that each item ends where the next begins. Item 0 is empty and
  // item 1 is the name with its length in front. For "intro" the info takes 40 bytes and the
  // specific data 13, and with the three lengths at the front the body has 65, or 0x41.
  std::string info = U32(20, false) + std::string(16, '\0') + U16(2, false) + U32(0, false) + U32(0, false) +
                     U32(items.size(), false) + items;
  std::string specific = U32(symbol.size(), false) + symbol + U32(0, false);
  return U32(15, false) + U32(info.size(), false) + U32(specific.size(), false) + info + specific;
}

// Ties one resource to the one that owns it, both by their ids in the map: {6, 5, "XMED"} gives
// resource 6 to cast member 5.
struct KeyEntry {
  uint32_t child, owner;
  const char *code;
};

std::string KeyTable(const std::vector<KeyEntry> &entries, bool little) {
  // The two 12s are the length of this header and that of one entry, and both numbers after them
  // give the count of entries. Two entries make a body of 36 bytes.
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
  // Added only to the offsets written into the file. The offsets in places always count from the
  // start of the input, whichever way the file itself counts.
  uint64_t origin = absolute ? base : 0;
  uint32_t count = 3 + items.size();
  uint32_t mapLength = 24 + 20 * count;
  std::vector<uint64_t> at, length;
  std::vector<std::string> codes = {"RIFX", "imap", "mmap"};
  // The first item follows the 12-byte header, the imap chunk of 32 bytes and the mmap chunk. With
  // four items the map has seven entries and 24 + 7 * 20 = 164 bytes, so the first item is at 52 +
  // 164 = 216, or 0xD8.
  uint64_t p = 12 + 8 + 24 + 8 + mapLength;
  at = {0, 12, 44};
  length = {0, 24, mapLength};
  std::string tail;
  for (const Item &item : items) {
    at.push_back(p);
    codes.push_back(item.code);
    length.push_back(item.body.size());
    std::string bytes = item.raw ? item.body : Code(item.code, little) + U32(item.body.size(), little) + item.body;
    // Chunks start at even offsets. The added byte is not counted in the length, which was taken
    // above, so a 15-byte movie is still listed as 15 and takes 16.
    if (bytes.size() % 2) bytes += '\0';
    tail += bytes;
    p += bytes.size();
  }
  // The length in the RIFX header leaves out the eight bytes of its own code and length.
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
  // The position in this list gives the id, starting at 3, and KEY* and CAS* refer to the others
  // by it. An item added anywhere but at the end would shift those numbers.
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
  // Holds its own length in front, 5, and then that many bytes. The other sections get their
  // length from Build.
  std::string fver = std::string("\x05\x8A\x00\x01\x89\x47", 6);
  std::string compressions;  // Fcdr, inflated
  std::string map;           // ABMP, inflated
  std::string load;          // the initial load segment, inflated
  std::string xmed = kMovie;
  std::string xmedOffset;        // ABMP's varint, when not where the segment ends
  std::string mapSection, fgei;  // when not empty, in place of what is made
};

Afterburner AfterburnerExample(bool little, const std::string &symbol = "flash", const std::string &xmedOffset = "") {
  Afterburner a;
  a.little = little;
  a.xmedOffset = xmedOffset;
  // The id of a compression takes 16 bytes and the name follows it with a NUL. The entries of the
  // map refer to it by its index, which is 0 for this one.
  std::string zlibId = U32(0xAC99E904, little) + U16(0x0070, little) + U16(0x0B36, little) +
                       std::string("\x00\x00\x08\x00\x07\x37\x7A\x34", 8);
  a.compressions = U16(1, little) + zlibId + std::string("zlib\0", 5);
  std::string key = KeyTable({{6, 5, "XMED"}, {4, 1024, "CAS*"}}, little), cast = CastMember("intro", symbol);
  // Each resource kept in the segment is its id and then its bytes, with no length between them.
  // The length has to come from the map.
  a.load = Varint(3) + key + Varint(4) + U32(5, false) + Varint(5) + cast;
  // The map needs the stored lengths, so both parts are compressed here and once more in Build. A
  // test that changes load or xmed afterwards leaves the old lengths in the map.
  std::string zLoad = Zlib(a.load), zMovie = Zlib(a.xmed);
  // The third number is the count of entries, here ids 2 to 6. Each entry is an id, an offset, the
  // stored and the inflated length, the index of the compression and the code.
  a.map = Varint(1) + Varint(5) + Varint(5);
  a.map += Varint(2) + Varint(0) + Varint(zLoad.size()) + Varint(a.load.size()) + Varint(0) + Code("ILS ", little);
  // These five bytes are the varint 0xFFFFFFFF, which is -1: in place of an offset it says that
  // the resource lies in the load segment.
  a.map += Varint(3) + std::string("\x8F\xFF\xFF\xFF\x7F", 5) + Varint(key.size()) + Varint(key.size()) + Varint(0) +
           Code("KEY*", little);
  a.map += Varint(4) + std::string("\x8F\xFF\xFF\xFF\x7F", 5) + Varint(4) + Varint(4) + Varint(0) + Code("CAS*", little);
  a.map += Varint(5) + std::string("\x8F\xFF\xFF\xFF\x7F", 5) + Varint(cast.size()) + Varint(cast.size()) + Varint(0) +
           Code("CASt", little);
  // Offsets count from the start of the load segment, so the movie stored right after it has the
  // segment's compressed length as its offset.
  a.map += Varint(6) + (a.xmedOffset.empty() ? Varint(zLoad.size()) : a.xmedOffset) + Varint(zMovie.size()) + Varint(a.xmed.size()) + Varint(0) +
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
  // These must be the same streams that the example measured for its map, which holds as long as
  // load and xmed are unchanged, since the same input gives the same stream.
  std::string z1 = Zlib(a.compressions), zMap = Zlib(a.map), zLoad = Zlib(a.load), zMovie = Zlib(a.xmed);
  std::string body = Code("Fver", little) + a.fver;
  body += Code("Fcdr", little) + Varint(z1.size()) + z1;
  std::string rest = a.mapSection.empty() ? std::string(1, '\0') + Varint(a.map.size()) + zMap : a.mapSection;
  body += Code("ABMP", little) + Varint(rest.size()) + rest;
  body += Code("FGEI", little) + (a.fgei.empty() ? std::string(1, '\0') : a.fgei);
  Built built;
  // The load segment has no code or length of its own and starts right after the number that
  // follows FGEI. The 12 is the file header, which is put in front only at the end.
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
  // Limits of UINT64_MAX stand for no limit. Both bounds live here and are passed by pointer, so
  // they must outlast the walk.
  Bound work = FreshBound(workLimit), unpacked = FreshBound(unpackedLimit);
  DirectorWalk walk;
  StartDirectorWalk(&walk, offset, length, input.size(), &work, &unpacked);
  uint64_t at;
  size_t count;
  int reads = 0;
  while (DirectorBytesWanted(&walk, &at, &count)) {
    // The rules for a request: never empty, never above kDirectorLargestRead, within the input,
    // and with a buffer large enough. The offset is compared first, so that the subtraction after
    // it cannot wrap around.
    if (count == 0 || count > kDirectorLargestRead || at > input.size() || count > input.size() - at ||
        walk.buffer.size() < count) {
      ADD_FAILURE() << "a read of " << count << " bytes at " << at << " past the input of " << input.size();
      break;
    }
    // Up to readable the bytes are given as they are, a read across it comes back short, and one
    // that starts at or after it gives nothing. The walk is told the count in every case, as with
    // a real read that fails.
    size_t got = at >= readable ? 0 : at + count > readable ? (size_t)(readable - at) : count;
    memcpy(walk.buffer.data(), input.data() + at, got);
    GiveDirectorBytes(&walk, got);
    // No input in these tests needs nearly so many reads. The count turns a walk that never ends
    // into a failure instead of a hang.
    if (++reads > 100000) {
      ADD_FAILURE() << "the walk does not end";
      break;
    }
  }
  // The results are copied out before the walk is ended, so the tests never look into an ended
  // one.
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
  // A result above 0 means that the stream goes on. Pieces of 5 bytes in and 7 out make it stop
  // for want of input as well as for want of room.
  for (int result = 1; result > 0;) {
    size_t inCount = end - at < 5 ? (size_t)(end - at) : 5, taken, made;
    unsigned char piece[7];
    result = InflateDirectorBytes(&inflation, (const unsigned char *)input.data() + at, inCount, &taken, piece,
                                  sizeof piece, &made);
    at += taken;
    out.append((const char *)piece, made);
    // Without this, a stream that ends early would go round for ever, since nothing is left to
    // give and nothing comes out.
    if (result > 0 && taken == 0 && made == 0) break;
  }
  EndDirectorInflation(&inflation);
  // The whole stream is inflated and the payload cut out of it afterwards. For a movie kept in a
  // load segment the payload is only a part of what was inflated.
  return out.substr(movie.payloadWithin, movie.payloadLength);
}

// ---------------------------------------------------------------- uncompressed files

TEST(DirectorWalk, TheWorkedExample) {
  std::string file = Example(false);
  // The sum is 216 up to the first item, then KEY* 44, CAS* 12, CASt 74 with its padding and XMED
  // 24 with its own. The hostile tests patch by these offsets, so the layout is pinned here first.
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
  // The XMED chunk is at 0x15A, and its payload follows the eight bytes of code and length.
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
  // The payload and the movie differ only when 12 bytes come before the signature: 0x162 + 12 =
  // 0x16E. With no signature at 0 or at 12 the movie is taken to start with the payload. The
  // symbol must match whole, so "flashy" is no Flash member. The two kinds of offsets at 0x1000
  // must lead to the same places.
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
  // The table gives XMED 8 to member 6, XMED 9 to member 7, then 9 and 7 again with child and
  // owner swapped, and XMED 8 to member 7 as well. Each XMED must still come out once, under its
  // first owner.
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
  // A member's number is its place in CAS*, counted from 1. The list holds 5, 0 and 6, so the
  // empty place counts too and resource 6 is member 3.
  EXPECT_EQ(3u, walked.movies[0].memberNumber);
  EXPECT_EQ("third", walked.movies[0].memberName);
  EXPECT_EQ(8u, walked.movies[0].resourceId);
  // 0 means that the member is in no cast list. Its movie is reported all the same.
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
    // Offset and length are those of the compressed stream in the file, and the 15 below is its
    // size once inflated.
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
    // The movie is added to the segment as id 6. The map then has to be made anew, because the
    // segment's lengths have changed and the XMED entry now points into it with -1.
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
  // What is stored is the whole load segment and not the movie, so the inflated length is the
  // segment's, and payloadWithin tells where in it the 15 bytes lie.
  EXPECT_EQ(built.loadBody, walked.movies[0].storedOffset);
  EXPECT_EQ(inLoad.load.size(), walked.movies[0].inflatedLength);
  EXPECT_EQ(kMovie, Inflated(built.bytes, walked.movies[0]));

  walked = WalkWhole(Build(cast).bytes);
  ASSERT_EQ(1u, walked.movies.size());
  EXPECT_STREQ("FGDC", walked.movies[0].codec);
  EXPECT_EQ(0u, WalkWhole(Build(shape).bytes).movies.size());
}

// What a front end tells of a member's inflation, however its stream ends:
// only an inflated payload is scanned, never past what was made.
TEST(DirectorInflation, WhatAMembersInflationTells) {
  const std::string movie(40, 'm');
  std::string broken = Zlib(movie);
  // Byte 2 is the first after the two-byte zlib header. The low three bits of 0xFF are the mark of
  // the last block and type 3, which deflate reserves.
  broken[2] = '\xFF';  // a reserved block type
  struct Case {
    const char *what;
    std::string stored;
    uint64_t inflatedLength, payloadWithin, payloadLength, unpackedLimit;
    const char *systemFailure;
    uint64_t scanLength;
    const char *note, *failure;
    int reached;
  } cases[] = {
      {"whole", Zlib(movie), 40, 0, 40, UINT64_MAX, nullptr, 40, "", "", 0},
      {"its stream ends before its movie", Zlib(movie.substr(0, 25)), 40, 0, 40, UINT64_MAX, nullptr, 0,
       "the movie of member 3 could not be inflated: its zlib stream ends before its movie", "", 0},
      {"a load segment's ends after the payload", Zlib(movie.substr(0, 25)), 40, 5, 20, UINT64_MAX, nullptr, 20, "",
       "", 0},
      {"a load segment's ends within the payload", Zlib(movie.substr(0, 25)), 40, 20, 15, UINT64_MAX, nullptr, 0,
       "the movie of member 3 could not be inflated: its zlib stream ends before its movie", "", 0},
      {"its stored bytes are cut", Zlib(movie).substr(0, 6), 40, 0, 40, UINT64_MAX, nullptr, 0,
       "the movie of member 3 could not be inflated: its stored bytes end before its movie", "", 0},
      {"its stream is broken", broken, 40, 0, 40, UINT64_MAX, nullptr, 0,
       "the movie of member 3 could not be inflated: its zlib stream is broken", "", 0},
      {"the bound of unpacking", Zlib(movie), 40, 0, 40, 30, nullptr, 0, "",
       "its Director file at ofs=1000: the movie of member 3 could not be inflated: the bound of unpacking was reached",
       1},
      {"the system's failure", Zlib(movie), 40, 0, 40, UINT64_MAX, "the disk is full", 0, "",
       "its Director file at ofs=1000: the movie of member 3 could not be inflated: the disk is full", 0},
  };
  // The member is filled in by hand, so the stream can disagree with the lengths it claims. What
  // decides is whether the payload came out whole: of 25 bytes made, a payload from 5 to 25 can be
  // scanned, and one from 20 to 35 cannot.
  for (const Case &c : cases) {
    DirectorMovie member = DirectorMovie();
    member.containerOffset = 0x1000;
    member.memberNumber = 3;
    member.compressed = 1;
    member.compression = kDirectorZlib;
    member.storedLength = c.stored.size();
    member.inflatedLength = c.inflatedLength;
    member.payloadWithin = c.payloadWithin;
    member.payloadLength = c.payloadLength;
    Bound unpacked = FreshBound(c.unpackedLimit);
    DirectorInflation inflation;
    ASSERT_TRUE(StartDirectorMovieInflation(&inflation, &member, &unpacked));
    std::string out;
    size_t at = 0;
    int result = 1;
    while (result > 0) {
      size_t inCount = c.stored.size() - at < 4 ? c.stored.size() - at : 4, taken, made;
      unsigned char piece[8];
      result = InflateDirectorBytes(&inflation, (const unsigned char *)c.stored.data() + at, inCount, &taken, piece,
                                    sizeof piece, &made);
      at += taken;
      out.append((const char *)piece, made);
      // The loop is left with result still above 0. That is how TellDirectorMember can tell stored
      // bytes that ran out from a stream that ended or broke.
      if (result > 0 && inCount == 0 && taken == 0 && made == 0) break;  // its stored bytes ended
    }
    EXPECT_EQ(out.size(), inflation.made) << c.what;
    EXPECT_EQ(movie.substr(0, out.size()), out) << c.what;  // what was made is good
    std::vector<std::string> notes;
    DirectorMemberTelling telling =
        TellDirectorMember(&member, &inflation, result, c.systemFailure, &unpacked, &notes);
    // Ended only after the telling, which is given the inflation itself.
    EndDirectorInflation(&inflation);
    EXPECT_EQ(c.scanLength, telling.scanLength) << c.what;
    // The rule that matters to a scanner: the range it is told never goes past the bytes that were
    // really made.
    EXPECT_LE(c.payloadWithin + telling.scanLength, out.size()) << c.what;
    // A case without a note wants no notes at all, and not one with empty text.
    EXPECT_EQ(*c.note ? std::vector<std::string>{std::string("the Director file at ofs=1000: ") + c.note}
                      : std::vector<std::string>(),
              notes)
        << c.what;
    EXPECT_EQ(c.failure, telling.failure) << c.what;
    EXPECT_EQ(c.reached, unpacked.reached) << c.what;
  }
}

// What a walk's end tells: a bound once for the FILE, as a failure; an
// early stop as a note only where the walk found movies; notes capped.
TEST(DirectorTelling, TheEndOfAWalkAndItsNotes) {
  struct Case {
    const char *what;
    int boundReached, reachedBefore, movies;
    const char *failure;
    std::vector<std::string> notes;
    std::string told;
  } cases[] = {
      {"walked all", 0, 0, 1, "", {}, ""},
      {"stopped after a movie", 0, 0, 1, "its mmap is cut", {"the Director file at ofs=2a: its mmap is cut"}, ""},
      {"stopped before any", 0, 0, 0, "its mmap is cut", {}, ""},
      {"the bound of work", 'w', 0, 1, "its KEY* is too large", {},
       "its Director file at ofs=2a reached its bound of work (see tindrel(1)): its KEY* is too large"},
      {"the bound of unpacking", 'u', 0, 0, "the bound of unpacking was reached", {},
       "its Director file at ofs=2a reached its bound of unpacking (see tindrel(1)): the bound of unpacking was "
       "reached"},
      {"a bound told before", 'u', 1, 1, "the bound of unpacking was reached", {}, ""},
  };
  // A bound that was reached becomes a failure, and only the first time for a file: with reached
  // already set nothing is told. An early stop for any other reason is a note, and only when
  // movies were found before it. The failure names the offset in hex, so 0x2A appears as 2a.
  for (const Case &c : cases) {
    DirectorWalk walk = DirectorWalk();
    walk.failure = c.failure;
    walk.boundReached = c.boundReached;
    walk.movies.resize(c.movies);
    FileBounds bounds = {FreshBound(100), FreshBound(100), FreshBound(100), FreshBound(100)};
    Bound *bound = c.boundReached == 'w' ? &bounds.work : &bounds.unpacked;
    bound->reached = c.reachedBefore;
    std::vector<std::string> notes;
    EXPECT_EQ(c.told, EndOfDirectorWalk(&notes, 0x2A, &walk, &bounds)) << c.what;
    EXPECT_EQ(c.notes, notes) << c.what;
    if (c.boundReached) EXPECT_EQ(1, bound->reached) << c.what;
    // The other bound must stay as it was. With no bound reached this looks at the bound of work.
    EXPECT_EQ(0, (c.boundReached == 'w' ? &bounds.unpacked : &bounds.work)->reached) << c.what;
  }

  // Of many Director files' notes: the first 16, then one that says more were left out.
  DirectorWalk walk = DirectorWalk();
  for (int i = 0; i < 10; ++i) walk.notes.push_back("cast member " + std::to_string(i) + " cannot be read");
  // The first walk adds ten notes and the second six more, up to the sixteenth, which is its
  // number 5. The seventeenth says that some were left out, and the later call adds nothing.
  std::vector<std::string> notes;
  NoteDirectorWalk(&notes, 0x10, &walk);
  NoteDirectorWalk(&notes, 0x2000, &walk);
  NoteDirector(&notes, 0x3000, "one more");
  ASSERT_EQ(17u, notes.size());
  EXPECT_EQ("the Director file at ofs=10: cast member 0 cannot be read", notes[0]);
  EXPECT_EQ("the Director file at ofs=2000: cast member 5 cannot be read", notes[15]);
  EXPECT_EQ("more Director notes left out", notes[16]);

  // Walked with the check, in an input's own bytes only.
  EXPECT_EQ(1, WalksDirectorFiles(1, 0, 0));
  EXPECT_EQ(0, WalksDirectorFiles(0, 0, 0));
  EXPECT_EQ(0, WalksDirectorFiles(1, 1, 0));
  EXPECT_EQ(0, WalksDirectorFiles(1, 0, 1));
}

// ---------------------------------------------------------------- projectors

// An APPL archive at base (its offsets absolute) holding an uncompressed
// movie (its offsets absolute too) and an Afterburner one, with List and
// Dict; *movieAt and *afterburnerAt: where they are.
std::string Archive(uint64_t base, bool little, uint64_t *movieAt, uint64_t *afterburnerAt) {
  std::string afterburner = Build(AfterburnerExample(little)).bytes;
  std::string movie = Example(little);
  // The text fields of a name table: the count, then each name with its length, padded with zeros
  // to a multiple of four. The 18-byte name gets two and the 23-byte one gets one. It is called
  // with the opposite of little, so these numbers are in the other byte order than the archive's.
  auto names = [&](bool order) {
    std::string body = std::string(16, '\0') + U32(2, order) + std::string(36 + 16, '\0');
    for (const char *name : {"C:\\work\\demo80.dir", "Mac HD:movies:intro.dcr"}) {
      std::string n(name);
      body += U32(n.size(), order) + n + std::string((4 - n.size() % 4) % 4, '\0');
    }
    return body;
  };
  // A header of 20 bytes and two entries of 8. Their first numbers, 5 and 6, are the ids of the
  // two File items, since List and Dict take 3 and 4.
  std::string list = U32(0, little) + U32(0, little) + U32(2, little) + U32(2, little) + U16(20, little) +
                     U16(8, little) + U32(5, little) + U32(0, little) + U32(6, little) + U32(0, little);
  std::vector<uint64_t> places;
  // The movie holds absolute offsets, but its place is known only once the archive is built. The
  // first pass gives the place, the movie is built again for it with the same size, and the second
  // pass puts it there. The Afterburner file counts from its own parts and needs no second
  // building.
  for (int pass = 0; pass < 2; ++pass) {
    std::vector<Item> items = {{"List", list, false}, {"Dict", names(!little), false},
                               {"File", movie, true}, {"File", afterburner, true}};
    std::string archive = Uncompressed(items, little, "APPL", base, true, &places);
    if (pass == 1) {
      *movieAt = places[2];
      *afterburnerAt = places[3];
      return archive;
    }
    movie = Example(little, kMovie, "flash", places[2], true);  // same size, now placed
  }
  // Not reached, as the second pass returns from within the loop.
  return "";
}

TEST(DirectorProjector, WindowsAndMacForms) {
  for (bool little : {false, true}) {
    uint64_t movieAt, afterburnerAt;
    // Both forms put the archive here. The Windows file has 0x1000 bytes of player and 0x2000 that
    // start with the 8-byte header, and the Mac one 0x3000 bytes before the archive.
    const uint64_t applAt = 0x3000;
    std::string archive = Archive(applAt, little, &movieAt, &afterburnerAt);
    // Windows: a PE-ish player, the header inside it, the archive after it,
    // and the header's offset last.
    std::string windows = "MZ" + std::string(0x1000 - 2, 'p');
    windows += std::string("10JP", 4) + U32(applAt, true) + std::string(0x2000 - 8, 'q');
    windows += archive + U32(0x1000, true);
    // Mac: a data fork with the 32-byte "PJ01" trailer.
    std::string mac = std::string(applAt, 'c') + archive + "PJ01" + U32(applAt, false) + std::string(24, '\0');
    for (const std::string *input : {&windows, &mac}) {
      DirectorProjector projector;
      FindDirectorProjector((const unsigned char *)input->data(), kDirectorProjectorHeadRead,
                            (const unsigned char *)input->data() + input->size() - kDirectorProjectorTailRead,
                            kDirectorProjectorTailRead, input->size(), &projector);
      uint64_t archiveAt = 0;
      // The Windows form takes two steps: the last four bytes of the file point to the header at
      // 0x1000, and the header, which has to be read separately, gives the archive's offset. The
      // Mac trailer gives that offset directly.
      if (input == &windows) {
        ASSERT_TRUE(projector.hasWindowsHeader);
        ASSERT_EQ(0x1000u, projector.windowsHeaderAt);
        ASSERT_TRUE(ReadDirectorProjectorHeader((const unsigned char *)input->data() + 0x1000,
                                                kDirectorProjectorHeaderRead, input->size(), &archiveAt));
      } else {
        ASSERT_EQ(1, projector.archiveCount);
        archiveAt = projector.archiveAt[0];
      }
      EXPECT_EQ(applAt, archiveAt);
      Walked walked = Walk(*input, archiveAt, input->size() - archiveAt);
      EXPECT_EQ("", walked.failure) << little;
      ASSERT_EQ(2u, walked.files.size());
      EXPECT_EQ(movieAt, walked.files[0].offset);
      // The name is the last part of the path stored in Dict, whether a backslash or a colon
      // separates the parts.
      EXPECT_EQ("demo80.dir", walked.files[0].name);
      EXPECT_EQ("intro.dcr", walked.files[1].name);
      ASSERT_EQ(2u, walked.movies.size());
      // The offsets count from the start of the whole input: the movie is 0x162 into its own file,
      // as in the worked example, and that file is at movieAt.
      EXPECT_EQ(movieAt + 0x162, walked.movies[0].movieOffset);
      EXPECT_EQ("demo80.dir", walked.movies[0].fileName);
      EXPECT_EQ(afterburnerAt, walked.movies[1].containerOffset);
      EXPECT_EQ("intro.dcr", walked.movies[1].fileName);
      EXPECT_EQ(kMovie, Inflated(*input, walked.movies[1]));
    }
  }
}

TEST(DirectorProjector, PlacesThatAreNone) {
  const std::string body(100, 'b');
  struct Case {
    const char *what;
    std::string input;
    int archives, windows;
  } cases[] = {
      {"a Mac data fork's PJ95", "PJ95" + U32(20, false) + body, 1, 0},
      {"a 68k data fork's 39JP", "39JP" + U32(20, false) + body, 1, 0},
      {"an offset past the end", "PJ95" + U32(200, false) + body, 0, 0},
      {"no tag", "PJ9x" + U32(20, false) + body, 0, 0},
      {"a trailer's offset past the end", body + "PJ01" + U32(120, false) + std::string(24, '\0'), 0, 0},
      {"a Windows pointer past the end", body + U32(1000, true), 0, 0},
      {"a Windows pointer with no room for the header", body + U32(99, true), 0, 0},
      {"nothing", "", 0, 0},
  };
  // The trailer case has 132 bytes with the trailer at 100, so its offset of 120 lies inside the
  // trailer and is refused. A Windows pointer of 99 in 104 bytes leaves five for a header of
  // eight.
  for (const Case &c : cases) {
    uint32_t head = c.input.size() < 8 ? (uint32_t)c.input.size() : 8;
    uint32_t tail = c.input.size() < 32 ? (uint32_t)c.input.size() : 32;
    DirectorProjector projector;
    FindDirectorProjector((const unsigned char *)c.input.data(), head,
                          (const unsigned char *)c.input.data() + c.input.size() - tail, tail, c.input.size(),
                          &projector);
    EXPECT_EQ(c.archives, projector.archiveCount) << c.what;
    // The Windows result is compared only for cases with "Windows" in their name, so renaming a
    // case can switch its check off without a sign.
    if (c.windows >= 0 && std::string(c.what).find("Windows") != std::string::npos)
      EXPECT_EQ(c.windows, projector.hasWindowsHeader) << c.what;
  }
  uint64_t at;
  // In an input of 20 bytes an offset of 16 leaves four, too few for a file header. The offset of
  // 8 leaves exactly 12, enough for RIFX, its length and its codec.
  EXPECT_FALSE(ReadDirectorProjectorHeader((const unsigned char *)"PJ01\x10\x00\x00\x00", 8, 20, &at));
  EXPECT_TRUE(ReadDirectorProjectorHeader((const unsigned char *)"PJ01\x08\x00\x00\x00", 8, 20, &at));
  EXPECT_FALSE(ReadDirectorProjectorHeader((const unsigned char *)"MZ01\x08\x00\x00\x00", 8, 20, &at));
}

// ---------------------------------------------------------------- the search

TEST(DirectorSearch, SameContainersHoweverTheBlocksAreCut) {
  std::string movie = Example(false), little = Example(true);
  std::string input = "XFIRRIFX" + movie + std::string("RIFX\0\0\0\0MV9X", 12) + std::string(9, 'X') + little +
                      std::string("RIFX\0\0\0\x10MC95", 12);
  // The eight bytes in front hold both signatures but no container, and MV9X is no known codec, so
  // both are passed over. The third one expected is a header alone: it claims 16 bytes after its
  // first eight and only four are there, so it must be marked as cut.
  std::vector<uint64_t> expected = {8, 8 + movie.size() + 12 + 9, input.size() - 12};
  // A header has 12 bytes, so blocks of 11, 12 and 13 put its ends just before, at and after a
  // cut. With blocks of 1 or 3 no header lies in one block.
  for (size_t block : {1, 3, 11, 12, 13, 64, 100000}) {
    DirectorSearch search;
    StartDirectorSearch(&search, input.size());
    std::vector<uint64_t> found;
    std::vector<int> cut;
    for (size_t at = 0; at < input.size(); at += block) {
      // A copy of exactly the block, reused room as a front end has it.
      std::vector<unsigned char> bytes(input.begin() + at, input.begin() + std::min(input.size(), at + block));
      FeedDirectorSearch(&search, bytes.data(), bytes.size(), at);
      DirectorContainer container;
      // Emptied after every block, since one block may hold several containers.
      while (NextDirectorContainer(&search, &container)) {
        found.push_back(container.offset);
        cut.push_back(container.cut);
      }
    }
    EXPECT_EQ(expected, found) << block;
    // The comparison above does not stop the test, so this keeps a wrong count from reading past
    // the end of cut.
    if (found.size() == 3) EXPECT_EQ(1, cut[2]) << block;
  }
}

// ---------------------------------------------------------------- hostile input

void Patch(std::string *bytes, size_t at, const std::string &with) { bytes->replace(at, with.size(), with); }

TEST(DirectorWalk, HostileUncompressed) {
  const std::string good = Example(false);
  // Works on a copy and writes over bytes without moving any, so the offsets used below hold in
  // every case.
  auto patched = [&](size_t at, const std::string &with) {
    std::string bytes = good;
    Patch(&bytes, at, with);
    return bytes;
  };
  // The map's first entry is at 44 + 8 + 24 = 0x4C, and the entry of id n is n times 20 further
  // on, with its code first, its length at 4 and its offset at 8.
  const uint64_t entry = 0x4C, xmed = entry + 6 * 20, cast = entry + 5 * 20;
  struct Case {
    const char *what;
    std::string input;
    size_t movies;  // 1: the real one, at 0x162
  } cases[] = {
      {"the RIFX length huge", patched(4, U32(0xFFFFFFF0, false)), 1},
      {"the file cut in its XMED", good.substr(0, 0x160), 0},
      {"the file cut in its mmap", good.substr(0, 0x60), 0},
      {"the imap's mmap offset past the end", patched(0x18, U32(0xFFFFFFF0, false)), 0},
      {"the imap's mmap offset at the imap", patched(0x18, U32(0x0C, false)), 0},
      {"the mmap's entries huge", patched(0x3C, U32(0xFFFFFFFF, false)), 0},
      {"the mmap's header length 0", patched(0x34, U16(0, false)), 0},
      {"the mmap's entry length huge", patched(0x36, U16(0xFFFF, false)), 0},
      {"the XMED's offset past the end", patched(xmed + 8, U32(0x7FFFFFFF, false)), 0},
      {"the XMED's offset at the mmap", patched(xmed + 8, U32(0x2C, false)), 0},
      {"the XMED's length huge", patched(xmed + 4, U32(0xFFFFFFFF, false)), 0},
      {"the XMED's length one more", patched(xmed + 4, U32(16, false)), 0},
      {"the CASt's offset at the XMED", patched(cast + 8, U32(0x15A, false)), 0},
      {"the CASt's length huge", patched(cast + 4, U32(0xFFFFFFF0, false)), 0},
      {"KEY*'s entries huge", patched(0xE8, U32(0x7FFFFFFF, false)), 0},
      {"KEY*'s XMED owned by itself", patched(0xF0, U32(6, false)), 0},
      {"KEY*'s child a huge id", patched(0xEC, U32(0xFFFFFFFF, false)), 0},
      {"KEY*'s child and owner swapped", patched(0xEC, U32(5, false) + U32(6, false)), 1},
      {"CAS* naming itself", patched(0x10C, U32(4, false)), 1},  // the XMED's owner is still read, unnumbered
      {"CAS* naming a huge id", patched(0x10C, U32(0xFFFFFFFF, false)), 1},
      {"the CASt's info length huge", patched(0x11C, U32(0xFFFFFFF0, false)), 0},
      {"the CASt's specific length huge", patched(0x120, U32(0xFFFFFFF0, false)), 0},
      {"the symbol's length huge", patched(0x14C, U32(0xFFFFFFFF, false)), 0},
      {"the info's item table past it", patched(0x124, U32(0xFFFFFFFF, false)), 1},
      {"the info's item count huge", patched(0x138, U16(0xFFFF, false)), 1},
      {"the name's item past the area", patched(0x13E, U32(0x7FFFFFFF, false)), 1},
      {"the name longer than its item", patched(0x146, std::string(1, '\xFF')), 1},
      {"the type not an Xtra", patched(0x118, U32(1, false)), 0},
      {"no KEY*", patched(entry + 3 * 20, "KEYS"), 0},
  };
  // Damage that touches only the member's name or number must not lose the movie. Where it is
  // lost, something has to say why. The one exception is the member that is no Xtra: it is simply
  // not a Flash member, so there is nothing to tell.
  for (const Case &c : cases) {
    Walked walked = WalkWhole(c.input);
    ASSERT_EQ(c.movies, walked.movies.size()) << c.what;
    if (c.movies) {
      EXPECT_EQ(0x162u, walked.movies[0].payloadOffset) << c.what;
      EXPECT_EQ(15u, walked.movies[0].payloadLength) << c.what;
    } else if (std::string(c.what) != "the type not an Xtra") {
      // Why: a failure, a note, or a Flash member left without its XMED, as a linked one.
      EXPECT_TRUE(!walked.failure.empty() || !walked.notes.empty() || !walked.linked.empty()) << c.what;
    }
  }
  // The input whose last bytes cannot be read; the bounds.
  Walked unread = Walk(good, 0, good.size(), UINT64_MAX, UINT64_MAX, 0x100);
  // Bytes up to 0x100 could be read, which ends inside KEY*, from 0xD8 to 0x104. Without that
  // table no XMED can be given to a member.
  EXPECT_EQ(0u, unread.movies.size());
  EXPECT_NE("", unread.failure);
  for (uint64_t limit : {0, 20, 100, 300}) {
    Walked bounded = Walk(good, 0, good.size(), limit);
    EXPECT_EQ(0u, bounded.movies.size()) << limit;
    EXPECT_EQ('w', bounded.boundReached) << limit;
    EXPECT_EQ("the bound of work was reached", bounded.failure) << limit;
  }
}

TEST(DirectorWalk, HostileAfterburner) {
  // The six-byte varint has more groups than a 32-bit value can take, so the reader has to give up
  // on it and not wrap around.
  const std::string minus1("\x8F\xFF\xFF\xFF\x7F", 5), tooLong("\xFF\xFF\xFF\xFF\xFF\x7F", 6);
  struct Case {
    const char *what;
    Afterburner a;
    size_t movies;
  };
  std::vector<Case> cases;
  auto add = [&](const char *what, Afterburner a, size_t movies) { cases.push_back({what, a, movies}); };
  Afterburner base = AfterburnerExample(false), a;
  a = base, a.fver = "\x7F";
  add("Fver's length past the end", a, 0);
  a = base, a.fver = tooLong;
  add("Fver's length a varint too long", a, 0);
  // The first two letters are read as the count, 0x6761, which is far more entries than seven
  // bytes can hold.
  a = base, a.compressions = "garbage";
  add("Fcdr's count past its bytes", a, 0);
  a = base, a.compressions = U16(1, false) + std::string(16, '\x11');
  add("Fcdr naming no known compression", a, 0);
  a = base, a.mapSection = std::string(1, '\0') + Varint(100) + "not zlib";
  add("ABMP not zlib", a, 0);
  a = base, a.mapSection = std::string(1, '\0') + Varint(0x7FFFFFFF) + Zlib(base.map);
  add("ABMP's inflated length huge", a, 0);
  // Each of the three leading numbers takes one byte, so substr(3) goes on with the first entry.
  // Below, substr(5) also skips the id and the offset of the load segment.
  a = base, a.map = Varint(1) + Varint(5) + Varint(0x0FFFFFFF) + base.map.substr(3);
  add("ABMP's count huge", a, 0);
  a = base, a.map = base.map.substr(0, base.map.size() - 3);
  add("ABMP cut", a, 0);
  a = base, a.map = Varint(1) + Varint(5) + Varint(5) + Varint(2) + minus1 + base.map.substr(5);
  add("the load segment in itself", a, 0);
  // An id without an entry has no length either, so nothing after it in the segment can be found.
  a = base, a.load = Varint(99) + base.load;
  add("the load segment holding an id not in the map", a, 0);
  a = base, a.load = base.load.substr(0, 20);
  add("the load segment cut", a, 0);
  a = base, a.load = Varint(3) + tooLong;
  add("the load segment's id a varint too long", a, 0);
  a = base, a.xmedOffset = Varint(0x7FFFFFF0);
  // The offset is written while the map is made, so it has to be passed in. Setting the field
  // afterwards would not change the map.
  a = AfterburnerExample(false, "flash", a.xmedOffset);
  add("the XMED's offset past the end", a, 0);
  a = AfterburnerExample(false, "flash", minus1);
  add("the XMED in the load segment, which does not hold it", a, 0);
  a = base, a.fgei = tooLong;
  add("FGEI's varint too long", a, 0);
  for (const Case &c : cases) {
    Built built = Build(c.a);
    Walked walked = WalkWhole(built.bytes);
    ASSERT_EQ(c.movies, walked.movies.size()) << c.what;
    EXPECT_TRUE(!walked.failure.empty() || !walked.notes.empty() || !walked.linked.empty()) << c.what;
  }
  // A cut file, and the bounds.
  Built good = Build(base);
  // The compressed movie is the last part of the file, so the 20 bytes are taken from it first.
  Walked cut = WalkWhole(good.bytes.substr(0, good.bytes.size() - 20));
  EXPECT_EQ(0u, cut.movies.size());
  // Fcdr inflates to 23 bytes and the load segment alone to 108, so even the largest of these
  // limits runs out before the cast can be read.
  for (uint64_t limit : {0, 10, 40, 100}) {
    Walked bounded = Walk(good.bytes, 0, good.bytes.size(), UINT64_MAX, limit);
    EXPECT_EQ(0u, bounded.movies.size()) << limit;
    EXPECT_EQ('u', bounded.boundReached) << limit;
  }
}

}  // namespace
