/*
 * Checks the wheel samples at three levels: the helper functions on edge values, `refresh` on a
 * race ticked by hand, and the installed system inside a headless application. The race tests
 * share one field install on disk, written once for the suite, and each builds its own drive from
 * it. In the hand-ticked test the ground and the `last` marker are carried from step to step, so
 * the expected generations depend on the order of the calls.
 */
#include "quor_app/race/presentation/wheel_ground.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "quor_app/race/tick/drive_tick.hpp"
#include "quor_app/testing/headless_drive.hpp"
#include "quor_app/testing/race_field.hpp"
#include "quor_fixtures/core/temp_dir.hpp"
#include "quor_tools/vehicle/source_vehicle/multi_runtime.hpp"

namespace quor_app::wheel_ground {
namespace {

namespace math = quor_engine::math;
using math::Vec3;

constexpr float nan = std::numeric_limits<float>::quiet_NaN();

TEST(WheelGroundPieces, TheNormalTheSkidMeasureAndTheLoadShareHoldOnEdges) {
  const Vec3 up{0.0f, 1.0f, 0.0f};
  EXPECT_EQ(ground_normal(true, {0.0f, 2.0f, 0.0f}), up);
  // The length of (0, 3, 4) is 5, so the unit normal is (0, 0.6, 0.8).
  const Vec3 tilted = ground_normal(true, {0.0f, 3.0f, 4.0f});
  EXPECT_FLOAT_EQ(tilted.y, 0.6f);
  EXPECT_FLOAT_EQ(tilted.z, 0.8f);
  // A zero vector has no direction, and a NaN or infinite part leaves none after a division by the
  // length, so each must fall back to straight up.
  for (const Vec3 unusable : {Vec3{}, Vec3{nan, 1.0f, 0.0f}, Vec3{0.0f, std::numeric_limits<float>::infinity(), 0.0f}}) {
    EXPECT_EQ(ground_normal(true, unusable), up);
  }
  EXPECT_EQ(ground_normal(false, {1.0f, 0.0f, 0.0f}), up) << "no contact, no normal of its own";

  const Vec3 forward{0.0f, 0.0f, 1.0f};
  EXPECT_EQ(skid_measure({0.0f, 0.0f, 0.001f}, up, forward), 0.0f) << "0.001 m/s or less is still";
  EXPECT_EQ(skid_measure({0.0005f, 0.0f, 0.0f}, up, forward), 0.0f);
  EXPECT_FLOAT_EQ(skid_measure({0.0f, 0.0f, 10.0f}, up, forward), 0.0f) << "rolling straight";
  EXPECT_FLOAT_EQ(skid_measure({10.0f, 0.0f, 0.0f}, up, forward), 1.0f) << "fully sideways";
  EXPECT_FLOAT_EQ(skid_measure({0.0f, 0.0f, -10.0f}, up, forward), 0.0f) << "backwards rolls too";
  // The 5 m/s along the normal drops out and leaves (1, 0, 1), 45 degrees off the rolling
  // direction: 1 - sqrt 0.5, about 0.293.
  EXPECT_NEAR(skid_measure({1.0f, 5.0f, 1.0f}, up, forward), 1.0f - std::sqrt(0.5f), 1e-6f) << "within the ground plane";
  // Nothing is left within the plane here, so the rule for a still contact applies although the
  // point moves at 3 m/s.
  EXPECT_EQ(skid_measure({0.0f, 3.0f, 0.0f}, up, forward), 0.0f) << "straight off the ground";

  EXPECT_EQ(load_share(100.0f, 0.0f), 0.0f);
  EXPECT_EQ(load_share(0.0f, -5.0f), 0.0f);
  // Comparisons with NaN are false, so a guard written as total <= 0 would let this one through.
  EXPECT_EQ(load_share(100.0f, nan), 0.0f);
  EXPECT_FLOAT_EQ(load_share(100.0f, 400.0f), 0.25f);
}

// A race of the player and two opponents on the sample, ticked as the drive ticks it.
class WheelGroundRace : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new quor_fixtures::TempDir();
    const auto written = test::write_field_install(*dir_, 6);
    ASSERT_TRUE(written.has_value()) << written.error();
  }
  static void TearDownTestSuite() {
    delete dir_;
    dir_ = nullptr;
  }
  static Driving race(std::uint64_t limit = 1000) {
    ::testing::internal::CaptureStdout();
    auto d = test::race_field(dir_->path(), 2, limit, 0.6f);
    (void)::testing::internal::GetCapturedStdout();
    EXPECT_TRUE(d) << d.error();
    // A fatal assertion cannot be used in a function that returns a value, so the abort keeps an
    // empty result from being dereferenced below.
    if (!d) std::abort();
    return std::move(*d);
  }
  // Actions, shifts and log live for one call, so only the drive carries state from one call to
  // the next.
  static void run(Driving& d, int ticks) {
    input::Actions actions;
    input::ShiftQueue shifts;
    InputLog log;
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    for (int i = 0; i < ticks; ++i) tick(d, actions, shifts, log);
    (void)::testing::internal::GetCapturedStderr();
    (void)::testing::internal::GetCapturedStdout();
  }

