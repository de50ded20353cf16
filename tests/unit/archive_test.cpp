// Archives read member by member: archives made here with libarchive's
// writer, read back through archive_posix, every member by pread on its
// own descriptor.
#include <dirent.h>
#include <fcntl.h>
#include <locale.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>
#include <zlib.h>

#include <archive.h>
#include <archive_entry.h>
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "command_line/archive_posix.h"
#include "test_files.h"

namespace {

// One member to be written. The fields are filled by position in the tests' tables, so their order
// matters. linkTarget is not owned and has to outlive the entry; the tests give it string
// literals.
struct Entry {
  std::string name;
  std::string bytes;
  int type;                // AE_IFREG, AE_IFDIR, AE_IFLNK
  const char *linkTarget;  // for AE_IFLNK
  int sizeUnknown;         // the writer is not told its size first
};

Entry File(const std::string &name, const std::string &bytes) { return {name, bytes, AE_IFREG, nullptr, 0}; }

// Bytes that do not compress, so that a member spans many reads.
std::string Noise(size_t count, unsigned seed) {
  // A linear congruential generator, modulo 2 to the 32. Bits 16 to 23 of the state are taken
  // because its low bits repeat after short periods. The same count and seed give the same bytes,
  // so a test can call this again for the expected value instead of keeping a copy.
  std::string bytes(count, '\0');
  for (size_t i = 0; i < count; ++i) {
    seed = seed * 1103515245u + 12345u;
    bytes[i] = (char)(seed >> 16);
  }
  return bytes;
}

// Sets the writer to a format (and filter and options); 0 when it cannot.
typedef std::function<int(struct archive *)> WriteFormat;

// An archive of entries in the writer's format, as bytes.
std::string MakeArchive(const WriteFormat &setup, const std::vector<Entry> &entries, const char *passphrase = nullptr) {
  struct archive *writer = archive_write_new();
  EXPECT_EQ(ARCHIVE_OK, setup(writer)) << archive_error_string(writer);
  if (passphrase) EXPECT_EQ(ARCHIVE_OK, archive_write_set_passphrase(writer, passphrase));
  // libarchive writes into a buffer of fixed size and fails when it is full, so the room is a
  // generous guess: 1 MiB, and for each entry twice its bytes and 4096 more. One entry of 5000
  // bytes gets 1048576 + 10000 + 4096 = 1062672.
  size_t room = 1 << 20;
  for (const Entry &entry : entries) room += entry.bytes.size() * 2 + 4096;
  std::string out(room, '\0');
  size_t used = 0;
  EXPECT_EQ(ARCHIVE_OK, archive_write_open_memory(writer, &out[0], out.size(), &used)) << archive_error_string(writer);
  for (const Entry &entry : entries) {
    struct archive_entry *header = archive_entry_new();
    archive_entry_set_pathname(header, entry.name.c_str());
    archive_entry_set_filetype(header, (unsigned)entry.type);
    archive_entry_set_perm(header, entry.type == AE_IFDIR ? 0755 : 0644);
    archive_entry_set_mtime(header, 1700000000, 0);
    // Without a size here the zip writer cannot put one before the data and stores it after;
    // ZipWithoutSizes depends on this.
    if (entry.type == AE_IFREG && !entry.sizeUnknown) archive_entry_set_size(header, (la_int64_t)entry.bytes.size());
    if (entry.linkTarget) archive_entry_set_symlink(header, entry.linkTarget);
    // A warning for a name that is not UTF-8, which tar then keeps as bytes.
    EXPECT_LE(ARCHIVE_WARN, archive_write_header(writer, header)) << entry.name << ": " << archive_error_string(writer);
    if (!entry.bytes.empty())
      EXPECT_EQ((la_ssize_t)entry.bytes.size(), archive_write_data(writer, entry.bytes.data(), entry.bytes.size()));
    archive_entry_free(header);
  }
  // Closing still writes, for instance a zip's directory, and used grows with it. The buffer may
  // be trimmed to used only after this call.
  EXPECT_EQ(ARCHIVE_OK, archive_write_close(writer)) << archive_error_string(writer);
  archive_write_free(writer);
  out.resize(used);
  return out;
}

// The setups return 0, which is ARCHIVE_OK, on success. Those with two steps join them by ||, so
// the second is skipped when the first fails and the result is 0 only if both gave 0.
int ZipDeflated(struct archive *w) { return archive_write_set_format_zip(w); }
int ZipStored(struct archive *w) {
  return archive_write_set_format_zip(w) || archive_write_set_options(w, "zip:compression=store");
}
int SevenZip(struct archive *w) { return archive_write_set_format_7zip(w); }
int TarGz(struct archive *w) { return archive_write_set_format_pax_restricted(w) || archive_write_add_filter_gzip(w); }
int TarXz(struct archive *w) { return archive_write_set_format_pax_restricted(w) || archive_write_add_filter_xz(w); }
int PlainTar(struct archive *w) { return archive_write_set_format_pax_restricted(w); }
int Iso9660(struct archive *w) { return archive_write_set_format_iso9660(w); }
int ZipCrypt(struct archive *w) {
  return archive_write_set_format_zip(w) || archive_write_set_options(w, "zip:encryption=zipcrypt");
}

// Reads from offset 0 without moving the descriptor's own offset. pread may give fewer bytes than
// asked, hence the loop; at the end of the file or on an error the string comes back shorter than
// size, which callers notice by comparing.
std::string Pread(int fd, uint64_t size) {
  std::string bytes(size, '\0');
  size_t done = 0;
  while (done < size) {
    ssize_t got = pread(fd, &bytes[done], size - done, (off_t)done);
    if (got <= 0) break;
    done += (size_t)got;
  }
  bytes.resize(done);
  return bytes;
}

// A file in the scratch folder, opened for reading.
int OpenFile(const ScratchFolder &scratch, const std::string &name, const std::string &bytes) {
  // The caller owns the descriptor and closes it; it is -1 when the file cannot be opened.
  WriteBytes(scratch.Join(name), bytes);
  return open(scratch.Join(name).c_str(), O_RDONLY | O_CLOEXEC);
}

// What one call gave, copied out so that it outlives the Member. bytes stays empty unless the
// result is 1. A reason can come with result 1 too, when the member was cut at a bound.
struct Read {
  int result;  // NextMember's
  std::string path, safePath, bytes, reason;
};

// Every NextMember of an open archive, to its 0; at most limit calls, so
// that an archive that never ends fails the test rather than hangs it.
std::vector<Read> ReadMembers(Archive *archive, int limit = 100000) {
  std::vector<Read> reads;
  Member member;
  for (int call = 0; call < limit; ++call) {
    int result = NextMember(archive, &member);
    if (result == 0) return reads;
    Read read = {result, member.path, member.safePath, "", member.reason};
    if (result == 1) {
      EXPECT_GE(member.fd, 0);
      // Pread does not use the offset, so a member left somewhere in its middle would go unnoticed
      // without this check.
      EXPECT_EQ(0, lseek(member.fd, 0, SEEK_CUR)) << "a member is given at its start";
      read.bytes = Pread(member.fd, member.size);
      EXPECT_EQ(member.size, read.bytes.size()) << member.path;
      // Closed as soon as it is read, so a long archive does not pile up open descriptors. A
      // refused member has none to close, as the branch below checks.
      CloseMember(&member);
    } else {
      EXPECT_EQ(-1, member.fd);
      EXPECT_FALSE(member.reason.empty()) << member.path;
    }
    reads.push_back(read);
  }
  ADD_FAILURE() << "no end after " << limit << " members";
  return reads;
}

// Every member, then the archive and its file closed.
std::vector<Read> ReadAndClose(Archive *archive, int fd) {
  // CloseArchive leaves the caller's descriptor open, so it is closed here, after the archive that
  // reads through it.
  std::vector<Read> reads = ReadMembers(archive);
  CloseArchive(archive);
  close(fd);
  return reads;
}

// The count takes in "." and ".." and the descriptor that opendir itself uses. It is therefore no
// true number of open files, but the surplus is the same at each call, so two counts can be
// compared to find a leak.
int OpenDescriptorCount() {
  int count = 0;
  DIR *dir = opendir("/proc/self/fd");
  while (dir && readdir(dir)) ++count;
  if (dir) closedir(dir);
  return count;
}

// The entries mix four regular files with a folder and a symbolic link, and just the four may come
// back. The files cover one that spans many reads, an empty one, one that compresses well and one
// of a single byte.
TEST(ArchiveFormats, RegularMembersComeBackByteForByteAndTheRestIsPassedOver) {
  const std::vector<Entry> entries = {
      File("movie.swf", Noise(700000, 1)),  // several reads' worth
      {"folder", "", AE_IFDIR, nullptr, 0},
      File("folder/empty.txt", ""),
      File("folder/text.txt", std::string(100000, 'a') + "end"),
      {"link.swf", "", AE_IFLNK, "movie.swf", 0},
      File("last.bin", Noise(1, 2)),
  };
  struct Case {
    const char *name;
    WriteFormat setup;
  } cases[] = {
      {"zip deflated", ZipDeflated}, {"zip stored", ZipStored}, {"7z", SevenZip},
      {"tar.gz", TarGz},             {"tar.xz", TarXz},         {"ISO 9660", Iso9660},
  };
  ScratchFolder scratch;
  int descriptorsBefore = OpenDescriptorCount();
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    int fd = OpenFile(scratch, "archive", MakeArchive(c.setup, entries));
    ASSERT_GE(fd, 0);
    lseek(fd, 5, SEEK_SET);  // the caller's offset, which the archive leaves as it was
    Archive archive;
    ASSERT_EQ(1, OpenArchive(&archive, fd)) << archive.reason;
    EXPECT_FALSE(archive.formatName.empty());
    // Keyed by path, so the comparison does not depend on the order in which a format stores its
    // members. The emplace below fails on a path already present, which shows a member given
    // twice.
    std::map<std::string, std::string> got;
    for (const Read &read : ReadMembers(&archive)) {
      EXPECT_EQ(1, read.result) << read.path << ": " << read.reason;
      EXPECT_EQ(read.path, read.safePath);
      EXPECT_TRUE(got.emplace(read.path, read.bytes).second) << read.path << " twice";
    }
    Member after;
    EXPECT_EQ(0, NextMember(&archive, &after)) << "the end stays the end";
    CloseArchive(&archive);
    EXPECT_EQ(5, lseek(fd, 0, SEEK_CUR));
    close(fd);
    std::map<std::string, std::string> expected;
    for (const Entry &entry : entries)
      if (entry.type == AE_IFREG) expected[entry.name] = entry.bytes;
    // With the counts equal, finding each expected path below also proves that no other path came
    // back, the folder and the link among them.
    ASSERT_EQ(expected.size(), got.size());
    for (const auto &pair : expected) {
      ASSERT_EQ(1u, got.count(pair.first)) << pair.first;
      EXPECT_TRUE(pair.second == got[pair.first]) << pair.first << " differs";
    }
  }
  EXPECT_EQ(descriptorsBefore, OpenDescriptorCount()) << "a descriptor was left open";
}

