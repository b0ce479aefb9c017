/*
 * Installs the sample into temporary folders, reads it back through the application's loaders, and
 * checks how the installer treats folders that already hold something. Most of the tests go
 * through `sample_install::write`; three call `owned_folder::write` directly with small fill
 * callbacks, so that they control exactly what a run puts down. The helper `tree` turns a folder
 * into a comparable map, taken after a run and in one test also before it. Several tests also list
 * the parent folder, since a leftover work folder would show up beside the target.
 */
#include "quor_fixtures/install/sample_install.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <map>

#include "quor_app/race/start/start_sequence.hpp"
#include "quor_base/file.hpp"
#include "quor_fixtures/core/temp_dir.hpp"
#include "quor_fixtures/install/owned_folder.hpp"
#include "quor_formats/display/language.hpp"
#include "quor_formats/track/graphics_grade.hpp"
#include "quor_formats/track/track_lighting.hpp"
#include "quor_fixtures/install/sample_sound.hpp"
#include "quor_tools/audio/audio_mix.hpp"
#include "quor_tools/audio/hud_audio.hpp"
#include "quor_tools/install/install.hpp"
#include "quor_tools/install/read_database.hpp"
#include "quor_tools/events/demolition.hpp"
#include "quor_tools/events/drift.hpp"
#include "quor_tools/events/touge.hpp"
#include "quor_tools/race/lap_progress.hpp"
#include "quor_tools/race/line.hpp"
#include "quor_tools/race/race_flags.hpp"
#include "quor_tools/lighting/environment.hpp"
#include "quor_tools/lighting/street_lights.hpp"
#include "quor_tools/lighting/time_of_day.hpp"

