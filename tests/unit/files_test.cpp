/*
 * Tests of the file helpers on real files, each in a scratch folder of its own. Results are judged
 * by return values, by the pointer and size in LoadedFile, and by what is on disk afterwards. A
 * failed load shows as null bytes.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "failing_heap.h"
#include "windows_program/support/files.h"
#include "test_files.h"

namespace {

// The zeros would expose a write that stops at the first NUL.
const unsigned char kBytes[] = {'F', 'W', 'S', 8, 0, 0, 0, 0, 0xff};

TEST(FileExists, OnlyFilesThatOpen) {
  ScratchFolder folder;
  WriteBytes(folder.Join("a.exe"), "x");
  EXPECT_EQ(1, FileExists(folder.Join("a.exe").c_str()));
  EXPECT_EQ(0, FileExists(folder.Join("missing.exe").c_str()));
  EXPECT_EQ(0, FileExists(folder.path.c_str()));  // a folder is not a file
  EXPECT_EQ(0, FileExists(nullptr));
}

TEST(LoadWholeFile, LoadsEveryByteAndAZeroAfterThem) {
  ScratchFolder folder;
  // The length is given because the NUL at index 2 would otherwise cut the string to "MZ".
  std::string content("MZ\0\x90 projector", 14);
  WriteBytes(folder.Join("p.exe"), content);
  LoadedFile file = {};
  LoadWholeFile(folder.Join("p.exe").c_str(), &file);
  ASSERT_NE(nullptr, file.bytes);
  EXPECT_EQ(content.size(), file.size);
  EXPECT_EQ(content, std::string((const char *)file.bytes, file.size));
  // This reads one byte past size, which the loaded block must have room for.
  EXPECT_EQ(0, file.bytes[file.size]);

  // Loading again releases the old block first; a failed load leaves none.
  LoadWholeFile(folder.Join("missing.exe").c_str(), &file);
  EXPECT_EQ(nullptr, file.bytes);
  ReleaseLoadedFile(&file);
}

TEST(LoadWholeFile, EmptyFileLoadsAsJustTheZero) {
  ScratchFolder folder;
  WriteBytes(folder.Join("empty.exe"), "");
  // The size starts at 77 so that the 0 checked below can only come from the load. The pointer
  // starts null because loading releases the block already held.
  LoadedFile file = {nullptr, 77};
  LoadWholeFile(folder.Join("empty.exe").c_str(), &file);
  ASSERT_NE(nullptr, file.bytes);
  EXPECT_EQ(0u, file.size);
  EXPECT_EQ(0, file.bytes[0]);
  ReleaseLoadedFile(&file);
}

TEST(LoadWholeFile, FailsWithoutMemory) {
  ScratchFolder folder;
  WriteBytes(folder.Join("p.exe"), "abc");
  LoadedFile file = {};
  // An allowance of 0 refuses the very first request.
  FailAllocationsAfter(0);
  LoadWholeFile(folder.Join("p.exe").c_str(), &file);
  // The allowance is shared by the whole test program, so it is lifted before anything else
  // allocates.
  NeverFailAllocations();
  EXPECT_EQ(nullptr, file.bytes);
}

// Sizes whose 32-bit count would be wrong or make size + 1 wrap. The files
// are sparse: they take no disk.
TEST(LoadWholeFile, RefusesSizesThatDoNotFitTheCount) {
  ScratchFolder folder;
  // Cut to 32 bits, the first would pass for 1 byte and the last for an empty file. The middle one
  // fits, but adding 1 for the closing zero wraps to 0.
  const unsigned long long sizes[] = {0x100000001ull, 0xFFFFFFFFull, 0x100000000ull};
  for (unsigned long long size : sizes) {
    std::string path = folder.Join("big.exe");
    WriteBytes(path, "");
    std::filesystem::resize_file(path, size);
    LoadedFile file = {};
    LoadWholeFile(path.c_str(), &file);
    EXPECT_EQ(nullptr, file.bytes) << size;
    ReleaseLoadedFile(&file);
    std::filesystem::remove(path);
  }
}

TEST(WriteNewFile, WritesANewFileWhole) {
  ScratchFolder folder;
  std::string path = folder.Join("00000001.swf");
  EXPECT_EQ(1, WriteNewFile(path.c_str(), kBytes, sizeof kBytes));
  EXPECT_EQ(std::string((const char *)kBytes, sizeof kBytes), ReadBytes(path));
}

TEST(WriteNewFile, NeverTouchesAnExistingFile) {
  ScratchFolder folder;
  std::string path = folder.Join("00000001.swf");
  WriteBytes(path, "old content");
  // The 0 reports the refusal, and the old content must survive it.
  EXPECT_EQ(0, WriteNewFile(path.c_str(), kBytes, sizeof kBytes));
  EXPECT_EQ("old content", ReadBytes(path));
}

TEST(WriteNewFile, NothingToWriteSucceedsAndCreatesNothing) {
  ScratchFolder folder;
  EXPECT_EQ(1, WriteNewFile(folder.Join("a.swf").c_str(), kBytes, 0));
  // Null bytes count as nothing to write, even with a size of 5.
  EXPECT_EQ(1, WriteNewFile(folder.Join("b.swf").c_str(), nullptr, 5));
  EXPECT_EQ(0, CountEntries(folder.path));
}

TEST(WriteNewFile, FailsInAMissingFolder) {
  ScratchFolder folder;
  EXPECT_EQ(0, WriteNewFile(folder.Join("no\\such.swf").c_str(), kBytes, sizeof kBytes));
  // The missing folder is not created on the way either.
  EXPECT_EQ(0, CountEntries(folder.path));
}

}  // namespace
