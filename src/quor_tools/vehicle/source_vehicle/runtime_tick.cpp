#include <cmath>

#include "quor_tools/vehicle/source_vehicle/runtime.hpp"
#include "quor_world/vehicle/image_fields.hpp"
#include "quor_world/vehicle/wheel_cast.hpp"

// The single-car tick: the controls staged into a copy of the car, the car's world advanced on
// copies, and everything committed only when every step before the loose parts succeeded.
namespace quor_tools::source_vehicle {
namespace {

namespace qw = quor_world;
namespace si = qw::standard_image;
namespace f = si::field;
namespace body = qw::body_record;

std::unexpected<std::string> fail(std::string message) { return std::unexpected(std::move(message)); }

// 0..1; negative zero passes.
bool pedal(float v) noexcept { return std::isfinite(v) && v >= 0.0f && v <= 1.0f; }

// The gear request kinds as the pending request holds them.
constexpr std::uint8_t shift_up = 0;
constexpr std::uint8_t shift_down = 1;
constexpr std::uint8_t select_gear = 2;

constexpr std::array<loose_parts::Zone, 4> wheel_zones{
    loose_parts::Zone::front_right_weight, loose_parts::Zone::front_left_weight, loose_parts::Zone::rear_right_weight,
    loose_parts::Zone::rear_left_weight};

qw::Vec4 into_body(const qw::Mat4& pose, const qw::Vec4& v) {
  return {qw::dot(v, pose[0]), qw::dot(v, pose[1]), qw::dot(v, pose[2]), 0.0f};
}

}  // namespace

std::array<bool, 4> wheels_to_release(std::span<const std::uint32_t> words, const qw::Mat4& pose, float speed,
                                      std::span<const WheelHit> hits, const loose_parts::Config& config,
                                      loose_parts::Parts& parts, bool locked) {
  const si::ConstView image(words);
  std::array<bool, 4> out{};
  if (image.get(f::collision_damage_enabled) == 0 || image.get(f::collision_damage_applies) == 0 || hits.empty()) {
    return out;
  }
  const qw::Vec4 shift = image.get(f::reference_shift);
  const bool upside_down = pose[1].y < 0.0f;
  loose_parts::Measures measures;
  for (const WheelHit& hit : hits) {
    const qw::Vec4 local = into_body(pose, hit.point - pose[3]);
    const qw::Vec4 point{local.x - shift.x, local.y - shift.y, local.z - shift.z, 0.0f};
    loose_parts::classify(config, point, into_body(pose, hit.normal), upside_down, measures, hit.strength);
  }
  parts.step(config, measures, speed);
  if (locked) return out;
  const float threshold = speed * config.wheel_detach_level * config.overall_scale;
  for (std::size_t k = 0; k < 4; ++k) {
    out[k] = image.get(f::wheel_released[k]) == 0 && threshold < parts.sums[wheel_zones[k]];
  }
  return out;
}

Result release_wheels(qw::vehicle_outer::State& car, const std::array<bool, 4>& wheels, const WheelProp& prop) {
  for (std::size_t k = 0; k < 4; ++k) {
    if (!wheels[k]) continue;
    QUOR_TRY(prop(k));
    si::View(car.image).set(f::wheel_released[k], std::uint8_t{1});
    std::copy_n(car.image.begin(), si::prefix_words, car.record.prefix.begin());
  }
  return {};
}

std::expected<qw::vehicle_outer::State, std::string> Runtime::staged_car(const Controls& controls) const {
  if (!pedal(controls.throttle) || !pedal(controls.brake) || !std::isfinite(controls.steering) ||
      !(std::fabs(controls.steering) <= 1.0f)) {
    return fail("invalid driving controls");
  }
  qw::vehicle_outer::State car = world_.outer;
  const si::View image(car.image);

  // A gear request counts only in the tick it was made for.
  const bool shifting = shift_.stamp == ticks_ && shift_.kind != 255;
  image.set(f::shift_up_request, shifting && shift_.kind == shift_up ? 0xFFFFFFFFu : 0u);
  image.set(f::shift_down_request, shifting && shift_.kind == shift_down ? 0xFFFFFFFFu : 0u);
  image.set(f::select_gear_request, shifting && shift_.kind == select_gear ? shift_.gear : 0);

  // The engine switches as the gearbox aid wants them; no driver command starts or stops the
  // engine itself.
  const bool manual = assists_.manual_gearbox;
  image.set(f::starter_turning, static_cast<std::uint8_t>(manual ? 0 : 1));
  image.set(f::engine_running, std::uint8_t{1});
  image.set(f::automatic_gearbox, static_cast<std::uint8_t>(manual ? 0 : 1));

  float steering = controls.steering;
  if (assists_.wheel_input) {
    // A shaped command beyond full lock falls back to the raw input.
    const float shaped = assists::wheel_command(car.image, steering, assists_.response);
    if (std::isfinite(shaped) && std::fabs(shaped) <= 1.0f) steering = shaped;
  }
  image.set(f::throttle_pedal, controls.throttle);
  image.set(f::brake_pedal, controls.brake);
  image.set(f::raw_throttle, controls.throttle);
  image.set(f::raw_brake, controls.brake);
  image.set(f::steering_input, steering);
  image.set(f::hold_request, static_cast<std::uint8_t>(controls.handbrake ? 1 : 0));
  std::copy_n(car.image.begin(), si::prefix_words, car.record.prefix.begin());
  return car;
}

Result Runtime::tick(const Controls& controls) { return tick_owned(controls, Geometry::none, nullptr); }

Result Runtime::tick_with_body_geometry(const Controls& controls, body_geometry::BodyGeometry& geometry) {
  return tick_owned(controls, Geometry::rigid, &geometry);
}

Result Runtime::tick_with_deforming_body_geometry(const Controls& controls, body_geometry::BodyGeometry& geometry) {
  return tick_owned(controls, Geometry::deforming, &geometry);
}

Result Runtime::tick_owned(const Controls& controls, Geometry mode, body_geometry::BodyGeometry* geometry) {
  if ((mode == Geometry::deforming) != deformation_) {
    return fail("source deformation requires its owned geometry publication route");
  }
  QUOR_TRY(auto staged, staged_car(controls));
  // The body's contacts with the track boundary and the route props come with the contact
  // provider of the body geometry, which is not built yet.
  if (geometry != nullptr) return fail("body contacts with the track and props are not built");

  qw::vehicle_world::State world = world_;
  world.outer = std::move(staged);
  qw::rectangle_cull::Cache hint = hint_;
  const track::ChunkShapes shapes(track_->chunks());
  qw::wheel_cast::TrackCast cast(track_->population(), shapes, {surfaces_->codes(), surfaces_->mechanics()}, hint);
  const qw::vehicle_controls::Input input;
  auto advanced = qw::vehicle_world::calculate_owned(world, cast, input, surfaces_->forces(), std::nullopt, nullptr,
                                                     gravity, impacts_, nullptr, nullptr);
  if (!advanced) return fail(std::string(advanced.error().text()));

  // Lap timing at the tick's end: (tick + 1) ticks of the fixed step, counted in double.
  std::optional<qw::lap_timing::State> lap = lap_;
  if (lap.has_value() != (course_ != nullptr)) return fail("inconsistent source lap timing ownership");
  if (lap) {
    const qw::Vec4 p = qw::word_record::get(advanced->state.outer.head, body::published_pose)[3];
    const double time = static_cast<double>(ticks_ + 1) * static_cast<double>(tick_length);
    auto next = lap->advance(course_->course, {p.x, p.y, p.z}, time);
    if (!next) return fail(std::string(next.error().text()));
    lap = std::move(next->state);
  }

  world_ = std::move(advanced->state);
  impact_count_ = advanced->count;
  hint_ = hint;
  lap_ = std::move(lap);
  ++ticks_;

  // What came off the car in this tick. The tick is committed: a failure from here on is
  // reported but undoes nothing. Body impacts come with the body's contacts, which the plain
  // tick does not have.
  const std::vector<WheelHit> hits;
  if (loose_config_) {
    const qw::Mat4 pose = qw::word_record::get(world_.outer.head, body::published_pose);
    qw::Vec4 velocity = qw::word_record::get(world_.outer.head, body::linear_velocity);
    velocity.w = 0.0f;
    const float speed = std::sqrt(qw::length_squared(velocity));
    const auto released = wheels_to_release(world_.outer.image, pose, speed, hits, *loose_config_, loose_parts_,
                                            wheels_locked_);
    QUOR_TRY(release_wheels(world_.outer, released,
                            [](std::size_t) -> Result { return fail("loose wheels are not built"); }));
  }
  return {};
}

}  // namespace quor_tools::source_vehicle
