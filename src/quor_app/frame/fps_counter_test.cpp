/*
 * Tests count and cap_hz with plain values, then runs spawn and update on a small world and
 * compares everything they print. The deltas of 0.25, 0.5, 1 and 2 s are exact in binary, so a
 * window closes on a known frame and the text can be compared as a whole.
 */
#include "quor_app/frame/fps_counter.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <limits>
#include <string>

#include "quor_app/camera/orbit.hpp"
#include "quor_app/testing/test_run.hpp"
#include "quor_engine/app/app.hpp"
#include "quor_engine/platform/input.hpp"
#include "quor_engine/platform/window.hpp"
#include "quor_engine/ui/node.hpp"
#include "quor_engine/ui/text.hpp"

namespace quor_app::fps_counter {
namespace {

TEST(FpsCounter, ASecondOfFramesMakesOneRecordAndTheShownLine) {
  FpsCounter c;
  std::optional<Report> report;
  // Three frames make 0.75 s and leave the window open. The fourth brings it to 1.25 s, so the
  // rate is 4 / 1.25 = 3.2, which the on-screen text rounds to 3.
  for (const double d : {0.25, 0.25, 0.25}) EXPECT_FALSE(count(c, d, std::nullopt, "", ""));
  report = count(c, 0.5, std::nullopt, "", "");
  ASSERT_TRUE(report);
  EXPECT_EQ(report->record, "frame_stats fps=3.2 avg_ms=312.50 max_ms=500.00 frames=4 sim_ticks_per_s=-");
  EXPECT_EQ(report->shown, "3 FPS  312.5 ms  max 500.0");
  EXPECT_EQ(c.frames, 0u);
  EXPECT_EQ(c.sum, 0.0);

  // Deltas that are not a positive finite number are not frames.
  for (const double d : {0.0, -0.1, std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity()}) {
    EXPECT_FALSE(count(c, d, std::nullopt, "", "")) << d;
  }
  EXPECT_EQ(c.frames, 0u);

  // The simulation rate needs a previous count that did not go back; the render text and the
  // suffix follow it.
  EXPECT_EQ(count(c, 1.0, 100, "", "")->record,
            "frame_stats fps=1.0 avg_ms=1000.00 max_ms=1000.00 frames=1 sim_ticks_per_s=-");
  // From 100 to 225 ticks in a window of 2 s is 125 / 2 = 62.5 per second.
  EXPECT_EQ(count(c, 2.0, 225, " render=640x360 screen=1280x720", " perf_test=a")->record,
            "frame_stats fps=0.5 avg_ms=2000.00 max_ms=2000.00 frames=1 sim_ticks_per_s=62.5"
            " render=640x360 screen=1280x720 perf_test=a");
  // 200 is below the stored 225, so only the rate is left out; the record itself is still made.
  EXPECT_TRUE(count(c, 1.0, 200, "", "")->record.ends_with(" sim_ticks_per_s=-"));  // the count went back
}

TEST(FpsCounter, TheCapNeedsOneToAThousandHertz) {
  // The numbers 0.5 and 1001 lie just outside the range, and " 60" shows that a leading space is
  // not skipped.
  for (const char* bad : {"abc", "0.5", "1001", "", " 60", "nan"}) EXPECT_FALSE(cap_hz(std::string(bad))) << bad;
  EXPECT_FALSE(cap_hz(std::nullopt));
  EXPECT_EQ(cap_hz(std::string("60")), 60.0);
  EXPECT_EQ(cap_hz(std::string("1000")), 1000.0);
  for (const char* value : {"abc", "60"}) {
    // Has to be set before install, which reads the variable once and keeps only the resulting
    // period.
    options::test::ScopedEnv cap("QUOR_FRAME_CAP_HZ", value);
    quor_engine::App app;
    testing::internal::CaptureStdout();
    install(app, true);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out, std::string(value) == "60" ? "frame_cap_diagnostic hz=60\n" : "") << value;
    // The cap is the one system install can put in the last stage, so the size of this order tells
    // whether it was added. The app is not run, so nothing sleeps.
    const auto last = app.schedule(quor_engine::Stage::last).order();
    EXPECT_EQ(last.size(), std::string(value) == "60" ? 1u : 0u) << value;
  }
}

// A world as a windowed drive has it, with the counter's systems run frame by frame at 0.25 s.
struct Shown {
  quor_engine::ecs::World world;
  // There is no Driving and no RenderScale here, so the records show "-" for the simulation rate
  // and carry no render sizes. At 0.25 s a frame, every fourth shown frame closes a window.
  Shown() {
    quor_engine::window::Window w;
    w.settings.width = 1280;
    w.settings.height = 720;
    w.settings.max_frame_latency = 2;
    w.open = true;
    world.spawn_with(w, quor_engine::window::PrimaryWindow{});
    world.spawn_with(ViewerCamera{});
    world.insert_resource(quor_engine::input::Keyboard{});
    quor_engine::time::RealTime real;
    real.delta = std::chrono::milliseconds(250);
    world.insert_resource(real);
    FpsCounter c;
    c.visible = true;
    world.insert_resource(c);
  }
  // Keeps the order that install gives the two systems. Clearing the just-pressed state after each
  // frame makes one press flip the counter once; left set, it would flip on every frame.
  std::string frames(int n) {
    testing::internal::CaptureStdout();
    for (int i = 0; i < n; ++i) {
      spawn(world);
      update(world);
      world.resource_mut<quor_engine::input::Keyboard>()->clear_just();
    }
    return testing::internal::GetCapturedStdout();
  }
  // Needs an earlier call of frames, since the node exists only after spawn has run.
  quor_engine::ecs::Entity text() { return world.query<const FpsText>().entities().at(0); }
};

TEST(FpsCounter, ShownItReportsAndF9StopsBothRecords) {
  Shown s;
  // The set-up record comes first because update writes it on the first shown frame, while the
  // statistics wait for the fourth.
  EXPECT_EQ(s.frames(4),
            "frame_setup present_mode=Fifo frame_latency=Some(2) physical=1280x720 logical=1280x720 scale=1 "
            "monitor_hz=[] update_mode=continuous frame_cap=none\n"
            "frame_stats fps=4.0 avg_ms=250.00 max_ms=250.00 frames=4 sim_ticks_per_s=-\n");
  EXPECT_EQ(s.world.get<quor_engine::ui::text::Text>(s.text())->text, "4 FPS  250.0 ms  max 250.0");
  EXPECT_EQ(*s.world.get<quor_engine::ui::node::Visibility>(s.text()), quor_engine::ui::node::Visibility::inherited);

  s.world.resource_mut<quor_engine::input::Keyboard>()->press(quor_engine::input::KeyCode::F9);
  // Eight frames would fill two windows if the counter were still running, so empty output shows
  // that hidden frames are not counted.
  EXPECT_EQ(s.frames(8), "");
  EXPECT_EQ(*s.world.get<quor_engine::ui::node::Visibility>(s.text()), quor_engine::ui::node::Visibility::hidden);

  // Shown again, it starts a fresh window; the set-up record is not repeated for the same size.
  s.world.resource_mut<quor_engine::input::Keyboard>()->release(quor_engine::input::KeyCode::F9);
  // The key is released and its state cleared first, so that the press below counts as a new one.
  s.world.resource_mut<quor_engine::input::Keyboard>()->clear_just();
  s.world.resource_mut<quor_engine::input::Keyboard>()->press(quor_engine::input::KeyCode::F9);
  // The flip happens before the delta is counted, so the frame with the key press is already the
  // first of the four.
  EXPECT_EQ(s.frames(4), "frame_stats fps=4.0 avg_ms=250.00 max_ms=250.00 frames=4 sim_ticks_per_s=-\n");
}

}  // namespace
}  // namespace quor_app::fps_counter
