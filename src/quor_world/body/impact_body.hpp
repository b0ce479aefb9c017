#pragma once

#include <array>
#include <cstdint>
#include <optional>

#include "quor_world/core/error.hpp"
#include "quor_world/core/vector.hpp"

// The tumble kick of a slow collision body: once a slowly moving body has taken large enough
// impacts it gets an angular kick about a randomised horizontal axis, with its linear velocity
// compensated so that its contact point keeps its velocity.
namespace quor_world::impact_body {

struct Body {
  Pose pose;  // rows are the axes and the position
  Vec4 angular_velocity;
  Vec4 linear_velocity;
  Vec4 contact_point;
  Vec4 local_axis;
  Vec4 centre_of_mass;
  std::array<float, 10> impacts{};  // recent impact magnitudes
  float carried = 0.0f;
  float mass = 0.0f;  // positive
  float gain = 0.0f;
  float wobble = 0.0f;  // amplitude of the random tilt of the kick axis
  float span = 0.0f;    // positive: impact magnitude above the threshold that gives the full kick
  float threshold = 0.0f;
  float speed_limit = 0.0f;
  std::uint32_t seed = 0;
};

struct Output {
  Vec4 angular_velocity;
  Vec4 linear_velocity;
  std::array<float, 10> impacts{};
  float carried = 0.0f;
  std::uint32_t seed = 0;
};

std::optional<Error> validate(const Body& body);
[[nodiscard]] Result<Output> calculate(const Body& body);

}  // namespace quor_world::impact_body
