/*
 * Checks how names of files a Flash movie loads are drawn from its bytecode, filtered, resolved to
 * paths and laid out as a bundle. Small helpers build ActionScript action records and ABC blocks
 * byte by byte, so a test can state counts and lengths that its bytes do not honour. The readers
 * gather names into a MovieParts, either called directly or reached through the tag walk. The
 * later tests take plain strings and follow a name from the filter, through its path beneath a
 * folder, to its place in the bundle plan.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/inner_movies.h"
#include "core/movie_facts.h"
#include "core/movie_references.h"
#include "core/tag_walk.h"

namespace {

std::string Hex(const char *text) {
  std::string bytes;
  // An odd last digit is dropped, since a pair is needed to go on; std::stoi throws on a pair that
  // does not start with a hex digit.
  for (const char *p = text; p[0] && p[1]; p += 2) {
    while (*p == ' ') ++p;
    bytes += (char)std::stoi(std::string(p, 2), nullptr, 16);
  }
  return bytes;
}

// Low byte first, as SWF stores it: 1000 (0x3E8) gives E8 03. Bits above the sixteenth are lost.
std::string U16(unsigned value) { return std::string{(char)(value & 0xFF), (char)(value >> 8)}; }

// An ABC variable-length integer.
std::string U30(uint64_t value) {
  std::string bytes;
  // Seven bits a byte, lowest first, the top bit set while more follow: 1000000 gives C0 84 3D.
  // The test comes last so that 0 still yields one byte.
  do {
    unsigned char byte = value & 0x7F;
    value >>= 7;
    bytes += (char)(byte | (value ? 0x80 : 0));
  } while (value);
  return bytes;
}

// An action with operands: its code, a 16-bit length, then the operands, which must therefore stay
// within 65535 bytes.
std::string Record(unsigned code, const std::string &operands) { return std::string(1, (char)code) + U16((unsigned)operands.size()) + operands; }

// The names a reader gives for bytes held in a block of exactly their size,
// so that a read past them is caught (by the address sanitizer).
std::vector<std::string> NamesOf(void (*reader)(MovieParts *, const unsigned char *, size_t), const std::string &bytes) {
  MovieParts parts = {};
  ClearMovieParts(&parts);
  // A std::string keeps a NUL after its last byte, so reading from it directly would hide an
  // overrun by one.
  std::vector<unsigned char> exact(bytes.begin(), bytes.end());
  reader(&parts, exact.data(), exact.size());
  return parts.loads;
}

using List = std::vector<std::string>;

// The worked examples' bodies: example A's DoAction, example B's DoABC.
const std::string kExampleAActions = Hex(
    "88150002006c6576656c312e737766005f6c6576656c3100960400080008019a010000831b00687474703a2f2f6578616d706c652e"
    "636f6d2f005f626c616e6b0096080000686f6c646572001c96140000636c69702e737766000702000000006d636c001c960a00006c"
    "6f6164436c697000521700");
// After the version and three empty number pools, the string count is 3 for two strings, because
// entry 0 is implied and not stored. "Loader" is the second, and the filter drops it.
const std::string kExampleBAbc = Hex("10002e0000000003116173736574732f6c6576656c322e737766064c6f616465720000000000000000");

TEST(MovieReferences, ReadersOnTheWorkedExamplesAndHostileBodies) {
  // The length is given because the text holds NULs: 6 + 8 + 16 = 30 bytes. Without it the string
  // would end at "a.swf".
  std::string pool = U16(3) + std::string("a.swf\0_level0\0data/config.xml\0", 30);
  // The zeros are the int, uint and double counts, so whatever a case appends starts at the string
  // count.
  std::string abcHead = std::string("\x10\x00\x2e\x00", 4) + std::string("\0\0\0", 3);
  // Names are expected in the order first met. A false count still yields the strings that are
  // really there, while a record cut short yields none, even where "a.swf" lies whole within its
  // first 10 bytes.
  struct Case {
    const char *what;
    void (*reader)(MovieParts *, const unsigned char *, size_t);
    std::string bytes;
    List names;
  } cases[] = {
      {"example A: pool, GetURL, pushes; targets and identifiers left", ReadActionNames, kExampleAActions,
       {"level1.swf", "http://example.com/", "clip.swf"}},
      {"example B: the string pool", ReadAbcNames, kExampleBAbc, {"assets/level2.swf"}},
      {"a pool and a push of a name twice: listed once", ReadActionNames,
       Record(0x88, pool) + Record(0x96, std::string("\0a.swf\0", 7)), {"a.swf", "data/config.xml"}},
      {"code after an End (0) is read", ReadActionNames, std::string("\0", 1) + Record(0x88, pool),
       {"a.swf", "data/config.xml"}},
      {"a pool of 65535 strings in a record of a few bytes", ReadActionNames,
       Record(0x88, U16(0xFFFF) + std::string("x.swf\0", 6)), {"x.swf"}},
      {"a record whose length runs past the end", ReadActionNames, Record(0x88, pool).substr(0, 10), {}},
      {"a string without its NUL at the record's end", ReadActionNames,
       Record(0x96, std::string("\0cut.swf", 8)), {}},
      {"a record cut in its length", ReadActionNames, std::string("\x96\x05", 2), {}},
      {"a Push of an unknown type", ReadActionNames, Record(0x96, std::string("\x0a\0z.swf\0", 8)), {}},
      {"ABC: a million strings said, two given", ReadAbcNames,
       abcHead + U30(1000000) + U30(5) + "m.mp3" + U30(5) + "n.xml", {"m.mp3", "n.xml"}},
      {"ABC: a string of 2 GiB said", ReadAbcNames, abcHead + U30(2) + U30(0x80000000u) + "big.swf", {}},
      // Strings 1 to 3, of which the namespace pool (a kind byte, then its
      // name's index, each) names 2 and a string that is none.
      {"ABC: a string that names a namespace is dropped", ReadAbcNames,
       abcHead + U30(4) + U30(5) + "a.swf" + U30(19) + "http://x.org/ns.xml" + U30(5) + "c.xml" + U30(4) +
           std::string("\x08", 1) + U30(2) + std::string("\x08", 1) + U30(9) + std::string("\x16", 1) + U30(2),
       {"a.swf", "c.xml"}},
      {"ABC: a varint of more than five bytes", ReadAbcNames,
       abcHead + std::string("\xff\xff\xff\xff\xff\xff", 6), {}},
      {"ABC: a billion doubles said", ReadAbcNames,
       std::string("\x10\x00\x2e\x00\0\0", 6) + U30(1000000000) + "12345678", {}},
      {"ABC: cut before its pools", ReadAbcNames, std::string("\x10\x00", 2), {}},
  };
  for (const Case &c : cases) EXPECT_EQ(NamesOf(c.reader, c.bytes), c.names) << c.what;
}

TEST(MovieReferences, TheWalkKeepsCodeTagsAndHoldsItsBounds) {
  // Example A as a body for the walk, its tags read in pieces of one byte:
  // the DoAction and the ImportAssets together.
  std::string example = Hex("46575308a200000000000c01003f0375000000") + kExampleAActions +
                        Hex("540e6c69622e7377660001000500427574746f6e310040000000");
  ASSERT_EQ(example.size(), 162u);
  MovieParts parts = {};
  MovieFacts facts = {};
  facts.parts = &parts;
  TagWalk walk;
  StartTagWalk(&walk, example.size(), &facts);
  // The walk starts after the 8-byte file header, though its size counts the whole file. Single
  // bytes split every tag header and body across calls.
  for (size_t at = 8; at < example.size(); ++at) WalkTags(&walk, (const unsigned char *)example.data() + at, 1);
  EXPECT_TRUE(TagWalkComplete(&walk));
  EXPECT_EQ(parts.loads, (List{"level1.swf", "http://example.com/", "clip.swf", "lib.swf"}));
  // More names than the bound: the first kLoadsLimit, and the cut told.
  std::string many = U16(1000);
  for (int i = 0; i < 1000; ++i) many += "n" + std::to_string(i) + ".png" + std::string(1, '\0');
  // Empties the list of the walk's four names, which would otherwise take up room under the limit.
  ClearMovieParts(&parts);
  // The temporary record behind data() lives until the call returns; the second one only supplies
  // the same size.
  TakeCodeTag(&parts, 12, (const unsigned char *)Record(0x88, many).data(), Record(0x88, many).size());
  EXPECT_EQ(parts.loads.size(), (size_t)kLoadsLimit);
  EXPECT_EQ(parts.loads.back(), "n" + std::to_string(kLoadsLimit - 1) + ".png");
  EXPECT_EQ(parts.loadsCut, 1);
}

// An extension counts in either case and before any ? or #, and needs a stem in front of it. The
// last two rows sit on the length bound: exactly kLoadNameLimit characters pass, one more fails.
TEST(MovieReferences, TheFilterOfCandidates) {
  struct Case {
    std::string text;
    int names;
  } cases[] = {
      {"level2.swf", 1}, {"DATA/Config.XML", 1}, {"music.mp3?v=3", 1}, {"a.jpeg#top", 1}, {"HTTP://x.org/", 1},
      {"rtmp://host/app", 1}, {"game.dcr", 1}, {"x.swf.bak", 0}, {".swf", 0}, {"_level12", 0}, {"_blank", 0},
      {"Loader", 0}, {"flash.display", 0}, {"", 0}, {"a\nb.swf", 0}, {"mailto:x@y.z", 0}, {"x.swf?a.b", 1},
      {std::string(kLoadNameLimit - 4, 'a') + ".swf", 1}, {std::string(kLoadNameLimit - 3, 'a') + ".swf", 0},
  };
  for (const Case &c : cases) EXPECT_EQ(NamesAFile(c.text.data(), c.text.size()), c.names) << c.text;
}

// A ".." may climb within the folders but not above the root: "a/" with "x/../../a/y.swf" goes
// down to a/x, back up to the root, then to a/y.swf.
TEST(MovieReferences, NamesResolveOnlyBeneathTheirFolder) {
  struct Case {
    std::string folder, name;
    int resolves;
    std::string path;
  } cases[] = {
      {"", "level2.swf", 1, "level2.swf"},
      {"", "./data//config.xml?x=1", 1, "data/config.xml"},
      {"", "data\\config.xml", 1, "data/config.xml"},
      {"a/b/", "../c.swf", 1, "a/c.swf"},
      {"a/", "x/../../a/y.swf", 1, "a/y.swf"},
      {"a/", "../../etc/passwd.txt", 0, ""},
      {"", "../level2.swf", 0, ""},
      {"", "/etc/x.xml", 0, ""},
      {"", "C:\\game\\x.swf", 0, ""},
      {"", "c:x.swf", 0, ""},
      {"", "http://example.com/x.swf", 0, ""},
      {"", "file:///etc/x.xml", 0, ""},
      {"", "data/..", 0, ""},
  };
  for (const Case &c : cases) {
    std::string path;
    EXPECT_EQ(RelativeLoadPath(c.folder, c.name, &path), c.resolves) << c.folder << c.name;
    if (c.resolves) EXPECT_EQ(path, c.path) << c.name;
  }
  EXPECT_EQ(BundlePathOf("levels/../level2.swf?x"), "content/level2.swf");
  EXPECT_EQ(BundlePathOf("../up.swf"), "");
}

TEST(MovieReferences, ABundlesPlan) {
  std::vector<LoadedName> loads(5);
  const char *names[] = {"z/last.xml", "level2.swf", "http://example.com/", "../up.swf", "game.swf"};
  for (int i = 0; i < 5; ++i) {
    loads[i].name = names[i];
    loads[i].inBundle = BundlePathOf(names[i]);
    // Only the web address stays unfound. "../up.swf" is found yet has no path in the bundle, so
    // it is reported with the reason.
    loads[i].hasFound = i != 2;
    loads[i].found = std::string("dir/") + names[i];
  }
  BundlePlan plan;
  PlanBundle(&plan, "game", loads, "", 0, {});
  std::vector<std::string> paths;
  for (const BundleMember &member : plan.members) paths.push_back(member.path);
  // The settings come first, then the movie, then the loads sorted by path. The load "game.swf"
  // shares the movie's own path and is listed once.
  EXPECT_EQ(paths, (List{"ruffle-bundle.toml", "content/game.swf", "content/level2.swf", "content/z/last.xml",
                         "missing.txt"}));
  EXPECT_EQ(plan.toml, "[bundle]\nname = \"game\"\nurl = \"file:///game.swf\"\n");
  EXPECT_EQ(plan.missing,
            "http://example.com/\n../up.swf (found as dir/../up.swf, but asked for outside the bundle)\n");
  // Quotes and the backslash are escaped in the name and percent-coded in the URL, while the
  // control byte and the invalid UTF-8 byte become underscores in both.
  PlanBundle(&plan, "my \"game\"#1\\\x01\xff", {}, "http://a.org/g.swf", 1, {});
  EXPECT_EQ(plan.toml,
            "[bundle]\nname = \"my \\\"game\\\"#1\\\\__\"\nurl = \"file:///my%20%22game%22%231%5C__.swf\"\n\n"
            "[player]\nspoof_url = \"http://a.org/g.swf\"\nruntime = \"air\"\n");
  // Reusing the plan leaves nothing of the first one: with no loads, only the settings and the
  // movie remain.
  EXPECT_EQ(plan.members.size(), 2u);
  EXPECT_EQ(TomlString("a\x01\xff\"\\"), "\"a\\u0001\xEF\xBF\xBD\\\"\\\\\"");
}

}  // namespace
