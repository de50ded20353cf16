// The heap of the unit tests: the real one, but it can be told to refuse
// blocks, to show what each operation does when memory runs out.
#pragma once

// The next `count` requests succeed, every later one gets none.
void FailAllocationsAfter(int count);
void NeverFailAllocations();
// Requests made since the last call of either function above.
int AllocationsMade();
