// Liveries on a real device: the sample's body with its race number from the database, seen
// from above against a reviewed golden, and a team livery from the settings on the driven car.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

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
using quor_engine::image::Image;

std::optional<Image> picture(const std::filesystem::path& path) {
  const std::string bytes = slurp(path);
  auto png = quor_engine::render::png::decode(
      std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
  if (!png) return std::nullopt;
  Image image;
  image.width = png->width;
  image.height = png->height;
  image.data = std::move(png->rgba);
  return image;
}

// How many pixels from row `first_row` down the test accepts as the colour.
template <class Test>
std::size_t count(const Image& image, Test test, std::size_t first_row = 0) {
  std::size_t n = 0;
  for (std::size_t i = first_row * image.width * 4; i + 3 < image.data.size(); i += 4) {
    if (test(int{image.data[i]}, int{image.data[i + 1]}, int{image.data[i + 2]})) ++n;
  }
  return n;
}

// The sample's lac_00 carries number 7 in the database: its white digits stand on the red roof.
TEST(LiveryPicture, TheSampleBodyWearsItsRaceNumber) {
  {
    QUOR_TEST_DEVICE(device);  // only to know that the program will find one
    (void)device;
  }
  quor_fixtures::TempDir dir;
  const auto sample = dir.path() / "sample";
  const auto work = dir.folder("work");
  ASSERT_TRUE(quor_fixtures::sample_install::write(sample));
  std::filesystem::create_directories(work / "local");
  const Outcome run = quor_app::test::run_picture(
      QUOR_APP_EXE,
      {"--game-root", sample.string(), "--render", "local/number.png", "--resolution", "320x200", "--scene", "car",
       "--graphics", "enhanced", "--numbers", "source", "--camera", "0,5,-0.3", "--look-at", "0,0.6,0"},
      {}, {work, work / "home", std::nullopt, work});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_THAT(run.out, HasSubstr("\ncar_race_number car=0 value=7 livery=lac_00 key=\"lac_main.tga\" bytes=5588 "
                                 "selection=source-database layout=authored-equal-width source_uv=true "
                                 "upload=shared-helper\n"));
  const auto drawn = picture(work / "local" / "number.png");
  ASSERT_TRUE(drawn.has_value());
  // Below the title: the white digits, lit grey, twice across the roof (the body's u runs over
  // the texture twice).
  EXPECT_GT(count(*drawn, [](int r, int g, int b) { return r > 120 && g > 100 && b > 100; }, 50), 500u) << "the digits";
  EXPECT_GT(count(*drawn, [](int r, int g, int b) { return r > 100 && g < 50 && b < 50; }), 5000u) << "the paint";
  const auto compared = quor_engine::ui::render::testing::compare_with_golden(
      *drawn, std::filesystem::path(QUOR_APP_GPU_TESTDATA) / "race_number_body.png");
  EXPECT_TRUE(compared.passed) << compared.report;
}

// A team livery in the settings paints the driven car with the stripes pattern's two colours.
TEST(LiveryPicture, ATeamLiveryShowsThePatternsColours) {
  {
    QUOR_TEST_DEVICE(device);
    (void)device;
  }
  quor_fixtures::TempDir dir;
  const auto sample = dir.path() / "sample";
  const auto work = dir.folder("work");
  ASSERT_TRUE(quor_fixtures::sample_install::write(sample));
  std::filesystem::create_directories(work / "local");
  std::ofstream(work / "team.ini") << "[game]\nteam_livery = stripes.pssg,1040c0,f0c000,ffffff\n";
  const Outcome run = quor_app::test::run_picture(
      QUOR_APP_EXE,
      {"--game-root", sample.string(), "--settings", "team.ini", "--drive", "--drive-ticks", "20", "--render",
       "local/team.png", "--resolution", "640x400"},
      {}, {work, work / "home", std::nullopt, work});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_THAT(run.out, HasSubstr("\nteam_livery car=lac pattern=stripes.pssg colours=1040c0,f0c000,ffffff sources=1 "
                                 "covered=1024 size=32x32\n"));
  EXPECT_THAT(run.out, HasSubstr("\nteam_livery_applied cars=1\n"));
  const auto drawn = picture(work / "local" / "team.png");
  ASSERT_TRUE(drawn.has_value());
  EXPECT_GT(count(*drawn, [](int r, int g, int b) { return b > 120 && b > r + 60 && b > g + 30; }), 800u) << "the blue";
  EXPECT_GT(count(*drawn, [](int r, int g, int b) { return r > 150 && g > 120 && b < 60; }), 800u) << "the yellow";
}

}  // namespace
