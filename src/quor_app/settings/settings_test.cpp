/*
 * Checks the settings reader at two levels. The in-memory tests pass short INI texts to
 * `Settings::apply` through two helpers, one returning the error text and one returning the filled
 * settings, while a few call the value parsers and grid slots directly. The file tests build a
 * temporary folder and run `load` on it, so they also cover the order of the files, the size
 * limit, relative paths and the wording of errors. Messages are compared in full, so rewording one
 * in the loader means changing it here too.
 */
#include "quor_app/settings/settings.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "quor_fixtures/core/hostile_files.hpp"
#include "quor_fixtures/core/temp_dir.hpp"
#include "quor_tools/race/series/series.hpp"

namespace quor_app::settings {
namespace {

namespace fs = std::filesystem;

// Folding success into the word "ok" lets a table hold accepted and refused texts in a single
// string column.
std::string apply_error(std::string_view text) {
  Settings s;
  auto result = s.apply(text, "/data");
  return result ? std::string("ok") : result.error();
}

// Uses EXPECT because gtest's ASSERT macros only work in functions returning void. After a failure
// the caller still gets whatever the lines before the error had set.
Settings applied(std::string_view text, const fs::path& base = "/data") {
  Settings s;
  auto result = s.apply(text, base);
  EXPECT_TRUE(result) << (result ? "" : result.error());
  return s;
}

// The defaulted `==` compares the diagnostics as well, so both sides must be built under the same
// environment. The comment text is compared with three bare newlines, not with `fresh`, because
// lines before a header go into `assists`, where a blank or comment line still leaves its newline.
TEST(Settings, EmptyCommentOnlyAndBomOnlyTextsChangeNothing) {
  const Settings fresh;
  EXPECT_EQ(applied(""), fresh);
  EXPECT_EQ(applied("# a comment\n\n   # another\n"), applied("\n\n\n"));
  EXPECT_EQ(applied(without_bom("\xEF\xBB\xBF\xEF\xBB\xBF")), fresh);
}

TEST(Settings, LinesBeforeTheFirstHeaderAreAssistsText) {
  const Settings s = applied("tcs = on ,  abs=off\n# note\n[game]\ncar = lac\n[input]\ndevice = pad\n");
  // Only the blanks around "=" are dropped. The pieces are "tcs", "on ,  abs" and "off", so the
  // two spaces after the comma survive. The second newline comes from the "# note" line.
  EXPECT_EQ(s.assists, "tcs=on ,  abs=off\n\n");
  EXPECT_EQ(s.input, "device=pad\n");
  EXPECT_EQ(s.car, "lac");
}

TEST(Settings, SectionHeaders) {
  EXPECT_EQ(applied("[ GAME ]\ncar = x\n").car, "x");
  EXPECT_EQ(apply_error("[game]\n\n[route]\n"), "line 3: unknown settings section [route]");
  EXPECT_EQ(apply_error("[Mystery Box]"), "line 1: unknown settings section [mystery box]");
}

TEST(Settings, CommentsAndQuotes) {
  EXPECT_EQ(applied("[sound]\nmusic = 80 # loud\n").music, 80);
  // A "#" directly after a letter belongs to the value; only one after a blank, as in "80 # loud",
  // starts a comment.
  EXPECT_EQ(applied("[game]\ncar = a#b\n").car, "a#b");
  EXPECT_EQ(applied("[osd]\nfps = \"on\"\n").fps, true);
  // Doubled quotes are stripped from both ends and the blanks inside them stay, so quoting is how
  // a value keeps its outer blanks. A quote in the middle of a value is left alone.
  EXPECT_EQ(applied("[game]\ncar = \"\" my car \"\"\n").car, " my car ");
  EXPECT_EQ(applied("[game]\ncar = a\"b\n").car, "a\"b");
}

struct Case {
  std::string_view text;
  std::string_view error;  // "ok" when accepted
};

TEST(Settings, KeysAcceptAndRefuseWithTheirMessages) {
  const Case cases[] = {
      {"[game]\nrival = leader", "ok"},
      {"[game]\nrival = +3", "ok"},
      {"[game]\nrival = -1", "line 2: [game] rival needs leader or an opponent number"},
      {"[game]\npoints = 10, 8,6", "ok"},
      {"[game]\npoints = 10,,6", "line 2: [game] points needs numbers"},
      {"[game]\nseries = GT1", "ok"},
      {"[game]\nseries = gt3",
       "line 2: `series` needs one of pro_tuned, touring, gt1, gt2, le_mans_series, le_mans, prototype, "
       "pro_muscle, open_wheel, gt_club, prestige, drift_battle"},
      {"[game]\nsubroute = 1", "ok"},
      {"[game]\nsubroute = 2", "line 2: [game] subroute must be 0 or 1"},
      {"[game]\nsubroute = x", "line 2: [game] subroute must be 0 or 1"},
      {"[game]\nteammate = x", "line 2: [game] teammate needs an opponent number"},
      {"[game]\nteam_livery = stripes.pssg,ff0000,00ff00", "line 2: [game] team_livery needs three RRGGBB colours"},
      {"[game]\nopponent_drivers = 1,,2", "ok"},
      {"[game]\nopponent_drivers = 1,x", "line 2: [game] opponent_drivers needs numbers"},
      {"[game]\nopponent_liveries = 1,,2", "line 2: [game] opponent_liveries needs numbers"},
      {"[game]\nopponent_liveries = ", "ok"},
      {"[game]\naudio_name = M_01", "ok"},
      {"[game]\naudio_name = m_01", "line 2: [game] audio_name needs M_nn, F_nn, N_nn or off"},
      {"[game]\naudio_name = F_1", "line 2: [game] audio_name needs M_nn, F_nn, N_nn or off"},
      {"[game]\nseries_seed = -4", "line 2: setting `series_seed` needs a number"},
      {"[game]\nspeech_race_wins = x", "line 2: [game] speech_race_wins needs a count"},
      {"[game]\nspeech_bonus_place = x", "line 2: [game] speech_bonus_place needs a number"},
      {"[game]\nspeech_unknown = 1", "line 2: unknown setting `speech_unknown`"},
      {"[game]\ncolour = red", "line 2: unknown setting `colour` in [game]"},
      {"[game]\njust words", "line 2: `just words` needs key = value"},
      {"[drive]\nenabled = maybe", "line 2: setting `enabled` needs on or off"},
      {"[drive]\nlaps = +3", "ok"},
      {"[drive]\nlaps = 3.5", "line 2: setting `laps` needs a number"},
      {"[drive]\ndiscipline = Drift_Battle", "ok"},
      {"[drive]\ndiscipline = rally",
       "line 2: `discipline` needs race, drift_battle, drift_grand_prix, drift_freestyle, pro_touge or "
       "demolition_derby"},
      {"[drive]\ngrid_position = left", "line 2: `grid_position` needs a slot number, front, middle, back or random"},
      {"[sound]\nmusic = 100", "ok"},
      {"[sound]\nmusic = 101", "line 2: `music` must be 0..100"},
      {"[sound]\nmusic = -1", "line 2: setting `music` needs a number"},
      {"[osd]\nspeed_units = KM/H", "ok"},
      {"[osd]\nspeed_units = kmh", "line 2: `speed_units` needs kph or mph"},
      {"[video]\nshadows = Ultra", "ok"},
      {"[video]\nshadows = epic", "line 2: `shadows` needs off, low, medium, high or ultra"},
      {"[video]\ntone_map = AgX", "line 2: --tone-map needs agx or reinhard"},
      {"[video]\nrefresh_hz = 29", "line 2: `refresh_hz` needs system or 30..240"},
      {"[video]\npresent_mode = mailbox", "line 2: `present_mode` needs fifo, auto_vsync or auto_no_vsync"},
      {"[video]\nframe_latency = 4", "line 2: `frame_latency` needs 1..3"},
      {"[video]\nrender_height = 239", "line 2: `render_height` needs auto, native or 240..4320"},
      {"[video]\npost_saturation = 2.01", "line 2: post saturation must be finite 0..2"},
      {"[video]\nrender_height_version = v2", "line 2: `render_height_version` needs a number"},
      {"[camera]\nchase_fov = -20", "ok"},
      {"[camera]\nchase_fov = 40", "ok"},
      {"[camera]\nchase_fov = -21", "line 2: `chase_fov`: a FOV offset is `original` or whole degrees -20..+40"},
      {"[camera]\ncockpit_fov = 41", "line 2: `cockpit_fov`: a FOV offset is `original` or whole degrees -20..+40"},
      {"[event]\nweather = rain", "line 2: unknown setting `weather` in [event]"},
      {"[front_end]\nshow = TRUE", "ok"},
      {"[private]\nkeys = x", "line 2: unknown setting `keys` in [private]"},
      {"[diagnostics]\nwindow_frames = 1", "line 2: setting `window_frames` needs a number"},
      {"[diagnostics]\nmystery = 1", "line 2: unknown diagnostics setting `mystery`"},
      {"[input]\njust words", "ok"},
  };
  // Printing the text identifies the failing row, and EXPECT lets the remaining rows run.
  for (const Case& c : cases) EXPECT_EQ(apply_error(c.text), c.error) << c.text;
}

// Accepted values are not always stored as written: some words and numbers mean "unset", others
// are normalised.
TEST(Settings, StoredValues) {
  const Settings s = applied(
      "[game]\nroot = AUTO\nseries = GT1\nrival = 0\nopponent_names = a, ,b\nteam_livery = p.pssg, FF0000, 00ff00, "
      "+00001\nspeech_one_two = on\n"
      "[drive]\nopponents = 0\ntime_limit = -5\ngrid_position = Back\nai_characteristics = ai/fast.xml\n"
      "[osd]\nspeed_units = mph\n"
      "[video]\nrefresh_hz = 75\nrender_height = native\npost_saturation = 1.5\n"
      "[camera]\nbonnet_fov = Original\n"
      "[private]\nbody_contacts = DERIVE\nbody_events = /abs/events.bin\ndeformation = rel/def.bin\n");
  // "AUTO" leaves the root empty, just as if the key had not been given.
  EXPECT_FALSE(s.root);
  EXPECT_EQ(s.series, "gt1");
  EXPECT_FALSE(s.rival);
  // The blank name is kept as an empty string, so later names do not move up to another opponent.
  EXPECT_EQ(s.opponent_names, (std::vector<std::string>{"a", "", "b"}));
  ASSERT_TRUE(s.team_livery);
  // Colours come back as six lower-case hex digits. "+00001" is read as a signed number, giving
  // 000001.
  EXPECT_EQ(s.team_livery->write(), "p.pssg,ff0000,00ff00,000001");
  ASSERT_TRUE(s.speech_record);
  EXPECT_TRUE(s.speech_record->one_two);
  // One speech key creates the whole record, and the other fields keep their defaults.
  EXPECT_EQ(s.speech_record->bonus_place, 0);
  // An opponent count of 0 and a time limit of -5 are accepted but stored as nothing, which keeps
  // the rule that a stored count is never 0 and a stored limit is above 0.
  EXPECT_FALSE(s.opponents);
  EXPECT_FALSE(s.time_limit);
  EXPECT_EQ(s.grid_position, GridOption{GridOption::Kind::back});
  EXPECT_FALSE(s.grid_slot);
  EXPECT_EQ(s.ai_characteristics, fs::path("/data/ai/fast.xml"));
  EXPECT_EQ(s.speed_units, true);
  EXPECT_EQ(s.refresh_hz, (render_scale::RefreshRate{false, 75.0f}));
  EXPECT_EQ(s.render_height, render_scale::RenderHeight{render_scale::RenderHeight::Kind::native});
  EXPECT_EQ(s.post_saturation, 1.5f);
  // "Original" stores an offset of 0 and not an empty value; an empty optional would not equal 0.
  EXPECT_EQ(s.bonnet_fov, 0);
  // "DERIVE" yields a default `Private`. The two paths below differ: the absolute one is kept, the
  // relative one is joined to the base.
  EXPECT_EQ(s.body_contacts, Private{});
  EXPECT_EQ(s.body_events, (Private{Private::Kind::file, "/abs/events.bin"}));
  EXPECT_EQ(s.deformation, (Private{Private::Kind::file, "/data/rel/def.bin"}));
}

// A number and a word for `grid_position` go to separate fields, and setting one must clear the
// other, also across two `apply` calls on the same object. A 0 clears both, and "off" removes an
// earlier "derive".
TEST(Settings, LastOneWins) {
  Settings s = applied("[drive]\ngrid_position = 7\n");
  EXPECT_EQ(s.grid_slot, 7u);
  EXPECT_FALSE(s.grid_position);
  ASSERT_TRUE(s.apply("[drive]\ngrid_position = random\n", "/data"));
  EXPECT_FALSE(s.grid_slot);
  EXPECT_EQ(s.grid_position, GridOption{GridOption::Kind::random});
  ASSERT_TRUE(s.apply("[drive]\ngrid_position = 0\n[private]\ndeformation = derive\ndeformation = off\n", "/data"));
  EXPECT_FALSE(s.grid_slot);
  EXPECT_FALSE(s.grid_position);
  EXPECT_FALSE(s.deformation);

  const Settings e = applied("[event]\nlaps = 3\ncar = lac\nroute = x\nlaps = 5\n");
  // Setting `laps` again drops the old pair and appends the new one, so it moves from first to
  // last place.
  EXPECT_EQ(e.event, (std::vector<std::pair<std::string, std::string>>{{"car", "lac"}, {"route", "x"}, {"laps", "5"}}));
}

TEST(Settings, AnErrorKeepsWhatEarlierLinesSetAndCountsEveryLine) {
  Settings s;
  auto result = s.apply("# one\n\n[sound]\nmusic = 20\r\nmusic = loud\neffects = 30\n", "/data");
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "line 5: setting `music` needs a number");
  EXPECT_EQ(s.music, 20);
  EXPECT_FALSE(s.effects);
}

TEST(Settings, OnWordsAndHelpers) {
  for (std::string_view word : {"1", "on", "YES", "True"}) EXPECT_EQ(on("k", word), true) << word;
  for (std::string_view word : {"0", "OFF", "no", "false"}) EXPECT_EQ(on("k", word), false) << word;
  // The leading blank in " on" is refused because the parser does not trim; callers must do that
  // first.
  for (std::string_view word : {"", " on", "y", "2"}) {
    EXPECT_EQ(on("k", word).error(), "setting `k` needs on or off") << word;
  }
  EXPECT_EQ(joined_item("  key = value = more "), "key=value=more");
  EXPECT_EQ(joined_item("plain"), "plain");
  EXPECT_EQ(seconds_list(" 1.5, 2 ,3e1"), (std::vector<float>{1.5f, 2.0f, 30.0f}));
  EXPECT_FALSE(seconds_list("1,,2"));
  // An empty text counts as one empty piece, which is not a number, so it gives no list instead of
  // an empty one.
  EXPECT_FALSE(seconds_list(""));
}

TEST(Settings, GridSlots) {
  quor_tools::series::Mt mt(1);
  using enum GridOption::Kind;
  EXPECT_EQ(GridOption{front}.slot(5, mt), 0u);
  EXPECT_EQ(GridOption{back}.slot(5, mt), 4u);
  EXPECT_EQ(GridOption{back}.slot(1, mt), 0u);
  EXPECT_EQ(GridOption{back}.slot(0, mt), 0u);
  EXPECT_EQ(GridOption{middle}.slot(5, mt), 2u);
  // The middle is the count divided by two, rounded down: 5 gives slot 2 and 2 gives slot 1.
  EXPECT_EQ(GridOption{middle}.slot(2, mt), 1u);
  EXPECT_EQ(GridOption{middle}.slot(0, mt), 0u);
  quor_tools::series::Mt same(9);
  quor_tools::series::Mt reference(9);
  // Two generators with one seed stay in step only if `slot` draws exactly one number per call and
  // reduces it modulo the count.
  for (int i = 0; i < 20; ++i) EXPECT_EQ(GridOption{random}.slot(6, same), reference.next() % 6);
  EXPECT_EQ(GridOption::parse("RANDOM"), GridOption{random});
  EXPECT_FALSE(GridOption::parse("first"));
}

TEST(Settings, RenderHeightOnTheMobilePresetNeedsANewWriter) {
  // The mobile flag is read once per process; without QUOR_MOBILE_PRESET the stored height is
  // used as it is.
  const Settings s = applied("[video]\nrender_height = 720\n");
  if (std::getenv("QUOR_MOBILE_PRESET") == nullptr) {
    EXPECT_EQ(s.video_render_height(), (render_scale::RenderHeight{render_scale::RenderHeight::Kind::lines, 720}));
  }
  EXPECT_FALSE(Settings().video_render_height());
}

// A data folder with files, cleaned up afterwards.
class SettingsFiles : public testing::Test {
 protected:
  fs::path write(const fs::path& name, std::string_view text) { return dir_.write(name, text); }

