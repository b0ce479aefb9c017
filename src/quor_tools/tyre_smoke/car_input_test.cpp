#include "quor_tools/tyre_smoke/car_input.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

#include "quor_fixtures/core/temp_dir.hpp"
#include "quor_fixtures/install/sample_install.hpp"
#include "quor_tools/tyre_smoke/smoke.hpp"
#include "quor_tools/vehicle/source_vehicle/multi_runtime.hpp"
#include "quor_tools/vehicle/source_vehicle/runtime.hpp"

namespace quor_tools::tyre_smoke {
namespace {

namespace sv = quor_tools::source_vehicle;

class SampleCar : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new quor_fixtures::TempDir();
    ASSERT_TRUE(quor_fixtures::sample_install::write(root()).has_value());
  }
  static void TearDownTestSuite() {
    delete dir_;
    dir_ = nullptr;
  }
  static std::filesystem::path root() { return dir_->path() / "game"; }
  static sv::Runtime car() {
    auto rt = sv::Runtime::load(root(), route::Route::default_route(), car::Car::default_car(), "slot_00",
                                sv::single_car_identity);
    if (!rt) {
      ADD_FAILURE() << rt.error();
      std::abort();
    }
    return std::move(*rt);
  }
  static Library library() {
    auto l = Library::load(root());
    if (!l) {
      ADD_FAILURE() << l.error();
      std::abort();
    }
    return std::move(*l);
  }

 private:
  static inline quor_fixtures::TempDir* dir_ = nullptr;
};

TEST(CarInputSides, FrontIsAheadAndLeftIsAtPositiveX) {
  // The car's body frame: the right side at negative x, z forward.
  EXPECT_EQ(sides({-0.8f, 0.1f, 1.3f}), (Sides{true, false}));   // wheel 0, front right
  EXPECT_EQ(sides({0.8f, 0.1f, 1.3f}), (Sides{true, true}));     // wheel 1, front left
  EXPECT_EQ(sides({-0.78f, 0.1f, -1.3f}), (Sides{false, false}));
  EXPECT_EQ(sides({0.78f, 0.1f, -1.3f}), (Sides{false, true}));
  EXPECT_EQ(sides({0.0f, 0.0f, 0.0f}), (Sides{false, false})) << "on the centre: neither";
}

TEST_F(SampleCar, AtRestOnTheTarmacAndSliding) {
  const Library lib = library();
  const std::uint32_t tarmac = surface_number(lib, "tarmac");
  ASSERT_GT(tarmac, 0u) << "the sample's surface map names tarmac";
  EXPECT_EQ(surface_number(lib, "no such surface"), 0u);

  sv::multi::MultiRuntime field = sv::multi::MultiRuntime::alone(car(), std::nullopt);
  const sv::Runtime& rt = field.runtime(0);
  for (int i = 0; i < 20; ++i) ASSERT_TRUE(field.tick(std::array{sv::Controls{}}).has_value());
  const CarInput rest = read_car_input(rt, lib, false);
  EXPECT_FALSE(rest.not_player);
  EXPECT_LT(rest.speed, 0.5f);
  for (std::size_t w = 0; w < 4; ++w) {
    const WheelInput& wheel = rest.wheels[w];
    EXPECT_EQ(wheel.surface, tarmac) << w;
    EXPECT_EQ(wheel.front, w < 2) << w;
    EXPECT_EQ(wheel.left, w == 1 || w == 3) << w;
    EXPECT_LT(wheel.slip, 0.5f) << w;
    EXPECT_GT(wheel.load, 0.0f) << w;
    // The contact lies below the body's origin level by less than a wheel's height.
    EXPECT_LT(wheel.contact[1], rest.position[1] + 0.5f) << w;
  }

  // Full throttle with the wheel turned: the driven front wheels spin up past the smoke threshold.
  for (int i = 0; i < 50; ++i) ASSERT_TRUE(field.tick(std::array{sv::Controls{1.0f, 0.0f, 1.0f, false}}).has_value());
  const CarInput sliding = read_car_input(rt, lib, true);
  EXPECT_TRUE(sliding.not_player);
  EXPECT_GT(sliding.speed, 1.0f);
  float most = 0.0f;
  for (std::size_t w = 0; w < 4; ++w) {
    EXPECT_EQ(sliding.wheels[w].surface, tarmac) << w;
    most = std::max(most, sliding.wheels[w].slip * (sliding.slip_scale > 0 ? 1.0f / sliding.slip_scale : 0.0f));
  }
  EXPECT_GT(most, 1.7f) << "a slip rate above the rear wheels' threshold";
}

// The sample's smoke is lighter than air: a second and a half of a car spinning its wheels on
// the spot leaves a cloud over the road, none of it sunk under the tarmac that would hide it.
TEST_F(SampleCar, TheSampleSmokeRisesOffTheRoad) {
  auto lib = std::make_shared<const Library>(library());
  Smoke smoke(lib);
  sv::multi::MultiRuntime field = sv::multi::MultiRuntime::alone(car(), std::nullopt);
  const sv::Runtime& rt = field.runtime(0);
  for (int i = 0; i < 20; ++i) ASSERT_TRUE(field.tick(std::array{sv::Controls{}}).has_value());
  float road = INFINITY;
  for (const WheelInput& w : read_car_input(rt, *lib, false).wheels) road = std::min(road, w.contact[1]);

  for (int i = 0; i < 90; ++i) {
    ASSERT_TRUE(field.tick(std::array{sv::Controls{1.0f, 0.0f, 1.0f, false}}).has_value());
    const std::vector<CarInput> cars{read_car_input(rt, *lib, false)};
    smoke.tick(cars, cars.front().position, 0.016f);
  }
  ASSERT_GT(smoke.sprites().size(), 20u);
  float lowest = INFINITY, highest = -INFINITY;
  for (const Sprite& s : smoke.sprites()) {
    lowest = std::min(lowest, s.position[1]);
    highest = std::max(highest, s.position[1]);
  }
  // A puff born heading down turns back within a few centimetres; the oldest have risen.
  EXPECT_GT(lowest, road - 0.2f);
  EXPECT_GT(highest, road + 0.5f);
}

}  // namespace
}  // namespace quor_tools::tyre_smoke
