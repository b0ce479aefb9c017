#pragma once

#include <array>
#include <cstdint>

#include "quor_app/camera/camera_spring.hpp"
#include "quor_app/package/car.hpp"
#include "quor_engine/ecs/world.hpp"
#include "quor_engine/scene/math.hpp"

// The sway of the driver's body and head with the car: two points of the seat, where the body
// leans and 0.35 above it where the head is, are followed by damped springs through their
// velocity, and the springs' give becomes twelve lean weights for the driver's lean poses.
namespace quor_app::lean {

using quor_engine::math::Vec3;

// The springs' parameters: the body's up axis does not move (its second scale is 0).
inline constexpr camera_spring::Parameters head_spring{1.0f, 1.0f, 13.0f, 10.0f, 10.0f, 1.0f};
inline constexpr camera_spring::Parameters body_spring{1.0f, 0.0f, 20.0f, 1.0f, 3.0f, 1.0f};

// Stage of `Leaning`.
enum Stage : std::uint32_t { fresh = 0, running = 1, stopped = 2 };

// The lean of the frame (a resource).
struct Leaning {
  bool started = false;  // the fields below belong to a running drive
  std::uint64_t segment = 0;
  std::uint64_t tick = 0;
  std::uint32_t stage = fresh;
  Vec3 head_velocity{};
  Vec3 body_velocity{};
  camera_spring::Spring head_spring{};
  camera_spring::Spring body_spring{};
  // Pairs, at most one of each above 0: body side (0, 1), body forward (2, 3), body up (4, 5,
  // always 0), head side (6, 7), head forward (8, 9), head up (10, 11).
  std::array<float, 12> weights{};
};

// What the lean reads of the drive: the player's car at its last tick.
struct Car {
  std::uint64_t segment = 0;
  std::uint64_t tick = 0;
  Matrix4 pose{};  // car space to the world
  Vec3 velocity{};
  Vec3 angular_velocity{};
};

// What it reads of the cockpit's driver: the seat frame in the car's space and the coordinate
// along its first axis the body leans from.
struct Seat {
  Matrix4 frame{};
  float lean_offset = 0.0f;
};

// One frame: the springs are stepped once per simulation tick since the last frame (at most
// eight sub-steps), from rest after a restart, a rewind or a rebuilt cockpit (`rebuilt`).
void advance(Leaning& leaning, const Car& car, const Seat& seat, bool rebuilt);

// The twelve weights of the springs' displacements.
std::array<float, 12> weights(const camera_spring::Spring& head, const camera_spring::Spring& body);

// Each frame: reads the drive and the cockpit's driver, writes `Leaning`.
void update(quor_engine::ecs::World& world);

}  // namespace quor_app::lean
