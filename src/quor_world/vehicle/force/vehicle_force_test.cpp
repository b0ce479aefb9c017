#include "quor_world/vehicle/force/vehicle_force.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <span>
#include <string_view>
#include <vector>

#include "quor_world/testing/standard_car.hpp"
#include "quor_world/vehicle/image/image_fields.hpp"

namespace quor_world::vehicle_force {
namespace {

namespace si = standard_image;
namespace f = standard_image::field;
namespace wf = standard_image::wheel_field;
namespace sc = standard_image::scratch;

float wheel(const Frame& frame, std::size_t w, si::WheelField<float> field) {
  return get(frame.image(), si::wheel(w, field));
}
void set_wheel(Frame& frame, std::size_t w, si::WheelField<float> field, float value) {
  set(frame.image(), si::wheel(w, field), value);
}

bool same(const Frame& a, const Frame& b) {
  return a.prefix == b.prefix && a.scratch == b.scratch && a.equations == b.equations &&
         a.lateral_slip == b.lateral_slip && a.lateral_limit == b.lateral_limit;
}

TEST(VehicleForce, ACarAtRestWithoutTorqueStaysAtRest) {
  Frame frame = test::standard_frame();
  ASSERT_TRUE(apply(frame, 0.001f));
  const si::ConstView image = frame.image();
  EXPECT_TRUE(bits_equal(get(image, f::velocity), Vec4{}));
  EXPECT_TRUE(bits_equal(get(image, f::angular_velocity), Vec4{}));
  for (std::size_t w = 0; w < 4; ++w) {
    EXPECT_EQ(wheel(frame, w, wf::spin_speed), 0.0f);
    EXPECT_EQ(get(frame.step(), sc::tyre_state[w]), sc::tyre::gripping);
  }
  EXPECT_EQ(get(frame.step(), sc::frame_started), 1);
  EXPECT_EQ(get(frame.step(), sc::solved), 1);
  EXPECT_EQ(frame.equations[force_equations::image::built] & 0xFFu, 1u);
  EXPECT_EQ(frame.equations[force_equations::image::variable_count], 25u);  // 12 + 8 + 4 + drive torque
}

TEST(VehicleForce, RefusesBadFramesAndInputs) {
  struct Case {
    std::string_view message;
    std::function<void(Frame&, float&)> change;
  };
  const std::vector<Case> cases{
      {"invalid selected vehicle force frame", [](Frame&, float& delta) { delta = 0.0f; }},
      {"invalid selected vehicle force frame", [](Frame&, float& delta) { delta = 0.1000001f; }},
      {"invalid selected vehicle force frame", [](Frame& fr, float&) { set(fr.image(), f::engine_coupling, 3u); }},
      {"invalid selected vehicle force frame", [](Frame& fr, float&) { set(fr.image(), f::wheel_count, 3u); }},
      {"invalid selected vehicle force frame", [](Frame& fr, float&) { set(fr.image(), f::gear_index, 16u); }},
      {"invalid selected vehicle force frame",
       [](Frame& fr, float&) { set(fr.image(), f::foreign_branch, std::uint8_t{1}); }},
      {"invalid selected vehicle force frame",
       [](Frame& fr, float&) {
         fr.driven_wheels = {2, 2};
       }},
      {"invalid selected vehicle force frame", [](Frame& fr, float&) { fr.driven_wheels = {}; }},
      {"invalid selected vehicle force frame", [](Frame& fr, float&) { fr.driven_wheels = {4}; }},
      {"invalid selected vehicle force frame",
       [](Frame& fr, float&) { fr.wheel_grip_factors[1] = from_bits(0x7FC00000u); }},
      {"nonfinite or invalid physical force inputs", [](Frame& fr, float&) { set_wheel(fr, 3, wf::radius, 0.0f); }},
      {"nonfinite or invalid physical force inputs",
       [](Frame& fr, float&) { set_wheel(fr, 0, wf::spin_inertia, -1.0f); }},
      {"nonfinite or invalid physical force inputs",
       [](Frame& fr, float&) { set(fr.step(), sc::grip_limit[2], from_bits(0x7F800000u)); }},
      {"nonfinite or invalid physical force inputs",
       [](Frame& fr, float&) { set(fr.image(), f::gear_ratios[1], from_bits(0x7F800000u)); }},
      {"invalid disconnected engine inertia",
       [](Frame& fr, float&) {
         set(fr.image(), f::engine_coupling, 2u);
         set(fr.image(), f::engine_inertia, -0.2f);
       }},
      {"invalid disconnected engine inertia",
       [](Frame& fr, float&) {
         set(fr.image(), f::engine_coupling, 2u);
         set(fr.image(), f::engine_inertia, 0.0f);
       }},
  };
  for (const Case& c : cases) {
    Frame frame = test::standard_frame();
    float delta = 0.001f;
    c.change(frame, delta);
    const Frame before = frame;
    auto result = apply(frame, delta);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message, c.message);
    EXPECT_TRUE(same(frame, before));
  }
}

TEST(VehicleForce, AFailureInsideTheFrameLeavesTheCallersFrame) {
  Frame frame = test::standard_frame();
  set(frame.step(), sc::drive_torque, 500.0f);
  set(frame.image(), f::mass, 0.0f);  // the tyre impulse cannot move a body without mass
  const Frame before = frame;
  auto result = apply(frame, 0.001f);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message, "invalid impulse body or vectors");
  EXPECT_TRUE(same(frame, before));
}

