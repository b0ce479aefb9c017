/*
 * Runs command lines through read and resolve and compares the outcome, either as exact message
 * text or as fields of the finished RunOptions. Table cases go through outcome, which folds
 * success, help, a finished one-shot mode and an error into one string; field checks go through
 * resolved. Both put the shared data and game folders in front of the arguments. Those folders
 * outlive the single test, so a file one test writes there is seen by the tests after it, and
 * several cases depend on a file being absent.
 */
#include "quor_app/options/options.hpp"

#include <gtest/gtest.h>

#include <set>
#include <tuple>

#include "quor_app/testing/test_run.hpp"
#include "quor_fixtures/core/temp_dir.hpp"
#include "quor_fixtures/install/sample_install.hpp"
#include "quor_fixtures/track/progress_writer.hpp"


// Opening the audio device for the audio check leaks in the platform's dbus library.
extern "C" const char* __lsan_default_suppressions() { return "leak:libdbus-1.so\n"; }

namespace quor_app::options {
namespace {

namespace fs = std::filesystem;

// One data folder and one game folder for the whole test program: the data directory is a
// process-wide value that the first settings load fixes.
struct Folders {
  quor_fixtures::TempDir data;
  quor_fixtures::TempDir game;
  // Declared after game, because the initialiser writes into that folder and members are
  // initialised in declaration order.
  fs::path contacts = game.write("private/contacts.bin", "CD01 test block");
};

Folders& folders() {
  static Folders f;
  return f;
}

// The folders go in front so that the tested arguments stay last: {"--route"} still ends the list
// and gives the missing-value message instead of taking "--data-dir" as its value.
std::vector<std::string> with_folders(std::vector<std::string> args) {
  args.insert(args.begin(), {"--data-dir", folders().data.path().string(), "--game-root", folders().game.path().string()});
  return args;
}

// The outcome of reading and resolving: "ok", "help", "done" or the error text. Standard output
// is captured and dropped.
std::string outcome(std::vector<std::string> args, bool hosted = false, bool add_folders = true) {
  // GoogleTest allows one stdout capture at a time, so this one has to end on every path; that is
  // why the result is stored and returned after the capture is closed, with no early return.
  testing::internal::CaptureStdout();
  auto read = options::read(add_folders ? with_folders(std::move(args)) : std::move(args));
  std::string result;
  if (!read) {
    result = read.error();
  } else if (std::holds_alternative<Help>(*read)) {
    result = "help";
  } else {
    auto resolved = resolve(std::get<RunOptions>(*read), hosted);
    result = !resolved ? resolved.error() : std::holds_alternative<Done>(*resolved) ? "done" : "ok";
  }
  testing::internal::GetCapturedStdout();
  return result;
}

// For command lines that must succeed. Returns the options after resolve has changed them in
// place, so a test sees derived values too, such as a lap count cut to 1 or a rendering mode
// chosen automatically.
RunOptions resolved(std::vector<std::string> args) {
  testing::internal::CaptureStdout();
  auto read = options::read(with_folders(std::move(args)));
  EXPECT_TRUE(read && std::holds_alternative<RunOptions>(*read)) << (read ? "" : read.error());
  RunOptions o = std::get<RunOptions>(*read);
  auto r = resolve(o, false);
  testing::internal::GetCapturedStdout();
  EXPECT_TRUE(r) << (r ? "" : r.error());
  return o;
}

std::string contacts() { return folders().contacts.string(); }

TEST(Options, NamesAreUniqueAndExact) {
  std::set<std::string_view> names;
  for (auto group : {race_options(), rendering_options(), capture_options(), trial_options()}) {
    for (const Option& option : group) {
      // The set spans all four groups. A name present twice would leave its second option
      // unreachable, since find returns the first match.
      EXPECT_TRUE(names.insert(option.name).second) << option.name;
      EXPECT_TRUE(option.name.starts_with("--")) << option.name;
      EXPECT_NE(usage().find(option.name), std::string_view::npos) << option.name;
    }
  }
  EXPECT_EQ(find("--car")->name, "--car");
  EXPECT_EQ(find("--CAR"), nullptr);
  EXPECT_EQ(find("--ca"), nullptr);
}

TEST(Options, WalkErrors) {
  // Values just past a limit, and forms the parser does not accept. "--car=lac" is looked up whole
  // and so is unknown. "--route --drive" hands "--drive" to the route as its value. The long row
  // of nines overflows even 64 bits, whose largest value is about 1.8e19. In the last row "--car
  // lac" is fine and "--bogus" stops the walk, so the bad car after it is never reported.
  const std::pair<std::vector<std::string>, std::string> cases[] = {
      {{"--car=lac"}, "unknown argument --car=lac"},
      {{"--CAR", "lac"}, "unknown argument --CAR"},
      {{"drive"}, "unknown argument drive"},
      {{"--route"}, "--route needs tracks/<region>/<track>/<route>"},
      {{"--route", "--drive"}, "route must be tracks/<region>/<track>/<route>"},
      {{"--car", "Lac"}, "car must be a cars/<stem> folder name, e.g. lac or bmw"},
      {{"--subroute", "2"}, "subroute must be 0 or 1"},
      {{"--subroute", "x"}, "invalid digit found in string"},
      {{"--drive-ticks", ""}, "cannot parse integer from empty string"},
      {{"--drive-ticks", "99999999999999999999"}, "number too large to fit in target type"},
      {{"--throttle", "full"}, "invalid float literal"},
      {{"--scene", "garage"}, "unknown scene"},
      {{"--view", "top"}, "unknown view"},
      {{"--camera", "1,2"}, "camera vector needs three finite coordinates"},
      {{"--camera", "1,2,3,4"}, "camera vector needs three finite coordinates"},
      {{"--camera", "1,inf,3"}, "camera vector needs three finite coordinates"},
      {{"--camera", "1, 2,3"}, "invalid float literal"},
      {{"--render-fps", "301"}, "diagnostic render FPS must be 30..300"},
      {{"--benchmark-frames", "0"}, "benchmark frame count must be 1..3600"},
      {{"--series", "GT3"},
       "--series needs one of pro_tuned, touring, gt1, gt2, le_mans_series, le_mans, prototype, pro_muscle, "
       "open_wheel, gt_club, prestige, drift_battle"},
      {{"--opponent-cars", "lac, bmw"}, "car must be a cars/<stem> folder name, e.g. lac or bmw"},
      {{"--assists", "tcs=30"}, "assist `tcs` needs on, off, 0, 25, 50 or 100"},
      {{"--input", "device=mouse"}, "input device needs auto, keyboard, pad or wheel"},
      {{"--ai", "difficulty=2"}, "AI difficulty must be 0..1 or normal"},
      {{"--resolution", "1280X720"}, "--resolution needs WIDTHxHEIGHT"},
      {{"--aa", "dlaa"}, "DLAA needs an optional --features dlaa native SDK build"},
      {{"--ssr-thickness", "0.004"}, "--ssr-thickness needs a finite value in 0.005..1"},
      {{"--ssr-thickness", "nan"}, "--ssr-thickness needs a finite value in 0.005..1"},
      {{"--wheel-max-arc", "90.5"}, "wheel maximum arc must be finite,0..90 degrees"},
      {{"--race-number", "1000"}, "race number needs 1..3 decimal digits"},
      {{"--probe-size", "300"}, "--probe-size needs 256, 512 or 1024"},
      {{"--probe-size", "big"}, "invalid digit found in string"},
      {{"--drive", "--car", "lac", "--bogus", "--car", "Bad"}, "unknown argument --bogus"},
  };
  // A failing row is named by its first argument only, so no row here may be empty: front() on an
  // empty vector is undefined.
  for (const auto& [args, message] : cases) EXPECT_EQ(outcome(args), message) << args.front();
}

TEST(Options, HelpRunsNothingButSettingsFailFirst) {
  testing::internal::CaptureStdout();
  // "--help" returns from read at once, so "--bogus" behind it is never looked up; the reversed
  // order below fails on "--bogus" first.
  auto read = options::read(with_folders({"--drive", "--help", "--bogus"}));
  const std::string out = testing::internal::GetCapturedStdout();
  ASSERT_TRUE(read);
  EXPECT_TRUE(std::holds_alternative<Help>(*read));
  EXPECT_NE(out.find("quor-app [--game-root PATH] [--route tracks/REGION/TRACK/ROUTE] [--car STEM]"), std::string::npos);
  EXPECT_NE(out.find("Static viewer: arrows orbit; WASD pan; Q/E vertical; Shift faster; PageUp/PageDown zoom; Home reset."),
            std::string::npos);
  EXPECT_EQ(outcome({"--bogus", "--help"}), "unknown argument --bogus");

  quor_fixtures::TempDir other;
  // The settings are loaded before the arguments are walked, so a bad section header on the file's
  // first line wins over "--help".
  const fs::path broken = other.write("broken.ini", "[route]\n");
  EXPECT_EQ(outcome({"--settings", broken.string(), "--help"}), "settings file " + broken.string() + ": line 1: unknown settings section [route]");
}

TEST(Options, LastOccurrenceWins) {
  const RunOptions o = resolved({"--car", "bmw", "--car", "sup", "--route", "tracks/asia/tokyo/route_1", "--subroute", "1"});
  EXPECT_EQ(o.car.stem(), "sup");
  EXPECT_EQ(o.route.path(), "tracks/asia/tokyo/route_1");
  EXPECT_EQ(o.route.subroute(), 1);
  // The subroute carries over to a later route.
  const RunOptions later = resolved({"--subroute", "1", "--route", "tracks/asia/tokyo/route_1"});
  EXPECT_EQ(later.route.subroute(), 1);
  const RunOptions scene = resolved({"--scene", "lacetti"});
  EXPECT_FALSE(scene.track_scene);
  EXPECT_EQ(resolved({"--scene", "collision"}).collision_scene, true);
}

TEST(Options, APointToPointRouteRunsOneLap) {
  // Writes a progress file under the folder given as --game-root. The files stay in that shared
  // folder, so the routes used here are ones other tests leave alone: a point-to-point file on
  // route_1 would cut the 3 laps that SettingsGiveTheDefaults expects there to 1.
  const auto write = [](const std::string& route, quor_fixtures::progress::Progress progress) {
    const auto bytes = quor_fixtures::progress::write(progress);
    folders().game.write(route + "/progress_track.xml", std::string(bytes.begin(), bytes.end()));
  };
  auto road = quor_fixtures::progress::straight(6, 20.0f, "point_to_point");
  road.routes = {{"forwards", {{"start", 0}, {"finish", 5}}}};
  write("tracks/asia/tokyo/route_7", road);
  auto loop = quor_fixtures::progress::straight(6, 20.0f, "circuit");
  loop.routes = {{"forwards", {{"finish", 0}}}};
  write("tracks/asia/tokyo/route_8", loop);
  // Three laps are asked for each time and only the route differs, so the 1 comes from its
  // progress file and not from the option.
  EXPECT_EQ(resolved({"--drive", "--time-trial-laps", "3", "--route", "tracks/asia/tokyo/route_7"}).laps, 1u);
  EXPECT_EQ(resolved({"--drive", "--time-trial-laps", "3", "--route", "tracks/asia/tokyo/route_8"}).laps, 3u);
  // Without a progress file the lap count stays as given.
  EXPECT_EQ(resolved({"--drive", "--time-trial-laps", "3", "--route", "tracks/asia/tokyo/route_9"}).laps, 3u);
}

TEST(Options, CoreChecksAtTheirEdges) {
  const std::string c = contacts();
  // Several limits appear as a pair, the last value accepted and the first refused: 72,000 and
  // 72,001 ticks, 99 and 100 laps. One opponent makes two grid slots, so slot 2 passes and slot 3
  // does not. A target 0.05 from the camera is too close and 0.1 is accepted. "--opponents 0" is
  // refused, although leaving the option out is fine. The last row gets as far as reading the
  // series database, which the shared game folder lacks.
  const std::pair<std::vector<std::string>, std::string> cases[] = {
      {{}, "ok"},
      {{"--drive", "--drive-ticks", "72000"}, "ok"},
      {{"--drive", "--drive-ticks", "72001"}, "scripted ticks require --drive and must be <=72000"},
      {{"--drive-ticks", "5"}, "scripted ticks require --drive and must be <=72000"},
      {{"--time-trial-laps", "3"}, "time trial requires --drive and 1..99 laps"},
      {{"--drive", "--time-trial-laps", "100"}, "time trial requires --drive and 1..99 laps"},
      {{"--drive", "--time-trial-laps", "99"}, "ok"},
      {{"--body-events", "derive"}, "--body-contacts and --body-events require --drive"},
      {{"--drive", "--deformation", "x.bin"}, "--deformation requires --drive and --body-contacts"},
      {{"--drive", "--body-contacts", c, "--opponents", "0"}, "--opponents 1..19 requires --drive and --body-contacts"},
      {{"--drive", "--body-contacts", c, "--opponents", "20"}, "--opponents 1..19 requires --drive and --body-contacts"},
      {{"--drive", "--opponents", "3"}, "--opponents 1..19 requires --drive and --body-contacts"},
      {{"--drive", "--body-contacts", c, "--opponents", "1", "--grid-position", "3"},
       "--grid-position needs --opponents and 1..opponents+1"},
      {{"--drive", "--body-contacts", c, "--opponents", "1", "--grid-position", "2"}, "ok"},
      {{"--drive", "--grid-position", "1"}, "--grid-position needs --opponents and 1..opponents+1"},
      {{"--drive", "--discipline", "rally"},
       "unknown discipline rally: race, drift_battle, drift_grand_prix, drift_freestyle or pro_touge"},
      {{"--drive", "--discipline", "Race"},
       "unknown discipline Race: race, drift_battle, drift_grand_prix, drift_freestyle or pro_touge"},
      {{"--drive", "--discipline", "race"}, "ok"},
      {{"--drive", "--discipline", "pro_touge"}, "pro_touge needs --drive and one opponent (docs/TOUGE.md)"},
      {{"--drive", "--discipline", "drift_battle"}, "drift_battle needs laps and opponents (docs/DISCIPLINES.md)"},
      {{"--drive", "--discipline", "drift_freestyle"}, "ok"},
      {{"--drive", "--discipline", "drift_grand_prix"}, "drift_grand_prix needs laps and no opponents (docs/DISCIPLINES.md)"},
      {{"--drive", "--discipline", "demolition_derby"}, "demolition_derby needs laps and opponents (docs/DEMOLITION_DERBY.md)"},
      {{"--drive", "--throttle", "1.5"}, "invalid scripted controls"},
      {{"--drive", "--steering", "-1"}, "ok"},
      {{"--drive", "--steering", "nan"}, "invalid scripted controls"},
      {{"--lod", "LOD2_"}, "unsupported LOD selection"},
      {{"--lod", "LOD1_"}, "ok"},
      {{"--camera", "0,0,0"}, "provide both --camera and --look-at"},
      {{"--camera", "0,0,0", "--look-at", "0,0,0.05"}, "camera and target too close"},
      {{"--camera", "0,0,0", "--look-at", "0,0,0.1"}, "ok"},
      {{"--view", "start"}, "start view requires a track scene"},
      {{"--view", "start", "--scene", "donington"}, "ok"},
      {{"--headless"}, "--headless requires --drive and --drive-ticks, and no --render"},
      {{"--headless", "--drive"}, "--headless requires --drive and --drive-ticks, and no --render"},
      {{"--headless", "--drive", "--drive-ticks", "10"}, "ok"},
      {{"--career-result", "out.ini"}, "--career-result requires a race"},
      {{"--benchmark-frames", "10"}, "--benchmark-frames requires --render for bounded unattended exit"},
      {{"--series", "gt1"}, "database/schema.bin: No such file or directory"},
  };
  for (const auto& [args, message] : cases) {
    std::string shown;
    // The whole command line names the row, because the first row is empty and many others start
    // with "--drive".
    for (const auto& a : args) shown += a + " ";
    EXPECT_EQ(outcome(args), message) << shown;
  }
  // The same arguments give "ok" in the table above, so the refusal comes from hosted alone.
  EXPECT_EQ(outcome({"--headless", "--drive", "--drive-ticks", "10"}, true),
            "the one-window front end hosts interactive races only");
}

// The audio check ends the run with nothing to run once the sample's engine was heard (SDL's disk
// driver stands for a device), and with the bank's error on a folder that holds none.
TEST(Options, TheAudioCheck) {
  // The shared game folder holds no audio bank. Only the end of the message is compared, as the
  // folder's path changes from run to run.
  const std::string missing = outcome({"--audio-check"});
  EXPECT_TRUE(missing.ends_with("/audio/carsetup.bin: No such file or directory")) << missing;

  quor_fixtures::TempDir sample;
  ASSERT_TRUE(quor_fixtures::sample_install::write(sample.path()));
  const auto raw = sample.path() / "engine-check.raw";
  // Both variables have to be in place before the check opens its device: SDL reads the driver
  // name when audio starts, and the disk driver writes the samples to the named file.
  test::ScopedEnv driver("SDL_AUDIODRIVER", "disk");
  test::ScopedEnv file("SDL_DISKAUDIOFILE", raw.c_str());
  testing::internal::CaptureStdout();
  // Called without the helpers, because the test needs the printed output and its own game folder.
  // The data folder stays the shared one, as the first load has fixed it.
  auto read = options::read({"--data-dir", folders().data.path().string(), "--game-root", sample.path().string(),
                             "--audio-check"});
  ASSERT_TRUE(read && std::holds_alternative<RunOptions>(*read));
  const auto resolved = resolve(std::get<RunOptions>(*read), false);
  const std::string out = testing::internal::GetCapturedStdout();
  ASSERT_TRUE(resolved) << resolved.error();
  EXPECT_TRUE(std::holds_alternative<Done>(*resolved));
  EXPECT_NE(out.find("\nengine_audio version=2 event=device_check_passed playing_seconds=1 decoder_rate=48000\n"),
            std::string::npos)
      << out;
  // At least a second of stereo f32 frames went to the file.
  ASSERT_TRUE(std::filesystem::exists(raw));
  // 48,000 frames of two channels at 4 bytes each make 384,000 bytes; more is allowed, since the
  // device may run past the second.
  EXPECT_GE(std::filesystem::file_size(raw), 48000u * 8u);
}

// The sample's series: "gt1" draws a field of three on the sample route, "le_mans" takes the
// sample car's two entrants.
TEST(Options, SeriesEventsBringTheirCarsLiveriesAndDrivers) {
  // Static, like the flag below, so that a repeat of this test within one process reuses the
  // install instead of writing it again.
  static quor_fixtures::TempDir sample;
  static const bool written = quor_fixtures::sample_install::write(sample.path()).has_value();
  ASSERT_TRUE(written);
  const std::string contacts = (sample.path() / "private/cd01.bin").string();
  // Like outcome, but keeps the options and the printed lines beside the error, which is empty on
  // success. When read itself fails the options are default ones, so a test looks at the error
  // before it uses a field.
  const auto run = [&](std::vector<std::string> args) {
    args.insert(args.begin(), {"--data-dir", folders().data.path().string(), "--game-root", sample.path().string()});
    testing::internal::CaptureStdout();
    auto read = options::read(args);
    std::string error;
    RunOptions o;
    if (!read) {
      error = read.error();
    } else {
      o = std::get<RunOptions>(*read);
      if (auto r = resolve(o, false); !r) error = r.error();
    }
    return std::tuple{o, error, testing::internal::GetCapturedStdout()};
  };

  const auto [gt1, gt1_error, gt1_out] = run({"--series", "gt1", "--drive", "--body-contacts", contacts});
  ASSERT_EQ(gt1_error, "");
  // No "--opponents" is given: the series allows three cars, and the player's takes one place.
  EXPECT_EQ(gt1.opponents, 2u);
  ASSERT_TRUE(gt1.opponent_cars);
  EXPECT_EQ(gt1.opponent_cars->size(), 2u);
  ASSERT_TRUE(gt1.settings.opponent_liveries && gt1.settings.opponent_drivers);
  EXPECT_EQ(gt1.settings.opponent_liveries->size(), 2u);
  EXPECT_EQ(gt1.settings.opponent_drivers->size(), 2u);
  EXPECT_FALSE(gt1.le_mans);
  // The text stops at "seed=", so the seed, which this run does not choose, is left out of the
  // comparison.
  EXPECT_NE(gt1_out.find("\ndrive_series series=gt1 layout=donington_gp pool_id=1 max_cars=3 player=lac opponents=2 "
                         "field=lac,lac player_slot=caller seed="),
            std::string::npos)
      << gt1_out;

  // One seed draws one field; the sample's five drivers are drawn apart by another seed.
  const auto seeded = [&](const std::string& seed) {
    // The seed reaches the draw through a settings file. Its name carries the seed, so asking
    // twice for 7 rewrites one file with the same text.
    const auto settings = sample.write("seed-" + seed + ".ini", "[game]\nseries_seed = " + seed + "\n");
    return std::get<0>(run({"--series", "gt1", "--drive", "--body-contacts", contacts, "--settings", settings.string()}))
        .settings.opponent_drivers;
  };
  // Equality alone would also hold if the seed were ignored; the fixed lists below rule that out,
  // since 7 and 5 differ in the second driver.
  EXPECT_EQ(seeded("7"), seeded("7"));
  EXPECT_EQ(seeded("7"), (std::vector<std::int32_t>{2, 5}));
  EXPECT_EQ(seeded("5"), (std::vector<std::int32_t>{2, 3}));

  // Cars asked for by name keep the settings' liveries.
  const auto [named, named_error, named_out] =
      run({"--series", "gt1", "--drive", "--body-contacts", contacts, "--opponent-cars", "lac"});
  ASSERT_EQ(named_error, "");
  EXPECT_EQ(named.opponent_cars->size(), 1u);
  EXPECT_FALSE(named.settings.opponent_liveries);

  // The drawn field has opponents, which need the body contacts.
  EXPECT_EQ(std::get<1>(run({"--series", "gt1", "--drive"})), "--opponents 1..19 requires --drive and --body-contacts");

  // The 24-hour race: a drive, then its set-up line; the field's classes go to the results.
  EXPECT_EQ(std::get<1>(run({"--series", "le_mans"})), "the Le Mans 24 Hours needs --drive and opponents (docs/LE_MANS.md)");
  const auto [day, day_error, day_out] = run({"--series", "le_mans", "--drive", "--body-contacts", contacts});
  ASSERT_EQ(day_error, "");
  // Laps, opponents and grid slot were not given, so these come from the series. With two
  // opponents the grid has slots 1 to 3; the test fixes only the upper end and leaves the slot
  // itself open.
  EXPECT_EQ(day.laps, 8u);
  EXPECT_EQ(day.opponents, 2u);
  ASSERT_TRUE(day.grid_position);
  EXPECT_LE(*day.grid_position, 3u);
  // Compares all three fields exactly. That works for the doubles because 86,400 / 720 is exactly
  // 120.
  EXPECT_EQ(day.le_mans, le_mans(std::nullopt, std::nullopt));
  EXPECT_NE(day_out.find("\ndrive_le_mans version=1 time_limit=720 clock_scale=120 laps=8\n"), std::string::npos) << day_out;
  EXPECT_NE(day_out.find("fill=original-le-mans-series seeding=authored\n"), std::string::npos) << day_out;
  EXPECT_EQ(day.car_classes, (std::vector<std::string>(3, "db_class_b")));
  EXPECT_TRUE(gt1.car_classes.empty());
  // Another series' car is refused by the series.
  EXPECT_EQ(std::get<1>(run({"--series", "gt1", "--car", "bmw"})), "bmw is not a gt1 car");
}

// Each command line breaks several rules at once, so the message shows which check comes first.
// The second drops the tick error and lets the level of detail surface, ahead of the lone
// "--camera".
TEST(Options, ChecksRunInTheirOrder) {
  // Scripted ticks come before the level of detail, which comes before the camera pair.
  EXPECT_EQ(outcome({"--drive-ticks", "5", "--lod", "LOD2_", "--camera", "0,0,0"}),
            "scripted ticks require --drive and must be <=72000");
  EXPECT_EQ(outcome({"--lod", "LOD2_", "--camera", "0,0,0"}), "unsupported LOD selection");
  // The benchmark check comes before the driving checks.
  EXPECT_EQ(outcome({"--benchmark-frames", "5", "--drive-ticks", "5"}),
            "--benchmark-frames requires --render for bounded unattended exit");
}

TEST(Options, RenderPaths) {
  const fs::path data = folders().data.path();
  folders().data.folder("renders");
  folders().data.write("renders/taken.png", "x");
  // Exists, so the row that uses it passes the parent check and fails on its place alone.
  quor_fixtures::TempDir outside;
  // The row with "renders/../../" starts with the data folder's path as text, but the first ".."
  // leads back to the data folder and the second out of it, so a comparison of plain prefixes
  // would let it through. The bare "shot.png" has no parent part at all.
  const std::pair<std::string, std::string> cases[] = {
      {(data / "renders/shot.png").string(), "ok"},
      {(data / "renders/shot.jpg").string(), "render output must be PNG"},
      {(data / "missing/shot.png").string(), "output needs a parent directory"},
      {"shot.png", "output needs a parent directory"},
      {(outside.path() / "shot.png").string(), "game-derived renders must stay under the data dir (local/)"},
      {(data / "renders/../../shot.png").string(), "game-derived renders must stay under the data dir (local/)"},
      {(data / "renders/taken.png").string(), "refusing to overwrite an existing render"},
  };
  for (const auto& [path, message] : cases) EXPECT_EQ(outcome({"--render", path}), message) << path;
}

TEST(Options, SettingsGiveTheDefaults) {
  quor_fixtures::TempDir other;
  // Each key here stands for an option that the command line leaves out, so the fields below show
  // what from_settings made of the file.
  const fs::path file = other.write(
      "race.ini", "[game]\ncar = bmw\nroute = tracks/asia/tokyo/route_1\nsubroute = 1\n[drive]\nenabled = on\n"
                  "laps = 3\n[ai]\ndifficulty = 1\n[assists]\ngearbox = manual\n");
  const RunOptions o = resolved({"--settings", file.string()});
  EXPECT_EQ(o.car.stem(), "bmw");
  EXPECT_EQ(o.route.path(), "tracks/asia/tokyo/route_1");
  EXPECT_EQ(o.route.subroute(), 1);
  EXPECT_TRUE(o.drive);
  EXPECT_TRUE(o.track_scene);  // driving happens on the track
  EXPECT_EQ(o.laps, 3u);
  EXPECT_EQ(o.ai.catchup, "rd_6_star");
  EXPECT_TRUE(o.assists.manual_gearbox);
  // A well-formed setting with a bad value: the message comes from Route::make in from_settings
  // and has no file name or line, unlike the one for an unknown section.
  const fs::path bad = other.write("bad.ini", "[game]\nroute = tracks/Asia\n");
  EXPECT_EQ(outcome({"--settings", bad.string()}), "route must be tracks/<region>/<track>/<route>");
}

TEST(Options, RenderingChecks) {
  const fs::path render = folders().data.path() / "check.png";
  const std::string r = render.string();
  // Several refusals are followed by the same option with its conditions met. "--asphalt-soften 1"
  // fails alone and passes with enhanced graphics and the donington scene; the probe reflections
  // fail until "--ibl source" is added. After that "--car-reflections static" can join them, while
  // "original" would replace them and is refused. The default car and route need no scene with
  // enhanced graphics, but another route does.
  const std::pair<std::vector<std::string>, std::string> cases[] = {
      {{"--graphics", "enhanced"}, "ok"},  // the legacy fixture: default car and route
      {{"--graphics", "enhanced", "--route", "tracks/asia/tokyo/route_1"},
       "enhanced nondefault scene requires shared layered car/track materials, track/driving rendering and no "
       "collision/headless; legacy fixture compatibility is otherwise unchanged"},
      {{"--graphics", "enhanced", "--route", "tracks/asia/tokyo/route_1", "--scene", "donington"}, "ok"},
      {{"--motion-shutter", "0.2"}, "--motion-shutter requires enhanced non-collision driving"},
      {{"--paint-clearcoat", "0.5"}, "paint coat controls require enhanced graphics with layered car materials"},
      {{"--surface-specular", "white-control"},
       "--surface-specular requires a non-collision track scene with --track-materials source"},
      {{"--asphalt-soften", "1"},
       "surface controls (--surface-rgb-overrides/--ground-edges/--surface-mip-bias/--asphalt-soften/"
       "--asphalt-filter-strength) require an enhanced non-collision track scene with --track-materials source"},
      {{"--graphics", "enhanced", "--scene", "donington", "--asphalt-soften", "1"}, "ok"},
      {{"--lamp-lenses", "pbr"}, "lamp optics (--lamp-reflectors/--lamp-lenses) require enhanced layered Lacetti LOD0 rendering"},
      {{"--paint-environment", "0.5"},
       "--paint-environment requires enhanced forward Donington, source IBL/body-specular and paint-specular feature"},
      {{"--thin-motion", "antenna"}, "--thin-motion antenna requires enhanced driving with native --aa dlaa"},
      {{"--sun", "source"}, "--sun source requires an enhanced track scene"},
      // The route's own sun is read from its lighting file, which this game folder lacks.
      {{"--graphics", "enhanced", "--drive", "--sun", "source-colour"},
       "tracks/europe/donington/lighting.xml: No such file or directory"},
      {{"--haze", "source"}, "--haze source requires an enhanced track scene"},
      {{"--grade", "track"}, "--grade track requires --graphics enhanced"},
      {{"--texture-overrides", "manifest.txt"}, "texture overrides require enhanced graphics"},
      {{"--race-number", "07"}, "race-number pilot requires enhanced graphics"},
      {{"--ibl", "source"}, "--ibl source requires enhanced graphics and a source-sky track scene"},
      {{"--reflections", "ssr"}, "deferred/SSR reflections require enhanced graphics"},
      {{"--probe-update", "moving"}, "--probe-update moving requires --reflections probe"},
      {{"--graphics", "enhanced", "--drive", "--reflections", "probe"},
       "--reflections probe requires enhanced source IBL and default Donington or the exact validated native BMW route"},
      {{"--graphics", "enhanced", "--drive", "--reflections", "probe", "--ibl", "source"}, "ok"},
      {{"--graphics", "enhanced", "--drive", "--reflections", "probe", "--ibl", "source", "--car-reflections", "static"},
       "ok"},
      {{"--graphics", "enhanced", "--drive", "--reflections", "probe", "--ibl", "source", "--car-reflections", "original"},
       "--car-reflections replaces --reflections probe; choose one"},
      {{"--reflection-calibration"}, "reflection calibration requires Donington reference/drive"},
      {{"--tone-map", "agx", "--headless", "--drive", "--drive-ticks", "5"},
       "display overrides require rendered reference/bounded driving or ordinary interactive driving; no track "
       "grade, collision or headless context"},
      {{"--tone-map", "agx", "--drive"}, "ok"},
      {{"--tone-map", "agx", "--scene", "reference", "--render", r}, "ok"},
  };
  for (const auto& [args, message] : cases) {
    std::string shown;
    for (const auto& a : args) shown += a + " ";
    EXPECT_EQ(outcome(args), message) << shown;
  }
}

TEST(Options, AutomaticRenderingDefaults) {
  const RunOptions ordinary = resolved({"--graphics", "enhanced", "--drive"});
  // Neither mode is named on the command line; resolve picks both. Comparing words rather than
  // enumerators works through words(kind) for each enumeration, and a value without a word would
  // show as an empty string.
  EXPECT_EQ(mode_word::name(ordinary.graphics.window_sort), "current");
  EXPECT_EQ(mode_word::name(ordinary.graphics.surface_specular), "source-base");
  const RunOptions bounded = resolved({"--graphics", "enhanced", "--drive", "--drive-ticks", "10"});
  EXPECT_EQ(mode_word::name(bounded.graphics.window_sort), "off");
  // An explicit "off" has to survive the automatic choice, which would be "source-base" for this
  // same drive.
  const RunOptions chosen = resolved({"--graphics", "enhanced", "--drive", "--surface-specular", "off"});
  EXPECT_EQ(mode_word::name(chosen.graphics.surface_specular), "off");
  const RunOptions wheel = resolved({"--wheel-max-arc", "90", "--wheel-shutter", "10"});
  // The option takes degrees and the field holds radians: 90 times pi/180 is about 1.5708. The
  // shutter value is divided by 1,000, so 10 becomes 0.01.
  EXPECT_FLOAT_EQ(*wheel.graphics.wheel_max_arc, 90.0f * 0.017453292f);
  EXPECT_FLOAT_EQ(wheel.graphics.wheel_shutter, 0.01f);
}

}  // namespace
}  // namespace quor_app::options
