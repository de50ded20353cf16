// Reads Tindrel.exe's resources back through the Windows API, as the shell does.
#include <gtest/gtest.h>
#include <windows.h>

#include <string>
#include <vector>

#include "version.h"

namespace {

// Tindrel.exe stands in the folder above this test program.
std::string ExecutablePath() {
  char path[MAX_PATH];
  DWORD length = GetModuleFileNameA(nullptr, path, MAX_PATH);
  std::string self(path, length);
  // Cutting at the last backslash twice turns C:\out\tests\t.exe into C:\out\tests and then
  // C:\out, so the result is C:\out\Tindrel.exe. A test program built at another depth would look
  // in the wrong folder.
  std::string folder = self.substr(0, self.find_last_of('\\'));
  return folder.substr(0, folder.find_last_of('\\')) + "\\Tindrel.exe";
}

// Load must succeed before Value or a direct VerQueryValueA call, since both search block. The
// pointers a query hands out lead into block, so the record has to outlive them.
struct VersionRecord {
  std::vector<char> block;
  bool Load() {
    std::string path = ExecutablePath();
    // A size of 0 means the file has no version record or cannot be read. Load then fails, and the
    // tests' ASSERT_TRUE stops them before they query an empty block.
    DWORD size = GetFileVersionInfoSizeA(path.c_str(), nullptr);
    if (size == 0) return false;
    block.resize(size);
    return GetFileVersionInfoA(path.c_str(), 0, size, block.data());
  }
  // The string under the key, or "(absent)".
  std::string Value(const std::string &key) {
    char *text = nullptr;
    UINT length = 0;
    std::string query = "\\StringFileInfo\\040904b0\\" + key;
    if (!VerQueryValueA(block.data(), query.c_str(), (void **)&text, &length)) return "(absent)";
    // A key that is present without a value gives length 0; text is then not read and the result
    // is empty, which keeps this case apart from "(absent)".
    return length ? std::string(text) : std::string();
  }
};

TEST(VersionRecord, FixedPart) {
  VersionRecord record;
  ASSERT_TRUE(record.Load());
  VS_FIXEDFILEINFO *fixed = nullptr;
  UINT length = 0;
  ASSERT_TRUE(VerQueryValueA(record.block.data(), "\\", (void **)&fixed, &length));
  ASSERT_EQ(sizeof *fixed, length);
  EXPECT_EQ(0xFEEF04BDu, fixed->dwSignature);
  // MAKELONG takes the low word first, so the major version lands in the high word: 6 and 0 give 6
  // << 16 = 0x00060000.
  EXPECT_EQ((DWORD)MAKELONG(TINDREL_VERSION_MINOR, TINDREL_VERSION_MAJOR), fixed->dwFileVersionMS);
  EXPECT_EQ((DWORD)MAKELONG(TINDREL_VERSION_BUILD, TINDREL_VERSION_PATCH), fixed->dwFileVersionLS);
  // The literals pin the number itself, where the two checks above follow version.h; a new version
  // needs both the header and this test changed.
  EXPECT_EQ(0x00060000u, fixed->dwFileVersionMS);  // 6.0.0.0, as the shell shows it
  EXPECT_EQ(0u, fixed->dwFileVersionLS);
  EXPECT_EQ(fixed->dwFileVersionMS, fixed->dwProductVersionMS);
  EXPECT_EQ(fixed->dwFileVersionLS, fixed->dwProductVersionLS);
  EXPECT_EQ(0x3Fu, fixed->dwFileFlagsMask);
  EXPECT_EQ(0u, fixed->dwFileFlags);
  EXPECT_EQ(0x40004u, fixed->dwFileOS);
  EXPECT_EQ(1u, fixed->dwFileType);
  EXPECT_EQ(0u, fixed->dwFileSubtype);
}

TEST(VersionRecord, TranslationAndStrings) {
  VersionRecord record;
  ASSERT_TRUE(record.Load());
  WORD *translation = nullptr;
  UINT length = 0;
  ASSERT_TRUE(VerQueryValueA(record.block.data(), "\\VarFileInfo\\Translation", (void **)&translation, &length));
  // Four bytes are one pair of WORDs, so there is a single translation and the two reads below
  // stay inside the value.
  ASSERT_EQ(4u, length);
  EXPECT_EQ(0x0409, translation[0]);
  EXPECT_EQ(0x04B0, translation[1]);

  EXPECT_EQ("Tindrel", record.Value("FileDescription"));
  EXPECT_EQ("6, 0, 0, 0", record.Value("FileVersion"));
  EXPECT_EQ("Tindrel", record.Value("InternalName"));
  EXPECT_EQ("Tindrel.exe", record.Value("OriginalFilename"));
  EXPECT_EQ("Tindrel", record.Value("ProductName"));
  EXPECT_EQ("6, 0, 0, 0", record.Value("ProductVersion"));
  EXPECT_EQ("", record.Value("PrivateBuild"));  // present, with no value
  EXPECT_EQ("", record.Value("SpecialBuild"));
  EXPECT_NE(std::string::npos, record.Value("Comments").find("from Flash 3 to Flash CS4 (SWF versions 3 to 10)"));
  for (const char *key : {"CompanyName", "LegalCopyright", "LegalTrademarks"}) {
    std::string value = record.Value(key);
    EXPECT_NE("(absent)", value) << key;
    EXPECT_NE("", value) << key;
  }
  // A made-up key shows that Value can report absence; otherwise the empty strings expected above
  // would say nothing about presence.
  EXPECT_EQ("(absent)", record.Value("NoSuchKey"));
}

// The raw record (Unicode): one string table, its keys in alphabetical order.
TEST(VersionRecord, OneStringTableWithItsKeysInOrder) {
  HMODULE module = LoadLibraryExA(ExecutablePath().c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
  ASSERT_NE(nullptr, module);
  HRSRC found = FindResourceA(module, MAKEINTRESOURCEA(1), (LPCSTR)RT_VERSION);
  ASSERT_NE(nullptr, found);
  const BYTE *data = (const BYTE *)LockResource(LoadResource(module, found));

  // Each node: length, value length, type, key, padding, value, padding, children.
  struct Node {
    const BYTE *start;
    WORD length, valueLength;
    std::wstring key;
    const BYTE *children;
  };
  // Rounds the distance from base up to a multiple of 4: the root's key ends at 6 + 16 * 2 = 38,
  // so its value begins at 40. The distance counts from the record's start, not the node's.
  auto align = [](const BYTE *base, const BYTE *p) { return base + ((p - base + 3) & ~3); };
  auto read = [&](const BYTE *p) {
    Node node;
    node.start = p;
    node.length = ((const WORD *)p)[0];
    node.valueLength = ((const WORD *)p)[1];
    const wchar_t *key = (const wchar_t *)(p + 6);
    node.key = key;
    const BYTE *value = align(data, (const BYTE *)(key + node.key.size() + 1));
    // Type 1 is text, whose value length counts UTF-16 units and is doubled to bytes; a binary
    // value's length is in bytes already. The root's 52-byte VS_FIXEDFILEINFO at 40 puts its
    // children at 92.
    WORD type = ((const WORD *)p)[2];
    node.children = align(data, value + (type == 1 ? node.valueLength * 2 : node.valueLength));
    return node;
  };
  auto children = [&](const Node &parent) {
    std::vector<Node> list;
    // A node's length leaves out the padding after it, so the next sibling starts at the node's
    // end rounded up. The parent's own length bounds the walk.
    for (const BYTE *p = parent.children; p < parent.start + parent.length; p = align(data, p + read(p).length))
      list.push_back(read(p));
    return list;
  };

  Node root = read(data);
  EXPECT_EQ(L"VS_VERSION_INFO", root.key);
  std::vector<Node> top = children(root);
  ASSERT_EQ(2u, top.size());
  EXPECT_EQ(L"StringFileInfo", top[0].key);
  EXPECT_EQ(L"VarFileInfo", top[1].key);
  std::vector<Node> tables = children(top[0]);
  ASSERT_EQ(1u, tables.size());
  EXPECT_EQ(L"040904b0", tables[0].key);
  std::vector<std::wstring> keys;
  for (const Node &entry : children(tables[0])) keys.push_back(entry.key);
  std::vector<std::wstring> expected = {L"Comments",        L"CompanyName",  L"FileDescription",  L"FileVersion",
                                        L"InternalName",    L"LegalCopyright", L"LegalTrademarks", L"OriginalFilename",
                                        L"PrivateBuild",    L"ProductName",  L"ProductVersion",   L"SpecialBuild"};
  EXPECT_EQ(expected, keys);
  FreeLibrary(module);
}

// Filled by the two callbacks below, which get its address through the enumeration's LONG_PTR
// argument. Numeric ids arrive as small pointer values and are kept as integers.
struct ResourceList {
  std::vector<ULONG_PTR> types;
  std::vector<ULONG_PTR> iconGroups;
};

BOOL CALLBACK AddType(HMODULE, LPSTR type, LONG_PTR list) {
  ((ResourceList *)list)->types.push_back((ULONG_PTR)type);
  return TRUE;
}

BOOL CALLBACK AddIconGroup(HMODULE, LPCSTR, LPSTR name, LONG_PTR list) {
  ((ResourceList *)list)->iconGroups.push_back((ULONG_PTR)name);
  return TRUE;
}

#pragma pack(push, 2)
// One image's entry in the icon group. Packed to 2 it takes 14 bytes, as stored; default alignment
// would make it 16, and entries[1] would be read 2 bytes too late.
struct IconGroupEntry {
  BYTE width, height, colourCount, reserved;
  WORD planes, bitCount;
  DWORD bytes;
  WORD id;
};
#pragma pack(pop)

// Only the icon and the version record: in particular, no manifest.
TEST(Resources, IconGroup101WithTwoImagesAndNoManifest) {
  HMODULE module = LoadLibraryExA(ExecutablePath().c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
  ASSERT_NE(nullptr, module);
  ResourceList list;
  EnumResourceTypesA(module, AddType, (LONG_PTR)&list);
  EXPECT_EQ((std::vector<ULONG_PTR>{(ULONG_PTR)RT_ICON, (ULONG_PTR)RT_GROUP_ICON, (ULONG_PTR)RT_VERSION}), list.types);
  EXPECT_EQ(nullptr, FindResourceA(module, MAKEINTRESOURCEA(1), (LPCSTR)RT_MANIFEST));

  EnumResourceNamesA(module, (LPCSTR)RT_GROUP_ICON, AddIconGroup, (LONG_PTR)&list);
  ASSERT_EQ(std::vector<ULONG_PTR>{101}, list.iconGroups);
  HRSRC group = FindResourceA(module, MAKEINTRESOURCEA(101), (LPCSTR)RT_GROUP_ICON);
  // Three WORDs come first: reserved, type and image count. The entries follow at once, hence
  // header + 3 below.
  const WORD *header = (const WORD *)LockResource(LoadResource(module, group));
  ASSERT_EQ(1, header[1]);  // an icon, not a cursor
  ASSERT_EQ(2, header[2]);
  const IconGroupEntry *entries = (const IconGroupEntry *)(header + 3);
  const struct {
    BYTE colourCount;
    WORD bitCount;
  } expected[] = {{16, 4}, {0, 8}};  // 0 stands for 256 colours
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(32, entries[i].width);
    EXPECT_EQ(32, entries[i].height);
    EXPECT_EQ(expected[i].colourCount, entries[i].colourCount);
    EXPECT_EQ(expected[i].bitCount, entries[i].bitCount);
    // The image itself: a 32 x 64 bitmap (colours over the mask) of that depth.
    HRSRC image = FindResourceA(module, MAKEINTRESOURCEA(entries[i].id), (LPCSTR)RT_ICON);
    ASSERT_NE(nullptr, image);
    const BITMAPINFOHEADER *bitmap = (const BITMAPINFOHEADER *)LockResource(LoadResource(module, image));
    EXPECT_EQ(32, bitmap->biWidth);
    EXPECT_EQ(64, bitmap->biHeight);
    EXPECT_EQ(expected[i].bitCount, bitmap->biBitCount);
  }
  // Windows picks and decodes the images.
  for (int size : {32, 16}) {
    // Both stored images are 32 pixels wide, so asking for 16 makes Windows scale one. Without
    // LR_SHARED the icon belongs to the caller, which destroys it.
    HICON icon = (HICON)LoadImageA(module, MAKEINTRESOURCEA(101), IMAGE_ICON, size, size, 0);
    EXPECT_NE(nullptr, icon) << size;
    if (icon) DestroyIcon(icon);
  }
  FreeLibrary(module);
}

}  // namespace
