/*
 * Runs the layout on small hand-built scenes and checks which nodes become items, which are
 * tallied as skipped, and the exact error when a scene lacks something the screen needs. A builder
 * lays down the root, camera, target, materials and animation, and the tests then add or spoil
 * nodes. Nodes name their parents by index and some cases edit nodes by position, so the order of
 * adding matters.
 */
#include "quor_app/osd/results_art/layout.hpp"

#include <gtest/gtest.h>

namespace ra = quor_app::results_art;
namespace osd = quor_formats::osd;

namespace {

// A small front-end scene: a screen root with camera and target, an animation moving both, and
// whatever nodes a test adds below the root (meshes drawn with a front-end material).
struct SceneBuilder {
  osd::Scene scene;

  // Leaves the root at index 0, the camera at 1 and the target at 2, which the failure cases and
  // the parent arguments rely on. A mesh given material 1, the particle one, ends up in the
  // skipped tally instead of the items.
  explicit SceneBuilder(std::string_view root) {
    add(std::string(root), std::nullopt, false);
    add("camera=camera1", std::nullopt, false, {0, 0, 10});
    add("target=camera1", std::nullopt, false);
    scene.materials.push_back(osd::Material{"paint", "fe3d_generic.fx", {}});
    scene.materials.push_back(osd::Material{"smoke", "particles.fx", {}});
    osd::Animation animation;
    animation.id = "Anim_screen";
    // The root's channel goes in last, so popping one channel leaves an animation that moves the
    // camera without the screen.
    for (const char* target : {"camera=camera1", root.data()}) {
      osd::Channel channel{target, osd::Semantic::Translation, {}};
      channel.curves.assign(3, osd::Curve{});
      animation.channels.push_back(channel);
    }
    scene.animations.push_back(animation);
  }

  // Returns the new node's index, for use as the `parent` of later nodes. The position goes into
  // elements 12 to 14 of the local matrix, and `material` has an effect only when `mesh` is set.
  std::size_t add(std::string id, std::optional<std::size_t> parent, bool mesh, std::array<float, 3> at = {},
                  std::size_t material = 0, bool text = false) {
    osd::Node node;
    node.id = std::move(id);
    node.parent = parent;
    node.local[12] = at[0];
    node.local[13] = at[1];
    node.local[14] = at[2];
    node.bounds = {0, 0, 0, 1, 1, 0};
    if (mesh) node.render = osd::Render{osd::Mesh{}, material};
    if (text) node.text = osd::TextLayout{"fe_font"};
    scene.nodes.push_back(std::move(node));
    return scene.nodes.size() - 1;
  }
};

// The rows land at indices 3 and 6. The second sits 1.5 lower than the first, which gives the row
// pitch {0, -1.5, 0}.
SceneBuilder results_scene() {
  SceneBuilder b("screen/pause_leaderboards=leaderboards");
  const std::size_t row0 = b.add("gadget/list_items=0", 0, false, {0, 0, 0});
  b.add("text=driver", row0, true, {}, 0, true);
  b.add("null=cell", row0, true);
  const std::size_t row1 = b.add("gadget/list_items=1", 0, false, {0, -1.5f, 0});
  b.add("null=cell", row1, true);
  return b;
}

}  // namespace

