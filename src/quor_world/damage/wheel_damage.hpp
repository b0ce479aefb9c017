#pragma once

#include <optional>

#include "quor_world/core/error.hpp"
#include "quor_world/core/vector.hpp"

// How damaged a wheel is from how bent it sits: its tilt against an angle limit and its hub's
// offset against an offset limit, the worse of the two. The handling effects keep the worst value
// a wheel has ever reached.
namespace quor_world::wheel_damage {

struct Input {
  float value = 0.0f;        // W, the wheel's damage so far
  float angle = 0.0f;        // the wheel's tilt, radians
  Vec4 offset;               // the hub's offset
  float step = 0.0f;         // s
  Vec4 rate;                 // u: with the rate flag the offset is taken back by s u
  float angle_limit = 0.0f;  // degrees; 0 leaves the damage alone
  float offset_limit = 0.0f;
  bool rate_flag = false;
};

// The damage ratio, or nothing when the angle limit is 0.
[[nodiscard]] Result<std::optional<float>> raw_ratio(const Input& input);
// The wheel's new damage: the larger of W and the ratio held to 0..1.
[[nodiscard]] Result<float> calculate(const Input& input);

}  // namespace quor_world::wheel_damage
