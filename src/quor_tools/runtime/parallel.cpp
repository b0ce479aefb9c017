#include "quor_tools/runtime/parallel.hpp"

#include <algorithm>

#include "quor_base/env.hpp"
#include "quor_base/text/parse.hpp"

namespace quor_tools::parallel {

namespace detail {
std::optional<std::size_t> parse_requested(std::optional<std::string_view> value) {
  if (!value) return std::nullopt;
  const auto count = quor_base::parse::integer<std::size_t>(*value);
  if (!count || *count == 0) return std::nullopt;
  return *count;
}
}  // namespace detail

std::optional<std::size_t> requested() {
  static const std::optional<std::size_t> cached = [] {
    const auto value = quor_base::env::var("QUOR_THREADS");
    return detail::parse_requested(value ? std::optional<std::string_view>(*value) : std::nullopt);
  }();
  return cached;
}

quor_engine::tasks::ComputePool& pool() {
  return quor_engine::tasks::init_compute_pool([] {
    // By default one worker fewer than there are processors, from three on: the thread that
    // opens a fork-join works in it too, and one thread more than the processors leaves one of
    // them waiting for a processor while the others wait for its chunk. (With one worker a map
    // runs on the calling thread, so two processors keep two workers.)
    const std::size_t cores = quor_engine::tasks::available_parallelism().value_or(1);
    const std::size_t threads = requested().value_or(cores >= 3 ? cores - 1 : cores);
    return quor_engine::tasks::PoolSettings{threads, "quor compute", 67'108'864};
  });
}

std::size_t workers() {
  std::size_t threads = pool().thread_count();
  if (threads < 1) threads = 1;
  if (const auto cap = requested()) return std::min(threads, *cap);
  return threads;
}

}  // namespace quor_tools::parallel
