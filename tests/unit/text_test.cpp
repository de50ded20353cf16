#include <gtest/gtest.h>

#include <string>

#include "failing_heap.h"
#include "windows_program/support/text.h"

namespace {

// Copies a literal into a heap text of its own, as a holder would hold it.
char *NewText(const char *text) {
  char *holder = nullptr;
  AppendText(&holder, text);
  return holder;
}

std::string Shown(const char *text) { return text ? text : "(none)"; }

TEST(FindNoCase, Cases) {
  struct Case {
    const char *text, *pattern;
    int32_t start, expected;
  } cases[] = {
      {"C:\\A\\B.EXE", ".exe", 0, 6},
      {"C:\\A\\B.EXE", ".exe", 6, 6},
      {"C:\\A\\B.EXE", ".exe", 7, -1},    // beyond the last place it fits
      {"a.exe.EXE", ".exe", 2, 5},
      {"", ".exe", 0, -1},
      {"abc", "", 0, -1},
      {"ab", "abc", 0, -1},
      {"[x", "{X", 0, -1},                // only a-z change case
      {"\xe9x", "\xc9X", 0, -1},          // bytes above 127 compare unchanged
      {"\xe9x", "\xe9X", 0, 0},
  };
  for (const Case &c : cases)
    EXPECT_EQ(c.expected, FindNoCase(c.text, c.pattern, c.start)) << c.text << " / " << c.pattern;
}

TEST(ReplaceFirstNoCase, Cases) {
  struct Case {
    const char *text, *pattern, *replacement;
    int result;
    const char *expected;
  } cases[] = {
      {"a.exe.exe", ".exe", ".swf", 1, "a.swf.exe"},  // only the first
      {".EXE", ".exe", ".swf", 1, ".swf"},
      {"D:\\T.Exe\\x", ".exe", ".swf", 1, "D:\\T.swf\\x"},
      {"abc", "b", "", 1, "ac"},
      {"abc", "x", "y", 0, "abc"},
  };
  for (const Case &c : cases) {
    char *holder = NewText(c.text);
    EXPECT_EQ(c.result, ReplaceFirstNoCase(&holder, c.pattern, c.replacement)) << c.text;
    EXPECT_STREQ(c.expected, holder);
    ReleaseText(&holder);
  }
}

TEST(AppendText, NoneCountsAsEmpty) {
  struct Case {
    const char *text, *addition, *expected;
  } cases[] = {
      {nullptr, nullptr, ""}, {"ab", nullptr, "ab"}, {nullptr, "cd", "cd"}, {"ab", "cd", "abcd"}};
  for (const Case &c : cases) {
    char *holder = c.text ? NewText(c.text) : nullptr;
    EXPECT_EQ(1, AppendText(&holder, c.addition));
    EXPECT_STREQ(c.expected, holder);
    ReleaseText(&holder);
  }
}

TEST(CopyRange, Cases) {
  struct Case {
    const char *text;
    int32_t first, last;
    const char *expected;  // null: none
  } cases[] = {
      {"abc", 0, -1, nullptr}, {"abc", 0, -2, nullptr}, {"abc", 0, 0, "a"},
      {"", 0, 0, ""},                                       // the range is the zero itself
      {"abc", 1, 3, "bc"},                                  // up to the terminating zero
      {"abc", 1, 2, "bc"},  {"abc", -1, 1, nullptr}, {"abc", 0, 4, nullptr},
      {"abc", 2, 1, nullptr},
  };
  for (const Case &c : cases) {
    char *copy = CopyRange(c.text, c.first, c.last);
    EXPECT_EQ(Shown(c.expected), Shown(copy)) << c.text << " " << c.first << ".." << c.last;
    ReleaseText(&copy);
  }
}

TEST(LastIndexOf, Cases) {
  EXPECT_EQ(4, LastIndexOf("C:\\a\\b", '\\'));
  EXPECT_EQ(0, LastIndexOf("\\a", '\\'));
  EXPECT_EQ(-1, LastIndexOf("C:movie", '\\'));
  EXPECT_EQ(-1, LastIndexOf("", '\\'));
}

// Every allocation an operation makes is refused in turn: the holder keeps
// its old text and nothing leaks (the sanitizer would report it).
TEST(TextOperations, LeaveTheHolderAsItWasWhenMemoryRunsOut) {
  for (int allowed = 0; allowed < 4; ++allowed) {
    char *holder = NewText("C:\\x.exe\\y");
    FailAllocationsAfter(allowed);
    int replaced = ReplaceFirstNoCase(&holder, ".exe", ".swf");
    NeverFailAllocations();
    EXPECT_EQ(allowed >= 3 ? 1 : 0, replaced);  // it needs three blocks
    EXPECT_STREQ(replaced ? "C:\\x.swf\\y" : "C:\\x.exe\\y", holder) << allowed;
    ReleaseText(&holder);
  }

  char *holder = NewText("ab");
  FailAllocationsAfter(0);
  EXPECT_EQ(0, AppendText(&holder, "cd"));
  EXPECT_EQ(nullptr, CopyRange("abc", 0, 1));
  NeverFailAllocations();
  EXPECT_STREQ("ab", holder);
  ReleaseText(&holder);
}

}  // namespace
