/*
 * Forwards to malloc and free, so exhaustion surfaces as null.
 */
#include "heap.h"

#include <stdlib.h>

void *AllocateBlock(size_t size) { return malloc(size); }

void ReleaseBlock(void *block) { free(block); }
