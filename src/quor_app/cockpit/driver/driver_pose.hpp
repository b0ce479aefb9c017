#pragma once

#include <array>
#include <optional>
#include <span>
#include <vector>

#include "quor_app/cockpit/driver/driver.hpp"
#include "quor_app/cockpit/reach/reach.hpp"

// The cockpit driver's pose of a frame: the neutral pose with the steering, reach and lean
// layers added, then hands and feet bent onto their targets.
namespace quor_app::driver {

// The five reach clips' weights at steering position `s`: centre, full negative, full positive,
// half negative, half positive.
std::array<float, 5> reach_weights(float s);

// The layered key pose: neutral, the steering poses by `s` (-1 to 1), the reach clips by
// `reach` (when given and the driver has reach clips) and the lean tracks by `lean`.
std::vector<Key> sums(const Driver& driver, const reach::State* reach, const std::array<float, 12>& lean, float s);

// The pose of a driver seen from outside: the layers of steering alone, in model space.
std::vector<Matrix4> exterior_pose(const Driver& driver, float s);

// A target's matrix in car space under the interior's present node poses; none for a slot the
// poses do not have.
std::optional<Matrix4> target_matrix(const Target& target, std::span<const Matrix4> interior_poses);

// One candidate's solution for a hand: its weight and its upper, mid and end local matrices.
struct Solution {
  float weight = 0.0f;
  std::array<Matrix4, 3> joints{};
};

// The hand's joints as the weighted blend of the solutions' rotations (each turned to the first's
// side of the quaternion sphere), each keeping its present translation in `locals`.
void blend(std::vector<Matrix4>& locals, const Limb& limb, std::span<const Solution> solutions);

// The frame's model-space joint matrices: the layered pose, the feet (right, then left) and the
// hands (right, then left) on their targets. `reach` takes part only with a lever in the cockpit.
std::vector<Matrix4> posed(const Driver& driver, const reach::State* reach, const std::array<float, 12>& lean, float s,
                           std::span<const Matrix4> interior_poses);

}  // namespace quor_app::driver
