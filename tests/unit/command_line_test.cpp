#include <gtest/gtest.h>

#include <string>

#include "command_line/json.h"
#include "command_line/output_paths.h"

namespace {

TEST(OutputPrefix, BesideTheFileOrInItsOwnFolderOfDir) {
  struct Case {
    const char *file, *outputDir, *expected;
  } cases[] = {
      {"intro.exe", nullptr, ""},
      {"games/intro.exe", nullptr, "games/"},
      {"/intro.exe", nullptr, "/"},
      {"intro.exe", "out", "out/intro/"},
      {"games/intro.exe", "out/", "out/intro/"},
      {"a/archive.tar.gz", "/tmp/x", "/tmp/x/archive.tar/"},
      {"a/.hidden", "out", "out/.hidden/"},
      {"a/noext", "out", "out/noext/"},
      {"a/...", "out", "out/.../"},   // never out/../
      {"a/..exe", "out", "out/..exe/"},  // never out/./
      {"intro.exe", "", "intro/"},
  };
  for (const Case &c : cases)
    EXPECT_EQ(c.expected, OutputPrefix(c.file, c.outputDir)) << c.file << " " << (c.outputDir ? c.outputDir : "-");
}

TEST(Json, StringsAreAlwaysValidAndNamesCanBeGivenBack) {
  struct Case {
    std::string bytes;
    const char *string, *hex;
  } cases[] = {
      {"intro.exe", "\"intro.exe\"", "null"},
      {"a \"b\" \\c", "\"a \\\"b\\\" \\\\c\"", "null"},
      {std::string("tab\there\n\x01", 10), "\"tab\\u0009here\\u000a\\u0001\"", "null"},
      {"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x8E\xAC", "\"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x8E\xAC\"", "null"},
      {"caf\xE9", "\"caf\xEF\xBF\xBD\"", "\"636166e9\""},          // Latin-1
      {"\xC0\xAF", "\"\xEF\xBF\xBD\xEF\xBF\xBD\"", "\"c0af\""},     // an overlong '/'
      {"\xED\xA0\x80", "\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\"", "\"eda080\""},  // a surrogate
      {"\xF4\x90\x80\x80", "\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\"", "\"f4908080\""},
      {"\xE2\x82", "\"\xEF\xBF\xBD\xEF\xBF\xBD\"", "\"e282\""},     // cut short
  };
  for (const Case &c : cases) {
    std::string string, hex;
    AppendJsonString(&string, c.bytes.data(), c.bytes.size());
    AppendJsonHexUnlessUtf8(&hex, c.bytes.data(), c.bytes.size());
    EXPECT_EQ(c.string, string) << c.bytes;
    EXPECT_EQ(c.hex, hex) << c.bytes;
  }
}

}  // namespace
