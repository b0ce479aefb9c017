/*
 * Runs Lever::load on interiors built in memory and compares the result with expectations set by
 * hand. scene and all_clips supply a full interior that the cases vary in one place at a time;
 * load turns both into the tree and the Interior that Lever::load needs together. The tests cover
 * the conditions for the rig and the hand-brake, the gate of each kind, a missing column and a
 * lever node at the root.
 */
#include "quor_app/cockpit/reach/lever.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "quor_fixtures/render/interior_package.hpp"
#include "quor_formats/render/scene.hpp"

namespace quor_app::reach {
namespace {

namespace fx = quor_fixtures::interior;
namespace pssg = quor_fixtures::pssg;
using Bytes = std::vector<std::uint8_t>;

// An interior scene and its animated interior, kept together (the tree views its bytes).
struct Loaded {
  // Declared first so that it is destroyed after the tree.
  Bytes scene_bytes;
  std::optional<quor_formats::pssg::Tree> tree;
  interior_anim::Interior interior;
};

void load(Loaded& l, Bytes scene, const Bytes& anims) {
  // Moved in before it is read, so that the tree views the buffer kept in `l` and not the
  // parameter's.
  l.scene_bytes = std::move(scene);
  auto tree = quor_formats::pssg::read_tree(l.scene_bytes);
  ASSERT_TRUE(tree) << tree.error().text();
  l.tree.emplace(std::move(*tree));
  const auto anim_tree = quor_formats::pssg::read_tree(anims);
  ASSERT_TRUE(anim_tree) << anim_tree.error().text();
  const auto sets = quor_formats::neanim::read_sets(*anim_tree);
  ASSERT_TRUE(sets) << sets.error().text();
  // The identity anchor makes car space the same as the interior's own frame. From the animation
  // only the built Interior is kept; its tree and sets end with this call.
  auto built = interior_anim::Interior::build(*l.tree, *sets, pssg::identity);
  // Both layers are checked: build succeeded, and it found an animation set.
  ASSERT_TRUE(built && *built);
  l.interior = std::move(**built);
}

// A gate under "{gate}" at (0, 1, 0): the lever node in it, columns 1 to 3 at x = 0.1, 0, -0.1
// (column 2 left out when `middle` is false), and a hand-brake under "{handbrake}".
Bytes scene(std::string gate = "LHD_SEQ_GearStick_Dummy", std::string handbrake = "LHD_HandBrake_Dummy",
            bool middle = true) {
  fx::Scene s;
  s.meshes.push_back({pssg::MeshDescription{"tri", {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {}, {0, 1, 2}}});
  s.shaders = {{"a", "interior.fx"}};
  std::vector<pssg::Element> in_gate;
  // The lever node and the gate positions are siblings, so the change to the lever's parent frame
  // cancels the gate's (0, 1, 0) and gives back the local offsets written here.
  in_gate.push_back(pssg::scene_node("NODE", "sequential_gear_Dummy01", pssg::translation(0, 0.2f, 0)));
  in_gate.push_back(pssg::scene_node("NODE", "Gear_pos_01", pssg::translation(0.1f, 0, 0)));
  if (middle) in_gate.push_back(pssg::scene_node("NODE", "Gear_pos_02", pssg::identity));
  in_gate.push_back(pssg::scene_node("NODE", "Gear_pos_03", pssg::translation(-0.1f, 0, 0)));
  std::vector<pssg::Element> root;
  root.push_back(pssg::scene_node("NODE", gate, pssg::translation(0, 1, 0), std::move(in_gate)));
  root.push_back(pssg::scene_node("NODE", handbrake, pssg::identity, {pssg::scene_node("NODE", "handbrake_Dummy01")}));
  root.push_back(fx::draw("dash", "tri", "a"));
  s.nodes.push_back(pssg::scene_node("ROOTNODE", "interior", pssg::identity, std::move(root)));
  return fx::scene(s);
}

// Two equal identity keys turn nothing; the tests need only the targeted node and the last key
// time, which becomes the clip's length.
fx::Clip clip(std::string name, std::string target, float length) {
  return {name, {{target, "rotation_quaternion"}}, {0, length}, {{{0, 0, 0, 1}}, {{0, 0, 0, 1}}}};
}
Bytes anims(std::vector<fx::Clip> clips) { return fx::animations("set", clips); }
// The order matters: the tests expect the shift clips at 1 and 2, erase index 2 to lose
// "change_down" and pop the hand-brake clip off the back. The leading clip keeps both shift
// indices away from 0, the value they have without a rig.
std::vector<fx::Clip> all_clips() {
  return {clip("steering", "sequential_gear_Dummy01", 2), clip("Change_Up", "sequential_gear_Dummy01", 0.4f),
          clip("change_down", "sequential_gear_Dummy01", 0.3f), clip("HandBrake_on", "handbrake_Dummy01", 0.5f)};
}

TEST(ReachLever, TheRigNeedsItsDummyBothClipsAndTheAnimatedPart) {
  struct Case {
    std::string label;
    Bytes scene;
    std::vector<fx::Clip> clips;
    bool rig;
    bool handbrake;
  };
  std::vector<fx::Clip> no_down = all_clips();
  no_down.erase(no_down.begin() + 2);
  std::vector<fx::Clip> lever_still = all_clips();
  for (auto& c : lever_still) {
    // The shift clips still exist but key another node, so the interior has no animated part for
    // the lever.
    if (c.channels[0][0] == "sequential_gear_Dummy01") c.channels[0][0] = "handbrake_Dummy01";
  }
  std::vector<fx::Clip> no_handbrake_clip = all_clips();
  no_handbrake_clip.pop_back();
  std::vector<fx::Clip> handbrake_still = all_clips();
  // The clip can still be found by name, yet nothing keys "handbrake_Dummy01", so handbrake_clip
  // has to stay empty.
  handbrake_still.back().channels[0][0] = "sequential_gear_Dummy01";
  const std::vector<Case> cases{
      {"everything", scene(), all_clips(), true, true},
      {"no gear stick dummy", scene("RHD_SEQ_GearStick_Dummy"), all_clips(), false, true},
      {"no change_down", scene(), no_down, false, true},
      {"the lever not animated", scene(), lever_still, false, true},
      {"no hand-brake dummy", scene("LHD_SEQ_GearStick_Dummy", "RHD_HandBrake_Dummy"), all_clips(), true, false},
      {"no hand-brake clip", scene(), no_handbrake_clip, true, false},
      {"the hand-brake not animated", scene(), handbrake_still, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    Loaded l;
    load(l, c.scene, anims(c.clips));
    const auto lever = Lever::load(*l.tree, l.interior, 2);
    ASSERT_TRUE(lever) << lever.error();
    EXPECT_EQ(lever->rig, c.rig);
    EXPECT_EQ(lever->handbrake_clip.has_value(), c.handbrake);
    // Without a rig the part and clip indices mean nothing, so they are compared only here.
    if (c.rig) {
      EXPECT_EQ(l.interior.nodes[lever->rig_part].name, "sequential_gear_Dummy01");
      EXPECT_EQ(lever->up_clip, 1u);  // names compared without regard to case
      EXPECT_EQ(lever->down_clip, 2u);
      EXPECT_FLOAT_EQ(lever->up_length, 0.4f);
      EXPECT_FLOAT_EQ(lever->down_length, 0.3f);
    }
    if (c.handbrake) {
      EXPECT_EQ(l.interior.clips[*lever->handbrake_clip].name, "HandBrake_on");
      EXPECT_FLOAT_EQ(lever->handbrake_length, 0.5f);
    } else {
      // Compared exactly, because a missing clip takes the literal 0.
      EXPECT_EQ(lever->handbrake_length, 0.0f);
    }
    // The rest pose is the lever node's own matrix, whatever the rig.
    EXPECT_EQ(lever->rest, pssg::translation(0, 0.2f, 0));
  }
}

TEST(ReachLever, TheGatesSlotsByKind) {
  Loaded l;
  load(l, scene(), anims(all_clips()));
  // Index 0 is filler, so that the column numbers 1 to 3 index directly.
  const Matrix4 column[4] = {{}, pssg::translation(0.1f, 0, 0), pssg::identity, pssg::translation(-0.1f, 0, 0)};
  struct Slotted {
    std::size_t gear;
    int column;
    std::uint8_t row;
  };
  const std::vector<std::pair<std::uint8_t, std::vector<Slotted>>> kinds{
      {0, {}},
      {1, {{1, 1, 0}, {2, 1, 1}, {3, 2, 0}, {4, 2, 1}, {9, 3, 1}}},
      {2, {{1, 1, 0}, {2, 1, 1}, {3, 2, 0}, {4, 2, 1}, {5, 3, 0}}},
      {3, {{1, 1, 0}, {2, 1, 1}, {3, 2, 0}, {4, 2, 1}, {5, 3, 0}, {6, 3, 1}, {9, 1, 1}}},
  };
  for (const auto& [kind, slotted] : kinds) {
    SCOPED_TRACE(int{kind});
    const auto lever = Lever::load(*l.tree, l.interior, kind);
    ASSERT_TRUE(lever) << lever.error();
    // Starts out empty, so the loop over all ten gears also catches a slot filled for a gear that
    // the kind does not list.
    std::array<Slot, 10> expected{};
    for (const auto& s : slotted) expected[s.gear] = {true, column[s.column], s.row};
    for (std::size_t g = 0; g < 10; ++g) {
      SCOPED_TRACE(g);
      EXPECT_EQ(lever->slots[g].present, expected[g].present);
      EXPECT_EQ(lever->slots[g].row, expected[g].row);
      if (!expected[g].present) continue;
      // The positions went through an inverse and a product, hence the tolerance.
      for (std::size_t k = 0; k < 16; ++k) EXPECT_NEAR(lever->slots[g].matrix[k], expected[g].matrix[k], 1e-6f);
    }
  }
  // Six speeds: reverse stands where second does.
  const auto six = Lever::load(*l.tree, l.interior, 3);
  ASSERT_TRUE(six);
  // Exact equality holds because both slots come from the same column and row by the same
  // arithmetic.
  EXPECT_EQ(six->slots[9], six->slots[2]);

  // A missing column leaves its slots empty but keeps their rows.
  Loaded gap;
  load(gap, scene("LHD_SEQ_GearStick_Dummy", "LHD_HandBrake_Dummy", false), anims(all_clips()));
  const auto holed = Lever::load(*gap.tree, gap.interior, 2);
  ASSERT_TRUE(holed);
  EXPECT_FALSE(holed->slots[3].present);
  EXPECT_FALSE(holed->slots[4].present);
  EXPECT_EQ(holed->slots[4].row, 1);
  // Gear 5 stands in column 3: load skips a missing column and goes on with the rest.
  EXPECT_TRUE(holed->slots[5].present);
}

TEST(ReachLever, RefusesALeverWithoutAParent) {
  // Held in a named variable so that the bytes outlive the tree that views them.
  const Bytes bytes = pssg::write(pssg::scene_node("NODE", "sequential_gear_Dummy01"));
  const auto tree = quor_formats::pssg::read_tree(bytes);
  ASSERT_TRUE(tree);
  // The empty interior gives no rig, yet the load still fails: the parent is required as soon as
  // the lever node exists.
  const auto lever = Lever::load(*tree, interior_anim::Interior{}, 2);
  ASSERT_FALSE(lever);
  EXPECT_EQ(lever.error(), "sequential_gear_Dummy01 without a parent");

  // No lever node at all: nothing moves, and nothing fails.
  const Bytes other = pssg::write(pssg::scene_node("NODE", "dash"));
  const auto plain = quor_formats::pssg::read_tree(other);
  ASSERT_TRUE(plain);
  const auto still = Lever::load(*plain, interior_anim::Interior{}, 0);
  ASSERT_TRUE(still) << still.error();
  EXPECT_FALSE(still->rig);
  EXPECT_EQ(still->rest, quor_formats::scene::identity);
}

}  // namespace
}  // namespace quor_app::reach
