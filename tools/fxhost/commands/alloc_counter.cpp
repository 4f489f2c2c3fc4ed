// The allocation counter: malloc and operator new replaced for the whole of fxhost, counting while bench asks.
#include "commands/alloc_counter.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <new>

// The replacements live in the executable, so the dlopened plugin's operator new binds to them as well; malloc is
// counted separately because the GL driver (C) allocates through it. Sanitizer builds keep their own allocator and
// report no counts.
#if defined(__SANITIZE_ADDRESS__)
#define FXHOST_COUNT_ALLOCATIONS 0
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define FXHOST_COUNT_ALLOCATIONS 0
#endif
#endif
#ifndef FXHOST_COUNT_ALLOCATIONS
// Also reached when the compiler has __has_feature but address_sanitizer is off, since neither
// branch above has then defined the macro.
#define FXHOST_COUNT_ALLOCATIONS 1
#endif

namespace {
// Atomics because an allocation can come from any thread; they are constant-initialized, so a
// malloc made before dynamic initialization already finds a valid flag.
std::atomic<bool> gCounting{false};
std::atomic<uint64_t> gNewCalls{0};
std::atomic<uint64_t> gMallocCalls{0};
}  // namespace

#if FXHOST_COUNT_ALLOCATIONS
extern "C" {
// glibc's own entry points. The replacements forward to these, as calling malloc by its usual name
// would recurse into themselves. free is not replaced, because the blocks still come from glibc's
// heap.
void* __libc_malloc(size_t);
void* __libc_calloc(size_t, size_t);
void* __libc_realloc(void*, size_t);

void* malloc(size_t size) {
  if (gCounting.load(std::memory_order_relaxed)) gMallocCalls.fetch_add(1, std::memory_order_relaxed);
  return __libc_malloc(size);
}
void* calloc(size_t n, size_t size) {
  if (gCounting.load(std::memory_order_relaxed)) gMallocCalls.fetch_add(1, std::memory_order_relaxed);
  return __libc_calloc(n, size);
}
void* realloc(void* p, size_t size) {
  if (gCounting.load(std::memory_order_relaxed)) gMallocCalls.fetch_add(1, std::memory_order_relaxed);
  return __libc_realloc(p, size);
}
}

namespace {
// std::malloc here is the replacement above, so while counting, one call adds to both gNewCalls
// and gMallocCalls.
void* CountedNew(size_t size) {
  if (gCounting.load(std::memory_order_relaxed)) gNewCalls.fetch_add(1, std::memory_order_relaxed);
  // malloc(0) may return null, which the check below would take for exhausted memory, while
  // operator new must return a non-null pointer.
  if (size == 0) size = 1;
  void* p = std::malloc(size);
  if (!p) throw std::bad_alloc();
  return p;
}
void* CountedNewAligned(size_t size, std::align_val_t align) {
  if (gCounting.load(std::memory_order_relaxed)) gNewCalls.fetch_add(1, std::memory_order_relaxed);
  const size_t a = static_cast<size_t>(align);
  // Rounds the size up to a multiple of the alignment for aligned_alloc: 100 bytes at 64 become
  // 163 / 64 * 64 = 128, and 0 bytes become 64. aligned_alloc is not replaced, so this path adds
  // to gNewCalls only.
  void* p = std::aligned_alloc(a, (std::max<size_t>(size, 1) + a - 1) / a * a);
  if (!p) throw std::bad_alloc();
  return p;
}
}  // namespace

void* operator new(size_t size) { return CountedNew(size); }
void* operator new[](size_t size) { return CountedNew(size); }
void* operator new(size_t size, const std::nothrow_t&) noexcept {
  try {
    return CountedNew(size);
  } catch (...) {
    // An exception leaving a noexcept function would end the program, so failure becomes null
    // here.
    return nullptr;
  }
}
void* operator new[](size_t size, const std::nothrow_t&) noexcept {
  try {
    return CountedNew(size);
  } catch (...) {
    return nullptr;
  }
}
void* operator new(size_t size, std::align_val_t a) { return CountedNewAligned(size, a); }
void* operator new[](size_t size, std::align_val_t a) { return CountedNewAligned(size, a); }
// Every form can ignore size and alignment, because free takes blocks from both malloc and
// aligned_alloc.
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, size_t) noexcept { std::free(p); }
void operator delete[](void* p, size_t) noexcept { std::free(p); }
void operator delete(void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete(void* p, size_t, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, size_t, std::align_val_t) noexcept { std::free(p); }
#endif

namespace fxhost {

namespace {
AllocationCounts gStart;
}  // namespace

bool AllocationsCounted() { return FXHOST_COUNT_ALLOCATIONS != 0; }

void StartCountingAllocations() {
  // The counters are never reset; a span is the difference from this snapshot, so 40 at the start
  // and 47 at the stop gives 7. It is taken before the flag goes up.
  gStart = {gNewCalls.load(), gMallocCalls.load()};
  gCounting.store(true);
}

AllocationCounts StopCountingAllocations() {
  gCounting.store(false);
  return {gNewCalls.load() - gStart.newCalls, gMallocCalls.load() - gStart.mallocCalls};
}

}  // namespace fxhost
