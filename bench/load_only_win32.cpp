// The benchmark's yardstick: a console program that starts, loads the file
// exactly as Tindrel does, and ends. It prints its peak memory for comparison.
#include <windows.h>
#include <psapi.h>
#include <stdio.h>

#include "windows_program/support/files.h"

int main(int argc, char **argv) {
  if (argc < 2) return 1;
  LoadedFile file = {};
  LoadWholeFile(argv[1], &file);
  int loaded = file.bytes != nullptr;
  PROCESS_MEMORY_COUNTERS memory = {};
  memory.cb = sizeof memory;
  GetProcessMemoryInfo(GetCurrentProcess(), &memory, sizeof memory);
  printf("load_only peak_private=%lu\n", (unsigned long)memory.PeakPagefileUsage);
  ReleaseLoadedFile(&file);
  return loaded ? 0 : 2;
}
