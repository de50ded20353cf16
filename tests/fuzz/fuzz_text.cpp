// The text operations and the output directory over arbitrary paths. The
// input is a path, a zero byte, a pattern, a zero byte, a replacement, and
// two index bytes; each result is checked against what it must be.
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "windows_program/run.h"
#include "windows_program/support/text.h"

static void Check(bool condition, const char *what) {
  if (!condition) {
    fprintf(stderr, "check failed: %s\n", what);
    abort();
  }
}

static char Upper(char c) { return (c >= 'a' && c <= 'z') ? (char)(c - 32) : c; }

static std::string UpperCase(std::string s) {
  for (char &c : s) c = Upper(c);
  return s;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  std::string input((const char *)data, size);
  std::string parts[3];
  size_t at = 0;
  for (int i = 0; i < 3 && at <= input.size(); ++i) {
    size_t end = input.find('\0', at);
    if (end == std::string::npos) end = input.size();
    parts[i] = input.substr(at, end - at);
    at = end + 1;
  }
  int32_t first = at < input.size() ? (int8_t)input[at] : 0;
  int32_t last = at + 1 < input.size() ? (int8_t)input[at + 1] : 0;
  const std::string &text = parts[0], &pattern = parts[1], &replacement = parts[2];

  // FindNoCase agrees with a search of the upper-cased texts.
  int32_t found = FindNoCase(text.c_str(), pattern.c_str(), 0);
  size_t plain = UpperCase(text).find(UpperCase(pattern));
  int32_t expected = (pattern.empty() || text.empty() || plain == std::string::npos) ? -1 : (int32_t)plain;
  Check(found == expected, "FindNoCase");

  char *holder = nullptr;
  Check(AppendText(&holder, text.c_str()) == 1, "AppendText");
  int replaced = ReplaceFirstNoCase(&holder, pattern.c_str(), replacement.c_str());
  Check(replaced == (found >= 0), "ReplaceFirstNoCase's result");
  std::string after = found >= 0 ? text.substr(0, found) + replacement + text.substr(found + pattern.size()) : text;
  Check(after == holder, "ReplaceFirstNoCase's text");
  ReleaseText(&holder);

  char *range = CopyRange(text.c_str(), first, last);
  bool valid = first >= 0 && last <= (int32_t)text.size() && last - first + 1 > 0;
  Check((range != nullptr) == valid, "CopyRange gives a text just for a valid range");
  if (range) Check(text.substr(first, last - first + 1).c_str() == std::string(range), "CopyRange's text");
  ReleaseText(&range);

  size_t lastBackslash = text.rfind('\\');
  Check(LastIndexOf(text.c_str(), '\\') == (lastBackslash == std::string::npos ? -1 : (int32_t)lastBackslash),
        "LastIndexOf");

  // The work path has no ".exe" left and the directory is the path's own.
  char *workPath = nullptr, *directory = nullptr;
  Check(DeriveOutputDirectory(text.c_str(), &workPath, &directory) == 1, "DeriveOutputDirectory");
  Check(strlen(workPath) == text.size(), "the work path keeps the length");
  Check(FindNoCase(workPath, ".exe", 0) == -1, "no .exe is left");
  size_t separator = text.find_last_of("\\/");
  std::string expectedDirectory = separator == std::string::npos ? "." : text.substr(0, separator);
  Check(expectedDirectory == directory, "the output directory");
  ReleaseText(&workPath);
  ReleaseText(&directory);
  return 0;
}
