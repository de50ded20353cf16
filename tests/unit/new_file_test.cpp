// New files in a scratch folder: named only when whole, never over an
// existing file, nothing left behind. Built twice: with unnamed files
// (O_TMPFILE) where the system has them, and with hidden temporary names,
// as on systems without.
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "command_line/new_file_posix.h"

namespace {

struct Scratch {
  std::string folder;  // ends in '/'
  Scratch() {
    char name[] = "/tmp/tindrel-new-file-XXXXXX";
    folder = std::string(mkdtemp(name)) + "/";
  }
  ~Scratch() {
    for (const std::string &entry : Entries()) unlink((folder + entry).c_str());
    rmdir(folder.c_str());
  }
  std::vector<std::string> Entries() const {
    std::vector<std::string> names;
    DIR *dir = opendir(folder.c_str());
    while (dirent *entry = dir ? readdir(dir) : nullptr)
      if (std::string(entry->d_name) != "." && std::string(entry->d_name) != "..") names.push_back(entry->d_name);
    if (dir) closedir(dir);
    std::sort(names.begin(), names.end());
    return names;
  }
  std::string Read(const std::string &name) const {
    std::string bytes;
    int input = open((folder + name).c_str(), O_RDONLY);
    char buffer[256];
    for (ssize_t got; input >= 0 && (got = read(input, buffer, sizeof buffer)) > 0;) bytes.append(buffer, got);
    if (input >= 0) close(input);
    return bytes;
  }
  void Put(const std::string &name, const std::string &bytes) const {
    int output = open((folder + name).c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
    ASSERT_EQ((ssize_t)bytes.size(), write(output, bytes.data(), bytes.size()));
    close(output);
  }
};

// Writes bytes as a new file named name; NameNewFile's result, or
// OpenNewFile's when that failed.
int WriteNew(const Scratch &scratch, const std::string &name, const std::string &bytes) {
  NewFile file;
  std::string path = scratch.folder + name;
  int error = OpenNewFile(&file, scratch.folder, path);
  if (!error && write(file.descriptor, bytes.data(), bytes.size()) != (ssize_t)bytes.size()) error = -1;
  if (!error) error = NameNewFile(&file, path);
  CloseNewFile(&file);
  return error;
}

TEST(NewFile, NamedWhenWholeAndNeverOverAnother) {
  Scratch scratch;
  EXPECT_EQ(0, WriteNew(scratch, "00000001.swf", "FWS movie"));
  scratch.Put("00000002.swf", "the user's own");
  EXPECT_EQ(EEXIST, WriteNew(scratch, "00000002.swf", "FWS other"));
  EXPECT_EQ(EEXIST, WriteNew(scratch, "00000001.swf", "FWS again"));
  EXPECT_EQ((std::vector<std::string>{"00000001.swf", "00000002.swf"}), scratch.Entries());  // no leftovers
  EXPECT_EQ("FWS movie", scratch.Read("00000001.swf"));
  EXPECT_EQ("the user's own", scratch.Read("00000002.swf"));
}

TEST(NewFile, NotNamedLeavesNothing) {
  Scratch scratch;
  NewFile file;
  ASSERT_EQ(0, OpenNewFile(&file, scratch.folder, scratch.folder + "00000001.swf"));
  ASSERT_EQ(3, write(file.descriptor, "FWS", 3));
  CloseNewFile(&file);
  EXPECT_EQ(std::vector<std::string>{}, scratch.Entries());
  EXPECT_EQ(ENOENT, OpenNewFile(&file, scratch.folder + "missing/", scratch.folder + "missing/00000001.swf"));
}

TEST(NewFile, InterruptionLeavesNothing) {
  for (int number : {SIGINT, SIGTERM, SIGHUP}) {
    Scratch scratch;
    pid_t child = fork();
    if (child == 0) {
      signal(number, SIG_DFL);  // as a shell starts it, whatever the test runner does
      PrepareForNewFiles();
      NewFile file;
      if (OpenNewFile(&file, scratch.folder, scratch.folder + "00000001.swf") != 0) _exit(3);
      if (write(file.descriptor, "FWS half", 8) != 8) _exit(4);
      raise(number);  // in the middle of the copy
      _exit(5);
    }
    int status = 0;
    ASSERT_EQ(child, waitpid(child, &status, 0));
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == number) << number << " " << status;
    EXPECT_EQ(std::vector<std::string>{}, scratch.Entries()) << number;
  }
}

// Where the file system has no unnamed files, each movie is written under
// a hidden name (beginning with a dot, which listings and globs pass over)
// and still named when whole.
TEST(NewFile, WithoutUnnamedFilesAHiddenNameTakesTheirPlace) {
  for (int refusal : {EOPNOTSUPP, EISDIR, EINVAL}) {
    Scratch scratch;
    gUnnamedFileError = refusal;
    NewFile file;
    std::string path = scratch.folder + "00000001.swf";
    int error = OpenNewFile(&file, scratch.folder, path);
    std::vector<std::string> whileWritten = scratch.Entries();
    if (!error && write(file.descriptor, "FWS movie", 9) != 9) error = -1;
    if (!error) error = NameNewFile(&file, path);
    CloseNewFile(&file);
    gUnnamedFileError = 0;
    EXPECT_EQ(0, error) << refusal;
    ASSERT_EQ(1u, whileWritten.size()) << refusal;
    EXPECT_EQ('.', whileWritten[0][0]) << whileWritten[0];
    EXPECT_EQ(std::vector<std::string>{"00000001.swf"}, scratch.Entries()) << refusal;
    EXPECT_EQ("FWS movie", scratch.Read("00000001.swf")) << refusal;
  }
}

// A signal ignored when the program started (as under nohup) stays
// ignored: it neither ends the run nor removes the file being written.
TEST(NewFile, SignalsIgnoredAtStartStayIgnored) {
  for (int number : {SIGINT, SIGTERM, SIGHUP}) {
    Scratch scratch;
    pid_t child = fork();
    if (child == 0) {
      signal(number, SIG_IGN);
      PrepareForNewFiles();
      NewFile file;
      std::string path = scratch.folder + "00000001.swf";
      if (OpenNewFile(&file, scratch.folder, path) != 0) _exit(3);
      if (write(file.descriptor, "FWS half", 8) != 8) _exit(4);
      raise(number);
      if (NameNewFile(&file, path) != 0) _exit(5);
      CloseNewFile(&file);
      _exit(0);
    }
    int status = 0;
    ASSERT_EQ(child, waitpid(child, &status, 0));
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << number << " " << status;
    EXPECT_EQ(std::vector<std::string>{"00000001.swf"}, scratch.Entries()) << number;
  }
}

}  // namespace