// A frame that borrows an image's prefix works on the image's words as it would on its own copy,
// which it leaves as it was; a copy of it holds the words as its own, and an assignment to it, as
// the copying `apply` makes on success, writes into the words it borrows.
TEST(VehicleForce, AFrameBorrowingAnImagesPrefixWorksOnTheImage) {
  Frame own = test::standard_frame();
  set(own.step(), sc::drive_torque, 500.0f);
  Frame lent = own;
  std::vector<std::uint32_t> image(si::image_words, 0x55555555u);
  std::copy(own.prefix.begin(), own.prefix.end(), image.begin());
  lent.prefix.fill(0xDEADBEEFu);
  lent.borrow(std::span(image).first<si::prefix_words>());
  ASSERT_TRUE(lent.borrowing());
  ASSERT_TRUE(apply_in_place(own, 0.001f));
  ASSERT_TRUE(apply_in_place(lent, 0.001f));
  EXPECT_GT(get(own.image(), f::velocity).z, 0.0f);
  EXPECT_TRUE(std::equal(own.prefix.begin(), own.prefix.end(), image.begin()));
  EXPECT_EQ(own.scratch, lent.scratch);
  EXPECT_EQ(own.equations, lent.equations);
  for (const std::uint32_t word : lent.prefix) ASSERT_EQ(word, 0xDEADBEEFu);
  for (std::size_t i = si::prefix_words; i < image.size(); ++i) ASSERT_EQ(image[i], 0x55555555u) << i;

  const Frame copy = lent;
  EXPECT_FALSE(copy.borrowing());
  EXPECT_TRUE(std::equal(copy.prefix.begin(), copy.prefix.end(), image.begin()));
  // The copying form: a failure leaves the borrowed words alone, a success writes into them.
  set(lent.image(), f::mass, 0.0f);
  const std::vector<std::uint32_t> before = image;
  ASSERT_FALSE(apply(lent, 0.001f));
  EXPECT_EQ(image, before);
  set(lent.image(), f::mass, get(copy.image(), f::mass));
  ASSERT_TRUE(apply(lent, 0.001f));
  EXPECT_TRUE(lent.borrowing());
  Frame again = copy;
  ASSERT_TRUE(apply(again, 0.001f));
  EXPECT_TRUE(std::equal(again.prefix.begin(), again.prefix.end(), image.begin()));
  EXPECT_EQ(lent.prefix[0], 0xDEADBEEFu);
  lent.give_back();
  EXPECT_FALSE(lent.borrowing());
  EXPECT_EQ(lent.words().data(), lent.prefix.data());
}

TEST(VehicleForce, AWheelWithoutGripGetsNoTyreForce) {
  Frame frame = test::standard_frame();
  set(frame.step(), sc::drive_torque, 500.0f);
  set(frame.step(), sc::grip_limit[2], 0.0f);
  ASSERT_TRUE(apply(frame, 0.001f));
  EXPECT_EQ(get(frame.step(), sc::tyre_state[2]), sc::tyre::limited);
  EXPECT_EQ(wheel(frame, 2, wf::interval_longitudinal), 0.0f);
  EXPECT_EQ(wheel(frame, 2, wf::interval_lateral), 0.0f);
  EXPECT_EQ(wheel(frame, 2, wf::published_longitudinal), 0.0f);
  // It spins up freely under its half of the drive; the gripping wheel pushes the car.
  EXPECT_GT(wheel(frame, 2, wf::spin_speed), wheel(frame, 3, wf::spin_speed));
  EXPECT_GT(wheel(frame, 3, wf::interval_longitudinal), 0.0f);
  EXPECT_GT(get(frame.image(), f::velocity).z, 0.0f);
}

