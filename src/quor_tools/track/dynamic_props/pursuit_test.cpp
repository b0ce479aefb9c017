#include "quor_tools/track/dynamic_props/pursuit.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>

#include "quor_fixtures/core/temp_dir.hpp"
#include "quor_fixtures/track/progress_writer.hpp"
#include "quor_tools/testing/props.hpp"

namespace quor_tools::dynamic_props {
namespace {

namespace t = quor_tools::test;
namespace fx = quor_fixtures::progress;

// A circuit whose centreline runs along +x from 0 to 190 m, a point every 10 m.
fx::Progress straight_circuit() {
  fx::Progress p = fx::straight(20, 10.0f, "circuit");
  p.routes = {{"forwards", {{"finish", 0}, {"time", 10}}}};
  return p;
}

struct Install {
  quor_fixtures::TempDir root;
  route::Route route = route::Route::default_route();
  Catalog catalog;

  explicit Install(const fx::Progress& progress = straight_circuit()) {
    const auto bytes = fx::write(progress);
    root.write(route.file("progress_track.xml"), std::string(bytes.begin(), bytes.end()));
    for (const char* name : {"barrier_a", "cone", "a:b1", "barrier_b", "a:b2", "a:b3"}) {
      catalog.breakables.push_back(t::breakable(name, {}, {}, {}));
      catalog.breakables.back().placement = t::translation(static_cast<float>(catalog.breakables.size()), 0, 0);
    }
    // The target of the drives below: 8 m off the line at 100 m.
    catalog.breakables[1].placement = t::translation(100, 0, 8);
  }

