#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "quor_world/core/error.hpp"
#include "quor_world/core/vector.hpp"

// One impact between two bodies, applied to one of them: the car's collision damage with the
// impact's strength scaled by the body impact parameters, then two handling values of its image
// raised or capped, and the events the caller asked for. The caller owns the car's damage random
// state for the call and stores the returned state back.
namespace quor_world::body_impact {

// The largest finite float: an impact that carries no strength.
inline constexpr float no_strength = 3.4028235e38f;

struct Impact {
  Vec4 point;          // world; w exactly 1
  Vec4 vector;         // each component of magnitude at most 1,000
  float strength = 0;  // 0..1e9, or `no_strength`
  float spread = 0;    // 0..0.1
  std::uint32_t first_tag = 0;
  std::uint32_t second_tag = 0;
};

// The body impact parameters, in their record's order.
struct Parameters {
  float damage_multiplier = 0;  // 0..1,000
  float strong_impact = 0;      // 0..1,000
  float slow_speed = 0;         // a squared speed, 0..1e9
  float cap_slope = 0;          // 0..1,000
  float cap_span = 0;           // 0..1,000
  float cap_floor = 0;          // 0..1,000

  bool operator==(const Parameters&) const = default;
};

// The kinds of event to report, in order; absent kinds report nothing.
using EventKinds = std::array<std::optional<std::uint32_t>, 11>;

// 1, the kind, the first tag, the point, the vector (negated when the car is the second body),
// the second tag, the strength and the spread, floats as their bits.
using Event = std::array<std::uint32_t, 14>;

struct Outcome {
  std::uint32_t random = 0;
  std::vector<Event> events;
};

// The car: its Standard image and the four-component velocity of its state, whose squared length
// decides whether the handling cap applies. Side 0: the car is the impact's first body; 1: the
// second. Every check is made before anything is written; when the collision damage itself fails
// the two clears of the impact's bookkeeping words stay.
[[nodiscard]] Result<Outcome> calculate_in_place(std::span<std::uint32_t> image, Vec4 velocity, const Impact& impact,
                                                 std::uint32_t side, const Parameters& parameters,
                                                 const EventKinds& kinds, std::uint32_t random);

}  // namespace quor_world::body_impact
