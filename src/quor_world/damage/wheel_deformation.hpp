#pragma once

#include <array>
#include <cstdint>

#include "quor_world/core/error.hpp"
#include "quor_world/core/vector.hpp"
#include "quor_world/deformation/deformation_grid.hpp"

// The four wheels follow the deformed body: each wheel's hub is shifted and its axle tilted by the
// lattice's displacement around it, and a wheel pushed far enough is damaged and runs on its
// smaller damaged radius from then on.
namespace quor_world::wheel_deformation {

struct Wheel {
  Vec4 position;               // the centred rest position
  float radius = 0.0f;         // nominal
  float second_radius = 0.0f;  // above 0
  float damaged_radius = 0.0f;
};

// Five (angle, radius) samples of the wheel's outline.
using RadiusSamples = std::array<float, 10>;

struct Descriptor {
  deformation_grid::Grid grid;
  Vec4 reference_shift;        // subtracted from each wheel position
  float front_threshold = 0.0f;  // hub displacement that damages a wheel with z above 0
  float rear_threshold = 0.0f;   // ... and the others
  float angle_scale = 0.0f;      // h
  float half_angle_limit = 0.0f; // L, degrees
  std::array<std::uint8_t, 4> damaged{};
  std::array<Vec4, 4> hub_shifts{};
  std::array<float, 4> tilt_angles{};
  std::array<Mat4, 4> rotations{};
  std::array<RadiusSamples, 4> radius_samples{};
  std::array<Wheel, 4> wheels{};
  std::uint8_t lattice_in_use = 0;
};

// What the wheels become (written back in this order).
struct Output {
  std::array<std::uint8_t, 4> damaged{};
  std::array<Vec4, 4> hub_shifts{};
  std::array<float, 4> tilt_angles{};
  std::array<Mat4, 4> rotations{};
  std::array<RadiusSamples, 4> radius_samples{};
};

[[nodiscard]] Result<Output> calculate(const Descriptor& descriptor);

// `vector` scaled to unit length over all four lanes.
[[nodiscard]] Result<Vec4> normalized(Vec4 vector);

}  // namespace quor_world::wheel_deformation
