/*
 * Checks the readers of browser cache entries, the decoders of stored bodies and the naming of
 * output paths against bytes built by hand. The builders lay out a whole entry in memory, thin
 * wrappers hand its first and last bytes to a reader, and the tests compare the body range, URL
 * and encoding that come back. The later tests run a lookup that asks for byte ranges one at a
 * time, and a fake folder answers and records those requests. A CacheFolders value is kept across
 * lookups there, so the order of lookups within a test decides which reads are counted.
 */
#include <gtest/gtest.h>

#include <string.h>
#include <zlib.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "core/browser_cache.h"
#include "core/cache_entry_lookup.h"
#include "core/content_decoding.h"
#include "core/output_paths.h"

namespace {

using namespace std::string_literals;

typedef std::vector<unsigned char> Bytes;

// Appends four bytes, lowest first unless bigEndian is set: 5 becomes 05 00 00 00, or 00 00 00 05
// for the Firefox layout. The Chromium builders rely on the default.
void Put32(Bytes *out, uint32_t value, bool bigEndian = false) {
  for (int i = 0; i < 4; ++i) out->push_back((unsigned char)(value >> (bigEndian ? 24 - 8 * i : 8 * i)));
}

void PutText(Bytes *out, const std::string &text) { out->insert(out->end(), text.begin(), text.end()); }

// The 15-byte movie of the notes' worked examples.
const std::string kMovie("FWS\x06\x0F\x00\x00\x00\x00\x00\x0C\x01\x00\x00\x00", 15);

// A Chromium simple cache "_0" file: a header of 24 bytes (or 20), the
// key, the body, end record 1, the response headers, end record 0.
Bytes SimpleEntry(const std::string &key, const std::string &body, const std::string &headers, bool wide = true,
                  bool keyHash = false) {
  static const unsigned char kMagic[] = {0x30, 0x5C, 0x72, 0xA7, 0x1B, 0x6D, 0xFB, 0xFC};
  static const unsigned char kEof[] = {0xD8, 0x41, 0x0D, 0x97, 0x45, 0x6F, 0xFA, 0xF4};
  Bytes out(kMagic, kMagic + 8);
  // With the eight bytes before it, this field ends at offset 12, so the key's length lies at 12
  // to 15 and the key starts at 24, or at 20 when narrow. The hostile cases below patch those
  // offsets directly, so a change of this order must be made there too.
  Put32(&out, 5);
  Put32(&out, (uint32_t)key.size());
  Put32(&out, 0);
  if (wide) Put32(&out, 0);
  PutText(&out, key);
  PutText(&out, body);
  // Appends one end record, 24 bytes when wide and 20 when not: the eight marker bytes, flags, a
  // zero field, the size of the stream before it, and a last zero field only in the wide form.
  auto eof = [&](uint32_t flags, size_t size) {
    out.insert(out.end(), kEof, kEof + 8);
    Put32(&out, flags);
    Put32(&out, 0);
    Put32(&out, (uint32_t)size);
    if (wide) Put32(&out, 0);
  };
  eof(1, body.size());
  PutText(&out, headers);
  // The 32 bytes stand between the headers and the last end record but are not counted in the size
  // it gives. Only the flags, 3 instead of 1, tell of them, so a reader that steps back by the
  // size alone would land 32 bytes too late.
  if (keyHash) out.insert(out.end(), 32, 0xAB);
  eof(keyHash ? 3 : 1, headers.size());
  return out;
}

// A Firefox cache2 entry (version 3, one chunk hash), as in the notes.
Bytes FirefoxEntry(const std::string &body, const std::string &key, const std::string &elements,
                   uint32_t keyLength = 0) {
  // The layout is the body, a 4-byte hash, a 2-byte chunk hash, eight 4-byte fields, the key with
  // its NUL, the elements, and last the body's length. For a 15-byte body the key therefore starts
  // at 15 + 4 + 2 + 32 = 53. A keyLength other than 0 is written in place of the key's real size,
  // which is how a test claims a key that never ends.
  Bytes out(body.begin(), body.end());
  Put32(&out, 0x12345678, true);
  out.push_back(0);
  out.push_back(0);
  for (uint32_t field : {3u, 1u, 0u, 0u, 0u, 0xFFFFFFFFu, keyLength ? keyLength : (uint32_t)key.size(), 0u})
    Put32(&out, field, true);
  PutText(&out, key);
  out.push_back(0);
  PutText(&out, elements);
  Put32(&out, (uint32_t)body.size(), true);
  return out;
}

// The reader is given only the two ends of the file and its full size, so it has to turn offsets
// in the file into offsets in either piece. For a file shorter than both limits, head and tail are
// each the whole file and overlap.
int ReadSimple(const Bytes &file, CacheEntry *entry) {
  // Given as their own copies, so that a read past either is caught.
  Bytes head(file.begin(), file.begin() + std::min(file.size(), (size_t)kCacheHeadSize));
  Bytes tail(file.end() - std::min(file.size(), (size_t)kCacheTailSize), file.end());
  return ReadSimpleCacheEntry(head.data(), head.size(), tail.data(), tail.size(), file.size(), entry);
}

// The tail alone is enough for this layout: the last four bytes say where the body ends, and the
// metadata follows from there.
int ReadFirefox(const Bytes &file, CacheEntry *entry) {
  Bytes tail(file.end() - std::min(file.size(), (size_t)kCacheTailSize), file.end());
  return ReadFirefoxCacheEntry(tail.data(), tail.size(), file.size(), entry);
}

TEST(BrowserCache, SimpleEntriesOfTheNotes) {
  // The s suffix makes a std::string of the whole literal. As a plain C string it would end at the
  // first NUL, and the headers after the status line would be lost.
  const std::string kHeaders = "HTTP/1.1 200\0content-type:application/x-shockwave-flash\0\0"s;
  const std::string kDoubleKey = "1/0/_dk_http://example.com http://example.com http://example.com/game.swf";
  struct Case {
    std::string key;
    bool wide, keyHash;
    std::string headers;
    std::string url, encoding;
    uint64_t bodyFrom;
  } cases[] = {
      {kDoubleKey, true, false, kHeaders, "http://example.com/game.swf", "", 0x61},
      {kDoubleKey, false, false, kHeaders, "http://example.com/game.swf", "", 0x5D},
      {"0/http://example.com/game.swf", true, true, "HTTP/1.1 200\0Content-Encoding: GZIP \0\0"s,
       "http://example.com/game.swf", "gzip", 24 + 29},
      {"http://example.com/old.swf", false, false, kHeaders, "http://example.com/old.swf", "", 20 + 26},
  };
  // The body starts after the header and the key. The double key has 73 bytes, so the body is at
  // 24 + 73 = 0x61 in the wide form and at 20 + 73 = 0x5D in the narrow one. bodyTo is the offset
  // just past the body's last byte.
  for (const Case &c : cases) {
    SCOPED_TRACE(c.key);
    Bytes file = SimpleEntry(c.key, kMovie, c.headers, c.wide, c.keyHash);
    // The size adds up as header 24, key 73, body 15, end record 24, headers 57 and end record 24,
    // which is 217. If it fails, the builder is wrong and not the reader.
    if (c.bodyFrom == 0x61 && c.wide) EXPECT_EQ(file.size(), 217u);  // the notes' example, byte for byte in size
    CacheEntry entry;
    ASSERT_EQ(ReadSimple(file, &entry), 1);
    EXPECT_EQ(entry.kind, kCacheChromiumSimple);
    EXPECT_EQ(entry.bodyFrom, c.bodyFrom);
    EXPECT_EQ(entry.bodyTo, c.bodyFrom + kMovie.size());
    EXPECT_EQ(entry.url, c.url);
    // The encoding is expected trimmed and in lower case: the third case stores "GZIP " with a
    // space after it and wants "gzip".
    EXPECT_EQ(entry.contentEncoding, c.encoding);
  }
}

TEST(BrowserCache, FirefoxEntryOfTheNotes) {
  // The elements are names and values in turn, each ended by a NUL. The response head is one such
  // value and keeps its CRLF line ends, unlike Chromium's headers, where a NUL ends each line.
  const std::string kElements = "request-method\0GET\0response-head\0HTTP/1.1 200 OK\r\n"
                                "Content-Type: application/x-shockwave-flash\r\nContent-Encoding: br\r\n\0"s;
  Bytes file = FirefoxEntry(kMovie, ":http://example.com/game.swf", kElements);
  EXPECT_EQ(file[53], ':');
  CacheEntry entry;
  ASSERT_EQ(ReadFirefox(file, &entry), 1);
  EXPECT_EQ(entry.kind, kCacheFirefox);
  EXPECT_EQ(entry.bodyFrom, 0u);
  EXPECT_EQ(entry.bodyTo, 15u);
  EXPECT_EQ(entry.url, "http://example.com/game.swf");
  EXPECT_EQ(entry.contentEncoding, "br");
  // Compiled data after the original body: the body ends where alt-data says.
  Bytes alt = FirefoxEntry(kMovie + "JSBYTECODE", "a,:https://cdn.example/x.swf", "alt-data\0" "1;15,js\0"s);
  // The last four bytes of this entry say that its body has 25 bytes, 15 of movie and 10 of
  // compiled data, while alt-data gives 15, and the smaller one must win. The literal above is
  // split before the 1 because a backslash, 0 and 1 in a row would be read as one octal escape.
  ASSERT_EQ(ReadFirefox(alt, &entry), 1);
  EXPECT_EQ(entry.bodyTo, 15u);
  EXPECT_EQ(entry.url, "https://cdn.example/x.swf");
}

// In a Chromium key, a number and slash before the URL are dropped, and after _dk_ the URL is what
// follows the last space, so a double key without a space gives none. A Firefox key is a row of
// tags that end in commas, and the URL is everything after the tag that is a colon. A key whose
// tags run out before a colon gives an empty string.
TEST(BrowserCache, KeysGiveTheirUrls) {
  EXPECT_EQ(ChromiumKeyUrl("1/0/_dk_s_https://a.example https://b.example https://b.example/x.swf"),
            "https://b.example/x.swf");
  EXPECT_EQ(ChromiumKeyUrl("12/http://a.example/x.swf"), "http://a.example/x.swf");
  EXPECT_EQ(ChromiumKeyUrl("1/0/_dk_nospace"), "");
  EXPECT_EQ(FirefoxKeyUrl("O^partitionKey=%28https%2Cexample.com%29,a,:https://x.example/g.swf"),
            "https://x.example/g.swf");
  EXPECT_EQ(FirefoxKeyUrl("a,~1614704371,:http://x.example/g.swf"), "http://x.example/g.swf");
  EXPECT_EQ(FirefoxKeyUrl("Ov,,a,:http://x/y"), "http://x/y");  // a comma doubled inside a value
  EXPECT_EQ(FirefoxKeyUrl("a,b,"), "");
}

// Hostile entries: each is no entry, and nothing is read past the bytes given.
TEST(BrowserCache, HostileEntriesAreNone) {
  const std::string kHeaders = "HTTP/1.1 200\0\0"s;
  // This entry is valid and 130 bytes long: header 24, key 29, body 15, end record 24, headers 14,
  // end record 24. Each case spoils one thing in its own copy, so a refusal can only come from
  // that change.
  Bytes good = SimpleEntry("0/http://example.com/game.swf", kMovie, kHeaders);
  struct Case {
    const char *what;
    Bytes file;
  } cases[] = {
      {"a key without an end (its length past the file)", good},
      {"a key longer than the bound", good},
      {"stream 0 longer than the file", good},
      {"end record 1 moved", good},
      {"cut in its end record", Bytes(good.begin(), good.end() - 3)},
      {"only the header", Bytes(good.begin(), good.begin() + 24)},
  };
  cases[0].file[12] = 200;  // the key's length past the file
  cases[1].file[12] = 0x00, cases[1].file[13] = 0x00, cases[1].file[14] = 0x01;  // 64 KiB
  // The last eight bytes of the wide end record are the size of stream 0 and a zero field. Setting
  // the lowest and the highest byte of the size turns 14 into 0x7F0000FF, far past the 130 bytes
  // of the file.
  cases[2].file[cases[2].file.size() - 8] = 0xFF, cases[2].file[cases[2].file.size() - 5] = 0x7F;
  cases[3].file[24 + 29 + 15] ^= 1;  // its magic
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    CacheEntry entry;
    EXPECT_EQ(ReadSimple(c.file, &entry), 0);
  }
  Bytes firefox[] = {
      FirefoxEntry(kMovie, ":http://example.com/game.swf", "", 0x7FFFFFFF),  // a key without an end
      FirefoxEntry(kMovie, "http://example.com/game.swf", ""),              // no tag
      FirefoxEntry(kMovie, ":http://example.com/game.swf", ""),
      Bytes(4, 0xFF),
  };
  // Only the lowest byte of the big-endian length changes, so 15 becomes 255, and the file has
  // just 86 bytes.
  firefox[2][firefox[2].size() - 1] = 0xFF;  // its body's length past the file
  for (const Bytes &file : firefox) {
    CacheEntry entry;
    EXPECT_EQ(ReadFirefox(file, &entry), 0);
  }
}

