// With -j: the inputs handed to workers as jobs, and a worker's loop over
// the jobs it is handed.
#pragma once
#include <stdint.h>

#include <vector>

#include "extract_posix.h"
#include "folder_walk_posix.h"
#include "report_posix.h"

struct Jobs;

// A file to read, opened: fd and size, or the error that opening it gave.
// For a FILE named on the command line, entry holds its path and, in
// stemShared, its output folder's form (see OutputFolderName), and in
// relative the AIR package folder it stands for, if any.
struct FoundFile {
  WalkEntry entry;
  int fd;
  uint64_t size;
  int error;
};

// A job, as a worker is handed it: FILEs named on the command line or
// files found under a folder, each with its path (and for a file found,
// its path under the folder and whether its stem is shared), its size or
// error, and its descriptor in turn among the descriptors handed over.
enum JobKind { kNamedFiles = 'N', kFoundFiles = 'F' };

// The files go to a worker as one job. 1 when handed over; when no worker
// could take them, they are done here, in their turn, and 1 when they all
// worked. In the worker made for it, does not return. The caller closes
// the files' descriptors.
int HandOverFiles(Report *report, const Buffers *buffers, Jobs *jobs, JobKind kind,
                  const std::vector<FoundFile> &files, uint64_t size);