namespace {

// The sample installation is read back with the application's own readers, so that the demo
// never starts on files the application cannot take.
TEST(SampleInstall, IsAnInstallationTheReadersTake) {
  quor_fixtures::TempDir dir;
  const auto root = dir.path() / "sample";
  ASSERT_TRUE(quor_fixtures::sample_install::write(root));
  // EXPECT rather than ASSERT, so one run names every missing file instead of stopping at the
  // first.
  for (const auto& file : quor_fixtures::sample_install::files()) {
    EXPECT_TRUE(std::filesystem::is_regular_file(root / file)) << file;
  }
  EXPECT_TRUE(quor_tools::install::is_install(root));
  EXPECT_TRUE(std::filesystem::is_directory(root / "tracks/europe/donington/route_0"));

  const auto database = quor_tools::read_database(root);
  ASSERT_TRUE(database) << database.error().text();
  const auto* track_model = database->table("track_model");
  // `table` hands back a pointer, and the lines below dereference it, so a missing table has to
  // end the test here.
  ASSERT_NE(track_model, nullptr);
  // The day route and its night variant, a forced night.
  ASSERT_EQ(track_model->rows.size(), 2u);
  // Row 0 is taken by position, so the day route has to stay ahead of its night variant in the
  // table.
  const quor_formats::database::Row row(*track_model, track_model->rows[0]);
  EXPECT_EQ(row.int_("id"), 1);
  EXPECT_EQ(row.text("folder_string"), "europe");
  EXPECT_EQ(row.text("file_string"), "donington");
  EXPECT_EQ(row.text("route_string"), "route_0");
  const auto night = quor_tools::route::Route::make("tracks/europe/donington/route_1");
  ASSERT_TRUE(night);
  EXPECT_EQ(quor_tools::time_of_day::mode_for_route(root, *night), quor_tools::time_of_day::Mode::forced_night);
  EXPECT_EQ(quor_tools::time_of_day::mode_for_route(root, quor_tools::route::Route::default_route()),
            quor_tools::time_of_day::Mode::none);
  for (const auto& file : quor_fixtures::sample_install::files()) {
    const std::string path = file.generic_string();
    // The prefix is 32 characters long, which is where the `substr(32)` below comes from:
    // "tracks/europe/donington/route_0/lighting.xml" leaves "lighting.xml", which must also exist
    // under route_1. Change the prefix and the number together.
    if (path.starts_with("tracks/europe/donington/route_0/")) {
      EXPECT_TRUE(std::filesystem::is_regular_file(root / ("tracks/europe/donington/route_1/" + path.substr(32)))) << path;
    }
  }
  EXPECT_EQ(quor_tools::route::Route::default_route().additional_ground_clearance(root), 0.05f);

  const auto bytes = quor_base::file::read(root / "language/language_eng.lng", 1 << 20);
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
  // 32 slots on a closed line. The flags and the lap distance further down are checked against
  // this same line, so it has to load first.
  EXPECT_EQ(line->slots(), 32u);
  EXPECT_FALSE(line->open());
  EXPECT_GT(line->length(), 1000.0f);
  const auto flags = quor_tools::race_flags::RaceFlags::load(root, false, *line, 4);
  ASSERT_TRUE(flags) << flags.error();
  EXPECT_EQ(flags->rules().flags.size(), 3u);
  EXPECT_TRUE(flags->rules().race_start && flags->rules().end_race && flags->rules().serious_incident);
  EXPECT_EQ(flags->rules().max_flags_per_vehicle, 3u);

  // The route's lighting, the weather and the track's lights and colour grade: a day route.
  const auto route = quor_tools::route::Route::default_route();
  const auto environment = quor_tools::environment::Environment::for_route(root, route);
  ASSERT_TRUE(environment) << environment.error();
  EXPECT_EQ(environment->lighting_path, "tracks/europe/donington/route_0/lighting.xml");
  EXPECT_FALSE(environment->weather.enable);
  EXPECT_FALSE(environment->headlights_on || environment->supports_time_of_day || environment->vehicle_lights_on);
  EXPECT_EQ(quor_tools::time_of_day::mode_for_route(root, route), quor_tools::time_of_day::Mode::none);
  // Two layers: the outer result says whether loading worked, the inner optional whether the route
  // has a timeline. A day route without one is a success holding nothing, not an error.
  const auto timeline = quor_tools::time_of_day::Timeline::load(root, route);
  ASSERT_TRUE(timeline);
  EXPECT_FALSE(timeline->has_value());
  // The path comes from the environment just loaded, so the sun, colour, fog and particle readers
  // are tried on the very file that the environment names.
  const auto lighting = quor_base::file::read(root / environment->lighting_path, 1 << 20);
  ASSERT_TRUE(lighting);
  EXPECT_TRUE(quor_formats::track_lighting::read_sun(*lighting));
  EXPECT_TRUE(quor_formats::track_lighting::read_sun_colour(*lighting));
  EXPECT_TRUE(quor_formats::track_lighting::read_fog(*lighting));
  EXPECT_TRUE(quor_formats::track_lighting::read_particle_light(*lighting));
  const auto street_lights = quor_tools::street_lights::load(root, route);
  ASSERT_TRUE(street_lights) << street_lights.error();
  EXPECT_EQ(street_lights->size(), 2u);
  const auto effects = quor_base::file::read(root / "tracks/europe/donington/effects.xml", 1 << 20);
  ASSERT_TRUE(effects);
  EXPECT_TRUE(quor_formats::graphics_grade::read(*effects, "Effect_0000"));
  const auto progress = quor_tools::lap_progress::load_route(root, quor_tools::route::Route::default_route());
  ASSERT_TRUE(progress) << progress.error();
  EXPECT_FALSE(progress->run);
  // The 32 gates are split at 11 and 22, giving stretches of 11, 11 and 10 gates. The required
  // gates are the two splits plus gate 0.
  EXPECT_EQ(progress->course.gates.size(), 32u);
  EXPECT_EQ(progress->course.splits, (std::vector<std::size_t>{11, 22}));
  EXPECT_EQ(progress->course.required, (std::vector<std::size_t>{0, 11, 22}));
  EXPECT_NEAR(progress->progress.total_distance, line->length(), 1.0f);  // the same road as the AI line
  const auto drift = quor_tools::drift::Settings::load(root);
  ASSERT_TRUE(drift) << drift.error();
  EXPECT_EQ(drift->types.size(), 3u);
  // Compared exactly: 2.5, like the 3.0, 8.0 and 0.5 below, has an exact binary form, so reading
  // it from text loses nothing.
  EXPECT_EQ(drift->combo_time, 2.5f);
  EXPECT_EQ(drift->collision_penalty, 250);
  const auto touge = quor_tools::touge::Settings::load(root);
  ASSERT_TRUE(touge) << touge.error();
  EXPECT_EQ(touge->major_penalty, 3.0f);
  const auto derby = quor_tools::demolition::Settings::load(root);
  ASSERT_TRUE(derby) << derby.error();
  EXPECT_EQ(derby->not_moving_threshold, 8.0f);
  EXPECT_EQ(derby->warning_threshold, 0.5f);

  // Writing again over an existing sample replaces its files.
  EXPECT_TRUE(quor_fixtures::sample_install::write(root));
  EXPECT_TRUE(quor_tools::install::is_install(root));
}

// Every file and folder under `root` with its contents, links as their targets' names.
std::map<std::string, std::string> tree(const std::filesystem::path& root) {
  // A sorted map makes two snapshots comparable whatever order the file system lists its entries
  // in.
  std::map<std::string, std::string> out;
  // By default this iterator does not descend into linked folders, so a link gives one entry and
  // what lies behind it stays out of the snapshot.
  for (auto it = std::filesystem::recursive_directory_iterator(root); it != std::filesystem::recursive_directory_iterator();
       ++it) {
    const auto relative = std::filesystem::relative(it->path(), root).string();
    // Links must be tested first: `is_regular_file` looks through a link at its target, so a link
    // to a file would otherwise be recorded as that file's contents.
    if (it->is_symlink()) {
      out[relative] = "-> " + std::filesystem::read_symlink(it->path()).string();
    } else if (it->is_regular_file()) {
      const auto bytes = quor_base::file::read(it->path(), 1 << 20);
      // A file that cannot be read is recorded as "?" so that it still counts as present.
      out[relative] = bytes ? std::string(bytes->begin(), bytes->end()) : "?";
    } else {
      // Folders get an entry of their own, so an empty folder that appears or vanishes changes the
      // map too.
      out[relative] = "/";
    }
  }
  return out;
}

TEST(SampleInstall, AFolderWithUserFilesIsRefusedAndLeftAsItWas) {
  quor_fixtures::TempDir dir;
  const auto root = dir.path() / "mine";
  dir.write("mine/notes.txt", "my notes");
  // A path under `cars/lac`, where the sample keeps its own car: a familiar folder name must not
  // make the folder pass for a former sample.
  dir.write("mine/cars/lac/lac.ned", "my own car");
  // The snapshot covers the parent of `root`, not just `root`, so anything made next to the
  // refused folder would also break the comparison.
  const auto before = tree(dir.path());
  const auto written = quor_fixtures::sample_install::write(root);
  // `error()` may only be read when there is no value, hence ASSERT before the message is
  // compared.
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error(), root.string() + " holds files that this tool did not write; give a new or empty folder");
  EXPECT_EQ(tree(dir.path()), before);  // nothing beside it either: no half-made folder
}

