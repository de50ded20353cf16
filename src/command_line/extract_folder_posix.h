// A folder named with -r: every regular file under it, in the walk's order.
#pragma once
#include <stdint.h>

#include "extract_posix.h"
#include "folder_walk_posix.h"
#include "report_posix.h"

struct Jobs;

// One regular file the walk found, its movies to DIR/RELATIVE/NAME/: fd
// and size, or the error that opening it gave.
int ExtractFoundFile(Report *report, const Buffers *buffers, const WalkEntry *entry, int fd, uint64_t size,
                     int error);

// 1 when the run chooses each output folder among those given before
// (report->outputFolders): with -r and -o, beside other FILEs, whose files
// may meet in DIR where one folder's walk cannot see.
int ClaimsOutputFolders(const Report *report);

// Every regular file under the folder root; with jobs, handed to them in
// batches. 1 when everything worked.
int ExtractFolder(Report *report, const Buffers *buffers, Jobs *jobs, const char *root);
