/*
 * Turns the car's damage into the handling effects that other stages read, and adds the wear of
 * one step. The handling block is a stretch of the car's image: calculate_in_place copies it out,
 * applies hard landings, wheel damage, brake, engine and gearbox wear, has effects derive the
 * outputs from the new damage, and stores it back last. reset fills a block from parameters and a
 * seed and runs the same effects. Checks come before the first change, but later steps can still
 * fail after the image has changed, so the owned variants work on a copy of the state.
 */
#include "quor_world/vehicle/force/vehicle_handling.hpp"

#include <algorithm>
#include <cmath>

#include "quor_base/result.hpp"
#include "quor_world/core/word_record.hpp"
#include "quor_world/damage/collision_damage.hpp"
#include "quor_world/damage/wheel_damage.hpp"
#include "quor_world/vehicle/image/damage_random.hpp"
#include "quor_world/vehicle/steering/steering_control.hpp"
#include "quor_world/vehicle/frame/vehicle_publication.hpp"

namespace quor_world::vehicle_handling {

namespace {

namespace si = standard_image;
namespace f = standard_image::field;
namespace wf = standard_image::wheel_field;
namespace hb = standard_image::handling_block;
using si::HandlingField;

constexpr float limit = 1000000.0f;
// Marks last_gear as not yet set, so that the first gear seen after a reset does not count as a
// change.
constexpr std::uint32_t none_seen = 0xFFFFFFFFu;
// The base is a byte offset, while the image is indexed in words of four bytes.
constexpr std::uint32_t block_word = si::handling_base / 4;
// The longest stretch of a step that wears the car.
constexpr float wear_step = 0.02f;

// The world height of the body's up axis: 1 for a car standing level, 0 on its side and negative
// upside down.
float pose_up(const body_record::Record& head) { return word_record::get(head, body_record::published_pose)[1].y; }

// Rejects infinities and NaN as well as values beyond a million in size.
bool bounded_value(float v) { return finite(v) && std::fabs(v) <= limit; }

// A quotient held to 0..1, a NaN counting as 0.
float unit(float q) { return q == q ? std::clamp(q, 0.0f, 1.0f) : 0.0f; }

// R(x; t): 0 below the threshold, else how far x has gone from t towards 1.
float ramp(float x, float t) {
  // With x = 0.7 and t = 0.5 the ramp gives 0.2 / 0.5 = 0.4. A value below the threshold has no
  // effect at all.
  if (x < t) return 0.0f;
  // For a threshold above 1 the span 1 - t is negative and the quotient would have the wrong sign,
  // so any x that reaches it counts in full.
  if (t > 1.0f) return 1.0f;
  // At t = 1 the span is 0: x = 1 gives 0 / 0, which unit turns into 0, and a larger x gives
  // infinity, which it holds to 1.
  return unit((x - t) / (1.0f - t));
}

// The first query of a kind, if any.
std::optional<std::uint32_t> first_value(const Queries& queries, std::uint32_t kind) {
  // No query list at all is treated like a list without the kind.
  if (!queries) return std::nullopt;
  for (const Query& q : *queries) {
    // The first match decides; a later duplicate of the same kind is ignored.
    if (q.kind == kind) return q.value;
  }
  return std::nullopt;
}
// Only the values 4 and 5 count as raised. A kind that was not asked about is not raised.
bool raised(const Queries& queries, std::uint32_t kind) {
  const auto value = first_value(queries, kind);
  return value && (*value == 4 || *value == 5);
}
constexpr std::uint32_t exhaust_query = 31;
constexpr std::uint32_t spoiler_query = 70;
constexpr std::uint32_t second_spoiler_query = 69;

// Scales a pair of chances so that they add up to at most 1. The brake wear below compares one
// draw with the major chance and then with the sum of both, which only works as a split of 0..1.
void normalize_pair(si::HandlingView b, HandlingField<float> first, HandlingField<float> second) {
  const auto pair = normalize(get(b, first), get(b, second));
  set(b, first, pair[0]);
  set(b, second, pair[1]);
}
void normalize_group(si::HandlingView b, const hb::DamageGroup& g) { normalize_pair(b, g.minor_chance, g.major_chance); }

// The product of the wear scales, in the order the engine and gearbox wear take it.
float wear_scale_020(si::ConstHandlingView b) {
  // Float products can differ in the last bit with their order, so the order 0, 2, 1 is part of
  // the result. The brake wear takes its scales in another order.
  return get(b, hb::wear_scales[0]) * get(b, hb::wear_scales[2]) * get(b, hb::wear_scales[1]);
}

// Collects what the steering calculation needs from the block. effects writes the results back,
// and reset supplies the misalignments and lock factors read here.
steering_control::Record steering_record(si::ConstHandlingView b, std::uint8_t mode) {
  steering_control::Record r;
  for (std::size_t i = 0; i < 4; ++i) {
    r.levels[i] = get(b, hb::wheel_damage[i]);
    r.gains[i] = get(b, hb::misalignment[i]);
  }
  // Wheel B is wheel 1 and wheel A wheel 0 of the steered pair.
  r.limit_b = get(b, hb::suspension_damage[1]);
  r.limit_a = get(b, hb::suspension_damage[0]);
  // The indices cross here: suspension damage 1 goes with lock factor 0. reset stores factor_b in
  // slot 0 and effects writes lock_b to output 0, so the three places must change together.
  r.factor_b = get(b, hb::lock_factors[0]);
  r.factor_a = get(b, hb::lock_factors[1]);
  r.shake_scale = get(b, hb::steer_wobble_scale);
  r.start = get(b, hb::wheel_start);
  r.full = get(b, hb::wheel_full);
  r.least = get(b, hb::wheel_min_effect);
  r.lock_start = get(b, hb::suspension_start);
  // Only this one mode bit reaches the steering; the others are masked off.
  r.per_wheel = mode & notifications_on;
  return r;
}

// The damage so far and the limits come from the block, while the wheel's present tilt and offset
// come from the image.
wheel_damage::Input wheel_input(si::ConstView image, si::ConstHandlingView b, std::size_t i) {
  wheel_damage::Input in;
  in.value = get(b, hb::wheel_damage[i]);
  in.angle = get(image, f::tilt_angles[i]);
  in.offset = get(image, f::mount_offsets[i]);
  in.angle_limit = get(b, hb::wheel_angle_limit);
  in.offset_limit = get(b, hb::wheel_offset_limit);
  return in;
}

// The result is a copy. Changes to it reach the image only through store_block, and changes to the
// image do not show in it.
void load_block(si::ConstView image, Block& block) {
  std::copy_n(image.words().begin() + block_word, block.size(), block.begin());
}
void store_block(si::View image, const Block& block) {
  std::copy(block.begin(), block.end(), image.words().begin() + block_word);
}

// Tests what the later steps take for granted, before anything is changed. Every failed condition
// gives the same refusal.
Result<void> check_branch(si::ConstView image, si::ConstHandlingView b, const body_record::Record& head,
                          bool notify) {
  const std::uint32_t word = get(b, hb::event_word);
  const std::uint32_t code = get(b, hb::event_code);
  // Bit 0 of the event word may be set, but bits 1 to 7 must be 0.
  const bool clear = (word & 0xFEu) == 0;
  // The limits on pad and disc keep the row number pad + 2 x disc within 0..5, the six rows of
  // brake groups.
  bool ok = get(image, f::deforming_frame) == 0 && get(b, hb::second_owner) == 0 && get(image, f::wheel_count) == 4 &&
            get(image, f::collision_damage_enabled) == 1 && get(image, f::collision_damage_applies) == 1 &&
            ((word >> 17) & 0x7Fu) == 0 && get(image, f::lattice_flag) <= 1 && get(image, f::brake_pad) <= 1 &&
            get(image, f::brake_disc) <= 2;
  for (std::size_t i = 0; i < 4; ++i) ok = ok && get(image, f::wheel_released[i]) <= 1;
  // An event left in the block is accepted only if the caller takes notifications. If it concerns
  // a wheel, the mask 0xFC also holds the wheel number to 0..3.
  const bool wheel_event = code == wheel_damage_event || code == wheel_off_event;
  const bool event_ok =
      clear && (code == no_event ||
                (notify && (wheel_event || code == other_event) && (!wheel_event || (get(b, hb::event_wheel) & 0xFCu) == 0)));
  ok = ok && event_ok;

  // The ranges are byte offsets into the block, taken from one field to another, so moving a field
  // changes what is checked. The mass must be positive.
  ok = ok && bounded(b, hb::driveshaft_damage.offset, hb::misalignment.end()) &&
       bounded(b, hb::parameters_base, hb::brake_min_force.offset) &&
       bounded(b, hb::brake_start.offset, hb::terminal_speed.offset) &&
       bounded(b, hb::radiator_output.offset, hb::radiator_output.end()) &&
       bounded(b, hb::gear_window_timer.offset, hb::gear_window_timer.end()) && finite(get(b, hb::brake_min_force)) &&
       finite(get(b, hb::brake_max_force)) && positive(word_record::get(head, body_record::mass)) &&
       get(b, hb::landing_min) >= 0.0f;
  for (std::size_t k = 0; k < 2; ++k) {
    const float c = get(b, hb::lock_factors[k]);
    // Written as two comparisons that must both hold, so a NaN fails too.
    ok = ok && c >= 0.0f && c <= 1.0f;
  }
  const float angle_limit = get(b, hb::wheel_angle_limit);
  ok = ok && angle_limit >= 0.0f;
  // An angle limit of 0 leaves the offsets and tilts unchecked. With any other limit the offset
  // limit must be above 0.
  if (ok && angle_limit != 0.0f) {
    ok = get(b, hb::wheel_offset_limit) > 0.0f;
    for (std::size_t i = 0; i < 4 && ok; ++i) {
      const Vec4 shift = get(image, f::mount_offsets[i]);
      ok = bounded_value(shift.x) && bounded_value(shift.y) && bounded_value(shift.z) && bounded_value(shift.w) &&
           bounded_value(get(image, f::tilt_angles[i]));
    }
  }
  if (!ok) return fail("unsupported handling branch");
  return {};
}

// Looks at all four wheels before any of them is worked on, so a bad fourth wheel cannot leave the
// first three already worn.
Result<void> check_wheels(si::ConstView image, si::ConstHandlingView b, bool collisions, float mass, float dt) {
  for (std::size_t k = 0; k < 4; ++k) {
    const float wear = get(image, si::wheel(k, wf::brake_torque));
    const float impact = get(image, si::wheel(k, wf::load));
    const Vec4 point = get(b, hb::region_centre(k));
    if (!bounded_value(wear)) return fail("out-of-bound handling wheel wear");
    if (!finite(impact)) return fail("nonfinite handling wheel impact");
    if (!(bounded_value(point.x) && bounded_value(point.y) && bounded_value(point.z) && bounded_value(point.w))) {
      return fail("out-of-bound handling collision point");
    }
    // Load times time is the strength of a landing. With mass 1200 and a minimum of 2 the border
    // is 2400, so a load of 150000 over 0.02 s, 3000, is too hard. When collision damage is off,
    // such a step is refused and not passed over.
    if (!collisions && impact * dt > mass * get(b, hb::landing_min)) return fail("unsupported handling collision damage");
    // The maximum force divides the brake torque further down, but only for wheels above the
    // minimum, so only those need it positive.
    if (wear > get(b, hb::brake_min_force) && !(get(b, hb::brake_max_force) > 0.0f)) {
      return fail("invalid active handling wheel-wear divisor");
    }
  }
  return {};
}

// The wheels that landed hard damage the car around them.
Result<void> landings(State& state, const Queries& queries, float mass, float dt) {
  const Pose pose = word_record::get(state.head, body_record::published_pose);
  for (std::size_t k = 0; k < 4; ++k) {
    // Both views are made anew for each wheel, because a hit replaces the whole image and a view
    // from the pass before would refer to the old one.
    const si::ConstView image(state.image);
    const si::ConstHandlingView b(std::span<const std::uint32_t>(state.image).subspan(block_word, si::handling_words));
    const float strength = get(image, si::wheel(k, wf::load)) * dt;
    // The same strict test as in check_wheels. Turned round like this, it also skips a strength
    // that is NaN.
    if (!(strength > mass * get(b, hb::landing_min))) continue;
    const Vec4 c = get(b, hb::region_centre(k));
    // Takes the wheel's region centre from body to world space: the three axes weighted by its
    // coordinates, plus the car's position.
    const Vec4 world = pose[0] * c.x + pose[1] * c.y + pose[2] * c.z + pose[3];
    const collision_damage::Impact impact{world, strength, state.words[damage_random_word]};
    QUOR_TRY(auto hit, collision_damage::calculate_with_queries(state.image, impact, collision_damage::Side::landing,
                                                                queries));
    // The next wheel starts from this image and random word, so damage adds up and the wheel order
    // matters to the outcome.
    state.image = std::move(hit.image);
    state.words[damage_random_word] = hit.random;
  }
  return {};
}

}  // namespace

// The end is exclusive and the step is one float. A range shorter than four bytes holds no value
// and passes.
bool bounded(si::ConstHandlingView block, std::uint32_t first, std::uint32_t end) {
  for (std::uint32_t at = first; at + 4 <= end; at += 4) {
    if (!bounded_value(get(block, HandlingField<float>{at}))) return false;
  }
  return true;
}

// Chances of 0.9 and 0.6 add up to 1.5 and become 0.6 and 0.4, keeping their ratio. A sum of 1 or
// less stays as it is, and so does a NaN sum, because the test is negated.
std::array<float, 2> normalize(float a, float b) {
  const float sum = a + b;
  if (!(sum > 1.0f)) return {a, b};
  const float s = 1.0f / sum;
  return {a * s, b * s};
}

// Derives every output from the damage and the parameters. It works on a copy, so the caller's
// block changes only if all of it succeeds.
Result<void> effects(Block& block, Queries queries, std::uint8_t mode) {
  Block work = block;
  const si::HandlingView b(work);
  QUOR_TRY(const auto steering, steering_control::calculate(steering_record(b, mode)));

  set(b, hb::event_copy, get(b, hb::event_word));
  set(b, hb::cutout_output, get(b, hb::engine_cutout) * ramp(get(b, hb::engine_damage), get(b, hb::engine_cutout_start)));
  set(b, hb::shake_output, steering.shake);
  set(b, hb::lock_outputs[0], steering.lock_b);
  set(b, hb::lock_outputs[1], steering.lock_a);
  set(b, hb::radiator_output,
        std::clamp(get(b, hb::radiator_heat) * ramp(get(b, hb::radiator_damage), get(b, hb::radiator_start)), 0.0f, 1.0f));
  set(b, hb::gearbox_output, get(b, hb::gearbox_effect) * ramp(get(b, hb::gearbox_damage), get(b, hb::gearbox_start)));

  // The losses of engine, exhaust and turbo add up before the clamp. An engine loss of 0.4 with
  // damage 0.75 and a start of 0.5 takes 0.2, leaving a power output of 0.8 if the other two add
  // nothing.
  float loss = get(b, hb::engine_power_loss) * ramp(get(b, hb::engine_damage), get(b, hb::engine_start));
  // A raised exhaust query leaves out the exhaust's share of the loss, even though the step sets
  // the exhaust damage to 1.
  if (!raised(queries, exhaust_query)) {
    loss = loss + get(b, hb::exhaust_loss) * ramp(get(b, hb::exhaust_damage), get(b, hb::exhaust_start));
  }
  set(b, hb::power_output,
        1.0f - std::clamp(loss + get(b, hb::turbo_loss) * ramp(get(b, hb::turbo_damage), get(b, hb::turbo_start)), 0.0f,
                          1.0f));
  set(b, hb::driveshaft_output,
        std::clamp(1.0f - get(b, hb::driveshaft_power_loss) * ramp(get(b, hb::driveshaft_damage), get(b, hb::driveshaft_start)),
                   0.0f, 1.0f));
  // Kind 70 decides whenever it is present, even if its value is not a raised one. Kind 69 is
  // asked only when 70 is missing.
  const bool spoiler = first_value(queries, spoiler_query) ? raised(queries, spoiler_query)
                                                           : raised(queries, second_spoiler_query);
  set(b, hb::spoiler_output, spoiler ? std::clamp(1.0f - get(b, hb::rear_grip_loss), 0.0f, 1.0f) : 1.0f);

  const bool per_wheel = (mode & notifications_on) != 0;
  const float start = get(b, hb::wheel_start);
  const float full = get(b, hb::wheel_full);
  const float least = get(b, hb::wheel_min_effect);
  for (std::size_t i = 0; i < 4; ++i) {
    // The hold bytes of all wheels are packed into steering.flags, with wheel 0 in the lowest
    // byte.
    const auto out = hb::wheel_outputs(i);
    // Without the mode bit each wheel gets neutral outputs: 1 where the value is a share that
    // remains, 0 where it is an added effect.
    if (!per_wheel) {
      set(b, out.spring, 1.0f);
      set(b, out.resistance, 0.0f);
      set(b, out.wobble, 0.0f);
      set(b, out.misalignment, 0.0f);
      set(b, out.brake, 1.0f);
      set(b, out.hold, std::uint8_t{0});
      continue;
    }
    const float w = get(b, hb::wheel_damage[i]);
    // Jumps to the least effect at the start and grows to 1 at full. With start 0.2, full 0.8,
    // least 0.25 and w = 0.5 it is 0.25 + 0.75 x 0.5 = 0.625. If start lies above full, reaching
    // the start gives the full effect at once.
    const float v = w < start ? 0.0f : start > full ? 1.0f : least + (1.0f - least) * unit((w - start) / (full - start));
    set(b, out.spring, std::clamp(1.0f - get(b, hb::spring_loss) * ramp(get(b, hb::suspension_damage[i]),
                                                                       get(b, hb::suspension_start)),
                                 0.0f, 1.0f));
    set(b, out.resistance, std::clamp(get(b, hb::rotational_resistance) * v, 0.0f, 1.0f));
    set(b, out.wobble, get(b, hb::wobble_angle) * v);
    set(b, out.misalignment, steering.misalignment[i]);
    set(b, out.brake,
          std::clamp(1.0f - get(b, hb::brake_loss) * ramp(get(b, hb::brake_wear[i]), get(b, hb::brake_start)), 0.0f, 1.0f));
    set(b, out.hold, static_cast<std::uint8_t>((steering.flags >> (8 * i)) & 0xFFu));
  }

  // The ranges stop before event_copy and before each hold, which are not floats.
  bool ok = bounded(b, hb::radiator_output.offset, hb::event_copy.offset);
  for (std::size_t i = 0; i < 4 && ok; ++i) {
    const auto out = hb::wheel_outputs(i);
    ok = bounded(b, out.spring.offset, out.hold.offset);
  }
  if (!ok) return fail("nonfinite handling effects");
  block = work;
  return {};
}

// Refuses a block with either owner set or a parameter that is not finite. The caller's block is
// only read; the new one comes back together with the advanced seed.
Result<Reset> reset(const Block& block, std::span<const float, 90> parameters, std::uint32_t seed, std::uint8_t mode) {
  const si::ConstHandlingView in(block);
  bool ok = get(in, hb::owner) == 0 && get(in, hb::second_owner) == 0;
  for (const float p : parameters) ok = ok && finite(p);
  if (!ok) return fail("invalid handling reset owner");

  Reset out{block, seed};
  const si::HandlingView b(out.block);
  // The parameters go in first, because the steering record below is read back from the block.
  for (std::size_t k = 0; k < parameters.size(); ++k) set(b, hb::parameters[k], parameters[k]);
  const steering_control::ResetRecord record{get(b, hb::misalign_angle), get(b, hb::wheel_lock_scale),
                                             get(b, hb::steer_wobble_scale), get(b, hb::wheel_start),
                                             get(b, hb::wheel_full), get(b, hb::wheel_min_effect),
                                             get(b, hb::suspension_start), static_cast<std::uint8_t>(mode & notifications_on)};
  QUOR_TRY(const auto steering, steering_control::reset(seed, record));
  // Clears every word in front of the lock factors. The steering values were worked out before
  // this and are written after it, so the clearing cannot wipe them.
  std::fill_n(out.block.begin(), hb::lock_factors.offset / 4, 0u);
  set(b, hb::lock_factors[0], steering.factor_b);
  set(b, hb::lock_factors[1], steering.factor_a);
  // Has to come before effects, which reads the misalignments as the steering gains.
  for (std::size_t i = 0; i < 4; ++i) set(b, hb::misalignment[i], steering.misalignment[i]);
  set(b, hb::last_gear, none_seen);
  set(b, hb::event_word, get(b, hb::event_word) & ~pending_flag);
  // No queries exist at a reset, so the exhaust counts as not raised and the spoiler output is 1.
  QUOR_TRY(effects(out.block, std::nullopt, mode));
  set(b, hb::event_code, no_event);
  out.seed = steering.seed;
  return out;
}

// Works on a copy, so a failure leaves the caller's state as it was.
Result<State> calculate_owned(const State& state, Queries queries, std::uint8_t mode, float delta) {
  State out = state;
  QUOR_TRY(calculate_in_place(out, queries, mode, delta));
  return out;
}

// Runs one step on the caller's state. A failure after the landings or the brake wear leaves their
// changes in the image, though the block itself is not stored.
Result<void> calculate_in_place(State& out, Queries queries, std::uint8_t mode, float delta) {
  if (out.image.size() != si::image_words || !finite(delta) || !(delta >= 0.0f) || delta > 0.1f ||
      (queries && queries->size() > max_queries)) {
    return fail("invalid handling framing");
  }
  // Another name for out, not a snapshot: it shows the changes made below.
  const State& state = out;
  const si::ConstView in(state.image);
  // With collision damage disabled or not applying the step succeeds without changing anything.
  // This comes before the other checks, so such a car is not held to them.
  if (get(in, f::collision_damage_enabled) == 0 || get(in, f::collision_damage_applies) == 0) return {};

  const bool notify = (mode & notifications_on) != 0;
  Block block{};
  load_block(in, block);
  QUOR_TRY(check_branch(in, si::ConstHandlingView(block), state.head, notify));
  const float mass = word_record::get(state.head, body_record::mass);
  // A step of 0.05 s wears the car like one of 0.02 s, so a long frame cannot do extra damage.
  const float dt = std::min(delta, wear_step);
  const bool collisions = state.words[collision_damage_word] != 0;
  QUOR_TRY(check_wheels(in, si::ConstHandlingView(block), collisions, mass, dt));

  if (collisions) {
    QUOR_TRY(landings(out, queries, mass, dt));
  }

  const si::View image(out.image);
  // The block has to be read again: the landings replace the image, and storing the copy taken
  // before them would undo what they wrote to it.
  load_block(image, block);
  const si::HandlingView b(block);
  // A switch in the block, apart from the caller's mode. If the block wants an event and the mode
  // does not allow one, the step fails.
  const bool notifications = (get(b, hb::event_word) & notifications_byte) != 0;
  for (std::size_t i = 0; i < 4; ++i) {
    const wheel_damage::Input input = wheel_input(image, b, i);
    // There is room for one event. The first wheel over the limit takes it, and later wheels wait
    // until the code is back at no_event.
    if (notifications && get(b, hb::event_code) == no_event) {
      QUOR_TRY(const auto ratio, wheel_damage::raw_ratio(input));
      // The limit is a percentage and the ratio a fraction, so 80 stands for 0.8.
      if (ratio && *ratio > get(b, hb::wheel_terminal_percent) * 0.01f) {
        if (!notify) return fail("unsupported handling notification event");
        set(b, hb::event_code, wheel_damage_event);
        set(b, hb::event_wheel, static_cast<std::uint32_t>(i));
      }
    }
    // Uses the input gathered before the event test, so the event and the new damage rest on the
    // same old value.
    QUOR_TRY(const float damage, wheel_damage::calculate(input));
    set(b, hb::wheel_damage[i], damage);

    for (std::size_t row = 0; row < 6; ++row) normalize_group(b, hb::brake_group(row));
    const float wear = get(image, si::wheel(i, wf::brake_torque));
    // Only a wheel above the minimum force draws a random number. How far the sequence advances in
    // a step thus depends on how many wheels brake that hard.
    if (wear > get(b, hb::brake_min_force)) {
      // Two pads times three discs make six rows: pad 1 with disc 2 is row 5.
      const hb::DamageGroup row = hb::brake_group(get(image, f::brake_pad) + 2 * get(image, f::brake_disc));
      damage_random::Generator random(get(image, f::random_state));
      const float u = random.draw_unit();
      set(image, f::random_state, random.state());
      // Above the maximum force the wear grows no further, as the quotient is held to 1. A torque
      // of 3000 against a maximum of 4000 counts as 0.75.
      float amount = std::min(wear / get(b, hb::brake_max_force), 1.0f) * get(b, row.scale) * get(b, hb::wear_scales[0]) *
                     get(b, hb::wear_scales[1]) * get(b, hb::wear_scales[2]) * dt;
      // One draw picks the outcome. With chances of 0.1 for major and 0.3 for minor, u = 0.05 is
      // major, 0.25 is minor, and from 0.4 up the amount is left unscaled.
      if (u < get(b, row.major_chance)) {
        amount = amount * get(b, hb::major_scale);
      } else if (u < get(b, row.major_chance) + get(b, row.minor_chance)) {
        amount = amount * get(b, hb::minor_scale);
      }
      set(b, hb::brake_wear[i], std::min(get(b, hb::brake_wear[i]) + amount, 1.0f));
    }
    normalize_group(b, hb::suspension_group);
  }

  normalize_group(b, hb::driveshaft_group);
  normalize_group(b, hb::turbo_group);
  normalize_group(b, hb::radiator_group);
  // Engine damage follows the radiator's effect up at its rate and down at once.
  const float heat = get(b, hb::radiator_output);
  // The radiator output is still the one already in the block, since effects runs further down.
  // With heat 0.5, damage 0.2, a rate of 0.5 and scales of 1, a step of 0.02 s raises the damage
  // to 0.21.
  const float engine = get(b, hb::engine_damage);
  set(b, hb::engine_damage, heat > engine ? std::min(heat, engine + get(b, hb::engine_heat_rate) * wear_scale_020(b) * dt) : heat);

  // A car on its roof has a pending event until it comes to rest.
  const std::uint32_t word = get(b, hb::event_word);
  const float upright = pose_up(state.head);
  // Once the car is upright again, the flag stays until the squared speed falls below 0.1, about
  // 0.32 units a second.
  if (upright < 0.0f) {
    set(b, hb::event_word, (word & ~pending_flag) | 1u);
  } else if ((word & pending_flag) != 0 &&
             length_squared(word_record::get(state.head, body_record::linear_velocity)) < 0.1f) {
    set(b, hb::event_word, word & ~pending_flag);
  }

  normalize_group(b, hb::exhaust_group);
  if (raised(queries, exhaust_query)) set(b, hb::exhaust_damage, 1.0f);
  normalize_group(b, hb::gearbox_group);

  float gearbox = get(b, hb::gearbox_damage);
  const float revving = get(image, f::over_revving);
  // The wear grows with the over-revving value and the capped step, and the damage stops at 1.
  if (revving > 0.0f) gearbox = std::min(gearbox + dt * revving * get(b, hb::over_revving_rate) * wear_scale_020(b), 1.0f);
  const std::uint32_t gear = get(image, f::gear_index);
  const std::uint32_t last = get(b, hb::last_gear);
  // Each change of gear costs a fixed damage, whatever the step's length, and opens the window
  // timer again. While the gear stays the same, the timer runs down to 0 by the capped step.
  if (gear != last) {
    set(b, hb::last_gear, gear);
    // The first gear the handling sees after a reset is no change of gear.
    if (last != none_seen) {
      set(b, hb::gear_window_timer, get(b, hb::gear_change_window));
      gearbox = std::min(gearbox + get(b, hb::damage_per_gear_change) * wear_scale_020(b), 1.0f);
    }
  } else {
    set(b, hb::gear_window_timer, std::max(get(b, hb::gear_window_timer) - dt, 0.0f));
  }
  set(b, hb::gearbox_damage, gearbox);

  // Comes after all the wear, so the outputs match the damage stored with them. The mode is fixed
  // here, so the wheels get their real outputs even if the caller takes no notifications.
  QUOR_TRY(effects(block, queries, notifications_on));

  // A wheel damage event set earlier in this step keeps its place, and the released wheel has to
  // wait.
  if (notifications && get(b, hb::event_code) == no_event) {
    for (std::size_t i = 0; i < 4; ++i) {
      if (get(image, f::wheel_released[i]) == 0) continue;
      if (!notify) return fail("unsupported handling notification event");
      set(b, hb::event_code, wheel_off_event);
      set(b, hb::event_wheel, static_cast<std::uint32_t>(i));
      // Only the lowest-numbered released wheel is reported.
      break;
    }
  }
  // Checks the damage values once more, because effects tests only the outputs it wrote.
  if (!bounded(b, hb::driveshaft_damage.offset, hb::misalignment.end()) ||
      !bounded(b, hb::gear_window_timer.offset, hb::gear_window_timer.end())) {
    return fail("nonfinite handling result");
  }
  // Up to here the new damage and outputs exist only in the local block; this makes them part of
  // the car.
  store_block(image, block);
  return {};
}

Result<State> calculate_with_empty_notification_receiver_owned(const State& state, Queries queries, float delta) {
  return calculate_owned(state, queries, notifications_on, delta);
}

// Publishes the vehicle first, so the handling sees the new image and the new head. Both go into a
// separate state, and a failure in either leaves the caller's state alone.
Result<State> publish_with_empty_notification_receiver(const State& state, Queries queries, float delta) {
  QUOR_TRY(auto published, vehicle_publication::calculate(state.image, state.head, delta));
  State next{std::move(published.image), state.words, published.head};
  QUOR_TRY(calculate_in_place(next, queries, notifications_on, delta));
  return next;
}

// The same order on the caller's own state. If the handling fails, the published image and head
// remain.
Result<void> publish_in_place(State& state, Queries queries, float delta) {
  QUOR_TRY(vehicle_publication::update_in(state.image, state.head, delta));
  return calculate_in_place(state, queries, notifications_on, delta);
}

}  // namespace quor_world::vehicle_handling
