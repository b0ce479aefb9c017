#include "quor_app/osd/results_art/layout.hpp"

#include <gtest/gtest.h>

namespace ra = quor_app::results_art;
namespace osd = quor_formats::osd;

namespace {

// A small front-end scene: a screen root with camera and target, an animation moving both, and
// whatever nodes a test adds below the root (meshes drawn with a front-end material).
struct SceneBuilder {
  osd::Scene scene;

  explicit SceneBuilder(std::string_view root) {
    add(std::string(root), std::nullopt, false);
    add("camera=camera1", std::nullopt, false, {0, 0, 10});
    add("target=camera1", std::nullopt, false);
    scene.materials.push_back(osd::Material{"paint", "fe3d_generic.fx", {}});
    scene.materials.push_back(osd::Material{"smoke", "particles.fx", {}});
    osd::Animation animation;
    animation.id = "Anim_screen";
    for (const char* target : {"camera=camera1", root.data()}) {
      osd::Channel channel{target, osd::Semantic::Translation, {}};
      channel.curves.assign(3, osd::Curve{});
      animation.channels.push_back(channel);
    }
    scene.animations.push_back(animation);
  }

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
  EXPECT_EQ(laid->skipped_text(), "effect:1,gated:2,text:1");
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

TEST(ResultLayout, AnimatedAncestorsGiveSharedMotions) {
  SceneBuilder b("screen/post_race_stats=post_race_stats");
  b.scene.animations[0].events.push_back(osd::Event{"post_race_stats_cam", {}, 0, 0, 0});
  // A group slides in from x = -4 to its place at 2 (keys at 0, 0.5 and 1 s), a panel inside it
  // drifts on its own under an exit-only animation.
  const std::size_t group = b.add("null=group", 0, false, {-4, 1, 0});
  b.scene.nodes[group].local[0] = 2.0f;  // the group's x axis is twice as long
  const std::size_t panel = b.add("null=panel", group, true, {0, 0, 0});
  b.add("null=other", group, true, {1, 0, 0});
  const auto curve = [](std::vector<std::pair<float, float>> keys) {
    osd::Curve c;
    for (const auto& [t, v] : keys) c.keys.push_back(osd::Key{t, v, v, t, v, t});
    return c;
  };
  osd::Animation slide_in;
  slide_in.id = "Anim_group";
  slide_in.channels.push_back(osd::Channel{"null=group", osd::Semantic::Translation,
                                           {curve({{0, -4}, {0.5f, 2}, {1, 2}}), curve({{0, 1}, {0.5f, 1}, {1, 1}}),
                                            curve({{0, 0}, {0.5f, 0}, {1, 0}})}});
  slide_in.events.push_back(osd::Event{"enter", {osd::PlayTo{1.0f}}, 0, 0, 0});
  osd::Animation drift;
  drift.id = "Anim_panel";
  drift.channels.push_back(osd::Channel{"null=panel", osd::Semantic::Translation,
                                        {curve({{0.25f, 0}, {2, 1}}), curve({{0.25f, 0}}), curve({{0.25f, 0}})}});
  drift.events.push_back(osd::Event{"exit", {osd::PlayTo{2.0f}}, 0, 0, 0});
  osd::Animation quiet;  // no enter or exit: moves nothing
  quiet.channels.push_back(osd::Channel{"null=other", osd::Semantic::Translation, {curve({{0, 0}}), curve({{0, 0}}), curve({{0, 0}})}});
  b.scene.animations.push_back(slide_in);
  b.scene.animations.push_back(drift);
  b.scene.animations.push_back(quiet);

  const auto laid = ra::layout(std::span(&b.scene, 1), ra::screen_layout(ra::Screen::Stats));
  ASSERT_TRUE(laid) << laid.error();
  ASSERT_EQ(laid->items.size(), 2u);
  ASSERT_EQ(laid->motions.size(), 2u);
  // The panel's own motion first, then the group's, which the other item shares.
  const auto& panel_item = laid->items[0];
  EXPECT_EQ(panel_item.node, panel);
  ASSERT_EQ(panel_item.motions.size(), 2u);
  EXPECT_EQ(laid->items[1].motions, std::vector<std::size_t>{panel_item.motions[1]});

  const ra::Motion& own = laid->motions[panel_item.motions[0]];
  EXPECT_FALSE(own.enter.has_value());
  ASSERT_TRUE(own.exit.has_value());
  EXPECT_EQ(own.start, 0.25f);  // the first key: no slide and no enter event
  const ra::Motion& group_motion = laid->motions[panel_item.motions[1]];
  ASSERT_TRUE(group_motion.enter.has_value());
  EXPECT_EQ(group_motion.start, 0.5f);  // the slide's second key
  EXPECT_EQ(group_motion.rest, (ra::Point{2, 1, 0}));
  // The group's curves move it in the root's space; the panel's in the group's, stretched.
  EXPECT_EQ(group_motion.basis[0], (ra::Point{1, 0, 0}));
  EXPECT_EQ(own.basis[0], (ra::Point{2, 0, 0}));
  // The items stand where the slide ends.
  EXPECT_FLOAT_EQ(panel_item.matrix[12], 2.0f);
}

TEST(ResultLayout, LibraryReferencesReachTheOtherScenes) {
  SceneBuilder b("screen/post_race_stats=post_race_stats");
  b.scene.animations[0].events.push_back(osd::Event{"post_race_stats_cam", {}, 0, 0, 0});
  b.add("null=own", 0, true);
  b.add("library/badge=badge", 0, false, {3, 0, 0});  // a leaf asking for the badge

  osd::Scene other;
  other.materials.push_back(osd::Material{"paint", "fe3d_genericI.fx", {}});
  osd::Node definition;
  definition.id = "badge_root";
  other.nodes.push_back(definition);
  osd::Node face;
  face.id = "null=badge_face";
  face.parent = 0;
  face.local[12] = 0.5f;
  face.render = osd::Render{osd::Mesh{}, 0};
  other.nodes.push_back(face);

  const std::vector<osd::Scene> scenes{b.scene, other};
  const auto laid = ra::layout(scenes, ra::screen_layout(ra::Screen::Stats));
  ASSERT_TRUE(laid) << laid.error();
  ASSERT_EQ(laid->items.size(), 2u);
  const ra::Item& badge = laid->items[1];
  EXPECT_EQ(badge.name, "null=badge_face");
  EXPECT_EQ(badge.scene, 1u);
  EXPECT_EQ(badge.node, 1u);
  EXPECT_FLOAT_EQ(badge.matrix[12], 3.5f);
  // Material 0 of each scene is a definition of its own.
  ASSERT_EQ(laid->materials.size(), 2u);
  EXPECT_EQ(badge.material, 1u);
  EXPECT_EQ(laid->materials[1].family, quor_app::fe3d::family_number::i);
}
