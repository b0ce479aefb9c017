// The crowd preview on the sample installation, drawn by the program: one fan of the sample's
// grandstand, named on the command line, seen up close from beside the stand (reviewed golden).

#include <gtest/gtest.h>

#include <sstream>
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

using quor_app::test::Outcome;
using quor_app::test::slurp;

std::string record(const std::string& out, const std::string& name) {
  std::istringstream lines(out);
  for (std::string line; std::getline(lines, line);) {
    if (line.starts_with(name + " ")) return line;
  }
  return {};
}

// The fifth fan of the stand sits at (322, 1, -36); the camera stands 3 m from it on the side
// away from the track, at head height.
TEST(CrowdSamplePicture, OneFanOfTheSampleGrandstandUpClose) {
  {
    QUOR_TEST_DEVICE(device);
    (void)device;
  }
  quor_fixtures::TempDir dir;
  const std::filesystem::path sample = dir.path() / "sample";
  const std::filesystem::path work = dir.folder("work");
  std::filesystem::create_directories(work / "local");
  ASSERT_TRUE(quor_fixtures::sample_install::write(sample));
  const std::vector<std::string> args{
      "--game-root", sample.string(), "--scene", "reference", "--render", "local/crowd.png", "--resolution", "480x270",
      "--camera", "319,2,-36", "--look-at", "322,1.9,-36", "--benchmark-frames", "60",
      "--crowd-preview", "selected-source-control", "--crowd-actor-context", "europe,europe,stand_maps,billboard",
      "--crowd-actor-target", "grandstand_fans,grand_map,4,cr_female_usa_skin,cr_female_usa_draw,0,0",
      "--crowd-bank-coordinate", "0.5", "--crowd-actor-performance", "default", "--crowd-actor-draw", "0"};
  const Outcome o = quor_app::test::run_picture(QUOR_APP_EXE, args, {}, {work, work / "home", std::nullopt, work});
  ASSERT_EQ(o.status, 0) << o.err;
  EXPECT_TRUE(record(o.out, "crowd_selected_source_prepare")
                  .starts_with("crowd_selected_source_prepare mode=selected-source-control group=grandstand_fans "
                               "map=grand_map source_ordinal=4 cell=0 mesh=crowd/cr_fan.pssg "))
      << o.out;
  EXPECT_EQ(record(o.out, "crowd_selected_source_spawn"),
            "crowd_selected_source_spawn mode=selected-source-control prepared_row=0 vertices=786 indices=3468 "
            "material=existing-near-PBR-tint-opaque-two-sided textures=actual-selected-shader shift=0 "
            "yaw=authored-camera-facing root_prior=explicit-source-control native_map_clock_delta_parity=false");
  const auto drawn = quor_app::test::read_png(work / "local" / "crowd.png");
  ASSERT_TRUE(drawn.has_value());
  const auto same = quor_engine::ui::render::testing::compare_with_golden(
      *drawn, std::filesystem::path(QUOR_APP_GPU_TESTDATA) / "sample_crowd_fan.png");
  EXPECT_TRUE(same.passed) << same.report;
}

}  // namespace
