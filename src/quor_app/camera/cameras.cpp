/*
 * Turns vehicle view definitions into cameras and gives one Shot per frame for the selected one.
 * The definition function resolves each view and links reverse cameras by index; Cameras::make
 * keeps the views with a state and a last shot for each. Cameras::frame then advances the selected
 * view from a Sample of the car. When the selection has changed since the last frame, it also runs
 * the view being left and blends the two, lifted clear of the car's box.
 */
#include "quor_app/camera/cameras.hpp"

#include <algorithm>
#include <cmath>
#include <utility>

#include "quor_app/camera/rig.hpp"
#include "quor_base/text/text.hpp"

namespace quor_app::camera {

namespace {

namespace math = quor_engine::math;
namespace formats = quor_formats::vehicle_views;

math::Vec3 v3(quor_world::Vec4 v) { return {v.x, v.y, v.z}; }
math::Vec3 v3(const std::array<float, 3>& v) { return {v[0], v[1], v[2]}; }
std::array<float, 3> a3(math::Vec3 v) { return {v.x, v.y, v.z}; }

// t is not clamped, so a value outside 0 to 1 extrapolates.
quor_world::Vec4 lerp(quor_world::Vec4 a, quor_world::Vec4 b, float t) {
  return {a.x + (b.x - a.x) * t, a.y + (b.y - a.y) * t, a.z + (b.z - a.z) * t, a.w + (b.w - a.w) * t};
}
float lerp(float a, float b, float t) { return a + (b - a) * t; }

// The sign of z picks the side of the car: the two built-in views sit at -9 and 9 and look at the
// same target.
View chase(std::string name, float z) {
  // The built-in views name only these; every other parameter is zero.
  Chase c;
  // Chase's own initial values serve as defaults for definitions in chase_of, so they have to be
  // cleared here.
  c.lag_minimum = c.lag_maximum = 0.0f;
  c.close_follow_forwards_roll_damp = c.close_follow_y_scale = c.close_follow_y_clamp = 0.0f;
  c.roll_angle = c.minimum_roll_speed = c.maximum_roll_speed = c.max_roll_per_second = 0.0f;
  c.tilt_fallback = c.minimum_tilt_speed = c.maximum_tilt_speed = 0.0f;
  c.gear_up_drop_back = c.gear_up_drop_back_overall_time = c.gear_up_drop_back_initial_time = 0.0f;
  c.susp_scale = c.susp_mix_scale = c.susp_dead_zone = 0.0f;
  c.fov = 45.0f;
  c.position = {0.0f, 3.0f, z};
  c.target = {0.0f, 1.0f, 0.0f};
  c.angular_limit = 10.0f;
  c.angular_limit_damping = 1.0f;
  View v;
  v.name = std::move(name);
  v.rig = c;
  return v;
}

// A parameter of the definition: its value when it is there with this type, else the default.
struct Lookup {
  // Held by reference, so the definition must outlive the Lookup; resolve uses it only within its
  // own call.
  const formats::View& d;
  // The field's present value is the fallback, so a rig must hold its defaults before it is looked
  // up.
  void operator()(float& out, std::string_view name) const { out = d.scalar(name).value_or(out); }
  void operator()(bool& out, std::string_view name) const { out = d.flag(name).value_or(out); }
  void operator()(Vector& out, std::string_view name) const { out = d.vector(name).value_or(out); }
};

// The strings are the definition's own parameter names, with their mixed spelling; a name that
// does not match leaves the default in place without an error.
Chase chase_of(const Lookup& p) {
  Chase c;
  p(c.fov, "fov");
  p(c.lag_minimum, "lagMinimum");
  p(c.lag_maximum, "lagMaximum");
  p(c.angular_limit, "angularLimit");
  p(c.angular_limit_damping, "angularLimitDamping");
  p(c.position, "position");
  p(c.target, "target");
  p(c.close_follow_forwards_roll_damp, "kCameraCloseFollowForwardsRollDamp");
  p(c.close_follow_y_scale, "kCameraCloseFollowYScale");
  p(c.close_follow_y_clamp, "kCameraCloseFollowYClamp");
  p(c.roll_angle, "rollAngle");
  p(c.minimum_roll_speed, "minimumRollSpeed");
  p(c.maximum_roll_speed, "maximumRollSpeed");
  p(c.max_roll_per_second, "maxRollPerSecond");
  p(c.invert_roll, "invertRoll");
  p(c.tilt_fallback, "tiltFallback");
  p(c.minimum_tilt_speed, "minimumTiltSpeed");
  p(c.maximum_tilt_speed, "maximumTiltSpeed");
  p(c.gear_up_drop_back, "gearUpDropBack");
  p(c.gear_up_drop_back_overall_time, "gearUpDropBackOverallTime");
  p(c.gear_up_drop_back_initial_time, "gearUpDropBackInitialTime");
  p(c.susp_scale, "suspScale");
  p(c.susp_mix_scale, "suspMixScale");
  p(c.susp_dead_zone, "suspDeadZone");
  return c;
}

Mounted mounted_of(const Lookup& p, std::string_view name) {
  Mounted m;
  // The mount comes from the view's identifier, not from a parameter, and the match is exact:
  // "Bonnet" would give Mount::other.
  m.mount = name == "bumper" ? Mount::bumper : name == "bonnet" ? Mount::bonnet : Mount::other;
  p(m.fov, "fov");
  p(m.near_plane, "nearPlane");
  p(m.yaw, "yaw");
  p(m.pitch, "pitch");
  p(m.roll, "roll");
  p(m.offset, "offset");
  p(m.axis_scale, "axisScale");
  p(m.maximum_shift, "maximumShift");
  p(m.movement_speed, "movementSpeed");
  p(m.final_movement_scale, "finalMovementScale");
  p(m.offset_only, "offsetOnly");
  p(m.axis_scale_for_tilt, "axisScaleForTilt");
  p(m.twist_scale, "twistScale");
  p(m.tilt_distance, "tiltDistance");
  p(m.shake_angle, "shakeAngle");
  p(m.shake_damping, "shakeDamping");
  p(m.shake_min_speed, "shakeMinSpeed");
  p(m.shake_max_speed, "shakeMaxSpeed");
  p(m.shake_scale_x, "shakeScaleX");
  p(m.shake_scale_y, "shakeScaleY");
  p(m.shake_rotation_speed, "shakeRotationSpeed");
  p(m.high_res_interior, "highResInterior");
  return m;
}

Head head_of(const Lookup& p) {
  Head h;
  p(h.fov, "fov");
  p(h.near_plane, "nearPlane");
  p(h.position, "position");
  p(h.tilt, "tilt");
  p(h.body_length, "bodyLength");
  p(h.max_body_offset_scale_side, "maxBodyOffsetScaleSide");
  p(h.max_body_offset_scale_up, "maxBodyOffsetScaleUp");
  p(h.body_damping, "bodyDamping");
  p(h.body_inertia, "bodyInertia");
  p(h.body_centering_force, "bodyCenteringForce");
  p(h.max_body_offset, "maxBodyOffset");
  p(h.head_damping, "headDamping");
  p(h.head_inertia, "headInertia");
  p(h.head_centering_force, "headCenteringForce");
  p(h.max_head_offset, "maxHeadOffset");
  p(h.max_head_look, "maxHeadLook");
  return h;
}

}  // namespace

float View::fov() const noexcept {
  // Each rig type must have a fov member, or this does not compile.
  return std::visit([](const auto& r) { return r.fov; }, rig);
}

std::optional<float> View::near_plane() const noexcept {
  if (const auto* m = std::get_if<Mounted>(&rig)) return m->near_plane;
  if (const auto* h = std::get_if<Head>(&rig)) return h->near_plane;
  // A chase rig carries no near plane of its own, so callers must handle an empty answer.
  return std::nullopt;
}

// Builds one view by itself. The reverse camera is left unset, because its index is known only
// once the whole list is resolved.
View View::resolve(const formats::View& definition) {
  const Lookup p{definition};
  View v;
  v.name = definition.identifier;
  v.hidden = definition.hidden;
  v.disable_driver_head = definition.flag("DisableDriverHead").value_or(false);
  switch (definition.kind) {
    case formats::Kind::chase:
      v.rig = chase_of(p);
      break;
    case formats::Kind::mounted:
      // The mount is chosen by v.name, so the name has to be set before this switch.
      v.rig = mounted_of(p, v.name);
      break;
    case formats::Kind::head:
      v.rig = head_of(p);
      break;
  }
  return v;
}

std::vector<View> Views::fallback() {
  std::vector<View> views{chase("chase_close", -9.0f), chase("chase_close_reverse", 9.0f)};
  // The first view's reverse camera is the second one, which is hidden so that make does not pick
  // it as the starting view.
  views[0].reverse = 1;
  views[1].hidden = true;
  return views;
}

Result<std::vector<View>> definition(std::span<const std::uint8_t> bytes, std::string_view path) {
  auto read = formats::read(bytes);
  if (!read) return fail(std::string(path) + ": " + read.error().text());
  std::vector<View> views;
  views.reserve(read->views.size());
  for (const formats::View& d : read->views) views.push_back(View::resolve(d));
  // A second pass, because a view may name a reverse camera that stands later in the list. Both
  // lists share one order, so i means the same view in each.
  for (std::size_t i = 0; i < views.size(); ++i) {
    const auto& name = read->views[i].reverse_camera;
    if (!name) continue;
    // With duplicate names the first view wins.
    const auto found = std::find_if(views.begin(), views.end(), [&](const View& v) { return v.name == *name; });
    if (found == views.end()) return fail("reverse camera " + *name + " is not defined");
    // Stored as an index, so the views must not be reordered afterwards.
    views[i].reverse = static_cast<std::size_t>(found - views.begin());
  }
  // An empty list fails here too, since none_of is true when there is nothing to test.
  if (std::none_of(views.begin(), views.end(), [](const View& v) { return !v.hidden; })) {
    return fail("camera definition has no visible view");
  }
  return views;
}

std::string text(const Fov& fov) {
  using quor_base::text::plain;
  return "Fov{cockpit: " + plain(fov.cockpit) + ", bonnet: " + plain(fov.bonnet) + ", chase: " + plain(fov.chase) +
         "}";
}

// Builds a sample straight from the car's state. Speed is the length of the velocity's x, y and z;
// steer and look keep their initial values for the caller to fill in.
Sample Sample::from(const quor_world::Mat4& shown, quor_world::Vec4 velocity, quor_world::Vec4 angular_velocity,
                    std::optional<quor_tools::body_geometry::CarBox> car_box) {
  Sample s;
  s.pose = shown;
  s.velocity = velocity;
  s.angular_velocity = angular_velocity;
  s.car_box = std::move(car_box);
  s.speed = math::length(v3(velocity));
  return s;
}

// Blends two samples for a moment between them, t = 0 giving the earlier and 1 the later. It
// starts as a copy of the later one, so what is not blended below, such as the car box, comes from
// there.
Sample Sample::from(const Sample& earlier, const Sample& later, float t) {
  Sample s = later;
  // The rotation from each pose's axes, their lengths kept as the scale.
  const auto scale_of = [](const quor_world::Mat4& m) {
    return math::Vec3{math::length(v3(m[0])), math::length(v3(m[1])), math::length(v3(m[2]))};
  };
  const auto rotation = [](const quor_world::Mat4& m) {
    return math::Quat::from_basis(math::normalize(v3(m[0])), math::normalize(v3(m[1])), math::normalize(v3(m[2])));
  };
  const math::Vec3 sa = scale_of(earlier.pose), sb = scale_of(later.pose);
  const math::Vec3 scale = sa + (sb - sa) * t;
  // Rotation and scale are blended apart because mixing the matrices directly would shrink the
  // axes: halfway between two unit axes at right angles the length is only about 0.71.
  const math::Quat q = slerp(rotation(earlier.pose), rotation(later.pose), t);
  const math::Vec3 axes[3] = {q * math::Vec3{1, 0, 0} * scale.x, q * math::Vec3{0, 1, 0} * scale.y,
                              q * math::Vec3{0, 0, 1} * scale.z};
  for (std::size_t i = 0; i < 3; ++i) s.pose[i] = {axes[i].x, axes[i].y, axes[i].z, 0.0f};
  s.pose[3] = lerp(earlier.pose[3], later.pose[3], t);
  s.velocity = lerp(earlier.velocity, later.velocity, t);
  s.angular_velocity = lerp(earlier.angular_velocity, later.angular_velocity, t);
  // Blended from the two speeds, not measured from the blended velocity: velocities of 10 and -10
  // along one axis meet at 0 halfway, while the speed stays 10.
  s.speed = lerp(earlier.speed, later.speed, t);
  s.steer = lerp(earlier.steer, later.steer, t);
  s.look = {lerp(earlier.look[0], later.look[0], t), lerp(earlier.look[1], later.look[1], t)};
  return s;
}

// Starts on the wanted view if it exists and is not hidden, else on the first visible one. An
// empty list is replaced by the built-in views.
Cameras Cameras::make(std::vector<View> views, std::string_view wanted, std::optional<std::filesystem::path> save_path) {
  Cameras c;
  c.views_ = views.empty() ? Views::fallback() : std::move(views);
  // States and last shots are indexed like the views, so the three must keep the same length and
  // order.
  c.states_.resize(c.views_.size());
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
  // An index out of range is ignored. Nothing else changes here: frame notices the new selection
  // by comparing it with the view it last showed.
  if (view < views_.size()) selected_ = view;
}

// Gives the shot for this frame and reports view changes through events. It advances stored state,
// so a second call moves the cameras on again.
Shot Cameras::frame(const Sample& sample, FrameEvents& events, float dt) {
  // Written as a negated comparison so that a dt that is not a number also becomes 0.
  if (!(dt >= 0.0f) || !std::isfinite(dt)) dt = 0.0f;
  // With a fixed camera rate the frame's time is cut into whole sub-steps of that rate; the rest
  // waits for the next frame.
  int steps = 1;
  float step_time = dt;
  if (clock && *clock > 0.0f) {
    carried_ += dt;
    // At a clock of 60 and dt = 0.025, 1.5 sub-steps are due: one runs, covering 1/60 s, and about
    // 0.0083 s is carried over.
    const float whole = std::floor(carried_ * *clock);
    // The cap comes before the conversion, since a float too large for int must not be converted.
    steps = static_cast<int>(std::min(whole, 1000.0f));
    step_time = static_cast<float>(steps) / *clock;
    // Time beyond the most sub-steps one frame takes is dropped, not run late.
    carried_ = steps == 1000 ? 0.0f : std::max(0.0f, carried_ - step_time);
  }
  const auto run = [&](std::size_t view) -> Shot {
    // With no sub-step due the last shot is repeated. A view that has none yet goes on to a single
    // step of zero time, so it still gets a shot.
    if (steps == 0 && last_shots_[view]) return *last_shots_[view];
    Shot out = last_shots_[view].value_or(Shot{});
    // The time passed is the total for the sub-steps, not the length of one.
    advance(out, views_[view], states_[view], sample, std::max(steps, 1), fov, steps == 0 ? 0.0f : step_time);
    last_shots_[view] = out;
    return out;
  };

  std::optional<Shot> next;
  // The selection has moved since the last frame, so a new transition begins and replaces one
  // still under way.
  if (shown_ && *shown_ != selected_) {
    const std::size_t previous = *shown_;
    const std::optional<Shot> was = last_shots_[previous];
    next = run(selected_);
    const math::Vec3 from = was ? was->translation : next->translation;
    const auto& box = sample.car_box;
    // The 0.1 has no effect on the result, as the lift is 0 without a car box.
    const float half_width = box ? box->half_extents.x : 0.1f;
    Transition t;
    t.target = selected_;
    t.previous = previous;
    t.duration = change_seconds;
    // Worked out once, between the old view's last position and the new view's first, and kept for
    // the whole transition.
    t.lift = transition_lift(a3(from), a3(next->translation), box, half_width);
    transition_ = t;
    events.change = t;
    events.start = selected_;
  } else if (!shown_) {
    events.start = selected_;
  }
  shown_ = selected_;
  // The shot from the change above is reused, because running the view again would advance its
  // state twice in one frame.
  Shot shot = next ? *next : run(selected_);
  if (transition_ && transition_->target == selected_) {
    Transition& t = *transition_;
    // The view being left keeps running, so the blend starts from a camera that still follows the
    // car.
    const Shot left = run(t.previous);
    // The frame's own time is added, not the sub-step time, so the blend moves on even in frames
    // where no sub-step is due.
    t.elapsed += dt;
    const float s = t.duration > 0.0f ? std::clamp(t.elapsed / t.duration, 0.0f, 1.0f) : 1.0f;
    // Eases in and out: a quarter of the way through, s = 0.25 gives 0.15625, and the ends stay at
    // 0 and 1.
    const float eased = s * s * (3.0f - 2.0f * s);
    const math::Vec3 up = sample.car_box ? math::normalize(v3(sample.car_box->axes[1]))
                                         : math::normalize(v3(sample.pose[1]));
    Shot blended = shot;
    // The sine is 0 at both ends and 1 in the middle, so the path rises by the full lift halfway
    // and meets both views exactly.
    blended.translation = left.translation + (shot.translation - left.translation) * eased +
                          up * (t.lift * std::sin(eased * 3.1415927f));
    blended.rotation = slerp(left.rotation, shot.rotation, eased);
    blended.fov = left.fov + (shot.fov - left.fov) * eased;
    if (s >= 1.0f) {
      // The target is read before the reset, which ends the life of what t refers to. The shot
      // stays the new view's own, without the blend.
      events.commit = t.target;
      transition_.reset();
    } else {
      shot = blended;
    }
  } else {
    transition_.reset();
  }
  // Taken after the blend, so it matches the position that is returned.
  events.eye = shot.translation;
  return shot;
}

// Gives how far a straight path between two eye points must rise to clear the car's box: the
// greatest rise needed at 32 points along it, or 0 when none lies inside.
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
    // Runs from 1/33 to 32/33, so the two end points themselves are not tested.
    const float s = static_cast<float>(k) / 33.0f;
    const math::Vec3 p = a + (b - a) * s - centre;
    // Measured along the box's own axes, so the test holds however the car is turned or tilted.
    const float x = math::dot(p, ax);
    const float y = math::dot(p, ay);
    const float z = math::dot(p, az);
    // The box is widened by half_width to its sides and ends but not in height, so a path passing
    // close beside the car is lifted too.
    if (std::fabs(x) > half.x + half_width || std::fabs(z) > half.z + half_width) continue;
    if (std::fabs(y) > half.y) continue;
    // The rise needed to reach the top of the box: with a half height of 0.7, a point at y = 0.2
    // needs 0.5.
    lift = std::max(lift, half.y - y);
  }
  return lift;
}

}  // namespace quor_app::camera
