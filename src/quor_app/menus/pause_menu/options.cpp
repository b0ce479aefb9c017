/*
 * Holds the rules for the pause menu's option values: where they start, how one step changes them
 * and how the control tunes reach the action map. initial_options reads the settings into whole
 * percentages and passes them through normalised, which sets the spacing inside each tune pair;
 * change then keeps to that spacing step by step. Both work on copies and return the result, while
 * apply_tunes alone alters something outside, the map it is given.
 */
#include "quor_app/menus/pause_menu/options.hpp"

#include <algorithm>
#include <cmath>

#include "quor_base/trace.hpp"
#include "quor_app/input/action_map.hpp"
#include "quor_app/input/settings.hpp"
#include "quor_app/settings/settings.hpp"
#include "quor_base/assert.hpp"
#include "quor_tools/vehicle/source_vehicle/assists.hpp"

namespace quor_app::pause_menu {
namespace {

// A fraction as a whole percentage, rounded half away from zero and clamped to 0..100.
std::uint8_t percent(float fraction) {
  // Rounding comes first, so 0.125 gives 12.5 and then 13. NaN has to be replaced before the
  // clamp, since clamp would let it through and its conversion to an integer is undefined.
  const float p = std::round(fraction * 100.0f);
  return static_cast<std::uint8_t>(std::clamp(std::isnan(p) ? 0.0f : p, 0.0f, 100.0f));
}

// A value stepped in signed arithmetic, so that nothing wraps, and kept within 0..100.
std::uint8_t clamped(int value) { return static_cast<std::uint8_t>(std::clamp(value, 0, 100)); }

std::uint8_t stepped(std::uint8_t value, int step, bool increase) {
  return clamped(static_cast<int>(value) + (increase ? step : -step));
}

}  // namespace

// Puts each pair in order, dead zone first and saturation second, at least tune_gap apart and
// within 0..100. The saturation gives way first; the dead zone moves down only when there is no
// room left above it.
Options normalised(Options o) {
  for (auto& pair : o.tunes) {
    const int dead = std::min<int>(pair[0], 100);
    // The lower bound is itself capped at 100, as clamp needs its bounds in order. A dead zone of
    // 100 thus forces the saturation to 100, and the dead zone then drops to 100 less the gap.
    const int saturation = std::clamp<int>(pair[1], std::min(dead + tune_gap, 100), 100);
    pair[1] = clamped(saturation);
    pair[0] = clamped(std::min(dead, saturation - tune_gap));
  }
  return o;
}

Options initial_options(const settings::Settings& settings, const input::Settings* input) {
  Options o;
  o.effects = settings.effects.value_or(100);
  o.speech = settings.speech.value_or(100);
  o.music = settings.music.value_or(100);
  // If the assists do not parse, linearity keeps the default of Options.
  if (auto aids = quor_tools::source_vehicle::assists::Assists::parse(settings.assists)) {
    // Maps a response of -1..1 onto 0..100: -1 gives 0, 0 gives 50 and 1 gives 100.
    o.linearity = percent(aids->response * 0.5f + 0.5f);
  }
  o.lap_timer = settings.lap_timer.value_or(true);
  o.position = settings.position.value_or(true);
  o.mph = settings.speed_units.value_or(false);
  o.minimap = settings.minimap.value_or(true);
  o.dials = settings.dials.value_or(true);
  if (input != nullptr) {
    // The rows follow the pair order of tunes: steering, accelerate, brake. apply_tunes relies on
    // the same order.
    const std::array<std::array<const std::optional<float>*, 2>, 3> given{{
        {&input->steering_deadzone, &input->steering_saturation},
        {&input->accelerate_deadzone, &input->accelerate_saturation},
        {&input->brake_deadzone, &input->brake_saturation},
    }};
    for (std::size_t pair = 0; pair < 3; ++pair) {
      for (std::size_t end = 0; end < 2; ++end) {
        // Each end is optional on its own, so a file may give one and leave the other at its
        // default; normalised then settles any conflict between the two.
        if (*given[pair][end]) o.tunes[pair][end] = percent(**given[pair][end]);
      }
    }
  }
  return normalised(o);
}

// Gives the options after one step of one field. The on/off fields flip whichever way the step
// goes, and the percentages stop at the ends, so a volume of 95 goes up to 100 and from there down
// to 90.
Options change(const Options& options, Field field, bool increase) {
  Options o = options;
  switch (field.kind) {
    case FieldKind::effects: o.effects = stepped(o.effects, 10, increase); break;
    case FieldKind::speech: o.speech = stepped(o.speech, 10, increase); break;
    case FieldKind::music: o.music = stepped(o.music, 10, increase); break;
    case FieldKind::lap_timer: o.lap_timer = !o.lap_timer; break;
    case FieldKind::position: o.position = !o.position; break;
    case FieldKind::minimap: o.minimap = !o.minimap; break;
    case FieldKind::dials: o.dials = !o.dials; break;
    case FieldKind::speed_unit: o.mph = !o.mph; break;
    case FieldKind::linearity: o.linearity = stepped(o.linearity, 5, increase); break;
    case FieldKind::tune: {
      QUOR_ASSERT(field.pair < 3 && field.end < 2);
      const int dead = o.tunes[field.pair][0];
      const int saturation = o.tunes[field.pair][1];
      if (field.end == 0) {
        // Never past the saturation less the gap, and never below where it stands on the way up.
        o.tunes[field.pair][0] = increase ? clamped(std::max(dead, std::min(dead + 5, saturation - tune_gap)))
                                          : clamped(std::max(dead - 5, 0));
      } else {
        // The mirror of the dead zone's rule: a step down stops at the dead zone plus the gap, and
        // the outer min keeps a saturation that already stands lower from jumping up.
        o.tunes[field.pair][1] = increase ? clamped(std::min(saturation + 5, 100))
                                          : clamped(std::min(saturation, std::max(saturation - 5, dead + tune_gap)));
      }
      break;
    }
    case FieldKind::unavailable: break;
  }
  return o;
}

// Writes the pairs as nested lists, so a first pair of 5 and 95 begins the text with "[[5, 95]".
std::string tunes_text(const Options& options) {
  std::string out = "[";
  for (std::size_t pair = 0; pair < options.tunes.size(); ++pair) {
    if (pair > 0) out += ", ";
    out += "[" + std::to_string(options.tunes[pair][0]) + ", " + std::to_string(options.tunes[pair][1]) + "]";
  }
  return out + "]";
}

void apply_tunes(input::ActionMap& map, const Options& options) {
  using input::Action;
  // Both steering actions take pair 0, which keeps left and right alike; this is why three pairs
  // serve four actions.
  const std::array<std::pair<Action, std::size_t>, 4> order{{
      {Action::steer_left, 0}, {Action::steer_right, 0}, {Action::accelerate, 1}, {Action::brake, 2}}};
  for (const auto& [action, pair] : order) {
    const float dead = static_cast<float>(options.tunes[pair][0]) / 100.0f;
    const float saturation = static_cast<float>(options.tunes[pair][1]) / 100.0f;
    // A refused action is only warned about and the loop goes on, so the other actions still get
    // their values.
    if (auto done = map.calibrate(action, dead, saturation); !done) {
      quor_base::trace::warning("advanced controls not applied: " + done.error());
    }
  }
}

}  // namespace quor_app::pause_menu
