/*
 * Turns two kinds of input scheme, the built-in key table and a parsed pad preset, into bindings
 * kept per action. Both paths go through Binding::make, which has derive work out the range,
 * inversion and scale to apply to a raw value. An action's enum value is its index into both the
 * name table and the binding lists, so names and enum must keep the same order. The pad path and
 * later re-calibration check the dead zone against the saturation before derive runs, because
 * derive divides by the width of the range.
 */
#include "quor_app/input/action_map.hpp"

#include <algorithm>
#include <utility>

#include "quor_base/result.hpp"
#include "quor_base/text/text.hpp"

namespace quor_app::input {

namespace {

using quor_engine::input::GamepadAxis;
using quor_engine::input::GamepadButton;
using quor_engine::input::KeyCode;

// Indexed by the enum value, so an entry's position must match its place in Action: "Steer Left"
// is entry 3 and Action::steer_left is 3. Swapping two entries would bind presets to the wrong
// action without any error.
constexpr std::array<std::string_view, action_count> names = {
    "Accelerate",         "Brake",                "Hand Brake",          "Steer Left",
    "Steer Right",        "Change View",          "Gear Up",             "Gear Down",
    "Look Left",          "Look Right",           "Look Up",             "Look Down",
    "Look Back",          "Pause",                "Boost",               "Instant Replay",
    "Gear 1",             "Gear 2",               "Gear 3",              "Gear 4",
    "Gear 5",             "Gear 6",               "Gear Reverse",        "Menu Left",
    "Menu Right",         "Menu Up",              "Menu Down",           "Menu Select",
    "Menu Back",          "Menu Button3",         "Replay Rewind",       "Replay Fast Forward",
    "Replay Pause",       "Replay Next Camera",   "Replay Prev Camera",  "Replay Next Lap",
    "Replay Previous Lap", "Replay Exit",         "Replay Jump In",      "Replay Slow Motion",
    "Replay Step Back",   "Replay Step Forward",  "Fe View Tweak Left",  "Fe View Tweak Right",
    "Fe View Tweak Up",   "Fe View Tweak Down",
};

struct Keys {
  Action action;
  std::vector<KeyCode> keys;
};

// The built-in keyboard map; the actions not listed have no key.
const std::vector<Keys>& keyboard_table() {
  using A = Action;
  using K = KeyCode;
  // Built on the first call and shared afterwards. One key may serve several actions, as Escape
  // does for pause, menu_back and replay_exit; nothing here picks between them. The order of keys
  // in an entry becomes the order of the action's bindings.
  static const std::vector<Keys> table = {
      {A::accelerate, {K::ArrowUp, K::W}},
      {A::brake, {K::ArrowDown, K::S}},
      {A::hand_brake, {K::Space}},
      {A::steer_left, {K::ArrowLeft, K::A}},
      {A::steer_right, {K::ArrowRight, K::D}},
      {A::change_view, {K::C}},
      {A::gear_up, {K::X}},
      {A::gear_down, {K::Z}},
      {A::look_left, {K::Delete}},
      {A::look_right, {K::PageDown}},
      {A::look_back, {K::End}},
      {A::pause, {K::Escape, K::P}},
      {A::instant_replay, {K::Enter}},
      {A::menu_left, {K::ArrowLeft, K::Numpad4}},
      {A::menu_right, {K::ArrowRight, K::Numpad6}},
      {A::menu_up, {K::ArrowUp, K::Numpad8}},
      {A::menu_down, {K::ArrowDown, K::Numpad2}},
      {A::menu_select, {K::Enter, K::NumpadEnter}},
      {A::menu_back, {K::Escape}},
      {A::menu_button3, {K::ControlLeft, K::ControlRight}},
      {A::replay_pause, {K::F1}},
      {A::replay_rewind, {K::F2}},
      {A::replay_fast_forward, {K::F3}},
      {A::replay_previous_lap, {K::F4}},
      {A::replay_next_lap, {K::F5}},
      {A::replay_slow_motion, {K::F6}},
      {A::replay_prev_camera, {K::F7}},
      {A::replay_next_camera, {K::F8}},
      {A::replay_exit, {K::Escape}},
      {A::replay_jump_in, {K::F12}},
      {A::replay_step_back, {K::Comma}},
      {A::replay_step_forward, {K::Period}},
  };
  return table;
}

// The pad's control names after the preset's "win_con_xi_" prefix.
std::optional<Source> pad_source(std::string_view name) {
  constexpr std::string_view prefix = "win_con_xi_";
  // A name without the prefix gives no source. That includes "unmapped", which the caller tests
  // for first to keep it out of its unknown list.
  if (!name.starts_with(prefix)) return std::nullopt;
  name.remove_prefix(prefix.size());
  using B = GamepadButton;
  using X = GamepadAxis;
  static constexpr std::pair<std::string_view, B> buttons[] = {
      {"buttonA", B::South},
      {"buttonB", B::East},
      {"buttonY", B::North},
      {"buttonX", B::West},
      {"buttonLeftShoulder", B::LeftShoulder},
      {"buttonRightShoulder", B::RightShoulder},
      {"buttonLeftTrigger", B::LeftTrigger},
      {"buttonRightTrigger", B::RightTrigger},
      {"buttonBack", B::Select},
      {"buttonStart", B::Start},
      {"buttonLeftStick", B::LeftStick},
      {"buttonRightStick", B::RightStick},
      {"buttonDPadUp", B::DPadUp},
      {"buttonDPadDown", B::DPadDown},
      {"buttonDPadLeft", B::DPadLeft},
      {"buttonDPadRight", B::DPadRight},
  };
  static constexpr std::pair<std::string_view, X> axes[] = {
      {"analogLeftStickX", X::LeftStickX},
      {"analogLeftStickY", X::LeftStickY},
      {"analogRightStickX", X::RightStickX},
      {"analogRightStickY", X::RightStickY},
  };
  for (const auto& [n, b] : buttons) {
    if (n == name) return Source(b);
  }
  for (const auto& [n, x] : axes) {
    if (n == name) return Source(x);
  }
  return std::nullopt;
}

// Low, high and invert of a calibration type.
void derive(Binding& b) {
  const float dz = b.dead_zone;
  const float sat = b.saturation;
  // With dead zone 0.2 and saturation 0.8 the cases give 0.2..0.8, 0.2..0.8 inverted, 0.6..0.9 and
  // 0.1..0.4 inverted. The bi-directional types take 0.5 as the centre and use one half of the raw
  // range, so a lower-half axis reads 1 at raw 0.1 or less and 0 at 0.4 or more. A code outside
  // these cases leaves the three fields as they were.
  switch (b.calibration.code()) {
    case CalibrationType::uni_directional_positive:
      b.low = dz, b.high = sat, b.inverted = false;
      break;
    case CalibrationType::uni_directional_negative:
      b.low = 1.0f - sat, b.high = 1.0f - dz, b.inverted = true;
      break;
    case CalibrationType::bi_directional_upper:
      b.low = 0.5f + dz / 2.0f, b.high = 0.5f + sat / 2.0f, b.inverted = false;
      break;
    case CalibrationType::bi_directional_lower:
      b.low = (1.0f - sat) / 2.0f, b.high = (1.0f - dz) / 2.0f, b.inverted = true;
      break;
  }
  // Has to follow the switch, since it uses the new ends. A range of 0.6..0.9 gives about 3.33;
  // equal ends would divide by zero.
  b.scale = 1.0f / (b.high - b.low);
}

// The comparison is strict, so equal values fail, and so does a NaN on either side, because
// comparing with it is false.
Result<> below(Action action, float dead_zone, float saturation) {
  if (dead_zone < saturation) return {};
  return fail(std::string(name(action)) + " dead zone " + quor_base::text::plain(dead_zone) +
              " must be below its saturation " + quor_base::text::plain(saturation));
}

}  // namespace

std::string_view name(Action action) { return names[static_cast<std::size_t>(action)]; }

std::optional<Action> action_named(std::string_view text) {
  const auto found = std::find(names.begin(), names.end(), text);
  if (found == names.end()) return std::nullopt;
  return static_cast<Action>(found - names.begin());
}

// Does not check its arguments: the caller sees to it that the dead zone is below the saturation,
// or the scale comes out infinite or negative.
Binding Binding::make(Source source, CalibrationType calibration, float dead_zone, float saturation,
                      float threshold) {
  Binding b;
  b.source = source;
  b.calibration = calibration;
  b.dead_zone = dead_zone;
  b.saturation = saturation;
  b.threshold = threshold;
  derive(b);
  return b;
}

ActionMap ActionMap::keyboard() {
  ActionMap map;
  for (const Keys& entry : keyboard_table()) {
    for (const KeyCode key : entry.keys) map.bind(entry.action, Binding::make(key, {}, 0.0f, 1.0f, 0.5f));
  }
  return map;
}

Result<ActionMap> ActionMap::pad(const quor_formats::action_map::ActionMap& preset) {
  ActionMap map;
  for (const auto& entry : preset.actions) {
    const auto action = action_named(entry.action_name);
    // An action name outside the table is skipped and not recorded; the unknown list holds control
    // names only. An action listed twice collects the bindings of both entries.
    if (!action) continue;
    for (const auto& axis : entry.axes) {
      if (axis.device_name != preset.device_type) continue;
      // Stays Unmapped both for "unmapped" and for a name pad_source does not know. A binding is
      // still added below, so the axis keeps its place in the list and its calibration is still
      // checked.
      Source source = Unmapped{};
      if (axis.axis_name != "unmapped") {
        if (const auto known = pad_source(axis.axis_name)) {
          source = *known;
        } else {
          map.unknown_.push_back(axis.axis_name);
        }
      }
      // Each default stands in on its own: an axis that gives only a dead zone of 0.85 is checked
      // against saturation 0.8, and the whole preset is refused.
      const float dead_zone = axis.dead_zone.value_or(0.2f);
      const float saturation = axis.saturation.value_or(0.8f);
      QUOR_TRY(below(*action, dead_zone, saturation));
      map.bind(*action, Binding::make(source, axis.base_calibration, dead_zone, saturation, axis.threshold.value_or(0.5f)));
    }
  }
  return map;
}

Result<> ActionMap::calibrate(Action action, std::optional<float> dead_zone, std::optional<float> saturation) {
  if (!dead_zone && !saturation) return {};
  for (Binding& b : bindings_[static_cast<std::size_t>(action)]) {
    // A missing override keeps each binding's own value, so one new dead zone may suit one binding
    // of the action and not the next.
    const float dz = dead_zone.value_or(b.dead_zone);
    const float sat = saturation.value_or(b.saturation);
    // Runs before the fields are written, so the binding that fails keeps its old calibration
    // whole.
    QUOR_TRY(below(action, dz, sat));
    b.dead_zone = dz;
    b.saturation = sat;
    derive(b);
  }
  return {};
}

// `other` must be a different map, since a vector's insert may not take a range of that same
// vector.
void ActionMap::append(const ActionMap& other) {
  for (std::size_t a = 0; a < action_count; ++a) {
    bindings_[a].insert(bindings_[a].end(), other.bindings_[a].begin(), other.bindings_[a].end());
  }
  unknown_.insert(unknown_.end(), other.unknown_.begin(), other.unknown_.end());
}

void ActionMap::bind(Action action, Binding binding) {
  bindings_[static_cast<std::size_t>(action)].push_back(std::move(binding));
}

}  // namespace quor_app::input