TEST(SampleInstall, LinksAreNeverFollowed) {
  quor_fixtures::TempDir dir;
  // `write` returns the path of the new file, used further down as the target of a link to a
  // single file.
  const auto elsewhere = dir.write("elsewhere/keep.txt", "kept");
  // The named folder is a link: refused, whatever it names.
  std::filesystem::create_symlink(dir.path() / "elsewhere", dir.path() / "linked");
  const auto linked = quor_fixtures::sample_install::write(dir.path() / "linked");
  ASSERT_FALSE(linked);
  EXPECT_EQ(linked.error(), (dir.path() / "linked").string() + " is a symbolic link; links are not followed");
  EXPECT_EQ(tree(dir.path() / "elsewhere"), (std::map<std::string, std::string>{{"keep.txt", "kept"}}));

  // A former sample with links planted inside, out of it: replaced whole, the links removed and
  // what they named untouched.
  const auto root = dir.path() / "sample";
  ASSERT_TRUE(quor_fixtures::sample_install::write(root));
  // The real folder has to go first, because `create_symlink` fails on a name that is taken.
  std::filesystem::remove_all(root / "database");
  // This link sits on a name the sample itself needs. Writing through it would put the database
  // files into `elsewhere`, which the last comparison of the test would show.
  std::filesystem::create_symlink(dir.path() / "elsewhere", root / "database");
  std::filesystem::create_symlink(elsewhere, root / "gameconfig/rules.xml.link");
  const auto rewritten = quor_fixtures::sample_install::write(root);
  ASSERT_TRUE(rewritten);
  // The sample's own name is a real folder again, and the database read below proves that it was
  // filled.
  EXPECT_FALSE(std::filesystem::is_symlink(root / "database"));
  // The user's own link stays a link, kept and named; the sample's own path was written anew.
  EXPECT_TRUE(std::filesystem::is_symlink(root / "gameconfig/rules.xml.link"));
  // Kept paths are given relative to the sample's root, not as full paths.
  EXPECT_EQ(rewritten->kept, (std::vector<std::filesystem::path>{"gameconfig/rules.xml.link"}));
  EXPECT_TRUE(quor_tools::read_database(root));
  EXPECT_EQ(tree(dir.path() / "elsewhere"), (std::map<std::string, std::string>{{"keep.txt", "kept"}}));
}

