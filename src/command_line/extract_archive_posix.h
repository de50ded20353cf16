// An input that may be an archive, read member by member.
#pragma once
#include <stdint.h>

#include "extract_input_posix.h"
#include "../core/file_bounds.h"

// Then each of its members in turn (and theirs, up to kArchiveDepth
// archives deep), else the input itself, all spending from the bounds of
// the FILE it is or is in. 1 when everything worked.
int ExtractFileOrArchive(Report *report, const Buffers *buffers, const InputPlace *place, int fd, uint64_t size,
                         FileBounds *bounds, int depth);
