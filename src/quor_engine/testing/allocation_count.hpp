#pragma once

#include <cstddef>

// A counting allocator for tests: linking this replaces the global operator new and delete.
// They count only between begin() and end(), on every thread or only on the threads that have
// marked themselves; otherwise they only pass through to malloc and free.
namespace quor_engine::testing::allocation_count {

enum class Scope { all_threads, marked_threads };

struct Counts {
  std::size_t allocations = 0;
  std::size_t frees = 0;
};

// Starts counting from zero.
void begin(Scope scope) noexcept;
// Stops counting and returns the counts.
Counts end() noexcept;
// Counts this thread's allocations under Scope::marked_threads (from a decoder, say, on the
// thread that runs it).
void mark_this_thread() noexcept;

}  // namespace quor_engine::testing::allocation_count
