#pragma once

#include <array>
#include <cstdint>

#include "quor_world/core/error.hpp"

// The headings of the four wheels from a steering angle: Ackermann headings for the steered pair
// (A and B), a counter-steer of the other axle at low speed, toe and misalignment, and each
// wheel's applied heading, which follows its target at a limited rate.
namespace quor_world::steering_coefficients {

struct Wheel {
  float side = 0.0f;         // the rest position's x; its sign mirrors the toe
  float toe = 0.0f;
  float offset = 0.0f;       // the wheel's misalignment
  float heading_cos = 1.0f;  // the heading of the last step
  float heading_sin = 0.0f;
  float applied_cos = 1.0f;  // the applied heading of the last step
  float applied_sin = 0.0f;
  float limit = 1.0f;        // the largest applied sine, 0..1
  float second_toe = 0.0f;
  std::uint8_t hold = 0;     // set: the wheel keeps its heading
};

struct Input {
  float steering = 0.0f;  // -1..1
  float shake = 0.0f;
  float speed = 0.0f;
  float distance = 0.0f;
  std::uint64_t a = 0;    // the steered pair
  std::uint64_t b = 1;
  float lock = 0.0f;
  float track = 0.0f;
  float wheelbase = 0.0f;
  float limit_b = 1.0f;   // a side limit below 1 limits the wheel's sine
  float limit_a = 1.0f;
  float delta = 0.0f;
  std::array<Wheel, 4> wheels{};
  bool counter_steer = false;
};

struct WheelResult {
  float heading_cos = 1.0f;
  float heading_sin = 0.0f;
  float applied_cos = 1.0f;
  float applied_sin = 0.0f;
  float target_sin = 0.0f;  // before the rate and the limit
};
using Output = std::array<WheelResult, 4>;

// How fast the applied headings may follow: the assisted steering without and with its rate step,
// and the unassisted steering.
enum class LimitMode : std::uint8_t { assisted = 0, assisted_rate = 1, unassisted = 2 };
struct Limits {
  LimitMode mode = LimitMode::unassisted;
  float step = 0.0f;                  // W of the assisted rate
  std::array<float, 4> previous{};    // the previous applied sines
  float rate = 0.0f;                  // P19 of the assisted steering
};

// The checks both paths make of their input ("invalid steering coefficient input").
[[nodiscard]] Result<void> check(const Input& input);
[[nodiscard]] Result<Output> update(const Input& input, const Limits& limits, float angle);
// The steering angle is the conditioned input times the lock.
[[nodiscard]] Result<Output> unassisted(const Input& input);

}  // namespace quor_world::steering_coefficients
