// Resident memory of the test process, for tests that check that memory stays flat.
#pragma once

#include <malloc.h>

#include <cstdio>

#include "frame/gl.h"

namespace testgl {

// Resident memory of this process that no file backs (heap, textures, stacks), in kilobytes, once the GL
// work queued so far has finished: what a leak grows. Pages of the libraries' code count for nothing, since the
// driver's compiler touches more of its own code whenever it first builds a kind of program. glibc raises its
// mmap threshold after big blocks are freed and then keeps such blocks on the heap, which reads as growth; a
// fixed threshold hands them back.
inline long ResidentKB() {
  static const bool fixed = mallopt(M_MMAP_THRESHOLD, 128 * 1024) == 1;
  (void)fixed;
  glFinish();
  long pages = 0, resident = 0, shared = 0;
  if (FILE* f = std::fopen("/proc/self/statm", "r")) {
    if (std::fscanf(f, "%ld %ld %ld", &pages, &resident, &shared) != 3) resident = shared = 0;
    std::fclose(f);
  }
  return (resident - shared) * 4;
}

}  // namespace testgl
