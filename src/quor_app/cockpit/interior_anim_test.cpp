/*
 * Checks Interior::build, pose and register_part on small scenes and animation sets that are
 * written to bytes in memory and read back with the quor_formats readers. load parses both buffers
 * into a Loaded, whose tree and sets the tests hand to build. The first test follows a chain of
 * nodes from build through pose to register_part; the second covers a build that fails and one
 * that succeeds with no interior.
 */
#include "quor_app/cockpit/interior_anim.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "quor_app/cars/matrix4.hpp"
#include "quor_fixtures/render/interior_package.hpp"

namespace quor_app::interior_anim {
namespace {

namespace fx = quor_fixtures::interior;
namespace pssg = quor_fixtures::pssg;
using Bytes = std::vector<std::uint8_t>;

// The buffers stand before the tree because the tree views its bytes: members are destroyed in
// reverse order, so the bytes outlive it.
struct Loaded {
  Bytes scene_bytes, anim_bytes;
  std::optional<quor_formats::pssg::Tree> tree;
  std::vector<quor_formats::neanim::AnimSet> sets;
};

void load(Loaded& l, Bytes scene, Bytes anims) {
  l.scene_bytes = std::move(scene);
  l.anim_bytes = std::move(anims);
  // Reading has to come after the move into `l`, since the tree refers to the buffer it was read
  // from.
  auto tree = quor_formats::pssg::read_tree(l.scene_bytes);
  ASSERT_TRUE(tree) << tree.error().text();
  l.tree.emplace(std::move(*tree));
  const auto anim_tree = quor_formats::pssg::read_tree(l.anim_bytes);
  ASSERT_TRUE(anim_tree) << anim_tree.error().text();
  auto sets = quor_formats::neanim::read_sets(*anim_tree);
  ASSERT_TRUE(sets) << sets.error().text();
  l.sets = std::move(*sets);
}

// arm (animated) > mid (not) > hand (animated) > the hand's draw; a static branch beside them.
Bytes chain_scene() {
  // Each node shifts along its own axis, arm in x, mid in y and hand in z, so a link left out of
  // the chain shows in one element of the result.
  fx::Scene s;
  s.meshes.push_back({pssg::MeshDescription{"tri", {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {}, {0, 1, 2}}});
  s.shaders = {{"a", "interior.fx"}};
  pssg::Element hand = pssg::scene_node("NODE", "hand", pssg::translation(0, 0, 1), {fx::draw("glove", "tri", "a")});
  pssg::Element mid = pssg::scene_node("NODE", "mid", pssg::translation(0, 1, 0), {std::move(hand)});
  pssg::Element arm = pssg::scene_node("NODE", "arm", pssg::translation(1, 0, 0), {std::move(mid)});
  pssg::Element still = pssg::scene_node("NODE", "still", pssg::translation(5, 0, 0), {fx::draw("box", "tri", "a")});
  s.nodes.push_back(pssg::scene_node("ROOTNODE", "interior", pssg::identity, {std::move(arm), std::move(still)}));
  return fx::scene(s);
}

Bytes chain_anims() {
  // A quaternion holds half the angle, so a quarter turn uses sin 45 = cos 45 = sqrt(0.5), giving
  // (0, 0, h, h) about z.
  const float h = std::sqrt(0.5f);
  return fx::animations("set", {{"wave",
                                 {{"arm", "rotation_quaternion"}, {"hand", "translation"}},
                                 {0, 1},
                                 {{{0, 0, 0, 1}, {0, 0, 1, 0}}, {{0, 0, h, h}, {0, 0, 3, 0}}}}});
}

void expect_near(const Matrix4& a, const Matrix4& b) {
  for (std::size_t k = 0; k < 16; ++k) EXPECT_NEAR(a[k], b[k], 1e-5f) << "element " << k;
}

TEST(InteriorAnim, ChainsAnimatedNodesThroughTheirStaticParents) {
  Loaded l;
  load(l, chain_scene(), chain_anims());
  const Matrix4 anchor = pssg::translation(0, 0, 10);
  auto built = Interior::build(*l.tree, l.sets, anchor);
  ASSERT_TRUE(built) << built.error();
  ASSERT_TRUE(*built);
  Interior& interior = **built;
  ASSERT_EQ(interior.clips.size(), 1u);
  EXPECT_FLOAT_EQ(interior.clips[0].length, 1.0f);
  ASSERT_EQ(interior.nodes.size(), 2u);
  EXPECT_EQ(interior.nodes[0].name, "arm");
  EXPECT_FALSE(interior.nodes[0].parent);
  expect_near(interior.nodes[0].to_parent, anchor);  // the root's world is the identity
  EXPECT_EQ(interior.nodes[1].parent, 0u);
  expect_near(interior.nodes[1].to_parent, pssg::translation(0, 1, 0));  // through "mid"

  // At t = 1 the arm has turned a quarter about z and the hand moved to (0, 0, 3).
  const std::vector<Play> plays{{0, 1.0f, 1.0f}};
  const auto poses = pose(interior, plays);
  ASSERT_EQ(poses.size(), 2u);
  // Stored by columns: x maps to y and y to -x, while the last column keeps the arm's rest
  // position (1, 0, 0), because the clip has no translation for it.
  const Matrix4 turned{0, 1, 0, 0, -1, 0, 0, 0, 0, 0, 1, 0, 1, 0, 0, 1};
  expect_near(poses[0], matrix4::multiply(anchor, turned));
  // The keyed (0, 0, 3) replaces the hand's rest offset (0, 0, 1); adding the two would give 4.
  expect_near(poses[1], matrix4::multiply(matrix4::multiply(poses[0], interior.nodes[1].to_parent),
                                          pssg::translation(0, 0, 3)));
  // Without plays every node stands at rest.
  const auto rest = pose(interior, {});
  // The rest offsets add up to (1, 1, 1), and the anchor takes that to (1, 1, 11).
  expect_near(rest[1], matrix4::multiply(anchor, pssg::translation(1, 1, 1)));

  // The glove hangs under the hand; the box under a branch nothing animates registers nothing.
  const auto node_of = [&](std::string_view id) {
    for (std::size_t n = 0; n < l.tree->nodes.size(); ++n) {
      const auto found = l.tree->string(n, "id");
      if (l.tree->name(n) == "RENDERNODE" && found && *found == id) return n;
    }
    return std::size_t{0};
  };
  // This is the hand's own rest world in the scene, without the anchor, so relative to the hand
  // only the identity remains.
  const Matrix4 glove_world = pssg::translation(1, 1, 1);
  ASSERT_TRUE(interior.register_part(*l.tree, "interior/glove", node_of("glove_node"), glove_world));
  ASSERT_TRUE(interior.register_part(*l.tree, "interior/box", node_of("box_node"), pssg::translation(5, 0, 0)));
  ASSERT_EQ(interior.keyed.size(), 1u);
  EXPECT_EQ(interior.keyed.at("interior/glove").first, 1u);
  expect_near(interior.keyed.at("interior/glove").second, pssg::identity);
}

TEST(InteriorAnim, RefusesAKeyedNodeWithoutAParentAndBuildsNothingWithoutASet) {
  Loaded l;
  // The keyed node is the package's root.
  load(l, pssg::write(pssg::scene_node("NODE", "arm")), chain_anims());
  const auto refused = Interior::build(*l.tree, l.sets, pssg::identity);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "keyed interior node without a parent");
  const auto none = Interior::build(*l.tree, {}, pssg::identity);
  // Two layers are told apart here: the result succeeds, and the optional in it is empty.
  ASSERT_TRUE(none);
  EXPECT_FALSE(*none);
}

}  // namespace
}  // namespace quor_app::interior_anim
