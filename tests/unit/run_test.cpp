/*
 * Checks a run from the command tail to the finished report. The first tests take the helpers
 * alone: the input path is cut from the tail, then a work path and an output directory are derived
 * from it, also with allocations failing. The later ones write real files into a scratch folder,
 * call ExtractMovies through TrialRun, and compare the report text and the movies written beside
 * the input. Texts handed back through pointers are released by the tests.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "windows_program/run.h"
#include "failing_heap.h"
#include "windows_program/support/text.h"
#include "test_files.h"

namespace {

std::string Shown(const char *text) { return text ? text : "(none)"; }

// A literal's bytes, zeros included.
template <size_t N>
std::string Bytes(const char (&literal)[N]) {
  // N counts the literal's closing zero, which is not part of the data.
  return std::string(literal, N - 1);
}

TEST(InputPathFromTail, QuotesAroundAPathAreNotPartOfIt) {
  struct Case {
    const char *tail, *expected;
  } cases[] = {
      {"C:\\dir\\intro.exe", "C:\\dir\\intro.exe"},
      {"\"C:\\My Games\\intro.exe\"", "C:\\My Games\\intro.exe"},
      {"\"C:\\a b.exe\" -extra", "C:\\a b.exe"},
      {"\"C:\\unclosed b.exe", "C:\\unclosed b.exe"},
      {"intro.exe  ", "intro.exe  "},           // trailing blanks stay, as the tail has them
      {"a \"b\".exe", "a \"b\".exe"},           // only a leading quote counts
      {"\"\"", nullptr},
      {"\"", nullptr},
  };
  for (const Case &c : cases) {
    char *path = InputPathFromTail(c.tail);
    EXPECT_EQ(Shown(c.expected), Shown(path)) << c.tail;
    ReleaseText(&path);
  }
}

TEST(DeriveOutputDirectory, TheProjectorsOwnFolder) {
  struct Case {
    const char *input, *workPath, *outputDirectory;
  } cases[] = {
      {"C:\\Games\\intro.exe", "C:\\Games\\intro.swf", "C:\\Games"},
      {"D:\\Tools.EXE\\Demo.Exe", "D:\\Tools.swf\\Demo.swf", "D:\\Tools.EXE"},
      {"C:\\movie.exe", "C:\\movie.swf", "C:"},
      {"intro.exe", "intro.swf", "."},
      {"sub\\intro.exe", "sub\\intro.swf", "sub"},
      {"C:/Games/intro.exe", "C:/Games/intro.swf", "C:/Games"},
      {"C:\\a/b\\c.exe", "C:\\a/b\\c.swf", "C:\\a/b"},
      {"\\intro.exe", "\\intro.swf", ""},
      {"C:\\x.exe.exe\\p.exe", "C:\\x.swf.swf\\p.swf", "C:\\x.exe.exe"},
  };
  // In the work path every ".exe" becomes ".swf", in folder names and in any case, while the
  // output directory keeps the input's spelling. D:\Tools.EXE\Demo.Exe gives
  // D:\Tools.swf\Demo.swf, yet the directory stays D:\Tools.EXE.
  for (const Case &c : cases) {
    char *workPath = nullptr, *outputDirectory = nullptr;
    EXPECT_EQ(1, DeriveOutputDirectory(c.input, &workPath, &outputDirectory));
    EXPECT_EQ(Shown(c.workPath), Shown(workPath)) << c.input;
    EXPECT_EQ(Shown(c.outputDirectory), Shown(outputDirectory)) << c.input;
    ReleaseText(&workPath);
    ReleaseText(&outputDirectory);
  }
}

TEST(DeriveOutputDirectory, FailsCleanlyWhenMemoryRunsOut) {
  // Raises the allowance by one each round, so the failure moves on through the call's allocations
  // until one round succeeds and ends the loop.
  for (int allowed = 0;; ++allowed) {
    char *workPath = nullptr, *outputDirectory = nullptr;
    FailAllocationsAfter(allowed);
    int result = DeriveOutputDirectory("C:\\A.exe\\b.EXE", &workPath, &outputDirectory);
    int made = AllocationsMade();
    NeverFailAllocations();
    if (result) {
      EXPECT_STREQ("C:\\A.exe", outputDirectory);
    }
    ReleaseText(&workPath);
    ReleaseText(&outputDirectory);
    if (result) break;
    // Keeps the loop finite: a call that fails with 2 blocks allowed must have asked for at least
    // a third.
    ASSERT_LT(allowed, made) << "it needs no more blocks, yet it failed";
  }
}

// The run as a whole, natively: probe, load, scan, summary.
struct TrialRun {
  ScratchFolder folder;
  RunState state = {};
  int shown = 0;
  void Extract(const std::string &path) {
    AppendText(&state.inputPath, path.c_str());
    shown = ExtractMovies(&state);
  }
  // The state is released first; the folder, being a member, is destroyed only after this body.
  ~TrialRun() { ReleaseRunState(&state); }
};

TEST(ExtractMovies, ReportOfAProjectorWithTwoMovies) {
  TrialRun run;
  // The first movie starts at 2 + 100 = 102, hexadecimal 66, and is 12 bytes long, as its length
  // field says. The second follows at 114, hexadecimal 72; it declares 255 bytes but only 9
  // remain, so its file ends with the input.
  std::string bytes = "MZ" + std::string(100, '\0') + Bytes("FWS\x08\x0c\0\0\0abcd") +
                      Bytes("CWS\x0a\xff\0\0\0z");
  WriteBytes(run.folder.Join("intro.exe"), bytes);
  run.Extract(run.folder.Join("intro.exe"));
  ASSERT_EQ(1, run.shown);
  EXPECT_STREQ("1 ofs=66 ver=8\r\n2 ofs=72 ver=10\r\n\r\nfound 2 SWF files", run.state.report.text);
  EXPECT_EQ(bytes.substr(102, 12), ReadBytes(run.folder.Join("00000001.swf")));
  EXPECT_EQ(bytes.substr(114), ReadBytes(run.folder.Join("00000002.swf")));
}

TEST(ExtractMovies, EmptyFileReportsNone) {
  TrialRun run;
  WriteBytes(run.folder.Join("empty.exe"), "");
  run.Extract(run.folder.Join("empty.exe"));
  ASSERT_EQ(1, run.shown);
  EXPECT_STREQ("\r\nfound 0 SWF files", run.state.report.text);
}

TEST(ExtractMovies, NothingToShowWithoutTheInput) {
  TrialRun missing;
  missing.Extract(missing.folder.Join("missing.exe"));
  EXPECT_EQ(0, missing.shown);

  TrialRun folder;
  folder.Extract(folder.folder.path);
  EXPECT_EQ(0, folder.shown);

  TrialRun none;
  // Extract is not called here, so the state holds no input path at all.
  EXPECT_EQ(0, ExtractMovies(&none.state));
}

TEST(ExtractMovies, MoviesOfAFolderNamedExeGoBesideTheProjector) {
  TrialRun run;
  // The folder's own name ends in ".EXE", so a movie sent to the work path's folder, Game.swf,
  // would miss the projector's.
  std::string folder = run.folder.Join("Game.EXE");
  std::filesystem::create_directories(folder);
  WriteBytes(folder + "/game.exe", Bytes("MZ..FWS\x06\x08\0\0\0"));
  run.Extract(folder + "/game.exe");
  ASSERT_EQ(1, run.shown);
  EXPECT_STREQ("1 ofs=4 ver=6\r\n\r\nfound 1 SWF files", run.state.report.text);
  EXPECT_TRUE(Exists(folder + "/00000001.swf"));
}

}  // namespace