TEST(BrowserCache, BodyEncodingTrustsTheBytes) {
  struct Case {
    const char *first;
    const char *header;
    BodyEncoding expected;
  } cases[] = {
      {"\x1F\x8B\x08", "", kBodyGzip},          {"\x78\x9C\x00", "deflate", kBodyZlib},
      {"\x4B\x4C\x02", "deflate", kBodyDeflate}, {"\x0B\x01\x80", "br", kBodyBrotli},
      {"CWS", "br", kBodyAsStored},              {"FWS", "gzip", kBodyAsStored},
      {"\x0B\x01\x80", "gzip, br", kBodyBrotli}, {"\x0B\x01\x80", "", kBodyAsStored},
  };
  // The first bytes come before the header: a movie's signature means stored as it is even under
  // "br" or "gzip", and the gzip and zlib marks decide by themselves. Brotli has no mark of its
  // own, so only the header can name it, and the same three bytes without one stay as stored. Of
  // "gzip, br" the last is taken, since it was applied last and must be undone first.
  for (const Case &c : cases) {
    SCOPED_TRACE(c.header);
    EXPECT_EQ(BodyEncodingOf((const unsigned char *)c.first, 3, c.header), c.expected);
  }
  const char *headers = "HTTP/1.1 200 OK\r\ncontent-type: x\r\nCONTENT-ENCODING:\tDeflate\r\n";
  EXPECT_EQ(ContentEncodingOf(headers, strlen(headers)), "deflate");
  EXPECT_EQ(ContentEncodingOf("Content-Encoding", 16), "");  // cut before its value
}

