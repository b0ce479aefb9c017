#pragma once

#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <span>
#include <vector>

#include "quor_world/body/body_record.hpp"
#include "quor_world/core/error.hpp"
#include "quor_world/core/instructions.hpp"
#include "quor_world/core/vector.hpp"

// A body's two poses: the physical pose, whose origin is the centre of mass and on which the
// dynamics works, and the published pose, whose origin is the body's own origin. This module
// converts between them, integrates the solver's corrections, rotates the inertia tensors into the
// world frame and places attached frames.
namespace quor_world::physical_pose {

inline constexpr std::size_t max_attachments = 64;

// The instruction set the per-body arithmetic runs on.
using quor_world::Instructions;

// A frame fixed to the body. With a zero flag word the frame is the published pose itself.
struct Attachment {
  std::uint32_t flag = 0;
  Mat4 matrix;
};

struct Input {
  std::vector<Attachment> attachments;  // at most 64
  Pose physical;
  Vec4 centre_of_mass;  // offset in body coordinates, w normally 0
  Mat4 inertia;
  Mat4 inverse_inertia;
  Vec4 translation;  // translation correction
  Vec4 angular;      // rotation vector: direction = axis, length = angle in radians
  std::uint8_t reorthonormalize = 0;  // only bit 0 counts
};

struct Output {
  std::vector<Mat4> attachment_frames;
  Pose physical;
  Pose published;
  Mat4 world_inertia;
  Mat4 world_inverse_inertia;
};

// A·B: row i = (B.row2 × A[i][2] + B.row0 × A[i][0]) + (B.row3 × A[i][3] + B.row1 × A[i][1]).
// Every value of a vector or matrix is at most `limit` in the order of `bits << 1` (magnitude,
// with NaN and infinities above every finite value). Every value is tested, with no early exit:
// the poses of every body of every frame are checked this way, and the values are all read anyway.
// `above_limit` gives 1 when some value is above, 0 otherwise: or-ed over several inputs, one test
// answers for all of them.
//
// (w << 1) > limit is the magnitude w & 0x7FFFFFFF above limit >> 1 (w << 1 is twice the
// magnitude, which is below 2^31): both sides fit a signed lane, so four words are compared at
// once with the processor's signed compare, where an unsigned one needs two more operations.
// `above_limit_words` tests `count` words from `words` on as one run, `above_limit` a record.
template <std::size_t count>
std::uint32_t above_limit_words(const void* words, std::uint32_t limit) noexcept {
  typedef std::int32_t Magnitudes __attribute__((vector_size(16)));
  constexpr std::size_t runs_end = count - count % 4;
  const auto* at = static_cast<const unsigned char*>(words);
  const std::int32_t half = static_cast<std::int32_t>(limit >> 1);
  const Magnitudes bound{half, half, half, half};
  Magnitudes above{};
#pragma GCC unroll 16
  for (std::size_t i = 0; i < runs_end; i += 4) {
    Magnitudes w;
    std::memcpy(&w, at + i * sizeof(std::uint32_t), sizeof w);
    above |= (w & 0x7FFFFFFF) > bound;
  }
  std::uint32_t rest = 0;
  for (std::size_t i = runs_end; i < count; ++i) {
    std::uint32_t w;
    std::memcpy(&w, at + i * sizeof(std::uint32_t), sizeof w);
    rest |= (w << 1) > limit ? 1u : 0u;
  }
  return ((above[0] | above[1]) | (above[2] | above[3])) != 0 ? 1u : rest;
}
template <class T>
std::uint32_t above_limit(const T& values, std::uint32_t limit) noexcept {
  static_assert(sizeof(T) % sizeof(std::uint32_t) == 0);
  return above_limit_words<sizeof(T) / sizeof(std::uint32_t)>(&values, limit);
}
template <class T>
bool all_below(const T& values, std::uint32_t limit) noexcept {
  return above_limit(values, limit) == 0;
}

// Inline: the prediction and the world tensors run it for every body of every frame.
inline Mat4 multiply(const Mat4& a, const Mat4& b) noexcept {
  Mat4 out;
  for (std::size_t i = 0; i < 4; ++i) {
    out[i] = (b[2] * a[i][2] + b[0] * a[i][0]) + (b[3] * a[i][3] + b[1] * a[i][1]);
  }
  return out;
}

// v scaled to unit length (table estimate, one refinement), or "degenerate physical basis".
[[nodiscard]] Result<Vec4> normalized(Vec4 v);

// Applies the corrections to the physical pose, re-orthonormalises when asked, then derives the
// published pose and the world tensors.
[[nodiscard]] Result<Output> calculate(const Input& input);
// The frame `calculate` gives `attachment` for the input with that one attachment in place of its
// own (which are not looked at), with the same checks and errors, and nothing kept on the heap.
[[nodiscard]] Result<Mat4> attachment_frame(const Input& input, const Attachment& attachment);
// What `calculate` gives for the input, without the outputs: nothing, or its error. An input
// with no rotation to apply and values too small for any output to overflow is let through
// without the arithmetic.
[[nodiscard]] Result<void> check(const Input& input, Instructions instructions = Instructions::widest);

[[nodiscard]] Result<Output> outputs(const Pose& physical, const Pose& published, const Mat4& inertia, const Mat4& inverse_inertia,
                                     std::span<const Attachment> attachments);
// The published pose from the physical one, then `outputs`.
[[nodiscard]] Result<Output> publish(const Pose& physical, Vec4 centre_of_mass, const Mat4& inertia, const Mat4& inverse_inertia,
                                     std::span<const Attachment> attachments);
// `publish` without attachments, for a physical pose already tested finite (as a prediction
// gives it): the published pose shares its axes, so of the poses only the published origin is
// tested, and the tensors. Written into `out`'s poses and tensors; its frame list is left alone.
// The centre by reference, as the prediction's velocities (pose::predict). `out` overlaps none of
// the inputs.
// `instructions`: the widest set the processor has, or the base set (the tests compare the two).
[[nodiscard]] Result<void> publish_finite(const Pose& physical, const Vec4& centre_of_mass, const Mat4& inertia,
                                          const Mat4& inverse_inertia, Output& out,
                                          Instructions instructions = Instructions::widest);
// The same, written straight into the body record's words of the two poses and the two world
// tensors, as `out`'s were: made in an output first, they were copied there again. Refused, those
// words may hold part of the publication. The inputs overlap none of those words.
[[nodiscard]] Result<void> publish_finite(const Pose& physical, const Vec4& centre_of_mass, const Mat4& inertia,
                                          const Mat4& inverse_inertia, body_record::Record& body,
                                          Instructions instructions = Instructions::widest);
// The physical pose from the published one, then `outputs`.
[[nodiscard]] Result<Output> from_publication(const Pose& published, Vec4 centre_of_mass, const Mat4& inertia,
                                              const Mat4& inverse_inertia, std::span<const Attachment> attachments);

}  // namespace quor_world::physical_pose