 private:
  static inline quor_fixtures::TempDir* dir_ = nullptr;
};

TEST_F(WheelGroundRace, EveryCarsFourWheelsStandOnTheGroundPlayerFirstAndRefreshOncePerTick) {
  Driving d = race();
  WheelGround ground;
  std::optional<Seen> last;
  // `last` is still empty, so the first call samples although no tick has run.
  ASSERT_TRUE(refresh(ground, d, last));
  EXPECT_TRUE(ground.reset) << "tick 0 starts the run";
  EXPECT_EQ(ground.generation, 1u);
  EXPECT_FALSE(refresh(ground, d, last)) << "the same tick is not sampled again";
  EXPECT_EQ(ground.generation, 1u);

  // A hundred ticks pass before one refresh, and the generation rises by one: it counts samples,
  // not ticks.
  run(d, 100);
  ASSERT_TRUE(refresh(ground, d, last));
  EXPECT_FALSE(ground.reset);
  EXPECT_EQ(ground.generation, 2u);
  const auto& world = *d.opponents->world;
  ASSERT_EQ(ground.cars.size(), 3u);
  for (std::size_t car = 0; car < 3; ++car) {
    const auto pose = world.runtime(car).pose();
    float loads = 0.0f;
    for (std::size_t w = 0; w < 4; ++w) {
      const Wheel& s = ground.cars[car][w];
      EXPECT_TRUE(s.in_contact) << car << " " << w;
      EXPECT_EQ(s.front, w < 2) << w;
      EXPECT_NEAR(math::length(s.up), 1.0f, 1e-5f);
      EXPECT_NEAR(math::length(s.rolling), 1.0f, 1e-5f);
      EXPECT_NEAR(math::dot(s.up, s.rolling), 0.0f, 1e-5f);
      EXPECT_GT(s.tyre_width, 0.0f);
      EXPECT_GT(s.car_speed, 0.0f);
      // The contact lies below its car, on the side the flag gives.
      const Vec3 right{pose[0][0], pose[0][1], pose[0][2]};
      const Vec3 origin{pose[3][0], pose[3][1], pose[3][2]};
      // Row 0 of the pose is the car's x axis, whose positive side is the left, so a negative
      // product marks a right-hand wheel.
      EXPECT_EQ(s.right, math::dot(s.contact - origin, right) < 0.0f) << car << " " << w;
      loads += s.skid_level;
    }
    EXPECT_NEAR(loads, 1.0f, 1e-4f) << "the load shares make up the car";
    EXPECT_NE(ground.cars[car][0].right, ground.cars[car][1].right) << "one wheel each side of the axle";
  }
  EXPECT_EQ(ground.cars[0][0].contact, sample(d.car())[0].contact) << "the player's car first";

  run(d, 1);
  EXPECT_TRUE(refresh(ground, d, last));
  EXPECT_FALSE(refresh(ground, d, last));
  EXPECT_EQ(ground.generation, 3u);

  // A new run of the drive resets.
  ++d.segment;
  // The tick has not moved since the last refresh; the changed segment alone makes the drive
  // differ from `last`.
  EXPECT_TRUE(refresh(ground, d, last));
  EXPECT_TRUE(ground.reset);
}

TEST_F(WheelGroundRace, TheInstalledSamplerFollowsAHeadlessRaceTickByTick) {
  auto app = test::headless_app(race(100));
  ASSERT_TRUE(install(*app).has_value());
  ::testing::internal::CaptureStdout();
  ::testing::internal::CaptureStderr();
  (void)app->run();
  (void)::testing::internal::GetCapturedStderr();
  (void)::testing::internal::GetCapturedStdout();
  const auto* ground = app->world().resource<WheelGround>();
  ASSERT_NE(ground, nullptr);
  const auto& d = *app->world().resource<Driving>();
  EXPECT_EQ(d.ticks(), 100u);
  EXPECT_GT(ground->generation, 0u);
  // One sample at tick 0 and one for each of the 100 ticks make 101; a frame that covers several
  // ticks takes a single sample, so fewer is fine.
  EXPECT_LE(ground->generation, 101u) << "at most once per tick";
  ASSERT_EQ(ground->cars.size(), 3u);
  for (const auto& car : ground->cars) {
    for (const Wheel& w : car) EXPECT_TRUE(w.in_contact);
  }
  // `sample` reads the runtime as it stands now, so equality shows that the system sampled after
  // the final tick.
  EXPECT_EQ(ground->cars[0][0].contact, sample(d.car())[0].contact) << "the last tick's samples, the player's first";
}

}  // namespace
}  // namespace quor_app::wheel_ground
