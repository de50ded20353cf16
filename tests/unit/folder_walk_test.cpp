// The folder walk of -r on real trees in a scratch folder: its order, what
// it leaves out, how it fails, its bounds, and the output folders it leads
// to.
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <grp.h>
#include <sched.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "command_line/folder_walk_posix.h"
#include "core/output_paths.h"

namespace {

void RemoveTree(const std::string &path) {
  struct stat st;
  if (lstat(path.c_str(), &st) != 0) return;
  if (!S_ISDIR(st.st_mode)) {
    unlink(path.c_str());
    return;
  }
  chmod(path.c_str(), 0700);  // the tests' unreadable folders too
  std::vector<std::string> names;
  if (DIR *folder = opendir(path.c_str())) {
    while (dirent *found = readdir(folder))
      if (strcmp(found->d_name, ".") && strcmp(found->d_name, "..")) names.push_back(found->d_name);
    closedir(folder);
  }
  for (const std::string &name : names) RemoveTree(path + "/" + name);
  rmdir(path.c_str());
}

struct Scratch {
  std::string root;  // no '/' at the end
  Scratch() {
    char name[] = "/tmp/tindrel-walk-XXXXXX";
    root = mkdtemp(name);
    chmod(root.c_str(), 0755);  // for the walk as another user, when run as root
  }
  ~Scratch() { RemoveTree(root); }
  std::string At(const std::string &relative) const { return root + "/" + relative; }
  // Each folder on the way is made too.
  void Put(const std::string &relative, const std::string &bytes = "bytes") const {
    MakeFoldersFor(relative);
    int output = open(At(relative).c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(output, 0) << relative;
    ASSERT_EQ((ssize_t)bytes.size(), write(output, bytes.data(), bytes.size()));
    close(output);
  }
  void Folder(const std::string &relative) const {
    MakeFoldersFor(relative + "/");
  }
  void Link(const std::string &target, const std::string &relative) const {
    MakeFoldersFor(relative);
    ASSERT_EQ(0, symlink(target.c_str(), At(relative).c_str())) << relative;
  }
  void MakeFoldersFor(const std::string &relative) const {
    for (size_t slash = relative.find('/'); slash != std::string::npos; slash = relative.find('/', slash + 1))
      mkdir(At(relative.substr(0, slash)).c_str(), 0755);
  }
};

// An entry as the tests compare it: its relative path, and its error.
std::string Shown(const WalkEntry &entry) {
  std::string shown = entry.relative;
  if (entry.error) shown += std::string(" ! ") + strerror(entry.error);
  return shown;
}

std::string Failed(int error) { return std::string(" ! ") + strerror(error); }

// Every entry of the walk of root, after checking that each path is root
// and the relative path joined by one '/'.
std::vector<std::string> WalkAll(const std::string &root, const std::string &joinedRoot) {
  std::vector<std::string> seen;
  FolderWalk walk;
  int error = StartFolderWalk(&walk, root.c_str());
  EXPECT_EQ(0, error) << root << ": " << strerror(error);
  WalkEntry entry;
  while (!error && NextWalkEntry(&walk, &entry)) {
    EXPECT_EQ(joinedRoot + "/" + entry.relative, entry.path);
    seen.push_back(Shown(entry));
  }
  EXPECT_EQ(0, NextWalkEntry(&walk, &entry));  // and every time after
  EndFolderWalk(&walk);
  return seen;
}

std::vector<std::string> WalkAll(const std::string &root) { return WalkAll(root, root); }

int OpenDescriptors() {
  int count = 0;
  if (DIR *folder = opendir("/proc/self/fd")) {
    while (dirent *found = readdir(folder)) count += found->d_name[0] != '.';
    closedir(folder);
    --count;  // the listing's own
  }
  return count;
}

TEST(FolderWalk, ListsRegularFilesAsAByteWiseSortOfTheirPaths) {
  Scratch scratch;
  const std::vector<std::string> expected = {
      "A/...",
      "B.exe",
      "a-c",
      "a.b",
      "a/b",
      "a/b.exe",
      "a/bb/c",
      "a0",
      "sub/deeper/x",
      "sub/y",
      "z",
      "\xC3\xA9t\xC3\xA9.exe",  // bytes above 0x7F after ASCII, whatever the locale
      "\xE9t\xE9.exe",          // Latin-1 é: its byte 0xE9 sorts after UTF-8's 0xC3
  };
  std::vector<std::string> sorted = expected;
  std::sort(sorted.begin(), sorted.end());
  ASSERT_EQ(sorted, expected);  // the order the header promises: `LC_ALL=C sort` of the paths
  // Made in another order, so that the folder's own order is not the answer.
  for (size_t i = expected.size(); i-- > 0;) scratch.Put(expected[i]);
  scratch.Folder("empty");
  scratch.Folder("sub/empty/emptier");
  EXPECT_EQ(expected, WalkAll(scratch.root));
}

TEST(FolderWalk, JoinsRootAndRelativePathWithOneSlash) {
  Scratch scratch;
  scratch.Put("tree/a/b.exe");
  scratch.Link("tree", "link");
  struct Case {
    std::string root, joined;
  } cases[] = {
      {scratch.At("tree"), scratch.At("tree")},
      {scratch.At("tree/"), scratch.At("tree")},
      {scratch.At("tree//"), scratch.At("tree")},
      {scratch.At("link"), scratch.At("link")},  // root itself is followed, as a name on the command line
  };
  for (const Case &c : cases) EXPECT_EQ(std::vector<std::string>{"a/b.exe"}, WalkAll(c.root, c.joined)) << c.root;
}

TEST(FolderWalk, NeverFollowsLinksInside) {
  Scratch scratch;
  scratch.Put("outside/secret.exe");
  scratch.Put("tree/real.exe");
  scratch.Put("tree/sub/inner.exe");
  scratch.Link("real.exe", "tree/file-link.exe");
  scratch.Link("sub", "tree/folder-link");
  scratch.Link(scratch.At("outside"), "tree/outside-link");
  scratch.Link(".", "tree/loop");
  scratch.Link("..", "tree/sub/up");
  scratch.Link("sub/around", "tree/sub/around");  // a link to itself
  scratch.Link("nowhere", "tree/dangling");
  EXPECT_EQ((std::vector<std::string>{"real.exe", "sub/inner.exe"}), WalkAll(scratch.At("tree")));
}

TEST(FolderWalk, LeavesOutFifosAndSocketsWithoutOpeningThem) {
  Scratch scratch;
  scratch.Put("a.exe");
  scratch.Put("sub/b.exe");
  ASSERT_EQ(0, mkfifo(scratch.At("fifo.exe").c_str(), 0644));
  ASSERT_EQ(0, mkfifo(scratch.At("sub/fifo").c_str(), 0644));
  int listener = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address;
  memset(&address, 0, sizeof address);
  address.sun_family = AF_UNIX;
  std::string socketPath = scratch.At("socket.exe");
  ASSERT_LT(socketPath.size(), sizeof address.sun_path);
  memcpy(address.sun_path, socketPath.c_str(), socketPath.size());
  ASSERT_EQ(0, bind(listener, (sockaddr *)&address, sizeof address));
  alarm(60);  // a FIFO opened for reading would wait for ever
  EXPECT_EQ((std::vector<std::string>{"a.exe", "sub/b.exe"}), WalkAll(scratch.root));
  alarm(0);
  close(listener);
}

// What was listed and then swapped, as a hostile tree's owner can, is
// neither followed nor waited on.
TEST(FolderWalk, WhatIsSwappedDuringTheWalkIsNotFollowed) {
  Scratch scratch;
  scratch.Put("outside/secret.exe", "secret");
  scratch.Put("tree/a.exe", "movie");
  for (const char *name : {"b.exe", "c.exe", "d.exe", "sub/e.exe", "t/f.exe"}) scratch.Put(std::string("tree/") + name);
  FolderWalk walk;
  ASSERT_EQ(0, StartFolderWalk(&walk, scratch.At("tree").c_str()));  // the top listing is read now
  ASSERT_EQ(0, unlink(scratch.At("tree/b.exe").c_str()));
  scratch.Link(scratch.At("outside/secret.exe"), "tree/b.exe");
  ASSERT_EQ(0, unlink(scratch.At("tree/c.exe").c_str()));
  ASSERT_EQ(0, mkfifo(scratch.At("tree/c.exe").c_str(), 0644));
  ASSERT_EQ(0, unlink(scratch.At("tree/d.exe").c_str()));
  scratch.Folder("tree/d.exe");
  RemoveTree(scratch.At("tree/sub"));
  scratch.Link(scratch.At("outside"), "tree/sub");
  RemoveTree(scratch.At("tree/t"));
  scratch.Put("tree/t", "now a file");

  struct Expected {
    const char *relative;
    int walkError, openError;
  } expected[] = {
      {"a.exe", 0, 0}, {"b.exe", 0, ELOOP}, {"c.exe", 0, EINVAL}, {"d.exe", 0, EISDIR}, {"sub", ENOTDIR, 0}, {"t", ENOTDIR, 0},
  };
  alarm(60);  // a FIFO opened for reading would wait for ever
  WalkEntry entry;
  for (const Expected &e : expected) {
    ASSERT_EQ(1, NextWalkEntry(&walk, &entry)) << e.relative;
    EXPECT_EQ(e.relative, entry.relative);
    if (e.walkError == ENOTDIR && entry.error == ELOOP) entry.error = ENOTDIR;  // as some systems say for a link
    EXPECT_EQ(e.walkError, entry.error) << e.relative;
    if (entry.error) continue;
    int descriptor;
    uint64_t size;
    EXPECT_EQ(e.openError, OpenWalkedFile(&walk, &entry, &descriptor, &size)) << e.relative;
    if (e.openError) {
      EXPECT_EQ(-1, descriptor);
      continue;
    }
    EXPECT_EQ(5u, size);
    char bytes[16];
    ASSERT_EQ(5, read(descriptor, bytes, sizeof bytes));
    EXPECT_EQ("movie", std::string(bytes, 5));
    EXPECT_EQ(0, fcntl(descriptor, F_GETFL) & O_NONBLOCK);
    close(descriptor);
  }
  EXPECT_EQ(0, NextWalkEntry(&walk, &entry));
  alarm(0);
  EndFolderWalk(&walk);
}

enum ChildWay { kAsAnotherUser, kWithAFolderBoundBelowItself };

// Walks root in a child process, where permissions bind even when the tests
// run as root, or where a bind mount cannot outlive the test. The lines
// Shown gives, or false with why the case cannot run here.
bool WalkInChild(const std::string &root, ChildWay way, const std::string &probe, std::vector<std::string> *seen,
                 std::string *why) {
  int pipeEnds[2];
  if (pipe(pipeEnds) != 0) {
    *why = "no pipe";
    return false;
  }
  pid_t child = fork();
  if (child == 0) {
    close(pipeEnds[0]);
    if (way == kAsAnotherUser) {
      if (geteuid() == 0 && (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0)) _exit(77);
      if (access(probe.c_str(), R_OK) == 0) _exit(78);  // permissions do not bind here
    } else {
      if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
          mount(root.c_str(), probe.c_str(), nullptr, MS_BIND, nullptr) != 0)
        _exit(79);
    }
    std::string lines;
    FolderWalk walk;
    int error = StartFolderWalk(&walk, root.c_str());
    WalkEntry entry;
    while (!error && NextWalkEntry(&walk, &entry) && lines.size() < 100000) lines += Shown(entry) + "\n";
    EndFolderWalk(&walk);
    if (error) lines = "start" + Failed(error) + "\n";
    ssize_t written = write(pipeEnds[1], lines.data(), lines.size());
    _exit(written == (ssize_t)lines.size() ? 0 : 1);
  }
  close(pipeEnds[1]);
  std::string lines;
  char buffer[4096];
  for (ssize_t got; (got = read(pipeEnds[0], buffer, sizeof buffer)) > 0;) lines.append(buffer, got);
  close(pipeEnds[0]);
  int status = 0;
  waitpid(child, &status, 0);
  int code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  if (code == 77) *why = "cannot become another user";
  if (code == 78) *why = "permissions do not bind";
  if (code == 79) *why = "cannot bind-mount in a namespace of its own";
  if (code >= 77 && code <= 79) return false;
  EXPECT_EQ(0, code);
  seen->clear();
  for (size_t start = 0, end; (end = lines.find('\n', start)) != std::string::npos; start = end + 1)
    seen->push_back(lines.substr(start, end - start));
  return true;
}

TEST(FolderWalk, AnUnreadableFolderOrNameGivesOneEntryAndTheWalkGoesOn) {
  Scratch scratch;
  scratch.Put("a.exe");
  scratch.Put("shut/hidden.exe");  // neither to be listed nor searched
  scratch.Put("listed/x.exe");     // listed, but its names not looked at
  scratch.Put("searched/y.exe");   // searched, but not listed
  scratch.Put("z.exe");
  ASSERT_EQ(0, chmod(scratch.At("shut").c_str(), 0));
  ASSERT_EQ(0, chmod(scratch.At("listed").c_str(), 0444));
  ASSERT_EQ(0, chmod(scratch.At("searched").c_str(), 0111));
  std::vector<std::string> seen;
  std::string why;
  if (!WalkInChild(scratch.root, kAsAnotherUser, scratch.At("shut"), &seen, &why)) GTEST_SKIP() << why;
  EXPECT_EQ((std::vector<std::string>{"a.exe", "listed/x.exe" + Failed(EACCES), "searched" + Failed(EACCES),
                                      "shut" + Failed(EACCES), "z.exe"}),
            seen);
  // A root that cannot be read is the start's failure.
  if (!WalkInChild(scratch.At("shut"), kAsAnotherUser, scratch.At("shut"), &seen, &why)) GTEST_SKIP() << why;
  EXPECT_EQ(std::vector<std::string>{"start" + Failed(EACCES)}, seen);
}

TEST(FolderWalk, AFolderBoundBelowItselfIsNotWalkedAgain) {
  Scratch scratch;
  scratch.Put("a.exe");
  scratch.Put("sub/b.exe");
  scratch.Folder("sub/again");
  std::vector<std::string> seen;
  std::string why;
  if (!WalkInChild(scratch.root, kWithAFolderBoundBelowItself, scratch.At("sub/again"), &seen, &why))
    GTEST_SKIP() << why;
  EXPECT_EQ((std::vector<std::string>{"a.exe", "sub/again" + Failed(ELOOP), "sub/b.exe"}), seen);
}

TEST(FolderWalk, StopsAtTheDepthBoundWithOneDescriptorPerLevel) {
  Scratch scratch;
  const int folders = kMaxWalkDepth + 3;
  std::string relative;
  for (int level = 0; level <= folders; ++level, relative += "d/") scratch.Put(relative + "f");
  // Each folder's "d" sorts before its "f": the deepest file that is read
  // comes first, the refusal just before it.
  std::string deepest;
  for (int level = 0; level < kMaxWalkDepth; ++level) deepest += "d/";
  std::vector<std::string> expected = {deepest + "d" + Failed(ELOOP)};
  for (std::string folder = deepest;; folder.resize(folder.size() - 2)) {
    expected.push_back(folder + "f");
    if (folder.empty()) break;
  }
  int before = OpenDescriptors();
  FolderWalk walk;
  ASSERT_EQ(0, StartFolderWalk(&walk, scratch.root.c_str()));
  std::vector<std::string> seen;
  WalkEntry entry;
  int most = 0;
  while (NextWalkEntry(&walk, &entry)) {
    seen.push_back(Shown(entry));
    most = std::max(most, OpenDescriptors());
  }
  EndFolderWalk(&walk);
  EXPECT_EQ(expected, seen);
  if (before > 0) {  // where /proc tells
    EXPECT_EQ(before + kMaxWalkDepth + 1, most);
    EXPECT_EQ(before, OpenDescriptors());
  }
  // Ended early, at the deepest point, it closes every level.
  ASSERT_EQ(0, StartFolderWalk(&walk, scratch.root.c_str()));
  ASSERT_EQ(1, NextWalkEntry(&walk, &entry));
  EndFolderWalk(&walk);
  EndFolderWalk(&walk);
  if (before > 0) EXPECT_EQ(before, OpenDescriptors());
}

TEST(FolderWalk, RootsThatAreEmptyOrNoFolders) {
  Scratch scratch;
  scratch.Folder("empty");
  scratch.Put("file.exe");
  ASSERT_EQ(0, mkfifo(scratch.At("fifo").c_str(), 0644));
  scratch.Link("nowhere", "dangling");
  scratch.Link("file.exe", "file-link");
  struct Case {
    std::string root;
    int error;
  } cases[] = {
      {scratch.At("empty"), 0},        {scratch.At("file.exe"), ENOTDIR}, {scratch.At("file.exe/"), ENOTDIR},
      {scratch.At("fifo"), ENOTDIR},   {scratch.At("missing"), ENOENT},   {scratch.At("dangling"), ENOENT},
      {scratch.At("file-link"), ENOTDIR}, {"", ENOENT},
  };
  alarm(60);  // a FIFO opened for reading would wait for ever
  for (const Case &c : cases) {
    FolderWalk walk;
    EXPECT_EQ(c.error, StartFolderWalk(&walk, c.root.c_str())) << c.root;
    WalkEntry entry;
    EXPECT_EQ(0, NextWalkEntry(&walk, &entry)) << c.root;
    EXPECT_EQ(0, NextWalkEntry(&walk, &entry)) << c.root;
    EndFolderWalk(&walk);
    EndFolderWalk(&walk);
  }
  alarm(0);
}

TEST(OutputFolder, NoTwoFilesOfAWalkShareOne) {
  Scratch scratch;
  struct Case {
    const char *relative, *prefix;
  } cases[] = {
      {"game.exe", "out/game/"},
      {"x/game.exe", "out/x/game/"},  // same names in different folders
      {"y/game.exe", "out/y/game/"},
      {"s/game", "out/s/game/"},  // same stem in one folder
      {"s/game.bin", "out/s/game.bin/"},
      {"s/game.exe", "out/s/game.exe/"},
      {"s/other.exe", "out/s/other/"},
      {"w/a.bin", "out/w/a.bin/"},  // "a.exe.bin" would take "a.exe"'s stem-named folder
      {"w/a.exe", "out/w/a.exe/"},
      {"w/a.exe.bin", "out/w/a.exe.bin/"},
      {"v/intro.exe", "out/v/intro.exe/"},  // not out/v/intro/, the subfolder's
      {"v/intro/a.exe", "out/v/intro/a/"},
      {"v/intro.bin/b.exe", "out/v/intro.bin/b/"},
      {"t/.hidden", "out/t/.hidden/"},  // dotfiles have no extension
      {"t/.hidden.exe", "out/t/.hidden.exe/"},
      {"t/.profile", "out/t/.profile/"},
      {"u/...", "out/u/.../"},  // never out/u/../
      {"u/....exe", "out/u/....exe/"},
      {"u/..exe", "out/u/..exe/"},
      {"z/archive.tar.gz", "out/z/archive.tar/"},
  };
  std::map<std::string, std::string> expected;
  for (const Case &c : cases) {
    scratch.Put(c.relative);
    expected[c.relative] = c.prefix;
  }
  scratch.Link("game.exe", "s/game.lnk");  // left out: claims no name
  std::map<std::string, std::string> prefixes;
  FolderWalk walk;
  ASSERT_EQ(0, StartFolderWalk(&walk, scratch.root.c_str()));
  WalkEntry entry;
  while (NextWalkEntry(&walk, &entry)) {
    EXPECT_EQ(0, entry.error) << entry.relative;
    prefixes[entry.relative] = FoundFileOutputPrefix(entry.path, entry.relative, entry.stemShared, "out");
    EXPECT_EQ(OutputPrefix(entry.path, nullptr), FoundFileOutputPrefix(entry.path, entry.relative, entry.stemShared, nullptr));
  }
  EndFolderWalk(&walk);
  EXPECT_EQ(expected, prefixes);
  // None holds another's, nor is the folder of a subfolder's files.
  for (const auto &one : prefixes)
    for (const auto &other : prefixes)
      if (one.first != other.first) EXPECT_NE(0u, other.second.find(one.second)) << one.first << " " << other.first;
}

}  // namespace
