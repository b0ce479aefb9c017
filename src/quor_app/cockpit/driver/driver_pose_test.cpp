#include "quor_app/cockpit/driver/driver_pose.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "quor_app/cars/matrix4.hpp"
#include "quor_fixtures/render/interior_package.hpp"
#include "quor_formats/render/scene.hpp"

namespace quor_app::driver {
namespace {

using quor_formats::scene::identity;

Matrix4 at(float x, float y, float z) {
  Matrix4 m = identity;
  m[12] = x;
  m[13] = y;
  m[14] = z;
  return m;
}

Key moved(float x, float y, float z) { return {std::nullopt, std::array{x, y, z}}; }

// One joint whose neutral key is at x = 1, each steering clip i moving it by 10^i along y, and a
// lean track (track 3) moving it by 5 along z.
Driver one_joint() {
  Driver d;
  d.joints = {{std::nullopt, identity, "pelvis"}};
  d.keys = {{{moved(1, 0, 0)}, {moved(0, 10, 0)}, {moved(0, 100, 0)}, {moved(0, 1000, 0)}, {moved(0, 10000, 0)}}};
  const auto bytes = quor_fixtures::interior::animations("lean", {{"lean_3", {{"pelvis", "translation"}}, {0}, {{{0, 0, 5, 0}}}}});
  const auto tree = quor_formats::pssg::read_tree(bytes);
  EXPECT_TRUE(tree);
  const auto sets = quor_formats::neanim::read_sets(*tree);
  EXPECT_TRUE(sets);
  d.tracks[3] = {{0, false, sets->front().clips.front().channels.front().keys}};
  return d;
}

std::array<float, 3> translation(const std::vector<Key>& pose) { return pose.at(0).translation.value(); }

TEST(DriverPose, TheSteeringLayersBySteeringPosition) {
  const Driver d = one_joint();
  const std::array<float, 12> still{};
  EXPECT_EQ(translation(sums(d, nullptr, still, 0.0f)), (std::array{1.0f, 0.0f, 0.0f}));
  EXPECT_EQ(translation(sums(d, nullptr, still, -1.0f)), (std::array{1.0f, 110.0f, 0.0f}));    // clips 1 and 2 in full
  EXPECT_EQ(translation(sums(d, nullptr, still, 0.25f)), (std::array{1.0f, 500.0f, 0.0f}));    // half of clip 3
  EXPECT_EQ(translation(sums(d, nullptr, still, 1.0f)), (std::array{1.0f, 11000.0f, 0.0f}));   // clips 3 and 4
  EXPECT_EQ(translation(sums(d, nullptr, still, 0.005f)), (std::array{1.0f, 0.0f, 0.0f}));     // a weight of 0.01 is none
  std::array<float, 12> lean{};
  lean[3] = 0.5f;
  EXPECT_EQ(translation(sums(d, nullptr, lean, 0.0f)), (std::array{1.0f, 0.0f, 2.5f}));
  lean[3] = 0.01f;
  EXPECT_EQ(translation(sums(d, nullptr, lean, 0.0f)), (std::array{1.0f, 0.0f, 0.0f}));
  // Seen from outside: steering only.
  lean[3] = 1.0f;
  EXPECT_EQ(exterior_pose(d, 0.25f).at(0), at(1, 500, 0));

  // With a reach state the wheel layer fades with the arm's reach.
  reach::State state = reach::State::make(reach::Lever{}, {});
  state.reach.weights = {0.5f, 0.5f, 0.0f};
  EXPECT_EQ(translation(sums(d, &state, {}, 0.25f)), (std::array{1.0f, 250.0f, 0.0f}));
  state.reach.weights = {0.01f, 0.99f, 0.0f};
  EXPECT_EQ(translation(sums(d, &state, {}, 0.25f)), (std::array{1.0f, 0.0f, 0.0f}));
}

TEST(DriverPose, TheReachClipsWeightsBySteeringPosition) {
  using W = std::array<float, 5>;
  EXPECT_EQ(reach_weights(0.5f), (W{0, 0, 0, 0, 1}));
  EXPECT_EQ(reach_weights(0.0f), (W{1, 0, 0, 0, 0}));
  EXPECT_EQ(reach_weights(-0.25f), (W{0.5f, 0, 0, 0.5f, 0}));
  EXPECT_EQ(reach_weights(-1.0f), (W{0, 1, 0, 0, 0}));
  EXPECT_EQ(reach_weights(0.75f), (W{0, 0, 0.5f, 0, 0.5f}));
}

Matrix4 about_z(float degrees) {
  const float r = degrees * 3.14159265f / 180.0f;
  Matrix4 m = identity;
  m[0] = std::cos(r);
  m[1] = std::sin(r);
  m[4] = -std::sin(r);
  m[5] = std::cos(r);
  return m;
}

TEST(DriverPose, BlendedSolutionsDoNotFlipAcrossTheQuaternionSign) {
  // 170 and -170 degrees: half way is 180, not 0.
  std::vector<Matrix4> locals(3, at(0, 0, 2));
  const Limb limb{std::nullopt, 0, 1, 2, 0};
  const std::vector<Solution> solutions{{0.5f, {about_z(170), about_z(170), about_z(170)}},
                                        {0.5f, {about_z(-170), about_z(-170), about_z(-170)}}};
  blend(locals, limb, solutions);
  for (const Matrix4& m : locals) {
    EXPECT_NEAR(m[0], -1.0f, 1e-5f);
    EXPECT_NEAR(m[5], -1.0f, 1e-5f);
    EXPECT_EQ(m[14], 2.0f);  // the translation kept
  }
}

// The arm of the two-bone reach's tests as the right hand, reaching for the wheel at (1.2, 1.3,
// 0.4) in car space (the seat at the car's origin).
Driver arm() {
  Driver d;
  d.joints = {{std::nullopt, at(0, 1, 0), "chest"},
              {0, identity, "shoulder"},
              {1, at(1, 0, 0), "elbow"},
              {2, at(0.8f, 0, 0), "wrist"},
              {0, at(0.5f, -1, 0), "hint"}};
  d.root = identity;
  d.keys[0].resize(d.joints.size());
  for (Limb& limb : d.limbs) limb = {std::nullopt, 1, 2, 3, 4};
  d.limbs[1].target = Fixed{at(1.2f, 1.3f, 0.4f)};
  return d;
}

TEST(DriverPose, AHandWithOneCandidateIsSolvedWhateverItsWeight) {
  const Driver d = arm();
  const std::vector<Matrix4> still = world(d.joints, locals(d.joints, d.keys[0]));
  reach::State state = reach::State::make(reach::Lever{}, {});
  state.hands[1].weights = {0.0f, 0.3f, 0.0f, 0.0f};
  const auto solved = posed(d, &state, {}, 0.0f, {});
  EXPECT_NEAR(solved[3][12], 1.2f, 1e-4f);
  EXPECT_NEAR(solved[3][13], 1.3f, 1e-4f);
  EXPECT_NEAR(solved[3][14], 0.4f, 1e-4f);
  // Following the animation alone keeps the arm as it was.
  state.hands[1].weights = {1.0f, 0.0f, 0.0f, 0.0f};
  EXPECT_EQ(posed(d, &state, {}, 0.0f, {}), still);
  // Without a reach state the hand goes to its target.
  EXPECT_NEAR(posed(d, nullptr, {}, 0.0f, {})[3][12], 1.2f, 1e-4f);
  // Half on the wheel, half free: the joints' rotations blend, the bones keep their lengths.
  state.hands[1].weights = {0.5f, 0.5f, 0.0f, 0.0f};
  const auto half = posed(d, &state, {}, 0.0f, {});
  EXPECT_NE(half, still);
  EXPECT_GT(std::fabs(half[3][12] - 1.2f) + std::fabs(half[3][13] - 1.3f), 1e-3f);
  const float reach = std::hypot(half[3][12] - half[1][12], half[3][13] - half[1][13], half[3][14] - half[1][14]);
  EXPECT_LE(reach, 1.8f + 1e-4f);
}

TEST(DriverPose, TargetsOnAndUnderInteriorParts) {
  const std::vector<Matrix4> poses{at(1, 0, 0), at(0, 2, 0)};
  EXPECT_EQ(target_matrix(OnPart{1}, poses), at(0, 2, 0));
  EXPECT_EQ(target_matrix(UnderPart{0, at(0, 0, 3)}, poses), at(1, 0, 3));
  EXPECT_EQ(target_matrix(Fixed{at(4, 4, 4)}, poses), at(4, 4, 4));
  EXPECT_EQ(target_matrix(OnPart{2}, poses), std::nullopt);
}

}  // namespace
}  // namespace quor_app::driver
