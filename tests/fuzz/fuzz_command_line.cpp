// The command-line tail, as the platform's start-up passes it: the input
// path it names, and the output directory the run derives from it.
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "windows_program/run.h"
#include "windows_program/support/text.h"

static void Check(bool condition, const char *what) {
  if (!condition) {
    fprintf(stderr, "check failed: %s\n", what);
    abort();
  }
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  std::string tail((const char *)data, size);
  tail = tail.substr(0, tail.find('\0'));  // a command line is a zero-terminated text
  char *path = InputPathFromTail(tail.c_str());
  if (!tail.empty() && tail[0] == '"') {
    size_t closing = tail.find('"', 1);
    std::string inside = tail.substr(1, closing == std::string::npos ? std::string::npos : closing - 1);
    Check(inside.empty() ? path == nullptr : inside == path, "the text between the quotes");
  } else {
    Check(path && tail == path, "the tail unchanged");
  }
  if (path) {
    // The rest of the run that depends on the path alone (no file is opened:
    // an arbitrary path may name anything on this machine).
    char *workPath = nullptr, *directory = nullptr;
    Check(DeriveOutputDirectory(path, &workPath, &directory) == 1, "a directory for every path");
    ReleaseText(&workPath);
    ReleaseText(&directory);
  }
  ReleaseText(&path);
  return 0;
}
