/*
 * Binds a drive to its shared simulated world and turns the player's car into one-line text
 * records for the trace. The constructors settle who owns the world; the accessors then reach the
 * player's car through `player_index`, so they need a world to be present. Reporting runs in two
 * stages: the sample functions copy plain values out of a runtime, and the line functions format
 * those copies without touching the runtime again. `report` joins the stages and leaves out the
 * lap and deformation records when their samplers return nothing. Sampling reads the car's raw
 * image words, so each sampler checks the image size first where it needs them.
 */
#include "quor_tools/vehicle/source_vehicle/multi_runtime.hpp"
#include "quor_app/race/tick/driving.hpp"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <limits>
#include <span>

#include "quor_app/race/tick/pose_motion.hpp"
#include "quor_base/assert.hpp"
#include "quor_base/text/text.hpp"
#include "quor_base/trace.hpp"
#include "quor_world/deformation/lattice_region.hpp"
#include "quor_world/vehicle/image/image_fields.hpp"

namespace quor_app {

namespace si = quor_world::standard_image;
namespace hb = si::handling_block;

// Never returns zero, so a caller can size per-car storage from it even when there is no world. A
// result of 1 therefore doesn't prove that `car()` may be called.
std::size_t Driving::cars() const {
  if (!world) return 1;
  return std::max<std::size_t>(world->cars(), 1);
}

// `world` is declared before `body_geometry`, so it is initialised first and reads `geometry`
// before the move empties it. Swapping the two declarations would hand the world a moved-from
// value.
Driving::Driving(quor_tools::source_vehicle::Runtime car, std::optional<quor_tools::body_geometry::BodyGeometry> geometry)
    : world(std::make_shared<quor_tools::source_vehicle::multi::MultiRuntime>(
          quor_tools::source_vehicle::multi::MultiRuntime::alone(std::move(car), geometry))),
      body_geometry(std::move(geometry)) {}

// `field.world` is read before `field` is moved, which holds because `world` is declared ahead of
// `opponents`. Both then refer to the same world. `body_geometry` stays empty here, and the drive
// record reports that.
Driving::Driving(Opponents field) : world(field.world), opponents(std::move(field)) {}

Driving::Driving(PlayerCar car)
    : world(std::move(car.world)),
      opponents(std::move(car.opponents)),
      autopilot(std::move(car.autopilot)),
      body_geometry(std::move(car.geometry)) {}

// Precondition: a world exists and `player_index` lies within it. `ticks()` and `report` pass
// through here and inherit the requirement.
const quor_tools::source_vehicle::Runtime& Driving::car() const {
  QUOR_ASSERT(world && player_index < world->cars());
  return world->runtime(player_index);
}

// Only the presence of the world is asserted; the outcome for this car comes back in the result,
// which the caller has to look at.
quor_tools::source_vehicle::Result Driving::request_shift(const quor_tools::source_vehicle::assists::Shift& shift) {
  QUOR_ASSERT(world);
  return world->request_shift(player_index, shift);
}

quor_tools::source_vehicle::Result Driving::set_assists(const quor_tools::source_vehicle::assists::Assists& aids) {
  QUOR_ASSERT(world);
  return world->set_assists(player_index, aids);
}

const quor_tools::dynamic_props::PropWorld* Driving::prop_world() const { return world ? world->prop_world() : nullptr; }

quor_world::Mat4 matrix(const quor_tools::source_vehicle::Pose& pose) {
  quor_world::Mat4 m;
  for (std::size_t c = 0; c < 4; ++c) m[c] = quor_world::Vec4{pose[c][0], pose[c][1], pose[c][2], pose[c][3]};
  return m;
}

std::array<float, 16> flat_pose(const quor_tools::source_vehicle::Pose& pose) {
  std::array<float, 16> out{};
  for (std::size_t c = 0; c < 4; ++c) {
    // Column-major order: column 3, row 1 lands at index 3 * 4 + 1 = 13.
    for (std::size_t r = 0; r < 4; ++r) out[c * 4 + r] = pose[c][r];
  }
  return out;
}

// The current pose is returned unblended when no earlier pose was captured for this car, as before
// the first capture or when the captured list is shorter than the field.
std::optional<quor_world::Mat4> Driving::shown_pose(std::size_t index) const {
  if (!world || index >= world->cars()) return std::nullopt;
  const quor_world::Mat4 current = matrix(world->runtime(index).pose());
  if (index < previous_poses.poses.size()) return between_poses(previous_poses.poses[index], current, alpha);
  return current;
}

namespace {

template <std::size_t N>
std::string floats(const std::array<float, N>& values) {
  return quor_base::text::list(values);
}

// Fills the digits from the right and keeps the leading zeros, so the width is fixed: 0x1a2
// becomes "000001a2". The index is signed because the loop ends by going below zero.
std::string hex8(std::uint32_t value) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string out(8, '0');
  for (int i = 7; i >= 0; --i) {
    out[static_cast<std::size_t>(i)] = digits[value & 0xFu];
    value >>= 4;
  }
  return out;
}

std::string seconds9(const std::optional<double>& value) {
  return value ? quor_base::text::fixed(*value, 9) : std::string("none");
}

}  // namespace

