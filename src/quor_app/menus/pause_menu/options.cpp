#include "quor_app/menus/pause_menu/options.hpp"

#include <algorithm>
#include <cmath>

#include "quor_app/input/settings.hpp"
#include "quor_app/settings/settings.hpp"
#include "quor_tools/vehicle/source_vehicle/assists.hpp"

namespace quor_app::pause_menu {
namespace {

// A fraction as a whole percentage, rounded half away from zero and clamped to 0..100.
std::uint8_t percent(float fraction) {
  const float p = std::round(fraction * 100.0f);
  return static_cast<std::uint8_t>(std::clamp(std::isnan(p) ? 0.0f : p, 0.0f, 100.0f));
}

}  // namespace

Options initial_options(const settings::Settings& settings, const input::Settings* input) {
  Options o;
  o.effects = settings.effects.value_or(100);
  o.speech = settings.speech.value_or(100);
  o.music = settings.music.value_or(100);
  if (auto aids = quor_tools::source_vehicle::assists::Assists::parse(settings.assists)) {
    o.linearity = percent(aids->response * 0.5f + 0.5f);
  }
  o.lap_timer = settings.lap_timer.value_or(true);
  o.position = settings.position.value_or(true);
  o.mph = settings.speed_units.value_or(false);
  o.minimap = settings.minimap.value_or(true);
  o.dials = settings.dials.value_or(true);
  if (input != nullptr) {
    const std::array<std::array<const std::optional<float>*, 2>, 3> given{{
        {&input->steering_deadzone, &input->steering_saturation},
        {&input->accelerate_deadzone, &input->accelerate_saturation},
        {&input->brake_deadzone, &input->brake_saturation},
    }};
    for (std::size_t pair = 0; pair < 3; ++pair) {
      for (std::size_t end = 0; end < 2; ++end) {
        if (*given[pair][end]) o.tunes[pair][end] = percent(**given[pair][end]);
      }
    }
  }
  return o;
}

}  // namespace quor_app::pause_menu
