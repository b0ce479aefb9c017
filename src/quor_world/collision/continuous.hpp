#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>

#include "quor_world/collision/box_contacts.hpp"
#include "quor_world/collision/convex_distance.hpp"
#include "quor_world/core/error.hpp"
#include "quor_world/collision/round_contacts.hpp"
#include "quor_world/core/vector.hpp"

// Swept collision of prop pieces: a convex hull moving in a straight line (keeping its rotation)
// against one fixed box or round shape, by a ray cast of the hull's position into the set of
// positions at which it touches the shape. Around it, the small operations of the props'
// continuous pass: the step record of a body, its centre-of-mass correction, a velocity response,
// the mean of points and a normalisation.
namespace quor_world::continuous {

enum class FixedKind : std::uint32_t { box = 0, round = 1 };

struct Fixed {
  FixedKind kind = FixedKind::box;
  box_contacts::BoxShape box{};          // kind 0
  round_contacts::RoundShape round{};    // kind 1: a disk or a wheel cylinder

  static Fixed of_box(const box_contacts::BoxShape& b) { return {FixedKind::box, b, {}}; }
  static Fixed of_round(const round_contacts::RoundShape& r) { return {FixedKind::round, {}, r}; }

  // The shape's point furthest along d (ties to the earlier box corner).
  Vec4 support(const Vec4& direction) const;
};

struct Hit {
  std::uint32_t tag = 0;  // 0 = no hit, 1 = hit
  Vec4 point{};           // the hull's position at the time of impact
  Vec4 normal{};          // unit, from the shape toward the hull
  float fraction = 0.0f;  // of the motion, 0 to 1
};

struct RaySimplex {
  std::array<Vec4, 4> w{};        // x − p
  std::array<Vec4, 4> support{};  // p
  std::array<float, 4> lengths{};
  std::uint8_t count = 0;
  float largest = 0.0f;

  void clear() noexcept {
    count = 0;
    largest = 0.0f;
  }
  // The point of the simplex nearest to the origin, dropping the points that do not support it.
  // False when no usable point is left (or the tetrahedron is degenerate).
  bool closest(Vec4& v);
};

// The hull keeps the start pose's rotation and moves by end position − start position. The cached
// normal is the caller's, kept per hull-shape pair.
[[nodiscard]] Result<Hit> sweep_fixed(const convex_distance::Hull& hull, const Pose& start, const Pose& end, const Fixed& fixed,
                                      const convex_distance::ContactDirections& directions, Vec4& cached_normal);

// The track world's ray cast against one triangle: the vertex with the greatest dot with d, the
// third only when strictly greater than the better of the first two, the first winning a tie
// with the second.
Vec4 triangle_support(const std::array<Vec4, 3>& triangle, const Vec4& direction);

constexpr Vec4 sub(const Vec4& a, const Vec4& b) noexcept { return a - b; }

// (mean x, mean y, mean z, 1); none for an empty list.
std::optional<Vec4> mean(std::span<const Vec4> points);

inline constexpr std::size_t step_record_size = 40;
using StepRecord = std::array<float, step_record_size>;

// From a body record: the published pose moved back by the centre of mass's displacement since
// before the last prediction, that displacement, the earlier centre of mass, the published pose.
StepRecord step(std::span<const std::uint32_t> body);

// Moves the body's centre of mass to `centre` and republishes its poses and world tensors.
[[nodiscard]] Result<void> apply(std::span<std::uint32_t> body, const Vec4& centre);

// The velocity after a response along the contact normal n with factor k, or none when u does
// not approach along n.
std::optional<Vec4> response(const Vec4& normal, float factor, const Vec4& velocity, const Vec4& base, float scale);

// Unit length from a table estimate and one refinement; a zero vector stays zero.
Vec4 normalize(const Vec4& v);

}  // namespace quor_world::continuous
