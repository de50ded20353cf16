/*
 * Checks, mostly by tables of inputs and expected texts, how the command line turns names it was
 * given into output folders, portable file names, JSON strings and text for a terminal. The cases
 * do not depend on one another, and a failure prints its input. Only the terminal test touches
 * state outside itself, the locale of the process, which it sets for each case and puts back at
 * the end.
 */
#include <gtest/gtest.h>
#include <locale.h>

#include <string>

#include "core/json.h"
#include "core/output_paths.h"
#include "command_line/terminal_text.h"

namespace {

// Without an output folder the result is the file's own folder with its slash. With one it is that
// folder plus the file name less its last extension, so archive.tar.gz gives archive.tar. Null and
// an empty string differ: null means beside the file, and an empty one a folder named after the
// file in the current one. A name that would shrink to dots alone keeps its extension.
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
  // A null folder is printed as a dash, because a null char pointer must not be written to a
  // stream.
  for (const Case &c : cases)
    EXPECT_EQ(c.expected, OutputPrefix(c.file, c.outputDir)) << c.file << " " << (c.outputDir ? c.outputDir : "-");
}

// The folders of the relative path are kept under the output folder, so files of the same name in
// different folders stay apart. With stemShared the extension stays in the folder's name, which
// keeps two files that differ only there from writing into one folder. Without an output folder
// only the full path counts.
TEST(OutputFolder, FromTheRelativePathUnderTheFolderNamed) {
  struct Case {
    const char *path, *relative;
    int stemShared;
    const char *outputDir, *expected;
  } cases[] = {
      {"games/x/intro.exe", "x/intro.exe", 0, "out", "out/x/intro/"},
      {"games/x/intro.exe", "x/intro.exe", 1, "out/", "out/x/intro.exe/"},
      {"games/intro.exe", "intro.exe", 0, "out", "out/intro/"},
      {"/games/a/b/c.tar.gz", "a/b/c.tar.gz", 0, "/tmp/x", "/tmp/x/a/b/c.tar/"},
      {"games/x/intro.exe", "x/intro.exe", 0, "", "x/intro/"},
      {"games/x/intro.exe", "x/intro.exe", 1, nullptr, "games/x/"},  // beside it, as without -r
      {"intro.exe", "intro.exe", 0, nullptr, ""},
      {"g/t/.hidden", "t/.hidden", 0, "out", "out/t/.hidden/"},
      {"g/u/...", "u/...", 0, "out", "out/u/.../"},
      {"g/u/..exe", "u/..exe", 0, "out", "out/u/..exe/"},
  };
  for (const Case &c : cases)
    EXPECT_EQ(c.expected, FoundFileOutputPrefix(c.path, c.relative, c.stemShared, c.outputDir))
        << c.relative << " " << c.stemShared << " " << (c.outputDir ? c.outputDir : "-");
}

TEST(PortableName, WhatWindowsRefusesOrChangesBecomesAnUnderscore) {
  struct Case {
    const char *name, *expected;
  } cases[] = {
      {"Quiz \"Teil 2\"?", "Quiz _Teil 2__"},
      {"a<b>c|d*e", "a_b_c_d_e"},
      {"..\\..\\evil", ".._.._evil"},
      {"C:x", "C_x"},
      {"a/b", "a_b"},
      {"tab\there\x7f", "tab_here_"},
      {"game. . ", "game____"},  // Windows drops what ends a name so
      {"..", "__"},
      {".", "_"},
      {"", "_"},
      {".hidden", ".hidden"},
      {"CON", "CON_"},
      {"nul.txt", "nul_.txt"},
      {"Com1", "Com1_"},
      {"LPT9.tar.gz", "LPT9_.tar.gz"},
      {"COM\xC2\xB9", "COM\xC2\xB9_"},  // COM and a superscript one
      {"aux .x", "aux _.x"},
      {"CONSOLE", "CONSOLE"},
      {"COM10", "COM10"},
      {"my CON", "my CON"},
      {"Caf\xC3\xA9 \xE6\xB8\xB8\xE6\x88\x8F", "Caf\xC3\xA9 \xE6\xB8\xB8\xE6\x88\x8F"},  // UTF-8 kept
  };
  // Each refused character becomes one underscore, and so does each dot or space at the end:
  // "game. . " ends in four. A device name is compared without regard to case and only up to the
  // first dot, spaces before that dot aside, and gets its underscore there, so nul.txt becomes
  // nul_.txt.
  for (const Case &c : cases) EXPECT_EQ(c.expected, PortableName(c.name)) << c.name;
  // A NUL byte inside the name, which no C string can show.
  EXPECT_EQ("a_b", PortableName(std::string("a\0b", 3)));
}

