#include <algorithm>
#include <cmath>

#include "quor_tools/vehicle/source_vehicle/impact_strength.hpp"
#include "quor_tools/vehicle/source_vehicle/runtime.hpp"
#include "quor_world/vehicle/image/image_fields.hpp"

// What a tick of the shared world asks of one car: its controls staged into a copy of it, and the
// wheels and panels its hits knock off.
namespace quor_tools::source_vehicle {
namespace {

namespace qw = quor_world;
namespace si = qw::standard_image;
namespace f = si::field;
namespace body = qw::body_record;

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

// How hard a loose wheel is kicked off, and whether the impact that freed it asks for a kick.
constexpr si::Field<float> kick_speed = f::kick_speed;
constexpr si::Field<std::int32_t> kick_requested = f::impact_record;

// One step of the kick's generator and the draw in -0.2..0.2 it gives.
std::uint32_t next_draw(std::uint32_t s) noexcept { return s * 1103515245u + 12345u; }
float kick_draw(std::uint32_t s) noexcept {
  return (static_cast<float>((s >> 16) & 255u) - 127.5f) * 0.0015686274f;
}

}  // namespace

std::array<bool, 4> wheels_to_release(std::span<const std::uint32_t> words, const qw::Mat4& pose, float speed,
                                      std::span<const WheelHit> hits, const loose_parts::Config& config,
                                      loose_parts::Parts& parts, bool locked) {
  const si::ConstView image(words);
  std::array<bool, 4> out{};
  if (get(image, f::collision_damage_enabled) == 0 || get(image, f::collision_damage_applies) == 0 || hits.empty()) {
    return out;
  }
  const qw::Vec4 shift = get(image, f::reference_shift);
  const bool upside_down = pose[1].y < 0.0f;
  loose_parts::Measures measures;
  for (const WheelHit& hit : hits) {
    const qw::Vec4 local = into_body(pose, hit.point - pose[3]);
    const qw::Vec4 point{local.x - shift.x, local.y - shift.y, local.z - shift.z, 0.0f};
    loose_parts::classify(config, point, into_body(pose, hit.normal), upside_down, measures, hit.strength);
  }
  parts.step(config, measures, speed);
  if (locked) return out;
  // The threshold falls with the speed the car is left with, and towards nothing it would let any
  // touch take a wheel off: the contacts of a car leaning on a wall or on another car, or nudged
  // on the grid, would take its wheels one by one. So it never falls below that of a car at
  // walking pace; a car whose settings give no detach level keeps its wheels.
  const float threshold =
      std::max(speed, wheel_release_floor_speed) * config.wheel_detach_level * config.overall_scale;
  if (!std::isfinite(threshold) || !(threshold > 0.0f)) return out;
  // The threshold scales with this tick's speed, so it weighs this tick's hits: against the sums
  // of the whole run every light touch would add up until a bump at walking pace took a wheel off.
  for (std::size_t k = 0; k < 4; ++k) {
    out[k] = get(image, f::wheel_released[k]) == 0 && threshold < measures[wheel_zones[k]];
  }
  return out;
}

void mark_wheel_released(qw::vehicle_outer::State& car, std::size_t wheel) {
  set(si::View(car.image), f::wheel_released[wheel], std::uint8_t{1});
  std::copy_n(car.image.begin(), si::prefix_words, car.record.prefix.begin());
}

qw::Vec4 loose_wheel_kick(std::span<const std::uint32_t> words, std::uint32_t seed) {
  const si::ConstView image(words);
  std::uint32_t s = next_draw(seed);
  const float x = kick_draw(s);
  s = next_draw(s);
  const float y = kick_draw(s);
  s = next_draw(s);
  const float z = kick_draw(s);
  const float length = std::sqrt(x * x + y * y + z * z);
  if (get(image, kick_requested) != 1 || !(length > 0.0f)) return {};
  const std::uint32_t size = s * 12996205u + 12345u;
  const float scale = std::clamp(get(image, kick_speed) - 0.25f, 0.75f, 4.0f) *
                      (static_cast<float>((size >> 16) & 255u) * 0.003921569f * 5.0f + 2.5f);
  return {std::fabs(x) / length * scale, y / length * scale, z / length * scale, 0.0f};
}

std::optional<float> impact_strength(std::span<const std::uint32_t> words) {
  const si::ConstView image(words);
  const float strength = get(image, kick_speed);
  if (get(image, kick_requested) != 1 || !std::isfinite(strength)) return std::nullopt;
  return strength;
}

loose_panel::BodyState Runtime::leaving_body() const {
  const si::ConstView image(state_.world.outer.image);
  const auto& head = state_.world.outer.head;
  loose_panel::BodyState body;
  body.pose = qw::word_record::get(head, body::published_pose);
  body.centre_of_mass = qw::word_record::get(head, body::physical_pose)[3];
  body.centre_of_mass.w = 0.0f;
  body.velocity = qw::word_record::get(head, body::linear_velocity);
  body.angular_velocity = qw::word_record::get(head, body::angular_velocity);
  body.mass = get(image, f::mass);
  body.offset = get(image, f::reference_shift);
  body.offset.w = 0.0f;
  return body;
}

std::expected<loose_panel::Launch, std::string> Runtime::loose_panel_launch(std::string_view panel,
                                                                            dynamic_props::PanelPieces* pieces) const {
  if (!panel_nodes_) return fail("loose panels require prepared body geometry");
  return loose_panel::spawn(*panel_nodes_, panel, leaving_body(), pieces);
}

std::vector<std::string> Runtime::released_panels() const {
  std::vector<std::string> out;
  for (const loose_parts::Change& c : state_.loose_parts.changes) {
    if (c.state == loose_parts::State::detached) out.push_back(c.part);
  }
  return out;
}

std::expected<loose_wheel::Launch, std::string> Runtime::loose_wheel_launch(std::size_t wheel,
                                                                            dynamic_props::WheelShapes* shapes) const {
  if (!wheel_nodes_) return fail("loose wheels require prepared body geometry");
  if (wheel >= 4) return fail("invalid loose wheel index");
  const si::ConstView image(state_.world.outer.image);
  const loose_wheel::BodyState body = leaving_body();
  // The kick's generator starts from the seed the car's deformation was registered with, or from
  // its damage generator without one.
  constexpr std::size_t random_word = qw::vehicle_outer::damage_random_word;
  const std::uint32_t seed = registration_ ? registration_->seed
                             : state_.world.outer.words.size() > random_word ? state_.world.outer.words[random_word]
                                                                       : 0u;
  const qw::Vec4 kick = loose_wheel_kick(state_.world.outer.image, seed);
  float spin = get(image, si::wheel(wheel, si::wheel_field::spin_speed));
  if (!std::isfinite(spin)) spin = 0.0f;
  // A wheel whose tyre has gone rolls off on its rim.
  const bool rim = get(image, f::wheel_damaged[wheel]) != 0;
  const qw::Mat4 motion = loose_wheel::wheel_motion(wheels()[wheel]);
  return loose_wheel::spawn(*wheel_nodes_, wheel, rim, body, motion, kick, spin, shapes);
}

void Runtime::keep_loose_wheel_pieces(dynamic_props::WheelShapes& shapes) const {
  if (!wheel_nodes_) return;
  loose_wheel::keep_pieces(*wheel_nodes_, leaving_body().mass, shapes);
}

std::expected<qw::vehicle_outer::State, std::string> Runtime::staged_car(const Controls& controls) const {
  qw::vehicle_outer::State car;
  QUOR_TRY(stage_car_into(controls, car));
  return car;
}

namespace {

// The car's state copied into `to`, in its buffers, but for its step record's image prefix. The
// size check stops a member added to the record from being left out here unseen.
static_assert(sizeof(qw::vehicle_step::Record) == 14048, "stage every member of the step record");
void stage_all_but_prefix(const qw::vehicle_outer::State& from, qw::vehicle_outer::State& to) {
  to.image = from.image;
  to.words = from.words;
  to.head = from.head;
  const qw::vehicle_step::Record& r = from.record;
  qw::vehicle_step::Record& w = to.record;
  w.driven_wheels = r.driven_wheels;
  w.wheel_grip_factors = r.wheel_grip_factors;
  w.scratch = r.scratch;
  w.equations = r.equations;
  w.lateral_slip = r.lateral_slip;
  w.lateral_limit = r.lateral_limit;
}

}  // namespace

namespace {

bool valid_controls(const Controls& controls) noexcept {
  return pedal(controls.throttle) && pedal(controls.brake) && std::isfinite(controls.steering) &&
         std::fabs(controls.steering) <= 1.0f;
}

}  // namespace

std::expected<void, std::string> Runtime::stage_car_into(const Controls& controls, qw::vehicle_outer::State& car) const {
  if (!valid_controls(controls)) return fail("invalid driving controls");
  // The record's prefix is copied from the image below, once the controls are in it.
  stage_all_but_prefix(state_.world.outer, car);
  write_controls(controls, car.image);
  std::copy_n(car.image.begin(), si::prefix_words, car.record.prefix.begin());
  return {};
}

std::expected<void, std::string> Runtime::stage_in_place(const Controls& controls) {
  if (!valid_controls(controls)) return fail("invalid driving controls");
  write_controls(controls, state_.world.outer.image);
  return {};
}

void Runtime::write_controls(const Controls& controls, std::span<std::uint32_t> words) const {
  const si::View image(words);
  // A dent's impact record serves the tick that made it (its publication and the kick of a
  // wheel it knocks off); the next tick starts with none, as a car that has not been hit.
  if (get(image, f::impact_record) == 1) set(image, f::impact_record, std::int32_t{-1});

  // A gear request counts only in the tick it was made for.
  const bool shifting = shift_.stamp == state_.ticks && shift_.kind != 255;
  set(image, f::shift_up_request, shifting && shift_.kind == shift_up ? 0xFFFFFFFFu : 0u);
  set(image, f::shift_down_request, shifting && shift_.kind == shift_down ? 0xFFFFFFFFu : 0u);
  set(image, f::select_gear_request, shifting && shift_.kind == select_gear ? shift_.gear : 0);

  // The engine switches as the gearbox aid wants them; no driver command starts or stops the
  // engine itself.
  const bool manual = assists_.manual_gearbox;
  set(image, f::starter_turning, static_cast<std::uint8_t>(manual ? 0 : 1));
  set(image, f::engine_running, std::uint8_t{1});
  set(image, f::automatic_gearbox, static_cast<std::uint8_t>(manual ? 0 : 1));

  float steering = controls.steering;
  if (assists_.wheel_input) {
    // A shaped command beyond full lock falls back to the raw input.
    const float shaped = assists::wheel_command(words, steering, assists_.response);
    if (std::isfinite(shaped) && std::fabs(shaped) <= 1.0f) steering = shaped;
  }
  set(image, f::throttle_pedal, controls.throttle);
  set(image, f::brake_pedal, controls.brake);
  set(image, f::raw_throttle, controls.throttle);
  set(image, f::raw_brake, controls.brake);
  set(image, f::steering_input, steering);
  set(image, f::hold_request, static_cast<std::uint8_t>(controls.handbrake ? 1 : 0));
}

std::optional<dynamic_props::PropWorld> Runtime::take_prop_world() {
  std::optional<dynamic_props::PropWorld> out = std::move(props_);
  props_.reset();
  return out;
}

}  // namespace quor_tools::source_vehicle
