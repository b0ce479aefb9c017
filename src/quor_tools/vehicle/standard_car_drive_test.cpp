/*
 * Builds a whole car, runs it tick by tick and checks the state it carries from one tick to the
 * next. A test calls `build` first, then `tick` with two control inputs, and either call can come
 * back with a refusal message. The image, a vector of u32 words, is the shared state: tests write
 * fields into it before a tick and read or compare it afterwards. An optional receiver can supply
 * the state that a tick publishes.
 */
#include <limits>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string_view>
#include <vector>

#include "quor_tools/testing/driven_car.hpp"

namespace quor_tools::test {
namespace {

namespace si = quor_world::standard_image;
namespace f = si::field;

// Success becomes a fixed text, so one string comparison covers both outcomes and a failed check
// prints the refusal's message.
std::string_view refusal(const quor_world::Result<void>& r) { return r ? "(no refusal)" : r.error().message; }

TEST(StandardCarDrive, ADroppedCarSettlesOnTheTrack) {
  DrivenCar car;
  ASSERT_EQ(refusal(car.build()), "(no refusal)");
  std::vector<float> heights;
  for (int t = 0; t < 300; ++t) {
    ASSERT_EQ(refusal(car.tick(0.0f, 0.0f)), "(no refusal)") << "tick " << t;
    heights.push_back(get(si::ConstView(car.state.image), f::position).y);
  }
  const float settled = heights.back();
  EXPECT_LT(settled, drop_height);
  EXPECT_GT(settled, 0.0f);
  // The last 50 of the 300 heights must lie within 0.002 of the final one, so a car still bouncing
  // or sinking fails even if it ends below the drop height.
  for (std::size_t t = 250; t < 300; ++t) EXPECT_NEAR(heights[t], settled, 0.002f) << t;
}

TEST(StandardCarDrive, FullThrottleAcceleratesTheCarWithinTheEngineLimit) {
  DrivenCar car;
  ASSERT_EQ(refusal(car.build()), "(no refusal)");
  for (int t = 0; t < 200; ++t) ASSERT_EQ(refusal(car.tick(0.0f, 0.0f)), "(no refusal)") << "settling " << t;
  // Each tick replaces the car's state, so every read takes a fresh view.
  const auto image = [&car] { return si::ConstView(car.state.image); };
  const float limit = get(image(), f::engine_speed_limit);
  ASSERT_GT(limit, 0.0f);
  float last_speed = 0.0f;
  float peak_engine = 0.0f;
  for (int t = 0; t < 250; ++t) {
    ASSERT_EQ(refusal(car.tick(1.0f, 0.0f)), "(no refusal)") << "driving " << t;
    const float engine = get(image(), f::engine_speed);
    peak_engine = std::max(peak_engine, engine);
    EXPECT_LE(engine, limit * 1.05f) << t;
    // Speed is sampled at ticks 49, 99, 149, 199 and 249. Each sample must exceed the one before,
    // and the first must exceed 0, so the car has to gain speed through the whole run.
    if (t % 50 == 49) {
      // Projecting onto the forward axis keeps the sign: rolling backwards gives a negative value,
      // and sideways motion adds nothing.
      const float forward = quor_world::dot(get(image(), f::velocity), get(image(), f::forward_axis));
      EXPECT_GT(forward, last_speed) << t;
      last_speed = forward;
    }
  }
  EXPECT_GT(last_speed, 5.0f);
  EXPECT_GT(peak_engine, get(image(), f::reference_speed));
}

TEST(StandardCarDrive, ATickClearsTheLastActivationByteAndRelaxesTheRecoveryScale) {
  // The scale moves towards 1 by a fixed 0.004 in the tick, not by a share of the gap: 0.9 goes to
  // 0.904, 1.3 to 1.296, and 1 stays.
  for (const auto& [scale, expected] : {std::pair{0.9f, 0.904f}, std::pair{1.3f, 1.296f}, std::pair{1.0f, 1.0f}}) {
    DrivenCar car;
    ASSERT_EQ(refusal(car.build()), "(no refusal)");
    const si::View image(car.state.image);
    set(image, f::activation[0], std::uint8_t{1});
    set(image, f::activation[1], std::uint8_t{1});
    set(image, f::activation[3], std::uint8_t{1});
    set(image, f::suspension_scale, scale);
    set(image, quor_world::standard_image::construction::air_density_scale, 0.5f);
    ASSERT_EQ(refusal(car.tick(0.0f, 0.0f)), "(no refusal)");
    const si::ConstView after(car.state.image);
    EXPECT_EQ(get(after, f::activation[3]), 0);
    EXPECT_EQ(get(after, f::activation[0]), 1);
    EXPECT_EQ(get(after, quor_world::standard_image::construction::air_density_scale), 1.0f);
    EXPECT_FLOAT_EQ(get(after, f::suspension_scale), expected) << scale;
    EXPECT_TRUE(std::equal(car.state.record.prefix.begin(), car.state.record.prefix.end(), car.state.image.begin()));
  }
}

TEST(StandardCarDrive, AStageRefusalEndsTheTickAndKeepsTheState) {
  DrivenCar car;
  ASSERT_EQ(refusal(car.build()), "(no refusal)");
  for (int t = 0; t < 5; ++t) ASSERT_EQ(refusal(car.tick(0.0f, 0.0f)), "(no refusal)");
  // The steering stage refuses a steering input that is no number.
  set(si::View(car.state.image), f::steering_input, std::numeric_limits<float>::quiet_NaN());
  // Taken after the NaN is written, so the copy includes it. The comparison is on u32 words; as
  // floats the NaN would differ from itself.
  const std::vector<std::uint32_t> before = car.state.image;
  EXPECT_EQ(refusal(car.tick(0.0f, 0.0f)), "invalid steering coefficient input");
  // `tick` stages the pedals into the image before it runs; nothing else changed.
  EXPECT_EQ(car.state.image, before);
  EXPECT_TRUE(std::equal(car.state.record.prefix.begin(), car.state.record.prefix.end(), car.state.image.begin()));
}

TEST(StandardCarDrive, AReceiverPublishesInPlaceOfTheCarsOwnPublication) {
  DrivenCar car;
  ASSERT_EQ(refusal(car.build()), "(no refusal)");
  // The receiver is handed a fresh record and the step length, and gives the published state.
  int calls = 0;
  quor_world::vehicle_handling::State published{car.state.image, car.state.words, car.state.head};
  set(si::View(published.image), f::fuel, 12.5f);
  // The solver's body as the synchronisation leaves it, with the car's mass.
  quor_world::word_record::set(published.head, quor_world::body_record::mass, get(si::ConstView(published.image), f::mass));
  const quor_world::vehicle_job::Receiver receiver = [&](const quor_world::vehicle_publication::State& record,
                                                         float delta) -> quor_world::Result<quor_world::vehicle_handling::State> {
    ++calls;
    EXPECT_TRUE(record.image.empty());
    EXPECT_EQ(delta, tick_length);
    return published;
  };
  ASSERT_EQ(refusal(car.tick(0.0f, 0.0f, &receiver)), "(no refusal)");
  EXPECT_EQ(calls, 1);
  // 12.5 was set in the receiver's answer, so finding it here shows that the tick adopted that
  // answer.
  EXPECT_EQ(get(si::ConstView(car.state.image), f::fuel), 12.5f);
  EXPECT_TRUE(std::equal(car.state.record.prefix.begin(), car.state.record.prefix.end(), car.state.image.begin()));

  const quor_world::vehicle_job::Receiver refusing = [](const quor_world::vehicle_publication::State&, float)
      -> quor_world::Result<quor_world::vehicle_handling::State> { return quor_world::fail("receiver closed"); };
  const std::vector<std::uint32_t> before = car.state.image;
  // The receiver's refusal must surface unchanged as the tick's own and leave the image of the
  // previous tick in place.
  EXPECT_EQ(refusal(car.tick(0.0f, 0.0f, &refusing)), "receiver closed");
  EXPECT_EQ(car.state.image, before);
}

}  // namespace
}  // namespace quor_tools::test
