/*
 * Exercises the forwarding functions on pairs of bare worlds, one standing for the host and one
 * for the screen, and reads back what arrived in the inner one. One pad test also runs a headless
 * app, to check that the screen's own input system accepts the entity made for the pad. The window
 * tests check both the values copied and, through change ticks, that agreement causes no write.
 */
#include "quor_app/front_end_host/forward.hpp"

#include <gtest/gtest.h>

#include "quor_engine/app/plugins.hpp"

namespace {

using namespace quor_app::front_end_host;
namespace input = quor_engine::input;
namespace window = quor_engine::window;
using quor_engine::ecs::Entity;
using quor_engine::ecs::World;

// Reads with a new cursor each time, so it returns every message the world still holds. Counts
// therefore add up over the forwarding calls of a test instead of starting again at each one.
template <class M>
std::vector<M> sent(World& world) {
  std::vector<M> out;
  quor_engine::ecs::MessageCursor cursor;
  world.messages<M>().read(cursor, [&](const M& m) { out.push_back(m); });
  return out;
}

PadEvent connect(Entity pad, std::uint32_t device, bool connected = true) {
  return PadEvent::of(pad, input::GamepadConnection{device, connected, connected ? "pad" : ""});
}
PadEvent press(Entity pad, std::uint32_t device) {
  return PadEvent::of(pad, input::GamepadButtonInput{device, input::GamepadButton::South, 1.0f});
}

// A screen hears of a pad only once it has seen it connect; the pad keeps the screen's entity
// across a disconnect and a reconnect under the same host entity; each event arrives once.
TEST(ForwardPads, PadsKeepTheScreensEntityAndUnseenPadsAreDropped) {
  // The outer world only supplies distinct host entities; no message passes through it.
  World outer;
  const Entity pad = outer.spawn();
  const Entity other = outer.spawn();
  World inner;
  PadMap map;

  // Neither event may leave a trace: the press comes from an unmapped pad, and the other pad's
  // first event is a disconnection.
  forward_pads(inner, map, {press(pad, 4), connect(other, 5, false)});
  EXPECT_TRUE(map.empty());
  EXPECT_TRUE(sent<input::GamepadButtonInput>(inner).empty()) << "a button of a pad the screen has not seen";
  EXPECT_TRUE(sent<input::GamepadConnection>(inner).empty()) << "a disconnection of a pad the screen has not seen";

  // The order in the list matters: the connection maps the pad, and only then can the press pass.
  forward_pads(inner, map, {connect(pad, 4), press(pad, 4)});
  ASSERT_EQ(map.size(), 1u);
  const Entity first = map.at(pad).entity;
  EXPECT_EQ(inner.resource<input::Gamepads>()->entities.at(4), first);
  EXPECT_EQ(sent<input::GamepadConnection>(inner).size(), 1u);
  EXPECT_EQ(sent<input::GamepadButtonInput>(inner).size(), 1u) << "forwarded exactly once";

  // Both changes are forwarded in one batch, and the map entry must survive the disconnection for
  // the entity to stay the same.
  forward_pads(inner, map, {connect(pad, 4, false), connect(pad, 4)});
  EXPECT_EQ(map.size(), 1u);
  EXPECT_EQ(map.at(pad).entity, first);
  const auto changes = sent<input::GamepadConnection>(inner);
  // One connection from the earlier call plus the two changes just sent.
  ASSERT_EQ(changes.size(), 3u);
  EXPECT_FALSE(changes[1].connected);
  EXPECT_TRUE(changes[2].connected);

  // Through the screen's own input system the pad stays one entity.
  quor_engine::App app;
  // Unlike the bare world above, this app has input systems that act on the forwarded messages
  // during an update.
  quor_engine::run_config::headless(app);
  PadMap fresh;
  forward_pads(app.world(), fresh, {connect(pad, 4)});
  app.update();
  const Entity made = fresh.at(pad).entity;
  // The Gamepad component is put on the entity that forward_pads made and registered, not on
  // another one.
  EXPECT_NE(app.world().get<input::Gamepad>(made), nullptr);
  forward_pads(app.world(), fresh, {connect(pad, 4, false)});
  app.update();
  // Only the component goes with the disconnection; the map still names the same entity, and the
  // component returns to it below.
  EXPECT_EQ(app.world().get<input::Gamepad>(made), nullptr);
  // The connection and the press arrive before the same update, and the press must not be lost to
  // the pad being set up.
  forward_pads(app.world(), fresh, {connect(pad, 4), press(pad, 4)});
  app.update();
  ASSERT_NE(app.world().get<input::Gamepad>(made), nullptr);
  EXPECT_EQ(app.world().get<input::Gamepad>(made)->button(input::GamepadButton::South), 1.0f);
}

TEST(ForwardPads, AScreenAttachedLaterLearnsOfEveryConnectedPad) {
  World outer;
  const Entity a = outer.spawn();
  const Entity b = outer.spawn();
  const std::vector<ConnectedPad> pads{{a, 1, "one"}, {b, 2, "two"}};
  // Each pass is a new screen with its own world and an empty map, so the second must learn of
  // both pads just as the first did.
  for (int screen = 0; screen < 2; ++screen) {
    World inner;
    PadMap map;
    forward_pads(inner, map, connections(pads));
    const auto changes = sent<input::GamepadConnection>(inner);
    ASSERT_EQ(changes.size(), 2u);
    EXPECT_EQ(changes[0].name, "one");
    EXPECT_EQ(changes[1].name, "two");
    EXPECT_EQ(map.size(), 2u);
  }
}

// Every kind goes in once; close requests stay with the host, and a cursor outside the window
// arrives as having left it.
TEST(ForwardWindowEvents, EachEventArrivesOnceAndTheHostKeepsCloseRequests) {
  World inner;
  // Of the three cursor moves only the first lies inside 100 x 50: x = -1 is left of the window
  // and x = 100 is on its excluded right edge.
  const std::vector<WindowEvent> events{
      input::KeyboardInput{input::KeyCode::Enter, true},
      input::MouseButtonInput{input::MouseButton::Left, true},
      input::MouseMotion{1.0f, 2.0f},
      input::CursorMoved{10.0f, 20.0f},
      input::CursorMoved{-1.0f, 20.0f},
      input::CursorMoved{100.0f, 20.0f},
      input::TouchInput{1, input::TouchPhase::started, 3.0f, 4.0f},
      window::WindowCloseRequested{Entity{}},
  };
  forward_window_events(inner, events, {100, 50});
  EXPECT_EQ(sent<input::KeyboardInput>(inner).size(), 1u);
  EXPECT_EQ(sent<input::MouseButtonInput>(inner).size(), 1u);
  EXPECT_EQ(sent<input::MouseMotion>(inner).size(), 1u);
  EXPECT_EQ(sent<input::TouchInput>(inner).size(), 1u);
  const auto moved = sent<input::CursorMoved>(inner);
  ASSERT_EQ(moved.size(), 1u);
  EXPECT_EQ(moved[0].x, 10.0f);
  // One for each move that fell outside; no CursorLeft was in the list itself.
  EXPECT_EQ(sent<input::CursorLeft>(inner).size(), 2u);
  EXPECT_TRUE(sent<window::WindowCloseRequested>(inner).empty());
}

// A host window of the given size and a screen window of 1280 x 800, each world with a cursor that
// has no position. The sizes differ in these tests, so the first sync has something to write.
struct Windows {
  World outer;
  World inner;
  Entity outer_window;
  Entity inner_window;
  Windows(std::uint32_t w, std::uint32_t h) {
    window::WindowSettings settings;
    settings.width = w;
    settings.height = h;
    outer_window = outer.spawn_with(window::Window{settings, true}, window::PrimaryWindow{});
    settings.width = 1280;
    settings.height = 800;
    inner_window = inner.spawn_with(window::Window{settings, true}, window::PrimaryWindow{});
    outer.insert_resource(input::Cursor{});
    inner.insert_resource(input::Cursor{});
  }
};

TEST(SyncIn, TheWindowsSizeAndCursorGoInAndAgreementWritesNothing) {
  Windows w(640, 400);
  w.outer.resource_mut<input::Cursor>()->position = std::array<float, 2>{5.0f, 6.0f};
  sync_in(w.outer, w.outer_window, w.inner, w.inner_window);
  EXPECT_EQ(w.inner.get<window::Window>(w.inner_window)->settings.width, 640u);
  EXPECT_EQ(w.inner.get<window::Window>(w.inner_window)->settings.height, 400u);
  EXPECT_EQ(w.inner.resource<input::Cursor>()->position, (std::array<float, 2>{5.0f, 6.0f}));

  // A cursor outside the window arrives as none.
  w.outer.resource_mut<input::Cursor>()->position = std::array<float, 2>{640.0f, 6.0f};
  // x = 640 is the first position past a window 640 wide, so the position set by the earlier sync
  // must be cleared.
  sync_in(w.outer, w.outer_window, w.inner, w.inner_window);
  EXPECT_FALSE(w.inner.resource<input::Cursor>()->position.has_value());

  // All agreeing: the screen's window is not marked changed.
  const auto tick = w.inner.begin_system(0);
  // Starts a new run measured from the tick just taken, so the writes of the earlier syncs no
  // longer count as changes and only one made by the next sync would.
  w.inner.begin_system(tick);
  sync_in(w.outer, w.outer_window, w.inner, w.inner_window);
  EXPECT_FALSE(w.inner.is_changed<window::Window>(w.inner_window));
  w.outer.get_mut<window::Window>(w.outer_window)->settings.width = 320;
  // Moves the reference point forward again, so that the change seen below can only come from the
  // sync that follows.
  w.inner.begin_system(w.inner.change_tick());
  sync_in(w.outer, w.outer_window, w.inner, w.inner_window);
  // A difference in width alone is enough for the window to be written and marked.
  EXPECT_TRUE(w.inner.is_changed<window::Window>(w.inner_window));
}

TEST(CopyTitle, TheScreensTitleGoesOntoTheHostsWindow) {
  Windows w(640, 400);
  // Only the screen's title is set; the host's window still has its default one, so the two differ
  // and the copy takes place.
  w.inner.get_mut<window::Window>(w.inner_window)->settings.title = "Race Day";
  copy_title(w.outer, w.outer_window, w.inner, w.inner_window);
  EXPECT_EQ(w.outer.get<window::Window>(w.outer_window)->settings.title, "Race Day");
}

}  // namespace