TEST(ArchiveFormats, TheBoundsFollowTheArchivesSize) {
  ScratchFolder scratch;
  std::string bytes = MakeArchive(ZipStored, {File("a", Noise(5000, 3))});
  int fd = OpenFile(scratch, "a.zip", bytes);
  Archive archive;
  ASSERT_EQ(1, OpenArchive(&archive, fd));
  // A member may have 4 GiB. The bound for the whole is 64 times the archive's size and 1 GiB
  // more, so an archive of 5100 bytes could unpack to 326400 + 1073741824 = 1074068224 bytes. The
  // casts come before the shifts because 4 << 30 does not fit an int.
  EXPECT_EQ((uint64_t)4 << 30, archive.memberBound);
  EXPECT_EQ(bytes.size() * 64 + ((uint64_t)1 << 30), archive.unpacked->limit);
  EXPECT_EQ(&archive.ownUnpacked, archive.unpacked) << "a bound of its own when given none";
  CloseArchive(&archive);
  close(fd);
}

// Reads every member, and the members of each member that is an archive
// itself, as "outer/inner" paths.
void ReadNested(int fd, const std::string &prefix, std::map<std::string, std::string> *got, int depth) {
  // The ASSERT macros return from the function they stand in, so this one must be void and hands
  // its results back through got.
  Archive archive;
  ASSERT_EQ(1, OpenArchive(&archive, fd)) << prefix << archive.reason;
  Member member;
  int result;
  while ((result = NextMember(&archive, &member)) != 0) {
    ASSERT_EQ(1, result) << member.reason;
    // A trial opening tells whether the member is an archive. It is closed at once, and the call
    // below opens the same descriptor again, which works because an archive leaves the offset
    // alone and does not depend on it.
    Archive probe;
    int nested = OpenArchive(&probe, member.fd);
    CloseArchive(&probe);
    // The outermost archive has depth 0. An archive met inside one of depth 4 is no longer opened
    // but recorded as plain bytes, which ends the recursion.
    if (nested == 1 && depth < 4) ReadNested(member.fd, prefix + member.path + "/", got, depth + 1);
    else (*got)[prefix + member.path] = Pread(member.fd, member.size);
    CloseMember(&member);
  }
  CloseArchive(&archive);
}

