#include "quor_tools/vehicle/loose/loose_wheel.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>

#include "quor_fixtures/core/temp_dir.hpp"
#include "quor_fixtures/render/car_parts.hpp"
#include "quor_formats/vehicle/vehicle.hpp"

namespace quor_tools::loose_wheel {
namespace {

namespace fx = quor_fixtures::pssg;
namespace dp = quor_tools::dynamic_props;
namespace order = quor_formats::vehicle;

constexpr float inf = std::numeric_limits<float>::infinity();

std::array<float, 4> lanes(const Vec4& v) { return {v.x, v.y, v.z, v.w}; }

TEST(LooseWheelNodes, NamesAreAPartAndACorner) {
  const struct {
    std::string_view node;
    std::optional<std::size_t> slot;
  } cases[] = {
      {"LOD0_wheel_fl", 4 + order::front_left},
      {"LOD0_tyre_br", order::rear_right},
      {"LOD0_tyre_bl", order::rear_left},
      {"LOD0_wheel_fr", 4 + order::front_right},
      {"LOD0_wheel_fl_rim", std::nullopt},
      {"LOD0_Wheel_fl", std::nullopt},
      {"LOD0_tyre_f", std::nullopt},
      {"LOD0_tyre", std::nullopt},
      {"tyre_fl", std::nullopt},
      {"LOD0_rim_fl", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(node_of(c.node), c.slot) << c.node;
}

// Every tyre and rim of a car: tyres 0.25 wide, 0.5 high and long; rims a little smaller.
std::vector<fx::CarPart> wheel_parts() {
  std::vector<fx::CarPart> parts;
  const struct {
    const char* corner;
    float x, z;
  } corners[] = {{"bl", 0.75f, -1.25f}, {"br", -0.75f, -1.25f}, {"fl", 0.75f, 1.25f}, {"fr", -0.75f, 1.25f}};
  for (const auto& c : corners) {
    parts.push_back({std::string("LOD0_tyre_") + c.corner, {{c.x - 0.125f, 0.0f, c.z - 0.25f}, {c.x + 0.125f, 0.5f, c.z + 0.25f}}});
    parts.push_back({std::string("LOD0_wheel_") + c.corner,
                     {{c.x - 0.0625f, 0.125f, c.z - 0.125f}, {c.x + 0.0625f, 0.375f, c.z + 0.125f}}});
  }
  return parts;
}

TEST(LooseWheelNodes, ReadsTyresAndRimsInWheelOrder) {
  std::vector<fx::CarPart> parts = wheel_parts();
  parts.push_back({"LOD0_wheel_fl_rim", {{-9, -9, -9}, {9, 9, 9}}});  // not a wheel part
  parts.push_back({"LOD0_body", {{-9, -9, -9}, {9, 9, 9}}});
  // A second draw of the front-left tyre widens it outwards.
  parts.push_back({"LOD0_tyre_fl", {{1.0f, 0.25f, 1.25f}}});
  const auto nodes = WheelNodes::from_scene(fx::car_parts_scene(parts));
  ASSERT_TRUE(nodes) << nodes.error();
  EXPECT_EQ(nodes->tyres[order::rear_right].minimum, (part_bounds::Point{-0.875f, 0.0f, -1.5f}));
  EXPECT_EQ(nodes->tyres[order::front_left].maximum, (part_bounds::Point{1.0f, 0.5f, 1.5f}));
  EXPECT_EQ(nodes->tyres[order::front_left].minimum, (part_bounds::Point{0.625f, 0.0f, 1.0f}));
  EXPECT_EQ(nodes->wheels[order::front_right].minimum, (part_bounds::Point{-0.8125f, 0.125f, 1.125f}));
  EXPECT_EQ(nodes->wheels[order::rear_left].maximum, (part_bounds::Point{0.8125f, 0.375f, -1.125f}));
}

TEST(LooseWheelNodes, EveryPartMustBeThereAndOfAWheelsSize) {
  const auto refused = std::unexpected(std::string("missing or invalid wheel node bounds"));
  const auto without = [](std::string_view node) {
    std::vector<fx::CarPart> parts = wheel_parts();
    std::erase_if(parts, [&](const fx::CarPart& p) { return p.node == node; });
    return parts;
  };
  for (const char* node : {"LOD0_tyre_bl", "LOD0_tyre_fr", "LOD0_wheel_br", "LOD0_wheel_fl"}) {
    EXPECT_EQ(WheelNodes::from_scene(fx::car_parts_scene(without(node))), refused) << node;
  }
  // Flat on one axis, or longer than 5 m.
  std::vector<fx::CarPart> flat = without("LOD0_tyre_br");
  flat.push_back({"LOD0_tyre_br", {{0, 0, 0}, {0.2f, 0.0f, 0.6f}}});
  EXPECT_EQ(WheelNodes::from_scene(fx::car_parts_scene(flat)), refused);
  std::vector<fx::CarPart> long_one = without("LOD0_wheel_br");
  long_one.push_back({"LOD0_wheel_br", {{0, 0, 0}, {0.2f, 0.6f, 5.0001f}}});
  EXPECT_EQ(WheelNodes::from_scene(fx::car_parts_scene(long_one)), refused);
  // 5 m exactly, and the smallest normal float, still pass.
  std::vector<fx::CarPart> edge = without("LOD0_wheel_br");
  edge.push_back({"LOD0_wheel_br", {{0, 0, 0}, {0.2f, 5.0f, min_node_size}}});
  EXPECT_TRUE(WheelNodes::from_scene(fx::car_parts_scene(edge)));
}

TEST(LooseWheelNodes, ReaderFailuresPassThrough) {
  quor_fixtures::TempDir dir;
  const auto scene = fx::car_parts_scene(wheel_parts());
  dir.write("lac/lac_highLOD.pssg", std::string(scene.begin(), scene.end()));
  EXPECT_TRUE(WheelNodes::read(dir.path() / "lac", "lac"));
  EXPECT_FALSE(WheelNodes::read(dir.path() / "lac", "bmw"));
  EXPECT_EQ(WheelNodes::from_scene(fx::car_parts_scene(wheel_parts(), "LOD1_")),
            std::unexpected(std::string("at 0x0: expected exactly one selected LOD bundle")));
}

Mat4 translation(float x, float y, float z) {
  Mat4 m = Mat4::identity();
  m[3] = {x, y, z, 1};
  return m;
}

bool same(const Mat4& a, const Mat4& b) { return quor_world::bits_equal(a, b); }

TEST(LooseWheelMotion, ProductAppliesTheFirstMatrixFirst) {
  const Mat4 turn{{Vec4{0, 1, 0, 0}, Vec4{-1, 0, 0, 0}, Vec4{0, 0, 1, 0}, Vec4{1, 2, 3, 1}}};
  EXPECT_TRUE(same(product(Mat4::identity(), turn), turn));
  EXPECT_TRUE(same(product(turn, Mat4::identity()), turn));
  // Shift by (1, 0, 0) first, then the turn: the origin goes to (1, 0, 0), then to (1, 3, 3).
  EXPECT_EQ(lanes(product(translation(1, 0, 0), turn)[3]), (std::array<float, 4>{1, 3, 3, 1}));
  // The turn first, then the shift: (2, 2, 3).
  EXPECT_EQ(lanes(product(turn, translation(1, 0, 0))[3]), (std::array<float, 4>{2, 2, 3, 1}));
}

TEST(LooseWheelMotion, CarriesTheWheelAtRestToItsPlaceNow) {
  source_vehicle::WheelPose wheel;
  EXPECT_TRUE(same(wheel_motion(wheel), Mat4::identity()));

  wheel.pivot = {0.75f, 0.25f, 1.5f};
  wheel.suspension_axis = {0, 1, 0};
  wheel.travel = 0.125f;
  wheel.extra_offset = {0.0f, 0.0f, -0.5f};
  wheel.steering = {0.0f, 2.0f};  // a quarter turn, whatever the length
  wheel.spin = std::numbers::pi_v<float>;
  const Mat4 m = wheel_motion(wheel);
  // The pivot goes to its place on the travel; a point 1 along x from it turns to -z, one 1 up
  // spins to down.
  const Vec4 pivot = m[3] + m[0] * 0.75f + m[1] * 0.25f + m[2] * 1.5f;
  EXPECT_NEAR(pivot.x, 0.75f, 1e-6f);
  EXPECT_NEAR(pivot.y, 0.375f, 1e-6f);
  EXPECT_NEAR(pivot.z, 1.0f, 1e-6f);
  EXPECT_NEAR(m[0].x, 0.0f, 1e-6f);
  EXPECT_NEAR(m[0].z, -1.0f, 1e-6f);
  EXPECT_NEAR(m[1].y, -1.0f, 1e-6f);
}

// A 1,200 kg car turned a quarter about y (its x axis along world -z), at (10, 0, 0).
BodyState turned_car() {
  BodyState b;
  b.pose = Mat4{{Vec4{0, 0, -1, 0}, Vec4{0, 1, 0, 0}, Vec4{1, 0, 0, 0}, Vec4{10, 0, 0, 1}}};
  b.centre_of_mass = {10, 0, 0, 0};
  b.mass = 1200.0f;
  return b;
}

WheelNodes nodes() {
  WheelNodes n;
  for (std::size_t w = 0; w < 4; ++w) {
    n.tyres[w] = {{0.75f, 0.0f, 1.25f}, {1.0f, 0.5f, 1.75f}};
    n.wheels[w] = {{0.75f, 0.125f, 1.375f}, {0.875f, 0.375f, 1.625f}};
  }
  // The worked tyre: 0.2 wide, 0.6 high and long.
  n.tyres[order::front_left] = {{0.7f, 0.0f, 1.2f}, {0.9f, 0.6f, 1.8f}};
  return n;
}

const dp::Cylinder& cylinder_of(const Launch& launch) { return std::get<dp::Cylinder>(launch.description->shapes.at(0).primitive); }

TEST(LooseWheelSpawn, ATyresRadiusWidthAndMassFromItsBounds) {
  const auto tyre = spawn(nodes(), order::front_left, false, turned_car(), Mat4::identity(), {}, 0.0f);
  ASSERT_TRUE(tyre) << tyre.error();
  // Radius 0.3, width 0.2; mass min(0.072 x 600, 18) = 18 kg.
  EXPECT_FLOAT_EQ(cylinder_of(*tyre).radius, 0.3f);
  EXPECT_FLOAT_EQ(cylinder_of(*tyre).length, 0.2f);
  EXPECT_EQ(tyre->description->mass, 18.0f);

  // The rim: 0.125 wide, 0.125 in radius, 0.125 x 0.25 x 0.25 x 600 = 4.6875 kg.
  const auto rim = spawn(nodes(), order::rear_right, true, turned_car(), Mat4::identity(), {}, 0.0f);
  ASSERT_TRUE(rim) << rim.error();
  EXPECT_EQ(cylinder_of(*rim).radius, 0.125f);
  EXPECT_EQ(cylinder_of(*rim).length, 0.125f);
  EXPECT_EQ(rim->description->mass, 4.6875f);
}

TEST(LooseWheelSpawn, ThePieceSitsAtTheWheelsPlaceOnTheCar) {
  BodyState body = turned_car();
  body.offset = {0.0f, 0.25f, 0.0f, 0.0f};
  const Mat4 motion = translation(0.0f, 0.5f, 0.0f);
  const auto tyre = spawn(nodes(), order::rear_left, false, body, motion, {}, 0.0f);
  ASSERT_TRUE(tyre) << tyre.error();
  // Centre (0.875, 0.25, 1.5), raised by the motion and the offset to (0.875, 1, 1.5), turned
  // with the car: (10 + 1.5, 1, -0.875). The cylinder's axis (piece y) runs along the car's x,
  // world -z; piece x along the car's y; piece z along the car's -z, world -x.
  const dp::Matrix& p = tyre->pose;
  EXPECT_EQ((std::array<float, 4>{p[12], p[13], p[14], p[15]}), (std::array<float, 4>{11.5f, 1.0f, -0.875f, 1.0f}));
  EXPECT_EQ((std::array<float, 3>{p[0], p[1], p[2]}), (std::array<float, 3>{0, 1, 0}));
  EXPECT_EQ((std::array<float, 3>{p[4], p[5], p[6]}), (std::array<float, 3>{0, 0, -1}));
  EXPECT_EQ((std::array<float, 3>{p[8], p[9], p[10]}), (std::array<float, 3>{-1, 0, 0}));
}

TEST(LooseWheelSpawn, LaunchVelocities) {
  BodyState body = turned_car();
  const auto still = spawn(nodes(), 0, false, body, Mat4::identity(), {}, 0.0f);
  ASSERT_TRUE(still) << still.error();
  EXPECT_EQ(lanes(still->velocity), (std::array<float, 4>{}));
  EXPECT_EQ(lanes(still->angular_velocity), (std::array<float, 4>{}));

  // A car whose x axis is world x, spinning the wheel at 10 rad/s and turning at 1 about y.
  body.pose = translation(10, 0, 0);
  body.velocity = {1, 0, 0, 0};
  body.angular_velocity = {0, 1, 0, 0};
  const auto spun = spawn(nodes(), 0, false, body, Mat4::identity(), {0.0f, 2.0f, 0.0f, 0.0f}, 10.0f);
  ASSERT_TRUE(spun) << spun.error();
  EXPECT_EQ(lanes(spun->angular_velocity), (std::array<float, 4>{10, 1, 0, 0}));
  // The piece at (10.875, 0.25, 1.5), 1.5 ahead of the centre of mass: the turn moves it at 1.5
  // along x; the kick is 2 up in the body frame.
  EXPECT_EQ(lanes(spun->velocity), (std::array<float, 4>{2.5f, 2.0f, -0.875f, 0.0f}));

  // The kick is turned with the body.
  body = turned_car();
  const auto kicked = spawn(nodes(), 0, false, body, Mat4::identity(), {1.0f, 0.0f, 0.0f, 0.0f}, 0.0f);
  EXPECT_EQ(lanes(kicked->velocity), (std::array<float, 4>{0, 0, -1, 0}));
}

TEST(LooseWheelSpawn, Refusals) {
  const BodyState body = turned_car();
  EXPECT_EQ(spawn(nodes(), 4, false, body, Mat4::identity(), {}, 0.0f),
            std::unexpected(std::string("invalid loose wheel index")));
  EXPECT_EQ(spawn(nodes(), 0, false, body, Mat4::identity(), {}, inf),
            std::unexpected(std::string("nonfinite loose wheel launch")));
  EXPECT_EQ(spawn(nodes(), 0, false, body, Mat4::identity(), {inf, 0, 0, 0}, 0.0f),
            std::unexpected(std::string("nonfinite loose wheel launch")));
  BodyState massless = body;
  massless.mass = 0.0f;
  EXPECT_EQ(spawn(nodes(), 0, false, massless, Mat4::identity(), {}, 0.0f),
            std::unexpected(std::string("invalid loose wheel shape")));
  // Bounds that never passed the reader are refused by the piece, not launched.
  WheelNodes empty;
  EXPECT_EQ(spawn(empty, 0, false, body, Mat4::identity(), {}, 0.0f),
            std::unexpected(std::string("invalid loose wheel shape")));
}

}  // namespace
}  // namespace quor_tools::loose_wheel
