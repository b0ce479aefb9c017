#include "quor_app/camera/cameras.hpp"

#include <algorithm>
#include <cmath>
#include <utility>

#include "quor_engine/scene/transform.hpp"

namespace quor_app::camera {

namespace {

namespace math = quor_engine::math;

constexpr float degrees = 0.017453292f;

math::Vec3 v3(quor_world::Vec4 v) { return {v.x, v.y, v.z}; }
math::Vec3 v3(const std::array<float, 3>& v) { return {v[0], v[1], v[2]}; }

// A point of the car's frame placed by the pose (its rows are the axes and the origin).
math::Vec3 place(const quor_world::Mat4& pose, const std::array<float, 3>& p) {
  return v3(pose[0]) * p[0] + v3(pose[1]) * p[1] + v3(pose[2]) * p[2] + v3(pose[3]);
}

View chase(std::string name, float z) {
  View v;
  v.name = std::move(name);
  v.rig = Rig::chase;
  v.fov = 45.0f;
  v.position = {0.0f, 3.0f, z};
  v.target = {0.0f, 1.0f, 0.0f};
  v.angular_limit = 10.0f;
  v.angular_limit_damping = 1.0f;
  return v;
}

}  // namespace

std::vector<View> Views::fallback() {
  std::vector<View> views{chase("chase_close", -9.0f), chase("chase_close_reverse", 9.0f)};
  views[0].reverse = 1;
  views[1].hidden = true;
  return views;
}

Sample Sample::from(const quor_world::Mat4& shown, quor_world::Vec4 velocity, quor_world::Vec4 angular_velocity,
                    std::optional<quor_tools::body_geometry::CarBox> car_box) {
  return Sample{shown, velocity, angular_velocity, std::move(car_box)};
}

Cameras Cameras::make(std::vector<View> views, std::string_view wanted, std::optional<std::filesystem::path> save_path) {
  Cameras c;
  c.views_ = views.empty() ? Views::fallback() : std::move(views);
  c.last_shots_.resize(c.views_.size());
  c.save_path_ = std::move(save_path);
  const auto named = std::find_if(c.views_.begin(), c.views_.end(), [&](const View& v) { return v.name == wanted; });
  const auto visible = std::find_if(c.views_.begin(), c.views_.end(), [](const View& v) { return !v.hidden; });
  if (named != c.views_.end() && !named->hidden) {
    c.selected_ = static_cast<std::size_t>(named - c.views_.begin());
  } else if (visible != c.views_.end()) {
    c.selected_ = static_cast<std::size_t>(visible - c.views_.begin());
  }
  return c;
}

void Cameras::select(std::size_t view) {
  if (view < views_.size()) selected_ = view;
}

Shot Cameras::frame(const Sample& sample, FrameEvents& events) {
  if (shown_ && *shown_ != selected_) {
    const std::size_t previous = *shown_;
    const Shot next = advance(views_[selected_], sample);
    const math::Vec3 from = last_shots_[previous] ? last_shots_[previous]->translation : next.translation;
    const auto& box = sample.car_box;
    const float half_width = box ? box->half_extents.x : 0.1f;
    Transition t;
    t.target = selected_;
    t.previous = previous;
    t.lift = transition_lift({from.x, from.y, from.z}, {next.translation.x, next.translation.y, next.translation.z},
                             box, half_width);
    events.change = t;
    // Views cut: the change ends in the frame it begins.
    events.commit = selected_;
  }
  const bool first = !shown_ || *shown_ != selected_;
  shown_ = selected_;
  Shot shot = advance(views_[selected_], sample);
  last_shots_[selected_] = shot;
  if (first) events.start = selected_;
  events.eye = shot.translation;
  return shot;
}

Shot advance(const View& view, const Sample& sample) {
  const quor_world::Mat4& pose = sample.pose;
  Shot shot;
  shot.fov = view.fov * degrees;
  shot.near_plane = view.near_plane;
  const math::Vec3 up = math::normalize(v3(pose[1]));
  shot.translation = place(pose, view.position);
  if (view.rig == Rig::chase) {
    const auto looking = quor_engine::transform::Transform::from_translation(shot.translation)
                             .looking_at(place(pose, view.target), up);
    shot.rotation = looking.rotation;
    return shot;
  }
  // Body-fixed views look along the car's forward axis; the camera looks down its own -z.
  const math::Quat car = math::Quat::from_basis(math::normalize(v3(pose[0])), up, math::normalize(v3(pose[2])));
  shot.rotation = car * math::Quat::from_axis_angle({0.0f, 1.0f, 0.0f}, 3.1415927f);
  return shot;
}

float transition_lift(const std::array<float, 3>& from, const std::array<float, 3>& to,
                      const std::optional<quor_tools::body_geometry::CarBox>& car_box, float half_width) {
  if (!car_box) return 0.0f;
  const math::Vec3 centre = v3(car_box->centre);
  const math::Vec3 ax = math::normalize(v3(car_box->axes[0]));
  const math::Vec3 ay = math::normalize(v3(car_box->axes[1]));
  const math::Vec3 az = math::normalize(v3(car_box->axes[2]));
  const math::Vec3 half = v3(car_box->half_extents);
  const math::Vec3 a = v3(from);
  const math::Vec3 b = v3(to);
  float lift = 0.0f;
  for (int k = 1; k <= 32; ++k) {
    const float s = static_cast<float>(k) / 33.0f;
    const math::Vec3 p = a + (b - a) * s - centre;
    const float x = math::dot(p, ax);
    const float y = math::dot(p, ay);
    const float z = math::dot(p, az);
    if (std::fabs(x) > half.x + half_width || std::fabs(z) > half.z + half_width) continue;
    if (std::fabs(y) > half.y) continue;
    lift = std::max(lift, half.y - y);
  }
  return lift;
}

}  // namespace quor_app::camera
