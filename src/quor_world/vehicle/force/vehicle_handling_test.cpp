/*
 * Steps one prepared car through the handling calculation, its effects and its reset, and compares
 * single cells with numbers worked by hand. A test alters a few cells through views that write
 * straight into the state's image, then calls the run helper, which returns a new state and leaves
 * its input alone. Feeding that result into the next run is what shows the carry-over between
 * steps, such as timers and wear. Refusals are compared by their exact text, so rewording an error
 * breaks these tests.
 */
#include "quor_world/vehicle/force/vehicle_handling.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "quor_world/core/word_record.hpp"
#include "quor_world/testing/refusal.hpp"
#include "quor_world/testing/standard_car.hpp"
#include "quor_world/vehicle/image/damage_random.hpp"

namespace quor_world::vehicle_handling {
namespace {

using test::refusal;
namespace si = standard_image;
namespace f = standard_image::field;
namespace wf = standard_image::wheel_field;
namespace hb = standard_image::handling_block;

// The expected values below are multiples of this step, so a change here moves them too.
constexpr float step = 0.016f;

// Handling fields carry offsets within the block while a state holds the whole image, so in_image
// moves the field before the read. A bare Block is read through a HandlingView without that move.
template <class T>
T block(const State& s, si::HandlingField<T> field) {
  return get(si::ConstView(s.image), si::in_image(field));
}
template <class T>
void set(State& s, si::HandlingField<T> field, T value) {
  set(si::View(s.image), si::in_image(field), value);
}

// A failure is recorded without ending the test, and the input state comes back so that the later
// checks still have something to read.
State run(const State& s, std::uint8_t mode = notifications_on, Queries queries = std::nullopt) {
  auto out = calculate_owned(s, queries, mode, step);
  EXPECT_TRUE(out) << refusal(out);
  return out ? *out : s;
}

TEST(VehicleHandling, TheResetPutsTheRecordInPlace) {
  const State s = test::handled_car();
  const auto record = test::handling_record();
  for (std::size_t k = 0; k < record.size(); ++k) EXPECT_EQ(block(s, hb::parameters[k]), record[k]) << k;
  // The first calculation replaces this marker with the car's gear and counts no wear for it,
  // which the gear test below relies on.
  EXPECT_EQ(block(s, hb::last_gear), 0xFFFFFFFFu);
  EXPECT_EQ(block(s, hb::event_code), no_event);
  // Misalignments within the record's 0.02, lock factors within [0.5, 1].
  for (std::size_t i = 0; i < 4; ++i) EXPECT_LE(std::fabs(block(s, hb::misalignment[i])), 0.02f);
  EXPECT_GE(block(s, hb::lock_factors[0]), 0.5f);
  EXPECT_LE(block(s, hb::lock_factors[1]), 1.0f);
  // The effects of an undamaged car.
  EXPECT_EQ(block(s, hb::power_output), 1.0f);
  EXPECT_EQ(block(s, hb::wheel_outputs(2).brake), 1.0f);

  Block owned{};
  // Field offsets are in bytes and the block is an array of 32-bit words, hence the division by 4.
  owned[hb::second_owner.offset / 4] = 1;
  EXPECT_EQ(refusal(reset(owned, test::handling_record(), 1u, 1)), "invalid handling reset owner");
}

TEST(VehicleHandling, SwitchedOffTheStatePassesBitForBit) {
  State s = test::handled_car();
  si::View image(s.image);
  set(image, f::collision_damage_enabled, std::uint8_t{0});
  // Each word of the block becomes a NaN pattern, which must come back with its exact bits. The
  // images are compared as integers because a NaN float never equals itself.
  for (std::size_t w = 0; w < si::handling_words; ++w) s.image[si::handling_base / 4 + w] = 0x7FC00001u;
  const auto out = calculate_owned(s, std::nullopt, 0, step);
  ASSERT_TRUE(out) << refusal(out);
  EXPECT_EQ(out->image, s.image);
  EXPECT_EQ(out->words, s.words);
  EXPECT_EQ(out->head, s.head);
}

TEST(VehicleHandling, AGearChangeWearsTheGearboxOnce) {
  State s = run(test::handled_car());
  // The first gear seen after a reset is no change.
  EXPECT_EQ(block(s, hb::last_gear), 1u);
  EXPECT_EQ(block(s, hb::gearbox_damage), 0.0f);
  EXPECT_EQ(block(s, hb::gear_window_timer), 0.0f);

  set(si::View(s.image), f::gear_index, 2u);
  // Going from gear 1 to 2 adds 0.05 and opens the window at 0.5. The next run sees gear 2 again,
  // so the wear stays and the window falls by one step to 0.484.
  s = run(s);
  EXPECT_FLOAT_EQ(block(s, hb::gearbox_damage), 0.05f);
  EXPECT_EQ(block(s, hb::gear_window_timer), 0.5f);
  s = run(s);
  EXPECT_FLOAT_EQ(block(s, hb::gearbox_damage), 0.05f);
  EXPECT_FLOAT_EQ(block(s, hb::gear_window_timer), 0.5f - step);
  // Over-revving wears it all the time.
  set(si::View(s.image), f::over_revving, 2.0f);
  // One step at 2.0 adds 0.016 × 2 × 0.1 = 0.0032, for 0.0532 in all.
  s = run(s);
  EXPECT_FLOAT_EQ(block(s, hb::gearbox_damage), 0.05f + step * 2.0f * 0.1f);
}

TEST(VehicleHandling, EngineDamageRisesAtItsRateAndFallsAtOnce) {
  State s = test::handled_car();
  set(s, hb::radiator_damage, 1.0f);  // the radiator's effect becomes 0.8
  // Engine damage follows the radiator output left by the previous run, so this run writes 0.8 but
  // adds no damage, and the next two add 0.16 each. Clearing the radiator lags by one run in the
  // same way: damage still climbs to 0.48, then drops straight to 0.
  s = run(s);
  EXPECT_EQ(block(s, hb::engine_damage), 0.0f);
  EXPECT_FLOAT_EQ(block(s, hb::radiator_output), 0.8f);
  s = run(s);
  EXPECT_FLOAT_EQ(block(s, hb::engine_damage), 10.0f * step);
  s = run(s);
  EXPECT_FLOAT_EQ(block(s, hb::engine_damage), 2.0f * 10.0f * step);
  set(s, hb::radiator_damage, 0.0f);
  s = run(s);  // still following the last effect
  EXPECT_FLOAT_EQ(block(s, hb::engine_damage), 3.0f * 10.0f * step);
  s = run(s);
  EXPECT_EQ(block(s, hb::engine_damage), 0.0f);
}

TEST(VehicleHandling, ABentWheelRaisesItsEventOnlyWithNotifications) {
  State s = test::handled_car();
  set(si::View(s.image), f::tilt_angles[2], 0.2f);  // 1.15 of the 10° limit, past 50 %
  // With mode 0 the event cannot be raised, and the calculation refuses the step instead of
  // dropping the event.
  EXPECT_EQ(refusal(calculate_owned(s, std::nullopt, 0, step)), "unsupported handling notification event");
  s = run(s);
  EXPECT_EQ(block(s, hb::event_code), wheel_damage_event);
  EXPECT_EQ(block(s, hb::event_wheel), 2u);
  EXPECT_EQ(block(s, hb::wheel_damage[2]), 1.0f);
  // The damaged wheel turns out of line and drags.
  EXPECT_EQ(block(s, hb::wheel_outputs(2).misalignment), block(s, hb::misalignment[2]));
  EXPECT_FLOAT_EQ(block(s, hb::wheel_outputs(2).resistance), 0.2f);
  EXPECT_EQ(block(s, hb::wheel_outputs(2).hold), 1);
}

TEST(VehicleHandling, HardLandingsAndBrakeWear) {
  State s = test::handled_car();
  si::View image(s.image);
  // 2 g of landing over the step on wheel 1: 1200 × 2 / 0.016 of load.
  set(image, si::wheel(1, wf::load), 1200.0f * 3.0f / step);
  // The switch is cleared on a copy because s itself must keep landing damage on for the runs
  // below.
  const auto refused = [&] {
    State off = s;
    off.words[0] = 0;
    return refusal(calculate_owned(off, std::nullopt, 1, step));
  }();
  EXPECT_EQ(refused, "unsupported handling collision damage");
  const State landed = run(s);
  EXPECT_GT(block(landed, hb::suspension_damage[1]), 0.0f);
  EXPECT_EQ(block(landed, hb::suspension_damage[0]), 0.0f);
  // Landing damage draws from the damage random state, so the second word must have moved.
  EXPECT_NE(landed.words[1], s.words[1]);

  set(image, si::wheel(1, wf::load), 0.0f);
  set(image, si::wheel(3, wf::brake_torque), 2500.0f);
  // This run starts from s again and not from landed, so only the brake torque is at work. The
  // wear is 0.5 × 0.016 = 0.008, and the image's own random state, separate from the damage one,
  // advances by exactly one draw.
  const State braked = run(s);
  EXPECT_FLOAT_EQ(block(braked, hb::brake_wear[3]), 0.5f * step);
  EXPECT_EQ(get(si::ConstView(braked.image), f::random_state), damage_random::next(12345u));
}

TEST(VehicleHandling, QueriesAndThresholdsAboveOne) {
  State s = test::handled_car();
  const std::array<Query, 2> exhaust_off{{{12, 4}, {31, 5}}};
  // The unrelated kind 12 in front is passed over, and the value 5 of kind 31 sets the exhaust
  // damage to full.
  s = run(s, 1, std::span<const Query>(exhaust_off));
  EXPECT_EQ(block(s, hb::exhaust_damage), 1.0f);

  Block b{};
  std::copy_n(s.image.begin() + si::handling_base / 4, b.size(), b.begin());
  const si::HandlingView view(b);
  set(view, hb::turbo_start, 1.5f);
  set(view, hb::turbo_damage, 1.6f);
  set(view, hb::exhaust_damage, 0.0f);
  // Damage of 1.6 is past the 1.5 start and costs 0.3 of the power; damage of 1.0, set next, falls
  // short of it and costs nothing.
  ASSERT_TRUE(effects(b, std::nullopt, 1));
  EXPECT_FLOAT_EQ(get(view, hb::power_output), 1.0f - 0.3f);
  set(view, hb::turbo_damage, 1.0f);
  ASSERT_TRUE(effects(b, std::nullopt, 1));
  EXPECT_EQ(get(view, hb::power_output), 1.0f);
  // A spoiler lost: kind 70 decides before 69.
  const std::array<Query, 2> spoiler{{{69, 4}, {70, 1}}};
  // Kind 70 is present with the value 1, so the spoiler counts as kept although kind 69 holds 4.
  // Once only the first query is passed, kind 69 decides and the output falls to 0.7.
  ASSERT_TRUE(effects(b, std::span<const Query>(spoiler), 1));
  EXPECT_EQ(get(view, hb::spoiler_output), 1.0f);
  ASSERT_TRUE(effects(b, std::span<const Query>(spoiler).first(1), 1));
  EXPECT_FLOAT_EQ(get(view, hb::spoiler_output), 0.7f);
  // Without notifications the wheels' effects are neutral.
  ASSERT_TRUE(effects(b, std::nullopt, 0));
  EXPECT_EQ(get(view, hb::wheel_outputs(0).spring), 1.0f);
  EXPECT_EQ(get(view, hb::wheel_outputs(0).misalignment), 0.0f);
}

TEST(VehicleHandling, Refusals) {
  const State s = test::handled_car();
  EXPECT_EQ(refusal(calculate_owned(s, std::nullopt, 1, 0.11f)), "invalid handling framing");
  // One query more than max_queries allows.
  const std::vector<Query> many(65);
  EXPECT_EQ(refusal(calculate_owned(s, std::span<const Query>(many), 1, step)), "invalid handling framing");
  State bad = s;
  set(bad, hb::event_code, 5u);
  // Code 5 is none of the event codes in the header. The next case stores a known code, refused
  // because mode 0 has notifications off.
  EXPECT_EQ(refusal(calculate_owned(bad, std::nullopt, 1, step)), "unsupported handling branch");
  bad = s;
  set(bad, hb::event_code, wheel_damage_event);
  EXPECT_EQ(refusal(calculate_owned(bad, std::nullopt, 0, step)), "unsupported handling branch");
  bad = s;
  set(si::View(bad.image), si::wheel(0, wf::brake_torque), std::numeric_limits<float>::infinity());
  EXPECT_EQ(refusal(calculate_owned(bad, std::nullopt, 1, step)), "out-of-bound handling wheel wear");
  bad = s;
  set(si::View(bad.image), si::wheel(0, wf::load), std::nanf(""));
  EXPECT_EQ(refusal(calculate_owned(bad, std::nullopt, 1, step)), "nonfinite handling wheel impact");
  bad = s;
  set(bad, hb::brake_max_force, 0.0f);
  set(si::View(bad.image), si::wheel(2, wf::brake_torque), 1500.0f);
  EXPECT_EQ(refusal(calculate_owned(bad, std::nullopt, 1, step)), "invalid active handling wheel-wear divisor");
  // The first pair sums to 1.5, so both shrink by 1 / 1.5 to 0.5. The second sums to 0.75 and
  // passes unchanged.
  EXPECT_EQ(normalize(0.75f, 0.75f), (std::array<float, 2>{0.5f, 0.5f}));
  EXPECT_EQ(normalize(0.25f, 0.5f), (std::array<float, 2>{0.25f, 0.5f}));
}

}  // namespace
}  // namespace quor_world::vehicle_handling
