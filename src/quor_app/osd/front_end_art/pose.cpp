/*
 * Samples an animated scene at a given time to find world positions, a camera pose and the moment
 * a screen settles. `pose` gathers the subject's key times, rates them with `settle_error` and
 * hands the chosen one to `pose_at`. Both of those rest on `world_at`, which walks up the parents
 * and combines the matrices that `animated` makes. Nothing is cached, and a bad index or a looping
 * parent chain is passed up as a failure through QUOR_TRY.
 */
#include "quor_app/osd/front_end_art/pose.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <compare>
#include <vector>

#include <fmt/format.h>

#include "quor_engine/scene/math.hpp"

namespace quor_app::results_art {

namespace osd = quor_formats::osd;
using quor_engine::math::Quat;
using quor_engine::math::Vec3;

namespace {

// Matrices are stored column by column: columns 0 to 2 are the axes and column 3, at indices 12 to
// 14, is the translation.
Vec3 column(const osd::Matrix& m, std::size_t c) { return {m[c * 4], m[c * 4 + 1], m[c * 4 + 2]}; }
Vec3 vec(const Point& p) { return {p[0], p[1], p[2]}; }

// The rightmost factor acts first, so a vector is turned about x, then y, then z.
Quat euler(float x, float y, float z) {
  return Quat::from_axis_angle({0, 0, 1}, z) * Quat::from_axis_angle({0, 1, 0}, y) * Quat::from_axis_angle({1, 0, 0}, x);
}

bool targets(const osd::Channel& channel, const osd::Node& node) {
  return channel.target == node.id || channel.target == node.name();
}

std::vector<const osd::Channel*> channels_of(const osd::Animation& animation, const osd::Node& node) {
  std::vector<const osd::Channel*> out;
  for (const auto& channel : animation.channels) {
    if (targets(channel, node)) out.push_back(&channel);
  }
  return out;
}

Result<void> inside(const osd::Scene& scene, std::size_t node) {
  if (node < scene.nodes.size()) return {};
  return fail(fmt::format("node {} is outside the scene's {} nodes", node, scene.nodes.size()));
}

// A total order even when a NaN is among the values, which plain `<` is not; sorting needs a
// consistent comparison.
bool total_less(float a, float b) { return std::strong_order(a, b) == std::strong_ordering::less; }

}  // namespace

osd::Matrix animated(const osd::Matrix& local, std::span<const osd::Channel* const> channels, float t) {
  // The matrix is split into scale, rotation and translation so that a channel can replace one
  // part and leave the other two as they were.
  Vec3 scale{length(column(local, 0)), length(column(local, 1)), length(column(local, 2))};
  // An axis of zero length is left as it is, which avoids a division by zero.
  const auto unit = [](Vec3 v, float s) { return s > 0.0f ? v * (1.0f / s) : v; };
  Quat rotation = Quat::from_basis(unit(column(local, 0), scale.x), unit(column(local, 1), scale.y),
                                   unit(column(local, 2), scale.z));
  Vec3 translation = column(local, 3);
  for (const osd::Channel* channel : channels) {
    if (channel == nullptr || channel->curves.size() != 3) continue;
    const Vec3 v{channel->curves[0].sample(t), channel->curves[1].sample(t), channel->curves[2].sample(t)};
    switch (channel->semantic) {
      case osd::Semantic::Translation: translation = v; break;
      case osd::Semantic::RotationEuler: rotation = euler(v.x, v.y, v.z); break;
      case osd::Semantic::Scale: scale = v; break;
      default: break;
    }
  }
  // The scale acts along the node's own axes before the rotation turns them. With scale (2, 2, 2)
  // and no rotation the columns are (2, 0, 0), (0, 2, 0) and (0, 0, 2).
  const Vec3 axes[3] = {rotation * Vec3{scale.x, 0, 0}, rotation * Vec3{0, scale.y, 0}, rotation * Vec3{0, 0, scale.z}};
  osd::Matrix out = osd::identity;
  for (std::size_t c = 0; c < 3; ++c) {
    out[c * 4] = axes[c].x;
    out[c * 4 + 1] = axes[c].y;
    out[c * 4 + 2] = axes[c].z;
  }
  out[12] = translation.x;
  out[13] = translation.y;
  out[14] = translation.z;
  return out;
}

Result<Point> world_at(const osd::Scene& scene, const osd::Animation& animation, std::size_t node, float t) {
  QUOR_TRY(inside(scene, node));
  std::vector<std::size_t> chain{node};
  while (const auto parent = scene.nodes[chain.back()].parent) {
    // Checked before the push, because the loop condition indexes the nodes with the last entry of
    // the chain.
    if (*parent >= scene.nodes.size()) {
      return fail(fmt::format("node {} has parent {} outside the scene's {} nodes", chain.back(), *parent, scene.nodes.size()));
    }
    // A chain without a loop holds each node at most once, so more entries than nodes proves a
    // loop. With 3 nodes and node 2 as its own parent, the chain reaches 4 entries and is then
    // refused.
    if (chain.size() > scene.nodes.size()) return fail(fmt::format("the parents of node {} loop", node));
    chain.push_back(*parent);
  }
  osd::Matrix world = osd::identity;
  // The chain was gathered from the node upwards, so it is walked backwards to apply the root
  // first and the node last.
  for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
    const osd::Node& n = scene.nodes[*it];
    const auto channels = channels_of(animation, n);
    world = osd::compose(world, animated(n.local, channels, t));
  }
  return Point{world[12], world[13], world[14]};
}