TEST(ArchiveNesting, AZipInAZipIsReadByOpeningTheMember) {
  std::string movie = Noise(3000, 4);
  std::string inner = MakeArchive(ZipDeflated, {File("deep/movie.swf", movie), File("note.txt", "hello")});
  std::string innerTar = MakeArchive(TarGz, {File("t.swf", "tar member")});
  std::string outer = MakeArchive(
      ZipDeflated, {File("first.txt", "one"), File("inner.zip", inner), File("inner.tgz", innerTar), File("z", "z")});
  ScratchFolder scratch;
  int fd = OpenFile(scratch, "outer.zip", outer);
  std::map<std::string, std::string> got;
  ReadNested(fd, "", &got, 0);
  close(fd);
  std::map<std::string, std::string> expected = {
      {"first.txt", "one"}, {"inner.zip/deep/movie.swf", movie}, {"inner.zip/note.txt", "hello"},
      {"inner.tgz/t.swf", "tar member"}, {"z", "z"}};
  EXPECT_EQ(expected, got);
}

// A member's descriptor has to stand on its own. Both members are taken first, then the archive is
// read to its end and closed and its file closed; the bytes are compared only after that, and the
// first member is even opened as an archive then.
TEST(ArchiveNesting, AMemberStaysValidWhileTheArchiveGoesOnAndAfterItCloses) {
  std::string inner = MakeArchive(ZipStored, {File("in.swf", "inner bytes")});
  std::string outer = MakeArchive(ZipDeflated, {File("inner.zip", inner), File("second", Noise(400000, 5))});
  ScratchFolder scratch;
  int fd = OpenFile(scratch, "outer.zip", outer);
  Archive archive;
  ASSERT_EQ(1, OpenArchive(&archive, fd));
  Member first, second;
  ASSERT_EQ(1, NextMember(&archive, &first));
  ASSERT_EQ(1, NextMember(&archive, &second));
  Member end;
  EXPECT_EQ(0, NextMember(&archive, &end));
  CloseArchive(&archive);
  close(fd);
  EXPECT_EQ(inner, Pread(first.fd, first.size));
  EXPECT_EQ(Noise(400000, 5), Pread(second.fd, second.size));
  Archive nested;
  ASSERT_EQ(1, OpenArchive(&nested, first.fd));
  std::vector<Read> reads = ReadMembers(&nested);
  CloseArchive(&nested);
  ASSERT_EQ(1u, reads.size());
  EXPECT_EQ("inner bytes", reads[0].bytes);
  CloseMember(&first);
  CloseMember(&second);
}

// Names that lead out of a folder, or act on a terminal, when used as they are.
struct NameCase {
  // The name as an archive holds it, and the path that SafeMemberPath must make of it.
  std::string stored, safe;
};
// Backslashes count as slashes, and empty, "." and ".." parts are dropped, not resolved:
// "a/../../b" gives "a/b". A name with nothing left becomes "_". In "C:\x\y" the colon after the
// single first letter turns into "_", giving "C_/x/y". Bytes that are not valid UTF-8 become one
// "_" each, so the surrogate gives three, while the C1 control, a valid character of two bytes,
// gives one. Its literal is split because "\x9B2" would be read as one longer escape.
const NameCase kNames[] = {
    {"../../etc/passwd", "etc/passwd"},
    {"/abs", "abs"},
    {"C:\\x\\y", "C_/x/y"},
    {"c:x", "c_x"},
    {"a//b", "a/b"},
    {"a/./b", "a/b"},
    {"\x1b[2J", "_[2J"},
    {"", "_"},
    {"..", "_"},
    {"./../.", "_"},
    {"ok/name.swf", "ok/name.swf"},
    {"..\\..\\windows\\x.swf", "windows/x.swf"},
    {"\\\\server\\share\\x", "server/share/x"},
    {"a/../../b", "a/b"},
    {"...", "..."},
    {"..a/b..", "..a/b.."},
    {"x:y", "x_y"},
    {"ab:y", "ab:y"},            // only a drive letter at the start is one
    {"1:y", "1:y"},
    {"caf\xC3\xA9.swf", "caf\xC3\xA9.swf"},  // UTF-8 as it is
    {"caf\xE9.swf", "caf_.swf"},              // Latin-1
    {"\xC0\xAF..\xC0\xAF", "__..__"},         // an overlong '/' stays no '/'
    {"\xED\xA0\x80", "___"},                  // a surrogate
    {"a\xC2\x9B" "2J", "a_2J"},               // the C1 control CSI
    {"tab\there\x7f", "tab_here_"},
    {"dir/", "dir"},
};

TEST(ArchiveNames, SafePathsNeverLeadOutOfTheFolder) {
  for (const NameCase &c : kNames) {
    std::string safe = SafeMemberPath(c.stored);
    EXPECT_EQ(c.safe, safe) << c.stored;
    // Whatever the rule's details, these hold for every name.
    EXPECT_FALSE(safe.empty());
    EXPECT_NE('/', safe[0]);
    EXPECT_EQ(std::string::npos, safe.find('\\'));
    EXPECT_EQ(std::string::npos, safe.find("//"));
    // The added slashes make the first and last parts look like those in the middle, so one search
    // finds ".." anywhere: a bare ".." would show as "/../". A part that merely holds dots passes,
    // as "..a/b.." becomes "/..a/b../".
    EXPECT_EQ(std::string::npos, ("/" + safe + "/").find("/../"));
    EXPECT_EQ(std::string::npos, ("/" + safe + "/").find("/./"));
    // The unsigned type matters: as plain char, UTF-8 bytes from 0x80 up could be negative and
    // fail the comparison with 0x20.
    for (unsigned char byte : safe) EXPECT_TRUE(byte >= 0x20 && byte != 0x7F) << c.stored;
  }
}

TEST(ArchiveNames, MembersGiveTheirNameAsStoredAndItsSafeForm) {
  std::vector<Entry> entries;
  std::map<std::string, std::string> expected;
  for (const NameCase &c : kNames) {
    // The writer refuses an empty name; tar keeps bytes as they are, UTF-8 or not.
    if (c.stored.empty() || c.stored == ".." || c.stored == "./../." || c.stored == "dir/") continue;
    // The data repeats the stored name, so the reading loop can tell from the bytes alone that a
    // member's name and its data belong together.
    entries.push_back(File(c.stored, "bytes of " + c.stored));
    expected[c.stored] = c.safe;
  }
  ScratchFolder scratch;
  int fd = OpenFile(scratch, "names.tar", MakeArchive(PlainTar, entries));
  Archive archive;
  ASSERT_EQ(1, OpenArchive(&archive, fd));
  std::map<std::string, std::string> got;
  for (const Read &read : ReadMembers(&archive)) {
    EXPECT_EQ(1, read.result) << read.reason;
    EXPECT_EQ("bytes of " + read.path, read.bytes);
    got[read.path] = read.safePath;
  }
  CloseArchive(&archive);
  close(fd);
  EXPECT_EQ(expected, got);
}

