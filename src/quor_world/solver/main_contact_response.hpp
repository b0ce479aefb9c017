#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "quor_world/core/error.hpp"
#include "quor_world/solver/physical_response.hpp"
#include "quor_world/core/vector.hpp"

// The velocity solve of an island's contacts and joints: compact rows are biased against the
// bodies' current velocities, normalised with their exact diagonal and iterated by the row kernel.
namespace quor_world::main_contact_response {

// 48 words: Jacobian 0-15, response 16-31, provisional bias 32, compliance 33, lower 34, upper 35,
// target 36, impulse 37, batch sum 38, softness 39, body A 40, body B 41, scale 43, diagonal 44,
// batch length 45; words 42, 46 and 47 are carried untouched.
using CompactRow = std::array<std::uint32_t, 48>;

namespace word {
inline constexpr std::size_t jacobian = 0;
inline constexpr std::size_t response = 16;
inline constexpr std::size_t bias = 32;
inline constexpr std::size_t compliance = 33;
inline constexpr std::size_t lower = 34;
inline constexpr std::size_t upper = 35;
inline constexpr std::size_t target = 36;
inline constexpr std::size_t impulse = 37;
inline constexpr std::size_t batch_sum = 38;
inline constexpr std::size_t softness = 39;
inline constexpr std::size_t body_a = 40;
inline constexpr std::size_t body_b = 41;
inline constexpr std::size_t scale = 43;
inline constexpr std::size_t diagonal = 44;
inline constexpr std::size_t batch_length = 45;
}  // namespace word

struct Body {
  Mat4 inverse_inertia;  // world frame; rows 0-2 act, row 3 is only checked
  Vec4 linear_velocity;
  Vec4 angular_velocity;
  float inverse_mass = 0.0f;
};

struct Input {
  std::vector<CompactRow> rows;
  std::vector<physical_response::Reference> references;  // one per row
  std::vector<Body> bodies;
  physical_response::SegmentEnds ends{};
  std::uint64_t iterations = 0;
  float compliance_scale = 0.0f;  // g
  float bias_scale = 0.0f;        // h
  float numerator = 0.0f;         // l
};

struct Output {
  std::vector<CompactRow> biased;    // targets from the bias, compliances scaled
  std::vector<CompactRow> prepared;  // normalised, impulses zero
  std::vector<CompactRow> solved;    // prepared, with the solve's impulses and batch sums
  std::vector<physical_response::VelocityPair> velocities;  // change per body
};

// The row as the kernel takes it; body indices and the batch length are widened.
physical_response::Row typed(const CompactRow& row) noexcept;

// The Jacobian dotted with a 16-value velocity record (A linear, A angular, B linear, B angular),
// summed as the kernel sums it; one-body rows use only A.
float projection(const CompactRow& row, const std::array<float, 16>& velocities, bool two_body) noexcept;

Result<Output> calculate(const Input& input);

}  // namespace quor_world::main_contact_response
