#pragma once

#include <algorithm>
#include <cstddef>
#include <exception>
#include <mutex>
#include <optional>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "quor_engine/tasks/tasks.hpp"

// Data-parallel map over the process-wide compute pool: f(0) .. f(count - 1), results in index
// order, in one fork-join of contiguous chunks when that pays and as a plain loop on the calling
// thread otherwise.
namespace quor_tools::parallel {

// QUOR_THREADS, read once: a whole number above 0 (an optional leading "+", nothing else) caps
// the worker count that callers size their work by. It never changes the pool itself.
std::optional<std::size_t> requested();

// The process-wide compute pool; when start-up has not created it, it is created here, sized by
// QUOR_THREADS or else one worker fewer than the processor count (from three processors on, since
// the calling thread works too), with threads named "quor compute" and 64 MiB stacks.
quor_engine::tasks::ComputePool& pool();

// The pool's thread count (at least 1), capped by QUOR_THREADS when that is set.
std::size_t workers();

// How many chunks a map cuts its indices into, per worker.
inline constexpr std::size_t chunks_per_worker = 4;

namespace detail {
std::optional<std::size_t> parse_requested(std::optional<std::string_view> value);

// Out of line: inlined into the chunk loop, GCC 12 sees a false "delete of an unallocated
// object" in the temporary's destructor.
template <class Result, class F>
[[gnu::noinline]] void fill(std::optional<Result>& slot, F& f, std::size_t i) {
  slot.emplace(f(i));
}
}  // namespace detail

// Returns the results of f(i) for i in 0..count-1, element i being f(i). f is shared by all tasks
// and must be safe to call from several threads at once. A result that carries an error is stored
// like any other; the map never stops early. An exception thrown by f is rethrown here once every
// task has finished: the one of the lowest failing index.
template <class F>
auto map(std::size_t count, bool parallel, F&& f)
    -> std::vector<std::invoke_result_t<F&, std::size_t>> {
  using Result = std::invoke_result_t<F&, std::size_t>;
  std::vector<Result> results;
  if (!parallel || count < 2 || workers() < 2) {
    results.reserve(count);
    for (std::size_t i = 0; i < count; ++i) results.push_back(f(i));
    return results;
  }
  // A few contiguous chunks of indices a worker, so that a worker that starts late or runs slow
  // leaves the rest of the work to the others; each index is computed on its own, so the results
  // do not depend on the cut or on which thread ran a chunk.
  std::vector<std::optional<Result>> slots(count);
  std::vector<std::exception_ptr> faults(count);
  pool().for_chunks(count, std::min(count, chunks_per_worker * workers()), [&](std::size_t begin, std::size_t end) {
    // A throwing index is noted and the chunk goes on with the next one.
    std::size_t i = begin;
    while (i < end) {
      try {
        for (; i < end; ++i) detail::fill(slots[i], f, i);
      } catch (...) {
        faults[i++] = std::current_exception();
      }
    }
  });
  for (const std::exception_ptr& fault : faults) {
    if (fault) std::rethrow_exception(fault);
  }
  results.reserve(count);
  for (auto& slot : slots) results.push_back(std::move(*slot));
  return results;
}

// Calls f(i) for i in 0..count-1, in one fork-join when `parallel` holds and there are workers, and
// as a loop on the calling thread otherwise; f must write only what index i owns. An exception
// thrown by f is rethrown, the one of the lowest failing index: on the pool once every index has
// run, on the calling thread at once.
template <class F>
void each(std::size_t count, bool parallel, F&& f) {
  if (!parallel || count < 2 || workers() < 2) {
    for (std::size_t i = 0; i < count; ++i) f(i);
    return;
  }
  std::mutex guard;
  std::size_t failed = count;
  std::exception_ptr fault;
  pool().for_chunks(count, std::min(count, chunks_per_worker * workers()), [&](std::size_t begin, std::size_t end) {
    for (std::size_t i = begin; i < end; ++i) {
      try {
        f(i);
      } catch (...) {
        const std::lock_guard<std::mutex> lock(guard);
        if (i < failed) {
          failed = i;
          fault = std::current_exception();
        }
      }
    }
  });
  if (fault) std::rethrow_exception(fault);
}

// As `map`, into `results`: element i becomes f(i) and the vector keeps its room from call to
// call, so that a caller that maps every tick allocates nothing for the results themselves. The
// results must be default-constructible; an exception thrown by f is rethrown once every task has
// finished, the one of the lowest failing index, as `map` does.
template <class Result, class F>
void map_into(std::vector<Result>& results, std::size_t count, bool parallel, F&& f) {
  results.resize(count);
  each(count, parallel, [&](std::size_t i) { results[i] = f(i); });
}

}  // namespace quor_tools::parallel