TEST(PortableName, PathsHaveEachPartMadePortable) {
  struct Case {
    const char *path, *expected;
  } cases[] = {
      {"", ""},
      {"game", "game"},
      {"Disc 1:/con/game.", "Disc 1_/con_/game_"},
      {"a/../b", "a/__/b"},  // no part can lead out of the folder
      {"a\\b/c?", "a_b/c_"},
  };
  // The path is cut at slashes only, and a backslash is just a character to replace. An empty path
  // stays empty, while an empty name becomes an underscore.
  for (const Case &c : cases) EXPECT_EQ(c.expected, PortablePath(c.path)) << c.path;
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
      {"\x1F", "\"\\u001f\"", "null"},
      {"\xF0\x8F\xBF\xBF", "\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\"", "\"f08fbfbf\""},  // an overlong U+FFFF
  };
  for (const Case &c : cases) {
    std::string string, hex;
    // Each byte that is not part of valid UTF-8 becomes one U+FFFD, so the three bytes of a
    // surrogate give three of them. As that loses the name, the second function gives all its
    // bytes in hex, and null where the string alone is enough. F4 90 80 80 is invalid because it
    // would be 0x110000, one past the last code point.
    AppendJsonString(&string, c.bytes.data(), c.bytes.size());
    AppendJsonHexUnlessUtf8(&hex, c.bytes.data(), c.bytes.size());
    EXPECT_EQ(c.string, string) << c.bytes;
    EXPECT_EQ(c.hex, hex) << c.bytes;
  }
  // Every byte below 0x20, NUL too, as \u00XX.
  static const char kDigits[] = "0123456789abcdef";
  std::string controls, expected = "\"";
  for (int c = 0; c < 0x20; ++c) {
    controls += (char)c;
    expected += std::string("\\u00") + kDigits[c >> 4] + kDigits[c & 15];
  }
  expected += "\"";
  std::string string, hex;
  AppendJsonString(&string, controls.data(), controls.size());
  AppendJsonHexUnlessUtf8(&hex, controls.data(), controls.size());
  EXPECT_EQ(expected, string);
  EXPECT_EQ("null", hex);
}

// A name with nothing to escape is shown unquoted, even with spaces or quotes in it. Otherwise the
// whole name is quoted: plain runs in single quotes, the bytes to escape in $'...' and a single
// quote as '\''. A name that starts with an escape gets an empty pair of quotes first. What counts
// as printable depends on the locale, so the same UTF-8 name is plain in one and octal in the
// other.
TEST(TerminalText, NamesThatCouldActOnATerminalAreQuotedAsGnuToolsQuoteThem) {
  struct Case {
    const char *locale, *name, *shown;
  } cases[] = {
      {"C.UTF-8", "games/intro.exe", "games/intro.exe"},
      {"C.UTF-8", "it's a $name \\ *.exe", "it's a $name \\ *.exe"},  // nothing here acts on a terminal
      {"C.UTF-8", "", ""},
      {"C.UTF-8", "x\033[2J.exe", "'x'$'\\033''[2J.exe'"},
      {"C.UTF-8", "bell\a", "'bell'$'\\a'"},
      {"C.UTF-8", "fake\rtindrel: done", "'fake'$'\\r''tindrel: done'"},
      {"C.UTF-8", "\nnext line", "''$'\\n''next line'"},
      {"C.UTF-8", "a\tb", "'a'$'\\t''b'"},
      {"C.UTF-8", "\b\v\f", "''$'\\b\\v\\f'"},
      {"C.UTF-8", "del\x7F", "'del'$'\\177'"},
      {"C.UTF-8", "\033]52;c;aGk=\a", "''$'\\033'']52;c;aGk='$'\\a'"},  // OSC 52 writes the clipboard
      {"C.UTF-8", "it's\001", "'it'\\''s'$'\\001'"},
      {"C.UTF-8", "\001'x", "''$'\\001'\\''x'"},
      {"C.UTF-8", "\001''\002", "''$'\\001'\\'''\\'''$'\\002'"},
      {"C.UTF-8", "caf\xE9.exe", "'caf'$'\\351''.exe'"},  // Latin-1
      {"C.UTF-8", "\xE9\xC3\xA9", "''$'\\351''\xC3\xA9'"},  // decoding starts afresh after a bad byte
      {"C.UTF-8", "a\xE2\x82", "'a'$'\\342\\202'"},        // cut short
      {"C.UTF-8", "caf\xC3\xA9 \xE2\x82\xAC.exe", "caf\xC3\xA9 \xE2\x82\xAC.exe"},
      {"C", "caf\xC3\xA9.exe", "'caf'$'\\303\\251''.exe'"},
      {"C.UTF-8", "a\xC2\x9B" "2J", "'a'$'\\302\\233''2J'"},  // U+009B, the C1 control CSI
  };
  // Kept as a copy, since a later setlocale call may overwrite the text that this pointer leads
  // to.
  std::string saved = setlocale(LC_CTYPE, nullptr);
  for (const Case &c : cases) {
    if (!setlocale(LC_CTYPE, c.locale)) {
      ADD_FAILURE() << "no locale " << c.locale;
      continue;
    }
    EXPECT_EQ(c.shown, TerminalText(c.name)) << c.locale << " " << c.name;
  }
  // The locale belongs to the whole process, so tests that run after this one in the same program
  // would inherit the last case's.
  setlocale(LC_CTYPE, saved.c_str());
}

}  // namespace
