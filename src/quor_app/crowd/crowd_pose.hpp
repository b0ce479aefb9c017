#pragma once

#include <array>
#include <string>

// The pose source's inputs that other crowd modules produce.
namespace quor_app::crowd_pose {

// One sampled animation channel: the node it drives and its value, a rotation quaternion
// (x, y, z, w) or a translation (x, y, z; the fourth lane is ignored).
struct PoseChannel {
  std::string target;
  std::array<float, 4> value{};
  bool rotation = false;

  bool operator==(const PoseChannel&) const = default;
};

}  // namespace quor_app::crowd_pose
