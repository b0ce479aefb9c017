#pragma once

#include <cstddef>
#include <deque>
#include <optional>

#include "quor_app/input/actions.hpp"
#include "quor_app/input/touch_controls.hpp"
#include "quor_engine/app/app.hpp"
#include "quor_engine/platform/gamepad.hpp"
#include "quor_engine/platform/input.hpp"
#include "quor_tools/vehicle/source_vehicle/assists.hpp"

// Reading the player's controls once per frame: every binding of the control scheme from its
// device, into the actions' values and flags, and the gear requests into their queue.
namespace quor_app::input {

using Shift = quor_tools::source_vehicle::assists::Shift;

// The gear requests the frames make and the ticks take, oldest first.
class ShiftQueue {
 public:
  static constexpr std::size_t capacity = 8;
  // Adds the request while the queue holds at most capacity - 1; whether it did.
  bool push(Shift shift);
  // The oldest request, taken out.
  std::optional<Shift> take();
  std::size_t size() const noexcept { return requests_.size(); }

 private:
  std::deque<Shift> requests_;
};

// Marks a pad that may drive the player.
struct PlayerPad {};

// The devices one frame reads; none where the run has none.
struct Devices {
  const quor_engine::input::Keyboard* keyboard = nullptr;
  const quor_engine::input::Gamepad* pad = nullptr;
  const touch_controls::Mobile* mobile = nullptr;
};

// A binding's raw value 0..1 from its device; the rest value (the reading of a control let go)
// where the device is missing.
float raw_value(const Binding& binding, const Devices& devices);
// The binding's calibrated value 0..1.
float value(const Binding& binding, float raw);

// One frame: each action's value, held and just-pressed flags, then the gear requests of the
// actions just pressed.
void sample_actions(Actions& actions, const Devices& devices, ShiftQueue& shifts);

// The systems. `connect_pads` marks the connected pads that the device mode lets drive (none for
// the keyboard, every connected pad otherwise) and unmarks the rest; `sample` reads the pad
// marked with the smallest entity id.
quor_engine::SystemResult connect_pads(quor_engine::ecs::World& world);
quor_engine::SystemResult sample(quor_engine::ecs::World& world);

// Inserts the actions and an empty queue (unless one exists), and runs `connect_pads` and then
// `sample` in the pre-update stage, after the engine gathers the frame's input.
void install(quor_engine::App& app, Actions actions);

}  // namespace quor_app::input
