// The sample's cone broken by a scripted run on a real device: the same pinned view of the cone
// beside the pit sign rendered before the car reaches it and after it has broken, each against a
// reviewed golden, with the break's record in the run's output.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "quor_app/testing/pictures.hpp"
#include "quor_app/testing/process_run.hpp"
#include "quor_engine/gpu/testing/gpu_harness.hpp"
#include "quor_engine/ui/render/testing/golden.hpp"
#include "quor_fixtures/core/temp_dir.hpp"
#include "quor_fixtures/install/sample_install.hpp"

namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using quor_app::test::Outcome;

struct Sample {
  quor_fixtures::TempDir dir;
  std::filesystem::path root = dir.path() / "sample";
  std::filesystem::path work = dir.folder("work");

  // The scripted run at the cone for `ticks` fixed steps, its last frame written to `picture`.
  // At 8 m/s the car from pole runs into the cone; the view stands on the road's edge past the
  // cone, looking back out at it beside the pit sign, with the wall behind. (The cone is small:
  // the picture is larger than the other runs' so that its pieces show.)
  Outcome run(const std::string& picture, int ticks) {
    std::filesystem::create_directories(work / "local");
    const std::vector<std::string> args{"--game-root",     root.string(),
                                        "--render",        "local/" + picture,
                                        "--resolution",    "640x400",
                                        "--drive",         "--drive-ticks",
                                        std::to_string(ticks), "--render-fixed-step",
                                        "--body-contacts", (root / "private" / "cd01.bin").string()};
    const std::map<std::string, std::string> env{{"QUOR_PROP_SCRIPT", "cone:0"},
                                                 {"QUOR_PROP_SCRIPT_SPEED", "8"},
                                                 {"QUOR_EFFECTS_CAMERA", "24,1.2,-54, 20,0.3,-58"}};
    return quor_app::test::run_picture(QUOR_APP_EXE, args, env, {work, work / "home", std::nullopt, work});
  }
  void expect_golden(const std::string& picture, const std::string& name) {
    const auto drawn = quor_app::test::read_png(work / "local" / picture);
    ASSERT_TRUE(drawn.has_value()) << picture;
    const auto compared = quor_engine::ui::render::testing::compare_with_golden(
        *drawn, std::filesystem::path(QUOR_APP_GPU_TESTDATA) / (name + ".png"));
    EXPECT_TRUE(compared.passed) << name << ": " << compared.report;
  }
};

TEST(PropBreakPicture, TheSamplesConeStandsThenLiesBrokenAfterTheScriptedRunHitsIt) {
  {
    QUOR_TEST_DEVICE(device);
    (void)device;
  }
  Sample s;
  ASSERT_TRUE(quor_fixtures::sample_install::write(s.root));

  // Before: the car is still on its way, hidden by the sign; the intact cone stands right of it.
  const Outcome before = s.run("before.png", 120);
  ASSERT_EQ(before.status, 0) << before.err;
  EXPECT_THAT(before.out, Not(HasSubstr("dynamic_props event=break")));
  s.expect_golden("before.png", "prop_break_before");

  // After, four ticks past the break: the contact held at the cone's threshold of 250 broke it
  // into its base and its skinned tip, two bodies of the shared world thrown apart in front of
  // the car; the intact copy is gone.
  const Outcome after = s.run("after.png", 196);
  ASSERT_EQ(after.status, 0) << after.err;
  EXPECT_THAT(after.out,
              HasSubstr("\ndynamic_props event=break tick=192 breakable=0 template=cone force=250 pieces=2 bodies=3\n"));
  s.expect_golden("after.png", "prop_break_after");
}

}  // namespace
