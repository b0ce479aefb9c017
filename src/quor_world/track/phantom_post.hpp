#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <utility>

#include "quor_world/core/error.hpp"
#include "quor_world/body/physical_pose.hpp"
#include "quor_world/core/vector.hpp"

// Thin track-side posts that cars knock over without a rigid-body solve: each is a segment
// standing on a fixed base point. Once per step, for each post near a car, the prop world sets the
// segment from the post's pose, sweeps the car's box along its motion pushing the segment out of
// it, turns the post's body about its base by the change of direction and writes the new pose.
namespace quor_world::phantom_post {

struct Post {
  Vec4 bounds_min{};
  Vec4 bounds_max{};
  Vec4 base{};
  Vec4 top{};
  Vec4 centre{};
  Vec4 axis{};  // unit, base to top
  float half_length = 0.0f;
  std::uint8_t hit = 0;  // set when a push moved the post
};

// The obstacle: an oriented box.
struct CarBox {
  std::array<Vec4, 3> axes{};  // unit rows
  Vec4 centre{};
  Vec4 half_extents{};  // x, y, z used
};

struct Bounds {
  Vec4 min{};
  Vec4 max{};
};

struct SweepResult {
  std::uint8_t turned = 0;
  Vec4 axis{};  // the rotation axis when turned, else the new post axis
  float cosine = 0.0f;
};

struct Penetration {
  bool hit = false;
  Vec4 push{};
};

// The most sub-steps a sweep takes. One step covers 0.3 units of the car's travel; a teleport
// would otherwise ask for any number of them.
inline constexpr std::int32_t max_sweep_steps = 64;

// The segment from its base and centre: the top lies as far beyond the centre as the base before it.
void refresh(Post& post, const Vec4& base, const Vec4& centre);

// (row3 p.w + row1 p.y) + (row2 p.z + row0 p.x)
Vec4 pivot(const Vec4& local, const Pose& pose);

// Covers the box at the pose's position and at that position minus the motion.
Bounds swept_bounds(const Pose& pose, const std::array<float, 3>& half_extents, const std::array<float, 3>& motion);

// Sweeps the car box from its previous centre to its current one in steps of about 0.3, pushing
// the post at each. None when the bounds are apart, nothing moved the post, or the post or motion
// is unusable (a zero-length post, a non-finite motion).
std::optional<SweepResult> sweep(Post& post, const CarBox& car, const Vec4& previous_centre,
                                 const Bounds& car_swept_bounds);

// Up to three passes of pushing the segment out of the box by turning it about its base.
void push(Post& post, const CarBox& car);

// Whether segment and box overlap, and the smallest push out over the three face axes and the
// three cross axes.
Penetration penetration(const Post& post, const CarBox& car);

// The segment point nearest the box, and the box point nearest that.
std::pair<Vec4, Vec4> closest(const Vec4& start, const Vec4& end, const CarBox& car);

// The pose turned by acos(cosine) about the unit axis through the pivot.
Pose turn_body(const Pose& pose, const Vec4& pivot_point, const Vec4& axis, float cosine);

// Writes the pose (w lanes forced to 0, 0, 0, 1) and the poses and tensors derived from it into
// the body record.
[[nodiscard]] Result<physical_pose::Output> place(std::span<std::uint32_t> body, const Pose& pose);

}  // namespace quor_world::phantom_post
