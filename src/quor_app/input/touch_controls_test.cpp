/*
 * Feeds hand-built frames to the touch controls and checks the held actions, the steer and the
 * text records that come back; later tests run the same logic inside a headless app. The first
 * group works on a plain `Mobile` from `make`, and most of its tests send one touchless driving
 * frame first, because a finger that is down during a mode change stays blocked. The app tests go
 * through `install` and check what the world's camera, window, pad and drive do to the zones and
 * the UI scale.
 */
#include "quor_app/input/touch_controls.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include "quor_app/race/tick/driving.hpp"
#include "quor_app/race/presentation/present_resources.hpp"
#include "quor_app/testing/sample_drive.hpp"

namespace quor_app::touch_controls {
namespace {

using Touch = quor_engine::input::Touches::Touch;

// The window size has to match the factors in `at`, and TiltSteer's smoothing figure is worked out
// from this dt of 0.016.
Frame driving(std::vector<Touch> touches = {}) {
  Frame f;
  f.menu_mode = false;
  f.window_width = 1000.0f;
  f.window_height = 500.0f;
  f.touches = std::move(touches);
  f.dt = 0.016f;
  return f;
}

// A touch at fractions of the 1000 x 500 window.
Touch at(std::uint64_t id, float x, float y) { return Touch{id, x * 1000.0f, y * 500.0f}; }

TEST(TouchControls, ZonesBoundsAndOrder) {
  Mobile m = make({}, true);
  (void)update(m, driving());
  struct Case {
    float x, y;
    // No index equals -1, so such a row expects every action to be released.
    int action;  // -1: none
    bool gears;
  };
  // The numbers are positions in `held`. The touch at (0.75, 0.6) appears twice with only `gears`
  // changed, so the flag alone decides whether it presses action 3.
  const Case cases[] = {
      {0.17f, 0.5f, 1, false},   // BRAKE's corner, inclusive
      {0.175f, 0.9f, -1, false},  // between BRAKE and HAND
      {0.9f, 0.9f, 0, false},    // GAS
      {0.75f, 0.6f, -1, false},  // GEAR + with an automatic gearbox
      {0.75f, 0.6f, 3, true},
      {0.75f, 0.8f, 4, true},
      {0.5f, 0.05f, 5, false},   // II
      {0.4f, 0.05f, 8, false},   // CENTRE
      {0.55f, 0.9f, 6, false},   // LOOK
  };
  for (const Case& c : cases) {
    // A new state for each row keeps a finger or block of the previous row, which reuses id 1,
    // from affecting this one.
    Mobile fresh = make({}, true);
    Frame f = driving({at(1, c.x, c.y)});
    f.gear_zones_live = c.gears;
    (void)update(fresh, driving());  // settle the mode first, so the touch is not blocked
    (void)update(fresh, f);
    // Checking all actions, not just the expected one, also catches a touch that presses two
    // zones.
    for (std::size_t a = 0; a < zone_action_count; ++a) {
      EXPECT_EQ(fresh.held[a], static_cast<int>(a) == c.action) << c.x << "," << c.y << " action " << a;
    }
  }
  // In menu mode the menu zones are live.
  Mobile menu = make({}, true);
  // This frame has no touches, so the switch to menu mode finds no finger to block and the touch
  // in the next frame counts.
  Frame f = driving();
  f.menu_mode = true;
  (void)update(menu, f);
  f.touches = {at(1, 0.05f, 0.3f)};
  (void)update(menu, f);
  EXPECT_TRUE(menu.held[9]);
  EXPECT_FALSE(menu.held[0]);
}

// Blocking goes by touch id: id 7 was down in the menu, so it cannot press GAS afterwards,
// although GAS lies under it.
TEST(TouchControls, AFingerAcrossAModeChangeStaysBlockedUntilLifted) {
  Mobile m = make({}, true);
  Frame menu = driving({at(7, 0.9f, 0.9f)});
  menu.menu_mode = true;
  (void)update(m, menu);
  (void)update(m, driving({at(7, 0.9f, 0.9f)}));  // the menu closes with the finger on GAS
  EXPECT_FALSE(m.held[0]);
  (void)update(m, driving({at(7, 0.9f, 0.9f)}));
  // A second frame in the same mode shows that the block lasts as long as the finger does, not
  // just for the frame of the change.
  EXPECT_FALSE(m.held[0]);
  (void)update(m, driving());  // lifted
  (void)update(m, driving({at(8, 0.9f, 0.9f)}));
  EXPECT_TRUE(m.held[0]);
  // Held now but not in the frame before: this pair of arrays is how a new press is told from a
  // continuing one.
  EXPECT_FALSE(m.previously_held[0]);
}

TEST(TouchControls, APadTakesOver) {
  Mobile m = make({}, true);
  (void)update(m, driving());
  Frame f = driving({at(1, 0.9f, 0.9f)});
  f.player_pad_connected = true;
  // `update` returns its records as text. A takeover is recorded on the frame it changes, and the
  // repeated frame below returns nothing.
  EXPECT_EQ(update(m, f), std::vector<std::string>{"drive_input_pad takeover=on"});
  EXPECT_TRUE(m.pad_takeover);
  EXPECT_FALSE(m.held[0]);
  // Takeover blocks the finger that is down as a mode change does, so GAS does not spring back
  // when the pad leaves.
  EXPECT_EQ(m.blocked, std::vector<std::uint64_t>{1});
  EXPECT_TRUE(update(m, f).empty());
  f.player_pad_connected = false;
  EXPECT_EQ(update(m, f), std::vector<std::string>{"drive_input_pad takeover=off"});
  EXPECT_FALSE(m.held[0]);  // the finger was blocked again by the change
  // Not allowed: no takeover, no record.
  Mobile menu_screen = make({}, false);
  f.player_pad_connected = true;
  EXPECT_TRUE(update(menu_screen, f).empty());
}

// A unit gravity reading for an angle in degrees; 57.29578 is degrees per radian. An angle of 0
// gives (0, 1) and 90 gives about (1, 0).
std::array<float, 2> gravity(float degrees) {
  const float r = degrees / 57.29578f;
  return {std::sin(r), std::cos(r)};
}

TEST(TouchControls, TiltSteer) {
  TiltSettings tilt;
  tilt.mode = TiltMode::automatic_neutral;
  // Without smoothing the steer reaches its target within one frame, so the checks below can use
  // exact values.
  tilt.smoothing = 0.0f;
  Mobile m = make(tilt, true);
  Frame f = driving();
  f.tilt_sample = gravity(80.0f);
  (void)update(m, f);
  // The first sample picks the nearer landscape side, 90, and becomes the neutral: 90 - 80 = 10.
  // Steer therefore starts at 0.
  EXPECT_EQ(m.orientation_reference, 90.0f);
  EXPECT_NEAR(*m.neutral, 10.0f, 1e-4f);
  EXPECT_EQ(m.steer, 0.0f);
  // At 50 degrees the tilt is 90 - 50 = 40, which is 30 from the neutral of 10 and gives full
  // steer.
  f.tilt_sample = gravity(80.0f - 30.0f);  // tilt_max_angle away
  (void)update(m, f);
  EXPECT_EQ(m.steer, 1.0f);
  // 60 from neutral is twice the full angle, so this checks the clamp; 45 the other way checks it
  // at -1.
  f.tilt_sample = gravity(80.0f - 60.0f);
  (void)update(m, f);
  EXPECT_EQ(m.steer, 1.0f);
  f.tilt_sample = gravity(80.0f + 45.0f);
  (void)update(m, f);
  EXPECT_EQ(m.steer, -1.0f);
  // Turned over to the other landscape side, the same tilt keeps its sign.
  f.tilt_sample = gravity(80.0f - 15.0f);
  (void)update(m, f);
  const float before = m.steer;
  // 65 - 180 = -115, and against the reference of -90 that is a tilt of 25, the same as 90 - 65
  // before the turn. Both are 15 from neutral.
  f.tilt_sample = gravity(80.0f - 15.0f - 180.0f);
  (void)update(m, f);
  EXPECT_EQ(m.orientation_reference, -90.0f);
  EXPECT_GT(before, 0.0f);
  EXPECT_NEAR(m.steer, before, 1e-4f);
  // A reading too short to trust leaves everything as it was.
  f.tilt_sample = std::array<float, 2>{0.1f, 0.1f};
  (void)update(m, f);
  // (0.1, 0.1) has a length of about 0.14, where the other samples have 1.
  EXPECT_NEAR(m.steer, before, 1e-4f);

  // Smoothing: part of the way per frame.
  tilt.smoothing = 0.05f;
  Mobile smooth = make(tilt, true);
  f.tilt_sample = gravity(80.0f);
  (void)update(smooth, f);
  f.tilt_sample = gravity(50.0f);
  (void)update(smooth, f);
  // One frame covers 1 - exp(-0.32), about 0.274, of the way from 0 to the target of 1.
  EXPECT_NEAR(smooth.steer, 1.0f - std::exp(-0.016f / 0.05f), 1e-5f);
}

TEST(TouchControls, Recentre) {
  TiltSettings tilt;
  tilt.mode = TiltMode::automatic_neutral;
  Mobile m = make(tilt, true);
  (void)update(m, driving());
  // Before any sample: the record, and the neutral as it was.
  EXPECT_EQ(update(m, driving({at(1, 0.4f, 0.05f)})),
            std::vector<std::string>{"drive_tilt recentre neutral_deg=None"});
  EXPECT_TRUE(update(m, driving({at(1, 0.4f, 0.05f)})).empty());  // held, not pressed again
  Frame f = driving();
  // This frame has no touch, so finger 1 is lifted, and its first sample sets the neutral to 90 -
  // 80 = 10.
  f.tilt_sample = gravity(80.0f);
  (void)update(m, f);
  f.tilt_sample = gravity(70.0f);
  (void)update(m, f);
  // A new id makes this a fresh press. The current tilt, 90 - 70 = 20, becomes the neutral.
  f.touches = {at(2, 0.4f, 0.05f)};
  EXPECT_EQ(update(m, f), std::vector<std::string>{"drive_tilt recentre neutral_deg=Some(20.0)"});
  // Exactly 0 although smoothing was left at its default, so recentring does not ease the steer
  // back.
  EXPECT_EQ(m.steer, 0.0f);
  // With tilt off, CENTRE does nothing.
  Mobile off = make({}, true);
  (void)update(off, driving());
  EXPECT_TRUE(update(off, driving({at(1, 0.4f, 0.05f)})).empty());
}

TEST(TouchControls, TiltSettingsFromTheInputSettings) {
  EXPECT_EQ(tilt_settings(*input::Settings::parse("")).mode, TiltMode::off);
  EXPECT_EQ(tilt_settings(*input::Settings::parse("tilt=on")).mode, TiltMode::automatic_neutral);
  const TiltSettings fixed = tilt_settings(*input::Settings::parse("tilt=on tilt_neutral=-12.5 tilt_max_angle=45"));
  EXPECT_EQ(fixed.mode, TiltMode::fixed_neutral);
  // A fixed neutral is in place straight from `make`, whereas the automatic one waits for the
  // first sample.
  EXPECT_EQ(make(fixed, false).neutral, -12.5f);
  EXPECT_EQ(fixed.max_angle, 45.0f);
  EXPECT_EQ(fixed.smoothing, 0.05f);
}

}  // namespace
}  // namespace quor_app::touch_controls