// The thread's locale, for a test's span.
struct ThreadLocale {
  // made is the locale in use for the object's life, before the one to put back. uselocale acts on
  // the calling thread alone, so the object must be destroyed in the thread that made it.
  locale_t made, before;
  explicit ThreadLocale(const char *name) {
    made = newlocale(LC_CTYPE_MASK, name, (locale_t)0);
    before = made ? uselocale(made) : (locale_t)0;
  }
  ~ThreadLocale() {
    // newlocale gave nothing, so nothing was switched and there is nothing to undo. Otherwise the
    // old locale goes back first, since a locale may not be freed while it is in use.
    if (!made) return;
    uselocale(before);
    freelocale(made);
  }
};

TEST(ArchiveNames, NamesBeyondAsciiComeOutInUtf8UnderAnyLocale) {
  const std::string names[] = {"caf\xC3\xA9/\xE3\x83\xA0\xE3\x83\xBC\xE3\x83\x93\xE3\x83\xBC.swf", "na\xC3\xAFve.swf"};
  struct Case {
    const char *name;
    WriteFormat setup;
  } cases[] = {
      {"zip", [](struct archive *w) { return ZipDeflated(w) || archive_write_set_options(w, "zip:hdrcharset=UTF-8"); }},
      {"7z", SevenZip},
      {"tar", PlainTar},
  };
  ScratchFolder scratch;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    std::string bytes;
    {
      // libarchive's writers convert names from the current locale, so the archive has to be made
      // under a UTF-8 one. The inner scope ends that before the "C" locale is set for reading.
      ThreadLocale utf8("C.UTF-8");
      ASSERT_TRUE(utf8.made);
      bytes = MakeArchive(c.setup, {File(names[0], "1"), File(names[1], "2")});
    }
    ThreadLocale plain("C");  // as in many scripts, where libarchive alone would lose these names
    int fd = OpenFile(scratch, "utf8", bytes);
    Archive archive;
    ASSERT_EQ(1, OpenArchive(&archive, fd));
    std::vector<Read> reads = ReadAndClose(&archive, fd);
    ASSERT_EQ(2u, reads.size());
    for (int i = 0; i < 2; ++i) {
      EXPECT_EQ(names[i], reads[i].path);
      EXPECT_EQ(names[i], reads[i].safePath);
    }
  }
}

TEST(ArchiveBounds, AMemberPastItsBoundIsRefusedAndTheNextOneIsRead) {
  const uint64_t kBound = 1 << 20;
  struct Case {
    const char *name;
    WriteFormat setup;
    int unpacksToPassOver;  // the member refused is unpacked to be passed over, and counts
  } cases[] = {{"zip", ZipDeflated, 0}, {"tar", PlainTar, 0}, {"tar.gz", TarGz, 1}, {"7z", SevenZip, 1}};
  int descriptorsBefore = OpenDescriptorCount();
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    ScratchFolder scratch;
    std::string bomb(16 << 20, '\0');  // a thousandth of it in the archive
    std::string exact(kBound, 'x');    // at the bound: still read
    int fd = OpenFile(scratch, "bomb",
                      MakeArchive(c.setup, {File("bomb.swf", bomb), File("exact", exact), File("after.txt", "after")}));
    Archive archive;
    ASSERT_EQ(1, OpenArchive(&archive, fd));
    // Set after opening, since OpenArchive puts its own value of 4 GiB here. The first member is
    // 16 times this bound, the second exactly as large, and the third tiny.
    archive.memberBound = kBound;
    std::vector<Read> reads = ReadMembers(&archive);
    ASSERT_EQ(3u, reads.size());
    EXPECT_EQ(-1, reads[0].result);
    EXPECT_EQ("bomb.swf", reads[0].path);
    EXPECT_EQ("larger than the bound of 1048576 bytes", reads[0].reason);
    EXPECT_EQ(1, reads[1].result);
    EXPECT_TRUE(exact == reads[1].bytes);
    EXPECT_EQ(1, reads[2].result);
    EXPECT_EQ("after", reads[2].bytes);
    // What was unpacked: each entry's cost, the members read, and the one
    // refused only where the format unpacks what it passes over.
    uint64_t spent = archive.unpacked->limit - archive.unpacked->left;
    // In zip and plain tar the refused member is stepped over, leaving 1048576 + 5 bytes and three
    // entry costs. In tar.gz and 7z its 16777216 bytes are unpacked on the way to the next member,
    // so 17825797 bytes and the entry costs are spent.
    EXPECT_EQ(3 * kArchiveEntryCost + exact.size() + 5 + (c.unpacksToPassOver ? bomb.size() : 0), spent);
    CloseArchive(&archive);
    close(fd);
  }
  EXPECT_EQ(descriptorsBefore, OpenDescriptorCount()) << "a descriptor was left open";
}

// A zip whose members' sizes come only after their data, and whose end
// record is lost: read front to back, nothing tells a member's size
// before it is unpacked.
std::string ZipWithoutSizes(const std::vector<Entry> &entries) {
  std::string zip = MakeArchive(ZipDeflated, entries);
  // This is the signature of a zip's end record. The length is given to the string for exactness,
  // and the last match is taken because the record stands at the end. Overwriting its third byte
  // keeps a reader from finding the directory, where the sizes are listed.
  size_t end = zip.rfind(std::string("PK\5\6", 4));
  EXPECT_NE(std::string::npos, end);
  zip[end + 2] = 'x';
  return zip;
}

TEST(ArchiveBounds, AMemberThatGrowsPastABoundIsCutThereAndItsFirstBytesKept) {
  std::string big = Noise(3 << 20, 11);
  std::vector<Entry> entries;
  for (const char *name : {"big.swf", "after.txt"}) {
    // Three MiB of noise for the member that must be cut, five bytes for the one that shows
    // reading goes on after it.
    Entry entry = File(name, name[0] == 'b' ? big : std::string("after"));
    entry.sizeUnknown = 1;
    entries.push_back(entry);
  }
  ScratchFolder scratch;
  int fd = OpenFile(scratch, "streamed.zip", ZipWithoutSizes(entries));
  // Past its own bound: cut, and the next member read.
  Archive archive;
  ASSERT_EQ(1, OpenArchive(&archive, fd));
  archive.memberBound = 1 << 20;
  Member member;
  // The result is 1, not -1 as for a member whose size is known beforehand: by the time the bound
  // is met, part of it is already unpacked. The member then holds the first 1048576 bytes and says
  // so by cut and its reason.
  ASSERT_EQ(1, NextMember(&archive, &member)) << member.reason;
  EXPECT_TRUE(member.cut);
  EXPECT_EQ("larger than the bound of 1048576 bytes", member.reason);
  EXPECT_TRUE(big.substr(0, 1 << 20) == Pread(member.fd, member.size));
  CloseMember(&member);
  std::vector<Read> rest = ReadMembers(&archive);
  ASSERT_EQ(1u, rest.size()) << rest.back().path << ": " << rest.back().reason;
  EXPECT_EQ("after", rest[0].bytes);
  CloseArchive(&archive);
  // Past what is left of the bound of unpacking: cut, and no more members.
  Bound unpacked = FreshBound(kArchiveEntryCost + 1000);
  ASSERT_EQ(1, OpenArchive(&archive, fd, &unpacked));
  // The entry's own cost comes off first, which leaves exactly 1000 bytes for data, and that is
  // where the member is cut. The bound for a single member is not in play here, so the reason
  // names the archive, and the next call gives 0 because nothing is left for another entry.
  ASSERT_EQ(1, NextMember(&archive, &member)) << member.reason;
  EXPECT_TRUE(member.cut);
  EXPECT_EQ("the archive expands past its bound", member.reason);
  EXPECT_TRUE(big.substr(0, 1000) == Pread(member.fd, member.size));
  CloseMember(&member);
  EXPECT_TRUE(unpacked.reached);
  EXPECT_EQ(0, NextMember(&archive, &member));
  CloseArchive(&archive);
  close(fd);
}

