/*
 * Checks picking and the states that follow from it on one small scene, then the input resources
 * that feed them. `Scene` builds the nodes and lays them out once; a test then sets `Pickable` on
 * the veil, places a pointer and calls `update`. Picking reads the boxes of the last layout, so a
 * change that affects them needs another `layout::run` before the next `update`.
 */
#include "quor_engine/ui/interaction.hpp"

#include <gtest/gtest.h>

#include "quor_engine/app/app.hpp"
#include "quor_engine/app/plugins.hpp"
#include "quor_engine/ecs/world.hpp"
#include "quor_engine/platform/input.hpp"
#include "quor_engine/ui/layout.hpp"
#include "quor_engine/ui/node.hpp"
#include "quor_engine/ui/testing/ui_harness.hpp"

namespace {

using namespace quor_engine;
using namespace quor_engine::ui;
using interaction::Interaction;
using ui::testing::sized;
using ui::testing::UiWorld;

// The button covers x from 10 to 90 and y from 10 to 50 (its offsets of 10 plus its size of 80 by
// 40), so the point (20, 20) used below lies inside the button, its label and the veil alike.
struct Scene {
  UiWorld u{200, 100};
  ecs::Entity button;
  ecs::Entity overlay;
  ecs::Entity label;

  Scene() {
    const auto root = u.node(sized(200, 100));
    node::Node b = sized(80, 40);
    b.position = node::Position::absolute;
    b.offsets.left = node::Val::px(10);
    b.offsets.top = node::Val::px(10);
    button = u.node(b, root);
    u.world.insert(button, Interaction::none);
    u.world.insert(button, interaction::Button{});
    // The button's text lies above it and stops nothing.
    label = u.node(sized(40, 20), button);
    // A full-screen veil above everything.
    node::Node v = sized(200, 100);
    v.position = node::Position::absolute;
    overlay = u.node(v);
    // A root without a global z-index counts as 0, so 10 puts the veil's stack index above those
    // of the button and its label.
    u.world.insert(overlay, node::GlobalZIndex{10});
    // `mouse` and the touch test dereference these resources without a check, so they have to
    // exist first.
    u.world.insert_resource(input::Cursor{});
    u.world.insert_resource(input::MouseButtons{});
    u.world.insert_resource(input::Touches{});
    layout::run(u.world);
  }
  Interaction state() const { return *u.world.get<Interaction>(button); }
  // With an empty position `update` adds no mouse pointer at all, whether or not the button is
  // held.
  void mouse(std::optional<std::array<float, 2>> at, bool held) {
    u.world.resource_mut<input::Cursor>()->position = at;
    auto& buttons = *u.world.resource_mut<input::MouseButtons>();
    if (held) {
      buttons.press(input::MouseButton::Left);
    } else {
      buttons.release(input::MouseButton::Left);
    }
  }
  void mouse(float x, float y, bool held) { mouse(std::array<float, 2>{x, y}, held); }
};

TEST(Interaction, AButtonUnderThePointerIsPressedThroughANonPickableNodeAbove) {
  Scene s;
  s.u.world.insert(s.overlay, node::Pickable{false});
  s.mouse(20, 20, true);
  interaction::update(s.u.world);
  EXPECT_EQ(s.state(), Interaction::pressed);
  EXPECT_EQ(interaction::pick(s.u.world, 20, 20), s.button);
}

TEST(Interaction, APickableNodeAboveTakesThePress) {
  Scene s;
  s.u.world.insert(s.overlay, node::Pickable{true});
  s.mouse(20, 20, true);
  interaction::update(s.u.world);
  EXPECT_EQ(s.state(), Interaction::none);
  EXPECT_EQ(interaction::pick(s.u.world, 20, 20), s.overlay);
  // Hidden, the veil stops nothing.
  s.u.world.insert(s.overlay, node::Visibility::hidden);
  // Visibility reaches `pick` through `ComputedNode`, so the layout has to run again here;
  // `Pickable` is read directly and needs no such step.
  layout::run(s.u.world);
  interaction::update(s.u.world);
  EXPECT_EQ(s.state(), Interaction::pressed);
}

TEST(Interaction, HoverPressAndLeaveAreWrittenOnlyOnChange) {
  Scene s;
  s.u.world.insert(s.overlay, node::Pickable{false});
  struct Step {
    std::optional<std::array<float, 2>> cursor;
    bool held;
    Interaction expected;
    bool changed;
  };
  // The button ends at 10 + 80 = 90 and 10 + 40 = 50, so (89.5, 49.5) is just inside. A step that
  // repeats the state before it expects no change, even though the cursor moved from 50 to 51.
  const Step steps[] = {
      {std::nullopt, false, Interaction::none, false},
      {std::array<float, 2>{50, 30}, false, Interaction::hovered, true},
      {std::array<float, 2>{51, 30}, false, Interaction::hovered, false},
      {std::array<float, 2>{51, 30}, true, Interaction::pressed, true},
      {std::array<float, 2>{51, 30}, true, Interaction::pressed, false},
      {std::array<float, 2>{89.5f, 49.5f}, false, Interaction::hovered, true},
      {std::array<float, 2>{90, 30}, false, Interaction::none, true},  // the right edge is outside
      {std::array<float, 2>{90, 30}, true, Interaction::none, false},
  };
  s.u.as_system([](ecs::World&) {});  // the button's insertion is old news from here
  for (const Step& step : steps) {
    s.mouse(step.cursor, step.held);
    s.u.as_system([](ecs::World& w) { interaction::update(w); });
    EXPECT_EQ(s.state(), step.expected);
    EXPECT_EQ(s.u.world.is_changed<Interaction>(s.button), step.changed);
  }
}

TEST(Interaction, AFingerPressesTheButton) {
  Scene s;
  s.u.world.insert(s.overlay, node::Pickable{false});
  // The mouse is left alone in this test, so the press has to come from this finger.
  s.u.world.resource_mut<input::Touches>()->active.push_back({7, 30, 30});
  interaction::update(s.u.world);
  EXPECT_EQ(s.state(), Interaction::pressed);
}

TEST(Interaction, PointerMessagesReachTheCursorButtonAndTouchResources) {
  App app;
  app.add_plugin(input_plugin());
  app.update();
  app.world().send(input::CursorMoved{12, 34});
  app.world().send(input::MouseButtonInput{input::MouseButton::Left, true});
  app.world().send(input::TouchInput{3, input::TouchPhase::started, 5, 6});
  app.update();
  const auto& cursor = *app.world().resource<input::Cursor>();
  ASSERT_TRUE(cursor.position);
  EXPECT_EQ((*cursor.position)[0], 12.0f);
  EXPECT_TRUE(app.world().resource<input::MouseButtons>()->pressed(input::MouseButton::Left));
  ASSERT_EQ(app.world().resource<input::Touches>()->active.size(), 1u);
  // The second batch undoes all three inputs within one update; its touch repeats the 3 of the one
  // that started.
  app.world().send(input::TouchInput{3, input::TouchPhase::ended, 5, 6});
  app.world().send(input::CursorLeft{});
  app.world().send(input::MouseButtonInput{input::MouseButton::Left, false});
  app.update();
  EXPECT_TRUE(app.world().resource<input::Touches>()->active.empty());
  EXPECT_FALSE(app.world().resource<input::Cursor>()->position);
  EXPECT_FALSE(app.world().resource<input::MouseButtons>()->pressed(input::MouseButton::Left));
}

}  // namespace
