#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "quor_app/platform/process.hpp"
#include "quor_app/testing/pictures.hpp"
#include "quor_app/transition/handoff.hpp"
#include "quor_engine/gpu/testing/gpu_harness.hpp"
#include "quor_fixtures/core/temp_dir.hpp"
#include "quor_fixtures/install/sample_install.hpp"

// The career screen of the program on the sample, unattended (QUOR_CAREER_AUTO=season): a new
// career has no team, so it drives the sample's driver offer first; back from that race it has
// founded its team and walks on to the sample event's own race.
namespace {

using quor_app::test::have_display;
using testing::HasSubstr;

namespace transition = quor_app::transition;

std::string slurp(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

struct Outcome {
  std::int32_t code = -1;
  std::string out;
  std::string err;
};

class CareerScreenRun : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(quor_fixtures::sample_install::write(sample()));
    data_ = dir_.folder("data");
    // The race child reads the sample's private file through the data folder's settings, as
    // the career's tests do.
    std::ofstream(data_ / "settings.ini") << "[private]\nbody_contacts = "
                                          << (sample() / "private" / "cd01.bin").string() << "\n";
  }
  std::filesystem::path sample() const { return dir_.path() / "sample"; }

  Outcome run(std::vector<std::string> args, std::vector<std::pair<const char*, const char*>> env) {
    const auto work = dir_.folder("work");
    std::string script = "cd \"$1\" && shift && exec \"$0\"";
    for (std::size_t i = 0; i < args.size(); ++i) script += " \"${" + std::to_string(i + 1) + "}\"";
    script += " >stdout 2>stderr";
    std::vector<std::string> argv{"-c", script, QUOR_APP_EXE, work.string()};
    argv.insert(argv.end(), args.begin(), args.end());
    quor_app::process::Command command{"/bin/sh", std::move(argv), {}};
    command.set("QUOR_AUDIO", "off").set("HOME", work.string()).set("LP_NUM_THREADS", "2");
    for (const auto& [name, value] : env) command.set(name, value);
#if defined(__SANITIZE_ADDRESS__)
    // The window's platform libraries (dbus) leak at exit in the sanitized build: the exit code
    // is what the test reads, not their leaks.
    command.set("ASAN_OPTIONS", "detect_leaks=0");
#endif
    for (const char* name : {transition::go_variable, transition::ready_variable, transition::show_variable,
                             transition::window_at_variable, transition::outer_ready_variable}) {
      command.remove(name);
    }
    auto child = quor_app::process::Child::spawn(std::move(command));
    EXPECT_TRUE(child) << child.error();
    Outcome r;
    if (!child) return r;
    r.code = child->wait().value_or(-1);
    r.out = slurp(work / "stdout");
    r.err = slurp(work / "stderr");
    return r;
  }
  Outcome screen() {
    return run({"--career-screen", "--game-root", sample().string(), "--data-dir", data_.string()},
               {{"QUOR_CAREER_AUTO", "season"}});
  }
  // The race child as the supervisor starts it, headless and driven by the autopilot.
  Outcome race() {
    return run({"--game-root", sample().string(), "--data-dir", data_.string(), "--settings",
                (data_ / "career-race.ini").string(), "--from-menu", "--career-result",
                (data_ / "career-race.result").string(), "--headless", "--drive-ticks", "40000"},
               {{"QUOR_AUTOPILOT", "1"}});
  }

  quor_fixtures::TempDir dir_;
  std::filesystem::path data_;
};

TEST_F(CareerScreenRun, ANewCareerDrivesAnOfferFoundsItsTeamAndReachesTheSampleEventsRace) {
  if (!have_display()) GTEST_SKIP() << "no display";
  {
    QUOR_TEST_DEVICE(device);
    (void)device;
  }
  // A new career: no team, no money, the sample's one driver offer on show; it is accepted and
  // its one lap handed to the race child.
  const Outcome first = screen();
  ASSERT_EQ(first.code, 22) << first.out << first.err;
  EXPECT_THAT(first.out, HasSubstr("game_root path=" + sample().string() + "\n"));
  EXPECT_THAT(first.out, HasSubstr("\ndrive_career version=1 event=new_career team_founded=false money=0\n"));
  EXPECT_THAT(first.out, HasSubstr("\ndrive_career version=1 event=open money=0 reputation=[0, 0, 0, 0, 0] "
                                   "licences=0 season=1 offers=team_sample_two\n"));
  EXPECT_THAT(first.out, HasSubstr("\ndrive_input device=auto pad_preset=actionMapPreset4 menu=on\n"));
  EXPECT_THAT(first.out, HasSubstr("\ndrive_career version=1 event=page page=driveroffers\n"
                                   "drive_career version=1 event=page page=offerdetails:0\n"
                                   "drive_career version=1 event=page page=event\n"
                                   "drive_career version=1 event=go event_id=1 race=1 "
                                   "route=tracks/europe/donington/route_0 laps=1 grid=1\n"));
  EXPECT_THAT(slurp(data_ / "career-race.ini"), HasSubstr("\nlaps = 1\n"));

  const Outcome offer_race = race();
  ASSERT_EQ(offer_race.code, 21) << offer_race.out << offer_race.err;
  ASSERT_TRUE(std::filesystem::exists(data_ / "career-race.result")) << offer_race.out;

  // Back from the drive: the wages reach the founding sum, the team is founded with its free
  // car, named, and the sample event entered with that car.
  const Outcome second = screen();
  ASSERT_EQ(second.code, 22) << second.out << second.err;
  EXPECT_THAT(second.out, HasSubstr("\ndrive_career version=1 event=offer_paid offer=1 "));
  EXPECT_THAT(second.out, HasSubstr(" wages=6000 "));
  EXPECT_THAT(second.out, HasSubstr(" team_founded=true\n"));
  EXPECT_THAT(second.out, HasSubstr("\ndrive_career version=1 event=team_named name=Ace\n"
                                    "drive_career version=1 event=page page=home\n"
                                    "drive_career version=1 event=page page=regions\n"
                                    "drive_career version=1 event=page page=events:Europe\n"
                                    "drive_career version=1 event=page page=details:0\n"
                                    "drive_career version=1 event=page page=cars:0\n"
                                    "drive_career version=1 event=page page=event\n"
                                    "drive_career version=1 event=go event_id=1 race=1 "
                                    "route=tracks/europe/donington/route_0 laps=3 grid="));
  const std::string ini = slurp(data_ / "career-race.ini");
  EXPECT_THAT(ini, HasSubstr("\ncar = lac\n"));
  EXPECT_THAT(ini, HasSubstr("\nlaps = 3\n"));
  EXPECT_THAT(slurp(data_ / "career.save"), HasSubstr("\nteam_founded 1\n"));
}

}  // namespace
