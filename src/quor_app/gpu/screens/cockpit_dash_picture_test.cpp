// The cockpit's dash in the program: the sample's race rendered offline from the driver's seat
// binds its four displays, makes the backlight's first decision and shows the interior (the dash
// with its readout, dial, bar and lamp, the wheel) against a reviewed golden. The dash's own
// capture is dash_capture_gpu_test.cpp.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "quor_app/testing/pictures.hpp"
#include "quor_app/testing/process_run.hpp"
#include "quor_base/save.hpp"
#include "quor_engine/gpu/testing/gpu_harness.hpp"
#include "quor_engine/ui/render/testing/golden.hpp"
#include "quor_fixtures/core/temp_dir.hpp"
#include "quor_fixtures/install/sample_install.hpp"

namespace {

using ::testing::HasSubstr;

TEST(CockpitDashPicture, TheSeatViewShowsTheDashBindsItAndDecidesTheBacklight) {
  {
    QUOR_TEST_DEVICE(device);  // only to know that the program will find one
    (void)device;
  }
  const quor_fixtures::TempDir dir;
  const auto sample = dir.path() / "sample";
  const auto work = dir.folder("work");
  std::filesystem::create_directories(work / "local");
  ASSERT_TRUE(quor_fixtures::sample_install::write(sample));
  ASSERT_TRUE(quor_base::save::file(work / "local" / "camera.ini", "current_camera=head\n").has_value());
  const std::vector<std::string> args{"--game-root", sample.string(), "--drive", "--drive-ticks", "120",
                                      "--render", "local/dash.png", "--resolution", "640x360", "--render-fixed-step"};
  const auto o = quor_app::test::run_picture(QUOR_APP_EXE, args, {}, {work, work / "home", std::nullopt, work});
  ASSERT_EQ(o.status, 0) << o.err;
  EXPECT_THAT(o.out, HasSubstr("\ncockpit_dash displays=4 attached=4 kinds=digital,analog,motec,indicator_light\n"));
  // Daylight: the dial keeps its own glow scale, so the first decision writes it.
  EXPECT_THAT(o.out, HasSubstr("\ncockpit_backlight on=false shaders=1 scale=0.15\n"));
  const auto drawn = quor_app::test::read_png(work / "local" / "dash.png");
  ASSERT_TRUE(drawn.has_value());
  const auto golden = quor_engine::ui::render::testing::compare_with_golden(
      *drawn, std::filesystem::path(QUOR_APP_GPU_TESTDATA) / "sample_cockpit_dash.png");
  EXPECT_TRUE(golden.passed) << golden.report;
}

}  // namespace
