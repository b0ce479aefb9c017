// The race display scene's minimap and name tags over the sample race: the map ribbon of the
// route ahead inside the round map area with the cars' markers, and the two tags over the team
// mate and the rival that a settings file names, with the opponents' names.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "quor_app/testing/pictures.hpp"
#include "quor_app/testing/process_run.hpp"
#include "quor_base/save.hpp"
#include "quor_engine/gpu/testing/gpu_harness.hpp"
#include "quor_engine/ui/render/testing/golden.hpp"
#include "quor_fixtures/core/temp_dir.hpp"
#include "quor_fixtures/install/sample_install.hpp"

namespace {

using ::testing::HasSubstr;

TEST(RaceDisplayTagsPicture, TheMinimapAndTheTwoNameTagsShowOverTheSampleRace) {
  if (!quor_engine::gpu::testing::in_ci() && !quor_engine::gpu::testing::test_device()) GTEST_SKIP() << "no GPU device";
  quor_fixtures::TempDir dir;
  const auto sample = dir.path() / "sample";
  ASSERT_TRUE(quor_fixtures::sample_install::write(sample));
  const auto work = dir.folder("work");
  std::filesystem::create_directories(work / "local");
  ASSERT_TRUE(quor_base::save::file(work / "tags.ini", "[game]\nrival = 1\nteammate = 2\nopponent_names = Ann,Bo\n").has_value());
  const auto o = quor_app::test::run_picture(
      QUOR_APP_EXE,
      {"--game-root", sample.string(), "--settings", (work / "tags.ini").string(), "--render", "local/race.png",
       "--resolution", "640x360", "--drive", "--drive-ticks", "120", "--opponents", "2", "--render-fixed-step",
       "--body-contacts", (sample / "private" / "cd01.bin").string()},
      {}, {work, work / "home", std::nullopt, work});
  ASSERT_EQ(o.status, 0) << o.err;
  EXPECT_THAT(o.out, HasSubstr("\nosd_tag version=1 event=team_mate car=2 flag=None\n"));
  EXPECT_THAT(o.out, HasSubstr("\nosd_tag version=1 event=rival rule=Car(1) flags=0\n"));
  // Both opponents stand beside the player on the grid, close enough to be tagged.
  EXPECT_THAT(o.out, HasSubstr("\nosd_tag version=1 event=shown tag=team_mate car=2 "));
  EXPECT_THAT(o.out, HasSubstr("\nosd_tag version=1 event=shown tag=rival car=1 "));
  const auto drawn = quor_app::test::read_png(work / "local" / "race.png");
  ASSERT_TRUE(drawn.has_value());
  ASSERT_EQ(drawn->width, 640u);
  ASSERT_EQ(drawn->height, 360u);
  const auto golden = quor_engine::ui::render::testing::compare_with_golden(
      *drawn, std::filesystem::path(QUOR_APP_GPU_TESTDATA) / "sample_race_minimap_tags.png");
  EXPECT_TRUE(golden.passed) << golden.report;
}

}  // namespace
