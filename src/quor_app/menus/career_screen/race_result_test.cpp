/*
 * Tests the race result from plain values up to the running application. The first tests feed
 * hand-made rows, aids and messages to the functions and compare the file text or the system's
 * return value. The `RaceChild` tests start the application as a headless process and judge it by
 * its exit status, its output and the file it leaves. They share one folder with the installed
 * sample and the race settings, prepared once for the suite, and each uses a result path of its
 * own.
 */
#include "quor_app/menus/career_screen/race_result.hpp"

#include <gtest/gtest.h>

#include "quor_app/menus/career_screen/field_profile.hpp"
#include "quor_app/settings/settings.hpp"
#include "quor_app/testing/process_run.hpp"
#include "quor_fixtures/core/temp_dir.hpp"

namespace {

namespace cs = quor_app::career_screen;
using quor_app::post_race::Row;

Row row(std::optional<double> time, std::optional<double> best, bool player) {
  Row r;
  r.time = time;
  r.best = best;
  r.player = player;
  return r;
}

bool contains(const std::string& text, std::string_view part) { return text.find(part) != std::string::npos; }

TEST(RaceResult, OutcomeOfTheClassification) {
  // The values stand for star, head, pro, manual, tc, steer and brake, in the order of the
  // settings line below.
  const cs::DriverSettings settings{1, false, false, true, false, false, true};
  // The player second, one opponent out of the race: a file with both order flags.
  const std::vector<Row> rows = {row(70.5, 22.0, false), row(71.25, 23.5, true), row(std::nullopt, 30.0, false)};
  // In the order line `10` marks a row with a time and `00` the one without; the opponents are
  // counted by row and the player takes no number. The best lap is the player's 23.5 although an
  // opponent drove 22.0, and 40 m/s times 2.2369363 gives 89.477455 mph.
  const auto o = cs::outcome(rows, settings, 40.0f, cs::Flashbacks{1, 4});
  ASSERT_TRUE(o);
  EXPECT_EQ(o->position, 2u);
  EXPECT_EQ(cs::result_text(*o),
            "quor-career-race 1\n"
            "settings star=1 head=0 pro=0 manual=1 tc=0 steer=0 brake=1\n"
            "order a1.0:10 p:10 a2.0:00\n"
            "best 23.5\n"
            "top 89.477455\n"
            "flashbacks 1 4\n");

  // A player who retired still has a row, and gets a file; no top speed, no best lap and no
  // flashback resource leave their lines out.
  const auto retired = cs::outcome({row(70.5, 22.0, false), row(std::nullopt, std::nullopt, true)}, settings, 0.0f, {});
  ASSERT_TRUE(retired);
  EXPECT_EQ(cs::result_text(*retired),
            "quor-career-race 1\n"
            "settings star=1 head=0 pro=0 manual=1 tc=0 steer=0 brake=1\n"
            "order a1.0:10 p:00\n");

  // No player row: nothing to write.
  EXPECT_FALSE(cs::outcome({row(70.5, 22.0, false)}, settings, 10.0f, {}));
  EXPECT_FALSE(cs::outcome({}, settings, 10.0f, {}));
}

TEST(RaceResult, TheDriverSettingsOfTheAids) {
  quor_tools::source_vehicle::assists::Assists aids;
  // The default aids count as nothing given up. Switching them off turns four flags to 1, while
  // `head` and `pro` stay 0 because `driver_settings` does not touch them.
  EXPECT_EQ(cs::settings_text(cs::driver_settings(aids)), "star=1 head=0 pro=0 manual=0 tc=0 steer=0 brake=0");
  aids.manual_gearbox = true;
  aids.traction.percent = 0;
  aids.stability = false;
  aids.braking.percent = 0;
  EXPECT_EQ(cs::settings_text(cs::driver_settings(aids)), "star=1 head=0 pro=0 manual=1 tc=1 steer=1 brake=1");
}

// A run that leaves with any code other than 21 (a pause ends with 2) writes nothing; the system
// acts once it sees code 21.
TEST(RaceResult, OnlyTheWayBackToTheCareerWritesAResult) {
  quor_fixtures::TempDir dir;
  const auto path = dir.path() / "career-race.result";
  quor_engine::App app;
  app.world().insert_resource(cs::ResultPath{path});
  // One system object serves both calls, since its message cursor and its done flag live inside
  // it.
  auto system = cs::write_result_system({});
  app.world().send(quor_engine::AppExit{2});
  // `Driving` is absent here too, but with code 2 the system returns before it looks for it, so
  // this call succeeds.
  EXPECT_TRUE(system(app.world()));
  EXPECT_FALSE(std::filesystem::exists(path));
  // Code 21 with no drive to read: the missing resource is the system's error.
  app.world().send(quor_engine::AppExit{21});
  EXPECT_FALSE(system(app.world()));
  EXPECT_FALSE(std::filesystem::exists(path));
}

// The sample's race as a career race child: started as the supervisor starts it, from a race
// settings file that the field profile wrote for two opponents over one lap.
class RaceChild : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // The steps build on each other: the sample comes first, as the settings name a file in it,
    // and the field profile last, as it needs the applied settings.
    dir_ = new quor_fixtures::TempDir();
    sample_ = dir_->path() / "sample";
    const auto installed = quor_app::test::run_process(QUOR_SAMPLE_INSTALL_EXE, {sample_.string()}, {}, folders());
    ASSERT_EQ(installed.status, 0) << installed.err;
    data_ = dir_->folder("data");
    // The same text goes to disk and into `screen`, so the profile is built from the settings that
    // the file holds.
    const std::string user = "[private]\nbody_contacts = " + (sample_ / "private" / "cd01.bin").string() + "\n";
    dir_->write("data/settings.ini", user);
    quor_app::settings::Settings screen;
    ASSERT_TRUE(screen.apply(user, data_));
    const std::vector<cs::FieldEntry> field = {{"lac", "Ann", 1, cs::FieldEntry::Kind::field, 0},
                                               {"lac", "Bo", 2, cs::FieldEntry::Kind::field, 0}};
    const auto text = cs::field_profile(field, "tracks/europe/donington/route_0", "lac",
                                        cs::Race{"tracks/europe/donington/route_0", 1, 0, 0, {}}, false, 0, 0.606f,
                                        screen);
    ASSERT_TRUE(text) << text.error();
    dir_->write("data/career-race.ini", *text);
  }
  static void TearDownTestSuite() {
    delete dir_;
    dir_ = nullptr;
  }
  static quor_app::test::Folders folders() {
    return {dir_->folder("work"), dir_->folder("home"), std::nullopt, dir_->path()};
  }
  // The runs differ only in their tick count and result path. No one drives a headless run, so the
  // environment turns the autopilot on.
  quor_app::test::Outcome race(const std::string& ticks, const std::filesystem::path& result) const {
    return quor_app::test::run_process(
        QUOR_APP_EXE,
        {"--game-root", sample_.string(), "--data-dir", data_.string(), "--settings", (data_ / "career-race.ini").string(),
         "--from-menu", "--career-result", result.string(), "--headless", "--drive-ticks", ticks},
        {{"QUOR_AUTOPILOT", "1"}}, folders());
  }

  static quor_fixtures::TempDir* dir_;
  static std::filesystem::path sample_;
  static std::filesystem::path data_;
};
quor_fixtures::TempDir* RaceChild::dir_ = nullptr;
std::filesystem::path RaceChild::sample_;
std::filesystem::path RaceChild::data_;

