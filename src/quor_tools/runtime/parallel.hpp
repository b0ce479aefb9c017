#pragma once

#include <cstddef>
#include <optional>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "quor_engine/tasks/tasks.hpp"

// Data-parallel map over the process-wide compute pool: f(0) .. f(count - 1), results in index
// order, as tasks on the pool when that pays and as a plain loop on the calling thread otherwise.
namespace quor_tools::parallel {

// QUOR_THREADS, read once: a whole number above 0 (an optional leading "+", nothing else) caps
// the worker count that callers size their work by. It never changes the pool itself.
std::optional<std::size_t> requested();

// The process-wide compute pool; when start-up has not created it, it is created here, sized by
// QUOR_THREADS or the processor count, with threads named "quor compute" and 64 MiB stacks.
quor_engine::tasks::ComputePool& pool();

// The pool's thread count (at least 1), capped by QUOR_THREADS when that is set.
std::size_t workers();

namespace detail {
std::optional<std::size_t> parse_requested(std::optional<std::string_view> value);
}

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
  std::vector<std::optional<Result>> slots(count);
  pool().scope([&](quor_engine::tasks::Scope& scope) {
    for (std::size_t i = 0; i < count; ++i) {
      scope.spawn([&slots, &f, i] { slots[i].emplace(f(i)); });
    }
  });
  results.reserve(count);
  for (auto& slot : slots) results.push_back(std::move(*slot));
  return results;
}

}  // namespace quor_tools::parallel