TEST(ResultLayout, ScreenFailures) {
  struct Case {
    const char* name;
    ra::Screen screen;
    std::function<void(SceneBuilder&)> change;
    const char* error;
  };
  // Renaming node 6 to row 7 takes row 1 away, so no second row is left to measure the pitch
  // against. The root case changes nothing and instead asks for a screen whose root the scene
  // lacks.
  const std::vector<Case> cases = {
      {"camera", ra::Screen::Results, [](SceneBuilder& b) { b.scene.nodes[1].id = "camera=other"; },
       "no camera=camera1"},
      {"target", ra::Screen::Results, [](SceneBuilder& b) { b.scene.nodes[2].id = "target=other"; },
       "no target=camera1"},
      {"root", ra::Screen::DriftScoreboard, [](SceneBuilder&) {}, "no screen/drift_scoreboard=drift_scoreboard"},
      {"animation", ra::Screen::Results, [](SceneBuilder& b) { b.scene.animations[0].channels.pop_back(); },
       "no animation moves the camera with the screen"},
      {"row pitch", ra::Screen::Results, [](SceneBuilder& b) { b.scene.nodes[6].id = "gadget/list_items=7"; },
       "gadget/list_items=: no row pitch"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SceneBuilder b = results_scene();
    c.change(b);
    const auto laid = ra::layout(std::span(&b.scene, 1), ra::screen_layout(c.screen));
    ASSERT_FALSE(laid);
    EXPECT_EQ(laid.error(), c.error);
  }
  // The builder's animation carries no events, so the statistics screen cannot find the one that
  // fixes its camera.
  SceneBuilder stats("screen/post_race_stats=post_race_stats");
  const auto laid = ra::layout(std::span(&stats.scene, 1), ra::screen_layout(ra::Screen::Stats));
  ASSERT_FALSE(laid);
  EXPECT_EQ(laid.error(), "no event post_race_stats_cam");
}

TEST(ResultLayout, OnlyTheTemplateRowAndListedHeadsBecomeItems) {
  SceneBuilder b = results_scene();
  // Library content: one head the screen lists, one it does not.
  const std::size_t content = b.add("lib/library_simple=content", 0, false);
  const std::size_t listed = b.add("null=race_results", content, false);
  b.add("null=in_listed", listed, true);
  const std::size_t other = b.add("lib/library_simple=content", 0, false);
  const std::size_t unlisted = b.add("null=mystery_results", other, false);
  b.add("null=in_unlisted", unlisted, true);
  b.add("null=effect", 0, true, {}, 1);
  b.add("text=unknown_field", 0, true, {}, 0, true);

  const auto laid = ra::layout(std::span(&b.scene, 1), ra::screen_layout(ra::Screen::Results));
  ASSERT_TRUE(laid) << laid.error();
  std::vector<std::string> names;
  for (const auto& item : laid->items) names.push_back(item.name);
  EXPECT_EQ(names, (std::vector<std::string>{"text=driver", "null=cell", "null=in_listed"}));
  EXPECT_EQ(laid->items[2].head_variant, 1);
  EXPECT_TRUE(laid->items[0].template_row);
  EXPECT_EQ(laid->items[0].text_kind, 3);
  EXPECT_EQ(laid->items[0].text_column, 1u);
  EXPECT_EQ(laid->row_pitch, (ra::Point{0, -1.5f, 0}));
  // The two gated nodes are the cell under row 1 and the mesh under the unlisted head.
  EXPECT_EQ(laid->skipped_text(), "effect:1,gated:2,text:1");
  // All three items use material 0 and share one definition.
  EXPECT_EQ(laid->materials.size(), 1u);
}

TEST(ResultLayout, AStackerChildWithoutANumberLeavesNoStrip) {
  for (const bool numbered : {true, false}) {
    SCOPED_TRACE(numbered);
    SceneBuilder b("screen/post_race_stats=post_race_stats");
    b.scene.animations[0].events.push_back(osd::Event{"post_race_stats_cam", {}, 0, 0, 0});
    const std::size_t stacker = b.add("stacker_left=lines", 0, false);
    const std::size_t line0 = b.add("null=line=0", stacker, false, {2, 0, 0});
    b.add("text=1", line0, true, {}, 0, true);
    // With "x" in place of the number both meshes still become items; only the strip is given up.
    const std::size_t line1 = b.add(numbered ? "null=line=1" : "null=line=x", stacker, false, {0, 0, 0});
    b.add("null=panel", line1, true);

    const auto laid = ra::layout(std::span(&b.scene, 1), ra::screen_layout(ra::Screen::Stats));
    ASSERT_TRUE(laid) << laid.error();
    ASSERT_EQ(laid->items.size(), 2u);
    EXPECT_EQ(laid->strip.has_value(), numbered);
    if (!numbered) continue;
    // Line 1 stands left of line 0 but comes second on the board.
    EXPECT_EQ(laid->strip->lines.size(), 2u);
    EXPECT_EQ(laid->items[0].text_kind, 5);
    ASSERT_TRUE(laid->items[0].strip_cell && laid->items[1].strip_cell);
    EXPECT_EQ(laid->items[0].strip_cell->line, 0u);
    EXPECT_EQ(laid->items[1].strip_cell->line, 1u);
  }
}
