#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <span>

#include "quor_app/core/result.hpp"
#include "quor_formats/display/osd.hpp"

// Answers the results screens' layout takes from the animated front-end scenes at chosen times:
// a node's animated local transform and world position, the camera pose a screen settles into,
// and the destination of a simple three-key slide. Pure functions over the scene as read.
namespace quor_app::results_art {

using Point = std::array<float, 3>;

struct Pose {
  float time = 0.0f;  // seconds into the animation
  Point eye{};        // the camera node's world position
  Point target{};     // the target node's world position
  float fov = 45.0f;  // vertical, degrees
  friend bool operator==(const Pose&, const Pose&) = default;
};

// The error of a candidate time whose camera and target lie together.
inline constexpr float unusable_error = 3.4028235e38f;

// A node's local matrix with the channels that target it applied at `t`, in channel order: of
// each channel with exactly three curves, translation sets the translation, rotation the
// rotation (Z then Y then X Euler angles, radians), scale the scale; other channels change
// nothing.
quor_formats::osd::Matrix animated(const quor_formats::osd::Matrix& local,
                                   std::span<const quor_formats::osd::Channel* const> channels, float t);

// The world position of a node at `t`, each node of its chain animated. Refused for a node (or
// a parent) outside the scene and for a chain of parents that loops.
[[nodiscard]] Result<Point> world_at(const quor_formats::osd::Scene& scene, const quor_formats::osd::Animation& animation,
                                     std::size_t node, float t);

// The camera pose at `t`: the field of view from the camera node's first field-of-view channel,
// else from the scene's first camera on that node, else 45 degrees.
[[nodiscard]] Result<Pose> pose_at(const quor_formats::osd::Scene& scene, const quor_formats::osd::Animation& animation,
                                   std::size_t camera, std::size_t target, float t);

// The pose the screen settles into: among the key times of the subject's translation channels,
// the first at or after 0 where the subject lies on the line of sight at the target's distance
// (relative error below 0.01), else the time of the smallest error; 0 without keys.
[[nodiscard]] Result<Pose> pose(const quor_formats::osd::Scene& scene, const quor_formats::osd::Animation& animation,
                                std::size_t subject, std::size_t camera, std::size_t target);

// The relative error of the subject's place at `t` (see `pose`).
[[nodiscard]] Result<float> settle_error(const quor_formats::osd::Scene& scene, const quor_formats::osd::Animation& animation,
                                         std::size_t subject, std::size_t camera, std::size_t target, float t);

// For a translation channel of three curves of three keys each that starts (at time 0) within
// 0.01 of `point` on every axis: its second keys' values.
std::optional<Point> slide(const quor_formats::osd::Channel& channel, const Point& point);

}  // namespace quor_app::results_art
