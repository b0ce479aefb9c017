/*
 * Checks replay playback on a sample car. A fixture records ticks into a replay stream, hands one
 * Frame at a time to control, and compares the printed records and the session left in
 * replay_.showing. The drive and the replay are shared by the steps of a test, so ticks have to be
 * recorded before the frame that starts a session. The camera test moves both into an app's world
 * and looks at where the viewer is placed. The panel tests build a Session by hand and need no
 * drive.
 */
#include "quor_app/replay/playback.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "quor_app/assembly.hpp"
#include "quor_app/camera/orbit.hpp"
#include "quor_app/race/presentation/drive_present.hpp"
#include "quor_app/race/tick/driving.hpp"
#include "quor_engine/app/plugins.hpp"
#include "quor_engine/scene/transform.hpp"
#include "quor_app/testing/sample_drive.hpp"
#include "quor_engine/ecs/world.hpp"
#include "quor_engine/ui/node.hpp"
#include "quor_engine/ui/text.hpp"

namespace quor_app::replay::playback {
namespace {

// Expected times follow from the tick length of 0.016 s: tick n is recorded at n * 0.016 s, so 300
// ticks end at 4.8 s.
class Playback : public test::SampleDrive {
 protected:
  void SetUp() override {
    driving_.emplace(car());
    // Without any ticks the stream is present but holds no frames, which is the state the
    // empty-stream test relies on.
    replay_.stream.emplace(replay::limits);
  }

  // Runs the car `n` ticks, recording each.
  void drive(std::size_t n) {
    // Ticks without throttle or steering. A failed ASSERT_ leaves this helper only, and the
    // calling test goes on. While a session shows, the drive still ticks but record adds nothing
    // to the stream.
    for (std::size_t i = 0; i < n; ++i) {
      ASSERT_TRUE(driving_->world->tick(std::array{Controls{}}).has_value());
      record(replay_, *driving_, nullptr);
    }
  }

  // Runs one control frame and returns what it printed. dt is 0 unless the caller sets it, so a
  // frame that only presses a key leaves the clock where it was, and the tests can compare times
  // exactly.
  std::string frame(const Frame& f) {
    testing::internal::CaptureStdout();
    control(replay_, *driving_, f, views_);
    return testing::internal::GetCapturedStdout();
  }