// Decodes all of stored in pieces of `piece` bytes into out pieces of 7.
std::string Decode(BodyEncoding encoding, const std::string &stored, uint64_t limit, ContentDecoding *decoding,
                   size_t piece = 5) {
  // The decoding is left open on return, so that the caller can look at overLimit, broken and
  // made. Each caller must then end it, and must do so before the same object is started again.
  EXPECT_EQ(StartContentDecoding(decoding, encoding, limit), 1);
  std::string result;
  size_t at = 0;
  for (;;) {
    // Once the stored bytes run out, count is 0 and the loop goes on calling. It ends only because
    // DecodeContent returns 0 by itself, also for a cut stream. Not all of count need be taken
    // when the 7-byte output fills first, so at moves by used and not by count.
    size_t count = std::min(piece, stored.size() - at), used, made;
    unsigned char out[7];
    int more = DecodeContent(decoding, (const unsigned char *)stored.data() + at, count, &used, out, sizeof out, &made);
    at += used;
    result.append((const char *)out, made);
    if (!more) break;
  }
  return result;
}

std::string Deflated(const std::string &text, int windowBits) {
  z_stream z = {};
  // zlib picks the wrapper from windowBits: 15 gives a zlib stream, 15 + 16 a gzip one and -15 raw
  // deflate without header or checksum. The 1024 spare bytes below leave room for the wrapper and
  // for data that does not shrink, so one call with Z_FINISH is enough.
  deflateInit2(&z, 9, Z_DEFLATED, windowBits, 8, Z_DEFAULT_STRATEGY);
  std::string out(text.size() + 1024, '\0');
  z.next_in = (Bytef *)text.data();
  z.avail_in = (uInt)text.size();
  z.next_out = (Bytef *)&out[0];
  z.avail_out = (uInt)out.size();
  deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

TEST(ContentDecoding, EachEncodingAndItsFaults) {
  // Four bytes and twenty times twelve make 244. The Brotli bytes below must decode to exactly
  // this text, so any change here needs a new stream there.
  std::string text = "FWS\x0a";
  for (int i = 0; i < 20; ++i) text += "brotli body ";
  const std::string kBrotli(
      "\x1b\xf3\x00\xf8\x8d\x94\xaa\xa3\x73\xe4\x36\xb6\xae\x6f\xb9\x86\x78\x84\x40\x88\x4e\xa9\x30\x75\x15\x0b\xc6"
      "\x02\x7a\x78\xb4\xbd\x09\x54\x3f\x00", 36);
  struct Case {
    BodyEncoding encoding;
    std::string stored;
  } cases[] = {
      {kBodyGzip, Deflated(text, 15 + 16)},
      {kBodyZlib, Deflated(text, 15)},
      {kBodyDeflate, Deflated(text, -15)},
      {kBodyBrotli, kBrotli},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(BodyEncodingName(c.encoding));
    ContentDecoding decoding;
    EXPECT_EQ(Decode(c.encoding, c.stored, 1 << 20, &decoding), text);
    // The sum is a short way to ask that neither flag is set.
    EXPECT_EQ(decoding.overLimit + decoding.broken, 0);
    EndContentDecoding(&decoding);
    // Exactly at the limit is no bomb; one byte less is.
    EXPECT_EQ(Decode(c.encoding, c.stored, text.size(), &decoding), text);
    EXPECT_EQ(decoding.overLimit, 0);
    EndContentDecoding(&decoding);
    EXPECT_EQ(Decode(c.encoding, c.stored, text.size() - 1, &decoding), text.substr(0, text.size() - 1));
    EXPECT_EQ(decoding.overLimit, 1);
    EndContentDecoding(&decoding);
    // Cut: what came out is kept, and it is told broken.
    std::string cut = Decode(c.encoding, c.stored.substr(0, c.stored.size() - 4), 1 << 20, &decoding);
    // A gzip stream ends in eight bytes of checksum and length, and a zlib stream in four of
    // checksum. With four bytes gone the whole text may already have come out, and the stream
    // still counts as broken. That is why the text is compared only over the length of what was
    // made.
    EXPECT_EQ(decoding.broken, 1);
    EXPECT_EQ(text.compare(0, cut.size(), cut), 0);
    EndContentDecoding(&decoding);
  }
}

TEST(ContentDecoding, ABombStopsAtItsLimit) {
  std::string zeros(8 << 20, '\0');
  std::string bomb = Deflated(zeros, 15 + 16);
  ASSERT_LT(bomb.size(), 20000u);
  ContentDecoding decoding;
  // 7 does not divide 100000, so the limit falls inside an output piece, and the decoder has to
  // stop within a call and not just between calls.
  std::string out = Decode(kBodyGzip, bomb, 100000, &decoding, 4096);
  EXPECT_EQ(out.size(), 100000u);
  EXPECT_EQ(decoding.made, 100000u);
  EXPECT_EQ(decoding.overLimit, 1);
  EndContentDecoding(&decoding);
}

TEST(BrowserCache, BlockfileAddressesAndRecords) {
  // The top bit says that an address is in use and the next three bits give its type. Type 0 is a
  // separate file whose number is in the low bits. For block files, 0xA1020010 reads as type 2, a
  // count stored as one less than its 2 blocks, file 2 and first block 0x10.
  BlockfilePlace place;
  ASSERT_EQ(BlockfileAddressPlace(0x8000002A, &place), 1);
  EXPECT_EQ(place.separateFile, 1);
  EXPECT_EQ(place.number, 0x2Au);
  ASSERT_EQ(BlockfileAddressPlace(0xA1020010, &place), 1);  // type 2, 2 blocks, data_2, block 16
  EXPECT_EQ(place.separateFile, 0);
  EXPECT_EQ(place.blockSize, 256u);
  EXPECT_EQ(place.count, 2u);
  EXPECT_EQ(place.number, 2u);
  EXPECT_EQ(place.first, 16u);
  EXPECT_EQ(BlockfileAddressPlace(0x2000002A, &place), 0);  // not initialized
  uint32_t number;
  EXPECT_EQ(BlockfileFileNumber("f_00002a", &number), 1);
  EXPECT_EQ(number, 0x2Au);
  EXPECT_EQ(BlockfileFileNumber("f_00002A", &number), 0);
  EXPECT_EQ(BlockfileFileNumber("f_0002a", &number), 0);

  Bytes record(256, 0);
  const std::string key = "1/0/http://example.com/game.swf";
  record[32] = (unsigned char)key.size();
  record[60] = 0x2A, record[63] = 0x80;  // stream 1 in f_00002a
  memcpy(&record[96], key.data(), key.size());
  BlockfileEntry entry;
  // The record has the key's length at 32, the address of stream 1 at 60 and the key itself from
  // 96. Bytes 60 to 63 are 2A 00 00 80, which is 0x8000002A with the lowest byte first.
  ASSERT_EQ(ReadBlockfileEntry(record.data(), record.size(), &entry), 1);
  EXPECT_EQ(entry.streamAddress[1], 0x8000002Au);
  EXPECT_EQ(ChromiumKeyUrl(entry.key), "http://example.com/game.swf");
  record[32] = 0xFF, record[33] = 0x03;  // a key of 1023 bytes: more than four blocks hold
  EXPECT_EQ(ReadBlockfileEntry(record.data(), record.size(), &entry), 0);
  // A record may span four blocks of 256 bytes, which leaves 1024 - 96 = 928 for the key, so 1023
  // is refused outright. 496 is possible, but it needs 592 bytes and only 256 are given: the
  // record is accepted and its key left empty.
  record[32] = 0xF0, record[33] = 0x01;  // 496 bytes: past the one block given, so not read
  ASSERT_EQ(ReadBlockfileEntry(record.data(), record.size(), &entry), 1);
  EXPECT_EQ(entry.key, "");
}

TEST(BrowserCache, IndexDatRecords) {
  // After the header come three blocks of 128 bytes. The folder count is at 72, and from 76 on
  // each folder takes 12 bytes with its name in the last eight. A record gives its length in
  // blocks at 4 and, at 52, 56 and 60, the offset of its URL, the index of its folder and the
  // offset of its file name.
  Bytes index(0x4000 + 3 * 128, 0);
  memcpy(&index[0], "Client UrlCache MMF Ver 5.2", 28);
  index[72] = 2;
  memcpy(&index[76 + 4], "ABCDEFGH", 8);
  memcpy(&index[88 + 4], "ZYXWVUTS", 8);
  unsigned char *record = &index[0x4000];
  memcpy(record, "URL ", 4);
  record[4] = 2;
  record[52] = 0x68, record[56] = 1, record[60] = 0x90;
  memcpy(record + 0x68, "http://example.com/game.swf", 28);
  memcpy(record + 0x90, "game[1].swf", 12);
  unsigned char *cut = &index[0x4000 + 256];  // its file name runs past the record's end
  memcpy(cut, "URL ", 4);
  cut[4] = 1, cut[52] = 0x68, cut[60] = 0x70;
  memset(cut + 0x70, 'x', 128 - 0x70);
  std::vector<IndexDatFile> files;
  ASSERT_EQ(ListIndexDatFiles(index.data(), index.size(), &files), 1);
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(files[0].folder, "ZYXWVUTS");
  EXPECT_EQ(files[0].fileName, "game[1].swf");
  EXPECT_EQ(files[0].url, "http://example.com/game.swf");
  record[4] = 0xFF;  // more blocks than the file holds: passed over a block at a time
  // 255 blocks would be 32640 bytes where 384 are left. The scan goes on at the next block, finds
  // no record there, and then meets the cut one again. The size of 0 also shows that the list is
  // replaced and not added to, as it held one file before.
  ASSERT_EQ(ListIndexDatFiles(index.data(), index.size(), &files), 1);
  EXPECT_EQ(files.size(), 0u);
}

TEST(BrowserCache, SavesAndAddressPaths) {
  const unsigned char kSave[] = {0x00, 0xBF, 0x00, 0x00, 0x00, 0x20, 'T', 'C', 'S', 'O'};
  EXPECT_EQ(IsFlashSave(kSave, sizeof kSave), 1);
  EXPECT_EQ(IsFlashSave(kSave, sizeof kSave - 1), 0);
  FlashSave save;
  // The part after #SharedObjects is skipped, the next is the host, the rest up to the name is the
  // movie's path, and the name loses its .sol. In the third path #SharedObjects is only the end of
  // a part, so no host is found and only the name is filled in. The same object is used
  // throughout, so old values must be cleared.
  FlashSaveOfPath("c/#SharedObjects/ABCD1234/www.example.com/games/game.swf/high.sol", &save);
  EXPECT_EQ(save.host + "|" + save.moviePath + "|" + save.name, "www.example.com|games/game.swf|high");
  FlashSaveOfPath("#SharedObjects/ABCD1234/localhost/top.sol", &save);
  EXPECT_EQ(save.host + "|" + save.moviePath + "|" + save.name, "localhost||top");
  FlashSaveOfPath("saves/x#SharedObjects/A/h/p/n.sol", &save);
  EXPECT_EQ(save.host + "|" + save.name, "|n");

  struct Case {
    const char *url, *path;
  } cases[] = {
      {"http://www.example.com/games/game.swf", "www.example.com/games/game.swf"},
      {"https://user:pw@cdn.example:8080/a/b.swf?v=2#x", "cdn.example/a/b.swf"},
      {"http://example.com/", "example.com/index.html"},
      {"http://example.com", "example.com/index.html"},
      {"http://example.com/a/../../b/./c.swf", "example.com/a/b/c.swf"},
      {"http://example.com/<x>|y*.swf", "example.com/_x__y_.swf"},
      {"http://example.com/../..", "example.com/index.html"},
      {"file:///C:/games/x.swf", ""},
      {"http://../x.swf", ""},
  };
  // User, port, query and fragment are dropped, a path that names no file gets index.html, and
  // characters that a file name cannot hold become underscores. Parts of one or two dots are left
  // out without climbing, so a/../../b/./c.swf gives a/b/c.swf. An empty result means that the
  // address gives no place.
  for (const Case &c : cases) EXPECT_EQ(UrlOutputPath(c.url), c.path) << c.url;
  // Parts and paths no system makes a file of: no place by the address.
  std::string part(kUrlPartLimit, 'a'), deep;
  while (deep.size() <= kUrlPathLimit) deep += "a/";
  EXPECT_EQ(UrlOutputPath("http://h/" + part + "/x.swf"), "h/" + part + "/x.swf");
  EXPECT_EQ(UrlOutputPath("http://h/" + part + "a/x.swf"), "");
  EXPECT_EQ(UrlOutputPath("http://" + part + "a/x.swf"), "");
  // Each part here is a single letter, so it is the length of the whole path that is refused and
  // not that of a part.
  EXPECT_EQ(UrlOutputPath("http://h/" + deep + "x.swf"), "");
}


// The files a front end would read for the lookup, and what it asked for.
struct FakeFolder {
  std::map<std::string, Bytes> files;
  std::map<std::string, uint64_t> claimedSizes;  // larger than their bytes: zeros after them
  std::vector<std::string> besideReads;          // "path@at" of each read of a file beside
};

uint64_t FakeSize(const FakeFolder *folder, const std::string &path) {
  auto claimed = folder->claimedSizes.find(path);
  if (claimed != folder->claimedSizes.end()) return claimed->second;
  auto found = folder->files.find(path);
  return found == folder->files.end() ? 0 : found->second.size();
}

// Plays the front end: as long as the lookup wants bytes, they are put into its buffer and then
// confirmed with GiveCacheBytes. An empty path in the request means the file being looked up, and
// only reads of other files are recorded. The file itself must be in the folder, since at() throws
// otherwise.
int LookUp(FakeFolder *folder, const std::string &path, int isMember, CacheFolders *folders, CacheEntry *entry) {
  CacheLookup lookup;
  StartCacheLookup(&lookup, folder->files.at(path).size(), path, isMember, folders);
  const CacheBytes *want;
  while (CacheBytesWanted(&lookup, &want)) {
    std::string from = want->path.empty() ? path : want->path;
    if (!want->path.empty()) folder->besideReads.push_back(want->path + "@" + std::to_string(want->at));
    uint64_t size = FakeSize(folder, from);
    size_t got = 0;
    // A read is all or nothing: a file that is absent or a range that goes past its size gives 0
    // bytes and not a part of them.
    if (folder->files.count(from) && want->at + want->count <= size) {
      const Bytes &bytes = folder->files.at(from);
      size_t held = want->at < bytes.size() ? std::min(want->count, (size_t)(bytes.size() - want->at)) : 0;
      if (held) memcpy(lookup.buffer.data(), bytes.data() + want->at, held);
      // Where a claimed size is larger than the bytes held, the rest must read as zeros. Without
      // this the buffer could still show what an earlier read left there.
      if (want->count > held) memset(lookup.buffer.data() + held, 0, want->count - held);
      got = want->count;
    }
    GiveCacheBytes(&lookup, got, want->path.empty() ? 0 : size);
  }
  *entry = lookup.entry;
  return lookup.found;
}

Bytes DataFile(uint32_t number, uint32_t blockSize, const Bytes &blocks) {
  Bytes out;
  Put32(&out, 0xC104CAC3);
  Put32(&out, 0x20000);
  Put32(&out, number);
  Put32(&out, blockSize);
  out.resize(kBlockfileHeaderSize, 0);
  out.insert(out.end(), blocks.begin(), blocks.end());
  return out;
}

// Counts by prefix, so the @ at the end of a path keeps data_1 apart from a longer name. A prefix
// that ends in an offset also matches longer offsets that begin with the same digits.
size_t CountReads(const FakeFolder *folder, const std::string &prefix) {
  size_t count = 0;
  for (const std::string &read : folder->besideReads) count += read.compare(0, prefix.size(), prefix) == 0;
  return count;
}

TEST(CacheEntryLookup, BlockfileEntriesReadTheirFolderOnce) {
  FakeFolder folder;
  const std::string key = "1/0/http://example.com/game.swf";
  const std::string headers("HTTP/1.1 200 OK\0Content-Encoding: gzip\0\0", 41);
  Bytes record(256, 0);
  record[32] = (unsigned char)key.size();
  record[40] = (unsigned char)headers.size();
  record[44] = (unsigned char)kMovie.size();
  record[56 + 2] = 0x02, record[56 + 3] = 0xA0;  // headers in data_2 (blocks of 256), block 0
  record[60] = 0x2A, record[63] = 0x80;           // body in f_00002a
  memcpy(&record[96], key.data(), key.size());
  Bytes blocks(256, 0);  // an empty block first
  blocks.insert(blocks.end(), record.begin(), record.end());
  folder.files["cache/data_1"] = DataFile(1, 256, blocks);
  Bytes headerBlock(headers.begin(), headers.end());
  headerBlock.resize(256, 0);
  folder.files["cache/data_2"] = DataFile(2, 256, headerBlock);
  Bytes body(kMovie.begin(), kMovie.end());
  body.resize(100, 0);  // the file holds more than the record says its body is
  folder.files["cache/f_00002a"] = body;
  folder.files["cache/f_00002b"] = body;
  folder.files["other/f_00002a"] = body;

  // This is what the lookups share. Setting it to a new value makes the next lookup read the
  // folder again, and the steps below do so whenever a file has changed under it.
  CacheFolders folders = {};
  CacheEntry entry;
  ASSERT_EQ(LookUp(&folder, "cache/f_00002a", 0, &folders, &entry), 1);
  EXPECT_EQ(entry.kind, kCacheChromiumBlockfile);
  EXPECT_EQ(entry.bodyFrom, 0u);
  EXPECT_EQ(entry.bodyTo, kMovie.size());
  EXPECT_EQ(entry.url, "http://example.com/game.swf");
  EXPECT_EQ(entry.contentEncoding, "gzip");
  EXPECT_EQ(CountReads(&folder, "cache/data_1@"), 2u);  // its header, then its one chunk
  EXPECT_EQ(CountReads(&folder, "cache/data_2@"), 2u);

  // Another file of the folder, with no record: data_1 is not read again.
  EXPECT_EQ(LookUp(&folder, "cache/f_00002b", 0, &folders, &entry), 0);
  EXPECT_EQ(entry.kind, kCacheNone);
  EXPECT_EQ(CountReads(&folder, "cache/data_1@"), 2u);
  // A member has no files beside it; another folder's data_1 is its own.
  folder.besideReads.clear();
  // The folder's records are already known from the first lookup and would match this name. The 0
  // shows that a member does not use them either.
  EXPECT_EQ(LookUp(&folder, "cache/f_00002a", 1, &folders, &entry), 0);
  EXPECT_TRUE(folder.besideReads.empty());
  EXPECT_EQ(LookUp(&folder, "other/f_00002a", 0, &folders, &entry), 0);
  EXPECT_EQ(folder.besideReads, std::vector<std::string>{"other/data_1@0"});
  // Headers said to run past their data_N leave the entry without an encoding.
  folder.files["cache/data_2"].resize(kBlockfileHeaderSize + 16);
  folders = CacheFolders();
  // 16 of the 256 bytes of the headers' block are left, so that read gives nothing. The URL comes
  // from data_1 and is still there.
  ASSERT_EQ(LookUp(&folder, "cache/f_00002a", 0, &folders, &entry), 1);
  EXPECT_EQ(entry.url, "http://example.com/game.swf");
  EXPECT_EQ(entry.contentEncoding, "");

  // A data_1 larger than kBesideFileLimit is read so far and no further.
  folder.claimedSizes["cache/data_1"] = kBesideFileLimit + (1u << 20);
  folders = CacheFolders();
  folder.besideReads.clear();
  ASSERT_EQ(LookUp(&folder, "cache/f_00002a", 0, &folders, &entry), 1);
  // One read is the header and the others are chunks, so of n reads the last chunk has index n -
  // 2. The checks below want that chunk to start before the limit and to end at it or past it.
  uint64_t lastChunk = kBlockfileHeaderSize + (uint64_t)(CountReads(&folder, "cache/data_1@") - 2) *
                                                  kDataOneChunkBlocks * kBlockfileEntrySize;
  EXPECT_EQ(CountReads(&folder, "cache/data_1@" + std::to_string(lastChunk)), 1u);
  EXPECT_LT(lastChunk, kBesideFileLimit);
  EXPECT_GE(lastChunk + kDataOneChunkBlocks * kBlockfileEntrySize, kBesideFileLimit);
}

TEST(CacheEntryLookup, InternetExplorerBodiesAndTheirOwnLayouts) {
  FakeFolder folder;
  Bytes index(0x4000 + 256, 0);
  memcpy(&index[0], "Client UrlCache MMF Ver 5.2", 28);
  index[72] = 1;
  memcpy(&index[76 + 4], "ZYXWVUTS", 8);
  unsigned char *record = &index[0x4000];
  memcpy(record, "URL ", 4);
  record[4] = 2;
  record[52] = 0x68, record[56] = 0, record[60] = 0x72;
  // Nine bytes are copied without a NUL. The block was filled with zeros, so the byte at 0x71 ends
  // the URL, just before the file name at 0x72.
  memcpy(record + 0x68, "http://e/", 9);
  memcpy(record + 0x72, "game[1].swf", 12);
  folder.files["ie/index.dat"] = index;
  Bytes body(kMovie.begin(), kMovie.end());
  body.resize(40, 0);  // an entry of fewer than 24 bytes is none
  folder.files["ie/zyxwvuts/GAME[1].SWF"] = body;
  folder.files["ie/zyxwvuts/other.swf"] = body;
  folder.files["ie/short/game[1].swf"] = body;
  Bytes simple = SimpleEntry("1/0/http://example.com/a.swf", kMovie, "HTTP/1.1 200 OK\0"s);
  folder.files["ie/zyxwvuts/0123456789abcdef_0"] = simple;

  CacheFolders folders = {};
  CacheEntry entry;
  ASSERT_EQ(LookUp(&folder, "ie/zyxwvuts/GAME[1].SWF", 0, &folders, &entry), 1);  // names in any case
  EXPECT_EQ(entry.kind, kCacheInternetExplorer);
  // The index tells where the file is but no range within it, so the body is the whole file, all
  // 40 bytes.
  EXPECT_EQ(entry.bodyTo, body.size());
  EXPECT_EQ(entry.url, "http://e/");
  EXPECT_EQ(LookUp(&folder, "ie/zyxwvuts/other.swf", 0, &folders, &entry), 0);
  EXPECT_EQ(CountReads(&folder, "ie/index.dat@"), 2u);  // its size, then all of it, once
  folder.besideReads.clear();
  EXPECT_EQ(LookUp(&folder, "ie/short/game[1].swf", 0, &folders, &entry), 0);  // not an 8-character folder
  // An entry whose own bytes hold its layout reads nothing beside it.
  ASSERT_EQ(LookUp(&folder, "ie/zyxwvuts/0123456789abcdef_0", 0, &folders, &entry), 1);
  EXPECT_EQ(entry.kind, kCacheChromiumSimple);
  EXPECT_EQ(entry.url, "http://example.com/a.swf");
  EXPECT_TRUE(folder.besideReads.empty());
}

}  // namespace
