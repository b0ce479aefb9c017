#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "quor_app/camera/camera_spring.hpp"
#include "quor_app/core/result.hpp"
#include "quor_engine/scene/math.hpp"
#include "quor_formats/vehicle/vehicle_views.hpp"
#include "quor_tools/geometry/body_geometry.hpp"
#include "quor_world/core/vector.hpp"

// The driving cameras of the player's car: its views with every rig parameter resolved, the
// built-in views used when the car brings no usable camera set, the choice of the shown view and
// the change between two views. Distances are metres, angles degrees, speeds metres per second
// and times seconds, in the car's frame (x sideways, y up, z forward).
namespace quor_app::camera {

enum class Rig : std::uint8_t { chase, mounted, head };

using Vector = std::array<float, 3>;

struct Chase {
  float fov = 47.74f;
  float lag_minimum = 3.0f;
  float lag_maximum = 7.0f;
  float angular_limit = 10.0f;
  float angular_limit_damping = 1.0f;
  Vector position{0.0f, 1.86f, -5.63f};  // the eye
  Vector target{0.0f, 0.0f, 0.0f};       // what the view looks at
  float close_follow_forwards_roll_damp = 0.08f;
  float close_follow_y_scale = 5.0f;
  float close_follow_y_clamp = 0.22f;
  float roll_angle = 9.49f;
  float minimum_roll_speed = 0.0f;
  float maximum_roll_speed = 50.0f;
  float max_roll_per_second = 30.0f;
  bool invert_roll = false;
  float tilt_fallback = 0.0f;
  float minimum_tilt_speed = 0.0f;
  float maximum_tilt_speed = 20.0f;
  float gear_up_drop_back = 0.117f;
  float gear_up_drop_back_overall_time = 1.4f;
  float gear_up_drop_back_initial_time = 0.4f;
  float susp_scale = 3.0f;
  float susp_mix_scale = 0.8f;
  float susp_dead_zone = 0.1f;
};

enum class Mount : std::uint8_t { bumper, bonnet, other };

// A camera fixed to the body: bumper, bonnet, roof and the like.
struct Mounted {
  Mount mount = Mount::other;  // from the view's name, exactly "bumper" or "bonnet"
  float fov = 60.0f;
  float near_plane = 0.2f;
  float yaw = 0.0f;
  float pitch = 0.0f;
  float roll = 0.0f;
  Vector offset{0.0f, 2.0f, -5.0f};
  Vector axis_scale{0.0f, 0.0f, 0.0f};
  float maximum_shift = 0.05f;
  float movement_speed = 15.0f;
  float final_movement_scale = 0.0f;
  bool offset_only = false;
  Vector axis_scale_for_tilt{0.2f, 0.2f, 0.2f};
  Vector twist_scale{0.0f, 0.0f, 0.0f};
  float tilt_distance = 5.0f;
  float shake_angle = 0.0f;
  float shake_damping = 0.0f;
  float shake_min_speed = 0.0f;
  float shake_max_speed = 0.0f;
  float shake_scale_x = 0.0f;
  float shake_scale_y = 0.0f;
  float shake_rotation_speed = 0.0f;
  bool high_res_interior = false;
};

// The driver's-eye cockpit view.
struct Head {
  float fov = 60.0f;
  float near_plane = 0.2f;
  Vector position{1.0f, 0.61f, -0.12f};
  float tilt = 0.0f;
  float body_length = 0.01f;
  float max_body_offset_scale_side = 1.0f;
  float max_body_offset_scale_up = 0.0f;
  float body_damping = 0.7f;
  float body_inertia = 0.1f;
  float body_centering_force = 0.6f;
  float max_body_offset = 0.1f;
  float head_damping = 0.7f;
  float head_inertia = 0.2f;
  float head_centering_force = 0.6f;
  float max_head_offset = 0.1f;
  float max_head_look = 90.0f;
};

struct View {
  std::string name;
  std::optional<std::size_t> reverse;  // the look-back view
  std::variant<Chase, Mounted, Head> rig;
  bool hidden = false;  // reached only as another view's look-back
  bool disable_driver_head = false;

  Rig kind() const noexcept { return static_cast<Rig>(rig.index()); }
  float fov() const noexcept;
  // Mounted and head views name their near plane; chase views leave it to the presentation.
  std::optional<float> near_plane() const noexcept;

  // The view of a definition's entry: every parameter looked up by name and type, a missing
  // one or one of another type taking its default. `reverse` is left to the list.
  static View resolve(const quor_formats::vehicle_views::View& definition);
};

struct Views {
  // "chase_close" (looking back through "chase_close_reverse") and its hidden look-back view.
  static std::vector<View> fallback();
};

// The car's views from the bytes of its "cameras.xml"; `path` names the file in the message of
// a reader error. Fails when a look-back names no view or every view is hidden.
Result<std::vector<View>> definition(std::span<const std::uint8_t> bytes, std::string_view path);

// The player's field-of-view settings in degrees, added to the views' own: cockpit for head
// views, bonnet for mounted views, chase for chase views.
struct Fov {
  float cockpit = 0.0f;
  float bonnet = 0.0f;
  float chase = 0.0f;

