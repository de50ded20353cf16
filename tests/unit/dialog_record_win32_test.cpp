/*
 * Checks the record and file buffer that FillOpenDialogRecord prepares, first field by field, then
 * the whole record against one built by hand.
 */
#include <gtest/gtest.h>

#include <string.h>

#include <string>

#include "windows_program/dialog_win32.h"

namespace {

TEST(OpenDialogRecord, HoldsExactlyTheNamedSettings) {
  OPENFILENAMEA record;
  char fileBuffer[kDialogFileBufferSize];
  // Junk in both the record and the buffer makes anything the call leaves unset show up as a
  // mismatch.
  memset(&record, 0xAB, sizeof record);
  memset(fileBuffer, 'x', sizeof fileBuffer);
  FillOpenDialogRecord(&record, fileBuffer);

  EXPECT_EQ(76u, record.lStructSize);
  EXPECT_EQ(GetDesktopWindow(), record.hwndOwner);
  // The filter holds NULs between its parts and two at its end, so it is compared by length: 12 +
  // 1 + 5 + 2 = 20.
  EXPECT_EQ(std::string("Applications\0*.exe\0\0", 20), std::string(record.lpstrFilter, 20));
  EXPECT_EQ(1u, record.nFilterIndex);
  EXPECT_EQ(fileBuffer, record.lpstrFile);
  EXPECT_EQ(std::string(kDialogFileBufferSize, '\0'), std::string(fileBuffer, sizeof fileBuffer));
  EXPECT_EQ(260u, record.nMaxFile);
  EXPECT_EQ(nullptr, record.lpstrFileTitle);
  EXPECT_EQ(0u, record.nMaxFileTitle);
  EXPECT_EQ(nullptr, record.lpstrInitialDir);
  EXPECT_STREQ("Select a projector (EXE) file", record.lpstrTitle);
  EXPECT_EQ(0x380004u, record.Flags);
  EXPECT_EQ(0u, record.Flags & OFN_FILEMUSTEXIST);

  // Every member not named above is zero, up to the NT 4.0 size.
  OPENFILENAMEA expected;
  memset(&expected, 0, sizeof expected);
  // With the checked fields copied over, only a nonzero byte elsewhere can make the two differ.
  expected.lStructSize = record.lStructSize;
  expected.hwndOwner = record.hwndOwner;
  expected.lpstrFilter = record.lpstrFilter;
  expected.nFilterIndex = record.nFilterIndex;
  expected.lpstrFile = record.lpstrFile;
  expected.nMaxFile = record.nMaxFile;
  expected.lpstrTitle = record.lpstrTitle;
  expected.Flags = record.Flags;
  EXPECT_EQ(0, memcmp(&expected, &record, sizeof record));
}

}  // namespace
