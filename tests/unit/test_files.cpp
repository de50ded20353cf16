/*
 * Gives tests a randomly named folder under the system's temporary directory, which lasts as long
 * as its object, and helpers that take plain path strings.
 */
#include "test_files.h"

#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>

namespace fs = std::filesystem;

ScratchFolder::ScratchFolder() {
  std::random_device random;
  fs::path folder = fs::temp_directory_path() / ("tindrel-test-" + std::to_string(random()));
  fs::create_directories(folder);
  path = folder.string();
}

ScratchFolder::~ScratchFolder() {
  // Passing an error code keeps remove_all from throwing on a file system error; an exception
  // leaving a destructor would end the test program.
  std::error_code ignored;
  fs::remove_all(path, ignored);
}

std::string ScratchFolder::Join(const std::string &name) const {
  return (fs::path(path) / name).string();
}

std::string ReadBytes(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteBytes(const std::string &path, const std::string &bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(bytes.data(), (std::streamsize)bytes.size());
}

bool Exists(const std::string &path) { return fs::exists(path); }

int CountEntries(const std::string &folder) {
  int count = 0;
  // A subfolder counts as one entry, whatever it holds.
  for (auto it = fs::directory_iterator(folder); it != fs::directory_iterator(); ++it) ++count;
  return count;
}