TEST_F(RaceChild, ALapRaceWritesItsResultOnTheWayBack) {
  const auto result = data_ / "career-race.result";
  const auto o = race("7500", result);
  EXPECT_EQ(o.status, 21) << o.err;
  // The leading line break ties each match to the start of an output line.
  const std::size_t back = o.out.find("\ndrive_event_menu version=1 event=back_to_menu\n");
  const std::size_t written = o.out.find("\ndrive_career version=1 event=race_result position=");
  ASSERT_NE(back, std::string::npos) << o.out;
  ASSERT_NE(written, std::string::npos) << o.out;
  EXPECT_LT(back, written);
  // `written` is the index of the line break before the record, hence the + 1. With breaks at 100
  // and 160 the record starts at 101 and is 160 - 100 - 1 = 59 characters long.
  const std::string record = o.out.substr(written + 1, o.out.find('\n', written + 1) - written - 1);
  // Three cars are the player and the two opponents of the field.
  EXPECT_TRUE(contains(record, " cars=3 flashbacks_used=")) << record;
  EXPECT_TRUE(contains(record, " flashbacks_maximum=")) << record;
  const std::string text = quor_app::test::slurp(result);
  // `rfind` from index 0 can match only at the very start, so this checks the first line.
  EXPECT_EQ(text.rfind("quor-career-race 1\n", 0), 0u) << text;
  EXPECT_TRUE(contains(text, "\norder ")) << text;
  EXPECT_TRUE(contains(text, "\ntop ")) << text;
}

TEST_F(RaceChild, ACarHeldOnTheGridHasNoTopSpeed) {
  const auto result = data_ / "held.result";
  // Fifty ticks end while the countdown still holds the car, so `TopSpeed` stays 0 and the `top`
  // line is left out, yet the result is written.
  const auto o = race("50", result);
  EXPECT_EQ(o.status, 21) << o.err;
  EXPECT_TRUE(contains(o.out, "\ndrive_career version=1 event=race_result position=")) << o.out;
  const std::string text = quor_app::test::slurp(result);
  EXPECT_TRUE(contains(text, "\norder ")) << text;
  EXPECT_FALSE(contains(text, "\ntop ")) << text;
}

TEST_F(RaceChild, AnUnwritablePathIsReported) {
  // The folder does not exist, so the save fails. The system traces the error, which begins with
  // the path, and still returns success, so the exit status stays 21.
  const auto result = data_ / "no-such-folder" / "career-race.result";
  const auto o = race("50", result);
  EXPECT_EQ(o.status, 21) << o.err;
  EXPECT_TRUE(contains(o.out, "\ndrive_career version=1 event=race_result_failed error=" + result.string() + ": "))
      << o.out;
  EXPECT_FALSE(std::filesystem::exists(result));
}

}  // namespace
