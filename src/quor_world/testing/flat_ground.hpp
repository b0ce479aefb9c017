#pragma once

// A wheel-cast service over a flat, level ground for the suspension tests: every cast that
// crosses the height `height` hits it with the mechanics given; without mechanics there is no
// ground at all. Each cast is recorded.
#include <cstddef>
#include <optional>
#include <utility>
#include <vector>

#include "quor_world/vehicle/wheel/wheel_cast.hpp"

namespace quor_world::test {

class FlatGround final : public wheel_cast::Service {
 public:
  float height = 0.2f;
  std::optional<contact_material::Mechanics> mechanics = contact_material::defaults;
  Vec4 normal{0.0f, 1.0f, 0.0f, 0.0f};
  std::uint32_t entry = 1;
  std::uint32_t shape_token = 2;
  std::vector<std::pair<std::size_t, contact_ray::Segment>> casts;

  Result<wheel_cast::Slot> cast(std::size_t wheel, const contact_ray::Segment& segment) override {
    casts.emplace_back(wheel, segment);
    wheel_cast::Slot slot;
    slot.present = true;
    const float fall = segment.start.y - segment.end.y;
    const float fraction = (segment.start.y - height) / fall;
    if (!mechanics || !(fraction >= 0.0f && fraction <= 1.0f)) return slot;
    slot.outcome = wheel_cast::Outcome::hit;
    slot.normal = normal;
    slot.fraction = fraction;
    slot.mechanics = *mechanics;
    slot.entry = entry;
    slot.shape_token = shape_token;
    return slot;
  }
};

}  // namespace quor_world::test
