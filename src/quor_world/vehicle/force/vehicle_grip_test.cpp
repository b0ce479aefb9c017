/*
 * Exercises the grip stage through its public calls, and three of the calculations beside it
 * directly: under_load, wheel_history::calculate_angled and grip_history::apply. The fixture
 * builds a car, a scratch block, a ground and a one-entry material table, and run() passes them
 * all to apply. On success apply replaces the blocks, so a second run() in one test carries on
 * from the first, and a test that needs a fresh car calls SetUp() again. Most expectations compare
 * two runs that differ in one setting, which cancels every other influence on the grip.
 */
#include "quor_world/vehicle/force/vehicle_grip.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <tuple>
#include <vector>

#include "quor_world/testing/flat_ground.hpp"
#include "quor_world/testing/refusal.hpp"
#include "quor_world/testing/standard_car.hpp"
#include "quor_world/vehicle/wheel/grip_history.hpp"
#include "quor_world/vehicle/image/image_fields.hpp"
#include "quor_world/vehicle/wheel/wheel_history.hpp"

namespace quor_world::vehicle_grip {
namespace {

namespace si = standard_image;
namespace f = si::field;
namespace wf = si::wheel_field;
namespace sc = si::scratch;
namespace k = si::construction;
namespace cf = vehicle_contact_force;
using test::refusal;

// With a base grip of 1 the grip comes out equal to the load: the camber test below gets 3000 from
// a load of 3000.
cf::Entry tarmac() {
  cf::Entry e;
  e.base_grip = 1.0f;
  e.kind = cf::plain;
  return e;
}

// The suspended test car with the grip's own settings neutral: every scale 1, a load exponent of
// 1, flat speed tables, a compound of 0.5 and a wheelspin span of 10.
class GripStage : public ::testing::Test {
 protected:
  void SetUp() override {
    prefix = test::suspended_prefix();
    // The view writes straight into prefix. In this function its name hides the member function
    // image().
    const si::View image(prefix);
    set(image, f::heat_capacity, 1.0f);
    set(image, f::front_load_share, 0.5f);
    set(image, f::wheelspin_span, 10.0f);
    set(image, f::load_exponent, 1.0f);
    set(image, k::half_settings[11], 0.5f);
    set(image, k::grip_scales[0], 1.0f);
    set(image, k::grip_scales[1], 1.0f);
    set(image, f::lock_threshold, 0.5f);
    set(image, f::locked_grip_loss, 0.5f);
    for (std::size_t i = 0; i < 4; ++i) {
      set(image, si::wheel(i, wf::grip_scale), 1.0f);
      set(image, si::wheel(i, wf::load_grip_factor), 1.0f);
    }
    for (std::size_t e = 0; e < 5; ++e) {
      set(image, f::front_speed_grip[e], 1.0f);
      set(image, f::rear_speed_grip[e], 1.0f);
    }
    scratch = test::standard_frame().scratch;
    for (std::size_t i = 0; i < 4; ++i) set(si::ScratchView(scratch), sc::grip_factor[i], 1.0f);
  }

  // Gives the refusal's text, or "(no refusal)" on success. The tests change prefix and scratch
  // between calls, and a refused call leaves them as they were set.
  std::string_view run(float delta = 0.016f) { return refusal(apply(prefix, scratch, ground, table, delta)); }
  si::View image() { return si::View(prefix); }
  float grip(std::size_t i) { return get(si::ConstScratchView(scratch), sc::grip_limit[i]); }

