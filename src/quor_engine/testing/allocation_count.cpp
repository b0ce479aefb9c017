/*
 * Routes the global operator new and delete through allocate and release, which sit on malloc and
 * free and bump shared atomic counters while counting is on. A run goes from begin, which zeroes
 * the counters and sets the scope, to end, which reads them.
 */
#include "quor_engine/testing/allocation_count.hpp"

#include <atomic>
#include <cstdlib>
#include <new>

namespace quor_engine::testing::allocation_count {

namespace {

std::atomic<bool> counting{false};
std::atomic<Scope> scope{Scope::all_threads};
std::atomic<std::size_t> allocations{0};
std::atomic<std::size_t> frees{0};
// Starts false in each new thread and is not reset by begin or end, so one mark lasts for the
// thread's life.
thread_local bool marked = false;

bool counts_here() noexcept {
  return counting.load(std::memory_order_acquire) &&
         (scope.load(std::memory_order_relaxed) == Scope::all_threads || marked);
}

}  // namespace

void begin(Scope chosen) noexcept {
  allocations.store(0);
  frees.store(0);
  scope.store(chosen);
  // Stored last with release order: a thread whose acquire load in counts_here sees true also sees
  // the chosen scope and the zeroed counters.
  counting.store(true, std::memory_order_release);
}

Counts end() noexcept {
  counting.store(false, std::memory_order_release);
  // A block allocated before begin but released during the run adds to frees alone, so frees can
  // exceed allocations.
  return Counts{allocations.load(), frees.load()};
}

void mark_this_thread() noexcept { marked = true; }

void* allocate(std::size_t size) noexcept {
  if (counts_here()) allocations.fetch_add(1, std::memory_order_relaxed);
  // malloc(0) may return null, which operator new would report as bad_alloc, so a zero-size
  // request asks for one byte.
  return std::malloc(size == 0 ? 1 : size);
}

void release(void* pointer) noexcept {
  // Deleting null is legal and frees nothing, so it is not counted.
  if (pointer == nullptr) return;
  if (counts_here()) frees.fetch_add(1, std::memory_order_relaxed);
  std::free(pointer);
}

}  // namespace quor_engine::testing::allocation_count

// The replacements. The aligned forms are left to the library, which pairs them with each other.
namespace counted = quor_engine::testing::allocation_count;

void* operator new(std::size_t size) {
  if (void* pointer = counted::allocate(size)) return pointer;
  throw std::bad_alloc();
}
void* operator new[](std::size_t size) {
  if (void* pointer = counted::allocate(size)) return pointer;
  throw std::bad_alloc();
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return counted::allocate(size); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return counted::allocate(size); }
void operator delete(void* pointer) noexcept { counted::release(pointer); }
void operator delete[](void* pointer) noexcept { counted::release(pointer); }
void operator delete(void* pointer, std::size_t) noexcept { counted::release(pointer); }
void operator delete[](void* pointer, std::size_t) noexcept { counted::release(pointer); }
void operator delete(void* pointer, const std::nothrow_t&) noexcept { counted::release(pointer); }
void operator delete[](void* pointer, const std::nothrow_t&) noexcept { counted::release(pointer); }
