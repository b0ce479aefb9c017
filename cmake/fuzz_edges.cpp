// Edge coverage for fuzz targets built with g++, whose only coverage instrumentation that
// libFuzzer's runtime can use is comparison tracing. The code is also built with
// -fsanitize-coverage=trace-pc, which calls __sanitizer_cov_trace_pc at every edge; this one
// hashes the edge (the call site and the one before it) into a 64 KiB table in the section
// libFuzzer reads as extra counters, so each new edge is a new feature. libFuzzer's runtime has
// a __sanitizer_cov_trace_pc of its own that aborts: the fuzz targets link with -z muldefs and
// this object first, so this definition is the one used.
#include <cstddef>
#include <cstdint>

namespace {
constexpr std::size_t kCounters = 65'536;
thread_local std::uintptr_t previous = 0;
}  // namespace

extern "C" {
__attribute__((section("__libfuzzer_extra_counters"), used)) std::uint8_t quor_edge_counters[kCounters];

__attribute__((used)) void __sanitizer_cov_trace_pc() {
  const auto here = reinterpret_cast<std::uintptr_t>(__builtin_return_address(0));
  // Mixed so that call sites a few bytes apart land far apart in the table.
  const std::uintptr_t site = (here ^ (here >> 15)) * 0x9E3779B97F4A7C15ull;
  quor_edge_counters[(site ^ previous) >> (8 * sizeof(std::uintptr_t) - 16)]++;
  previous = site >> 1;
}
}
