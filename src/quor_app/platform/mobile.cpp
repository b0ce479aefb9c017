/*
 * Chooses the number of compute threads from the processor count and two environment variables,
 * and sets up the compute pool with it. split is pure arithmetic; init_threads picks one of its
 * two compute shares and hands it to the task library. The preset flag is fixed at its first read,
 * so the environment has to be in place before that.
 */
#include "quor_app/platform/mobile.hpp"

#include <algorithm>
#include <cmath>
#include <string>

#include "quor_base/text/convert.hpp"
#include "quor_base/env.hpp"
#include "quor_base/trace.hpp"
#include "quor_engine/tasks/tasks.hpp"

namespace quor_app::mobile {

namespace {
constexpr std::size_t kStackSize = 67'108'864;

// Unsigned subtraction would wrap to a huge count, for instance for 1 core less 2.
std::size_t saturating_sub(std::size_t a, std::size_t b) noexcept { return a > b ? a - b : 0; }

// Keeps a share between 1 and 4.
std::size_t clamp_share(std::size_t share) noexcept { return share == 0 ? 1 : std::min<std::size_t>(share, 4); }
}  // namespace

ThreadSplit split(std::size_t cores) noexcept {
  ThreadSplit s;
  // A quarter of the cores in single precision, rounded half up: 0.5 and 0.75 go up, 0.25 down.
  const float quarter = static_cast<float>(cores) / 4.0f;
  const float whole = std::trunc(quarter);
  // 5 cores give 1.25 and so 1; 6 cores give 1.5 and so 2.
  s.h = quor_base::saturating_cast<std::size_t>(whole) + (quarter - whole >= 0.5f ? 1 : 0);
  s.io = clamp_share(std::min(cores, s.h));
  // For 8 cores the quarter is 2: io takes 2 and leaves 6, async takes 2 and leaves 4 for compute.
  const std::size_t rest = saturating_sub(cores, s.io);
  s.async = clamp_share(std::min(rest, s.h));
  s.default_compute = std::max<std::size_t>(1, saturating_sub(rest, s.async));
  // All cores but two, at least 4, yet never more than there are: 8 cores give 6, 3 give 3, and 0
  // counts as 1.
  s.preset_compute =
      std::min(std::max<std::size_t>(cores, 1), std::max<std::size_t>(saturating_sub(cores, 2), 4));
  return s;
}

namespace detail {

bool parse_enabled(std::optional<std::string_view> value) noexcept { return value && *value == "1"; }

std::size_t init_threads(std::optional<std::size_t> cores_reported) {
  const bool preset_split = quor_base::env::var("QUOR_COMPUTE_SPLIT") == std::optional<std::string>("preset");
  // When the split variable already decides, enabled() is not called and the preset flag stays
  // unread.
  const bool preset = preset_split || enabled();
  const std::size_t cores = cores_reported.value_or(1);
  const ThreadSplit shares = split(cores);
  const std::size_t compute = preset ? shares.preset_compute : shares.default_compute;
  // An existing pool is kept, so the share returned and printed is the one chosen here, not
  // necessarily the pool's size.
  quor_engine::tasks::init_compute_pool([compute] {
    return quor_engine::tasks::PoolSettings{compute, "Compute Task Pool", kStackSize};
  });
  if (preset) {
    quor_base::trace::line("mobile_threads version=1 cores=" + std::to_string(cores) +
                           " compute=" + std::to_string(compute));
  }
  return compute;
}

}  // namespace detail

bool enabled() {
  // Later changes to the environment have no effect on the flag.
  static const bool flag = [] {
    const auto value = quor_base::env::var("QUOR_MOBILE_PRESET");
    return detail::parse_enabled(value ? std::optional<std::string_view>(*value) : std::nullopt);
  }();
  return flag;
}

void init_threads() { detail::init_threads(quor_engine::tasks::available_parallelism()); }

void install(quor_engine::App&) {
  // The preset's cuts are made where they apply (the video settings and the render scale read
  // the same flag); the application itself gains nothing here.
  if (enabled()) quor_base::trace::line(preset_line);
}

}  // namespace quor_app::mobile