CarSample car_sample(const quor_tools::source_vehicle::Runtime& runtime) {
  CarSample s;
  s.tick = runtime.ticks();
  s.pose = flat_pose(runtime.pose());
  s.velocity = runtime.velocity();
  s.body_contacts = runtime.body_contacts();
  s.body_events = runtime.body_events();
  s.damage_rng = runtime.world().damage_random;
  const std::span<const std::uint32_t> words(runtime.world().outer.image);
  // With a short image the sample goes out early: the fields set above are real, while the gear,
  // wheel, damage and effect fields keep their zero defaults.
  if (words.size() < si::image_words) return s;
  const si::ConstView image(words);
  // The base is a byte offset and the span counts 32-bit words, hence the division by 4.
  const si::ConstHandlingView handling(words.subspan(si::handling_base / 4, si::handling_words));
  s.gear = get(image, si::field::gear_index);
  for (std::size_t i = 0; i < 4; ++i) {
    if (get(image, si::suspension(i, si::suspension_field::contact)) != 0) ++s.wheel_hits;
    s.wheel_brakes[i] = get(handling, hb::wheel_outputs(i).brake);
    s.wheel_levels[i] = get(handling, hb::wheel_damage[i]);
    s.damage_levels[i] = get(handling, hb::suspension_damage[i]);
  }
  // Slots 0 to 3 were filled per wheel in the loop; the order of slots 4 to 8 is the order in
  // which the record prints them.
  s.damage_levels[4] = get(handling, hb::gearbox_damage);
  s.damage_levels[5] = get(handling, hb::driveshaft_damage);
  s.damage_levels[6] = get(handling, hb::turbo_damage);
  s.damage_levels[7] = get(handling, hb::radiator_damage);
  s.damage_levels[8] = get(handling, hb::exhaust_damage);
  s.impact_flag = get(image, si::field::impact_mark) != 0 ? 1u : 0u;
  s.suspension_gain = get(image, si::field::stabiliser_gain);
  s.status = get(handling, hb::event_code);
  s.terminal_wheel_word = get(handling, hb::event_wheel);
  // The effects from block byte 0x3a0 to 0x3bc, both ends included.
  for (std::size_t i = 0; i < s.effects.size(); ++i) {
    // Steps through eight consecutive floats by byte offset instead of by named field: i = 7 adds
    // 28 (0x1c), which reaches 0x3bc. It relies on the block keeping these fields adjacent.
    s.effects[i] = get(handling, si::HandlingField<float>{static_cast<std::uint32_t>(hb::radiator_output.offset + 4 * i)});
  }
  return s;
}

// Returns nothing when the runtime keeps no lap timing. With timing but no course, the gate totals
// stay zero and `next_gate` stays empty.
std::optional<LapSample> lap_sample(const quor_tools::source_vehicle::Runtime& runtime) {
  const auto& state = runtime.lap_timing();
  if (!state) return std::nullopt;
  LapSample l;
  l.laps = state->laps;
  l.started = state->lap_start.has_value();
  // Driving backwards makes the lap invalid for as long as that flag is set, even if the lap is
  // otherwise clean.
  l.valid = state->clean && !state->backwards;
  // `elapsed` is present exactly when `started` is true, since both depend on `lap_start`.
  if (state->lap_start) l.elapsed = state->time - *state->lap_start;
  if (const auto* prepared = runtime.lap_course()) {
    const auto& course = prepared->course;
    l.total_gates = course.gates.size();
    l.required_gates = course.required.size();
    // The required gate the lap waits for; none once all of them are passed.
    if (state->next_gate < course.required.size()) l.next_gate = course.required[state->next_gate];
  }
  l.passed_gates = state->passed_gates();
  l.valid_laps = state->valid_laps;
  l.attempts = state->laps;
  l.best = state->best;
  return l;
}