  std::optional<Driving> driving_;
  Replay replay_;
  // The order matters, since camera entries refer to these views by index. View 0 is offered, view
  // 1 is hidden and stays out of the replay's list, and view 2 is hidden but listed because of its
  // "replay_" prefix.
  std::vector<ViewEntry> views_{{"chase_close", false}, {"chase_close_reverse", true}, {"replay_low", true}};
};

TEST_F(Playback, AnEmptyStreamStartsNothing) {
  EXPECT_EQ(frame({.replay_key = true}), "drive_race_replay version=1 event=empty kind=Instant\n");
  EXPECT_FALSE(replay_.showing);
  EXPECT_TRUE(replay_.plainly_recording());
  EXPECT_FALSE(driving_->paused);
}

TEST_F(Playback, UnderTenSecondsRecordedStartsAtTheFirstFrameAndEscapeEndsIt) {
  // 4.8 s is less than the 10 s look-back, so 4.8 - 10 = -5.2 is clamped to the first frame at
  // 0.016 s.
  drive(300);  // 4.8 s
  const std::string out = frame({.replay_key = true});
  const auto& entries = replay_.stream->entries();
  ASSERT_TRUE(replay_.showing);
  ASSERT_EQ(entries.front().tick, 1u);
  EXPECT_EQ(entries.back().tick, 300u);
  EXPECT_EQ(out, "drive_race_replay version=1 event=start kind=Instant origin=Race segment=0 tick=300 from=0.016 "
                 "start=0.016 end=4.800 slow=false terminal=false frames=" +
                     std::to_string(entries.size()) + " memory_bytes=" + std::to_string(replay_.stream->memory_bytes()) +
                     " spooled_bytes=0\n");
  // The starting frame has dt 0, so the clock still stands on tick 1.
  EXPECT_EQ(replay_.showing->player.time, player::tick_seconds);
  EXPECT_TRUE(driving_->paused);
  // Playback holds the driving keys (R and F), and the recorder.
  EXPECT_FALSE(replay_.plainly_recording());
  const std::size_t frames = replay_.stream->size();
  drive(5);
  EXPECT_EQ(replay_.stream->size(), frames);
  // The snapshot follows the clock.
  frame({.dt = 0.1});
  EXPECT_NEAR(replay_.showing->player.time, player::tick_seconds + 0.1, 1e-9);
  EXPECT_EQ(replay_.showing->snapshot.cars.size(), 1u);
  // From 0.016 s the clock moves to 0.116 s, which is 7.25 ticks; going from tick 1 to tick 7
  // passes 6 whole ticks.
  EXPECT_EQ(replay_.showing->advanced_ticks, 6u);
  EXPECT_NEAR(replay_.advanced(), 0.1, 1e-9);
  // The camera list: the hidden replay view, then the view offered (no director here).
  EXPECT_EQ(replay_.showing->cameras, (std::vector<CameraEntry>{{false, 2}, {false, 0}}));
  frame({.next_camera = true});
  EXPECT_EQ(replay_.showing->camera, 1u);
  // The list has two entries, so a second step past the end wraps to the first.
  frame({.next_camera = true});
  EXPECT_EQ(replay_.showing->camera, 0u);

  // 61 characters reach to the end of the time and leave off the newline. The time is 0.016 + 0.1,
  // since the camera frames did not move the clock.
  EXPECT_EQ(frame({.exit = true}).substr(0, 61), "drive_race_replay version=1 event=exit origin=Race time=0.116");
  EXPECT_FALSE(replay_.showing);
  EXPECT_FALSE(driving_->paused);
  EXPECT_TRUE(replay_.plainly_recording());
}

// The shots recorded with the drive sound again in the frame that plays through their records,
// once each: not while paused, not again when scrubbed back over.
TEST_F(Playback, AFrameCarriesTheShotsOfTheRecordsItPlayedThrough) {
  PendingShots shots;
  for (std::size_t i = 0; i < 300; ++i) {
    ASSERT_TRUE(driving_->world->tick(std::array{Controls{}}).has_value());
    // The shots are added after the tick and before record, so they belong to the record of that
    // very tick. The loop never empties the list itself, so hearing each name once below also
    // depends on record not storing a shot again with later ticks.
    if (driving_->ticks() == 60) shots.shots.push_back(frame::Shot{0, "at_60", {}, false, 3});
    if (driving_->ticks() == 62) shots.shots.push_back(frame::Shot{0, "at_62", {}, true, 3});
    record(replay_, *driving_, &shots);
  }
  frame({.replay_key = true});  // from tick 1
  ASSERT_TRUE(replay_.showing);
  const auto names = [&] {
    std::vector<std::string> out;
    for (const auto& shot : replay_.showing->shots) out.push_back(shot.name);
    return out;
  };
  std::vector<std::string> heard;
  // 80 frames of 1/60 s are 1.333 s, which takes the clock from 0.016 s to about 1.349 s, or tick
  // 84. A frame is slightly longer than a tick, so now and then one passes two ticks and must
  // carry the shots of both.
  for (int i = 0; i < 80; ++i) {  // past tick 80
    frame({.dt = 1.0 / 60.0});
    const auto now = names();
    heard.insert(heard.end(), now.begin(), now.end());
    if (replay_.showing->advanced_ticks == 0) {
      EXPECT_TRUE(now.empty());
    }
  }
  EXPECT_EQ(heard, (std::vector<std::string>{"at_60", "at_62"}));
  // Paused, the same frame shows and nothing sounds.
  frame({.input = {.pause = true}});
  // The pause went in with the frame before, so this 0.1 s must not advance the clock or play
  // through any record.
  frame({.dt = 0.1});
  EXPECT_TRUE(names().empty());
}

TEST_F(Playback, TheLapStartsOfTheRecordingAreTheLapJumps) {
  drive(400);
  // Set before the session starts, which then holds them in seconds: 100 * 0.016 = 1.6 and 250 *
  // 0.016 = 4.0.
  replay_.lap_ticks = {100, 250};
  frame({.replay_key = true});
  ASSERT_TRUE(replay_.showing);
  EXPECT_EQ(replay_.showing->laps, (std::vector<double>{100 * player::tick_seconds, 250 * player::tick_seconds}));
  frame({.input = {.next_lap = true}});
  EXPECT_EQ(replay_.showing->player.time, 100 * player::tick_seconds);
  // The clock stands exactly on the first lap start here; the jump has to go on to 4.0 s and not
  // find 1.6 s again.
  frame({.input = {.next_lap = true}});
  EXPECT_EQ(replay_.showing->player.time, 250 * player::tick_seconds);
}

TEST_F(Playback, ThePlaybackLoopsAtTheEnd) {
  drive(1000);  // 16 s: an instant replay starts 10 s before the end
  frame({.replay_key = true});
  ASSERT_TRUE(replay_.showing);
  // A reference into the running session, valid as long as no frame ends or replaces it. Looping
  // keeps the same session.
  const player::Player& p = replay_.showing->player;
  EXPECT_NEAR(p.end - p.time, 10.0, 1e-9);
  EXPECT_EQ(p.loop_to, p.time);
  std::string out;
  // The 10 s left take 100 frames of 0.1 s. One more makes sure the end is crossed even if the
  // sums round short, and leaves the clock at most about 0.1 s past the loop point, inside the 0.2
  // s checked below.
  for (int i = 0; i < 101; ++i) out += frame({.dt = 0.1});
  EXPECT_NE(out.find("drive_race_replay version=1 event=loop time="), std::string::npos) << out;
  EXPECT_LT(p.time, p.loop_to + 0.2);
}

TEST_F(Playback, NoStartWhileTheDriveIsHeldOrAScreenIsUp) {
  drive(100);
  for (const Frame& f : {Frame{.replay_key = true, .menu_open = true}, Frame{.replay_key = true, .post_race_shown = true},
                         Frame{.replay_key = true, .race_over = true}, Frame{.replay_key = true, .reset_pending = true}}) {
    // Nothing at all is printed, unlike the key on an empty stream: these states hold the key back
    // before a start is tried.
    EXPECT_EQ(frame(f), "");
    EXPECT_FALSE(replay_.showing);
  }
  // A request of the pause menu starts whatever the menu's state.
  replay_.request = Request{Kind::instant, Origin::pause_menu, 1.0, false};
  EXPECT_NE(frame({.menu_open = true}).find("kind=Instant origin=PauseMenu"), std::string::npos);
  // The frame that answers a request also clears it, so the next frame does not start from it
  // again.
  EXPECT_FALSE(replay_.request);
}

TEST_F(Playback, AScriptedStartAndEnd) {
  replay_.scripted_tick = 200;
  replay_.scripted_length = 0.5;
  driving_->window_less = true;
  drive(199);
  // At tick 199 the scripted tick is not reached, so nothing starts; the one tick recorded next
  // reaches it without any key.
  EXPECT_EQ(frame({}), "");
  drive(1);
  // The terminal flag makes the origin Results. The trailing space in the search text pins the
  // whole word.
  EXPECT_NE(frame({.terminal = true}).find("kind=Instant origin=Results "), std::string::npos);
  ASSERT_TRUE(replay_.showing);
  EXPECT_TRUE(replay_.showing->terminal);
  // Five frames of 0.1 s use up the scripted 0.5 s, and the exit record is expected in the sixth.
  for (int i = 0; i < 5; ++i) frame({.dt = 0.1});
  EXPECT_NE(frame({.dt = 0.1}).find("event=exit origin=Results"), std::string::npos);
  EXPECT_FALSE(replay_.showing);
}

// A driving view selected in a replay follows the replayed car, not the live one held where the
// replay began: the drive's presentation leaves the camera to the replay's own.
TEST_F(Playback, ADrivingViewFollowsTheReplayedCar) {
  for (std::size_t i = 0; i < 300; ++i) {
    ASSERT_TRUE(driving_->world->tick(std::array{Controls{.throttle = 1.0f}}).has_value());
    record(replay_, *driving_, nullptr);
  }
  // No view here has the "replay_" prefix, so the replay's list is view 0, then view 2. Set before
  // the start, since the session takes its list then.
  views_ = {{"chase_close", false}, {"chase_close_reverse", true}, {"bumper", false}};
  frame({.replay_key = true});
  ASSERT_TRUE(replay_.showing);
  const auto replayed = replay_.player_in();
  ASSERT_TRUE(replayed);
  const auto live = driving_->car().pose();
  // Elements 9 to 11 of the replayed pose are its translation, compared with row 3 of the live
  // matrix. Both are copied out now because the drive and the replay are moved away below.
  const std::array<float, 3> car{replayed->first.v[9], replayed->first.v[10], replayed->first.v[11]};
  const std::array<float, 3> now{live[3][0], live[3][1], live[3][2]};
  const auto distance = [](const std::array<float, 3>& a, const quor_engine::math::Vec3& b) {
    return std::hypot(a[0] - b.x, a[1] - b.y, a[2] - b.z);
  };
  // The distance checks further down only tell the two cars apart if they are well separated: a
  // camera within 15 of one must be more than 15 from the other.
  ASSERT_GT(std::hypot(car[0] - now[0], car[1] - now[1], car[2] - now[2]), 30.0f);  // the car went on

  quor_engine::App app;
  quor_engine::run_config::headless(app);
  app.add_system_fn(quor_engine::Stage::update, std::string(assembly::drive_present_label), drive_present_system());
  install(app);
  auto& w = app.world();
  // From here on driving_ and replay_ are moved from, so the test reaches the drive and the
  // session through the world's resources.
  w.insert_resource(std::move(*driving_));
  w.insert_resource(std::move(replay_));
  // The player drives from the bumper; the replay's list holds the chase view (0), then it (2).
  std::vector<camera::View> views = camera::Views::fallback();
  camera::View bumper;
  bumper.name = "bumper";
  bumper.rig = camera::Mounted{};
  // Lands at index 2 after the fallback views, the same index "bumper" has in views_; the two
  // lists have to agree for the replay's entries to select the right view.
  views.push_back(bumper);
  w.insert_resource(camera::Cameras::make(views, "bumper", std::nullopt));
  const auto viewer = w.spawn_with(ViewerCamera{}, quor_engine::transform::Transform{});
  // Swallows the records printed during an update. Googletest allows one stdout capture at a time,
  // so it is closed before returning.
  const auto update = [&] {
    testing::internal::CaptureStdout();
    app.update();
    testing::internal::GetCapturedStdout();
  };
  const auto placed = [&] { return w.get<quor_engine::transform::Transform>(viewer)->translation; };
  update();
  update();
  EXPECT_EQ(w.resource<camera::Cameras>()->selected(), 0u);
  EXPECT_LT(distance(car, placed()), 15.0f);
  EXPECT_GT(distance(now, placed()), 20.0f);

  // The next camera of the list: the bumper, at the replayed car too.
  w.resource_mut<Replay>()->showing->camera = 1;
  update();
  EXPECT_EQ(w.resource<camera::Cameras>()->selected(), 2u);
  EXPECT_LT(distance(car, placed()), 15.0f);

  // At the end the player's own choice comes back.
  w.resource_mut<Replay>()->showing->camera = 0;
  update();
  ASSERT_EQ(w.resource<camera::Cameras>()->selected(), 0u);
  testing::internal::CaptureStdout();
  exit(*w.resource_mut<Replay>(), *w.resource_mut<Driving>());
  testing::internal::GetCapturedStdout();
  update();
  EXPECT_EQ(w.resource<camera::Cameras>()->selected(), 2u);
  EXPECT_FALSE(w.resource<Replay>()->driving_view);
}

TEST(ReplayPanel, Texts) {
  Session s;
  // Times on the panel count from the session's start: 3.5 - 1.0 shows as 0:02.500 and 31.0 - 1.0
  // as 0:30.000.
  s.player.start = 1.0;
  s.player.end = 31.0;
  s.player.time = 3.5;
  s.cameras = {{true, 0}, {false, 4}};
  // Just under help_seconds (6.0), so the help line shows; 6.1 below drops it.
  s.idle = 5.9f;
  Panel p = panel(s, nullptr, std::nullopt);
  EXPECT_EQ(p.title, "INSTANT REPLAY");
  EXPECT_EQ(p.status, "0:02.500 / 0:30.000   PLAY   Replay Director");
  EXPECT_EQ(p.help, std::string(help_line));
  s.idle = 6.1f;
  // The entry {false, 4}. Without labels to name it, the panel falls back to the view's index.
  s.camera = 1;
  s.player.mode = player::Mode::paused;
  p = panel(s, nullptr, 2);
  EXPECT_EQ(p.status, "0:02.500 / 0:30.000   PAUSED   view 4");
  EXPECT_FALSE(p.help);
  // The parts are joined by newlines, and the missing help line leaves no blank line behind.
  EXPECT_EQ(p.text(), "INSTANT REPLAY\n0:02.500 / 0:30.000   PAUSED   view 4\nF12 flashback   FLASHBACKS AVAILABLE: 2");
  s.player.mode = player::Mode::scrubbing;
  s.player.speed = 2.5f;
  EXPECT_EQ(panel(s, nullptr, std::nullopt).status, "0:02.500 / 0:30.000   2.50x   view 4");
}

TEST(ReplayPanel, ShownAsInterfaceNodes) {
  quor_engine::ecs::World world;
  Replay replay;
  Session s;
  s.player.end = 12.0;
  s.cameras = {{false, 0}};
  replay.showing = s;
  world.insert_resource(std::move(replay));
  present(world);
  std::vector<std::string> texts;
  for (const auto e : world.query<const quor_engine::ui::text::Text>().entities())
    texts.push_back(world.get<quor_engine::ui::text::Text>(e)->text);
  // The order in which the query yields entities is not part of the check, so the texts are
  // sorted: digits, then "F1", then "INSTANT".
  std::ranges::sort(texts);
  EXPECT_EQ(texts, (std::vector<std::string>{"0:00.000 / 0:12.000   PLAY   view 0", std::string(help_line),
                                             "INSTANT REPLAY"}));
  // Gone with the session: the panel hides.
  world.resource_mut<Replay>()->showing.reset();
  present(world);
  std::size_t hidden = 0;
  for (const auto e : world.query<const quor_engine::ui::node::Visibility>().entities())
    hidden += *world.get<quor_engine::ui::node::Visibility>(e) == quor_engine::ui::node::Visibility::hidden ? 1 : 0;
  // Exactly one node is hidden, not each text on its own.
  EXPECT_EQ(hidden, 1u);
}

}  // namespace
}  // namespace quor_app::replay::playback
