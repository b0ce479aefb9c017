// Edge coverage for fuzz targets built with g++, whose only coverage instrumentation that
// libFuzzer's runtime can use is comparison tracing. The code is also built with
// -fsanitize-coverage=trace-pc, which calls __sanitizer_cov_trace_pc at every edge; this one
// hashes the edge (the call site and the one before it) into a 64 KiB table in the section
// libFuzzer reads as extra counters, so each new edge is a new feature. libFuzzer's runtime has
// a __sanitizer_cov_trace_pc of its own that aborts: the fuzz targets link with -z muldefs and
// this object first, so this definition is the one used. libFuzzer clears its counters for every
// input, so the edges any input reached are also kept in a table of their own, whose count is
// written to standard error as the process exits ("quor_fuzz edges=N of 65536"): a target that
// stops finding new edges shows it.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>

namespace {
constexpr std::size_t kCounters = 65'536;
thread_local std::uintptr_t previous = 0;
std::uint8_t seen[kCounters];  // never cleared
}  // namespace

extern "C" {
__attribute__((section("__libfuzzer_extra_counters"), used)) std::uint8_t quor_edge_counters[kCounters];

__attribute__((used)) void __sanitizer_cov_trace_pc() {
  const auto here = reinterpret_cast<std::uintptr_t>(__builtin_return_address(0));
  // Mixed so that call sites a few bytes apart land far apart in the table.
  const std::uintptr_t site = (here ^ (here >> 15)) * 0x9E3779B97F4A7C15ull;
  const std::uintptr_t slot = (site ^ previous) >> (8 * sizeof(std::uintptr_t) - 16);
  quor_edge_counters[slot]++;
  seen[slot] = 1;
  previous = site >> 1;
}

__attribute__((destructor)) void quor_report_edges() {
  std::size_t edges = 0;
  for (const std::uint8_t hit : seen) edges += hit != 0;
  char line[64];
  const int length = std::snprintf(line, sizeof line, "quor_fuzz edges=%zu of %zu\n", edges, kCounters);
  if (length > 0) (void)!::write(2, line, static_cast<std::size_t>(length));
}
}
