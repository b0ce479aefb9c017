#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "quor_app/core/result.hpp"
#include "quor_engine/app/app.hpp"
#include "quor_engine/scene/math.hpp"

namespace quor_tools::source_vehicle {
class Runtime;
}
namespace quor_app {
struct Driving;
}

// What each wheel of each car touches, sampled once per new driving tick: the ground effects
// (skid marks, debris) read it.
namespace quor_app::wheel_ground {

// One wheel's sample.
struct Wheel {
  std::uint32_t surface = 0;  // four ASCII bytes of the contact material's code (first byte lowest); 0 without contact
  quor_engine::math::Vec3 contact;         // world
  // The ground's normal at the contact, unit; straight up when the contact gives none usable.
  quor_engine::math::Vec3 up{0.0f, 1.0f, 0.0f};
  quor_engine::math::Vec3 rolling{0.0f, 0.0f, 1.0f};  // the wheel's heading, unit, in the plane normal to up
  quor_engine::math::Vec3 contact_velocity;  // of the car body at the contact point
  float slip_speed = 0.0f;     // rim speed minus the contact velocity along the rolling direction
  float lateral_speed = 0.0f;  // absolute, across the rolling direction
  float spin = 0.0f;           // the rim speed, m/s
  float tyre_width = 0.0f;     // the wheel's outer width, m
  float skid_level = 0.0f;     // the wheel's load over the car's total; 0 without a positive total
  float side_factor = 0.0f;    // 1 - |cos| between the in-plane contact velocity and the rolling direction
  float extra = 0.0f;          // the wheel's load as the runtime holds it
  float car_speed = 0.0f;
  bool in_contact = false;
  bool front = false;  // wheels 0 and 1
  // A negative lateral offset: the car's right side (positive x is its left).
  bool right = false;
};

// A surface code as the word `Wheel::surface` holds it.
constexpr std::uint32_t code_word(const std::array<std::uint8_t, 4>& code) noexcept {
  return static_cast<std::uint32_t>(code[0]) | static_cast<std::uint32_t>(code[1]) << 8 |
         static_cast<std::uint32_t>(code[2]) << 16 | static_cast<std::uint32_t>(code[3]) << 24;
}

// The resource: four samples per car, the player first, wheels in the vehicle's order.
struct WheelGround {
  std::uint64_t generation = 0;  // raised by every refresh
  bool reset = false;            // the driving run changed, or its tick is 0
  std::vector<std::array<Wheel, 4>> cars;
};

// The pieces of a sample: the unit ground normal of a contact, straight up without contact or
// without a usable direction; 1 - |cos| between the contact velocity within the ground plane and
// the rolling direction, 0 for a contact velocity of 0.001 m/s or less; a wheel's share of the
// car's load, 0 when the total is not above 0.
quor_engine::math::Vec3 ground_normal(bool in_contact, quor_engine::math::Vec3 normal);
float skid_measure(quor_engine::math::Vec3 contact_velocity, quor_engine::math::Vec3 up,
                   quor_engine::math::Vec3 rolling);
float load_share(float load, float total);

// The four wheels of one car as its runtime stands after its last tick.
std::array<Wheel, 4> sample(const quor_tools::source_vehicle::Runtime& runtime);

// The drive a sample was taken of: its run, tick and shared world.
struct Seen {
  std::uint64_t segment = 0;
  std::uint64_t tick = 0;
  const void* world = nullptr;
  bool operator==(const Seen&) const = default;
};
Seen seen(const Driving& driving);

// Resamples every car into `ground` when the drive is not at `last` any more (or nothing was
// sampled yet) and moves `last` on; true when it did.
bool refresh(WheelGround& ground, const Driving& driving, std::optional<Seen>& last);

// "wheel_ground tick={} wheel={} contact={} surface={} slip={} lateral={} skid={} load={}".
std::string trace_line(std::uint64_t tick, std::size_t wheel, const Wheel& sample);

// Inserts the resource when absent and adds `update` after the frame presentation.
[[nodiscard]] Result<> install(quor_engine::App& app);
// Each frame: refreshes the resource after every new tick; with the ground trace on, the
// player's wheels every 16th tick.
quor_engine::SystemFn update();

}  // namespace quor_app::wheel_ground
