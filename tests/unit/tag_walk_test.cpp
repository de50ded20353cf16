/*
 * Checks a walk over a movie's tags that receives the bytes in pieces. Bodies are put together
 * from a rectangle, four fixed bytes and encoded tags, then fed through one helper that starts a
 * walk, hands over the pieces in order and reads the answers after the last one. Each table case
 * is repeated with several piece sizes against the same expectation, so an answer that depends on
 * where the input is split fails. One test varies the stated file length against the bytes
 * supplied; the other varies which tags occur and what follows the End tag.
 */
#include <gtest/gtest.h>

#include <string>

#include "core/tag_walk.h"

namespace {

// A body (what follows the eight-byte header) from its parts.
std::string Body(const std::string &rectangle, const std::string &tags) {
  // The explicit length 4 keeps the zero bytes; built from the pointer alone, the string would
  // stop at the first byte and be empty.
  return rectangle + std::string("\x00\x18\x01\x00", 4) + tags;
}

std::string Tag(unsigned code, const std::string &data, bool longForm = false) {
  std::string tag;
  // The low six bits hold lengths 0 to 62. The value 0x3F says that a four-byte length follows,
  // lowest byte first, so 70 bytes of data need the long form, while longForm forces it on shorter
  // data.
  unsigned length = longForm || data.size() >= 0x3F ? 0x3F : (unsigned)data.size();
  // Code 9 with 3 bytes gives 9 << 6 | 3 = 0x243, stored as 43 02. Code 1023 is the largest that
  // fits the two bytes.
  unsigned codeAndLength = code << 6 | length;
  tag += (char)(codeAndLength & 0xFF);
  tag += (char)(codeAndLength >> 8);
  if (length == 0x3F)
    for (int i = 0; i < 4; ++i) tag += (char)(data.size() >> (8 * i));
  return tag + data;
}

// Code 0 with length 0, the same bytes as Tag(0, "").
const std::string kEnd("\0\0", 2);
const std::string kNoRectangle("\0", 1);               // 5 bits of size 0
// The top five bits of 0x78 are 15, so the rectangle takes 5 + 4 * 15 = 65 bits, padded to 9
// bytes.
const std::string kRectangle("\x78\x00\x05\x5F\x00\x00\x0F\xA0\x00", 9);  // 15-bit fields

struct Walked {
  bool complete, couldGoOn, likeAMovie, fault;
  // Counted from the start of the file, so it includes the eight header bytes that are not fed in.
  uint64_t position;
};

Walked Walk(const std::string &body, uint64_t fileLength, size_t piece) {
  TagWalk walk;
  MovieFacts facts = {};
  StartTagWalk(&walk, fileLength, &facts);
  // piece must be above 0 or the loop would not advance; the last piece may be shorter. An empty
  // body makes no WalkTags call.
  for (size_t at = 0; at < body.size(); at += piece)
    WalkTags(&walk, (const unsigned char *)body.data() + at, std::min(piece, body.size() - at));
  return {TagWalkComplete(&walk) != 0, TagWalkCouldGoOn(&walk) != 0, TagWalkLikeAMovie(&walk) != 0,
          walk.fault != 0, walk.position};
}

TEST(TagWalk, EndsExactlyAtFileLength) {
  // 106 bytes in all: the 70-byte tag's data starts at offset 26, so the cut at 40 below falls
  // inside it.
  std::string whole = Body(kRectangle, Tag(9, "\x33\x66\x99") + Tag(1, "") + Tag(77, std::string(70, 'x')) +
                                           Tag(2, "ab", true) + kEnd);
  struct Case {
    const char *what;
    std::string body;
    // Counts the eight header bytes too: the smallest file is 8 + 1 + 4 + 2 = 15.
    uint64_t fileLength;
    // Both false means that the walk neither ended properly nor can be continued with more bytes.
    bool complete, couldGoOn;
  } cases[] = {
      {"whole", whole, 8 + whole.size(), true, false},
      {"the smallest", Body(kNoRectangle, kEnd), 15, true, false},
      {"cut short", whole.substr(0, 40), 8 + whole.size(), false, true},
      {"cut inside the rectangle", whole.substr(0, 3), 8 + whole.size(), false, true},
      {"FileLength one more", whole, 9 + whole.size(), false, false},
      {"FileLength one less", whole, 7 + whole.size(), false, false},
      {"a byte after the End tag", whole + "x", 9 + whole.size(), false, false},
      {"an End tag with a length", Body(kNoRectangle, Tag(0, "x")), 18, false, false},
      {"a tag that does not fit", Body(kNoRectangle, Tag(5, std::string(20, 'y')) + kEnd), 30, false, false},
      {"a long tag that does not fit", Body(kNoRectangle, Tag(5, "yy", true)), 1000, false, true},
      {"no End tag", Body(kNoRectangle, Tag(1, "")), 15, false, false},
  };
  for (const Case &c : cases) {
    // Pieces of 1 split every multi-byte field, and size + 1 delivers the body in a single call.
    for (size_t piece : {(size_t)1, (size_t)3, c.body.size() + 1}) {
      Walked walked = Walk(c.body, c.fileLength, piece);
      EXPECT_EQ(c.complete, walked.complete) << c.what << ", pieces of " << piece;
      EXPECT_EQ(c.couldGoOn, walked.couldGoOn) << c.what << ", pieces of " << piece;
    }
  }
}

// Like a movie: the tags end with their End tag, hold a ShowFrame, and only
// codes that the format defines (the old ones too), ShowFrame and End
// without a body. What follows a movie's early End tag up to FileLength is
// passed over; after any other End tag, a byte is a fault.
TEST(TagWalk, LikeAMovie) {
  const std::string frame = Tag(1, "");
  struct Case {
    const char *what;
    std::string tags;
    // Also the expectation for the walk with 20 extra bytes: true means that they are passed over,
    // false that they are a fault.
    bool likeAMovie;
  } cases[] = {
      {"a background colour and a frame", Tag(9, "\x33\x66\x99") + frame + kEnd, true},
      {"Flex's ProductInfo and DebugID, EnableTelemetry, DoABC",
       Tag(41, std::string(26, 'p')) + Tag(63, std::string(16, 'd')) + Tag(93, "\0\0") + Tag(82, "abc") + frame + kEnd,
       true},
      {"a long ShowFrame of length 0", Tag(1, "", true) + kEnd, true},
      {"a long End tag of length 0", frame + Tag(0, "", true), true},
      {"no ShowFrame", Tag(9, "\x33\x66\x99") + Tag(77, "<rdf/>") + kEnd, false},
      {"a ShowFrame with a body", Tag(1, "x") + frame + kEnd, false},
      // Old tags that the format's documents leave out, or name only in passing.
      {"Flash 3's PathsArePostScript", frame + Tag(25, "") + frame + kEnd, true},
      {"FreeCharacter, StopSound, SyncFrame, FreeAll", Tag(3, "ab") + Tag(16, "") + frame + Tag(29, "") + Tag(31, "") + kEnd,
       true},
      {"DefineVideo, NameCharacter, DefineTextFormat, DefineBehavior", Tag(38, "v") + Tag(40, "\x01\x00n") +
           Tag(42, "f") + Tag(44, "b") + frame + kEnd, true},
      {"Generator's 47, 49 to 55", Tag(47, "") + Tag(49, "c") + Tag(50, "o") + Tag(51, "s") + Tag(52, "e") +
           Tag(53, "f") + Tag(54, "p") + Tag(55, "g") + frame + kEnd, true},
      {"DoABCDefine and PlaceObject4", Tag(72, "abc") + frame + Tag(94, "abc") + kEnd, true},
      {"code 27, which no movie holds", frame + Tag(27, "ab") + kEnd, false},
      {"code 30", Tag(30, "") + frame + kEnd, false},
      {"code 67", frame + Tag(67, "abc") + kEnd, false},
      {"code 92", frame + Tag(92, "abc") + kEnd, false},
      {"code 95", frame + Tag(95, "abc") + kEnd, false},
      {"code 1023, long", frame + Tag(1023, "ab", true) + kEnd, false},
      {"no End tag yet", Tag(9, "\x33\x66\x99") + frame, false},
  };
  for (const Case &c : cases) {
    std::string body = Body(kRectangle, c.tags);
    // body.size() + 20 is exactly the body plus the junk below, so the byte beyond FileLength then
    // arrives in a call of its own.
    for (size_t piece : {(size_t)1, (size_t)5, body.size() + 20}) {
      Walked whole = Walk(body, 8 + body.size(), piece);
      EXPECT_EQ(c.likeAMovie, whole.likeAMovie) << c.what << ", pieces of " << piece;
      // The End tag 20 bytes before FileLength: for a movie, the bytes up
      // to FileLength are passed over, and one more is a fault.
      if (!whole.complete) continue;
      // Twenty bytes, mostly zeros that would read as further End tags if they were still parsed.
      std::string junk = std::string(19, '\0') + "j";
      Walked early = Walk(body + junk, 8 + body.size() + junk.size(), piece);
      EXPECT_EQ(c.likeAMovie, !early.fault) << c.what << ", pieces of " << piece;
      EXPECT_EQ(c.likeAMovie, early.likeAMovie) << c.what << ", pieces of " << piece;
      // Even for a movie, an early End tag doesn't count as complete, and at FileLength nothing
      // more can follow.
      EXPECT_FALSE(early.complete || early.couldGoOn) << c.what;
      if (c.likeAMovie) EXPECT_EQ(8 + body.size() + junk.size(), early.position) << c.what;
      // FileLength stays the same while the body grows by one byte, which must also withdraw a
      // likeness to a movie already established.
      Walked over = Walk(body + junk + "x", 8 + body.size() + junk.size(), piece);
      EXPECT_TRUE(over.fault && !over.likeAMovie) << c.what << ": a byte beyond FileLength";
    }
  }
}

}  // namespace
