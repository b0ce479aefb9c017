#pragma once

#include <array>
#include <cstdint>

#include "quor_world/core/error.hpp"

// What damaged wheels do to the steering: a shake from the front wheels' damage, lock limits of
// the steered wheels from their suspension damage, and per wheel a misalignment that grows with
// the wheel's damage. The reset draws each car's own misalignments and lock factors.
namespace quor_world::steering_control {

struct Record {
  std::array<float, 4> levels{};  // the wheels' damage, wheel order (0 and 1 the front pair)
  float limit_b = 0.0f;           // b0: the damage behind wheel B's lock limit
  float limit_a = 0.0f;           // b1: ... and wheel A's
  float factor_b = 0.0f;          // c0, 0..1
  float factor_a = 0.0f;          // c1, 0..1
  std::array<float, 4> gains{};   // the wheels' misalignments at full effect
  float shake_scale = 0.0f;       // e
  float start = 0.0f;             // f: the damage at which the effects start
  float full = 0.0f;              // g: ... and at which they are full
  float least = 0.0f;             // h: the effect as it starts
  float lock_start = 0.0f;        // l
  std::uint8_t per_wheel = 0;     // the per-wheel outputs are given when set
};

struct Output {
  float shake = 0.0f;             // at most 2
  float lock_b = 1.0f;            // 1 + (c0 - 1) B0
  float lock_a = 1.0f;            // 1 + (c1 - 1) B1
  std::array<float, 4> misalignment{};
  std::uint32_t flags = 0;        // byte i is 1 when wheel i's damage reached `full`
};

[[nodiscard]] Result<Output> calculate(const Record& record);

struct ResetRecord {
  float amplitude = 0.0f;  // the largest misalignment
  float factor = 0.0f;     // c, 0..1: the smallest lock factor
  float shake_scale = 0.0f;
  float start = 0.0f;
  float full = 0.0f;
  float least = 0.0f;
  float lock_start = 0.0f;
  std::uint8_t per_wheel = 0;
};

struct Reset {
  Output output;
  std::uint32_t seed = 0;  // the generator after its sixth draw
  float factor_b = 0.0f;
  float factor_a = 0.0f;
  std::array<float, 4> misalignment{};
};

// Six draws from `seed`: four misalignments in [-amplitude, amplitude], two lock factors in [c, 1].
[[nodiscard]] Result<Reset> reset(std::uint32_t seed, const ResetRecord& record);

}  // namespace quor_world::steering_control
