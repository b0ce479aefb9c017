#pragma once

#include <array>
#include <cstdint>
#include <variant>

#include "quor_world/deformation/deformation_settle.hpp"
#include "quor_world/core/error.hpp"
#include "quor_world/core/vector.hpp"

// Decides whether one contact of a deforming body is strong enough to deform it and, when it is,
// settles the deformation and expresses the contact's direction and point in the deformation frame.
namespace quor_world::contact_preparation {

struct Input {
  deformation_settle::Input settle;
  Vec4 normal;
  Vec4 velocity;  // relative velocity at the contact
  std::array<float, 3> point{};
  Mat4 transform;  // pose of the deformation frame
  float impact_speed = 0.0f;  // m/s
  std::array<float, 16> speed_curve{};  // samples at 0, 10, ... 150 of impact speed × 2.232
  float factor_a = 0.0f;  // factor_a × factor_b × factor_c is the mass term
  float factor_b = 0.0f;
  float factor_c = 0.0f;
  float divisor = 0.0f;
  float curve_gain = 0.0f;
  std::uint8_t inactive = 0;  // 1: never activate
};

struct NotActivated {
  float ratio = 0.0f;
};

struct Activated {
  deformation_settle::Output settle;
  Vec4 point;      // in the deformation frame
  Vec4 direction;  // in the deformation frame
  float ratio = 0.0f;
  float ratio_again = 0.0f;  // the ratio a second time, as the record carries it
};

using Prepared = std::variant<NotActivated, Activated>;

// Uses the deformation world's settle step.
[[nodiscard]] Result<Prepared> calculate(const Input& input);
// The same with the settle step reached through `settle`.
[[nodiscard]] Result<Prepared> calculate(const Input& input, const deformation_settle::Service& settle);
// The same with the settle made into lists the caller keeps: an activation's settled lattice is in
// `settled`, its `Activated::settle` left empty. The input's settle mode is set for the settle and
// put back, so the lattice is not copied.
[[nodiscard]] Result<Prepared> calculate_in(Input& input, const deformation_settle::Service& settle,
                                            deformation_settle::Output& settled, deformation_settle::Scratch& scratch);

}  // namespace quor_world::contact_preparation
