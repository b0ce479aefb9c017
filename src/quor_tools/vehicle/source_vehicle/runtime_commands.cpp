/*
 * Poses, wheel states and velocities are decoded from the words of the live car image and its body
 * record, while ground and surface questions are answered by casting segments against the track.
 * The casts work on a copy of the grid hint, so asking changes nothing in the tick state. A new
 * place takes two steps: placement or posed_moving builds a complete image and body record aside,
 * and commit_placement installs them together. Driver aids are written into both the live state
 * and the snapshot, because reset rebuilds the car from that snapshot.
 */
#include <cmath>

#include "quor_tools/vehicle/source_vehicle/runtime.hpp"
#include "quor_world/race/reset_lines.hpp"
#include "quor_world/vehicle/image/image_fields.hpp"
#include "quor_world/vehicle/image/state_record.hpp"

// What the rest of the system sees of a single car between ticks, and what it may tell the car:
// gear requests, driver aids, a new place, and the way back to the loaded state.
namespace quor_tools::source_vehicle {
namespace {

namespace qw = quor_world;
namespace si = qw::standard_image;
namespace f = si::field;
namespace wf = si::wheel_field;
namespace body = qw::body_record;

source_vehicle::Vec4 lanes(const qw::Vec4& v) { return {v.x, v.y, v.z, v.w}; }

bool finite(const std::array<float, 3>& v) {
  return std::isfinite(v[0]) && std::isfinite(v[1]) && std::isfinite(v[2]);
}

// The drivetrain of an image as the placement stops it, and back.
qw::reset_lines::Drivetrain drivetrain(si::ConstView image) {
  qw::reset_lines::Drivetrain d;
  // The count is capped at the four wheels that the arrays hold; spin and radius are read for all
  // four whatever the image's count says.
  d.wheels = std::min<std::uint32_t>(get(image, f::wheel_count), 4);
  for (std::size_t i = 0; i < 4; ++i) {
    d.spin[i] = get(image, si::wheel(i, wf::spin_speed));
    d.rolling_radius[i] = get(image, si::wheel(i, wf::radius));
  }
  for (std::size_t g = 0; g < d.ratios.size(); ++g) d.ratios[g] = get(image, f::gear_ratios[g]);
  for (std::size_t k = 0; k < d.torque_curve.size(); ++k) d.torque_curve[k] = get(image, f::power_curve[k]);
  d.gear = static_cast<std::int32_t>(get(image, f::gear_index));
  d.engine_speed = get(image, f::engine_speed);
  d.idle_speed = get(image, f::idle_engine_speed);
  return d;
}

// Writes back just spin, gear and engine speed. Radii, ratios, torque curve and idle speed are
// inputs to the stop and stay as the image has them.
void store(const qw::reset_lines::Drivetrain& d, si::View image) {
  for (std::size_t i = 0; i < 4; ++i) set(image, si::wheel(i, wf::spin_speed), d.spin[i]);
  set(image, f::gear_index, static_cast<std::uint32_t>(d.gear));
  set(image, f::engine_speed, d.engine_speed);
}

}  // namespace

Pose Runtime::pose() const {
  const qw::Mat4 m = qw::word_record::get(state_.world.outer.head, body::published_pose);
  return {lanes(m[0]), lanes(m[1]), lanes(m[2]), lanes(m[3])};
}

Vec4 Runtime::velocity() const { return lanes(qw::word_record::get(state_.world.outer.head, body::linear_velocity)); }

Vec4 Runtime::angular_velocity() const {
  return lanes(qw::word_record::get(state_.world.outer.head, body::angular_velocity));
}

VehicleState Runtime::vehicle_state() const {
  const si::ConstView image(state_.world.outer.image);
  VehicleState state;
  state.steering_lock = get(image, f::steering_lock);
  // The image codes reverse as gear index 9, whereas a gear request names it -1.
  state.reverse_gear = get(image, f::gear_index) == 9;
  for (std::size_t i = 0; i < 4; ++i) {
    const qw::Vec4 p = get(image, si::wheel(i, wf::rest_position));
    WheelState& w = state.wheels[i];
    w.position = {p.x, p.y, p.z};
    w.driven = get(image, si::wheel(i, wf::drive_share)) != 0.0f;
    w.spin_rate = get(image, si::wheel(i, wf::spin_speed));
    w.rolling_radius = get(image, si::wheel(i, wf::radius));
  }
  state.contact_mode = static_cast<std::int32_t>(qw::word_record::get(state_.world.outer.image, qw::state_record::mechanical_state));
  return state;
}

std::array<WheelPose, 4> Runtime::wheels() const {
  const si::ConstView image(state_.world.outer.image);
  std::array<WheelPose, 4> out{};
  for (std::size_t i = 0; i < 4; ++i) {
    WheelPose& w = out[i];
    // Without deformation the extra rotation and offset keep their defaults. The rotations lie in
    // one flat array, four values to a wheel, so wheel 2 reads entries 8 to 11.
    if (deformation_) {
      for (std::size_t r = 0; r < 4; ++r) w.extra_rotation[r] = get(image, f::wheel_rotations[4 * i + r]);
      const qw::Vec4 shift = get(image, f::mount_offsets[i]);
      w.extra_offset = {shift.x, shift.y, shift.z};
    }
    w.steering = {get(image, si::wheel(i, wf::steering_cos)), get(image, si::wheel(i, wf::steering_sin))};
    const qw::Vec4 p = get(image, si::wheel(i, wf::rest_position));
    w.pivot = {p.x, p.y, p.z};
    const qw::Vec4 axis = get(image, si::suspension(i, si::suspension_field::axis));
    w.suspension_axis = {axis.x, axis.y, axis.z};
    // The smaller travel; a NaN loses to the other.
    w.travel = std::fmin(get(image, si::wheel(i, wf::travel)), get(image, si::wheel(i, wf::cast_top)));
    w.spin = get(image, si::wheel(i, wf::rotation_angle));
  }
  return out;
}

std::array<bool, 4> Runtime::detached_wheels() const {
  const si::ConstView image(state_.world.outer.image);
  std::array<bool, 4> out{};
  for (std::size_t k = 0; k < 4; ++k) out[k] = get(image, f::wheel_released[k]) != 0;
  return out;
}

// Static and fed an image, so that an image not yet installed in a runtime can be tested too.
bool Runtime::terminal_wheel(std::span<const std::uint32_t> image) {
  const std::uint32_t state = qw::word_record::get(image, qw::state_record::mechanical_state);
  return state == 3 || state == 4;
}

// A failed query counts as no ground, just like a miss.
bool Runtime::ground_below(float x, float y, float z) const {
  qw::rectangle_cull::Cache hint = state_.hint;
  const auto hit = state_.track->query({x, y + 0.5f, z, 1.0f}, {x, y - 100.0f, z, 1.0f}, hint);
  return hit && hit->found;
}

float Runtime::mass() const { return leaving_body().mass; }

std::optional<float> Runtime::ground_height(float x, float y, float z) const {
  qw::rectangle_cull::Cache hint = state_.hint;
  const float top = y + 0.5f;
  const float bottom = y - 100.0f;
  const auto hit = state_.track->query({x, top, z, 1.0f}, {x, bottom, z, 1.0f}, hint);
  if (!hit || !hit->found) return std::nullopt;
  // The fraction runs down the segment from its top. For y = 2 the cast goes from 2.5 to -98, so a
  // fraction of 0.02 gives 2.5 - 100.5 * 0.02 = 0.49.
  const float height = top + (bottom - top) * hit->fraction;
  if (!std::isfinite(height)) return std::nullopt;
  return height;
}

std::optional<Runtime::TrackSurface> Runtime::track_surface_at(const std::array<float, 3>& p,
                                                               const std::array<float, 3>& d) const {
  // The direction is not normalised, so its length sets the reach: {0, 2, 0} casts between half a
  // metre above and half a metre below the point.
  const qw::Vec4 a{p[0] + 0.25f * d[0], p[1] + 0.25f * d[1], p[2] + 0.25f * d[2], 1.0f};
  const qw::Vec4 b{p[0] - 0.25f * d[0], p[1] - 0.25f * d[1], p[2] - 0.25f * d[2], 1.0f};
  qw::rectangle_cull::Cache hint = state_.hint;
  // The opposite cast runs when the first one fails, misses or meets a material without a usable
  // table entry. A cast yields one hit, so what lies behind an unknown material is seen only if
  // the cast from the other side meets it first.
  for (const auto& [from, to] : {std::pair{a, b}, std::pair{b, a}}) {
    const auto hit = state_.track->query(from, to, hint);
    if (!hit || !hit->found) continue;
    const auto& entries = surfaces_->entries();
    for (std::size_t k = 0; k < entries.size(); ++k) {
      // A material the table lacks, or one without tyre mechanics, is passed over.
      if (entries[k].code == hit->material && entries[k].name) return TrackSurface{entries[k].code, *entries[k].name, k};
    }
  }
  return std::nullopt;
}

std::optional<std::size_t> Runtime::lap_gate_count() const {
  if (!state_.lap) return std::nullopt;
  return state_.lap->passed_gates();
}

std::optional<std::size_t> Runtime::lap_required_gate_count() const {
  // The required gates belong to the prepared course, not to the timing state, so both must be
  // present.
  if (!state_.lap || !course_) return std::nullopt;
  return course_->course.required.size();
}

// The request is built aside and stored at the end, so a refused gear such as 0 or 7 leaves an
// earlier pending request in place. An accepted one replaces it, since a single request is held.
Result Runtime::request_shift(const assists::Shift& request) {
  PendingShift next;
  // The stamp is the count of ticks done so far, which names the tick about to run: after 120
  // ticks the request carries 120.
  next.stamp = state_.ticks;
  switch (request.kind) {
    case assists::Shift::Kind::up: next.kind = 0; break;
    case assists::Shift::Kind::down: next.kind = 1; break;
    case assists::Shift::Kind::gear:
      if ((request.gear < 1 || request.gear > 6) && request.gear != -1) return fail("gear request needs 1..6 or -1");
      next.kind = 2;
      next.gear = request.gear;
      break;
  }
  shift_ = next;
  return {};
}

Result Runtime::set_assists(const assists::Assists& aids) {
  // The test is on the tick count, which reset sets back to zero, so aids can be changed again
  // after a reset.
  if (state_.ticks != 0 || !std::isfinite(aids.response)) return fail("driver aids change only before the first tick");
  // The snapshot becomes this runtime's own before it changes.
  auto snapshot = std::make_shared<qw::vehicle_world::State>(*snapshot_);
  for (qw::vehicle_outer::State* outer : {&state_.world.outer, &snapshot->outer}) {
    aids.apply(outer->image);
    // The step record holds its own copy of the image's first words, which has to follow a change
    // to the image.
    std::copy_n(outer->image.begin(), si::prefix_words, outer->record.prefix.begin());
  }
  snapshot_ = std::move(snapshot);
  assists_ = aids;
  return {};
}

// Finds a starting height clear of the track, lets align_below settle the four wheels on the
// ground under it, then builds the posed image with its drivetrain stopped. The car itself stays
// untouched until commit_placement.
std::expected<Placement, std::string> Runtime::placement(const std::array<float, 3>& target,
                                                         const std::array<float, 3>& direction) const {
  if (!finite(target) || !finite(direction)) return fail("invalid reset placement target");
  qw::rectangle_cull::Cache hint = state_.hint;
  const float top = target[1] + 10000.0f;
  const auto down = state_.track->query({target[0], top, target[2], 1.0f}, {target[0], target[1] - 10000.0f, target[2], 1.0f}, hint);
  if (!down) return fail(std::string(down.error().text()));
  const qw::packed_world::QueryResult& hit = *down;
  // The search starts a metre above the target or a metre above the first surface met from the
  // sky, whichever is higher. With a target at 5, ground at 8 starts it at 9 and ground at 2
  // starts it at 6. A miss is no error here: the start stays at 6 and align_below decides.
  float start = target[1] + 1.0f;
  if (hit.found) {
    const float ground = top + (target[1] - 10000.0f - top) * hit.fraction;
    start = std::max(start, ground + 1.0f);
  }
  const auto wheels = placement_wheels(state_.world.outer.image);
  auto placed = qw::spawn::align_below({target[0], start, target[2]}, direction, wheels, true,
                                       ground_cast(*state_.track, hint), placement_floor);
  if (!placed) return fail(std::string(placed.error().text()));
  // Both velocities are passed empty, but posed_moving leaves wheel spin, gear and engine speed as
  // the image had them, hence the drivetrain stop that follows.
  QUOR_TRY(auto record, posed_moving(state_.world.outer.image, placed->pose, {}, {}));
  const si::View image(record.image);
  auto d = drivetrain(image);
  qw::reset_lines::stop_drivetrain(d);
  store(d, image);
  // Replaces the car's old hint, which posed_moving filled in, with the one this placement's casts
  // have updated at the new spot.
  record.hint = hint;
  return record;
}

// Takes the image by value and returns it inside the placement, so the caller chooses which image
// is posed. An image of the wrong length is refused before anything is written.
std::expected<Placement, std::string> Runtime::posed_moving(std::vector<std::uint32_t> words,
                                                            const qw::spawn::Pose& pose, const qw::Vec4& linear,
                                                            const qw::Vec4& angular) const {
  if (words.size() != si::image_words) return fail("invalid reset placement target");
  const si::View image(words);
  set(image, f::lateral_axis, qw::Vec4{pose.x[0], pose.x[1], pose.x[2], 0.0f});
  set(image, f::up_axis, qw::Vec4{pose.y[0], pose.y[1], pose.y[2], 0.0f});
  set(image, f::forward_axis, qw::Vec4{pose.z[0], pose.z[1], pose.z[2], 0.0f});
  set(image, f::position, qw::Vec4{pose.translation[0], pose.translation[1], pose.translation[2], 1.0f});
  set(image, f::velocity, linear);
  set(image, f::angular_velocity, angular);
  Placement out;
  // Starting from the car's current body record keeps the fields that a move does not touch; poses
  // and velocities are overwritten below.
  out.body = state_.world.outer.head;
  // The matrix is read back from the image, so image and body record hold the same pose: axes with
  // w = 0, position with w = 1.
  const qw::Mat4 m{{get(image, f::lateral_axis), get(image, f::up_axis), get(image, f::forward_axis),
                    get(image, f::position)}};
  qw::word_record::set(out.body, body::published_pose, m);
  qw::word_record::set(out.body, body::physical_pose, m);
  qw::word_record::set(out.body, body::linear_velocity, linear);
  qw::word_record::set(out.body, body::angular_velocity, angular);
  out.image = std::move(words);
  out.hint = state_.hint;
  return out;
}

// Several places hold the car's image or body, and they are all replaced here so that none
// continues from the old spot. Ticks, lap timing and loose parts carry on unchanged, while a
// waiting gear request is dropped.
void Runtime::commit_placement(const Placement& placement) {
  state_.world.outer.image = placement.image;
  std::copy_n(state_.world.outer.image.begin(), si::prefix_words, state_.world.outer.record.prefix.begin());
  state_.world.outer.head = placement.body;
  // The deformation registration keeps an image of its own, which would otherwise still describe
  // the car at its old place.
  if (state_.registration) state_.registration->image = state_.world.outer.image;
  if (!state_.world.physical.groups.bodies.empty()) state_.world.physical.groups.bodies[0] = placement.body;
  state_.hint = placement.hint;
  shift_ = PendingShift{};
}

Result Runtime::reset() {
  // The props go first because theirs is the one step that can report a failure: on an error the
  // car's own state has not been changed yet.
  if (props_) {
    track::Track* tracks[] = {state_.track.get()};
    if (auto r = props_->reset(tracks); !r) return fail(r.error());
  }
  state_.world = *snapshot_;
  // A deforming body rebuilds its geometry from the loaded lattice on the next publication.
  if (deformation_) set(si::View(state_.world.outer.image), f::rebuild_pending, std::uint8_t{1});
  // The deformation callbacks start again from the loaded car.
  if (state_.registration && registration_) {
    state_.registration = *registration_;
    // Copied after the rebuild flag was set in the live image, so the registration's image carries
    // the flag as well.
    state_.registration->image = state_.world.outer.image;
  }
  state_.lap = lap_initial_;
  state_.lap_events.clear();
  // The tick count restarts below, so a request stamped 500 in the old run must not linger to wait
  // for tick 500 of the new one.
  shift_ = PendingShift{};
  state_.hint = placed_hint_;
  state_.ticks = 0;
  state_.body_contacts = 0;
  state_.impacts.clear();
  std::vector<std::string> names;
  if (panel_nodes_) {
    for (const auto& [name, bounds] : panel_nodes_->panels) names.push_back(name);
  }
  // The parts start afresh from the names of the car's panels; a car without panel nodes gets an
  // empty list.
  state_.loose_parts = loose_parts::Parts::make(names);
  return {};
}

}  // namespace quor_tools::source_vehicle
