#include "folder_walk_posix.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "../core/output_paths.h"

// O_NONBLOCK: should a FIFO stand where a folder was, opening it must not
// wait for a writer (O_DIRECTORY refuses it anyway).
static const int kFolderFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK;

// Walk order: a folder's name sorts as if '/' followed it, so that the
// walk lists the relative paths as a byte-wise sort of them would.
static bool SortsBefore(const WalkName &a, const WalkName &b) {
  size_t common = std::min(a.name.size(), b.name.size());
  int order = memcmp(a.name.data(), b.name.data(), common);
  if (order) return order < 0;
  // One name is the other's beginning (names are unique): past its end
  // comes '/' for a folder, else nothing, which sorts first.
  int afterA = a.name.size() > common ? (unsigned char)a.name[common] : a.kind == kWalkFolder ? '/' : -1;
  int afterB = b.name.size() > common ? (unsigned char)b.name[common] : b.kind == kWalkFolder ? '/' : -1;
  if (afterA != afterB) return afterA < afterB;
  // "a" (a folder) against "a/...": cannot be, as names hold no '/'.
  return a.name.size() < b.name.size();
}

// A file's output folder is named by its stem unless another regular file
// of the folder has that stem, or another regular file or subfolder that
// name; then by its whole name. Names being unique, no two files of one
// folder then share an output folder, nor does one with a subfolder's.
static void MarkSharedStems(std::vector<WalkName> *names) {
  std::vector<std::string> claimed;  // every name, and every file's stem unless it is its name
  for (const WalkName &name : *names) {
    if (name.kind == kWalkUnreadable) continue;  // gives no output
    claimed.push_back(name.name);
    if (name.kind != kWalkFile) continue;
    std::string stem = ProjectorStem(name.name);
    if (stem != name.name) claimed.push_back(stem);
  }
  std::sort(claimed.begin(), claimed.end());
  for (WalkName &name : *names) {
    if (name.kind != kWalkFile) continue;
    std::string stem = ProjectorStem(name.name);
    auto range = std::equal_range(claimed.begin(), claimed.end(), stem);
    name.stemShared = range.second - range.first > 1;  // the file's own claim is one
  }
}

// Reads the folder open as descriptor into a new level: 0, or the errno
// value (descriptor is closed then).
static int PushLevel(FolderWalk *walk, int descriptor, const std::string &relative) {
  struct stat folderStat;
  if (fstat(descriptor, &folderStat) != 0) {
    int error = errno;
    close(descriptor);
    return error;
  }
  for (const WalkLevel &level : walk->levels)
    if (level.device == folderStat.st_dev && level.inode == folderStat.st_ino) {
      close(descriptor);
      return ELOOP;
    }
  DIR *folder = fdopendir(descriptor);
  if (!folder) {
    int error = errno;
    close(descriptor);
    return error;
  }
  walk->levels.push_back(WalkLevel());
  WalkLevel &level = walk->levels.back();
  level.folder = folder;
  level.device = folderStat.st_dev;
  level.inode = folderStat.st_ino;
  level.relative = relative;
  level.next = 0;
  for (;;) {
    errno = 0;
    struct dirent *found = readdir(folder);
    if (!found) {
      if (errno) level.names.push_back(WalkName{std::string(), kWalkUnreadable, errno, 0});
      break;
    }
    const char *name = found->d_name;
    if (!strcmp(name, ".") || !strcmp(name, "..")) continue;
    struct stat entryStat;
    if (fstatat(dirfd(folder), name, &entryStat, AT_SYMLINK_NOFOLLOW) != 0)
      level.names.push_back(WalkName{name, kWalkUnreadable, errno, 0});
    else if (S_ISREG(entryStat.st_mode))
      level.names.push_back(WalkName{name, kWalkFile, 0, 0});
    else if (S_ISDIR(entryStat.st_mode))
      level.names.push_back(WalkName{name, kWalkFolder, 0, 0});
  }
  MarkSharedStems(&level.names);
  std::sort(level.names.begin(), level.names.end(), SortsBefore);
  return 0;
}

static void GiveEntry(const FolderWalk *walk, std::string relative, int error, int stemShared, WalkEntry *entry) {
  entry->path = walk->root;
  if (!relative.empty()) {
    if (entry->path != "/") entry->path += '/';
    entry->path += relative;
  }
  entry->relative = std::move(relative);
  entry->error = error;
  entry->stemShared = stemShared;
}

int StartFolderWalk(FolderWalk *walk, const char *root) {
  walk->levels.clear();
  walk->root = root;
  while (walk->root.size() > 1 && walk->root.back() == '/') walk->root.pop_back();
  // Root is followed if it is a link, as a name on the command line is.
  int descriptor = open(root, (kFolderFlags & ~O_NOFOLLOW));
  if (descriptor < 0) return errno;
  return PushLevel(walk, descriptor, std::string());
}

int NextWalkEntry(FolderWalk *walk, WalkEntry *entry) {
  while (!walk->levels.empty()) {
    WalkLevel &level = walk->levels.back();
    if (level.next == level.names.size()) {
      closedir(level.folder);
      walk->levels.pop_back();
      continue;
    }
    const WalkName &name = level.names[level.next++];
    if (name.kind == kWalkFile) {
      GiveEntry(walk, level.relative + name.name, 0, name.stemShared, entry);
      return 1;
    }
    if (name.kind == kWalkUnreadable) {
      std::string relative = level.relative + name.name;
      if (name.name.empty() && !relative.empty()) relative.pop_back();  // the folder itself: no '/' after it
      GiveEntry(walk, relative, name.error, 0, entry);
      return 1;
    }
    std::string relative = level.relative + name.name;
    if (walk->levels.size() > (size_t)kMaxWalkDepth) {
      GiveEntry(walk, relative, ELOOP, 0, entry);
      return 1;
    }
    int descriptor = openat(dirfd(level.folder), name.name.c_str(), kFolderFlags);
    int error = descriptor < 0 ? errno : PushLevel(walk, descriptor, relative + '/');  // level is stale after this
    if (error) {
      GiveEntry(walk, relative, error, 0, entry);
      return 1;
    }
  }
  return 0;
}

int OpenWalkedFile(const FolderWalk *walk, const WalkEntry *entry, int *descriptor, uint64_t *size) {
  *descriptor = -1;
  *size = 0;
  if (walk->levels.empty()) return EBADF;
  size_t slash = entry->relative.rfind('/');
  const char *name = entry->relative.c_str() + (slash == std::string::npos ? 0 : slash + 1);
  // O_NONBLOCK: a FIFO put there is not waited on; O_NOCTTY: nor a terminal taken.
  int opened = openat(dirfd(walk->levels.back().folder), name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (opened < 0) return errno;
  struct stat fileStat;
  int error = fstat(opened, &fileStat) != 0 ? errno : S_ISREG(fileStat.st_mode) ? 0 : S_ISDIR(fileStat.st_mode) ? EISDIR : EINVAL;
  // Reads wait again: of the flags F_SETFL sets, it was opened with only O_NONBLOCK.
  if (!error && fcntl(opened, F_SETFL, 0) == -1) error = errno;
  if (error) {
    close(opened);
    return error;
  }
  *descriptor = opened;
  *size = (uint64_t)fileStat.st_size;
  return 0;
}

void EndFolderWalk(FolderWalk *walk) {
  for (WalkLevel &level : walk->levels) closedir(level.folder);
  walk->levels.clear();
}
