/*
 * Runs the headless and offline set-ups on an engine app, and checks the choice of kind and the
 * primary window's settings as plain values. Standard output is captured before a set-up is
 * called, because the trace lines are printed during that call. The tests that count ticks insert
 * a fixed clock after the set-up and step the app by hand, so their counts follow from the step
 * lengths alone.
 */
#include "quor_app/run_configuration.hpp"

#include <gtest/gtest.h>

#include "quor_engine/app/app.hpp"
#include "quor_engine/app/plugins.hpp"
#include "quor_engine/app/time.hpp"

namespace {

namespace rc = quor_app::run_configuration;
namespace time = quor_engine::time;
using quor_engine::App;

// Widening the float keeps its small excess over 0.016, so the tick matches the length of a
// headless update. The double 0.016 would give a slightly shorter tick.
time::FixedTime drive_clock() { return time::FixedTime::from_seconds(static_cast<double>(0.016f)); }

TEST(RunConfiguration, Choice) {
  struct Case {
    rc::Choice choice;
    std::variant<rc::Kind, const char*> result;
  };
  const char* headless_needs = "--headless requires --drive and --drive-ticks, and no --render";
  const char* hosted = "the one-window front end hosts interactive races only";
  // The flags stand in the order headless, render path, drive, drive ticks, hosted. The last row
  // is a complete headless request, refused only because it is hosted.
  const std::vector<Case> cases{
      {{false, false, false, false, false}, rc::Kind::windowed},
      {{false, true, true, false, false}, rc::Kind::offline_render},
      {{true, false, true, true, false}, rc::Kind::headless},
      {{true, false, true, false, false}, headless_needs},
      {{true, false, false, true, false}, headless_needs},
      {{true, true, true, true, false}, headless_needs},
      {{false, false, true, false, true}, rc::Kind::windowed},
      {{false, true, true, false, true}, hosted},
      {{true, false, true, true, true}, hosted},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const auto got = rc::choose(cases[i].choice);
    if (const auto* kind = std::get_if<rc::Kind>(&cases[i].result)) {
      ASSERT_TRUE(got.has_value()) << i;
      EXPECT_EQ(*got, *kind) << i;
    } else {
      ASSERT_FALSE(got.has_value()) << i;
      EXPECT_EQ(got.error(), std::get<const char*>(cases[i].result)) << i;
    }
  }
}

TEST(RunConfiguration, HeadlessDriveTakesOneUpdatePerTick) {
  App app;
  testing::internal::CaptureStdout();
  rc::headless(app);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "drive_headless version=1 dt=0.016\n");
  app.world().insert_resource(drive_clock());
  for (int i = 0; i < 7; ++i) app.update();
  // An update moves time by exactly one tick, so seven updates give seven ticks, with the first
  // update counted too.
  EXPECT_EQ(app.world().resource<time::FixedTime>()->ticks, 7u);
  EXPECT_FALSE(app.world().resource<quor_engine::RenderSettings>()->backend);
}

TEST(RunConfiguration, HeadlessFailuresGoToTheHeadlessHandler) {
  App app;
  testing::internal::CaptureStdout();
  rc::headless(app);
  app.add_system(quor_engine::Stage::update, "needs_driving",
                 [](quor_engine::ecs::World&) -> quor_engine::SystemResult { return quor_engine::resource_missing(); });
  int frames = 0;
  // The run must go on past the failing system until this one ends it in the third frame. The
  // expected output has a single skipped_system line for those three frames, so the same failure
  // is not to be printed again.
  app.add_system(quor_engine::Stage::last, "exit", [&](quor_engine::ecs::World& w) {
    if (++frames == 3) w.send(quor_engine::AppExit{0});
  });
  EXPECT_EQ(app.run(), 0);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "drive_headless version=1 dt=0.016\n"
            "drive_headless version=1 event=skipped_system error=\"needs_driving Resource does not exist\"\n");
}

TEST(RunConfiguration, RenderFpsThirtyAdvancesAThirtiethPerUpdate) {
  App app;
  testing::internal::CaptureStdout();
  rc::offline_render(app, true, rc::FramesPerSecond{30});
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "capture_pipeline_compilation synchronous=true scope=offscreen-only\n"
            "capture_render_clock virtual_fps=30 measured_display_fps=false\n");
  app.world().insert_resource(drive_clock());
  for (int i = 0; i < 30; ++i) app.update();
  // Thirty steps of 33,333,333 ns make 999,999,990 ns. That holds 62 ticks of 16,000,001 ns
  // (992,000,062 ns) but not a 63rd.
  EXPECT_EQ(app.world().resource<time::FixedTime>()->ticks, 62u);
  EXPECT_EQ(app.world().resource<time::VirtualTime>()->delta.count(), 33'333'333);
  EXPECT_FALSE(app.has_plugin("window"));
  EXPECT_FALSE(app.has_plugin("audio"));
  EXPECT_TRUE(app.world().resource<quor_engine::RenderSettings>()->backend);
}

TEST(RunConfiguration, RenderFixedStep) {
  App app;
  testing::internal::CaptureStdout();
  rc::offline_render(app, false, rc::FixedStep{});
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "capture_pipeline_compilation synchronous=false scope=offscreen-only\n"
            "capture_fixed_step=true dt=0.016 scope=offscreen-only\n");
  const auto* strategy = app.world().resource<time::TimeUpdateStrategy>();
  ASSERT_TRUE(std::holds_alternative<time::ManualDuration>(*strategy));
  // The float 0.016f is about 0.01600000076, so the step is 16,000,000.76 ns, rounded up to
  // 16,000,001.
  EXPECT_EQ(std::get<time::ManualDuration>(*strategy).per_update.count(), 16'000'001);
}

TEST(RunConfiguration, PrimaryWindow) {
  // Title, driving flag and present mode are left unset, so this run shows the defaults: the
  // viewer title and fifo.
  rc::Windowed viewer;
  viewer.width = 1920;
  viewer.height = 1080;
  const auto v = rc::primary_window(viewer);
  EXPECT_EQ(v.title, "Quor independent static resource viewer");
  EXPECT_EQ(v.width, 1920u);
  EXPECT_EQ(v.present_mode, quor_engine::window::PresentMode::fifo);
  EXPECT_EQ(v.scale_factor, 1.0f);
  rc::Windowed drive;
  drive.driving = true;
  // Code 5 gives mailbox, which is not the fallback, so the check below fails if the code is
  // ignored.
  drive.present_mode = 5;
  drive.frame_latency = 2;
  const auto d = rc::primary_window(drive);
  EXPECT_EQ(d.title, "Quor independent driving prototype");
  EXPECT_EQ(d.present_mode, quor_engine::window::PresentMode::mailbox);
  EXPECT_EQ(d.max_frame_latency, std::optional<std::uint32_t>(2));
}

}  // namespace