TEST(ArchiveBounds, AnArchiveThatExpandsPastItsBoundStopsAndTheMembersThatFitAreRead) {
  ScratchFolder scratch;
  std::vector<Entry> entries;
  for (int i = 0; i < 8; ++i) entries.push_back(File("part" + std::to_string(i), std::string(1 << 20, (char)i)));
  // Lands after part3, so the order is part0 to part3, small, part4 to part7.
  entries.insert(entries.begin() + 4, File("small", "fits"));
  int fd = OpenFile(scratch, "bomb.zip", MakeArchive(ZipDeflated, entries));
  Archive archive;
  ASSERT_EQ(1, OpenArchive(&archive, fd));
  // Three members and their entries, then room for less than the fourth.
  archive.ownUnpacked = FreshBound(3 * ((1 << 20) + kArchiveEntryCost) + 3 * kArchiveEntryCost + 100);
  // Traced through the bound: three parts leave 3 entry costs and 100 bytes. part3's entry takes
  // one cost, so 2 costs and 100 are left, too little for 1 MiB. small takes a cost and 4 bytes,
  // leaving one cost and 96. part4's entry takes that cost, and 96 bytes are too few for it. part5
  // finds no room for its entry, which is the seventh result and the last.
  std::vector<Read> reads = ReadAndClose(&archive, fd);
  ASSERT_EQ(7u, reads.size());
  for (int i = 0; i < 3; ++i) EXPECT_EQ(1, reads[i].result);
  const std::string kLeft = "larger than what is left of the bound of unpacking: ";
  EXPECT_EQ(kLeft + std::to_string(2 * kArchiveEntryCost + 100) + " bytes", reads[3].reason);
  EXPECT_EQ(1, reads[4].result) << "a member that fits is read after one that did not";
  EXPECT_EQ("fits", reads[4].bytes);
  EXPECT_EQ(kLeft + "96 bytes", reads[5].reason);
  EXPECT_EQ("the archive expands past its bound", reads[6].reason) << "no room left for an entry";
}

TEST(ArchiveBounds, ArchivesInsideAnArchiveShareItsBound) {
  std::string inner = MakeArchive(ZipStored, {File("a", std::string(100000, 'a')), File("b", std::string(100000, 'b'))});
  std::string outer = MakeArchive(ZipDeflated, {File("one.zip", inner), File("two.zip", inner), File("z", "z")});
  ScratchFolder scratch;
  int fd = OpenFile(scratch, "outer.zip", outer);
  // Room for the first inner archive and its members, the second, and the
  // entry of its first member.
  Bound unpacked = FreshBound(5 * kArchiveEntryCost + inner.size() * 2 + 200000 + 5);
  Archive archive;
  ASSERT_EQ(1, OpenArchive(&archive, fd, &unpacked));
  std::vector<std::string> got;
  Member member;
  int result;
  while ((result = NextMember(&archive, &member)) != 0) {
    ASSERT_EQ(1, result) << member.path << ": " << member.reason;
    Archive nested;
    // The same bound goes to the outer and the inner archives, and both draw on it. After one.zip
    // and its two members, 2 entry costs, inner.size() and 5 bytes are left. two.zip takes a cost
    // and its size, its member a takes the last cost and meets the 5 bytes, and b has no room for
    // an entry. With the bound reached, the outer archive ends too and z is not given.
    ASSERT_EQ(1, OpenArchive(&nested, member.fd, &unpacked));
    for (const Read &read : ReadMembers(&nested))
      got.push_back(member.path + "/" + read.path + (read.reason.empty() ? "" : ": " + read.reason));
    CloseArchive(&nested);
    CloseMember(&member);
  }
  CloseArchive(&archive);
  close(fd);
  EXPECT_TRUE(unpacked.reached);
  std::vector<std::string> expected = {"one.zip/a", "one.zip/b",
                                       "two.zip/a: larger than what is left of the bound of unpacking: 5 bytes",
                                       "two.zip/b: the archive expands past its bound"};
  EXPECT_EQ(expected, got) << "and nothing of the outer archive after";
}

TEST(ArchiveEncryption, EncryptedMembersAreRefusedOneByOne) {
  ScratchFolder scratch;
  int fd = OpenFile(scratch, "secret.zip",
                    MakeArchive(ZipCrypt, {File("secret.swf", Noise(5000, 6)), File("other.swf", "x")}, "pass"));
  Archive archive;
  ASSERT_EQ(1, OpenArchive(&archive, fd));
  // The password went to the writer alone. A zip keeps its names in clear even when the data is
  // encrypted, so the archive opens and each refused member can still be named.
  std::vector<Read> reads = ReadAndClose(&archive, fd);
  ASSERT_EQ(2u, reads.size());
  for (const Read &read : reads) {
    EXPECT_EQ(-1, read.result);
    EXPECT_EQ("encrypted", read.reason);
  }
  EXPECT_EQ("secret.swf", reads[0].path);
  EXPECT_EQ("other.swf", reads[1].path);
}

