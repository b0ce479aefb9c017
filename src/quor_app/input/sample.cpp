/*
 * Turns device state into action values once a frame and queues gear requests. A binding's source
 * gives a raw value, calibration maps it to 0..1, and the largest result becomes the action's
 * value. connect_pads has to run before sample, which finds its pad by the PlayerPad mark. The
 * held flags that Actions keeps from the frame before tell a new press from a lasting one.
 */
#include "quor_app/input/sample.hpp"

#include <algorithm>
#include <array>
#include <utility>

#include "quor_engine/app/system_params.hpp"

namespace quor_app::input {

namespace {

using quor_engine::input::GamepadAxis;
using quor_engine::input::GamepadButton;
using quor_engine::input::KeyCode;

// The raw value of a control let go. A negative one-way axis reads its far end, so that every
// calibration reads 0 at rest.
float rest_value(CalibrationType calibration) {
  switch (calibration.code()) {
    case CalibrationType::uni_directional_positive: return 0.0f;
    case CalibrationType::uni_directional_negative: return 1.0f;
    case CalibrationType::bi_directional_upper:
    case CalibrationType::bi_directional_lower: break;
  }
  return 0.5f;
}

// A source's raw value from its device; none when the device is missing.
struct Reader {
  const Devices& devices;

  std::optional<float> operator()(Unmapped) const { return std::nullopt; }
  std::optional<float> operator()(KeyCode key) const {
    // A missing keyboard is not a key that is up: the first falls back to the calibration's rest
    // value, the second reads a plain 0.
    if (devices.keyboard == nullptr) return std::nullopt;
    return devices.keyboard->pressed(key) ? 1.0f : 0.0f;
  }
  std::optional<float> operator()(GamepadButton button) const {
    if (devices.pad == nullptr) return std::nullopt;
    return std::clamp(devices.pad->button(button).value_or(0.0f), 0.0f, 1.0f);
  }
  std::optional<float> operator()(GamepadAxis axis) const {
    if (devices.pad == nullptr) return std::nullopt;
    const auto v = devices.pad->axis(axis);
    // A pad that has not reported this axis counts as centred, whatever the calibration.
    if (!v) return 0.5f;
    // The stick Y axes grow upwards; the scheme's raw range grows downwards.
    const bool y = axis == GamepadAxis::LeftStickY || axis == GamepadAxis::RightStickY;
    return y ? 0.5f - *v / 2.0f : 0.5f + *v / 2.0f;
  }
  std::optional<float> operator()(TouchZone zone) const {
    if (devices.mobile == nullptr || zone.zone >= touch_controls::zone_action_count) return std::nullopt;
    return devices.mobile->held[zone.zone] ? 1.0f : 0.0f;
  }
  std::optional<float> operator()(TiltSteer) const {
    // Inactive tilt falls back to the rest value, 0.5 for the half-axis calibrations, so it steers
    // neither way.
    if (devices.mobile == nullptr || !devices.mobile->tilt_active()) return std::nullopt;
    return 0.5f + devices.mobile->steer / 2.0f;
  }
};

// The chosen gears by priority: reverse first, then the highest.
constexpr std::array<std::pair<Action, std::int8_t>, 7> gear_actions = {{
    {Action::gear_reverse, -1},
    {Action::gear_6, 6},
    {Action::gear_5, 5},
    {Action::gear_4, 4},
    {Action::gear_3, 3},
    {Action::gear_2, 2},
    {Action::gear_1, 1},
}};

}  // namespace

bool ShiftQueue::push(Shift shift) {
  // When the queue is full the new request is dropped, and the eight older ones stay in order.
  if (requests_.size() >= capacity) return false;
  requests_.push_back(shift);
  return true;
}

std::optional<Shift> ShiftQueue::take() {
  if (requests_.empty()) return std::nullopt;
  const Shift front = requests_.front();
  requests_.pop_front();
  return front;
}

float raw_value(const Binding& binding, const Devices& devices) {
  return std::visit(Reader{devices}, binding.source).value_or(rest_value(binding.calibration));
}

float value(const Binding& binding, float raw) {
  // With low 0.2, high 0.8 and scale 1 / 0.6, a raw 0.5 gives 0.3 / 0.6 = 0.5; a raw 0.1 is
  // clamped to low and gives 0.
  const float v = binding.scale * (std::clamp(raw, binding.low, binding.high) - binding.low);
  return binding.inverted ? 1.0f - v : v;
}

void sample_actions(Actions& actions, const Devices& devices, ShiftQueue& shifts) {
  for (std::size_t a = 0; a < action_count; ++a) {
    ActionState& state = actions.states[a];
    float best = 0.0f;
    bool held = false;
    for (const Binding& b : actions.map.bindings(static_cast<Action>(a))) {
      const float v = value(b, raw_value(b, devices));
      best = std::max(best, v);
      // Each binding is measured against its own threshold, so the action can be held by one that
      // is not the largest.
      held = held || b.threshold <= v;
    }
    // This has to come before state.held is overwritten, as it compares with the last frame's
    // flag.
    state.just_pressed = held && !state.held;
    state.held = held;
    state.value = best;
  }
  // Up and down may both be queued in one frame, in that order. A request that finds the queue
  // full is lost, because a press counts as new for one frame.
  if (actions.state(Action::gear_up).just_pressed) shifts.push(Shift::shift_up());
  if (actions.state(Action::gear_down).just_pressed) shifts.push(Shift::shift_down());
  for (const auto& [action, gear] : gear_actions) {
    if (actions.state(action).just_pressed) {
      shifts.push(Shift::to_gear(gear));
      // At most one chosen gear is queued a frame: with gear 2 and reverse pressed together,
      // reverse goes in and gear 2 is dropped.
      break;
    }
  }
}

namespace {

void assign_pads(quor_engine::ecs::World& world, const Actions& actions) {
  const bool pads_drive = actions.device_mode != DeviceMode::keyboard;
  for (const auto entity : world.query<const PlayerPad>().entities()) {
    if (!pads_drive || !world.has<quor_engine::input::Gamepad>(entity)) world.remove<PlayerPad>(entity);
  }
  if (!pads_drive) return;
  for (const auto entity : world.query<const quor_engine::input::Gamepad>().without<PlayerPad>().entities()) {
    world.insert(entity, PlayerPad{});
  }
}

void sample_with(quor_engine::ecs::World& world, Actions& actions, ShiftQueue& shifts,
                 const quor_engine::input::Keyboard* keyboard, const touch_controls::Mobile* mobile) {
  Devices devices;
  devices.keyboard = keyboard;
  devices.mobile = mobile;
  auto pads = world.query<const quor_engine::input::Gamepad>().with<PlayerPad>().entities();
  // Taking the smallest id makes the choice independent of query order when several pads are
  // marked; the others are not read.
  if (!pads.empty()) devices.pad = world.get<quor_engine::input::Gamepad>(*std::min_element(pads.begin(), pads.end()));
  sample_actions(actions, devices, shifts);
}

}  // namespace

quor_engine::SystemResult connect_pads(quor_engine::ecs::World& world) {
  return quor_engine::with_resources(assign_pads)(world);
}

quor_engine::SystemResult sample(quor_engine::ecs::World& world) {
  return quor_engine::with_resources(sample_with)(world);
}

void install(quor_engine::App& app, Actions actions) {
  app.world().insert_resource(std::move(actions));
  app.world().insert_resource_if_absent<ShiftQueue>();
  // In this order a pad that connects is marked and read within the same update.
  app.add_chain(quor_engine::Stage::pre_update, {{"quor_app::input::connect_pads", connect_pads},
                                                 {"quor_app::input::sample", sample}});
}

}  // namespace quor_app::input
