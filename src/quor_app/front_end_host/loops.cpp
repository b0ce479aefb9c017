/*
 * Turns a process's memory, descriptor and thread counts into one-line records and a pass or fail.
 * On Linux, measure reads them from procfs through one shared line scanner; elsewhere those three
 * stay 0. The samples must reach verdict in the order they were taken, because it compares the
 * last with one from the middle and leaves earlier growth out. No state is kept between calls.
 */
#include "quor_app/front_end_host/loops.hpp"

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "quor_base/file.hpp"
#include "quor_base/text/parse.hpp"
#include "quor_base/text/text.hpp"

namespace quor_app::front_end_host::loops {

namespace {

#if defined(__linux__)
// The procfs texts are small; anything larger is not what it should be.
constexpr std::size_t proc_limit = 64 * 1024;

// A text that can't be read comes back empty, which the parsers below turn into 0.
std::string read_proc(const char* path) {
  auto text = quor_base::file::read(path, proc_limit);
  if (!text) return {};
  return std::string(text->begin(), text->end());
}
#endif

// The number after `key` at the start of a line ("Private_Dirty:   1234 kB"), or none.
std::optional<std::uint64_t> field(std::string_view text, std::string_view key) {
  std::size_t at = 0;
  std::uint64_t sum = 0;
  bool found = false;
  while (at < text.size()) {
    std::size_t end = text.find('\n', at);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(at, end - at);
    at = end + 1;
    // Keys match as plain prefixes, so callers include the colon to keep a longer name from
    // matching.
    if (!line.starts_with(key)) continue;
    line.remove_prefix(key.size());
    const std::size_t first = line.find_first_not_of(" \t");
    if (first == std::string_view::npos) continue;
    line.remove_prefix(first);
    // This is npos when the digits run to the end of the line, and substr then takes all the rest.
    // With no leading digit the piece is empty, fails to parse, and the line is skipped.
    const std::size_t digits = line.find_first_not_of("0123456789");
    auto value = quor_base::parse::integer<std::uint64_t>(line.substr(0, digits));
    if (!value) continue;
    // Repeated keys add up: two matching lines of 4 and 8 give 12.
    sum += *value;
    found = true;
  }
  if (!found) return std::nullopt;
  return sum;
}

#if defined(__linux__)
std::uint32_t descriptors() {
  std::error_code error;
  std::uint32_t count = 0;
  // An error on opening or advancing ends the loop instead of throwing.
  for (std::filesystem::directory_iterator it("/proc/self/fd", error), end; !error && it != end; it.increment(error)) {
    ++count;
  }
  // The listing's own descriptor is one of them.
  return count > 0 ? count - 1 : 0;
}
#endif


template <class T, class F>
std::string joined(const std::vector<Sample>& samples, F value) {
  std::string out;
  for (const Sample& s : samples) {
    // The separator depends on `out` holding text, so `value` must return something non-empty for
    // the first sample.
    if (!out.empty()) out += ",";
    out += value(s);
  }
  return out;
}

}  // namespace

std::optional<std::uint32_t> limit(std::optional<std::string_view> value) {
  if (!value) return std::nullopt;
  auto n = quor_base::parse::integer<std::uint32_t>(*value);
  if (!n || *n == 0) return std::nullopt;
  return *n;
}

double private_mb_of(std::string_view smaps_rollup) {
  const auto clean = field(smaps_rollup, "Private_Clean:");
  const auto dirty = field(smaps_rollup, "Private_Dirty:");
  const std::uint64_t kib = clean.value_or(0) + dirty.value_or(0);
  return static_cast<double>(kib) / 1024.0;
}

std::uint32_t threads_of(std::string_view status) {
  const auto n = field(status, "Threads:");
  // Clamped before the cast, since a larger number would wrap to a small, plausible count.
  return n ? static_cast<std::uint32_t>(std::min<std::uint64_t>(*n, UINT32_MAX)) : 0;
}

Sample measure(std::uint64_t host_entities) {
  Sample s;
  s.host_entities = host_entities;
#if defined(__linux__)
  s.private_mb = private_mb_of(read_proc("/proc/self/smaps_rollup"));
  s.threads = threads_of(read_proc("/proc/self/status"));
  s.handles = descriptors();
#endif
  return s;
}

std::string menu_record(std::uint32_t races, const Sample& sample) {
  return "front_end_loops version=1 event=menu races=" + std::to_string(races) +
         " private_mb=" + quor_base::text::fixed(sample.private_mb, 0) + " handles=" + std::to_string(sample.handles) +
         " threads=" + std::to_string(sample.threads) + " host_entities=" + std::to_string(sample.host_entities) +
         " names= handle_types=";
}

std::string private_mb_list(const std::vector<Sample>& samples) {
  return joined<double>(samples, [](const Sample& s) { return quor_base::text::fixed(s.private_mb, 0); });
}
std::string handles_list(const std::vector<Sample>& samples) {
  return joined<std::uint32_t>(samples, [](const Sample& s) { return std::to_string(s.handles); });
}
std::string threads_list(const std::vector<Sample>& samples) {
  return joined<std::uint32_t>(samples, [](const Sample& s) { return std::to_string(s.threads); });
}
std::string host_entities_list(const std::vector<Sample>& samples) {
  return joined<std::uint64_t>(samples, [](const Sample& s) { return std::to_string(s.host_entities); });
}

Verdict verdict(const std::vector<Sample>& samples) {
  const std::size_t n = samples.size();
  const std::size_t k = std::max<std::size_t>(n / 2, 1);
  double growth_mb = 0.0;
  double growth_handles = 0.0;
  bool threads_ok = true;
  if (n > 0) {
    // With one sample k is 1, past the end, so the sample is compared with itself and growth is 0.
    const Sample& base = k < n ? samples[k] : samples[0];
    const Sample& last = samples[n - 1];
    growth_mb = last.private_mb - base.private_mb;
    // Converted before subtracting: a drop from 9 to 7 must give -2, not an unsigned wrap.
    growth_handles = static_cast<double>(last.handles) - static_cast<double>(base.handles);
    threads_ok = static_cast<std::uint64_t>(last.threads) <= static_cast<std::uint64_t>(base.threads) + 2;
  }
  // Races between the base and the last sample, at least 1. Seven samples give k = 3 and d = 3, so
  // 144 MiB and 120 handles are allowed. The comparison guards the unsigned subtraction.
  const double d = static_cast<double>(std::max<std::size_t>(n > k + 1 ? n - k - 1 : 0, 1));
  // Unlike growth, this covers the whole run: a change between the first two samples fails it too.
  bool entities_constant = true;
  for (std::size_t i = 1; i < n; ++i) entities_constant = entities_constant && samples[i].host_entities == samples[i - 1].host_entities;
  Verdict v;
  // The unrounded growth is judged, while the record shows it rounded to whole numbers.
  v.pass = n >= 5 && growth_mb <= d * 48.0 && growth_handles <= d * 40.0 && entities_constant && threads_ok;
  v.record = "front_end_loops version=1 races=" + std::to_string(n == 0 ? 0 : n - 1) + " private_mb=[" +
             private_mb_list(samples) + "] handles=[" + handles_list(samples) + "] threads=[" + threads_list(samples) +
             "] host_entities=[" + host_entities_list(samples) + "] from_menu=" + std::to_string(k) +
             " growth_mb=" + quor_base::text::fixed(growth_mb, 0) +
             " growth_handles=" + quor_base::text::fixed(growth_handles, 0) + " limit_mb_per_race=48 verdict=" +
             (v.pass ? "pass" : "fail");
  return v;
}

}  // namespace quor_app::front_end_host::loops