TEST(ArchiveDamage, CutOrDamagedArchivesEndWithoutHarm) {
  std::vector<Entry> entries = {File("a.swf", Noise(20000, 7)), File("b.txt", std::string(30000, 'b')),
                                File("c.swf", Noise(9000, 8))};
  std::map<std::string, std::string> original;
  // The damaged archives are compared with these. A path that damage has altered is not in the
  // map, and the count below keeps it out of the comparison.
  for (const Entry &entry : entries) original[entry.name] = entry.bytes;
  struct Case {
    const char *name;
    WriteFormat setup;
    int checksData;  // a check value over each member's data, so that damage shows
  } cases[] = {{"zip", ZipDeflated, 1}, {"zip stored", ZipStored, 1}, {"7z", SevenZip, 1},
               {"tar.gz", TarGz, 0},    {"ISO", Iso9660, 0}};
  ScratchFolder scratch;
  int descriptorsBefore = OpenDescriptorCount();
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    std::string whole = MakeArchive(c.setup, entries);
    struct Variant {
      std::string bytes;
      int cut;  // else damaged in place
    };
    std::vector<Variant> variants;
    // The step is more than a fiftieth of the size, so there are at most 50 cuts, beginning with
    // an empty file. An archive of 30000 bytes is cut at 0, 601, 1202 and so on.
    for (size_t cut = 0; cut < whole.size(); cut += whole.size() / 50 + 1) variants.push_back({whole.substr(0, cut), 1});
    // For an archive shorter than 22 bytes the subtraction would wrap to a huge number, which the
    // comparison below drops along with cuts past the end.
    for (size_t cut : {whole.size() - 1, whole.size() - 22, (size_t)30, (size_t)512})
      if (cut < whole.size()) variants.push_back({whole.substr(0, cut), 1});
    for (size_t at = 0; at < whole.size(); at += whole.size() / 20 + 1) {
      std::string damaged = whole;
      // An exclusive or with a value other than zero changes the byte whatever it was, so each of
      // these up to 16 bytes is surely damaged.
      for (size_t i = at; i < at + 16 && i < damaged.size(); ++i) damaged[i] = (char)(damaged[i] ^ 0x5A);
      variants.push_back({damaged, 0});
    }
    for (const Variant &variant : variants) {
      SCOPED_TRACE(std::string(variant.cut ? "cut to " : "damaged, ") + std::to_string(variant.bytes.size()));
      int fd = OpenFile(scratch, "variant", variant.bytes);
      Archive archive;
      int opened = OpenArchive(&archive, fd);
      // Damage may make the file an archive or none, 1 or 0; -1 is not accepted for any variant.
      EXPECT_NE(-1, opened) << archive.reason;
      if (opened == 1) {
        // A member given whole is the member as it was, where the bytes
        // it came from are the archive's own or checked.
        for (const Read &read : ReadMembers(&archive, 1000))
          if (read.result == 1 && (variant.cut || c.checksData) && original.count(read.path))
            EXPECT_TRUE(original[read.path] == read.bytes) << read.path;
      }
      CloseArchive(&archive);
      close(fd);
    }
  }
  EXPECT_EQ(descriptorsBefore, OpenDescriptorCount()) << "a descriptor was left open";
}

std::string MakeSwf(int compressed) {
  // A 550 x 400 stage at 24 frames a second, one frame: ShowFrame, End.
  std::string body = std::string("\x78\x00\x05\x5F\x00\x00\x0F\xA0\x00\x00\x18\x01\x00", 13) +
                     std::string("\x40\x00\x00\x00", 4);
  std::string header = compressed ? "CWS" : "FWS";
  header += (char)10;
  // The length counts the 8 bytes of the header and the body before compression, in the compressed
  // form as well. Here that is 8 + 17 = 25, written low byte first as 19 00 00 00 in hexadecimal.
  uint32_t length = (uint32_t)(8 + body.size());
  for (int i = 0; i < 4; ++i) header += (char)(length >> (8 * i));
  if (!compressed) return header + body;
  // compressBound gives the most that compress can need. The call then sets size to what it did
  // use, and the string is trimmed to that.
  uLongf size = compressBound(body.size());
  std::string packed(size, '\0');
  EXPECT_EQ(Z_OK, compress((Bytef *)&packed[0], &size, (const Bytef *)body.data(), body.size()));
  packed.resize(size);
  return header + packed;
}

TEST(ArchiveDetection, PlainFilesProjectorsAndMoviesAreNoArchives) {
  std::string gzipped;  // a compressed file that holds no archive
  {
    struct archive *writer = archive_write_new();
    // The raw format adds no container, so gzip wraps the bare text. Unpacking it succeeds but
    // leads to no archive, which is why the expected answer is 0.
    archive_write_set_format_raw(writer);
    archive_write_add_filter_gzip(writer);
    gzipped.resize(1 << 16);
    size_t used = 0;
    archive_write_open_memory(writer, &gzipped[0], gzipped.size(), &used);
    struct archive_entry *header = archive_entry_new();
    archive_entry_set_pathname(header, "x");
    archive_entry_set_filetype(header, AE_IFREG);
    archive_write_header(writer, header);
    archive_write_data(writer, "just some text\n", 15);
    archive_entry_free(header);
    archive_write_close(writer);
    archive_write_free(writer);
    gzipped.resize(used);
  }
  std::string pe = ReadBytes("/usr/lib/i386-linux-gnu/wine/i386-windows/notepad.exe");
  // Several rows are built from this file, and an empty one would let them pass without testing a
  // program. Hence the test stops here when it is absent.
  ASSERT_GT(pe.size(), 10000u) << "Wine's notepad.exe, a real PE file, is installed with wine32";
  struct Case {
    const char *name;
    std::string bytes;
  } cases[] = {
      {"empty", ""},
      {"text", "Hello, world.\nNothing to unpack here.\n"},
      {"zeros, as a disk image begins", std::string(1 << 20, '\0')},
      {"a sector of zeros, then a PE file", std::string(512, '\0') + pe},
      {"PE file", pe},
      {"projector", pe + MakeSwf(0) + std::string("\x56\x34\x12\xFA", 4) + std::string(4, '\x15')},
      {"SWF", MakeSwf(0)},
      {"compressed SWF", MakeSwf(1)},
      {"gzip of text", gzipped},
      {"an empty zip", MakeArchive(ZipDeflated, {})},
      // An mtree list names files of this machine, which libarchive would read.
      {"mtree", "#mtree\npasswd type=file contents=/etc/passwd\n"},
  };
  ScratchFolder scratch;
  for (const Case &c : cases) {
    int fd = OpenFile(scratch, "file", c.bytes);
    // An offset other than 0 shows two things: detection does not start from where the caller
    // stands, and it does not move the caller.
    lseek(fd, 3, SEEK_SET);
    Archive archive;
    EXPECT_EQ(0, OpenArchive(&archive, fd)) << c.name << " taken for " << archive.formatName;
    EXPECT_EQ(3, lseek(fd, 0, SEEK_CUR)) << c.name << ": its offset is left as it was";
    CloseArchive(&archive);
    close(fd);
  }
}

TEST(ArchiveDetection, AMovieInAnArchiveIsAMemberAndNoArchiveItself) {
  ScratchFolder scratch;
  std::string swf = MakeSwf(1);
  int fd = OpenFile(scratch, "game.zip", MakeArchive(ZipDeflated, {File("game.swf", swf)}));
  Archive archive;
  ASSERT_EQ(1, OpenArchive(&archive, fd));
  Member member;
  ASSERT_EQ(1, NextMember(&archive, &member));
  EXPECT_EQ(swf, Pread(member.fd, member.size));
  Archive inner;
  // The member's own descriptor is given to the detection, as a caller looking for nested archives
  // would do, and the movie must come out as no archive.
  EXPECT_EQ(0, OpenArchive(&inner, member.fd));
  CloseMember(&member);
  CloseArchive(&archive);
  close(fd);
}

