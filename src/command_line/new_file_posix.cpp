#include "new_file_posix.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

// The temporary names an interruption must remove; none while no such file
// exists. Only the signal handler reads them.
static const char *volatile gPartPath;
static const char *volatile gPlaceholderPath;

static const int kCleanupSignals[] = {SIGINT, SIGTERM, SIGHUP};

int gUnnamedFileError;

static void RemoveAndEnd(int signalNumber) {
  const char *part = gPartPath, *placeholder = gPlaceholderPath;
  if (part) unlink(part);
  if (placeholder) unlink(placeholder);
  signal(signalNumber, SIG_DFL);
  raise(signalNumber);  // delivered once this handler returns: the usual end
}

void PrepareForNewFiles() {
  for (int number : kCleanupSignals) {
    struct sigaction action, before;
    memset(&action, 0, sizeof action);
    action.sa_handler = RemoveAndEnd;
    sigemptyset(&action.sa_mask);
    for (int other : kCleanupSignals) sigaddset(&action.sa_mask, other);
    if (sigaction(number, nullptr, &before) == 0 && before.sa_handler == SIG_IGN) continue;
    sigaction(number, &action, nullptr);
  }
  signal(SIGXFSZ, SIG_IGN);
}

// Naming must not be cut in two by an interruption, lest its handler
// remove a name that has just become the movie's.
static void HoldInterruptions(int hold, sigset_t *before) {
  sigset_t set;
  sigemptyset(&set);
  for (int number : kCleanupSignals) sigaddset(&set, number);
  sigprocmask(hold ? SIG_BLOCK : SIG_SETMASK, hold ? &set : before, hold ? before : nullptr);
}

int OpenNewFile(NewFile *file, const std::string &folder, const std::string &path) {
  file->descriptor = -1;
  file->partPath.clear();
#if defined(O_TMPFILE) && !defined(TINDREL_NO_UNNAMED_FILES)  // the second, for testing the other way
  if (gUnnamedFileError) errno = gUnnamedFileError;
  else file->descriptor = open(folder.empty() ? "." : folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
  if (file->descriptor >= 0) return 0;
  // Not every file system has unnamed files; the others get a hidden name.
  if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) return errno;
#endif
  size_t slash = path.rfind('/');
  std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  for (unsigned attempt = 0; attempt < 100; ++attempt) {
    char suffix[48];
    snprintf(suffix, sizeof suffix, ".tindrel-%ld-%u", (long)getpid(), attempt);
    file->partPath = folder + "." + name + suffix;
    sigset_t before;
    HoldInterruptions(1, &before);
    file->descriptor = open(file->partPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    int error = file->descriptor < 0 ? errno : 0;
    if (!error) gPartPath = file->partPath.c_str();
    HoldInterruptions(0, &before);
    if (error != EEXIST) {
      if (error) file->partPath.clear();
      return error;
    }
  }
  file->partPath.clear();
  return EEXIST;
}

// Renames from to to unless to exists, in one step where the system can.
static int RenameNoReplace(const char *from, const char *to) {
#if defined(__linux__) && defined(RENAME_NOREPLACE)
  if (renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE) == 0) return 0;
  if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP) return errno;
#elif defined(__APPLE__)
  if (renamex_np(from, to, RENAME_EXCL) == 0) return 0;
  if (errno != EINVAL && errno != ENOTSUP) return errno;
#endif
  // A second name, then the first removed: link fails where the name exists.
  if (link(from, to) == 0) {
    unlink(from);
    return 0;
  }
  if (errno != EPERM && errno != EOPNOTSUPP && errno != ENOSYS) return errno;
  // A file system without links (FAT): the name is claimed by an empty
  // file first, which the rename then replaces.
  int placeholder = open(to, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (placeholder < 0) return errno;
  close(placeholder);
  gPlaceholderPath = to;
  int error = rename(from, to) == 0 ? 0 : errno;
  if (error) unlink(to);
  gPlaceholderPath = nullptr;
  return error;
}

int NameNewFile(NewFile *file, const std::string &path) {
  sigset_t before;
  HoldInterruptions(1, &before);
  int error = 0;
  if (file->partPath.empty()) {
    char self[40];
    snprintf(self, sizeof self, "/proc/self/fd/%d", file->descriptor);
    if (linkat(AT_FDCWD, self, AT_FDCWD, path.c_str(), AT_SYMLINK_FOLLOW) != 0) error = errno;
#ifdef AT_EMPTY_PATH
    // Without /proc, a process with the right to do so can link the file itself.
    if (error == ENOENT && access("/proc/self/fd", F_OK) != 0)
      error = linkat(file->descriptor, "", AT_FDCWD, path.c_str(), AT_EMPTY_PATH) == 0 ? 0 : errno;
#endif
    // A late failure to write (as on a network file system) shows at close.
    if (close(file->descriptor) != 0 && !error) {
      error = errno;
      unlink(path.c_str());
    }
    file->descriptor = -1;
  } else {
    if (close(file->descriptor) != 0) error = errno;
    file->descriptor = -1;
    if (!error) error = RenameNoReplace(file->partPath.c_str(), path.c_str());
    if (!error) {
      gPartPath = nullptr;
      file->partPath.clear();
    }
  }
  HoldInterruptions(0, &before);
  return error;
}

void CloseNewFile(NewFile *file) {
  if (file->descriptor >= 0) close(file->descriptor);
  file->descriptor = -1;
  if (!file->partPath.empty()) {
    sigset_t before;
    HoldInterruptions(1, &before);
    unlink(file->partPath.c_str());
    gPartPath = nullptr;
    HoldInterruptions(0, &before);
    file->partPath.clear();
  }
}
