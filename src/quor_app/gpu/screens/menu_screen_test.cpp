/*
 * Runs the whole program as a child process and judges it from outside, by its exit code, its two
 * output streams and the files it leaves in its data directory. The fixture writes one sample
 * installation for the suite, and its run method starts the program through a shell, waits for it
 * to end and returns what was captured. All runs use the same working folder, so each one's
 * streams are read before the next starts.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "quor_app/platform/process.hpp"
#include "quor_app/testing/pictures.hpp"
#include "quor_app/transition/handoff.hpp"
#include "quor_engine/gpu/testing/gpu_harness.hpp"
#include "quor_fixtures/core/temp_dir.hpp"
#include "quor_fixtures/install/sample_install.hpp"

// The Race Day screen of the program, unattended (QUOR_MENU_AUTO) on the sample: round 0 starts
// the chosen event, writing its choice and race profile, and ends with 20; a later round quits.
namespace {

using quor_app::test::have_display;

namespace transition = quor_app::transition;

// A file that cannot be opened yields an empty string, so a missing output shows up as a failed
// match in the test.
std::string slurp(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

struct Outcome {
  // Stays -1 when the child could not be started or gave no exit code, a value no test here
  // expects.
  std::int32_t code = -1;
  std::string out;
  std::string err;
};

class MenuScreen : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new quor_fixtures::TempDir();
    ASSERT_TRUE(quor_fixtures::sample_install::write(sample()));
  }
  static void TearDownTestSuite() { delete dir_; }
  static std::filesystem::path sample() { return dir_->path() / "sample"; }

  Outcome run(const std::filesystem::path& data, const char* round, std::filesystem::path root = sample()) {
    const auto work = dir_->folder("work");
    // The shell takes the program as $0, the working folder as $1, the game root as $2 and the
    // data directory as $3, so paths with spaces survive. The cd comes first so that both streams
    // land in the working folder, and exec puts the program in the shell's place, so the exit code
    // waited for is its own.
    quor_app::process::Command command{
        "/bin/sh",
        {"-c", "cd \"$1\" && exec \"$0\" --menu-screen --game-root \"$2\" --data-dir \"$3\" >stdout 2>stderr",
         QUOR_APP_EXE, work.string(), root.string(), data.string()},
        {}};
    command.set("QUOR_MENU_AUTO", "300").set("QUOR_MENU_ROUND", round).set("QUOR_AUDIO", "off");
    command.set("HOME", work.string()).set("LP_NUM_THREADS", "2");
#if defined(__SANITIZE_ADDRESS__)
    // The window's platform libraries (dbus) leak at exit in the sanitized build: the exit code
    // is what the test reads, not their leaks.
    command.set("ASAN_OPTIONS", "detect_leaks=0");
#endif
    // Handoff variables inherited from the environment of the test run are taken out, so they
    // cannot change how the child starts.
    for (const char* name : {transition::go_variable, transition::ready_variable, transition::show_variable,
                             transition::window_at_variable, transition::outer_ready_variable}) {
      command.remove(name);
    }
    auto child = quor_app::process::Child::spawn(std::move(command));
    EXPECT_TRUE(child) << child.error();
    Outcome r;
    if (!child) return r;
    const auto code = child->wait();
    r.code = code.value_or(-1);
    r.out = slurp(work / "stdout");
    r.err = slurp(work / "stderr");
    return r;
  }

  static quor_fixtures::TempDir* dir_;
};
quor_fixtures::TempDir* MenuScreen::dir_ = nullptr;

TEST_F(MenuScreen, RoundZeroStartsTheEventAndWritesItsFiles) {
  if (!have_display()) GTEST_SKIP() << "no display";
  {
    QUOR_TEST_DEVICE(device);
    (void)device;
  }
  const auto data = dir_->folder("data-go");
  const Outcome r = run(data, "0");
  ASSERT_EQ(r.code, 20) << r.out << r.err;
  EXPECT_THAT(r.out, testing::HasSubstr("game_root path=" + sample().string() + "\n"));
  // The newlines at both ends pin a whole line: nothing may stand before its first word or after
  // its last.
  EXPECT_THAT(r.out, testing::HasSubstr("\ndrive_event_menu version=1 event=open types=race:1x1,time_trial:1x1,gt1:1x1\n"));
  EXPECT_THAT(r.out, testing::HasSubstr("\ndrive_input device=auto pad_preset=actionMapPreset4 menu=on\n"));
  EXPECT_THAT(r.out, testing::HasSubstr("\ndrive_event_menu version=1 event=go type=race "
                                        "route=tracks/europe/donington/route_0 car=lac laps=3 opponents=11 time=0 "
                                        "subroute=0\n"));
  EXPECT_THAT(slurp(data / "settings.ini"), testing::HasSubstr("[event]\ntype = race\n"));
  EXPECT_THAT(slurp(data / "event-menu.ini"),
              testing::StartsWith("# Written by the event menu (docs/EVENT_MENU); chosen again in the menu.\n[game]\n"));
}

TEST_F(MenuScreen, ALaterRoundQuitsWithoutStartingAnything) {
  if (!have_display()) GTEST_SKIP() << "no display";
  {
    QUOR_TEST_DEVICE(device);
    (void)device;
  }
  const Outcome quit = run(dir_->folder("data-quit"), "1");
  EXPECT_EQ(quit.code, 0) << quit.out << quit.err;
  EXPECT_THAT(quit.out, testing::HasSubstr("\ndrive_event_menu version=1 event=quit\n"));
  // The folder name has to match the one given to run above, or the file's absence would prove
  // nothing.
  EXPECT_FALSE(std::filesystem::exists(dir_->path() / "data-quit/event-menu.ini"));
}

// An installation with nothing the menu can run ends the screen before its window, naming it.
TEST_F(MenuScreen, AnInstallationWithoutARunnableEventIsRefused) {
  const auto empty = dir_->folder("empty-game");
  const Outcome r = run(dir_->folder("data-empty"), "0", empty);
  // Exit code 1 sets a refusal apart from 20 for a started event and 0 for a quit.
  EXPECT_EQ(r.code, 1) << r.out << r.err;
  EXPECT_THAT(r.err, testing::HasSubstr("no event can run with the game data in " + empty.string() +
                                        " (docs/EVENT_MENU)"));
}

}  // namespace
