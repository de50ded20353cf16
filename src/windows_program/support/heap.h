// Blocks from the runtime's heap. A request the heap cannot meet gives none
// (a null pointer); nothing is raised and no handler is called.
#pragma once
#include <stddef.h>

void *AllocateBlock(size_t size);
void ReleaseBlock(void *block);  // none is accepted and ignored
