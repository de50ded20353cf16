/*
 * Backs AllocateBlock and ReleaseBlock with malloc and free, counting requests and refusing them
 * once a set allowance is used up.
 */
#include "failing_heap.h"

#include <stdlib.h>

#include "windows_program/support/heap.h"

static int g_blocksLeft = -1;  // -1: never refuse
static int g_requests = 0;

void FailAllocationsAfter(int count) {
  g_blocksLeft = count;
  g_requests = 0;
}

void NeverFailAllocations() {
  g_blocksLeft = -1;
  g_requests = 0;
}

int AllocationsMade() { return g_requests; }

void *AllocateBlock(size_t size) {
  // Counted before the check, so refused requests are included.
  ++g_requests;
  if (g_blocksLeft == 0) return nullptr;
  if (g_blocksLeft > 0) --g_blocksLeft;
  return malloc(size);
}

void ReleaseBlock(void *block) { free(block); }
