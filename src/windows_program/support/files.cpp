#include "files.h"

#include "heap.h"
#include "platform.h"

int FileExists(const char *path) {
  if (!path) return 0;
  HANDLE file = CreateFileA(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return 0;
  CloseHandle(file);
  return 1;
}

void LoadWholeFile(const char *path, LoadedFile *file) {
  ReleaseLoadedFile(file);
  HANDLE input = CreateFileA(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                             OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (input == INVALID_HANDLE_VALUE) return;

  // A size of 4 GiB or more does not fit the count, and 0xFFFFFFFF (also the
  // failure value) would make size + 1 wrap: both fail the load.
  DWORD high = 0;
  DWORD size = GetFileSize(input, &high);
  unsigned char *block = nullptr;
  if (high == 0 && size != INVALID_FILE_SIZE) block = (unsigned char *)AllocateBlock((size_t)size + 1);
  if (block) {
    // Touch each page of the fresh block first: Wine takes about two faults
    // a page when the read itself meets them, which made a large load about
    // a third slower; elsewhere the faults only move from the read to here.
    for (size_t page = 0; page < size; page += 4096) block[page] = 0;
    DWORD done = 0;
    ReadFile(input, block, size, &done, nullptr);  // only the count decides
    if (done == size) {
      block[size] = 0;
      file->bytes = block;
      file->size = size;
      block = nullptr;
    }
  }
  ReleaseBlock(block);
  CloseHandle(input);
}

void ReleaseLoadedFile(LoadedFile *file) {
  ReleaseBlock(file->bytes);
  file->bytes = nullptr;
}

int WriteNewFile(const char *path, const unsigned char *bytes, uint32_t count) {
  if (!bytes || count == 0) return 1;
  HANDLE output = CreateFileA(path, GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_NEW,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
  if (output == INVALID_HANDLE_VALUE) return 0;
  DWORD done = 0;
  WriteFile(output, bytes, count, &done, nullptr);
  CloseHandle(output);
  return done == count;
}