  std::expected<PropPursuit, std::string> pursuit(std::string_view target, double speed = 15.0) const {
    return PropPursuit::make(root.path(), route, catalog, target, speed);
  }
};

// Facing +x, right towards +z.
Matrix pose_at(double x, double z) {
  Matrix m{};
  m[2] = 1;   // right
  m[5] = 1;   // up
  m[8] = 1;   // forward
  m[12] = static_cast<float>(x);
  m[14] = static_cast<float>(z);
  m[15] = 1;
  return m;
}

TEST(PropPursuit, TargetsAreTemplateAndIndex) {
  const Install install;
  struct Case {
    std::string_view target;
    std::optional<double> x;  // the chosen prop's x, or none for a refusal
    std::string_view error;
  };
  const Case cases[] = {
      {"barrier:0", 1.0, ""},       {"barrier:+1", 4.0, ""},
      {"a:b:2", 6.0, ""},  // split at the last colon
      {"cone:0", 100.0, ""},        {"barrier:", std::nullopt, "target is TEMPLATE:INDEX"},
      {"barrier", std::nullopt, "target is TEMPLATE:INDEX"}, {"barrier:-1", std::nullopt, "target is TEMPLATE:INDEX"},
      {"barrier: 1", std::nullopt, "target is TEMPLATE:INDEX"}, {"barrier:2", std::nullopt, "no such breakable"},
      {"tree:0", std::nullopt, "no such breakable"},
  };
  for (const Case& c : cases) {
    const auto p = install.pursuit(c.target);
    if (c.x) {
      ASSERT_TRUE(p) << c.target << ": " << p.error();
      EXPECT_EQ(p->prop()[0], *c.x) << c.target;
    } else {
      ASSERT_FALSE(p) << c.target;
      EXPECT_EQ(p.error(), c.error) << c.target;
    }
  }
}

TEST(PropPursuit, TheRoutesLapProgressIsRequired) {
  Install install;
  EXPECT_EQ(install.pursuit("cone:0")->approach(), 55.0);
  // A bad target is refused before the route is read.
  std::filesystem::remove(install.root.path() / install.route.file("progress_track.xml"));
  EXPECT_EQ(install.pursuit("cone").error(), "target is TEMPLATE:INDEX");
  const auto missing = install.pursuit("cone:0");
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().find("progress_track.xml"), std::string::npos) << missing.error();
}

TEST(PropPursuit, FollowsTheLineThenTurnsFortyFiveMetresBeforeTheProp) {
  const Install install;
  auto p = install.pursuit("cone:0");
  ASSERT_TRUE(p) << p.error();
  // One metre a tick along the line, slightly off it to the left.
  for (int x = 0; x <= 54; ++x) {
    const auto c = p->controls(pose_at(x, -0.5), {10, 0, 0, 0}, false, 0, static_cast<std::size_t>(x));
    EXPECT_GT(c.steering, 0.0f) << x;   // back towards the line, 12 m ahead
    EXPECT_LT(c.steering, 0.1f) << x;
    EXPECT_EQ(c.throttle, 1.0f);
    EXPECT_EQ(c.brake, 0.0f);
    EXPECT_FALSE(c.handbrake);
  }
  EXPECT_EQ(p->travelled(), 54.0);
  const auto turn = p->controls(pose_at(55, -0.5), {10, 0, 0, 0}, false, 0, 55);
  const double angle = std::atan2(8.5, 45.0);
  EXPECT_FLOAT_EQ(turn.steering, static_cast<float>(1.5 * angle));
  // Far beside the prop the steering saturates.
  const auto full = p->controls(pose_at(100, -30), {10, 0, 0, 0}, false, 0, 56);
  EXPECT_EQ(full.steering, 1.0f);
}

// What the car travels counts from its start, so the turn counts from there too: a car that
// starts 30 m along the line turns 30 m sooner; one that starts past the prop goes the way round
// the circuit (190 m of line and 190 m back to its start: 380 m a lap) first.
TEST(PropPursuit, TheTurnCountsFromWhereTheCarStarts) {
  const Install install;
  auto later = install.pursuit("cone:0");
  ASSERT_TRUE(later);
  EXPECT_EQ(later->approach(), 55.0);
  (void)later->controls(pose_at(30, -0.5), {10, 0, 0, 0}, false, 0, 0);
  EXPECT_EQ(later->approach(), 25.0);
  for (int x = 31; x <= 54; ++x) (void)later->controls(pose_at(x, -0.5), {10, 0, 0, 0}, false, 0, 0);
  // 24 m travelled: still on the line; at 25 m it steers at the prop.
  EXPECT_LT(later->controls(pose_at(54.5, -0.5), {10, 0, 0, 0}, false, 0, 0).steering, 0.1f);
  const auto turn = later->controls(pose_at(55, -0.5), {10, 0, 0, 0}, false, 0, 0);
  EXPECT_FLOAT_EQ(turn.steering, static_cast<float>(1.5 * std::atan2(8.5, 45.0)));

  auto past = install.pursuit("cone:0");
  ASSERT_TRUE(past);
  (void)past->controls(pose_at(150, -0.5), {10, 0, 0, 0}, false, 0, 0);
  EXPECT_EQ(past->approach(), 380.0 - 150.0 + 100.0 - 45.0);
}

TEST(PropPursuit, StopsThirtyTicksAfterTheFirstBreak) {
  const Install install;
  auto p = install.pursuit("cone:0", 15.0);
  ASSERT_TRUE(p) << p.error();
  const auto at = [&](std::size_t tick, float speed) {
    return p->controls(pose_at(10, 0), {speed, 0, 0, 0}, true, 100, tick);
  };
  EXPECT_EQ(at(130, 10.0f).throttle, 1.0f);  // not yet
  const auto stop = at(131, 10.0f);
  EXPECT_EQ(stop, (source_vehicle::Controls{0.0f, 1.0f, 0.0f, false}));
  EXPECT_EQ(at(500, 0.6f).brake, 1.0f);
  EXPECT_EQ(at(500, 0.0f), (source_vehicle::Controls{}));
  EXPECT_EQ(at(500, 0.5f).brake, 0.0f);
}

TEST(PropPursuit, HoldsItsSpeedBetweenTheTargetAndThreeAbove) {
  const Install install;
  auto p = install.pursuit("cone:0", 15.0);
  ASSERT_TRUE(p) << p.error();
  const auto at = [&](float vx, float vz) { return p->controls(pose_at(0, 0), {vx, 5, vz, 0}, false, 0, 0); };
  EXPECT_EQ(at(14.9f, 0).throttle, 1.0f);
  const auto coast = at(12, 9);  // 15 m/s across the ground; the vertical speed does not count
  EXPECT_EQ(coast.throttle, 0.0f);
  EXPECT_EQ(coast.brake, 0.0f);
  EXPECT_EQ(at(17.9f, 0).brake, 0.0f);
  EXPECT_EQ(at(18.1f, 0).brake, 0.5f);
  EXPECT_EQ(at(18.1f, 0).throttle, 0.0f);
}

}  // namespace
}  // namespace quor_tools::dynamic_props
