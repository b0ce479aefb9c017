/*
 * Runs the transition overlay in an app without a renderer and checks it by reading components,
 * image data and the printed event lines. Screen fixes the clock at 50 ms a frame, so frame counts
 * stand for times. The one test follows a single timeline: no camera, camera and spawn, fade to
 * clear, then leaving. Later checks reuse the entities found earlier, so the steps depend on their
 * order.
 */
#include "quor_app/transition/overlay.hpp"

#include <gtest/gtest.h>

#include <chrono>

#include "quor_app/camera/orbit.hpp"
#include "quor_app/transition/fade.hpp"
#include "quor_app/transition/handoff.hpp"
#include "quor_app/transition/rings.hpp"
#include "quor_engine/app/plugins.hpp"
#include "quor_engine/app/time.hpp"
#include "quor_engine/ecs/hierarchy.hpp"
#include "quor_engine/ui/node.hpp"
#include "quor_engine/ui/text.hpp"

namespace {

namespace transition = quor_app::transition;
namespace node = quor_engine::ui::node;
using quor_engine::ecs::Entity;
using Images = quor_engine::assets::Assets<quor_engine::image::Image>;

// A screen's overlay without a renderer: the nodes as data, on a clock of 50 ms frames.
struct Screen {
  explicit Screen(bool with_borders) {
    app.add_plugin(quor_engine::time_plugin());
    // Manual time instead of the wall clock: 20 updates make one second, however fast the machine
    // runs.
    app.world().insert_resource(quor_engine::time::TimeUpdateStrategy{
        quor_engine::time::ManualDuration{std::chrono::milliseconds(50)}});
    // The store is put in by hand; the test later looks up the ring's image in it.
    app.world().insert_resource(Images{});
    transition::install(app, "Loading", true);
    if (with_borders) transition::borders(app);
  }
  // Output is captured around the updates and appended, so `out` holds the event lines of the
  // whole run.
  void frames(int n) {
    testing::internal::CaptureStdout();
    for (int i = 0; i < n; ++i) app.update();
    out += testing::internal::GetCapturedStdout();
  }
  template <class Marker>
  std::vector<Entity> marked() {
    std::vector<Entity> found;
    app.world().query<const Marker>().for_each([&](Entity e, const Marker&) { found.push_back(e); });
    return found;
  }
  node::Visibility visibility(Entity e) { return *app.world().get<node::Visibility>(e); }

  quor_engine::App app;
  std::string out;
};

TEST(Overlay, SpawnsOnceTheViewerCameraIsThereAndFollowsTheFade) {
  Screen s(true);
  s.frames(2);
  EXPECT_TRUE(s.marked<transition::Overlay>().empty());  // no camera yet
  const Entity camera = s.app.world().spawn_with(quor_app::ViewerCamera{});
  s.frames(1);
  const auto overlays = s.marked<transition::Overlay>();
  // ASSERT rather than EXPECT, because the next line indexes the vector.
  ASSERT_EQ(overlays.size(), 1u);
  const Entity overlay = overlays[0];
  auto& world = s.app.world();
  EXPECT_EQ(world.get<node::GlobalZIndex>(overlay)->value, node::highest_z);
  EXPECT_EQ(world.get<node::TargetCamera>(overlay)->camera, camera);
  EXPECT_EQ(world.get<node::BackgroundColour>(overlay)->colour.linear[3], 1.0f);
  EXPECT_EQ(s.visibility(overlay), node::Visibility::visible);

  // The row under it: its label, and the ring holder with the ring's image and the dot.
  const auto rows = s.marked<transition::Loading>();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(world.get<quor_engine::ecs::Parent>(rows[0])->entity, overlay);
  EXPECT_EQ(s.visibility(rows[0]), node::Visibility::hidden);  // a screen opens without the row
  const auto& row_children = world.get<quor_engine::ecs::Children>(rows[0])->entities;
  ASSERT_EQ(row_children.size(), 2u);
  EXPECT_EQ(world.get<quor_engine::ui::text::Text>(row_children[0])->text, "Loading");
  EXPECT_EQ(world.get<quor_engine::ui::text::TextFont>(row_children[0])->size, 20.0f);
  EXPECT_TRUE(world.has<transition::Circle>(row_children[1]));
  const auto rings = s.marked<transition::RingImage>();
  ASSERT_EQ(rings.size(), 1u);
  EXPECT_EQ(world.get<node::Node>(rings[0])->width, node::Val::px(28.0f));
  const auto* ring = world.resource<Images>()->get(world.get<node::ImageNode>(rings[0])->image);
  ASSERT_NE(ring, nullptr);
  EXPECT_EQ(ring->width, transition::ring_size);

  // The bars below the overlay, open.
  const auto bars = s.marked<transition::Bars>();
  ASSERT_EQ(bars.size(), 1u);
  EXPECT_EQ(world.get<node::GlobalZIndex>(bars[0])->value, node::highest_z - 2);
  EXPECT_FALSE(world.get<node::Pickable>(bars[0])->pickable);
  const auto bar_nodes = s.marked<transition::Bar>();
  ASSERT_EQ(bar_nodes.size(), 2u);
  // The bars differ in height, so these two checks also rest on the order in which the query
  // yields them.
  EXPECT_NEAR(world.get<node::Node>(bar_nodes[0])->height.value, 13.8324f, 1e-3f);
  EXPECT_NEAR(world.get<node::Node>(bar_nodes[1])->height.value, 14.9026f, 1e-3f);

  // The screen opens at frame 5 and is clear a second later: the overlay hides.
  s.frames(25);
  // 2 + 1 + 25 = 28 frames have run. A fade that starts at frame 5 and takes 20 frames of 50 ms is
  // over near frame 25, with a few to spare. The equality covers all output since the start, so an
  // early loading_on line would fail it too.
  EXPECT_EQ(s.out, "screen_transition version=1 event=fade_to_clear seconds=1.00 reason=screen_open\n");
  EXPECT_EQ(world.get<node::BackgroundColour>(overlay)->colour.linear[3], 0.0f);
  EXPECT_EQ(s.visibility(overlay), node::Visibility::hidden);

  // Leaving closes the bars and then shows the row, whose ring turns from then on.
  transition::Leave{world}.event();
  s.frames(20);
  EXPECT_EQ(s.visibility(overlay), node::Visibility::visible);
  // With the 20 frames before, this is 28 x 50 ms = 1.4 s after leaving; the bars must be fully
  // closed by then.
  s.frames(8);
  EXPECT_NEAR(world.get<node::Node>(bar_nodes[0])->height.value, 0.0f, 1e-6f);
  EXPECT_NEAR(world.get<node::Node>(bar_nodes[1])->height.value, 0.0f, 1e-6f);
  // A search, not an equality, because `out` still holds the line of the opening fade.
  EXPECT_NE(s.out.find("screen_transition version=1 event=loading_on\n"), std::string::npos);
}

}  // namespace