std::string drive_sample_line(std::string_view event, std::uint64_t segment, double wall_seconds,
                              const Controls& controls, bool body_geometry, const CarSample& car) {
  using quor_base::text::plain;
  // Simulated time comes from the tick count, not the clock. The step is a float widened to
  // double, so 1000 ticks give about 16.00000076 seconds, not exactly 16.
  const double seconds = static_cast<double>(car.tick) * fixed_step_seconds;
  std::string line = "drive_sample version=1 event=" + std::string(event) + " segment=" + plain(segment) +
                     " tick=" + plain(car.tick) + " seconds=" + quor_base::text::fixed(seconds, 6) +
                     " wall_seconds=" + quor_base::text::fixed(wall_seconds, 6);
  line += " throttle=" + plain(controls.throttle) + " brake=" + plain(controls.brake) +
          " steering=" + plain(controls.steering) + " handbrake=" + plain(controls.handbrake);
  line += " gear=" + plain(car.gear) + " wheel_hits=" + plain(car.wheel_hits) + " pose=" + floats(car.pose) +
          " velocity=" + floats(car.velocity) + " wheel_brakes=" + floats(car.wheel_brakes);
  // A missing generator and a generator whose state is 0 both print as 00000000;
  // `damage_rng_owned` tells them apart.
  line += " body_geometry=" + plain(body_geometry) + " body_contacts=" + plain(car.body_contacts) +
          " body_events=" + plain(car.body_events) + " damage_rng_owned=" + plain(car.damage_rng.has_value()) +
          " damage_rng=" + hex8(car.damage_rng.value_or(0)) + " impact_flag=" + plain(car.impact_flag) +
          " suspension_gain=" + plain(car.suspension_gain) + " damage_levels=" + floats(car.damage_levels);
  return line;
}

std::string handling_sample_line(std::string_view event, std::uint64_t segment, const CarSample& car) {
  using quor_base::text::plain;
  // The wheel word is printed only for the two wheel statuses, 3 and 4, and only its low byte: a
  // word of 0x102 prints as wheel 2. Other statuses print "none".
  const bool terminal = car.status == wheel_damaged_status || car.status == wheel_off_status;
  return "drive_handling_sample version=1 event=" + std::string(event) + " segment=" + plain(segment) +
         " tick=" + plain(car.tick) + " status=" + plain(car.status) +
         " terminal_wheel=" + (terminal ? plain(car.terminal_wheel_word & 0xFFu) : std::string("none")) +
         " effects_3a0_3bc=" + floats(car.effects) + " wheel_levels=" + floats(car.wheel_levels) +
         " controls_disabled=" + plain(car.status == disqualified_status);
}

std::string lap_sample_line(std::string_view event, std::uint64_t segment, std::uint64_t tick, const LapSample& lap) {
  using quor_base::text::plain;
  constexpr auto top = std::numeric_limits<std::uint32_t>::max();
  // The lap being driven is one past the completed count, so 0 completed laps show as lap 1. At
  // the largest 32-bit value the number stays put instead of wrapping to 0.
  const std::uint32_t shown = lap.laps == top ? top : lap.laps + 1;
  // "waiting" takes precedence: before the lap starts, the validity flag isn't consulted.
  const char* status = !lap.started ? "waiting" : lap.valid ? "running" : "invalid";
  return "drive_lap_sample version=1 event=" + std::string(event) + " segment=" + plain(segment) +
         " tick=" + plain(tick) + " lap=" + plain(shown) + " status=" + status + " elapsed=" + seconds9(lap.elapsed) +
         " next_gate=" + (lap.next_gate ? plain(*lap.next_gate) : std::string("none")) +
         " passed_gates=" + plain(lap.passed_gates) + " total_gates=" + plain(lap.total_gates) +
         " required_gates=" + plain(lap.required_gates) + " valid_laps=" + plain(lap.valid_laps) +
         " attempts=" + plain(lap.attempts) + " best=" + seconds9(lap.best);
}