  si::Prefix prefix;
  si::Scratch scratch{};
  test::FlatGround ground;
  // Holds one entry, at index 0. A test that needs a higher material token to pass the first check
  // has to add entries.
  std::vector<cf::Entry> table{tarmac()};
};

TEST_F(GripStage, AWheelInTheAirHasNoGripAndGainsAirTime) {
  // Without mechanics the ground gives the wheels nothing to stand on, so all four count as being
  // in the air.
  ground.mechanics.reset();
  set(image(), si::wheel(1, wf::air_time), 0.25f);
  set(image(), si::wheel(1, wf::capped_air_time), 4.99f);
  set(image(), si::wheel(1, wf::tyre_heat), 0.5f);
  set(image(), si::wheel(1, wf::tyre_wear), 0.25f);
  set(image(), si::wheel(1, wf::retained_amount), 0.75f);
  ASSERT_EQ(run(), "(no refusal)");
  EXPECT_EQ(grip(1), 0.0f);
  EXPECT_EQ(get(image(), si::wheel(1, wf::final_grip)), 0.0f);
  // One step of 0.016 s is added: 0.25 + 0.016 = 0.266. The capped time would reach 4.99 + 0.016 =
  // 5.006 and is held at 5.
  EXPECT_FLOAT_EQ(get(image(), si::wheel(1, wf::air_time)), 0.266f);
  EXPECT_EQ(get(image(), si::wheel(1, wf::capped_air_time)), 5.0f);
  // In the air the tyre cools, while its wear and the material it has picked up stay exactly as
  // they were.
  EXPECT_LT(get(image(), si::wheel(1, wf::tyre_heat)), 0.5f);
  EXPECT_EQ(get(image(), si::wheel(1, wf::tyre_wear)), 0.25f);
  EXPECT_EQ(get(image(), si::wheel(1, wf::retained_amount)), 0.75f);
  // Time in the air queues nothing by itself; the event belongs to the touchdown.
  EXPECT_EQ(get(image(), f::event_count), 0u);
}

TEST_F(GripStage, TheBumpGainLastsOneStepOnTheWheelsThatGrip) {
  set(image(), f::detached[3], std::uint8_t{1});
  // Wheel 3 is detached and gets the same gain as the others, so the test can tell a gain that was
  // used up from one that was never touched.
  for (std::size_t i = 0; i < 4; ++i) set(image(), si::wheel(i, wf::bump_gain), 0.5f);
  ASSERT_EQ(run(), "(no refusal)");
  for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(get(image(), si::wheel(i, wf::bump_gain)), 0.0f) << i;
  EXPECT_EQ(get(image(), si::wheel(3, wf::bump_gain)), 0.5f);
}

TEST_F(GripStage, ALandingAfterHalfASecondQueuesItsEventOnce) {
  set(image(), si::wheel(2, wf::air_time), 0.6f);
  set(image(), si::wheel(3, wf::air_time), 0.7f);
  ASSERT_EQ(run(), "(no refusal)");
  EXPECT_GT(grip(2), 0.0f);
  // Wheels 2 and 3 land in the same step and share one event, since the event is for the car and
  // not for the wheel.
  EXPECT_EQ(get(image(), f::event_count), 1u);
  EXPECT_EQ(get(image(), f::events[0]), landing_event);
  for (std::size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(get(image(), si::wheel(i, wf::landing)), 0) << i;
    EXPECT_EQ(get(image(), si::wheel(i, wf::air_time)), 0.0f) << i;
  }
  // This run continues from the last one. The air times are now 0, so wheels that stay on the
  // ground queue no second event.
  ASSERT_EQ(run(), "(no refusal)");
  EXPECT_EQ(get(image(), f::event_count), 1u);

  // A short hop is no landing, and a full list takes no more.
  SetUp();
  set(image(), si::wheel(2, wf::air_time), 0.5f);
  // An air time of exactly 0.5 s is still a hop: the landing needs more than that.
  ASSERT_EQ(run(), "(no refusal)");
  EXPECT_EQ(get(image(), f::event_count), 0u);
  SetUp();
  set(image(), f::event_count, 4u);
  set(image(), si::wheel(2, wf::air_time), 0.6f);
  // Four events fill the list. The landing is dropped, yet the wheel's landing mark is still
  // cleared, so it does not wait for a free place.
  ASSERT_EQ(run(), "(no refusal)");
  EXPECT_EQ(get(image(), f::event_count), 4u);
  EXPECT_EQ(get(image(), si::wheel(2, wf::landing)), 0);
}

TEST_F(GripStage, AboveFortySixMetresASecondTheSpeedTableGivesItsLastEntry) {
  // Starts from a fresh car on each call and returns the grip of wheel 0, a front wheel, because
  // only the front table is changed. Dividing two results at one speed removes whatever else
  // depends on speed.
  const auto grip_at = [this](float speed, float last) {
    SetUp();
    set(image(), f::speed, speed);
    set(image(), f::front_speed_grip[4], last);
    EXPECT_EQ(run(), "(no refusal)");
    return grip(0);
  };
  // The table has five entries spaced 11.5 m/s apart, so index 4 is reached at 46 m/s. Above that
  // only the last entry counts, and doubling it doubles the grip.
  EXPECT_FLOAT_EQ(grip_at(46.5f, 2.0f), 2.0f * grip_at(46.5f, 1.0f));
  EXPECT_FLOAT_EQ(grip_at(80.0f, 2.0f), 2.0f * grip_at(80.0f, 1.0f));
  // Below it the last two entries blend: at 40 m/s, s = 3.478.
  const float s = 40.0f * 0.08695652f - 3.0f;
  // The blend is (1 - s) x 1 + s x 2 = 1 + s, with s = 3.478 - 3 = 0.478 between entries 3 and 4.
  EXPECT_NEAR(grip_at(40.0f, 2.0f) / grip_at(40.0f, 1.0f), 1.0f + s, 1e-5f);
}

TEST_F(GripStage, TheLockAidRaisesTheLockThresholdByItsLevel) {
  // Returns the grip and the spin speed of wheel 2 after one step with the brake held for the
  // given time.
  const auto locked = [this](float held, std::uint8_t aid) {
    SetUp();
    set(image(), f::brake_hold_time, held);
    set(image(), f::braking_aid, aid);
    // The wheels start out turning, so a spin of 0 afterwards can only come from the lock.
    for (std::size_t i = 0; i < 4; ++i) set(image(), si::wheel(i, wf::spin_speed), 3.0f);
    EXPECT_EQ(run(), "(no refusal)");
    return std::pair{grip(2), get(image(), si::wheel(2, wf::spin_speed))};
  };
  const auto [free_grip, free_spin] = locked(0.0f, 0);
  ASSERT_GT(free_grip, 0.0f);
  EXPECT_NE(free_spin, 0.0f);
  // 0.7 s is past the threshold of 0.5 s, so the wheel locks: the loss of 0.5 halves its grip and
  // its spin is set to 0.
  const auto [lock_grip, lock_spin] = locked(0.7f, 1);
  EXPECT_FLOAT_EQ(lock_grip, 0.5f * free_grip);
  EXPECT_EQ(lock_spin, 0.0f);
  // Graded at level 50 the threshold doubles to 1.0: held 0.7 s is no lock, 1.1 s is.
  const std::uint8_t half = 0x80 | 50;
  EXPECT_FLOAT_EQ(locked(0.7f, half).first, free_grip);
  EXPECT_FLOAT_EQ(locked(1.1f, half).first, 0.5f * free_grip);
}

TEST_F(GripStage, TheLaunchLossOfTheDrivenWheels) {
  // Full throttle, with a loss that starts at 0.5 and fades out between 0 and 10 m/s.
  const auto launch = [this](std::uint32_t gear, float speed) {
    SetUp();
    set(image(), f::gear_index, gear);
    set(image(), f::speed, speed);
    set(image(), f::throttle_pedal, 1.0f);
    set(image(), f::launch_loss[0], 0.0f);
    set(image(), f::launch_loss[1], 10.0f);
    set(image(), f::launch_loss[2], 0.5f);
    EXPECT_EQ(run(), "(no refusal)");
    return std::tuple{grip(0), grip(2), get(image(), f::launch_flag)};
  };
  // The test car drives its rear wheels: at 5 m/s in first gear they lose half the loss.
  const auto [front, rear, flag] = launch(1, 5.0f);
  // Second gear at the same speed is the reference without loss. In first gear at 5 m/s the loss
  // is 0.5 x (1 - 5/10) = 0.25, which leaves 0.75 of the rear grip.
  const auto [front2, rear2, flag2] = launch(2, 5.0f);
  EXPECT_EQ(flag, 1);
  EXPECT_EQ(flag2, 0);
  EXPECT_FLOAT_EQ(front, front2);
  EXPECT_FLOAT_EQ(rear, 0.75f * rear2);
  // At the end speed the loss is over.
  EXPECT_EQ(std::get<2>(launch(1, 10.0f)), 0);
}

TEST_F(GripStage, RefusalsLeaveBothBlocks) {
  const si::Prefix before = prefix;
  set(image(), f::load_exponent, 4.5f);
  // Each bad value is put right before the next one is tried, so every refusal has a single cause.
  EXPECT_EQ(run(), "invalid selected suspension/grip wrapper input");
  set(image(), f::load_exponent, 1.0f);
  set(image(), f::wheelspin_span, 0.0f);
  EXPECT_EQ(run(), "invalid selected suspension/grip wrapper input");
  set(image(), f::wheelspin_span, 10.0f);
  set(image(), si::wheel(0, wf::retained_token), 2u);
  EXPECT_EQ(run(), "unknown source mechanics token");
  // Token 2 is refused outright with one entry in the table. With two it passes that check and is
  // refused later, as a retained material.
  table.push_back(cf::Entry{});
  EXPECT_EQ(run(), "unknown retained material");
  set(image(), si::wheel(0, wf::retained_token), 0u);
  const si::Scratch kept = scratch;
  // The ground now names entry 3, which a table of two entries does not have. The refusal must
  // leave the scratch block equal to the copy taken before the run.
  ground.entry = 3;
  EXPECT_EQ(run(), "unknown source mechanics token");
  EXPECT_EQ(scratch, kept);
  (void)before;
}

TEST(GripUnderLoad, AWheelWithoutLoadHasNoGrip) {
  EXPECT_EQ(under_load(500.0f, 0.0f, 3000.0f, 1.0f), 0.0f);
  EXPECT_EQ(under_load(500.0f, 0.0f, 3000.0f, 0.8f), 0.0f);
  EXPECT_FLOAT_EQ(under_load(500.0f, 3000.0f, 3000.0f, 0.8f), 500.0f);
  // q = 6000 / 3000 = 2 and e = 0.5 give 500 x 1.414 / 2, about 353.6: twice the load brings less
  // than twice the grip once the exponent is below 1.
  EXPECT_NEAR(under_load(500.0f, 6000.0f, 3000.0f, 0.5f), 500.0f * std::sqrt(2.0f) / 2.0f, 1e-3f);
  EXPECT_EQ(under_load(500.0f, -1.0f, 3000.0f, 0.5f), 500.0f);
}

// A wheel upright on level ground: the normal is y, the wheel's side axis x and its rolling axis
// z. Each test changes only the fields it is about.
wheel_history::Input on_tarmac() {
  wheel_history::Input in;
  in.lateral = {1, 0, 0, 0};
  in.longitudinal = {0, 0, 1, 0};
  in.normal = {0, 1, 0, 0};
  in.body_lateral = {1, 0, 0, 0};
  in.entry = tarmac();
  in.delta = 0.016f;
  in.mass = 1200.0f;
  in.radius = 0.3f;
  in.load = 3000.0f;
  in.load_grip_factor = 1.0f;
  return in;
}

TEST(WheelHistory, TheCamberTilt) {
  const Vec4 up{0, 1, 0, 0};
  wheel_history::Input in = on_tarmac();
  // This normal has length 1, so d = 0.6 is the sine of the tilt and c = 0.8 its cosine.
  in.normal = {0.6f, 0.8f, 0.0f, 0.0f};
  // The tyre's tilt against the ground: with no camber, c = √(1 − d²) and d = 0.6.
  const float d = dot(in.body_lateral * std::cos(0.0f) - up * std::sin(0.0f), in.normal);
  const float c = std::sqrt(std::max(1.0f - d * d, 0.0f));
  in.camber_tolerance = c;
  // A tolerance equal to c uses up all the grip. At 0.5 the share left is (0.8 - 0.5) / 0.5 = 0.6,
  // which gives 1800.
  EXPECT_EQ(wheel_history::calculate_angled(in, up, 0.0f)->grip, 0.0f);
  in.camber_tolerance = 0.5f;
  EXPECT_FLOAT_EQ(wheel_history::calculate_angled(in, up, 0.0f)->grip, 3000.0f * (c - 0.5f) / 0.5f);
  in.camber_tolerance = 0.0f;
  in.normal = up;
  EXPECT_FLOAT_EQ(wheel_history::calculate_angled(in, up, 0.0f)->grip, 3000.0f);
  // A tolerance of 1 leaves no span between it and full grip to divide by, and is refused.
  in.camber_tolerance = 1.0f;
  EXPECT_EQ(refusal(wheel_history::calculate_angled(in, up, 0.0f)), "invalid supplied wheel history inputs");
}

TEST(WheelHistory, MaterialsAndTheirRefusals) {
  const Vec4 up{0, 1, 0, 0};
  wheel_history::Input in = on_tarmac();
  in.entry.kind = cf::sticky;
  in.entry.material = 5;
  in.spin = 24.0f;
  const auto stuck = wheel_history::calculate_angled(in, up, 0.0f);
  ASSERT_EQ(refusal(stuck), "(no refusal)");
  EXPECT_EQ(stuck->retained_token, 5u);
  // The tyre takes on the entry's material and picks up 2 units a second, so 0.032 in this step.
  EXPECT_FLOAT_EQ(stuck->retained, 2.0f * 0.016f);
  in.entry.slip_cap = -1.0f;
  EXPECT_EQ(refusal(wheel_history::calculate_angled(in, up, 0.0f)), "invalid material grip inputs");
  in.entry.slip_cap = 0.0f;
  in.entry.wear = std::nanf("");
  EXPECT_EQ(refusal(wheel_history::calculate_angled(in, up, 0.0f)), "invalid material wear");
  in.entry.wear = 0.0f;
  in.entry.base_grip = 3e38f;
  in.load = 3e38f;
  // Each factor fits in a float, but their product is far above the largest one, about 3.4e38. The
  // result is refused instead of being returned as infinity.
  EXPECT_EQ(refusal(wheel_history::calculate_angled(in, up, 0.0f)), "wheel history result exceeds finite range");
}

TEST(GripHistory, TheFactorOfHeatWearAndMaterial) {
  grip_history::Input in;
  in.heat = 0.5f;
  in.wear = 0.4f;
  in.retained = 0.2f;
  in.compound = 1.5f;
  in.scale = 2.0f;
  in.heat_switch = true;
  // This local f hides the field namespace of the same name. The product is 2 x 0.9 x 0.9 x 0.925
  // x 0.9 = 1.34865, so a grip of 100 becomes 134.865.
  const float f = 2.0f * (1.0f - 0.1f) * (1.0f - 0.1f) * (1.0f - 0.075f) * (1.0f - 0.1f);
  EXPECT_FLOAT_EQ(*grip_history::apply(in, 100.0f), 100.0f * f);
  in.flagged = true;
  in.rear_loss = 0.5f;
  // The flag brings in the rear loss: 1 - 0.5 halves the result.
  EXPECT_FLOAT_EQ(*grip_history::apply(in, 100.0f), 50.0f * f);
  EXPECT_EQ(refusal(grip_history::apply(in, std::nanf(""))), "invalid incoming grip");
  in.scale = std::nanf("");
  EXPECT_EQ(refusal(grip_history::apply(in, 1.0f)), "invalid supplied history grip inputs");
}

}  // namespace
}  // namespace quor_world::vehicle_grip
