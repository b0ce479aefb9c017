/*
 * Builds the complete starting state of one rigid body from a block of settings words. The
 * settings and inertia tensor are checked first, then the inverse tensor, poses and other derived
 * values are computed, and only then is the body's word array written. That array is first flooded
 * with a fill pattern, so the later writes must follow it, and words they don't touch keep the
 * pattern. Failures return an error instead of a partly built state.
 */
#include "quor_world/body/physical_constructor.hpp"

#include <algorithm>
#include <iterator>
#include <span>
#include <utility>

#include "quor_base/result.hpp"
#include "quor_world/body/physical_pose.hpp"
#include "quor_world/core/spawn.hpp"
#include "quor_world/core/vector.hpp"

namespace quor_world::physical_constructor {

namespace {

namespace body = body_record;
namespace setting = constructor_settings;
using word_record::get;
using word_record::set;

// The largest finite float, so it passes the finite check; it is recognised by exact comparison.
constexpr float no_limit = 3.4028235e38f;
// Keeps products in range: three inertias at this limit multiply to 1e18, far below the float
// maximum.
constexpr float magnitude_limit = 1000000.0f;

// Words that may hold the "no limit" value and so escape the magnitude bound.
bool magnitude_exempt(std::size_t word) {
  // The range is inclusive and relies on word order: a setting inserted between these two would
  // escape the bound as well.
  return (word >= setting::sleep_time.word() && word <= setting::max_linear.word()) || word == setting::wake_distance.word();
}
// The words not checked as floats: the format word, the first reserved word and the flag words.
bool integer_word(std::size_t word) {
  return word == setting::format.word() || word == setting::reserved.word() || word == setting::flags.word() ||
         word == setting::zero_77.word();
}

bool settings_valid(const Settings& s, std::uint32_t chain, std::uint8_t fill) {
  if (chain > 1 || (fill != 0 && fill != 0xCD) || get(s, setting::format) != 1 || get(s, setting::zero_77) != 0) {
    return false;
  }
  // The float loop below skips the first reserved word, so this is the check that covers it.
  for (const std::uint32_t w : word_record::words(s, setting::reserved)) {
    if (w != 0) return false;
  }
  // These bytes must be exactly 0 or 1, because two of them are later shifted whole into packed
  // words, where a 2 would set a different bit.
  for (const word_record::Byte flag :
       {setting::use_initial_pose, setting::start_awake, setting::wall_guard, setting::torque_scaled}) {
    if (get(s, flag) > 1) return false;
  }
  for (std::size_t i = 0; i < settings_words; ++i) {
    if (integer_word(i)) continue;
    const float value = from_bits(s[i]);
    if (!finite(value)) return false;
    if (!magnitude_exempt(i) && !(value <= magnitude_limit && value >= -magnitude_limit)) return false;
  }
  // A tiny subnormal mass still passes here; its inverse overflows and is caught at the end of
  // initialize.
  return get(s, setting::mass) > 0.0f;
}

// The inverse is later formed from products of the diagonal alone, which holds only when every
// other element is zero.
bool tensor_supported(const Settings& s) {
  for (std::size_t i = 0; i < 4; ++i) {
    for (std::size_t j = 0; j < 4; ++j) {
      if (i != j && s[setting::inertia.element(i, j).word()] != 0) return false;  // bit patterns: -0 is refused too
    }
  }
  return get(s, setting::inertia.element(0, 0)) > 0.0f && get(s, setting::inertia.element(1, 1)) > 0.0f &&
         get(s, setting::inertia.element(2, 2)) > 0.0f && get(s, setting::inertia.element(3, 3)) == 1.0f;
}

}  // namespace

Result<State> initialize(const Settings& settings, std::uint32_t chain, std::uint8_t fill) {
  const Settings& s = settings;
  if (!settings_valid(s, chain, fill)) return fail("invalid physical constructor settings");
  if (!tensor_supported(s)) return fail("unsupported physical constructor tensor");

  const float ixx = get(s, setting::inertia.element(0, 0));
  const float iyy = get(s, setting::inertia.element(1, 1));
  const float izz = get(s, setting::inertia.element(2, 2));
  const float det = ixx * (iyy * izz);
  // Positive inertias can still multiply to something too small: three of 1e-13 give 1e-39, which
  // is subnormal and refused before its reciprocal is estimated.
  if (!(det > 0.0f) || !normal(det)) return fail("invalid physical constructor determinant");

  // The inverse of a diagonal tensor from one table estimate of 1/det and one Newton step.
  const float r0 = spawn::reference_seed(1, det);
  // The step squares the relative error: for det = 4 and an estimate of 0.24, 4% off, it gives
  // 0.2496, 0.16% off.
  const float r = r0 + r0 * (1.0f - det * r0);
  Mat4 inverse;
  // Each entry is the product of the other two inertias over the determinant. For 2, 4 and 5 the
  // determinant is 40, and 4 * 5 / 40 = 0.5 is the inverse of 2.
  inverse[0][0] = (iyy * izz) * r;
  inverse[1][1] = (ixx * izz) * r;
  inverse[2][2] = (ixx * iyy) * r;
  // This is det * r, so it carries the rounding left in r and may differ slightly from 1.
  inverse[3][3] = (iyy * (ixx * izz)) * r;

  const float mass = get(s, setting::mass);
  const float inverse_mass = 1.0f / mass;
  const float wake_distance = get(s, setting::wake_distance);
  // The "no limit" value is kept as it is, since its square would be infinite and fail the final
  // check. Other distances are squared, and one of 1e20 overflows and is refused there.
  const float wake_squared = wake_distance == no_limit ? no_limit : wake_distance * wake_distance;

  Pose published = Mat4::identity();
  if (get(s, setting::use_initial_pose) != 0) {
    published = get(s, setting::initial_pose);
    // The last column is forced to 0, 0, 0, 1, so whatever the settings hold there has no effect.
    for (std::size_t i = 0; i < 3; ++i) published[i].w = 0.0f;
    published[3].w = 1.0f;
  }
  const Vec4 offset{get(s, setting::centre_offset[0]), get(s, setting::centre_offset[1]),
                    get(s, setting::centre_offset[2]), 0.0f};
  const Mat4 tensor = get(s, setting::inertia);
  // A failure here returns at once, before any state exists. The published pose stored below is
  // the one this call hands back, not the local one.
  QUOR_TRY(const auto poses, physical_pose::from_publication(published, offset, tensor, inverse, {}));

  State state;
  state.settings = s;
  Words& w = state.words;
  // Repeats the byte through the word, so 0xCD becomes 0xCDCDCDCD. It has to come before every
  // other write to the array.
  w.fill(std::uint32_t{fill} * 0x01010101u);

  // A body alone, at index 0, in an island of its own.
  set(w, body::first_record, 0);
  set(w, body::last_record, 0);
  set(w, body::first_member, 1);
  set(w, body::last_member, 1);
  set(w, body::island_head, 1);
  set(w, body::member_count, 1);
  set(w, body::island_flag, 1);
  constexpr std::uint32_t kind_codes[] = {0x71, 0x41, 0x51, 0x61};
  for (std::size_t i = 0; i < 4; ++i) set(w, body::kind_codes[i], kind_codes[i]);
  // Copies raw words without conversion; the destination must have room for the whole source
  // range, as the copy does not check it.
  std::ranges::copy(word_record::words(s, setting::inertia), word_record::words(w, body::inertia).begin());
  set(w, body::world_inertia, poses.world_inertia);
  set(w, body::world_inverse_inertia, poses.world_inverse_inertia);
  set(w, body::inverse_inertia, inverse);
  set(w, body::physical_pose, poses.physical);
  set(w, body::published_pose, poses.published);
  // Angular, then linear velocity.
  std::ranges::copy(word_record::words(s, setting::velocities), word_record::words(w, body::velocities).begin());
  set(w, body::centre_offset, offset);
  std::ranges::fill(word_record::words(w, body::accumulators), 0);  // force, torque and their companion
  // Has to follow the pose writes above, so that the old poses start equal to the current ones
  // instead of holding the fill pattern.
  std::ranges::copy(word_record::words(w, body::poses), word_record::words(w, body::old_poses).begin());
  for (const word_record::Word link : {body::dirty_next, body::dirty_previous, body::active_next,
                                       body::active_previous, body::candidate_next, body::candidate_previous}) {
    set(w, link, 0);
  }
  constexpr std::uint32_t placement[] = {0x10000000, 0x201, 0x1C1, 0x191, 0x1A1, 0x1B1};
  for (std::size_t i = 0; i < 6; ++i) set(w, body::constructor_placement[i], placement[i]);
  set(w, body::sleep_timer, 0.0f);
  // The squared sleep thresholds, in the body's order: linear, angular, force, torque.
  const std::pair<word_record::Float, word_record::Float> thresholds[] = {
      {body::sleep_linear, setting::sleep_linear},
      {body::sleep_angular, setting::sleep_angular},
      {body::sleep_force, setting::sleep_force},
      {body::sleep_torque, setting::sleep_torque}};
  for (const auto& [to, from] : thresholds) {
    // Squaring drops the sign, so settings of -0.5 and 0.5 both store 0.25.
    const float t = get(s, from);
    set(w, to, t * t);
  }
  // Settings words 40-58, in order, into the body's sleep time, limits, damping, drag, gravity
  // scale and carried words.
  const word_record::Float copied_to[] = {
      body::sleep_time,         body::max_angular[0],     body::max_angular[1],     body::max_angular[2],
      body::max_linear,         body::angular_damping[0], body::angular_damping[1], body::angular_damping[2],
      body::drag_positive[0],   body::drag_positive[1],   body::drag_positive[2],   body::drag_negative[0],
      body::drag_negative[1],   body::drag_negative[2],   body::linear_damping,     body::gravity_scale,
      body::constructor_copies[0], body::constructor_copies[1], body::constructor_copies[2]};
  // Guards the number of entries only. The pairing is by position, so swapping two entries would
  // still compile and put values in the wrong fields.
  static_assert(std::size(copied_to) == setting::copied.count);
  for (std::size_t i = 0; i < setting::copied.count; ++i) w[copied_to[i].word()] = s[setting::copied[i]];
  set(w, body::mass, mass);
  set(w, body::inverse_mass, inverse_mass);
  set(w, body::wake_distance, wake_squared);
  set(w, body::chain, get(s, setting::start_awake) != 0 ? chain : 0xFFFFFFFFu);
  set(w, body::island_index, 0);
  // Assigns the whole word, so the bytes beside the flag become zero instead of keeping the fill
  // pattern; the flags word below works the same way.
  w[body::step_flags] = std::uint32_t{get(s, setting::wall_guard)} << (8 * body::wall_guard.byte());
  w[body::flags] = (std::uint32_t{get(s, setting::torque_scaled)} << (8 * body::torque_scaled.byte())) |
                   (1u << (8 * body::flag_260_1.byte()));
  // Two bytes of this word deliberately carry the fill value around the unjointed flag, which
  // starts at 1.
  w[body::guard_word] = (std::uint32_t{fill} << (8 * body::fill_low.byte())) | (1u << (8 * body::unjointed.byte())) |
                        (std::uint32_t{fill} << (8 * body::fill_high.byte()));
  // Clears everything from here to the end, so a field placed in this tail must be set after this
  // loop or it is lost.
  for (std::size_t i = body::tail_zero.word(); i < state_words; ++i) w[i] = 0;

  // The squared force and torque thresholds, the inverse mass (a subnormal mass overflows it) and
  // the squared wake distance (large finite distances overflow it).
  if (!finite(get(w, body::sleep_force)) || !finite(get(w, body::sleep_torque)) || !finite(inverse_mass) ||
      !finite(wake_squared)) {
    // The words are already written by now, but the state is local and is discarded with the
    // error.
    return fail("nonfinite physical constructor output");
  }
  return state;
}

}  // namespace quor_world::physical_constructor