TEST(SampleInstall, NewEmptyAndFormerFoldersAreWrittenWhole) {
  quor_fixtures::TempDir dir;
  const auto empty = dir.folder("empty");
  ASSERT_TRUE(quor_fixtures::sample_install::write(empty));
  EXPECT_TRUE(quor_tools::install::is_install(empty));
  // The marker file is written along with the sample, even into a folder that existed but was
  // empty.
  EXPECT_TRUE(std::filesystem::is_regular_file(empty / quor_fixtures::sample_install::marker));
  // A former sample is written anew, what the user added to it kept; nothing is left beside it.
  dir.write("empty/stray.txt", "the user's");
  // The trailing slash is deliberate: such a path has an empty `filename()`, yet it must lead to
  // the same folder and leave no oddly named one beside it.
  const auto again = quor_fixtures::sample_install::write(dir.path() / "empty/");
  ASSERT_TRUE(again);
  EXPECT_EQ(again->kept, (std::vector<std::filesystem::path>{"stray.txt"}));
  // Neither `a` nor `a/b` exists yet, so the missing parents have to be made as well.
  const auto deep = dir.path() / "a/b/sample";
  ASSERT_TRUE(quor_fixtures::sample_install::write(deep));
  EXPECT_TRUE(quor_tools::install::is_install(deep));
  std::vector<std::string> beside;
  for (const auto& entry : std::filesystem::directory_iterator(dir.path())) beside.push_back(entry.path().filename().string());
  // Directory listings come in no fixed order, so the names are sorted before they are compared.
  std::sort(beside.begin(), beside.end());
  EXPECT_EQ(beside, (std::vector<std::string>{"a", "empty"}));
}

