// The sample's glass pane, cut-out wire fence and night lamp beside the start straight, drawn
// by the program from a fixed camera: by day on the sample's route, and on its forced-night
// route, where the lamp's head glows (reviewed goldens).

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
using quor_app::test::Outcome;
using quor_app::test::slurp;

// The three objects stand 9 m to the left of the straight's centre line, from x = -37.5 to
// -21.5; the camera stands on the road, looking at the fence across the straight.
struct ObjectsRender {
  quor_fixtures::TempDir dir;
  std::filesystem::path sample = dir.path() / "sample";
  std::filesystem::path work = dir.folder("work");

  Outcome render(const std::vector<std::string>& more) {
    std::filesystem::create_directories(work / "local");
    std::filesystem::remove(work / "local" / "objects.png");
    std::vector<std::string> args{"--game-root", sample.string(), "--scene", "donington", "--render", "local/objects.png", "--resolution",
                                  "480x270",     "--camera",      "-29,2.2,-45", "--look-at",         "-29,1.4,-59"};
    args.insert(args.end(), more.begin(), more.end());
    return quor_app::test::run_picture(QUOR_APP_EXE, args, {}, {work, work / "home", std::nullopt, work});
  }
};

TEST(TrackObjectsPicture, TheGlassPaneFenceAndNightLampAreDrawnAndTheLampGlowsAtNight) {
  {
    QUOR_TEST_DEVICE(device);
    (void)device;
  }
  ObjectsRender r;
  ASSERT_TRUE(quor_fixtures::sample_install::write(r.sample));
  for (const auto& [route, golden] : std::vector<std::pair<std::string, std::string>>{
           {"tracks/europe/donington/route_0", "sample_objects_day.png"},
           {"tracks/europe/donington/route_1", "sample_objects_night.png"}}) {
    SCOPED_TRACE(route);
    const Outcome o = r.render({"--route", route});
    ASSERT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(o.err.find("refused its pipeline"), std::string::npos) << o.err;
    const auto drawn = quor_app::test::read_png(r.work / "local" / "objects.png");
    ASSERT_TRUE(drawn.has_value());
    const auto same = quor_engine::ui::render::testing::compare_with_golden(
        *drawn, std::filesystem::path(QUOR_APP_GPU_TESTDATA) / golden);
    EXPECT_TRUE(same.passed) << same.report;
  }
}

}  // namespace
