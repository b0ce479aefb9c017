/*
 * Builds small scenes by hand and checks positions, fields of view, settle times and slides
 * against values that can be worked out on paper. Calls refer to nodes by index, so the order in
 * which a test lists its nodes decides what its numbers mean. Failures are provoked on the same
 * scenes with an index or a parent that does not fit.
 */
#include "quor_app/osd/front_end_art/pose.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <numbers>

namespace {

namespace osd = quor_formats::osd;
namespace ra = quor_app::results_art;

// A curve through (time, value) keys, its control points on the keys.
osd::Curve curve(std::initializer_list<std::pair<float, float>> keys) {
  osd::Curve c;
  // After the time and value, each key repeats them twice as a control point, with the value ahead
  // of the time.
  for (const auto& [t, v] : keys) c.keys.push_back({t, v, v, t, v, t});
  return c;
}

// The number of curves is left to the caller, since some cases need two or none.
osd::Channel channel(std::string target, osd::Semantic semantic, std::vector<osd::Curve> curves) {
  return {std::move(target), semantic, std::move(curves)};
}

// A translation channel through points at times.
osd::Channel moving(std::string target, std::initializer_list<std::pair<float, ra::Point>> keys) {
  std::vector<osd::Curve> curves(3);
  for (const auto& [t, p] : keys) {
    // Each axis gets a key at the same time, so the three curves have equal key counts, as `slide`
    // requires.
    for (std::size_t i = 0; i < 3; ++i) curves[i].keys.push_back({t, p[i], p[i], t, p[i], t});
  }
  return channel(std::move(target), osd::Semantic::Translation, std::move(curves));
}

osd::Node node(std::string id, ra::Point at = {0, 0, 0}, std::optional<std::size_t> parent = std::nullopt) {
  osd::Node n;
  n.id = std::move(id);
  n.parent = parent;
  // Only the translation is written. The expected positions below rely on the rest of the matrix
  // leaving the node unturned and unscaled.
  n.local[12] = at[0];
  n.local[13] = at[1];
  n.local[14] = at[2];
  return n;
}

void expect_point(const ra::Point& got, const ra::Point& want) {
  // A tolerance is needed because a quarter turn computed in floats does not give exact zeros and
  // ones.
  for (std::size_t i = 0; i < 3; ++i) EXPECT_NEAR(got[i], want[i], 1e-5f) << "axis " << i;
}

TEST(ResultsArtPose, AnimatedLocalsAndWorldPositions) {
  osd::Scene scene;
  scene.nodes = {node("arm!x", {5, 0, 0}), node("hand", {1, 0, 0}, 0), node("root", {2, 3, 4})};
  osd::Animation animation;
  const float quarter = std::numbers::pi_v<float> / 2;
  animation.channels = {
      // Matched by the name before "!".
      channel("arm", osd::Semantic::RotationEuler, {curve({{0, 0}}), curve({{0, 0}}), curve({{0, 0}, {1, quarter}})}),
      moving("root", {{0, {1, 1, 1}}, {1, {7, 8, 9}}}),
      // Two curves, or a parameter channel: nothing changes.
      channel("hand", osd::Semantic::Translation, {curve({{0, 50}}), curve({{0, 50}})}),
      channel("hand", osd::Semantic::Parameter, {curve({{0, 50}}), curve({{0, 50}}), curve({{0, 50}})}),
  };
  expect_point(ra::world_at(scene, animation, 2, 1.0f).value(), {7, 8, 9});       // a root: its animated translation
  expect_point(ra::world_at(scene, animation, 1, 0.0f).value(), {6, 0, 0});       // under an unturned parent
  // The hand sits 1 along x from the arm, which is at x 5. The quarter turn takes (1, 0, 0) to (0,
  // 1, 0), so the sum is (5, 1, 0); unturned it was (6, 0, 0).
  expect_point(ra::world_at(scene, animation, 1, 1.0f).value(), {5, 1, 0});       // the parent turned a quarter about z
  // The arm's own rotation turns its children but leaves its own position alone.
  expect_point(ra::world_at(scene, animation, 0, 1.0f).value(), {5, 0, 0});

  // A later channel of a kind replaces an earlier one; scale keeps the rotation.
  const osd::Channel first = moving("x", {{0, {1, 2, 3}}});
  const osd::Channel second = moving("x", {{0, {4, 5, 6}}});
  const osd::Channel scale = channel("x", osd::Semantic::Scale, {curve({{0, 2}}), curve({{0, 2}}), curve({{0, 2}})});
  const osd::Channel* both[] = {&first, &second, &scale};
  const osd::Matrix m = ra::animated(osd::identity, both, 0.0f);
  EXPECT_EQ((ra::Point{m[12], m[13], m[14]}), (ra::Point{4, 5, 6}));
  // Elements 0 and 5 lie on the diagonal; without a rotation they are the bare x and y scale.
  EXPECT_NEAR(m[0], 2.0f, 1e-6f);
  EXPECT_NEAR(m[5], 2.0f, 1e-6f);

  const auto outside = ra::world_at(scene, animation, 3, 0.0f);
  ASSERT_FALSE(outside.has_value());
  EXPECT_EQ(outside.error(), "node 3 is outside the scene's 3 nodes");
  scene.nodes[2].parent = 9;
  EXPECT_EQ(ra::world_at(scene, animation, 2, 0.0f).error(), "node 2 has parent 9 outside the scene's 3 nodes");
  // A node that is its own parent is the shortest possible loop.
  scene.nodes[2].parent = 2;
  EXPECT_EQ(ra::world_at(scene, animation, 2, 0.0f).error(), "the parents of node 2 loop");
}

TEST(ResultsArtPose, FieldOfViewFromTheChannelTheCameraOr45) {
  osd::Scene scene;
  scene.nodes = {node("cam"), node("target", {0, 0, 10})};
  osd::Animation none;
  EXPECT_EQ(ra::pose_at(scene, none, 0, 1, 0.0f).value().fov, 45.0f);
  scene.cameras.push_back({1, osd::identity, 30.0f, 0.1f, 100.0f});  // another node's camera
  scene.cameras.push_back({0, osd::identity, 50.0f, 0.1f, 100.0f});
  scene.cameras.push_back({0, osd::identity, 70.0f, 0.1f, 100.0f});
  // The camera of node 1 is listed first but belongs to another node; of the two on node 0 the
  // earlier wins, 50 over 70.
  EXPECT_EQ(ra::pose_at(scene, none, 0, 1, 0.0f).value().fov, 50.0f);
  osd::Animation zoom;
  zoom.channels = {channel("cam", osd::Semantic::Fov, {}),  // no curve: not taken
                   channel("cam", osd::Semantic::Fov, {curve({{0, 20}, {2, 40}})})};
  const auto p = ra::pose_at(scene, zoom, 0, 1, 2.0f).value();
  // The channel takes precedence over the scene's camera of 50, and its key at 2 seconds holds 40.
  EXPECT_EQ(p.fov, 40.0f);
  EXPECT_EQ(p.time, 2.0f);
  expect_point(p.eye, {0, 0, 0});
  expect_point(p.target, {0, 0, 10});
  EXPECT_FALSE(ra::pose_at(scene, zoom, 0, 2, 0.0f).has_value());
}

TEST(ResultsArtPose, TheSettleTime) {
  osd::Scene scene;
  // The camera is at the origin and the target at z 10, so a subject on the z axis has the error
  // |z - 10| / 10.
  scene.nodes = {node("cam"), node("target", {0, 0, 10}), node("subject")};

  struct Case {
    const char* what;
    std::vector<std::pair<float, ra::Point>> keys;
    float settle;
  };
  // In the second case time -1 has error 0 but is negative, 0.5 gives 0.2, and 1 gives 0.005,
  // which ends the search before time 2. In the fourth, times 1, 2 and 3 give 0.2, 0.2 and 0.3, so
  // 1 wins the tie.
  const Case cases[] = {
      {"no keys: time 0", {}, 0.0f},
      {"the first key at or after 0 on the line of sight", {{-1, {0, 0, 10}}, {0.5f, {0, 0, 12}}, {1, {0, 0, 10.05f}}, {2, {0, 0, 10}}}, 1.0f},
      {"a negative key with error 0 wins only by the smallest error", {{-1, {0, 0, 10}}, {1, {0, 0, 15}}}, -1.0f},
      {"the smallest error, the earliest on a tie", {{3, {0, 0, 13}}, {1, {0, 0, 12}}, {2, {0, 0, 8}}}, 1.0f},
      {"keys sorted and repeats removed", {{2, {0, 0, 10}}, {2, {0, 0, 10}}, {1, {0, 0, 10.5f}}}, 2.0f},
  };
  for (const Case& c : cases) {
    osd::Animation animation;
    // Without keys no channel is added at all, which leaves `pose` with no times to rate.
    if (!c.keys.empty()) {
      std::vector<osd::Curve> curves(3);
      for (const auto& [t, p] : c.keys) {
        for (std::size_t i = 0; i < 3; ++i) curves[i].keys.push_back({t, p[i], p[i], t, p[i], t});
      }
      // Keys are in time order in a file; here each axis holds them as listed.
      for (auto& cv : curves) std::ranges::sort(cv.keys, {}, &osd::Key::time);
      animation.channels.push_back(channel("subject", osd::Semantic::Translation, std::move(curves)));
    }
    const auto p = ra::pose(scene, animation, 2, 0, 1);
    ASSERT_TRUE(p.has_value()) << c.what;
    // Exact comparison is fine here: the settled time is a key's time passed through, or 0, and is
    // not computed.
    EXPECT_EQ(p->time, c.settle) << c.what;
  }

  // Camera and target together: every error is the largest float and the first key is taken.
  osd::Scene together;
  together.nodes = {node("cam", {1, 1, 1}), node("target", {1, 1, 1}), node("subject")};
  osd::Animation animation;
  animation.channels = {moving("subject", {{0.5f, {0, 0, 1}}, {1, {0, 0, 2}}, {2, {0, 0, 3}}})};
  EXPECT_EQ(ra::settle_error(together, animation, 2, 0, 1, 1.0f).value(), 3.4028235e38f);
  // Equal errors do not replace the first one, so the earliest of the three keys stays.
  EXPECT_EQ(ra::pose(together, animation, 2, 0, 1).value().time, 0.5f);
  // Index 7 lies outside the three nodes, and the subject is checked before its channels are
  // looked up.
  EXPECT_FALSE(ra::pose(together, animation, 7, 0, 1).has_value());
}

TEST(ResultsArtPose, ASlideOfThreeKeys) {
  const osd::Channel c = moving("item", {{0, {0, 0, 0}}, {1, {4, 5, 6}}, {2, {7, 8, 9}}});
  EXPECT_EQ(ra::slide(c, {0.009f, 0, 0}), (ra::Point{4, 5, 6}));
  EXPECT_EQ(ra::slide(c, {0, -0.009f, 0}), (ra::Point{4, 5, 6}));
  // The distance equals the limit exactly and is refused, unlike the two offsets of 0.009 above.
  EXPECT_EQ(ra::slide(c, {0, 0, 0.01f}), std::nullopt);
  osd::Channel two_keys = moving("item", {{0, {0, 0, 0}}, {1, {4, 5, 6}}});
  EXPECT_EQ(ra::slide(two_keys, {0, 0, 0}), std::nullopt);
  // Keys and point would qualify, so the refusal can only come from the kind of channel.
  osd::Channel scale = c;
  scale.semantic = osd::Semantic::Scale;
  EXPECT_EQ(ra::slide(scale, {0, 0, 0}), std::nullopt);
}

}  // namespace