  bool operator==(const Fov&) const = default;
};

// "Fov{cockpit: 0, bonnet: 5, chase: -2.5}": the structure form of trace records.
std::string text(const Fov& fov);

// The car's state a shot is taken from, between the two ticks around the frame.
struct Sample {
  quor_world::Mat4 pose = quor_world::Mat4::identity();  // the shown pose: rows are the axes and origin
  quor_world::Vec4 velocity{};
  quor_world::Vec4 angular_velocity{};
  std::optional<quor_tools::body_geometry::CarBox> car_box;
  float speed = 0.0f;
  float steer = 0.0f;                           // -1 (left) .. 1 (right)
  std::array<float, 2> look{};                  // the head view's look input (x, y), -1 .. 1
  std::optional<std::int32_t> gear;             // none: the car gives no gear
  std::optional<float> since_upshift;           // seconds since the last upshift, when known
  bool spinning = false;                        // the later tick's second flag: the car is out of control

  static Sample from(const quor_world::Mat4& shown, quor_world::Vec4 velocity, quor_world::Vec4 angular_velocity,
                     std::optional<quor_tools::body_geometry::CarBox> car_box);
  // Between two tick states at t in [0, 1]: the rotation slerped, the rest lerped, the gear, the
  // upshift time and the flag taken from the later tick.
  static Sample from(const Sample& earlier, const Sample& later, float t);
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

// The knock of sudden speed changes: a timer, its envelope and a stiff spring on the car's
// movement.
struct Knock {
  std::optional<quor_engine::math::Vec3> previous_position;
  float timer = 0.0f;
  float previous_speed = 0.0f;
  float envelope = 0.0f;
  camera_spring::Spring spring;
};

// The car's spin, which a chase view follows more loosely while it lasts.
struct Spin {
  float previous = 0.0f;
  int hold = 0;        // steps left of the hold after a sudden change
  int spinning = 0;    // steps spent spinning
  float blend = 1.2f;  // 1.2 calm .. 1.8 spinning
  std::optional<quor_engine::math::Quat> frame;  // the car's frame captured when the spin began
};

// What a view keeps from frame to frame; empty until its first frame.
struct RigState {
  bool started = false;
  std::optional<quor_engine::math::Vec3> eye;  // a chase view's trailing eye
  camera_spring::Spring lag;   // a mounted view's movement
  camera_spring::Spring body;  // the cockpit view's body
  camera_spring::Spring head;  // and its head on the body
  Knock knock;
  Spin spin;
  float drop_back = 0.0f;  // the drop-back envelope h
  float time = 0.0f;       // seconds shown, for the shake
  float shake_total = 0.0f;
  std::optional<quor_engine::math::Vec3> anchor;  // the cockpit's last head anchor
  std::array<float, 2> look{};
  float yaw = 0.0f;    // degrees
  float pitch = 0.0f;  // degrees
};

// A change between two views in progress.
struct Transition {
  std::size_t target = 0;
  std::size_t previous = 0;
  float elapsed = 0.0f;
  float duration = 0.0f;
  float lift = 0.0f;
};

// How long a change of view blends the two shots.
inline constexpr float change_seconds = 0.4f;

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
  // An empty list is given the fallback views. Every optional field starts empty, the Fov at zero.
  static Cameras make(std::vector<View> views, std::string_view wanted, std::optional<std::filesystem::path> save_path);

  // One frame of `dt` seconds of the shown view for the car `sample` describes. A change of the
  // selected view begins a blend from the old view's last shot; it commits once the blend ends.
  Shot frame(const Sample& sample, FrameEvents& events, float dt);

  const std::vector<View>& views() const noexcept { return views_; }
  std::size_t selected() const noexcept { return selected_; }
  std::optional<std::size_t> shown() const noexcept { return shown_; }
  const View& current() const { return views_.at(shown_.value_or(selected_)); }
  const std::optional<Transition>& transition() const noexcept { return transition_; }
  const std::optional<std::filesystem::path>& save_path() const noexcept { return save_path_; }
  const RigState& rig_state(std::size_t view) const { return states_.at(view); }
  const std::optional<Shot>& last_shot(std::size_t view) const { return last_shots_.at(view); }
  // Picks a view to show from the next frame on; an index past the list is ignored.
  void select(std::size_t view);

  // The fixed camera rate in frames per second, when one is set.
  std::optional<float> clock;
  Fov fov;

 private:
  std::vector<View> views_;
  std::vector<RigState> states_;
  std::vector<std::optional<Shot>> last_shots_;
  std::size_t selected_ = 0;
  std::optional<std::size_t> shown_;
  std::optional<Transition> transition_;
  std::optional<std::filesystem::path> save_path_;
  float carried_ = 0.0f;  // frame time not yet stepped at the fixed camera rate
};

// One frame of one view: the view's rig run `steps` times over `dt` seconds in all (the fixed
// camera rate's sub-steps; 1 without it), the shot written to `out`. Allocates nothing.
void advance(Shot& out, const View& view, RigState& state, const Sample& sample, int steps, const Fov& fov, float dt);

// The same rig for a replayed car: one step of `dt`.
Shot shot(const View& view, RigState& state, const Sample& sample, const Fov& fov, float dt);

// How far the straight path from `from` to `to` (in the box's space) must rise to clear the car's box
// grown by `half_width` sideways and lengthways: the largest rise over 32 points k/33 of the path.
float transition_lift(const std::array<float, 3>& from, const std::array<float, 3>& to,
                      const std::optional<quor_tools::body_geometry::CarBox>& car_box, float half_width);

}  // namespace quor_app::camera
