// A folder named with -r: every regular file under it, in the walk's order.
#pragma once
#include <stdint.h>

#include <string>

#include "extract_posix.h"
#include "folder_walk_posix.h"
#include "report_posix.h"

struct Jobs;
struct AirPackage;

// The AIR package whose root is the folder at folder, its descriptor at
// folder/META-INF/AIR/application.xml (a captive runtime's folder, a macOS
// app's Contents/Resources): 1 with *package read from it (its paths
// relative to folder); 0 when there is no such file.
int ReadFolderAirPackage(const std::string &folder, AirPackage *package);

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
