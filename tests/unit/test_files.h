// Scratch folders and whole-file reads and writes for the tests, through the
// standard library (not the code under test).
#pragma once
#include <string>

// A new empty folder that the destructor removes with all it holds.
struct ScratchFolder {
  ScratchFolder();
  ~ScratchFolder();
  std::string path;  // with native separators, no trailing one
  std::string Join(const std::string &name) const;  // path, separator, name
};

std::string ReadBytes(const std::string &path);  // "" when missing
void WriteBytes(const std::string &path, const std::string &bytes);
bool Exists(const std::string &path);
int CountEntries(const std::string &folder);
