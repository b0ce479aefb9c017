#include "quor_app/race/tick/catch_up.hpp"

#include <string>

#include "quor_app/settings/diagnostics.hpp"
#include "quor_base/text/text.hpp"
#include "quor_base/trace.hpp"
#include "quor_engine/app/app.hpp"
#include "quor_engine/app/time.hpp"

namespace quor_app {

namespace {

// One fixed tick of 0.016 s plus 1 ns, so that exactly M ticks fit in M of these and never M + 1.
constexpr std::int64_t tick_with_margin_ns = 16'000'001;

}  // namespace

void cap_catch_up(quor_engine::App& app) { cap_catch_up(app, settings::diagnostics().max_ticks_per_frame); }

void cap_catch_up(quor_engine::App& app, std::optional<std::uint32_t> configured) {
  const std::uint32_t m = configured.value_or(default_max_ticks_per_frame);
  auto& clock = app.world().insert_resource_if_absent<quor_engine::time::VirtualTime>();
  if (m > 0) clock.max_delta = quor_engine::time::Duration{static_cast<std::int64_t>(m) * tick_with_margin_ns};
  quor_base::trace::line("frame_catch_up max_ticks_per_frame=" + std::to_string(m) +
                         " max_delta_ms=" + quor_base::text::fixed(quor_engine::time::milliseconds(clock.max_delta), 1));
}

}  // namespace quor_app