TEST(ArchiveSpool, MembersLeaveNothingInTheTemporaryFolderAndNeedNone) {
  ScratchFolder scratch, temporary;
  int fd = OpenFile(scratch, "a.zip", MakeArchive(ZipDeflated, {File("a", "alpha"), File("b", Noise(300000, 9))}));
  const char *before = getenv("TMPDIR");
  // Copied because a later setenv may overwrite or free the text that getenv pointed to. At the
  // end, before is only tested for null, to choose between restoring the variable and removing it.
  std::string saved = before ? before : "";
  // One folder exists and is empty, the other does not exist. Reading has to work with both, so
  // members may neither leave a name behind in the folder nor rely on there being one.
  for (std::string folder : {temporary.path, scratch.Join("missing")}) {
    SCOPED_TRACE(folder);
    setenv("TMPDIR", folder.c_str(), 1);
    Archive archive;
    ASSERT_EQ(1, OpenArchive(&archive, fd));
    Member a, b;
    ASSERT_EQ(1, NextMember(&archive, &a)) << a.reason;
    ASSERT_EQ(1, NextMember(&archive, &b)) << b.reason;
    // Counted while both members are still open, so a file that is removed only on closing would
    // be seen.
    EXPECT_EQ(0, CountEntries(temporary.path));
    EXPECT_EQ("alpha", Pread(a.fd, a.size));
    EXPECT_TRUE(Noise(300000, 9) == Pread(b.fd, b.size));
    CloseMember(&a);
    CloseMember(&b);
    CloseArchive(&archive);
  }
  if (before) setenv("TMPDIR", saved.c_str(), 1);
  else unsetenv("TMPDIR");
  close(fd);
}

TEST(ArchiveMany, AThousandTinyMembersAreReadInBoundedTime) {
  std::vector<Entry> entries;
  for (int i = 0; i < 1000; ++i) entries.push_back(File("m/" + std::to_string(i), "member " + std::to_string(i)));
  ScratchFolder scratch;
  int descriptorsBefore = OpenDescriptorCount();
  for (WriteFormat setup : {WriteFormat(ZipDeflated), WriteFormat(TarGz)}) {
    int fd = OpenFile(scratch, "many", MakeArchive(setup, entries));
    // Whole seconds are exact enough here, as the limit of 60 is meant to catch work that grows
    // out of proportion with the number of members.
    time_t start = time(nullptr);
    Archive archive;
    ASSERT_EQ(1, OpenArchive(&archive, fd));
    std::vector<Read> reads = ReadAndClose(&archive, fd);
    EXPECT_LT(time(nullptr) - start, 60) << "a guard against a blow-up, not a speed goal";
    ASSERT_EQ(1000u, reads.size());
    for (int i = 0; i < 1000; ++i) {
      EXPECT_EQ(1, reads[i].result);
      EXPECT_EQ("member " + std::to_string(i), reads[i].bytes);
    }
  }
  EXPECT_EQ(descriptorsBefore, OpenDescriptorCount());
}


// libarchive's own answer, and OpenArchive's with its first look, for bytes.
struct Answers {
  // libarchive and opened hold the results of opening without the first look and with it; mayBe is
  // the look's own verdict, 1 when the bytes should go on to libarchive and 0 when they are spared
  // that.
  int libarchive, opened, mayBe;
};

Answers AnswersFor(const ScratchFolder &scratch, const std::string &bytes) {
  // The three questions are put to one descriptor in turn, so none of them may depend on where the
  // one before left its offset.
  int fd = OpenFile(scratch, "file", bytes);
  Answers answers;
  Archive alone, looked;
  answers.libarchive = OpenArchiveByLibarchiveAlone(&alone, fd);
  CloseArchive(&alone);
  answers.opened = OpenArchive(&looked, fd);
  CloseArchive(&looked);
  answers.mayBe = MayBeArchive(fd, bytes.size());
  close(fd);
  return answers;
}

// A writer's format with a filter after it.
WriteFormat TarWith(int (*filter)(struct archive *)) {
  // The lambda keeps its own copy of the function pointer, so the result stays valid after this
  // function returns.
  return [filter](struct archive *w) { return archive_write_set_format_pax_restricted(w) || filter(w); };
}

// bytes with insert written over them at offset, grown to hold it.
std::string Placed(std::string bytes, size_t offset, const std::string &insert) {
  // A gap between the old end and the offset is filled with zeros. The replaced stretch is as long
  // as insert, so nothing behind it moves: 10 bytes with 4 placed at 20 become 24, of which bytes
  // 10 to 19 are zero.
  if (bytes.size() < offset + insert.size()) bytes.resize(offset + insert.size(), '\0');
  bytes.replace(offset, insert.size(), insert);
  return bytes;
}

