// The program's glass layer on the sample: a rendered bounded drive with the Fresnel glass and
// the window phase audit prints the layer's records and the phase report, and draws the panes
// through their proxies (a reviewed golden).
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "quor_app/testing/pictures.hpp"
#include "quor_app/testing/process_run.hpp"
#include "quor_engine/gpu/testing/gpu_harness.hpp"
#include "quor_engine/render/png/png.hpp"
#include "quor_engine/ui/render/testing/golden.hpp"
#include "quor_fixtures/core/temp_dir.hpp"
#include "quor_fixtures/install/sample_install.hpp"

namespace {

using ::testing::HasSubstr;
using quor_app::test::slurp;

// Runs the built program on a freshly written sample install, then checks what it leaves behind in
// order: the exit status, the records on its output, the phase report and the picture. The program
// gets paths relative to its work folder, while the test reads the same files by full path. The
// temporary folder has to outlive every one of these reads.
TEST(GlassPicture, TheFresnelGlassDriveReportsItsPhaseAndDrawsThePanes) {
  {
    // The block closes before the program starts, so the probe device is not held beside the
    // program's own.
    QUOR_TEST_DEVICE(device);  // only to know that the program will find one
    (void)device;
  }
  const quor_fixtures::TempDir dir;
  const auto sample = dir.path() / "sample";
  const auto work = dir.folder("work");
  std::filesystem::create_directories(work / "local");
  ASSERT_TRUE(quor_fixtures::sample_install::write(sample));
  // The audit's tick 60 falls inside the 120 ticks driven, so the run reaches it before it ends.
  const std::vector<std::string> args{"--game-root", sample.string(), "--graphics", "enhanced", "--ibl", "source",
                                      "--glass-pilot", "fresnel", "--window-phase-audit", "tick:60", "--drive",
                                      "--drive-ticks", "120", "--render", "local/glass.png", "--resolution", "640x360",
                                      "--render-fixed-step"};
  // The damage camera looks down on the player's car from above its bonnet, so the panes show.
  const auto o = quor_app::test::run_picture(QUOR_APP_EXE, args, {{"QUOR_DAMAGE_CAMERA", "0,1.5,2.2,3.5"}},
                                             {work, work / "home", std::nullopt, work});
  ASSERT_EQ(o.status, 0) << o.err;
  // The printed path is compared as text, so symbolic links in the temporary folder's path are
  // resolved first. The call throws if the folder does not exist.
  const auto report = std::filesystem::canonical(work / "local") / "glass-window-phase.txt";
  // The newline at each end makes the match cover a whole record, so an added field or a changed
  // value fails the test.
  EXPECT_THAT(o.out, HasSubstr("\nwindow_phase enabled=true target=Tick(60) output=" + report.string() +
                               " writes=one-main-view-phase default=false\n"));
  EXPECT_THAT(o.out, HasSubstr("\nwindow_response attached_parts=3 mode=fresnel source_parity=false "
                               "textures_alpha_geometry=unchanged scope=player-window-render-proxy\n"));
  EXPECT_THAT(o.out, HasSubstr("\nwindow_fresnel stock_pbr_evaluations=1 normal_f0_increment=0.04 f0_max=0.16 "
                               "clear_alpha_reference=165/255 opaque_frame_increment=0 depth_write=false "
                               "physical_ior_parity=false\n"));
  const std::string text = slurp(report);
  // The header must open the report, and the match stops at "frame=" so that the frame's number is
  // left free.
  EXPECT_TRUE(text.starts_with("window_phase version=1 status=pending target=Tick(60) scope=sorted-cpu-phase-before-batching\n"
                               "window_phase_snapshot frame="))
      << text;
  // The item of rank 0 must follow the snapshot's line directly, so a snapshot that lists no items
  // fails here.
  EXPECT_THAT(text, HasSubstr(" stage=after-transparent-sort-before-batching\nwindow_phase_item rank=0 "));
  EXPECT_THAT(text, HasSubstr(" note=not-final-gpu-fragment-or-optimized-draw-order\n"));

  // The string serves only as a byte buffer; the decoder gets a view of it, so it must live
  // through the call.
  const std::string bytes = slurp(work / "local" / "glass.png");
  auto png = quor_engine::render::png::decode(
      std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
  ASSERT_TRUE(png.has_value());
  quor_engine::image::Image drawn;
  // The comparison takes an engine image, so the size is copied and the pixels are moved; the
  // decoded picture's own pixels must not be read after this.
  drawn.width = png->width;
  drawn.height = png->height;
  drawn.data = std::move(png->rgba);
  const auto golden = quor_engine::ui::render::testing::compare_with_golden(
      drawn, std::filesystem::path(QUOR_APP_GPU_TESTDATA) / "sample_glass.png");
  EXPECT_TRUE(golden.passed) << golden.report;
}

}  // namespace