TEST(VehicleForce, AHeldWheelWhoseBrakeCannotHoldIsReleasedAtTheLimit) {
  Frame frame = test::standard_frame();
  set(frame.step(), sc::drive_torque, 500.0f);
  set(frame.step(), sc::brake_limit[2], 50.0f);
  set(frame.step(), sc::brake_limit[3], 50.0f);
  ASSERT_TRUE(apply(frame, 0.001f));
  for (const std::size_t w : {2u, 3u}) {
    EXPECT_EQ(get(frame.step(), sc::released[w]), 1) << w;
    EXPECT_EQ(get(frame.step(), sc::brake_state[w]), sc::brake::turning_forward) << w;
    EXPECT_EQ(wheel(frame, w, wf::brake_torque), 50.0f) << w;
    EXPECT_GT(wheel(frame, w, wf::spin_speed), 0.0f) << w;
  }
  // Without drive the same brakes hold the wheels.
  Frame idle = test::standard_frame();
  set(idle.step(), sc::brake_limit[2], 50.0f);
  ASSERT_TRUE(apply(idle, 0.001f));
  EXPECT_EQ(get(idle.step(), sc::released[2]), 0);
  EXPECT_EQ(get(idle.step(), sc::brake_state[2]), sc::brake::held);
  EXPECT_EQ(wheel(idle, 2, wf::spin_speed), 0.0f);
}

TEST(VehicleForce, ABrakedWheelThatStopsInsideTheSubstepSplitsIt) {
  Frame frame = test::standard_frame();
  set_wheel(frame, 0, wf::spin_speed, 0.3f);
  set(frame.step(), sc::brake_limit[0], 1000.0f);
  ASSERT_TRUE(apply(frame, 0.002f));
  EXPECT_EQ(get(frame.step(), sc::stopped[0]), 1);
  EXPECT_EQ(get(frame.step(), sc::brake_state[0]), sc::brake::held);
  EXPECT_EQ(wheel(frame, 0, wf::spin_speed), 0.0f);
  // The rest of the substep ran with the wheel held: no brake torque is needed to keep it there.
  EXPECT_EQ(wheel(frame, 0, wf::brake_torque), 0.0f);

  // A longer brake takes the whole substep to stop the wheel: no split.
  Frame gentle = test::standard_frame();
  set_wheel(gentle, 0, wf::spin_speed, 0.3f);
  set(gentle.step(), sc::brake_limit[0], 1.0f);
  ASSERT_TRUE(apply(gentle, 0.002f));
  EXPECT_EQ(get(gentle.step(), sc::stopped[0]), 0);
  EXPECT_EQ(wheel(gentle, 0, wf::brake_torque), 1.0f);
}

TEST(VehicleForce, LimitingOneDrivenWheelLimitsEveryGrippingDrivenWheel) {
  Frame frame = test::standard_frame();
  set(frame.step(), sc::drive_torque, 2000.0f);
  set(frame.step(), sc::grip_limit[2], 100.0f);
  ASSERT_TRUE(apply(frame, 0.001f));
  EXPECT_EQ(get(frame.step(), sc::tyre_state[2]), sc::tyre::limited);
  EXPECT_EQ(get(frame.step(), sc::tyre_state[3]), sc::tyre::limited);
  EXPECT_EQ(get(frame.step(), sc::tyre_state[0]), sc::tyre::gripping);
  EXPECT_EQ(get(frame.step(), sc::tyre_state[1]), sc::tyre::gripping);
  // Wheel 2 was over its grip: its force is cut to the limit and its excess noted; wheel 3 was
  // not, so it keeps its force and notes nothing.
  const float fx = wheel(frame, 2, wf::interval_longitudinal);
  EXPECT_NEAR(std::hypot(fx, wheel(frame, 2, wf::interval_lateral)), 100.0f, 0.01f);
  EXPECT_GT(wheel(frame, 2, wf::limited_longitudinal), 100.0f);
  EXPECT_EQ(wheel(frame, 2, wf::grip_excess), 100.0f);  // a ratio above 2 counts as 1
  EXPECT_EQ(wheel(frame, 3, wf::limited_longitudinal), 0.0f);
  EXPECT_GT(wheel(frame, 3, wf::interval_longitudinal), 100.0f);

  // A front wheel is not driven: limiting it limits nothing else.
  Frame front = test::standard_frame();
  set_wheel(front, 0, wf::spin_speed, 0.3f);
  set(front.step(), sc::grip_limit[0], 10.0f);
  ASSERT_TRUE(apply(front, 0.001f));
  EXPECT_EQ(get(front.step(), sc::tyre_state[0]), sc::tyre::limited);
  EXPECT_EQ(get(front.step(), sc::tyre_state[1]), sc::tyre::gripping);
  EXPECT_EQ(get(front.step(), sc::tyre_state[2]), sc::tyre::gripping);
}