#include "quor_app/camera/orbit.hpp"
#include "quor_app/input/sample.hpp"
#include "quor_engine/app/plugins.hpp"
#include "quor_engine/platform/gamepad.hpp"
#include "quor_engine/platform/window.hpp"
#include "quor_engine/scene/camera.hpp"
#include "quor_engine/ui/node.hpp"
#include "quor_engine/ui/text.hpp"

namespace quor_app::touch_controls {
namespace {

namespace ui = quor_engine::ui::node;

// Reads each zone's own Visibility through an unchecked pointer, so every ZoneNode entity must
// have that component.
std::size_t count_visible(quor_engine::ecs::World& w) {
  std::size_t n = 0;
  for (const auto e : w.query<const ZoneNode>().entities()) {
    if (*w.get<ui::Visibility>(e) == ui::Visibility::visible) ++n;
  }
  return n;
}

TEST(TouchControls, InstalledZonesSpawnOnceAndShowTheLiveSet) {
  quor_engine::App app;
  quor_engine::run_config::headless(app);
  TiltSettings tilt;
  tilt.mode = TiltMode::automatic_neutral;
  install(app, tilt, true);
  app.update();
  // Spawning waits for an entity with ViewerCamera; installing and updating are not enough.
  EXPECT_EQ(app.world().query<const ZoneNode>().count(), 0u);  // no viewer camera yet
  app.world().spawn_with(ViewerCamera{}, quor_engine::camera::Camera{});
  app.update();
  app.update();
  auto& w = app.world();
  // The count is taken after two updates with a camera, so a second spawn would show as 32. Each
  // zone has one text.
  EXPECT_EQ(w.query<const ZoneNode>().count(), 16u);
  EXPECT_EQ(w.query<const TiltBar>().count(), 1u);
  EXPECT_EQ(w.query<const TiltMarker>().count(), 1u);
  EXPECT_EQ(w.query<const quor_engine::ui::text::Text>().count(), 16u);
  // Without a drive the menu set is live: its seven zones show.
  EXPECT_EQ(count_visible(w), 7u);
  // A player pad takes over: every zone hides.
  w.send(quor_engine::input::GamepadConnection{1, true, "pad"});
  app.update();  // the pad entity appears
  for (const auto e : w.query<const quor_engine::input::Gamepad>().entities()) w.insert(e, input::PlayerPad{});
  app.update();
  EXPECT_TRUE(w.resource<Mobile>()->pad_takeover);
  EXPECT_EQ(count_visible(w), 0u);
}

TEST(TouchControls, ZoneVisibilityRules) {
  Mobile m = make({}, true);
  m.menu_mode = false;
  EXPECT_TRUE(zone_visible(m, 0));
  EXPECT_FALSE(zone_visible(m, gear_up_zone));  // an automatic gearbox
  // Zone numbers are not action numbers: CENTRE is zone 6 here but action 8 in `held`.
  EXPECT_FALSE(zone_visible(m, 6));             // CENTRE with tilt off
  EXPECT_FALSE(zone_visible(m, 10));            // a menu zone
  m.gear_zones_live = true;
  m.tilt_mode = TiltMode::automatic_neutral;
  EXPECT_TRUE(zone_visible(m, gear_down_zone));
  EXPECT_TRUE(zone_visible(m, 6));
  m.pad_takeover = true;
  // Takeover overrides everything else, hiding even GAS, which was visible above.
  EXPECT_FALSE(zone_visible(m, 0));
}

TEST(TouchControls, UiScale) {
  // The scale is the smaller of the first height over 720 and the first height over the second, so
  // 1440 and 720 give min(2, 2) = 2.
  EXPECT_EQ(ui_scale_for(720.0f, 720.0f), 1.0f);
  EXPECT_EQ(ui_scale_for(1440.0f, 720.0f), 2.0f);
  EXPECT_EQ(ui_scale_for(360.0f, 720.0f), 0.5f);
  EXPECT_EQ(ui_scale_for(1080.0f, 0.0f), 1.0f);  // without a window the second term is 1
  EXPECT_EQ(ui_scale_for(0.0f, 720.0f), std::nullopt);

  // Written only when it moves by more than 0.001.
  quor_engine::App app;
  quor_engine::run_config::headless(app);
  install(app, {}, false);
  auto& w = app.world();
  quor_engine::window::WindowSettings settings;
  settings.width = 1280;
  settings.height = 1440;
  w.spawn_with(quor_engine::window::Window{settings, true}, quor_engine::window::PrimaryWindow{});
  w.spawn_with(ViewerCamera{}, quor_engine::camera::Camera{});
  // The target here is 1, and 1.0005 is only 0.0005 away, so the resource keeps its value. The 1.5
  // below is 0.5 away and is replaced.
  w.insert_resource(ui::UiScale{1.0005f});
  app.update();
  EXPECT_EQ(w.resource<ui::UiScale>()->scale, 1.0005f);
  w.insert_resource(ui::UiScale{1.5f});
  app.update();
  EXPECT_EQ(w.resource<ui::UiScale>()->scale, 1.0f);  // min(1440 / 720, 1440 / 1440)
}

class TouchDrive : public test::SampleDrive {};

TEST_F(TouchDrive, TheDriveChoosesTheLiveZones) {
  quor_engine::App app;
  quor_engine::run_config::headless(app);
  install(app, {}, true);
  auto& w = app.world();
  // `drive_state` reads the world at the time of the call, so changes to the drive show here
  // without an update; `Mobile` follows only after `app.update()`.
  const auto state = [&] {
    const DriveState s = drive_state(w);
    return std::pair{s.menu_mode, s.gear_zones_live};
  };
  EXPECT_EQ(state(), std::pair(true, false));  // no drive: the menus

  w.insert_resource(Driving(car()));
  EXPECT_EQ(state(), std::pair(false, false));  // a running drive with an automatic gearbox
  app.update();
  EXPECT_FALSE(w.resource<Mobile>()->menu_mode);

  auto& d = *w.resource_mut<Driving>();
  d.paused = true;
  EXPECT_EQ(state(), std::pair(true, false));
  d.paused = false;
  d.stop_message = "tick 3: stopped; R resets";
  EXPECT_EQ(state(), std::pair(true, false));
  // Each cause of menu mode is cleared before the next is set, so every check tests one cause
  // alone.
  d.stop_message.reset();

  replay::Replay playing;
  playing.mode = replay::Mode::playback;
  playing.playback = replay::Playback::playing;
  w.insert_resource(std::move(playing));
  EXPECT_EQ(state(), std::pair(true, false));
  w.insert_resource(replay::Replay{});
  EXPECT_EQ(state(), std::pair(false, false));  // a replay that only records

  // The assists are changed in a copy and handed back through `set_assists`, which can refuse
  // them.
  auto aids = d.car().assists();
  aids.manual_gearbox = true;
  ASSERT_TRUE(d.set_assists(aids));
  EXPECT_EQ(state(), std::pair(false, true));
  app.update();
  EXPECT_TRUE(w.resource<Mobile>()->gear_zones_live);
}

}  // namespace
}  // namespace quor_app::touch_controls