// What a user adds to a former sample (a note, a folder of their own, a file inside a sample
// folder) survives a new install and is named; the sample's own files are written anew, and a
// file the former run wrote that this one does not is gone.
TEST(SampleInstall, WhatTheUserAddedToAFormerSampleIsKeptAndNamed) {
  namespace owned = quor_fixtures::owned_folder;
  constexpr std::string_view marker = "written-by-tool.txt";
  // Builds a fill callback that writes the given files below the root it is handed. The list is
  // captured by copy, since the callback is used after `fill_with` has returned.
  const auto fill_with = [](std::vector<std::string> files) -> owned::Fill {
    return [files](const std::filesystem::path& root) -> std::expected<void, std::string> {
      for (const auto& file : files) {
        std::filesystem::create_directories((root / file).parent_path());
        std::ofstream out(root / file, std::ios::binary);
        // All files from the tool hold the same word, so any other content in the final map must
        // have come from the user.
        out << "tool";
      }
      return {};
    };
  };
  quor_fixtures::TempDir dir;
  const auto folder = dir.path() / "out";
  // The first run writes `old.txt` and the second does not, which makes it the file that has to
  // disappear.
  ASSERT_TRUE(owned::write(folder, marker, fill_with({"a/one.txt", "old.txt"})));
  dir.write("out/notes.txt", "my notes");
  dir.write("out/mine/deep/list.txt", "my list");
  dir.write("out/a/two.txt", "added in a tool folder");
  // An edit to a file the tool wrote, unlike the three additions above it: the second run writes
  // "tool" over it, and it is not listed as kept.
  dir.write("out/a/one.txt", "edited");
  const auto written = owned::write(folder, marker, fill_with({"a/one.txt", "b/new.txt"}));
  ASSERT_TRUE(written) << written.error();
  // A folder that is wholly the user's is named once, as `mine`, without its contents. `a` belongs
  // to the tool, so the added file inside it is named by itself.
  EXPECT_EQ(written->kept, (std::vector<std::filesystem::path>{"a/two.txt", "mine", "notes.txt"}));
  auto files = tree(folder);
  // Erasing returns the number of entries removed, so 1 proves that the marker is there, and its
  // contents stay out of the comparison below.
  ASSERT_EQ(files.erase(std::string(marker)), 1u);
  EXPECT_EQ(files, (std::map<std::string, std::string>{{"a", "/"},
                                                       {"a/one.txt", "tool"},
                                                       {"a/two.txt", "added in a tool folder"},
                                                       {"b", "/"},
                                                       {"b/new.txt", "tool"},
                                                       {"mine", "/"},
                                                       {"mine/deep", "/"},
                                                       {"mine/deep/list.txt", "my list"},
                                                       {"notes.txt", "my notes"}}));
  // A third run keeps the same and wrote what it lists.
  const auto third = owned::write(folder, marker, fill_with({"a/one.txt", "b/new.txt"}));
  ASSERT_TRUE(third);
  // Files carried over by the second run must not turn into the tool's own. If they did, the third
  // run would list fewer of them, or drop them as it dropped `old.txt`.
  EXPECT_EQ(third->kept, written->kept);
  std::vector<std::string> beside;
  for (const auto& entry : std::filesystem::directory_iterator(dir.path())) beside.push_back(entry.path().filename().string());
  EXPECT_EQ(beside, (std::vector<std::string>{"out"}));
}

// A run killed while writing leaves its hidden work folder; the next run removes it, but never
// the work folder of a run still going (its lock is held), nor a look-alike the user made.
TEST(SampleInstall, WorkFoldersOfRunsThatDiedAreRemoved) {
  namespace owned = quor_fixtures::owned_folder;
  constexpr std::string_view marker = "written-by-tool.txt";
  quor_fixtures::TempDir dir;
  // The leftover is recognised by two things together: the name `.out.` plus six characters, and
  // the `.installing` file inside. The next three folders each lack one part of that.
  dir.write(".out.Ab12Cd/.installing", "");  // a run that died: its lock is free
  dir.write(".out.Ab12Cd/half.txt", "half");
  dir.write(".out.Zz99Yy/notes.txt", "no lock file: not provably a dead run");
  dir.write(".out.toolong1/.installing", "");  // not the tool's work name
  dir.write(".other.Ab12Cd/.installing", "");  // another folder's
  // The contents do not matter here, so one small file is enough for a complete run.
  const owned::Fill fill = [](const std::filesystem::path& root) -> std::expected<void, std::string> {
    std::ofstream(root / "content.txt") << "x";
    return {};
  };
  ASSERT_TRUE(owned::write(dir.path() / "out", marker, fill));
  std::vector<std::string> beside;
  for (const auto& entry : std::filesystem::directory_iterator(dir.path())) beside.push_back(entry.path().filename().string());
  std::sort(beside.begin(), beside.end());
  // Of the four planted folders only `.out.Ab12Cd` is gone, and the run's own work folder has not
  // stayed behind either.
  EXPECT_EQ(beside, (std::vector<std::string>{".other.Ab12Cd", ".out.Zz99Yy", ".out.toolong1", "out"}));
}

