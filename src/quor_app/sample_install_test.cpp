#include "quor_fixtures/install/sample_install.hpp"

#include <gtest/gtest.h>

#include "quor_app/race/start_sequence.hpp"
#include "quor_base/file.hpp"
#include "quor_fixtures/core/temp_dir.hpp"
#include "quor_formats/display/language.hpp"
#include "quor_tools/install/install.hpp"
#include "quor_tools/install/read_database.hpp"
#include "quor_tools/race/line.hpp"
#include "quor_tools/race/race_flags.hpp"

namespace {

// The sample installation is read back with the application's own readers, so that the demo
// never starts on files the application cannot take.
TEST(SampleInstall, IsAnInstallationTheReadersTake) {
  quor_fixtures::TempDir dir;
  const auto root = dir.path() / "sample";
  ASSERT_TRUE(quor_fixtures::sample_install::write(root));
  for (const auto& file : quor_fixtures::sample_install::files()) {
    EXPECT_TRUE(std::filesystem::is_regular_file(root / file)) << file;
  }
  EXPECT_TRUE(quor_tools::install::is_install(root));
  EXPECT_TRUE(std::filesystem::is_directory(root / "tracks/europe/donington/route_0"));

  const auto database = quor_tools::read_database(root);
  ASSERT_TRUE(database) << database.error().text();
  const auto* track_model = database->table("track_model");
  ASSERT_NE(track_model, nullptr);
  ASSERT_EQ(track_model->rows.size(), 1u);
  const quor_formats::database::Row row(*track_model, track_model->rows[0]);
  EXPECT_EQ(row.int_("id"), 1);
  EXPECT_EQ(row.text("folder_string"), "europe");
  EXPECT_EQ(row.text("file_string"), "donington");
  EXPECT_EQ(row.text("route_string"), "route_0");
  EXPECT_EQ(quor_tools::route::Route::default_route().additional_ground_clearance(root), 0.05f);

  const auto bytes = quor_base::file::read(root / "language/language_eng.lng");
  ASSERT_TRUE(bytes);
  const auto language = quor_formats::language::read(*bytes);
  ASSERT_TRUE(language);
  EXPECT_EQ(language->get("loading"), "Loading");

  const auto lights = quor_app::StartSequence::load(root, quor_tools::route::Route::default_route());
  ASSERT_TRUE(lights) << lights.error();
  EXPECT_EQ(lights->textures.front(), "start_lights_e.tga");
  EXPECT_EQ(lights->textures.size(), 4u);

  const auto line = quor_tools::ai_driver::Line::load_route(root, quor_tools::route::Route::default_route());
  ASSERT_TRUE(line) << line.error();
  EXPECT_EQ(line->slots(), 32u);
  EXPECT_FALSE(line->open());
  EXPECT_GT(line->length(), 1400.0f);
  const auto flags = quor_tools::race_flags::RaceFlags::load(root, false, *line, 4);
  ASSERT_TRUE(flags) << flags.error();
  EXPECT_EQ(flags->rules().flags.size(), 3u);
  EXPECT_TRUE(flags->rules().race_start && flags->rules().end_race && flags->rules().serious_incident);
  EXPECT_EQ(flags->rules().max_flags_per_vehicle, 3u);

  // Writing again over an existing sample replaces its files.
  EXPECT_TRUE(quor_fixtures::sample_install::write(root));
  EXPECT_TRUE(quor_tools::install::is_install(root));
}

TEST(SampleInstall, RefusesAFolderThatCannotBeMade) {
  quor_fixtures::TempDir dir;
  const auto file = dir.write("plain-file", "x");
  const auto written = quor_fixtures::sample_install::write(file / "sample");
  ASSERT_FALSE(written);
  EXPECT_NE(written.error().find("cannot create"), std::string::npos) << written.error();
}

}  // namespace
