#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quor_engine/scene/math.hpp"
#include "quor_tools/geometry/body_geometry.hpp"
#include "quor_world/core/vector.hpp"

// The driving cameras of the player's car as far as the frame presentation needs them: the
// built-in views used when the car brings no camera set, the choice of the shown view, a view's
// shot from the car's state and the lift that carries a view change over the car. Distances are
// metres and angles degrees in the car's frame (x sideways, y up, z forward).
namespace quor_app::camera {

enum class Rig : std::uint8_t { chase, mounted, head };

struct View {
  std::string name;
  std::optional<std::size_t> reverse;  // the look-back view
  Rig rig = Rig::chase;
  bool hidden = false;  // reached only as another view's look-back
  bool disable_driver_head = false;
  float fov = 47.74f;
  std::array<float, 3> position{0.0f, 1.86f, -5.63f};  // the eye
  std::array<float, 3> target{0.0f, 0.0f, 0.0f};       // what a chase view looks at
  float angular_limit = 10.0f;
  float angular_limit_damping = 1.0f;
  std::optional<float> near_plane;  // none: the presentation's default
};

struct Views {
  // "chase_close" (looking back through "chase_close_reverse") and its hidden look-back view.
  static std::vector<View> fallback();
};

// The car's state a shot is taken from.
struct Sample {
  quor_world::Mat4 pose = quor_world::Mat4::identity();  // the shown pose
  quor_world::Vec4 velocity{};
  quor_world::Vec4 angular_velocity{};
  std::optional<quor_tools::body_geometry::CarBox> car_box;

  static Sample from(const quor_world::Mat4& shown, quor_world::Vec4 velocity, quor_world::Vec4 angular_velocity,
                     std::optional<quor_tools::body_geometry::CarBox> car_box);
};

// What a view gives the view camera: its placement in the world, the field of view in radians,
// whether it is a perspective view and its near plane, when it names one.
struct Shot {
  quor_engine::math::Quat rotation{};
  quor_engine::math::Vec3 translation{};
  float fov = 0.0f;
  bool perspective = true;
  std::optional<float> near_plane;
};

// A change between two views in progress.
struct Transition {
  std::size_t target = 0;
  std::size_t previous = 0;
  float elapsed = 0.0f;
  float duration = 0.0f;
  float lift = 0.0f;
};

// What one frame reports about the views: the change it began, the view it committed and the
// view whose first frame it drew, each at most once.
struct FrameEvents {
  std::optional<Transition> change;
  std::optional<std::size_t> commit;
  std::optional<std::size_t> start;
  quor_engine::math::Vec3 eye{};
};

class Cameras {
 public:
  // The first view named `wanted` unless it is hidden, else the first visible view, else view 0.
  // An empty list is given the fallback views.
  static Cameras make(std::vector<View> views, std::string_view wanted, std::optional<std::filesystem::path> save_path);

  // One frame of the shown view for the car `sample` describes. A change of the selected view
  // starts, and (views cut at once here) commits, in the same frame.
  Shot frame(const Sample& sample, FrameEvents& events);

  const std::vector<View>& views() const noexcept { return views_; }
  std::size_t selected() const noexcept { return selected_; }
  std::optional<std::size_t> shown() const noexcept { return shown_; }
  const View& current() const { return views_.at(shown_.value_or(selected_)); }
  // Picks a view to show from the next frame on; an index past the list is ignored.
  void select(std::size_t view);

 private:
  std::vector<View> views_;
  std::vector<std::optional<Shot>> last_shots_;
  std::size_t selected_ = 0;
  std::optional<std::size_t> shown_;
  std::optional<std::filesystem::path> save_path_;
};

// One view's shot of the car.
Shot advance(const View& view, const Sample& sample);

// How far the straight path from `from` to `to` (in the box's space) must rise to clear the car's box
// grown by `half_width` sideways and lengthways: the largest rise over 32 points k/33 of the path.
float transition_lift(const std::array<float, 3>& from, const std::array<float, 3>& to,
                      const std::optional<quor_tools::body_geometry::CarBox>& car_box, float half_width);

}  // namespace quor_app::camera
