/*
 * Pins down how the detail settings are read from text and how they then pick one level per car. A
 * parsed setting goes on to trace_line or select, while place is checked on its own from camera
 * poses. The tests hand text straight to parse and do not call load or store, so they leave the
 * process-wide setting alone.
 */
#include "quor_app/cars/car_lod.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

namespace quor_app::car_lod {
namespace {

using quor_engine::math::Affine;
using quor_engine::math::Vec3;

// The low set comes first with a cap of 9, so reading the first set instead of the one named high
// would show as a 9 in the trace line.
constexpr std::string_view four_six =
    R"(<settings><set name="low" lod_cap_0="9"/><set name="high" lod_cap_0="4" lod_cap_1="6"/></settings>)";

// Turning off takes the exact text 0; "00" and "off" leave the settings on. Caps that the text
// lacks print as 0, and distances print as their defaults.
TEST(CarLodLoad, OnlyASingleZeroSwitchesOffAndTheExampleLinePrints) {
  const std::string line =
      "car_lod version=1 set=high caps=[4, 6, 0, 0, 0, 0, 0, 0] distances=[5.0, 10.0, 15.0, 20.0, 25.0, 30.0, 35.0, 40.0]\n";
  EXPECT_EQ(trace_line(parse(four_six, std::nullopt)), line);
  EXPECT_EQ(trace_line(parse(four_six, "00")), line);
  EXPECT_EQ(trace_line(parse(four_six, "off")), line);
  EXPECT_EQ(trace_line(parse(four_six, "0")), "car_lod version=1 enabled=false\n");
}

// One bad value drops the whole setting even beside a good one: the first text has a valid
// lod_cap_0 and still gives none. 2147483648 is one more than a signed 32-bit integer holds.
TEST(CarLodLoad, UnusableSettingsAreRejectedWhole) {
  for (const std::string_view text : {
           R"(<set name="high" lod_cap_0="4" lod_cap_2=""/>)",
           R"(<set name="high" lod_cap_0="+"/>)",
           R"(<set name="high" lod_cap_0="2147483648"/>)",
           R"(<set name="high" lod_cap_0="1.5"/>)",
           R"(<set name="high" lod_distance_3="far"/>)",
           R"(<set name="high" lod_distance_3=""/>)",
           R"(<set name="high" lod_cap_0="4">)",
           R"(<set name='high' lod_cap_0="4"/>)",
       }) {
    EXPECT_EQ(parse(text, std::nullopt), std::nullopt) << text;
  }
  EXPECT_EQ(parse(std::nullopt, std::nullopt), std::nullopt);
  const auto signs = parse(R"(<set name="high" lod_cap_0="+3" lod_cap_1="-2" lod_distance_0="+2.5e1"/>)", std::nullopt);
  ASSERT_TRUE(signs.has_value());
  EXPECT_EQ(signs->caps[0], 3);
  EXPECT_EQ(signs->caps[1], -2);
  EXPECT_EQ(signs->distances[0], 25.0f);
}

TEST(CarLodLoad, DistanceSevenChangesOnlyTheLine) {
  const auto plain = parse(R"(<set name="high" lod_cap_0="1"/>)", std::nullopt);
  const auto seventh = parse(R"(<set name="high" lod_cap_0="1" lod_distance_7="3.5"/>)", std::nullopt);
  ASSERT_TRUE(plain && seventh);
  EXPECT_NE(trace_line(plain), trace_line(seventh));
  EXPECT_NE(trace_line(seventh).find("35.0, 3.5]"), std::string::npos);
  // 3 and 4 lie on either side of 3.5, and 39 and 41 on either side of the default 40, which is
  // where a comparison with the eighth distance would matter.
  for (const float distance : {1.0f, 3.0f, 4.0f, 38.0f, 39.0f, 41.0f, 1000.0f}) {
    const std::vector<Car> cars{{1, 7, distance, distance}};
    EXPECT_EQ(select(*plain, cars), select(*seventh, cars)) << distance;
  }
}

TEST(CarLodAttribute, FindsTheFirstMatchWithoutWordBoundaries) {
  EXPECT_EQ(attribute(R"(x lod_cap_1="2" lod_cap_1="3")", "lod_cap_1"), "2");
  EXPECT_EQ(attribute(R"(xlod_cap_1="7")", "lod_cap_1"), "7");
  EXPECT_EQ(attribute(R"(lod_cap_1="7)", "lod_cap_1"), std::nullopt);
  EXPECT_EQ(attribute(R"(lod_cap_1 = "7")", "lod_cap_1"), std::nullopt);
}

TEST(CarLodSelect, BudgetsServeNearerCarsFirstAndTheCoarsestLevelIsNeverRefused) {
  Setting setting;
  // Only levels 1 and 2 have a budget. The cars at 3 and 4 want level 0: the first falls to 1, the
  // second finds 1 spent and takes 2. The car at 6 wants level 1, finds both spent and ends on 3,
  // its coarsest, although that cap is 0.
  setting.caps = {0, 1, 1, 0, 0, 0, 0, 0};
  const std::vector<Car> cars{{1, 3, 3.0f, 3.0f}, {1, 3, 4.0f, 4.0f}, {1, 3, 6.0f, 6.0f}};
  EXPECT_EQ(select(setting, cars), (std::vector<std::uint8_t>{1, 2, 3}));
  // Served by priority, not by place in the list.
  const std::vector<Car> reversed{{1, 3, 6.0f, 6.0f}, {1, 3, 4.0f, 4.0f}, {1, 3, 3.0f, 3.0f}};
  EXPECT_EQ(select(setting, reversed), (std::vector<std::uint8_t>{3, 2, 1}));
  // Equal priorities keep the input order.
  const std::vector<Car> tied{{1, 3, 3.0f, 1.0f}, {1, 3, 3.0f, 1.0f}, {1, 3, 3.0f, 1.0f}};
  EXPECT_EQ(select(setting, tied), (std::vector<std::uint8_t>{1, 2, 3}));
  // A NaN distance wants level 7 and so takes the car's coarsest; a NaN priority comes last.
  const std::vector<Car> nan{{1, 3, NAN, 0.0f}, {1, 3, 3.0f, NAN}, {1, 3, 3.0f, 2.0f}};
  EXPECT_EQ(select(setting, nan), (std::vector<std::uint8_t>{3, 2, 1}));
  // Wanting beyond max_level takes max_level even with its budget spent.
  const std::vector<Car> far{{1, 2, 30.0f, 1.0f}, {1, 2, 30.0f, 2.0f}};
  // A distance of 30 is past the first six thresholds, so both cars want level 6 and are held to
  // 2.
  EXPECT_EQ(select(setting, far), (std::vector<std::uint8_t>{2, 2}));
  // With no budgets every car shows its coarsest level.
  EXPECT_EQ(select(Setting{}, {{2, 5, 1.0f, 1.0f}}), (std::vector<std::uint8_t>{5}));
}

TEST(CarLodPlace, DistanceAndPriorityFollowTheView) {
  const float lens = 55.0f * std::numbers::pi_v<float> / 180.0f;
  const Viewer viewer{Affine{}, lens, 16.0f / 9.0f};
  struct Case {
    const char* what;
    Vec3 car;
    float distance;
    float factor;
  };
  // The camera sits at the origin looking down -z.
  const Case cases[] = {
      {"ahead", {3.0f, 0.0f, -40.0f}, std::sqrt(9.0f + 1600.0f), 1.0f},
      {"behind", {0.0f, 0.0f, 30.0f}, 10000.0f, 2.5f},
      {"near corners out sideways", {11.0f, -0.7f, -12.0f}, std::sqrt(121.0f + 0.49f + 144.0f), 1.5f},
      {"six corners out sideways", {-13.0f, -0.7f, -12.0f}, std::sqrt(169.0f + 0.49f + 144.0f), 2.5f},
  };
  for (const Case& c : cases) {
    Affine pose;
    pose.translation = c.car;
    const Placement placed = place(pose, viewer);
    EXPECT_NEAR(placed.distance, c.distance, 1e-3f) << c.what;
    EXPECT_NEAR(placed.priority, c.distance * c.factor, 1e-2f) << c.what;
  }
  // A narrower lens makes cars count as nearer.
  Affine pose;
  pose.translation = {0.0f, 0.0f, -50.0f};
  // Half the lens is 27.5 degrees, so 50 counts as 50 * tan(13.75) / tan(27.5), about 23.5.
  const Placement narrow = place(pose, Viewer{Affine{}, lens / 2.0f, 16.0f / 9.0f});
  EXPECT_NEAR(narrow.distance, 50.0f * std::tan(lens / 4.0f) / std::tan(lens / 2.0f), 1e-3f);
}

}  // namespace
}  // namespace quor_app::car_lod