// A read-only former sample: replaced, nothing of it left beside, and the folder keeps its mode.
TEST(SampleInstall, AReadOnlyFormerSampleIsReplacedAndKeepsItsMode) {
  quor_fixtures::TempDir dir;
  const auto root = dir.path() / "sample";
  ASSERT_TRUE(quor_fixtures::sample_install::write(root));
  // Done before the permissions change, since deleting an entry needs write permission on its
  // folder. With the database gone, reading it later proves that a fresh copy was written.
  std::filesystem::remove(root / "database/database.bin");
  for (auto it = std::filesystem::recursive_directory_iterator(root); it != std::filesystem::recursive_directory_iterator();
       ++it) {
    // Taking away only the write bit leaves the folders readable and searchable, so the walk can
    // go on into them.
    if (it->is_directory()) std::filesystem::permissions(it->path(), std::filesystem::perms::owner_write, std::filesystem::perm_options::remove);
  }
  // The walk above does not visit `root` itself, so it is set here, to r-xr-x--- (0550). The same
  // mode is expected after the rewrite.
  std::filesystem::permissions(root, std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec |
                                         std::filesystem::perms::group_read | std::filesystem::perms::group_exec);
  const auto written = quor_fixtures::sample_install::write(root);
  ASSERT_TRUE(written) << written.error();
  EXPECT_TRUE(quor_tools::read_database(root));
  EXPECT_EQ(std::filesystem::status(root).permissions(),
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec | std::filesystem::perms::group_read |
                std::filesystem::perms::group_exec);
  std::vector<std::string> beside;
  for (const auto& entry : std::filesystem::directory_iterator(dir.path())) beside.push_back(entry.path().filename().string());
  EXPECT_EQ(beside, (std::vector<std::string>{"sample"}));
  // Gives the owner write permission again, without which the entries of `root` could not be
  // deleted.
  std::filesystem::permissions(root, std::filesystem::perms::owner_all, std::filesystem::perm_options::add);
}

TEST(SampleInstall, RefusesAFolderThatCannotBeMade) {

  quor_fixtures::TempDir dir;
  const auto file = dir.write("plain-file", "x");
  // The parent of this path is a plain file, so no folder can be made there. Below, the file
  // itself is the target and gets a different message.
  const auto written = quor_fixtures::sample_install::write(file / "sample");
  ASSERT_FALSE(written);
  EXPECT_NE(written.error().find("cannot create"), std::string::npos) << written.error();
  EXPECT_EQ(quor_fixtures::sample_install::write(file).error(), file.string() + " is not a folder");
}

