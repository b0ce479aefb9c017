/*
 * Drives `validate`, `finish`, `apply` and the two vector accessors on hand-built records and
 * checks results by value and refusals by their text. Most tests start from `moving`, overwrite
 * the few cells one phase reads, call `finish` directly and read the outer motion back from the
 * same prefix, which `finish` updates in place. `apply` is run only with a step of zero, where the
 * wheel surfaces are still resolved but no stage moves the car.
 */
#include "quor_world/vehicle/frame/vehicle_step.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "quor_world/testing/flat_ground.hpp"
#include "quor_world/testing/refusal.hpp"
#include "quor_world/testing/standard_car.hpp"
#include "quor_world/vehicle/image/image_fields.hpp"

namespace quor_world::vehicle_step {
namespace {

namespace si = standard_image;
namespace f = si::field;
namespace wf = si::wheel_field;
namespace sc = si::scratch;
using test::refusal;

// A car's prefix moving along +z at `speed`, its four wheels on the ground and on a material.
si::Prefix moving(float speed) {
  si::Prefix prefix = test::suspended_prefix();
  // The view refers to `prefix` and holds no copy, so the sets below change the value that is
  // returned.
  const si::View image(prefix);
  set(image, f::velocity, Vec4{0.0f, 0.0f, speed, 0.0f});
  set(image, f::speed, speed);
  // Token 1 resolves to the first entry of a surface table, so a table of one entry serves the
  // four wheels and an empty one leaves the token unknown.
  for (std::size_t i = 0; i < 4; ++i) {
    set(image, si::wheel(i, wf::mechanics_token), 1u);
    set(image, si::wheel(i, wf::ground_flag), 1u);
  }
  return prefix;
}

// Taken from the velocity vector and not from the speed cell, which `moving` fills separately and
// which need not agree with it.
float speed_of(const si::Prefix& prefix) { return std::sqrt(length_squared(get(si::ConstView(prefix), f::velocity))); }

TEST(VehicleStep, ValidationBoundsTheStepAndTheOuterMotion) {
  const si::Prefix prefix = moving(1.0f);
  // Both ends of the range belong to it: a step of exactly `max_delta` and a step of zero pass.
  EXPECT_EQ(refusal(validate(prefix, 0.1f)), "(no refusal)");
  EXPECT_EQ(refusal(validate(prefix, 0.0f)), "(no refusal)");
  // Floats near 0.1 lie about 7e-9 apart, so 0.1000001f really is a larger number than 0.1f and
  // does not round back onto the limit.
  EXPECT_EQ(refusal(validate(prefix, 0.1000001f)), "invalid outer vehicle step");
  EXPECT_EQ(refusal(validate(prefix, -0.0001f)), "invalid outer vehicle step");
  // NaN is neither below zero nor above the limit, so a check made of two plain out-of-range
  // comparisons would let it through.
  EXPECT_EQ(refusal(validate(prefix, std::nanf(""))), "invalid outer vehicle step");
  for (const si::Field<float> cell : {f::rest_hold_timer, f::brake_pedal, f::ground_braking, f::angle_span[1],
                                      f::stabiliser_ramp[0], f::speed}) {
    // A fresh copy for each cell leaves the infinity as the only fault, and the offset printed on
    // failure tells which cell was let through.
    si::Prefix bad = prefix;
    set(si::View(bad), cell, std::numeric_limits<float>::infinity());
    EXPECT_EQ(refusal(validate(bad, 0.016f)), "invalid outer vehicle step") << cell.offset;
  }
  si::Prefix bad = prefix;
  set(si::View(bad), f::up_axis, Vec4{0.0f, std::nanf(""), 0.0f, 0.0f});
  EXPECT_EQ(refusal(validate(bad, 0.016f)), "invalid outer vehicle step");

  // The span angles matter only while the stabiliser is on: the same angles passed above, are
  // refused once the damping is 0.5, and pass again when the second angle is raised to 0.2.
  si::Prefix span = prefix;
  set(si::View(span), f::stabiliser_damping, 0.5f);
  EXPECT_EQ(refusal(validate(span, 0.016f)), "invalid outer angle span");
  set(si::View(span), f::angle_span[1], 0.2f);
  EXPECT_EQ(refusal(validate(span, 0.016f)), "(no refusal)");
}

TEST(VehicleStep, TheRestHoldTimer) {
  struct Case {
    float speed;
    float timer;
    float expected;
  };
  // With a step of 0.1, a speed of 6 raises the timer to at least 2 and leaves a larger 3 alone, a
  // speed of 3 leaves it as it is, and a speed of 0.05 counts it down by the step: 1.0 becomes
  // 0.9, while 0.01 stops at zero and does not go negative.
  for (const Case c : {Case{6.0f, 0.0f, 2.0f}, Case{6.0f, 1.0f, 2.0f}, Case{6.0f, 3.0f, 3.0f}, Case{3.0f, 0.0f, 0.0f},
                       Case{3.0f, 1.5f, 1.5f}, Case{0.05f, 0.01f, 0.0f}, Case{0.05f, 1.0f, 0.9f}}) {
    si::Prefix prefix = moving(c.speed);
    set(si::View(prefix), f::rest_hold_timer, c.timer);
    // The car's own position serves as the anchor, so the hold has no displacement to undo and
    // only the timer is of interest.
    ASSERT_EQ(refusal(finish(prefix, get(si::ConstView(prefix), f::position), 0.1f)), "(no refusal)");
    EXPECT_FLOAT_EQ(get(si::ConstView(prefix), f::rest_hold_timer), c.expected) << c.speed << " " << c.timer;
  }
}

TEST(VehicleStep, ACarAtRestHoldsItsPlaceOffTheUpAxisAndStopsTurning) {
  si::Prefix prefix = moving(0.0f);
  const si::View image(prefix);
  // The car has drifted from here by 0.02 in x, 0.01 in y and 0.03 in z, so a restored lane can be
  // told from an untouched one.
  const Vec4 anchor{1.0f, 0.5f, 2.0f, 1.0f};
  set(image, f::position, Vec4{1.02f, 0.51f, 2.03f, 1.0f});
  set(image, f::velocity, Vec4{0.01f, 0.02f, 0.03f, 0.0f});
  set(image, f::angular_velocity, Vec4{0.01f, 0.05f, 0.02f, 0.0f});
  set(image, f::rest_hold, std::uint8_t{1});
  set(image, si::wheel(2, wf::spin_speed), 0.5f);
  ASSERT_EQ(refusal(finish(prefix, anchor, 0.016f)), "(no refusal)");
  const Vec4 p = get(image, f::position);
  // The horizontal lanes must equal the anchor exactly, while the height keeps its drift: the hold
  // leaves vertical motion free.
  EXPECT_EQ(p.x, anchor.x);
  EXPECT_EQ(p.z, anchor.z);
  EXPECT_FLOAT_EQ(p.y, 0.51f);
  EXPECT_EQ(get(image, f::velocity).x, 0.0f);
  EXPECT_FLOAT_EQ(get(image, f::velocity).y, 0.02f);
  // The turn about the vertical is stopped, but the x lane below keeps its 0.01, so the body can
  // still pitch or roll while it is held.
  EXPECT_EQ(get(image, f::angular_velocity).y, 0.0f);
  EXPECT_FLOAT_EQ(get(image, f::angular_velocity).x, 0.01f);
  EXPECT_EQ(get(image, si::wheel(2, wf::spin_speed)), 0.0f);

  // Without the hold flag the car keeps moving.
  si::Prefix free = moving(0.0f);
  set(si::View(free), f::velocity, Vec4{0.01f, 0.0f, 0.03f, 0.0f});
  ASSERT_EQ(refusal(finish(free, anchor, 0.016f)), "(no refusal)");
  EXPECT_EQ(get(si::ConstView(free), f::velocity).x, 0.01f);
}

TEST(VehicleStep, GroundBrakingGrowsWithTheWheelsOnTheGround) {
  // Gives the speed lost in one step of 0.1 when only the first `grounded` wheels touch the
  // ground.
  const auto braked = [](std::size_t grounded) {
    si::Prefix prefix = moving(10.0f);
    const si::View image(prefix);
    set(image, f::ground_braking, 5.0f);
    set(image, f::brake_pedal, 1.0f);
    // `moving` puts four wheels on the ground, so the flags are cleared from index `grounded` up;
    // for 4 the loop does nothing.
    for (std::size_t i = grounded; i < 4; ++i) set(image, si::wheel(i, wf::ground_flag), 0u);
    EXPECT_EQ(refusal(finish(prefix, get(image, f::position), 0.1f)), "(no refusal)");
    return 10.0f - speed_of(prefix);
  };
  EXPECT_EQ(braked(0), 0.0f);
  // A braking of 5 at full pedal over 0.1 takes 0.5 off the speed with four wheels down, and half
  // of that, 0.25, with two.
  EXPECT_NEAR(braked(4), 0.5f, 1e-4f);
  EXPECT_NEAR(braked(2), 0.5f * braked(4), 1e-4f);
  // Braking never turns the car round.
  si::Prefix prefix = moving(0.2f);
  set(si::View(prefix), f::ground_braking, 50.0f);
  set(si::View(prefix), f::brake_pedal, 1.0f);
  // The brakes ask for 50 × 0.1 = 5 against a speed of 0.2, so the loss must be cut to what is
  // left, giving exactly zero and not a reversed velocity.
  ASSERT_EQ(refusal(finish(prefix, get(si::ConstView(prefix), f::position), 0.1f)), "(no refusal)");
  EXPECT_EQ(speed_of(prefix), 0.0f);
}

TEST(VehicleStep, TheAngleStabiliserTurnsOnlyBeyondTheLowerSpanAngle) {
  // Sliding sideways at 10 m/s: the outer angle is asin(lateral share of the velocity).
  const auto yaw_after = [](float slide) {
    // The velocity keeps its length of 10 and is turned by `slide`, so its lateral share is
    // sin(slide) and the outer angle comes out as `slide` itself.
    si::Prefix prefix = moving(10.0f);
    const si::View image(prefix);
    set(image, f::velocity, Vec4{10.0f * std::sin(slide), 0.0f, 10.0f * std::cos(slide), 0.0f});
    set(image, f::stabiliser_gain, 2.0f);
    set(image, f::angle_span[0], 0.1f);
    set(image, f::angle_span[1], 0.3f);
    set(image, f::stabiliser_ramp[0], 0.0f);
    set(image, f::stabiliser_ramp[1], 5.0f);
    EXPECT_EQ(refusal(finish(prefix, get(image, f::position), 0.1f)), "(no refusal)");
    return get(image, f::angular_velocity).y;
  };
  // 0.05 lies below the lower angle 0.1, so the yaw rate stays exactly zero.
  EXPECT_EQ(yaw_after(0.05f), 0.0f);
  EXPECT_NEAR(yaw_after(0.5f), 0.1f * 2.0f, 1e-5f);   // R = 1, W = 1
  // The turn takes the sign of the slide and has the same size on both sides.
  EXPECT_NEAR(yaw_after(-0.5f), -0.1f * 2.0f, 1e-5f);
  // 0.2 is halfway through the span, (0.2 - 0.1) / (0.3 - 0.1) = 0.5, so half the full turn is
  // expected: 0.1.
  EXPECT_NEAR(yaw_after(0.2f), 0.1f * 2.0f * 0.5f, 2e-3f);

  si::Prefix still = moving(10.0f);
  set(si::View(still), f::velocity, Vec4{});
  set(si::View(still), f::stabiliser_gain, 2.0f);
  set(si::View(still), f::angle_span[1], 0.3f);
  // A zero velocity has no direction, so its lateral share is undefined and the active stabiliser
  // refuses it. The speed cell still says 10, which does not help.
  EXPECT_EQ(refusal(finish(still, Vec4{}, 0.1f)), "invalid outer angle velocity");
}

TEST(VehicleStep, AZeroStepRunsNoStage) {
  vehicle_force::Frame record = test::standard_frame();
  record.prefix = moving(3.0f);
  // Scratch and equations start out nonzero, so that the clearing checked below cannot pass by
  // accident.
  record.scratch.fill(0x3F000000u);
  record.equations.fill(7u);
  set(si::View(record.prefix), f::rest_hold_timer, 1.0f);
  test::FlatGround ground;
  vehicle_contact_force::Entry tarmac;
  tarmac.base_grip = 1.0f;
  tarmac.kind = vehicle_contact_force::plain;
  const std::vector<vehicle_contact_force::Entry> table{tarmac};
  const auto out = apply(record, ground, {}, table, 0.0f, 9.81f);
  ASSERT_EQ(refusal(out), "(no refusal)");
  // A zero step casts no wheel at the ground.
  EXPECT_TRUE(ground.casts.empty());
  // The first scratch word outlives the clearing; the loop below therefore starts at word 1.
  EXPECT_EQ(out->record.scratch[0], 0x3F000000u);
  for (std::size_t w = 1; w < si::scratch_words; ++w) {
    // Fields are addressed in bytes, so the word index is multiplied by 4. The grip factor is
    // reset to 1 and not to 0, and its end is exclusive.
    const bool factor = w * 4 >= sc::grip_factor.offset && w * 4 < sc::grip_factor.end();
    EXPECT_EQ(out->record.scratch[w], factor ? bits(1.0f) : 0u) << w;
  }
  for (const std::uint32_t word : out->record.equations) EXPECT_EQ(word, 0u);
  EXPECT_EQ(get(si::ConstView(out->record.prefix), f::rest_hold_timer), 1.0f);
  EXPECT_TRUE(bits_equal(get(si::ConstView(out->record.prefix), f::position), get(si::ConstView(record.prefix), f::position)));
  // The surfaces are resolved even for a zero step, which is why the table faults below are
  // refused with a step of zero too.
  for (const auto& m : out->mechanics) EXPECT_EQ(m.kind, vehicle_contact_force::plain);

  // A token whose entry has no mechanics.
  const std::vector<vehicle_contact_force::Entry> none{{}};
  EXPECT_EQ(refusal(apply(record, ground, {}, none, 0.0f, 9.81f)), "missing outer wheel mechanics");
  // With an empty table token 1 names no entry at all, which is a different refusal from an entry
  // without mechanics.
  EXPECT_EQ(refusal(apply(record, ground, {}, {}, 0.0f, 9.81f)), "unknown source mechanics token");
  vehicle_contact_force::Entry bad;
  bad.kind = vehicle_contact_force::failed;
  bad.message = "bad surface";
  const std::vector<vehicle_contact_force::Entry> failed{bad};
  // The message of a failed entry is passed on as it stands.
  EXPECT_EQ(refusal(apply(record, ground, {}, failed, 0.0f, 9.81f)), "bad surface");
}

TEST(VehicleStep, VectorAccessorsStayInsideThePrefix) {
  si::Prefix prefix{};
  EXPECT_EQ(refusal(store(prefix, 5568, Vec4{1, 2, 3, 0})), "(no refusal)");
  EXPECT_EQ(v(prefix, 5568)->z, 3.0f);
  // A vector takes 16 bytes, so one that starts 12 bytes before the end would reach 4 bytes past
  // it.
  EXPECT_EQ(refusal(v(prefix, si::prefix_bytes - 12)), "invalid outer vector offset");
  EXPECT_EQ(refusal(store(prefix, si::prefix_bytes, Vec4{})), "invalid outer vector offset");
}

}  // namespace
}  // namespace quor_world::vehicle_step