std::optional<DeformationSample> deformation_sample(const quor_tools::source_vehicle::Runtime& runtime) {
  namespace lr = quor_world::lattice_region;
  const auto counters = runtime.deformation_counters();
  if (!counters) return std::nullopt;
  DeformationSample d;
  d.bulk_calls = counters->deformed_frames;
  d.records = counters->deformation_total;
  d.seed = counters->seed;
  d.mode = counters->flag ? 1u : 0u;
  const std::span<const std::uint32_t> words(runtime.world().outer.image);
  // The counters don't depend on the image, so they are still reported when it is too short; the
  // node figures then stay zero.
  if (words.size() < si::image_words) return d;
  d.pending_geometry = get(si::ConstView(words), si::field::rebuild_pending) != 0;
  const auto region = words.subspan(lr::image_word, lr::words_in_region);
  for (std::size_t k = 0; k < lr::max_nodes; ++k) {
    // Nodes outside every strength box are not part of the body.
    if (quor_world::word_record::get(region, lr::node_field(k, lr::node::strength)) == 0.0f) continue;
    const auto at = quor_world::word_record::get(region, lr::node_field(k, lr::node::position));
    const auto rest = quor_world::word_record::get(region, lr::node_field(k, lr::node::rest));
    const float dx = at.x - rest.x;
    const float dy = at.y - rest.y;
    const float dz = at.z - rest.z;
    // An exact comparison: a node counts as moved on the slightest difference from its rest
    // position, with no tolerance.
    if (dx == 0.0f && dy == 0.0f && dz == 0.0f) continue;
    ++d.moved_positions;
    // Straight-line distance, of which the largest is kept: offsets of 3, 4 and 0 give 5.
    d.maximum_displacement = std::max(d.maximum_displacement, std::sqrt(dx * dx + dy * dy + dz * dz));
  }
  return d;
}

std::string deformation_sample_line(std::string_view event, std::uint64_t segment, std::uint64_t tick,
                                    const DeformationSample& d) {
  using quor_base::text::plain;
  return "drive_deformation_sample version=1 event=" + std::string(event) + " segment=" + plain(segment) +
         " tick=" + plain(tick) + " bulk_calls=" + plain(d.bulk_calls) + " records=" + plain(d.records) +
         " crt_seed=" + hex8(d.seed) + " mode=" + plain(d.mode) + " pending_geometry=" + plain(d.pending_geometry) +
         " moved_positions=" + plain(d.moved_positions) + " maximum_displacement=" + plain(d.maximum_displacement);
}

namespace {
// The one process-wide switch of the per-tick samples.
std::atomic<bool> tick_samples_off{false};
}  // namespace

// Relaxed ordering is enough because the flag publishes no other data. A report running on another
// thread may still see the old value for a moment.
void silence_tick_samples(bool silenced) noexcept { tick_samples_off.store(silenced, std::memory_order_relaxed); }
bool tick_samples_silenced() noexcept { return tick_samples_off.load(std::memory_order_relaxed); }

void Driving::report(std::string_view event, const Controls& controls) const {
  // Tested before any sampling, so silenced ticks skip the cost of reading the image and the
  // lattice as well as the output.
  if (event == "tick" && tick_samples_silenced()) return;
  const CarSample car = car_sample(this->car());
  // The steady clock keeps this duration from jumping when the system time is changed.
  const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  quor_base::trace::line(drive_sample_line(event, segment, wall, controls, body_geometry.has_value(), car));
  quor_base::trace::line(handling_sample_line(event, segment, car));
  if (const auto deformation = deformation_sample(this->car())) {
    quor_base::trace::line(deformation_sample_line(event, segment, car.tick, *deformation));
  }
  // `car.tick` from the one car sample stamps each record of this call, so lines belonging
  // together can be matched by segment and tick.
  if (const auto lap = lap_sample(this->car())) quor_base::trace::line(lap_sample_line(event, segment, car.tick, *lap));
}

}  // namespace quor_app