  // Must stay declared before `root_`, which is initialised from it; members are built in
  // declaration order.
  quor_fixtures::TempDir dir_;
  const fs::path root_ = dir_.path();
};

// `car` is set in both data files and `settings.ini` wins; `route` from `event.ini` is replaced by
// `a.ini`. The unrelated "--headless" argument is passed over.
TEST_F(SettingsFiles, LoadsTheDataFolderFilesThenEachSettingsFileInOrder) {
  const fs::path data = root_ / "data";
  write("data/event.ini", "[game]\ncar = from_event\nroute = r1\n");
  write("data/settings.ini", "\xEF\xBB\xBF[game]\ncar = from_settings\n[drive]\nai_characteristics = ai.xml\n");
  const fs::path a = write("a.ini", "[game]\nroute = r2\n[private]\ndeformation = def.bin\n");
  const fs::path b = write("b.ini", "[sound]\nmusic = 5\n");
  // Capture has to begin before `load`, which prints a line for each file it reads and then the
  // data directory.
  testing::internal::CaptureStdout();
  auto loaded = load({"--data-dir", data.string(), "--settings", a.string(), "--headless", "--settings", b.string()});
  const std::string out = testing::internal::GetCapturedStdout();
  ASSERT_TRUE(loaded) << loaded.error();
  EXPECT_EQ(out, "settings_file path=" + (data / "event.ini").string() + "\n" + "settings_file path=" +
                     (data / "settings.ini").string() + "\n" + "settings_file path=" + a.string() + "\n" +
                     "settings_file path=" + b.string() + "\n" + "data_dir path=" + data.string() + "\n");
  EXPECT_EQ(loaded->car, "from_settings");
  EXPECT_EQ(loaded->route, "r2");
  EXPECT_EQ(loaded->music, 5);
  EXPECT_EQ(loaded->ai_characteristics, data / "ai.xml");
  // `a.ini` lies outside the data folder, yet its relative path is joined to the data folder and
  // not to its own.
  EXPECT_EQ(loaded->deformation, (Private{Private::Kind::file, data / "def.bin"}));
}

TEST_F(SettingsFiles, LoadFailures) {
  const fs::path data = root_ / "data";
  // The folder is left empty: its two files may be absent, whereas a file named by "--settings"
  // must exist.
  fs::create_directories(data);
  const std::string dir = data.string();
  EXPECT_EQ(load({"--data-dir", dir, "--settings"}).error(), "--settings and --data-dir need a path");
  EXPECT_EQ(load({"--data-dir"}).error(), "--settings and --data-dir need a path");

  const fs::path missing = root_ / "missing.ini";
  const auto absent = load({"--data-dir", dir, "--settings", missing.string()});
  EXPECT_EQ(absent.error(), "settings file " + missing.string() + ": No such file or directory");

  // 65,535 characters plus the newline make exactly 65,536 bytes, the largest size accepted. The
  // next file is one byte over.
  const fs::path exact = write("exact.ini", std::string(65'535, '#') + "\n");
  testing::internal::CaptureStdout();
  EXPECT_TRUE(load({"--data-dir", dir, "--settings", exact.string()}));
  testing::internal::GetCapturedStdout();
  const fs::path big = write("big.ini", std::string(65'537, '\n'));
  EXPECT_EQ(load({"--data-dir", dir, "--settings", big.string()}).error(),
            "settings file " + big.string() + " exceeds 64 KiB");

  const fs::path bad = write("bad.ini", "[game]\ncar = ok\n[sound]\nmusic = 300\n");
  EXPECT_EQ(load({"--data-dir", dir, "--settings", bad.string()}).error(),
            "settings file " + bad.string() + ": line 4: `music` must be 0..100");
  // The byte 0xFF can never occur in valid UTF-8.
  const fs::path binary = write("binary.ini", "[game]\ncar = \xff\n");
  EXPECT_EQ(load({"--data-dir", dir, "--settings", binary.string()}).error(),
            "settings file " + binary.string() + ": stream did not contain valid UTF-8");
}

// Each hostile thing in the place of a settings file is refused at once with the loader's
// message, in the data folder as well as on the command line: only nothing there makes the data
// folder's files absent.
TEST_F(SettingsFiles, HostileFilesAreReportedNotSkipped) {
  namespace hostile = quor_fixtures::hostile;
  for (const hostile::Kind kind : hostile::all) {
    // A new folder for each kind keeps leftovers of one round out of the next.
    quor_fixtures::TempDir temp;
    const fs::path data = temp.folder("data");
    const auto expected = [&](const fs::path& path) {
      return kind == hostile::Kind::oversized ? "settings file " + path.string() + " exceeds 64 KiB"
                                              : "settings file " + path.string() + ": " + hostile::reason(kind);
    };
    for (const char* name : {"event.ini", "settings.ini"}) {
      hostile::plant(data / name, kind, max_file_size + 1);
      EXPECT_EQ(load({"--data-dir", data.string()}), std::unexpected(expected(data / name))) << hostile::name(kind);
      // `event.ini` has to go before `settings.ini` is tried, or its error would be reported
      // first.
      fs::remove(data / name);
    }
    const fs::path given = temp.path() / "given.ini";
    hostile::plant(given, kind, max_file_size + 1);
    EXPECT_EQ(load({"--data-dir", data.string(), "--settings", given.string()}), std::unexpected(expected(given)))
        << hostile::name(kind);
  }
}

}  // namespace
}  // namespace quor_app::settings
