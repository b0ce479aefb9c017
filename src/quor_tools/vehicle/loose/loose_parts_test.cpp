#include "quor_tools/vehicle/loose/loose_parts.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "quor_fixtures/collision/car_collision.hpp"
#include "quor_fixtures/container/binxml_writer.hpp"
#include "quor_fixtures/core/temp_dir.hpp"
#include "quor_formats/container/binxml.hpp"

namespace quor_tools::loose_parts {
namespace {

namespace bw = quor_fixtures::binxml;
using Attributes = std::vector<std::pair<std::string, std::string>>;

// A settings document: the car's collision box of half sizes 0.9 x 0.7 x 2.2 and the three
// sections.
std::vector<std::uint8_t> ned(Attributes parts, Attributes window = {}, Attributes side = {}) {
  bw::Element root{"car", {}, std::nullopt, {}};
  root.children.push_back(quor_fixtures::car_collision::document(quor_fixtures::car_collision::box(0.9f, 0.7f, 2.2f)));
  root.children.push_back({"PARTS", std::move(parts), std::nullopt, {}});
  root.children.push_back({"WINDOW", std::move(window), std::nullopt, {}});
  root.children.push_back({"SIDE", std::move(side), std::nullopt, {}});
  return bw::write(root);
}

Config config_of(const std::vector<std::uint8_t>& bytes) {
  const auto document = quor_formats::binxml::read(bytes);
  EXPECT_TRUE(document);
  auto config = Config::from_ned(*document);
  EXPECT_TRUE(config) << config.error();
  return config.value_or(Config{});
}

TEST(LoosePanels, DefaultsAndTheCollisionBox) {
  const Config c = config_of(ned({}));
  EXPECT_EQ(c.overall_scale, 4.0f);
  EXPECT_EQ(c.boot_max_angle, 0.0f);
  EXPECT_EQ(c.exhaust_swing_multiple, 1.0f);
  EXPECT_EQ(c.crack_cos, 0.9998477f);
  EXPECT_EQ(c.smash_cos, 0.9993908f);
  EXPECT_EQ(c.light_cluster_smash, 0.1f);
  EXPECT_EQ(c.half_extent_x, 0.9f);
  EXPECT_EQ(c.half_extent_y, 0.7f);
  EXPECT_EQ(c.bonnet_swings, Setting{});
  EXPECT_FALSE(c.disabled);
  EXPECT_EQ(c.windows, (std::array<bool, 6>{}));

  // Without a collision description the configuration fails with the collision reader's text.
  bw::Element bare{"car", {}, std::nullopt, {{"PARTS", {}, std::nullopt, {}}}};
  const auto document = quor_formats::binxml::read(bw::write(bare));
  ASSERT_TRUE(document);
  EXPECT_EQ(Config::from_ned(*document).error(), "at 0x0: car COLLISION element is absent");
}

TEST(LoosePanels, SwitchesLevelsAndLimits) {
  for (const auto& [text, on] : {std::pair{"0.5", false}, std::pair{"0.51", true}, std::pair{" 1 ", true},
                                 std::pair{"yes", false}, std::pair{"-3", false}, std::pair{"nan", false}}) {
    const Config c = config_of(ned({{"m_bonnet_swings", text}, {"m_bonnet_swing_level", "2.5"}}));
    EXPECT_EQ(c.bonnet_swings, (Setting{on, on ? 2.5f : 0.0f})) << text;
  }
  // A level that cannot be read is 0.
  EXPECT_EQ(config_of(ned({{"m_boot_swings", "1"}, {"m_boot_swing_level", "x"}})).boot_swings, (Setting{true, 0.0f}));
  for (const auto& [text, angle] : {std::pair{"12", 5.0f}, std::pair{"3", 3.0f}, std::pair{"nan", 5.0f},
                                    std::pair{"x", 0.0f}, std::pair{"-7", -7.0f}}) {
    EXPECT_EQ(config_of(ned({{"m_boot_max_angle", text}})).boot_max_angle, angle) << text;
  }
  EXPECT_EQ(config_of(ned({{"m_bonnet_detach_level", "3"}})).wheel_detach_level, 6.0f);
  EXPECT_EQ(config_of(ned({{"m_bonnet_detach_level", "3"}, {"m_wheel_detach_level", "bad"}})).wheel_detach_level, 6.0f);
  EXPECT_EQ(config_of(ned({{"m_bonnet_detach_level", "3"}, {"m_wheel_detach_level", "1.5"}})).wheel_detach_level, 1.5f);

  const Config c = config_of(ned({{"m_disableLooseParts", "0.01"}, {"m_wing_mirror_move_with_door", "0.6"},
                                  {"m_overall_speed_required_scalar", "2"}, {"m_smashLightCluster", "0.3"}},
                                 {{"rearWindow", "1"}, {"frontLeftWindow", "-0.5"}, {"frontWindow", "0"},
                                  {"crackCosTheta", "0.5"}, {"rearRightWindow", "x"}},
                                 {{"strong_point_front", "1.1"}, {"strong_point_rear", "-1.2"}}));
  EXPECT_TRUE(c.disabled);
  EXPECT_TRUE(c.wing_mirror_moves_with_door);
  EXPECT_EQ(c.overall_scale, 2.0f);
  EXPECT_EQ(c.light_cluster_smash, 0.3f);
  EXPECT_EQ(c.crack_cos, 0.5f);
  EXPECT_EQ(c.windows, (std::array<bool, 6>{true, false, false, false, true, false}));
  EXPECT_EQ(c.front_strong_point, 1.1f);
  EXPECT_EQ(c.rear_strong_point, -1.2f);
}

TEST(LoosePanels, ReadFromTheCarFolder) {
  quor_fixtures::TempDir dir;
  const auto bytes = ned({{"m_bonnet_swings", "1"}});
  dir.write("lac/lac.ned", std::string(bytes.begin(), bytes.end()));
  const auto c = Config::read(dir.path() / "lac", "lac");
  ASSERT_TRUE(c) << c.error();
  EXPECT_TRUE(c->bonnet_swings.on);
  EXPECT_FALSE(Config::read(dir.path() / "lac", "bmw"));
  dir.write("lac/bad.ned", "not binary xml");
  EXPECT_TRUE(Config::read(dir.path() / "lac", "bad").error().starts_with("Error {")) << Config::read(dir.path() / "lac", "bad").error();
}

Config zones() {
  Config c;
  c.half_extent_x = 1.0f;
  c.half_extent_y = 1.2f;
  c.front_strong_point = 1.0f;
  c.rear_strong_point = -1.0f;
  return c;
}

TEST(LoosePanels, ClassifyByZone) {
  const Config c = zones();
  using Z = Zone;
  const auto one = [&](Vec4 p, Vec4 n, bool upside_down = false) {
    Measures m;
    classify(c, p, n, upside_down, m, 2.0f);
    return m;
  };
  // Front right corner, pushed backwards.
  Measures m = one({-0.6f, 0.0f, 1.5f, 1.0f}, {0.0f, 0.0f, -0.5f, 0.0f});
  EXPECT_EQ(m[Z::front_right_corner], 2.0f);
  EXPECT_EQ(m[Z::front_left_weight], 0.4f);
  EXPECT_EQ(m[Z::front_right_weight], 2.0f);
  EXPECT_EQ(m[Z::front_push], 1.0f);
  // Exactly half the width is the centre.
  m = one({-0.5f, 0.0f, 1.5f, 1.0f}, {0.0f, 0.0f, 0.5f, 0.0f});
  EXPECT_EQ(m[Z::front_right_corner], 0.0f);
  EXPECT_EQ(m[Z::front_left_weight], 2.0f);
  EXPECT_EQ(m[Z::front_push], 0.0f);
  // Rear left.
  m = one({0.6f, 0.0f, -1.5f, 1.0f}, {0.0f, 0.0f, 1.0f, 0.0f});
  for (Z z : {Z::rear_bumper, Z::rear_boot, Z::rear_exhaust, Z::rear_left_corner, Z::rear_left_bumper_corner,
              Z::rear_left_weight}) {
    EXPECT_EQ(m[z], 2.0f) << static_cast<int>(z);
  }
  EXPECT_EQ(m[Z::rear_right_weight], 0.4f);
  // The middle counts only hits across the car from outside.
  m = one({-0.6f, 0.0f, 0.0f, 1.0f}, {0.5f, 0.0f, 0.0f, 0.0f});
  EXPECT_EQ(m[Z::right_side], 1.0f);
  EXPECT_EQ(m[Z::rear_right_weight], 1.0f);
  EXPECT_EQ(m[Z::front_right_weight], 1.0f);
  EXPECT_EQ(one({-0.6f, 0.0f, 0.0f, 1.0f}, {-0.5f, 0.0f, 0.0f, 0.0f}), Measures{});
  EXPECT_EQ(one({0.0f, 0.0f, 0.0f, 1.0f}, {-0.5f, 0.0f, 0.0f, 0.0f}), Measures{});
  // Exactly at the front strong point is the middle; exactly at the rear one too.
  m = one({0.6f, 0.0f, 1.0f, 1.0f}, {-1.0f, 0.0f, -1.0f, 0.0f});
  EXPECT_EQ(m[Z::left_side], 2.0f);
  EXPECT_EQ(m[Z::front_push], 0.0f);
  m = one({0.6f, 0.0f, -1.0f, 1.0f}, {-1.0f, 0.0f, 0.0f, 0.0f});
  EXPECT_EQ(m[Z::left_side], 2.0f);
  EXPECT_EQ(m[Z::rear_bumper], 0.0f);
  // With the strong points crossed, a point between them is in the rear.
  Config crossed = c;
  crossed.front_strong_point = -1.0f;
  crossed.rear_strong_point = 1.0f;
  Measures r;
  classify(crossed, {0.0f, 0.0f, 0.0f, 1.0f}, {0.0f, 0.0f, 1.0f, 0.0f}, false, r, 1.0f);
  EXPECT_EQ(r[Z::rear_bumper], 1.0f);
  // The roof: upside down, high enough and pressed down steeply enough.
  EXPECT_EQ(one({0.0f, 0.9f, 0.0f, 1.0f}, {0.0f, -0.8f, 0.0f, 0.0f}, true)[Z::roof], 1.6f);
  EXPECT_EQ(one({0.0f, 0.9f, 0.0f, 1.0f}, {0.0f, -0.8f, 0.0f, 0.0f}, false)[Z::roof], 0.0f);
  EXPECT_EQ(one({0.0f, 0.8f, 0.0f, 1.0f}, {0.0f, -0.8f, 0.0f, 0.0f}, true)[Z::roof], 0.0f);
  EXPECT_EQ(one({0.0f, 0.9f, 0.0f, 1.0f}, {0.0f, -0.70710677f, 0.0f, 0.0f}, true)[Z::roof], 0.0f);
}

const std::vector<std::string> panels{"bonnet",   "boot",      "door_fl",   "door_fr",   "door_bl",       "door_br",
                                      "wing_fl",  "wing_fr",   "wing_bl",   "wing_br",   "wing_mirror_l", "wing_mirror_r",
                                      "bumper_fl", "bumper_fr", "bumper_fm", "bumper_bl", "bumper_br",     "bumper_bm",
                                      "exhaust"};

Measures with(std::initializer_list<std::pair<Zone, float>> values) {
  Measures m;
  for (const auto& [z, v] : values) m[z] = v;
  return m;
}

TEST(LoosePanels, SwingAndDetachAtTheirEdges) {
  Config c = zones();
  c.overall_scale = 2.0f;
  c.bonnet_swings = {true, 1.5f};
  c.front_wings_swing = {true, 1.0f};
  c.front_wings_detach = {true, 4.0f};
  // s = 0.5, so k = 1: the bonnet swings above 1.5.
  auto parts = Parts::make(panels);
  parts.step(c, with({{Zone::front_push, 1.5f}}), 0.5f);
  EXPECT_TRUE(parts.changes.empty());
  parts.step(c, with({{Zone::front_push, 1.51f}}), 0.5f);
  ASSERT_EQ(parts.changes.size(), 1u);
  EXPECT_EQ(parts.changes[0], (Change{"bonnet", 1.51f, 1.5f, State::loose}));
  // Loose already: no change again.
  parts.step(c, with({{Zone::front_push, 9.0f}}), 0.5f);
  EXPECT_TRUE(parts.changes.empty());

  // The wing swings when m x overall > k x level (0.5 x 2 = 1 is not above 1) with the threshold
  // s x level, and detaches above k x detach level.
  parts.step(c, with({{Zone::front_right_corner, 0.5f}}), 0.5f);
  EXPECT_TRUE(parts.changes.empty());
  parts.step(c, with({{Zone::front_right_corner, 0.51f}}), 0.5f);
  ASSERT_EQ(parts.changes.size(), 1u);
  EXPECT_EQ(parts.changes[0], (Change{"wing_fr", 0.51f, 0.5f, State::loose}));
  parts.step(c, with({{Zone::front_right_corner, 4.0f}}), 0.5f);
  EXPECT_TRUE(parts.changes.empty());
  parts.step(c, with({{Zone::front_right_corner, 4.01f}, {Zone::front_left_corner, 4.01f}}), 0.5f);
  ASSERT_EQ(parts.changes.size(), 2u);
  EXPECT_EQ(parts.changes[0], (Change{"wing_fr", 4.01f, 4.0f, State::detached}));
  EXPECT_EQ(parts.changes[1], (Change{"wing_fl", 4.01f, 4.0f, State::detached}));
  EXPECT_EQ(parts.detached, (std::vector<std::string>{"wing_fr", "wing_fl"}));
  // Detached stays detached.
  parts.step(c, with({{Zone::front_right_corner, 40.0f}}), 0.5f);
  EXPECT_TRUE(parts.changes.empty());
  EXPECT_EQ(parts.states.at("wing_fr"), State::detached);
  EXPECT_EQ(parts.states.at("bonnet"), State::loose);

  // A threshold scale that is not positive and finite, or a disabled car, decides nothing but
  // still adds to the sums.
  const float sum = parts.sums[Zone::front_right_corner];
  for (float s : {0.0f, -1.0f, std::numeric_limits<float>::infinity(), std::numeric_limits<float>::quiet_NaN()}) {
    auto fresh = Parts::make(panels);
    fresh.step(c, with({{Zone::front_push, 100.0f}}), s);
    EXPECT_TRUE(fresh.changes.empty()) << s;
    EXPECT_EQ(fresh.sums[Zone::front_push], 100.0f);
  }
  Config off = c;
  off.disabled = true;
  auto fresh = Parts::make(panels);
  fresh.step(off, with({{Zone::front_push, 100.0f}}), 1.0f);
  EXPECT_TRUE(fresh.changes.empty());
  EXPECT_EQ(parts.sums[Zone::front_right_corner], sum);
}

TEST(LoosePanels, DoorsBootAndExhaust) {
  Config c = zones();
  c.overall_scale = 2.0f;
  c.front_doors_swing = {true, 3.0f};
  c.rear_doors_swing = {true, 3.0f};
  c.boot_swings = {true, 1.0f};
  c.exhaust_swings = {true, 1.0f};
  c.exhaust_detaches = {true, 2.0f};
  // k = 2 at s = 1. A front door: side x 2 > 6; a rear door: side > 6.
  const auto decided = [&](const Measures& m, const Measures& sums) {
    const Lookup lookup = [](std::string_view part) -> std::optional<State> {
      if (part == "exhaust_b") return std::nullopt;
      return State::attached;
    };
    return decide(c, m, sums, lookup, 1.0f);
  };
  auto changes = decided(with({{Zone::right_side, 3.01f}}), {});
  ASSERT_EQ(changes.size(), 1u);
  EXPECT_EQ(changes[0], (Change{"door_fr", 3.01f, 3.0f, State::loose}));
  changes = decided(with({{Zone::left_side, 6.01f}}), {});
  ASSERT_EQ(changes.size(), 2u);
  EXPECT_EQ(changes[1], (Change{"door_bl", 6.01f, 6.0f, State::loose}));
  // The roof loosens both front doors.
  changes = decided(with({{Zone::roof, 0.51f}}), {});
  ASSERT_EQ(changes.size(), 2u);
  EXPECT_EQ(changes[0].part, "door_fr");
  EXPECT_EQ(changes[1].part, "door_fl");
  EXPECT_TRUE(decided(with({{Zone::roof, 0.5f}}), {}).empty());
  // The boot needs its running sum beyond 2.5 k level too.
  EXPECT_TRUE(decided(with({{Zone::rear_boot, 2.5f}}), with({{Zone::rear_boot, 5.0f}})).empty());
  changes = decided(with({{Zone::rear_boot, 2.5f}}), with({{Zone::rear_boot, 5.01f}}));
  ASSERT_EQ(changes.size(), 1u);
  EXPECT_EQ(changes[0], (Change{"boot", 2.5f, 2.0f, State::loose}));
  // The exhausts swing above k x swing level and detach above k x detach level; an absent one
  // never changes.
  changes = decided(with({{Zone::rear_exhaust, 4.0f}}), {});
  ASSERT_EQ(changes.size(), 3u);
  EXPECT_EQ(changes[0], (Change{"exhaust", 4.0f, 2.0f, State::loose}));
  EXPECT_EQ(changes[2].part, "exhaust_br");
  changes = decided(with({{Zone::rear_exhaust, 4.01f}}), {});
  ASSERT_EQ(changes.size(), 3u);
  EXPECT_EQ(changes[0], (Change{"exhaust", 4.01f, 4.0f, State::detached}));
}

TEST(LoosePanels, Bumpers) {
  Config c = zones();
  c.overall_scale = 1.0f;
  c.front_bumper_detaches = {true, 3.0f};
  c.front_bumper_sides_swing = {true, 1.0f};
  c.rear_bumper_detaches = {true, 5.0f};
  c.rear_bumper_sides_swing = {true, 1.0f};
  c.rear_bumper_sides_detach = {true, 2.0f};
  // The front bumper comes off whole when the two corners add up above k level.
  auto parts = Parts::make(panels);
  parts.step(c, with({{Zone::front_right_corner, 1.5f}, {Zone::front_left_corner, 1.51f}}), 1.0f);
  ASSERT_EQ(parts.changes.size(), 3u);
  EXPECT_EQ(parts.detached, (std::vector<std::string>{"bumper_fl", "bumper_fr", "bumper_fm"}));
  // Without a middle piece the corners swing on their own instead.
  std::vector<std::string> no_middle = panels;
  std::erase(no_middle, "bumper_fm");
  auto sides = Parts::make(no_middle);
  sides.step(c, with({{Zone::front_right_corner, 1.5f}, {Zone::front_left_corner, 1.51f}}), 1.0f);
  ASSERT_EQ(sides.changes.size(), 2u);
  EXPECT_EQ(sides.changes[0], (Change{"bumper_fr", 1.5f, 1.0f, State::loose}));
  EXPECT_EQ(sides.changes[1], (Change{"bumper_fl", 1.51f, 1.0f, State::loose}));

  // A rear hit that detaches the rear bumper makes no corner decisions in that step.
  auto rear = Parts::make(panels);
  rear.step(c, with({{Zone::rear_bumper, 5.01f}, {Zone::rear_right_bumper_corner, 3.0f}}), 1.0f);
  EXPECT_EQ(rear.detached, (std::vector<std::string>{"bumper_bl", "bumper_br", "bumper_bm"}));
  ASSERT_EQ(rear.changes.size(), 3u);
  // Between 0.6 k level and k level the middle only comes loose, and then the corners rest.
  auto loose = Parts::make(panels);
  loose.step(c, with({{Zone::rear_bumper, 3.01f}, {Zone::rear_right_bumper_corner, 2.01f}}), 1.0f);
  ASSERT_EQ(loose.changes.size(), 1u);
  EXPECT_EQ(loose.changes[0], (Change{"bumper_bm", 3.01f, 3.0f, State::loose}));
  // At 0.6 k level exactly the corners decide: detached above their detach level.
  auto corner = Parts::make(panels);
  corner.step(c, with({{Zone::rear_bumper, 3.0f}, {Zone::rear_right_bumper_corner, 2.01f},
                       {Zone::rear_left_bumper_corner, 1.01f}}),
              1.0f);
  ASSERT_EQ(corner.changes.size(), 2u);
  EXPECT_EQ(corner.changes[0], (Change{"bumper_br", 2.01f, 2.0f, State::detached}));
  EXPECT_EQ(corner.changes[1], (Change{"bumper_bl", 1.01f, 1.0f, State::loose}));
  // With both corners already off, the middle does not come loose.
  corner.step(c, with({{Zone::rear_left_bumper_corner, 2.5f}}), 1.0f);
  ASSERT_EQ(corner.changes.size(), 1u);
  corner.step(c, with({{Zone::rear_bumper, 4.0f}}), 1.0f);
  EXPECT_TRUE(corner.changes.empty());
  EXPECT_EQ(corner.states.at("bumper_bm"), State::attached);
}

TEST(LoosePanels, MirrorsDetachOnly) {
  Config c = zones();
  c.overall_scale = 1.0f;
  c.wing_mirrors_detach = {true, 2.0f};
  auto parts = Parts::make(panels);
  parts.step(c, with({{Zone::front_left_corner, 2.0f}}), 1.0f);
  EXPECT_TRUE(parts.changes.empty());
  parts.step(c, with({{Zone::front_left_corner, 2.01f}}), 1.0f);
  ASSERT_EQ(parts.changes.size(), 1u);
  EXPECT_EQ(parts.changes[0], (Change{"wing_mirror_l", 2.01f, 2.0f, State::detached}));
}

}  // namespace
}  // namespace quor_tools::loose_parts
