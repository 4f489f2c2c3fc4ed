// Heap allocations counted around the frames bench measures. fxhost replaces malloc, calloc, realloc and every
// operator new for the whole program (alloc_counter.cpp), so that the dlopened plugin's allocations and the GL
// driver's are counted too.
#pragma once

#include <cstdint>

namespace fxhost {

struct AllocationCounts {
  uint64_t newCalls = 0;     // operator new of every form: the plugin's C++ allocations
  uint64_t mallocCalls = 0;  // malloc, calloc and realloc: the GL driver's (C) as well
};

// False in a sanitizer build, which keeps its own allocator: then nothing is counted.
bool AllocationsCounted();
// Counts from now until StopCountingAllocations (one span at a time, on any thread).
void StartCountingAllocations();
// The allocations since StartCountingAllocations.
AllocationCounts StopCountingAllocations();

}  // namespace fxhost