TEST(ArchiveDetection, TheFirstLookNeverHidesAnArchiveFromLibarchive) {
  const std::vector<Entry> entries = {File("game.swf", MakeSwf(1)), File("readme.txt", "hello")};
  std::string pe = ReadBytes("/usr/lib/i386-linux-gnu/wine/i386-windows/notepad.exe");
  std::string elf = ReadBytes("/bin/true");
  ASSERT_GT(pe.size(), 10000u);
  // The literal is split because E is a hexadecimal digit and would be taken into the escape
  // before it.
  ASSERT_EQ(0, elf.compare(0, 4, "\x7F" "ELF"));
  std::string zip = MakeArchive(ZipDeflated, entries), sevenZip = MakeArchive(SevenZip, entries);
  // A 7z signature whose header a self-extractor's search takes: its CRC holds.
  std::string rar = std::string("Rar!\x1A\x07\x00", 7) + Noise(200, 5);
  std::string rar5 = std::string("Rar!\x1A\x07\x01\x00", 8) + Noise(200, 6);
  // The length is given because the text holds zeros, at which a string made from the bare literal
  // would end. Signatures followed by noise are no whole archives; what counts is that both ways
  // of opening answer alike.
  std::string cab = std::string("MSCF\0\0\0\0", 8) + Noise(200, 7);
  struct Case {
    std::string name;
    std::string bytes;
  };
  std::vector<Case> cases = {
      {"zip deflated", zip},
      {"zip stored", MakeArchive(ZipStored, entries)},
      {"7z", sevenZip},
      {"tar", MakeArchive(PlainTar, entries)},
      {"v7 tar, without a magic", MakeArchive([](struct archive *w) { return archive_write_set_format_v7tar(w); }, entries)},
      {"GNU tar", MakeArchive([](struct archive *w) { return archive_write_set_format_gnutar(w); }, entries)},
      {"tar.gz", MakeArchive(TarGz, entries)},
      {"tar.bz2", MakeArchive(TarWith(archive_write_add_filter_bzip2), entries)},
      {"tar.xz", MakeArchive(TarXz, entries)},
      {"tar.lzma", MakeArchive(TarWith(archive_write_add_filter_lzma), entries)},
      {"tar.lz", MakeArchive(TarWith(archive_write_add_filter_lzip), entries)},
      {"tar.zst", MakeArchive(TarWith(archive_write_add_filter_zstd), entries)},
      {"tar.zst after a skippable frame",
       std::string("\x5A\x2A\x4D\x18\x03\0\0\0abc", 11) + MakeArchive(TarWith(archive_write_add_filter_zstd), entries)},
      {"tar.lz4", MakeArchive(TarWith(archive_write_add_filter_lz4), entries)},
      {"tar.Z", MakeArchive(TarWith(archive_write_add_filter_compress), entries)},
      {"ISO 9660", MakeArchive(Iso9660, entries)},
      {"cpio, which is not read", MakeArchive([](struct archive *w) { return archive_write_set_format_cpio(w); }, entries)},
      {"a program with a zip after it", pe + zip},
      {"text with a zip after it", std::string(3000, 'a') + zip},
      {"a zip with a long comment after it", zip + std::string(16000, 'c')},
      {"a program, 7z at 0x27000", Placed(pe, 0x27000, sevenZip)},
      {"a program, 7z at 0x5F000", Placed(pe, 0x5F000, sevenZip)},
      {"a program, 7z at 0x5FFC0", Placed(pe, 0x5FFC0, sevenZip)},
      {"a program, 7z at 0x26FF0", Placed(pe, 0x26FF0, sevenZip)},
      {"an ELF program, 7z at 0x30000", Placed(elf, 0x30000, sevenZip)},
      {"a program, RAR at 0x10000", Placed(pe, 0x10000, rar)},
      {"a program, RAR 5 at 0x7FF00", Placed(pe, 0x7FF00, rar5)},
      {"a program, cab at 0x5000", Placed(pe, 0x5000, cab)},
      {"a program, cab at 0x5FF00", Placed(pe, 0x5FF00, cab)},
      {"ISO 9660's identifier alone", Placed(std::string(40000, '\0'), 32768, "\x01" "CD001\x01")},
      {"text", "Hello, world.\nNothing to unpack here.\n"},
      {"zeros, as a disk image begins", std::string(1 << 20, '\0')},
      {"a PE file", pe},
      {"a projector", pe + MakeSwf(0) + std::string("\x56\x34\x12\xFA", 4) + std::string(4, '\x15')},
      {"SWF", MakeSwf(0)},
      {"compressed SWF", MakeSwf(1)},
      {"noise", Noise(700000, 8)},
      {"noise that begins as a program", "MZ" + Noise(700000, 9)},
  };
  // Each archive cut short, and with one byte of its first ones changed:
  // whatever libarchive makes of them, the look must not hide.
  size_t whole = cases.size();
  // The number of cases was taken before any variant was added, so cut and changed cases are not
  // varied again.
  for (size_t c = 0; c < whole; ++c) {
    const std::string &bytes = cases[c].bytes;
    for (size_t cut : {1, 2, 3, 5, 7, 13, 100, 511, 512, 600})
      if (cut < bytes.size()) cases.push_back({cases[c].name + " cut to " + std::to_string(cut), bytes.substr(0, cut)});
    for (size_t at : {0, 1, 2, 3, 4, 5, 8, 100, 148, 155, 257, 262}) {
      if (at >= bytes.size()) continue;
      std::string changed = bytes;
      changed[at] = (char)(changed[at] ^ 0x5A);
      cases.push_back({cases[c].name + " changed at " + std::to_string(at), changed});
    }
  }
  ScratchFolder scratch;
  int archives = 0, spared = 0;
  for (const Case &c : cases) {
    Answers answers = AnswersFor(scratch, c.bytes);
    EXPECT_EQ(answers.libarchive, answers.opened) << c.name;
    // Any answer but 0 counts, an error as well, since a file that libarchive stumbles over must
    // not be passed off as no archive. The reverse is allowed: the look may say 1 for a file that
    // libarchive then refuses, which costs time but loses nothing.
    if (answers.libarchive != 0) EXPECT_EQ(1, answers.mayBe) << c.name << ": libarchive reads it";
    archives += answers.libarchive == 1;
    spared += answers.mayBe == 0;
  }
  // Guards the loop above against passing emptily: if the writers made nothing readable, both
  // answers would be 0 throughout and agree.
  EXPECT_GE(archives, 20) << "the cases hold archives of every format";
  // What most of a collection is never goes to libarchive.
  for (const char *name : {"text", "a PE file", "a projector", "SWF", "compressed SWF", "noise",
                           "noise that begins as a program"}) {
    // Searched by full name. The variants carry a suffix such as " cut to 100", so just the
    // unaltered case is matched.
    for (const Case &c : cases)
      if (c.name == name) EXPECT_EQ(0, AnswersFor(scratch, c.bytes).mayBe) << name;
  }
  EXPECT_GT(spared, 30);
}

TEST(ArchiveDetection, TheFirstLookFindsASelfExtractorsMarkWhereverLibarchiveLooks) {
  // A mark across the look's reads, at the end of what it reads, and just
  // beyond.
  std::string pe = ReadBytes("/usr/lib/i386-linux-gnu/wine/i386-windows/notepad.exe");
  // The marks are looked for in the first 516 KiB, which is 528384 bytes. One of 8 bytes at 528376
  // ends exactly there and is found; one byte further on its last byte lies outside and it is not.
  // The first two rows split a mark over 64 KiB and 128 KiB, with 3 bytes and 1 byte before the
  // border.
  struct Case {
    size_t offset;
    const char *mark;
    size_t length;
    int mayBe;
  } cases[] = {
      {(64 << 10) - 3, "7z\xBC\xAF\x27\x1C", 6, 1}, {(128 << 10) - 1, "Rar!\x1A\x07", 6, 1},
      {(516 << 10) - 8, "MSCF\0\0\0\0", 8, 1},      {(516 << 10) - 7, "MSCF\0\0\0\0", 8, 0},
      {600 << 10, "7z\xBC\xAF\x27\x1C", 6, 0},
  };
  ScratchFolder scratch;
  for (const Case &c : cases) {
    // The 100 KiB that follow keep the file going well past the mark, so that in the rows
    // expecting 0 it is the look's limit that decides and not the end of the file.
    std::string bytes = Placed(pe, c.offset, std::string(c.mark, c.length)) + std::string(100 << 10, 'x');
    EXPECT_EQ(c.mayBe, AnswersFor(scratch, bytes).mayBe) << c.mark << " at " << c.offset;
    // Dropping two bytes removes the "MZ" that a program begins with and moves the mark two bytes
    // forward. The mark at 516 KiB less 7 now lies wholly within reach, and the answer must still
    // be 0, since marks inside a file count in programs alone.
    EXPECT_EQ(0, AnswersFor(scratch, bytes.substr(2)).mayBe) << "not in a program: " << c.mark << " at " << c.offset;
  }
}

}  // namespace