Result<Pose> pose_at(const osd::Scene& scene, const osd::Animation& animation, std::size_t camera, std::size_t target,
                     float t) {
  // `camera` indexes the nodes directly below, before `world_at` would check it.
  QUOR_TRY(inside(scene, camera));
  QUOR_TRY(inside(scene, target));
  Pose out;
  out.time = t;
  const osd::Node& camera_node = scene.nodes[camera];
  // A channel without curves is passed over, so a later one can still match and `front()` has a
  // curve to return.
  const auto fov_channel = std::ranges::find_if(animation.channels, [&](const osd::Channel& c) {
    return c.semantic == osd::Semantic::Fov && !c.curves.empty() && targets(c, camera_node);
  });
  if (fov_channel != animation.channels.end()) {
    out.fov = fov_channel->curves.front().sample(t);
  } else if (const auto scene_camera = std::ranges::find(scene.cameras, camera, &osd::Camera::node);
             scene_camera != scene.cameras.end()) {
    out.fov = scene_camera->fov;
  }
  QUOR_TRY(out.eye, world_at(scene, animation, camera, t));
  QUOR_TRY(out.target, world_at(scene, animation, target, t));
  return out;
}

Result<float> settle_error(const osd::Scene& scene, const osd::Animation& animation, std::size_t subject, std::size_t camera,
                           std::size_t target, float t) {
  QUOR_TRY(const Point a, world_at(scene, animation, camera, t));
  QUOR_TRY(const Point b, world_at(scene, animation, target, t));
  QUOR_TRY(const Point c, world_at(scene, animation, subject, t));
  const Vec3 d = vec(b) - vec(a);
  const float l = length(d);
  // Too short a line of sight gives no usable direction. The huge error makes such a time lose to
  // one with an ordinary error.
  if (l < 1e-4f) return unusable_error;
  // Projects the subject onto the line of sight and compares that length with the target's
  // distance. With the camera at the origin, the target at z 10 and the subject at z 10.05, the
  // error is 0.05 / 10 = 0.005. An offset square to the line does not change it.
  return std::fabs(dot(vec(c) - vec(a), d * (1.0f / l)) - l) / l;
}

Result<Pose> pose(const osd::Scene& scene, const osd::Animation& animation, std::size_t subject, std::size_t camera,
                  std::size_t target) {
  QUOR_TRY(inside(scene, subject));
  std::vector<float> times;
  for (const osd::Channel* channel : channels_of(animation, scene.nodes[subject])) {
    if (channel->semantic != osd::Semantic::Translation) continue;
    for (const auto& curve : channel->curves) {
      for (const auto& key : curve.keys) times.push_back(key.time);
    }
  }
  // Sorting makes the first match the earliest one and brings repeats together for `unique`.
  // Repeats are compared by their bits, so -0.0 and 0.0 remain two entries.
  std::ranges::sort(times, total_less);
  const auto repeats = std::ranges::unique(times, [](float a, float b) { return std::bit_cast<std::uint32_t>(a) == std::bit_cast<std::uint32_t>(b); });
  times.erase(repeats.begin(), repeats.end());

  std::optional<float> settle;
  std::optional<std::pair<float, float>> best;  // (error, time)
  for (const float t : times) {
    QUOR_TRY(const float error, settle_error(scene, animation, subject, camera, target, t));
    if (t >= 0.0f && error < 0.01f) {
      settle = t;
      break;
    }
    // Only a strictly smaller error replaces the best, so the earlier time wins a tie. Negative
    // times count here, though they cannot end the search above.
    if (!best || total_less(error, best->first)) best = std::pair{error, t};
  }
  if (!settle) settle = best ? best->second : 0.0f;
  return pose_at(scene, animation, camera, target, *settle);
}

std::optional<Point> slide(const osd::Channel& channel, const Point& point) {
  if (channel.semantic != osd::Semantic::Translation || channel.curves.size() != 3) return std::nullopt;
  for (const auto& curve : channel.curves) {
    // Guarantees that the middle key read at the end exists on each axis.
    if (curve.keys.size() != 3) return std::nullopt;
  }
  float worst = 0.0f;
  for (std::size_t i = 0; i < 3; ++i) worst = std::max(worst, std::fabs(channel.curves[i].sample(0.0f) - point[i]));
  // The bound applies to the worst single axis and is strict: an offset of 0.009 on all three
  // passes, one of 0.01 on a single axis does not.
  if (!(worst < 0.01f)) return std::nullopt;
  return Point{channel.curves[0].keys[1].value, channel.curves[1].keys[1].value, channel.curves[2].keys[1].value};
}

}  // namespace quor_app::results_art
