#include "quor_tools/vehicle/loose/loose_panel.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

#include "quor_fixtures/core/temp_dir.hpp"
#include "quor_fixtures/render/car_parts.hpp"
#include "quor_tools/track/dynamic_props/prop_world.hpp"
#include "quor_world/core/word_record.hpp"
#include "quor_world/testing/world_test_util.hpp"

namespace quor_tools::loose_panel {
namespace {

namespace fx = quor_fixtures::pssg;
namespace dp = quor_tools::dynamic_props;
namespace layout = quor_world::body_record;
using quor_world::word_record::get;
using quor_world::word_record::set;

std::array<float, 4> lanes(const Vec4& v) { return {v.x, v.y, v.z, v.w}; }

constexpr float inf = std::numeric_limits<float>::infinity();

// A part spanning the box from `low` to `high` through its two corners.
fx::CarPart part(std::string node, std::array<float, 3> low, std::array<float, 3> high) {
  return {std::move(node), {low, high}};
}

Bounds bounds(std::array<float, 3> low, std::array<float, 3> high) { return {low, high}; }

TEST(LoosePanelNodes, NamesMustMatchAPanelExactly) {
  const struct {
    std::string_view node;
    std::optional<std::size_t> panel;
  } cases[] = {
      {"LOD0_door_fl", 10},       {"LOD0_door_fl_glass", std::nullopt}, {"LOD0_bonnet", 0},
      {"LOD0_wing_mirror_r", 21}, {"X_exhaust_b", 13},                  {"door_fl", std::nullopt},
      {"LOD0_Bonnet", std::nullopt}, {"LOD0_", std::nullopt},           {"bonnet", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(panel_of(c.node), c.panel) << c.node;
}

TEST(LoosePanelNodes, ReadsPanelsAndDropsGlassAndOversizedOnes) {
  std::vector<fx::CarPart> parts = {
      part("LOD0_door_fl", {0.8f, 0.2f, 0.5f}, {0.9f, 1.0f, 1.5f}),
      part("LOD0_door_fl_glass", {-3, -3, -3}, {3, 3, 3}),  // glass: not a panel
      part("LOD0_door_fl", {0.85f, 0.1f, 1.0f}, {0.95f, 0.5f, 1.2f}),  // a second draw of the door
      part("LOD0_boot", {-0.7f, 0.5f, -2.5f}, {0.7f, 0.9f, 3.5f}),     // 6 m long: dropped
      part("LOD0_bumper_fm", {-1, 0, 2}, {1.5f, 0.5f, 3}),            // 2.5 m ... kept
      part("LOD0_exhaust", {0, 0, 0}, {5, 0, 0}),                       // exactly 5 m and flat: kept
  };
  parts.push_back({"LOD0_bonnet", {{-0.5f, 0, -0.5f}, {0.5f, 0.125f, 0.5f}}, fx::translation(0, 0.75f, 1.5f)});
  const auto nodes = PanelNodes::from_scene(fx::car_parts_scene(parts));
  ASSERT_TRUE(nodes) << nodes.error();
  std::vector<std::string> names;
  for (const auto& [name, b] : nodes->panels) names.push_back(name);
  EXPECT_EQ(names, (std::vector<std::string>{"bonnet", "bumper_fm", "door_fl", "exhaust"}));
  EXPECT_EQ(nodes->panels.at("door_fl"), bounds({0.8f, 0.1f, 0.5f}, {0.95f, 1.0f, 1.5f}));
  EXPECT_EQ(nodes->panels.at("bonnet"), bounds({-0.5f, 0.75f, 1.0f}, {0.5f, 0.875f, 2.0f}));
  EXPECT_EQ(nodes->panels.at("exhaust"), bounds({0, 0, 0}, {5, 0, 0}));
}

TEST(LoosePanelNodes, ASizeNotANumberOrInfiniteIsDropped) {
  // Transforms large enough to overflow: x of the bonnet's one point is inf - inf, x of the
  // boot's second point inf.
  fx::Matrix cancelling = fx::identity;
  cancelling[0] = 3e38f;
  cancelling[4] = -3e38f;
  fx::Matrix stretching = fx::identity;
  stretching[0] = 3e38f;
  const auto nodes = PanelNodes::from_scene(fx::car_parts_scene({
      {"LOD0_bonnet", {{2, 2, 0}}, cancelling},
      {"LOD0_boot", {{0, 0, 0}, {2, 0, 0}}, stretching},
      part("LOD0_door_bl", {0, 0, 0}, {0, 0, 0}),
  }));
  ASSERT_TRUE(nodes) << nodes.error();
  ASSERT_EQ(nodes->panels.size(), 1u);
  EXPECT_TRUE(nodes->panels.contains("door_bl"));
}

TEST(LoosePanelNodes, ReaderFailuresPassThrough) {
  quor_fixtures::TempDir dir;
  const auto scene = fx::car_parts_scene({part("LOD0_bonnet", {0, 0, 0}, {1, 0.1f, 1})});
  dir.write("lac/lac_highLOD.pssg", std::string(scene.begin(), scene.end()));
  const auto read = PanelNodes::read(dir.path() / "lac", "lac");
  ASSERT_TRUE(read) << read.error();
  EXPECT_EQ(read->panels.size(), 1u);

  EXPECT_FALSE(PanelNodes::read(dir.path() / "lac", "bmw"));
  dir.write("lac/bad_highLOD.pssg", "not a package");
  const auto bad = PanelNodes::read(dir.path() / "lac", "bad");
  ASSERT_FALSE(bad);
  EXPECT_TRUE(bad.error().starts_with((dir.path() / "lac/bad_highLOD.pssg").string() + ": at 0x")) << bad.error();
  // A package without the full-detail bundle fails in the draw reader.
  const auto other = PanelNodes::from_scene(fx::car_parts_scene({part("LOD1_bonnet", {0, 0, 0}, {1, 1, 1})}, "LOD1_"));
  EXPECT_EQ(other, std::unexpected(std::string("at 0x0: expected exactly one selected LOD bundle")));
}

PanelNodes nodes_of(std::initializer_list<std::pair<std::string, Bounds>> panels) {
  PanelNodes n;
  for (const auto& [name, b] : panels) n.panels.emplace(name, b);
  return n;
}

// A car turned a quarter about y (its x axis along world -z), at (10, 1, 0), 1,200 kg.
BodyState turned_car() {
  BodyState b;
  b.pose = Mat4{{Vec4{0, 0, -1, 0}, Vec4{0, 1, 0, 0}, Vec4{1, 0, 0, 0}, Vec4{10, 1, 0, 1}}};
  b.centre_of_mass = {10, 1, 0, 0};
  b.mass = 1200.0f;
  return b;
}

const dp::Box& box_of(const dp::PieceSpec& description) { return std::get<dp::Box>(description.shapes.at(0).primitive); }

TEST(LoosePanelSpawn, ShapeMassAndPlace) {
  const PanelNodes nodes = nodes_of({{"bonnet", bounds({-0.5f, 0.5f, 1.0f}, {0.5f, 0.7f, 2.0f})},
                                     {"wing_mirror_l", bounds({0.9f, 0.8f, 0.5f}, {1.1f, 0.9f, 0.6f})},
                                     {"boot", bounds({-0.6f, 0.6f, -2.0f}, {0.6f, 0.601f, -1.0f})}});
  BodyState body = turned_car();
  body.offset = {0, 0.25f, 0, 0};
  const auto bonnet = spawn(nodes, "bonnet", body);
  ASSERT_TRUE(bonnet) << bonnet.error();
  // Half extents (0.5, 0.1, 0.5): corner radius 0.05, box 0.9 x 0.1 x 0.9; mass 8 x 0.025 x 600
  // = 120 kg, capped at 1.5 % of the car.
  EXPECT_FLOAT_EQ(bonnet->description->shapes.at(0).margin, 0.05f);
  const dp::Vec3 size = box_of(*bonnet->description).size;
  EXPECT_FLOAT_EQ(size[0], 0.9f);
  EXPECT_FLOAT_EQ(size[1], 0.1f);
  EXPECT_FLOAT_EQ(size[2], 0.9f);
  EXPECT_EQ(bonnet->description->mass, 18.0f);
  EXPECT_EQ(bonnet->description->settings.body.ang_damping, (std::array<float, 3>{0.2f, 0.2f, 0.2f}));
  // Its middle (0, 0.6, 1.5) lifted by the offset to (0, 0.85, 1.5), turned with the car and
  // placed: (10 + 1.5, 1.85, 0); the piece keeps the car's rotation.
  const auto& pose = bonnet->pose;
  EXPECT_EQ((std::array<float, 4>{pose[12], pose[13], pose[14], pose[15]}), (std::array<float, 4>{11.5f, 1.85f, 0.0f, 1.0f}));
  EXPECT_EQ((std::array<float, 3>{pose[0], pose[1], pose[2]}), (std::array<float, 3>{0, 0, -1}));

  const auto mirror = spawn(nodes, "wing_mirror_l", body);
  ASSERT_TRUE(mirror) << mirror.error();
  EXPECT_EQ(mirror->description->settings.body.ang_damping, (std::array<float, 3>{0.5f, 0.5f, 0.5f}));
  // 0.1 x 0.05 x 0.05 half extents: 8 x 0.00025 x 600 = 1.2 kg, below the cap.
  EXPECT_FLOAT_EQ(mirror->description->mass, 1.2f);

  // A flat 1 mm panel is a centimetre thick with a 2.5 mm edge.
  const auto boot = spawn(nodes, "boot", body);
  ASSERT_TRUE(boot) << boot.error();
  EXPECT_EQ(boot->description->shapes.at(0).margin, 0.0025f);
  EXPECT_FLOAT_EQ(box_of(*boot->description).size[1], 2.0f * (0.005f - 0.0025f));

  EXPECT_EQ(spawn(nodes, "door_fl", body), std::unexpected(std::string("loose panel without node bounds")));
}

TEST(LoosePanelSpawn, TheCornerRadiusStopsAtTwentyCentimetres) {
  const PanelNodes nodes = nodes_of({{"bonnet", bounds({-1, -1, -1}, {1, 1, 1})}});
  const auto bonnet = spawn(nodes, "bonnet", turned_car());
  ASSERT_TRUE(bonnet) << bonnet.error();
  EXPECT_EQ(bonnet->description->shapes.at(0).margin, 0.2f);
  EXPECT_EQ(box_of(*bonnet->description).size, (dp::Vec3{1.6f, 1.6f, 1.6f}));
}

TEST(LoosePanelSpawn, LaunchesWithTheCarBodyAtItsPlace) {
  const PanelNodes nodes = nodes_of({{"bonnet", bounds({-0.5f, 0.5f, 1.0f}, {0.5f, 0.5f, 2.0f})}});
  BodyState body = turned_car();
  EXPECT_EQ(lanes(spawn(nodes, "bonnet", body)->velocity), lanes(Vec4{}));
  EXPECT_EQ(lanes(spawn(nodes, "bonnet", body)->angular_velocity), lanes(Vec4{}));

  body.velocity = {1, 2, 3, 0};
  body.angular_velocity = {0, 2, 0, 0};
  const auto moving = spawn(nodes, "bonnet", body);
  ASSERT_TRUE(moving) << moving.error();
  // Centre (11.5, 1.5, 0), 1.5 along x from the car's centre of mass: a turn of 2 about y moves
  // it at -3 along z.
  EXPECT_EQ(lanes(moving->velocity), lanes(Vec4{1, 2, 0, 0}));
  EXPECT_EQ(lanes(moving->angular_velocity), lanes(Vec4{0, 2, 0, 0}));

  body.angular_velocity = {0, inf, 0, 0};
  EXPECT_EQ(spawn(nodes, "bonnet", body), std::unexpected(std::string("nonfinite loose panel launch")));
  body = turned_car();
  body.mass = 0.0f;
  EXPECT_EQ(spawn(nodes, "bonnet", body), std::unexpected(std::string("invalid loose panel shape")));
}

// A launch from kept pieces is the launch made afresh: the same pose, motion, shape, mass and
// settings, its piece at the identity; the same panel launched again shares that piece, another
// panel has its own, and the refusals are the same.
TEST(LoosePanelSpawn, ALaunchFromKeptPiecesIsTheLaunchMadeAfresh) {
  const PanelNodes nodes = nodes_of({{"bonnet", bounds({-0.5f, 0.5f, 1.0f}, {0.5f, 0.7f, 2.0f})},
                                     {"wing_mirror_l", bounds({0.9f, 0.8f, 0.5f}, {1.1f, 0.9f, 0.6f})}});
  BodyState body = turned_car();
  body.offset = {0, 0.25f, 0, 0};
  body.velocity = {1, 2, 3, 0};
  body.angular_velocity = {0, 2, 0, 0};
  dp::PanelPieces pieces;
  for (const std::string_view panel : {"bonnet", "wing_mirror_l"}) {
    SCOPED_TRACE(std::string(panel));
    const auto fresh = spawn(nodes, panel, body);
    const auto kept = spawn(nodes, panel, body, &pieces);
    ASSERT_TRUE(fresh && kept);
    EXPECT_EQ(kept->pose, fresh->pose);
    EXPECT_EQ(lanes(kept->velocity), lanes(fresh->velocity));
    EXPECT_EQ(lanes(kept->angular_velocity), lanes(fresh->angular_velocity));
    EXPECT_EQ(fresh->description->pose, fresh->pose);
    EXPECT_EQ(kept->description->pose, dp::identity);
    EXPECT_EQ(kept->description->mass, fresh->description->mass);
    EXPECT_EQ(kept->description->inertia, fresh->description->inertia);
    EXPECT_EQ(std::memcmp(&kept->description->settings, &fresh->description->settings, sizeof(dp::BodySettings)), 0);
    ASSERT_EQ(kept->description->shapes.size(), 1u);
    EXPECT_EQ(kept->description->shapes[0].mesh.buffer(), fresh->description->shapes[0].mesh.buffer());
    EXPECT_EQ(kept->description->shapes[0].primitive, fresh->description->shapes[0].primitive);
    EXPECT_EQ(kept->description->shapes[0].margin, fresh->description->shapes[0].margin);
    EXPECT_EQ(spawn(nodes, panel, body, &pieces)->description.get(), kept->description.get());
  }
  EXPECT_EQ(pieces.size(), 2u);
  EXPECT_EQ(spawn(nodes, "door_fl", body, &pieces), std::unexpected(std::string("loose panel without node bounds")));
  body.mass = 0.0f;
  EXPECT_EQ(spawn(nodes, "bonnet", body, &pieces), std::unexpected(std::string("invalid loose panel shape")));
  EXPECT_EQ(pieces.size(), 2u);
}

// Settling. A panel of half extents (0.625, 0.25, 0.375) with its rounded edge, lying flat on a
// road at height 0, its longest axis along x; steps of 1/64 s keep the pushes exact.
constexpr float step = 0.015625f;

struct Scene {
  quor_world::grouped_physical_frame::Output world = quor_world::test::world_of({});
  std::vector<dp::Collider> colliders;
  dp::PropWorld props = dp::PropWorld::make(dp::Catalog{});
  SettleTimes times;

  std::size_t add(const dp::Matrix& pose, std::optional<std::string> panel = "bonnet") {
    auto description = dp::PieceSpec::loose_panel({1.0f, 0.25f, 0.5f}, dp::identity, 0.125f, 10.0f, 0.2f);
    EXPECT_TRUE(description);
    EXPECT_EQ(props.add_wheel(world, colliders, 0, panel ? dp::no_wheel : 0, *description, pose, {}, std::move(panel)), true);
    return props.loose.back().body;
  }
  layout::Record& body(std::size_t i) { return world.groups.bodies[i]; }
  bool settle(const GroundQuery& ground = [](const Vec4&) { return std::optional<float>(0.0f); }) {
    return loose_panel::settle(props, world, times, ground, step);
  }
};

dp::Matrix at(float x, float y, float z) {
  dp::Matrix m = dp::identity;
  m[12] = x;
  m[13] = y;
  m[14] = z;
  return m;
}

TEST(LoosePanelSettle, TipsALyingPanelOverItsLowEdge) {
  Scene s;
  const std::size_t panel = s.add(at(0, 0.27f, 0));
  set(s.body(panel), layout::linear_velocity, Vec4{0.5f, 0, 0, 0});
  set(s.body(panel), layout::angular_velocity, Vec4{0, 0, 0.25f, 0});
  EXPECT_FALSE(s.settle());
  // Longest axis x, lying: the tilt axis is z. Of the corners on the road, (-x, -y, -z) leads
  // along -x: it is the pivot, offset (-0.625, -0.25, -0.375) from the centre. The push is
  // (0, 0, 40 x step); the turn takes away the pivot's offset crossed with it.
  EXPECT_EQ(lanes(get(s.body(panel), layout::linear_velocity)), lanes(Vec4{0.5f, 0, 0.625f, 0}));
  EXPECT_EQ(lanes(get(s.body(panel), layout::angular_velocity)), lanes(Vec4{0.15625f, -0.390625f, 0.25f, 0}));
  EXPECT_EQ(s.times, (SettleTimes{{panel, step}}));
  EXPECT_FALSE(s.settle());
  EXPECT_EQ(s.times, (SettleTimes{{panel, 2 * step}}));
}

TEST(LoosePanelSettle, StopsAPanelStandingOnEnd) {
  Scene s;
  // Turned so that its longest axis points up: x along world y.
  dp::Matrix standing = at(0, 0.64f, 0);
  standing[0] = 0, standing[1] = 1, standing[4] = -1, standing[5] = 0;
  const std::size_t panel = s.add(standing);
  set(s.body(panel), layout::linear_velocity, Vec4{0.5f, -0.2f, 0.3f, 0});
  set(s.body(panel), layout::angular_velocity, Vec4{0.05f, 0, 0, 0});
  EXPECT_FALSE(s.settle());
  EXPECT_EQ(lanes(get(s.body(panel), layout::linear_velocity)), lanes(Vec4{}));
  EXPECT_EQ(lanes(get(s.body(panel), layout::angular_velocity)), lanes(Vec4{0.05f, 0, 0, 0}));
  EXPECT_TRUE(s.times.empty());

  // Faster than a standing panel may be: left as it is.
  set(s.body(panel), layout::linear_velocity, Vec4{1.0f, 0, 0, 0});
  EXPECT_FALSE(s.settle());
  EXPECT_EQ(lanes(get(s.body(panel), layout::linear_velocity)), lanes(Vec4{1.0f, 0, 0, 0}));
}

TEST(LoosePanelSettle, LeavesPanelsItMayNotHelp) {
  const struct {
    const char* what;
    float height;
    Vec4 velocity;
    Vec4 angular;
    float time;
    bool asleep;
    bool road;
  } cases[] = {
      {"off the road", 0.31f, {}, {}, 0.0f, false, true},
      {"no road", 0.27f, {}, {}, 0.0f, false, false},
      {"turning fast", 0.27f, {}, {0, 1.6f, 0, 0}, 0.0f, false, true},
      {"moving fast", 0.27f, {4.1f, 0, 0, 0}, {}, 0.0f, false, true},
      {"already tipping fast", 0.27f, {0, 0, 3.0f, 0}, {}, 0.0f, false, true},
      {"helped for 20 s", 0.27f, {}, {}, 20.0f, false, true},
      {"asleep", 0.27f, {}, {}, 0.0f, true, true},
  };
  for (const auto& c : cases) {
    Scene s;
    const std::size_t panel = s.add(at(0, c.height, 0));
    set(s.body(panel), layout::linear_velocity, c.velocity);
    set(s.body(panel), layout::angular_velocity, c.angular);
    if (c.time > 0.0f) s.times[panel] = c.time;
    if (c.asleep) s.body(panel)[layout::chain] = quor_world::contact_groups::none;
    const auto before = s.body(panel);
    const GroundQuery ground = [&](const Vec4&) { return c.road ? std::optional<float>(0.0f) : std::nullopt; };
    EXPECT_FALSE(s.settle(ground)) << c.what;
    EXPECT_EQ(s.body(panel), before) << c.what;
    EXPECT_EQ(s.times.size(), c.time > 0.0f ? 1u : 0u) << c.what;
  }
  // At the speed limits a lying panel is still helped.
  Scene s;
  const std::size_t panel = s.add(at(0, 0.27f, 0));
  set(s.body(panel), layout::linear_velocity, Vec4{4.0f, 0, 0, 0});
  set(s.body(panel), layout::angular_velocity, Vec4{0, 1.5f, 0, 0});
  EXPECT_FALSE(s.settle());
  EXPECT_EQ(s.times.size(), 1u);
}

TEST(LoosePanelSettle, OnlyPanelsAreSettled) {
  Scene s;
  const std::size_t wheel = s.add(at(0, 0.27f, 0), std::nullopt);
  const auto before = s.body(wheel);
  EXPECT_FALSE(s.settle());
  EXPECT_EQ(s.body(wheel), before);
  EXPECT_TRUE(s.times.empty());
}

}  // namespace
}  // namespace quor_tools::loose_panel