// Two runs side by side on one new folder: the one that finishes second finds the folder filled
// while it was writing. When the other run of the tool filled it, the folder is its own and is
// replaced; when a user did, it is refused and left as it was.
TEST(SampleInstall, AFolderFilledWhileWritingIsReplacedOnlyWhenTheToolFilledIt) {
  namespace owned = quor_fixtures::owned_folder;
  constexpr std::string_view marker = "written-by-tool.txt";
  const auto fill_with = [](std::string text) -> owned::Fill {
    return [text](const std::filesystem::path& root) -> std::expected<void, std::string> {
      std::ofstream out(root / "content.txt", std::ios::binary);
      out << text;
      // Closed before the check, because buffered text may reach the disk only now, and a failure
      // then shows in the stream's state.
      out.close();
      if (!out) return std::unexpected(std::string("cannot write content"));
      return {};
    };
  };
  // Both cases share one loop body; `by_tool` picks who fills the folder meanwhile and which
  // outcome is expected.
  const struct {
    std::string_view meanwhile;
    bool by_tool;
  } cases[] = {{"another run of the tool", true}, {"a user", false}};
  for (const auto& [meanwhile, by_tool] : cases) {
    SCOPED_TRACE(meanwhile);
    quor_fixtures::TempDir dir;
    const auto folder = dir.path() / "out";
    // Stands in for two runs at once without threads. The outer run calls this while it is
    // writing, so filling `folder` here always falls between its start and its finish.
    const owned::Fill first = [&](const std::filesystem::path& root) -> std::expected<void, std::string> {
      if (by_tool) {
        // The inner run finishes completely, marker included. Its failure is returned as an error
        // of this fill, so it is not mistaken for a clean start.
        if (auto other = owned::write(folder, marker, fill_with("second")); !other) return std::unexpected(other.error());
      } else {
        dir.write("out/notes.txt", "my notes");
      }
      // Goes to the `root` passed in, while the lines above filled `folder`.
      return fill_with("first")(root);
    };
    const auto written = owned::write(folder, marker, first);
    if (by_tool) {
      ASSERT_TRUE(written) << written.error();
      auto files = tree(folder);
      EXPECT_EQ(files.erase(std::string(marker)), 1u);
      // The inner run left "second" in the folder; the outer one finishes later and replaces it,
      // so "first" remains.
      EXPECT_EQ(files, (std::map<std::string, std::string>{{"content.txt", "first"}}));
    } else {
      ASSERT_FALSE(written);
      EXPECT_EQ(written.error(), folder.string() + " holds files that this tool did not write; give a new or empty folder");
      // Neither the marker nor `content.txt` may appear among the user's files.
      EXPECT_EQ(tree(folder), (std::map<std::string, std::string>{{"notes.txt", "my notes"}}));
    }
    std::vector<std::string> beside;
    for (const auto& entry : std::filesystem::directory_iterator(dir.path())) beside.push_back(entry.path().filename().string());
    EXPECT_EQ(beside, (std::vector<std::string>{"out"}));  // no half-made or former tree left
  }
}

}  // namespace

namespace {

// The interface sounds: the group mix and both cue sets, every cue with its tone.
TEST(SampleInstall, HasTheGroupMixAndTheInterfaceCues) {
  quor_fixtures::TempDir dir;
  const auto root = dir.path() / "sample";
  ASSERT_TRUE(quor_fixtures::sample_install::write(root));
  const auto table = quor_tools::audio_mix::Table::load(root);
  ASSERT_TRUE(table) << table.error();
  EXPECT_EQ(table->modes[0][quor_tools::audio_mix::group::hud], -6.0f);
  const auto race = quor_tools::hud_audio::Bank::load(root);
  ASSERT_TRUE(race) << race.error();
  const auto front = quor_tools::hud_audio::Bank::load_front_end(root);
  ASSERT_TRUE(front) << front.error();
  const auto tones = quor_fixtures::sample_install::cue_tones();
  // Equal counts rule out extra effects, and the lookups by name below catch a missing one, in the
  // race bank and the front-end bank alike.
  EXPECT_EQ((*race)->effects.size(), tones.size());
  EXPECT_EQ((*front)->effects.size(), tones.size());
  for (const auto& tone : tones) {
    EXPECT_NE((*race)->effect(tone.effect), nullptr) << tone.effect;
    EXPECT_NE((*front)->effect(tone.effect), nullptr) << tone.effect;
  }
  EXPECT_TRUE((*front)->effect("UDLR_move")->monophonic);
  EXPECT_EQ((*race)->effect("race_light_red")->volume_db, -3.0f);
  // An effect holds indices into its bank's `sounds`, not the sounds themselves, so the index has
  // to be used with the same bank that gave the effect.
  const auto& spinner = (*race)->sounds[(*race)->effect("spinner")->sounds[0]];
  EXPECT_TRUE(spinner.looped);
  EXPECT_EQ(spinner.rate, 22050u);
}

}  // namespace