TEST(VehicleForce, AWheelLimitedInAnEarlierFrameOnlyPublishesItsOwnForcesInTheNext) {
  // A frame in which wheel 2 is over its grip leaves its limited forces and excess behind.
  Frame frame = test::standard_frame();
  set(frame.step(), sc::drive_torque, 2000.0f);
  set(frame.step(), sc::grip_limit[2], 100.0f);
  ASSERT_TRUE(apply(frame, 0.001f));
  ASSERT_GT(wheel(frame, 2, wf::limited_longitudinal), 100.0f);
  // The next frame has grip to spare: nothing is limited, and every wheel publishes the forces
  // of this frame, not those the tyre was held to before.
  Frame next = test::standard_frame();
  for (std::size_t w = 0; w < 4; ++w) {
    for (const auto field : {wf::limited_lateral, wf::limited_longitudinal, wf::grip_excess}) {
      set_wheel(next, w, field, wheel(frame, w, field));
    }
  }
  set(next.step(), sc::drive_torque, 50.0f);
  ASSERT_TRUE(apply(next, 0.001f));
  for (std::size_t w = 0; w < 4; ++w) {
    EXPECT_EQ(get(next.step(), sc::tyre_state[w]), sc::tyre::gripping) << w;
    EXPECT_EQ(wheel(next, w, wf::limited_lateral), 0.0f) << w;
    EXPECT_EQ(wheel(next, w, wf::limited_longitudinal), 0.0f) << w;
    EXPECT_EQ(wheel(next, w, wf::grip_excess), 0.0f) << w;
    EXPECT_FLOAT_EQ(wheel(next, w, wf::published_longitudinal), wheel(next, w, wf::interval_longitudinal)) << w;
  }
  EXPECT_LT(wheel(next, 2, wf::published_longitudinal), 100.0f);
}

TEST(VehicleForce, ACoupledEngineFollowsItsDrivenWheels) {
  Frame frame = test::standard_frame();
  set_wheel(frame, 2, wf::spin_speed, 20.0f);
  set_wheel(frame, 3, wf::spin_speed, 20.0f);
  set(frame.image(), f::velocity, Vec4{0.0f, 0.0f, 6.0f, 0.0f});
  for (std::size_t w = 0; w < 4; ++w) set(frame.step(), sc::contact_velocity[w], Vec4{0.0f, 0.0f, 6.0f, 0.0f});
  set_wheel(frame, 0, wf::spin_speed, 20.0f);
  set_wheel(frame, 1, wf::spin_speed, 20.0f);
  ASSERT_TRUE(apply(frame, 0.001f));
  const float wheels = mean_driven_spin(frame.image(), frame.driven_wheels);
  EXPECT_FLOAT_EQ(get(frame.image(), f::engine_speed), wheels / test::car_ratios[1]);
  EXPECT_EQ(get(frame.image(), f::engine_speed_updated), 1);
  // The driven wheels' own inertia is back.
  EXPECT_EQ(wheel(frame, 2, wf::spin_inertia), test::wheel_spin_inertia);

  // With the engine off there is no floor: the engine speed is the wheels' whatever it was.
  Frame stopped = frame;
  set(stopped.image(), f::engine_speed, 1000.0f);
  set(stopped.image(), f::engine_running, std::uint8_t{0});
  ASSERT_TRUE(apply(stopped, 0.001f));
  EXPECT_LT(get(stopped.image(), f::engine_speed), 300.0f);
}

}  // namespace
}  // namespace quor_world::vehicle_force
