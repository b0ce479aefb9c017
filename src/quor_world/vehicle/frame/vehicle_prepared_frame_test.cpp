/*
 * Runs the roughness jolt alone and then the whole stage on a car set up as its grip stage leaves
 * it, and reads the results back from the image. Expected random draws are replayed from the state
 * the car started with, so the tests can count the draws and predict their bytes. Refusals are
 * compared by their message, and after one from the whole stage the car's prefix must be as it
 * was.
 */
#include "quor_world/vehicle/frame/vehicle_prepared_frame.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include "quor_world/testing/refusal.hpp"
#include "quor_world/testing/standard_car.hpp"
#include "quor_world/vehicle/image/damage_random.hpp"
#include "quor_world/vehicle/image/image_fields.hpp"
#include "quor_world/vehicle/suspension/suspension_vehicle.hpp"

namespace quor_world::vehicle_prepared_frame {
namespace {

namespace si = standard_image;
namespace f = standard_image::field;
namespace sc = standard_image::scratch;
using vehicle_force::Frame;

constexpr float delta = 0.016f;
// Controls that succeed without touching the frame, so what a test measures comes from the stage's
// own work and not from a driver's input.
const vehicle_controls::Input steady{[](Frame&, float) -> Result<void> { return {}; }};

// The standard car after its grip stage: suspension set up and its inertia handed on.
Frame after_grip(float speed) {
  Frame frame = test::standard_frame();
  frame.prefix = test::suspended_prefix();
  set(frame.image(), f::speed, speed);
  // The inertia is handed on through the step's scratch, which is separate from the prefix
  // replaced above, so its three components are copied over one by one.
  for (std::size_t k = 0; k < 3; ++k) set(frame.step(), sc::suspension_inertia[k], get(frame.image(), f::inertia[k]));
  return frame;
}

// The same surface under all four wheels, so with kind 0 the mean roughness is the argument
// itself. The drag gain is 0, which leaves roughness as the only effect unless a test sets a gain.
Materials rough(float roughness, std::uint8_t kind = 0) {
  Materials m;
  for (auto& w : m) w = Material{roughness, kind, 0.0f, 1.0f, 0.0f};
  return m;
}

std::uint32_t random_state(const Frame& frame) { return get(frame.image(), f::random_state); }

// The state after the given number of draws. A draw's byte is taken from the state it steps to, so
// the first draw belongs to advanced(state, 1), not to the state itself.
std::uint32_t advanced(std::uint32_t state, int draws) {
  for (int k = 0; k < draws; ++k) state = damage_random::next(state);
  return state;
}

TEST(RoughnessJolt, NoDrawAtLowSpeedOrOnSmoothGround) {
  // The first speed is exactly 8, which shows that the limit itself still counts as slow, even on
  // rough ground.
  for (const auto& [speed, materials] : {std::pair{8.0f, rough(1.0f)}, std::pair{30.0f, rough(0.0f)},
                                         std::pair{30.0f, Materials{}}}) {
    Frame frame = after_grip(speed);
    const Frame before = frame;
    ASSERT_TRUE(roughness_jolt(frame.image(), materials, delta));
    // Comparing the whole prefix covers the random state and the spin at once: no draw was taken
    // and no kick given.
    EXPECT_EQ(frame.prefix, before.prefix) << speed;
  }
  // A material of kind 255 ends the roughness sum: the rough wheels after it do not count.
  Materials cut = rough(30.0f);
  // The wheel that ends the sum comes first, so the roughness of 30 on the other three is never
  // added and the mean stays 0 at a speed that would otherwise draw.
  cut[0] = Material{0.0f, 255, 0.0f, 1.0f, 0.0f};
  Frame frame = after_grip(20.0f);
  const Frame before = frame;
  ASSERT_TRUE(roughness_jolt(frame.image(), cut, delta));
  EXPECT_EQ(frame.prefix, before.prefix);
}

TEST(RoughnessJolt, KicksTheSpinBeyondItsThreshold) {
  // q = 30, a = 30 × (20 - 8) / 12 = 30, threshold 0.016 × 30 × 3072 is above any byte: the draw
  // against it, then one kick each about x, y and z.
  Frame hard = after_grip(20.0f);
  // Read before the jolt, which moves the state on; the replayed draws below start from it.
  const std::uint32_t seed = random_state(hard);
  ASSERT_TRUE(roughness_jolt(hard.image(), rough(30.0f), delta));
  EXPECT_EQ(random_state(hard), advanced(seed, 4));
  // The byte maps from 0..255 to -1..127/128 and is scaled by 30 × 0.05, so a kick lies between
  // -1.5 and just under 1.5. Draw 1 goes to the threshold, so the axes use draws 2 to 4.
  const auto kick = [&](int draw) {
    const float b = static_cast<float>(damage_random::byte(advanced(seed, draw)));
    return (b - 128.0f) / 128.0f * 30.0f * 0.05f;
  };
  // The spin starts at zero, so after the jolt it holds the kicks alone and can be compared
  // exactly.
  const Vec4 w = get(hard.image(), f::angular_velocity);
  EXPECT_EQ(w.x, kick(2));
  EXPECT_EQ(w.y, kick(3));
  EXPECT_EQ(w.z, kick(4));
  // A threshold below 1 never beats the byte: the draw only, the spin as it was.
  Frame soft = after_grip(9.0f);
  // The threshold is at most 0.016 × 0.001 × 3072, about 0.05.
  ASSERT_TRUE(roughness_jolt(soft.image(), rough(0.001f), delta));
  EXPECT_EQ(random_state(soft), advanced(seed, 1));
  EXPECT_TRUE(bits_equal(get(soft.image(), f::angular_velocity), Vec4{}));
  // Beyond the conversion bound.
  Frame wild = after_grip(10000.0f);
  EXPECT_EQ(test::refusal(roughness_jolt(wild.image(), rough(1e6f), 0.1f)),
            "roughness threshold exceeds conversion bound");
}

TEST(PreparedFrame, TheJoltRunsBeforeTheControls) {
  // Smooth or slow, the whole stage draws exactly what the engine draws without any material.
  for (const auto& [speed, materials] : {std::pair{8.0f, rough(1.0f)}, std::pair{30.0f, rough(0.0f)}}) {
    Frame frame = after_grip(speed);
    // A copy, so both runs start from the same random state and their final states can be
    // compared.
    Frame bare = frame;
    ASSERT_TRUE(apply(frame, steady, materials, delta));
    ASSERT_TRUE(apply(bare, steady, Materials{}, delta));
    EXPECT_EQ(random_state(frame), random_state(bare)) << speed;
  }
  Frame wild = after_grip(10000.0f);
  const Frame before = wild;
  EXPECT_EQ(test::refusal(apply(wild, steady, rough(1e6f), 0.1f)), "roughness threshold exceeds conversion bound");
  // The whole stage passes the jolt's refusal on, and the record it was given stays as it was.
  EXPECT_EQ(wild.prefix, before.prefix);
}

TEST(PreparedFrame, TheHighSpeedRampHoldsItsEndsBetweenTenAndFifty) {
  struct Case {
    float speed, ramp, expected;
  };
  // From 1 the ramp starts down only below 10, and at exactly 50 it still rests at 0. Part way it
  // keeps moving to one end, down at 20 and up at 40, by 0.5 per second or 0.008 a step. In the
  // last case 0.004 - 0.008 would pass below 0 and is held there.
  for (const Case& c : {Case{20.0f, 1.0f, 1.0f}, Case{10.0f, 1.0f, 1.0f}, Case{50.0f, 0.0f, 0.0f},
                        Case{9.9f, 1.0f, 1.0f - 0.5f * delta}, Case{20.0f, 0.5f, 0.5f - 0.5f * delta},
                        Case{40.0f, 0.5f, 0.5f + 0.5f * delta}, Case{60.0f, 1.0f, 1.0f},
                        Case{5.0f, 0.004f, 0.0f}}) {
    Frame frame = after_grip(c.speed);
    set(frame.image(), f::high_speed_ramp, c.ramp);
    ASSERT_TRUE(apply(frame, steady, Materials{}, delta));
    EXPECT_EQ(get(frame.image(), f::high_speed_ramp), c.expected) << c.speed << " " << c.ramp;
  }
}

TEST(PreparedFrame, TheSecondRampFollowsTheEngineAgainstHalfItsReferenceSpeed) {
  struct Case {
    float engine, ramp, expected;
  };
  // Reference speed 90: the ramp rises while the engine turns slower than 45.
  for (const Case& c : {Case{90.0f, 1.0f, 1.0f - delta}, Case{40.0f, 1.0f, 1.0f + delta}, Case{40.0f, 1.99f, 2.0f},
                        Case{45.0f, 0.01f, 0.0f}}) {
    Frame frame = after_grip(20.0f);
    set(frame.image(), f::engine_speed, c.engine);
    set(frame.image(), f::second_ramp, c.ramp);
    ASSERT_TRUE(apply(frame, steady, Materials{}, delta));
    EXPECT_EQ(get(frame.image(), f::second_ramp), c.expected) << c.engine << " " << c.ramp;
  }
}

TEST(PreparedFrame, KeepsTheSpeedAdjustedInertia) {
  Frame frame = after_grip(20.0f);
  set(frame.image(), f::inertia_by_speed[1], 1.5f);  // f: the lateral inertia grows with speed
  ASSERT_TRUE(apply(frame, steady, Materials{}, delta));
  // The factor takes the first component from 1800 to 2700, while the third keeps its 500.
  EXPECT_FLOAT_EQ(get(frame.image(), f::adjusted_inertia[0]), 1800.0f * 1.5f);
  EXPECT_EQ(get(frame.image(), f::adjusted_inertia[2]), 500.0f);
}

TEST(PreparedFrame, SurfaceDragSlowsTheCarBeforeTheControls) {
  const auto run = [](float gain) {
    // The runs differ in the drag gain alone, so any other loss of speed is the same in both and
    // drops out of the comparison. At 10 m/s the car is well past the material's high speed of 1,
    // where drag has its full gain.
    Frame frame = after_grip(10.0f);
    set(frame.image(), f::velocity, Vec4{0.0f, 0.0f, 10.0f, 0.0f});
    Materials m = rough(0.0f);
    for (auto& w : m) w->drag_gain = gain;
    EXPECT_TRUE(apply(frame, steady, m, delta));
    return get(frame.image(), f::velocity).z;
  };
  EXPECT_LT(run(2.0f), run(0.0f) - 0.1f);
}

TEST(PreparedFrame, RefusesBadIntervalInputs) {
  // The frame comes in by value, so each call can spoil its own copy and still check that a
  // refusal changed nothing.
  const auto refused = [](Frame frame, const Materials& m, float d) {
    const Frame before = frame;
    EXPECT_EQ(test::refusal(apply(frame, steady, m, d)), "invalid post-grip interval inputs");
    EXPECT_EQ(frame.prefix, before.prefix);
  };
  refused(after_grip(20.0f), Materials{}, 0.0f);
  // The next float above 0.1, the smallest step that is too long. A step of 0.1 itself passes this
  // check, as the jolt's refusal above is reached with it.
  refused(after_grip(20.0f), Materials{}, std::nextafter(0.1f, 1.0f));
  refused(after_grip(std::nanf("")), Materials{}, delta);
  refused(after_grip(20.0f), rough(INFINITY), delta);
  Frame ramp = after_grip(20.0f);
  set(ramp.image(), f::second_ramp, std::nanf(""));
  refused(ramp, Materials{}, delta);
  Frame engine = after_grip(20.0f);
  set(engine.image(), f::engine_speed, INFINITY);
  refused(engine, Materials{}, delta);
}

}  // namespace
}  // namespace quor_world::vehicle_prepared_frame
