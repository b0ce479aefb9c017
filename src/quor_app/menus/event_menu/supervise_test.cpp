/*
 * Checks the supervision loop with real child processes: a small shell script takes the place of
 * the executable, logs how it was started and exits with the next code from a list. The log then
 * shows which commands ran and in what order. The command builders are also checked directly,
 * without starting anything.
 */
#include "quor_app/menus/event_menu/supervise.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "quor_app/menus/event_menu/spawn_menu.hpp"
#include "quor_fixtures/core/temp_dir.hpp"

namespace quor_app::event_menu {
namespace {

std::string slurp(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// A stand-in for this executable: each start logs its round and arguments, then exits with the
// next code of `codes`.
std::filesystem::path fake_program(const quor_fixtures::TempDir& dir, const std::string& codes) {
  const auto log = dir.path() / "log";
  // The log's line count is the number of this start. With codes "20 21 0" the second start finds
  // two lines, shifts once and exits with 21. The echo has to come before `set`, which replaces
  // the script's own arguments.
  const auto path = dir.write("quor-app",
                              "#!/bin/sh\n"
                              "echo \"round=${QUOR_MENU_ROUND-none} $*\" >> '" + log.string() + "'\n"
                              "n=$(wc -l < '" + log.string() + "')\n"
                              "set -- " + codes + "\n"
                              "shift $((n - 1))\n"
                              "exit $1\n");
  ::chmod(path.c_str(), 0755);
  return path;
}

// Removes the variables the supervisor reads, so that the shell running the tests cannot change
// the commands or the window hand-off. They are not put back afterwards.
struct CleanEnv {
  CleanEnv() {
    for (const char* name : {"QUOR_MENU_AUTO", "QUOR_HANDOFF_OUTER_READY", "QUOR_WINDOW_AT"}) ::unsetenv(name);
  }
};

TEST(MenuSupervisor, MenuGoesToTheRaceAndTheRaceBackToTheNextRound) {
  const CleanEnv clean;
  quor_fixtures::TempDir dir;
  // The menu starts a race (20), the race returns (21), the next round's menu quits (0).
  const auto program = fake_program(dir, "20 21 0");
  // "--route x" is not among the flags passed on, so it appears in none of the logged lines below.
  const std::vector<std::string> args{"--data-dir", "/d", "--route", "x", "--settings", "s.ini"};
  const auto status = supervise_with(program, args);
  ASSERT_TRUE(status) << status.error();
  EXPECT_EQ(*status, 0);
  // The race has no round, and its second "--settings" follows the shared one. "/d" reaches it
  // both as a shared flag and as the folder of the profile.
  EXPECT_EQ(slurp(dir.path() / "log"),
            "round=0 --menu-screen --data-dir /d --settings s.ini\n"
            "round=none --data-dir /d --settings s.ini --settings /d/event-menu.ini --from-menu\n"
            "round=1 --menu-screen --data-dir /d --settings s.ini\n");
}

TEST(MenuSupervisor, AnyOtherCodeEndsTheSupervisionWithIt) {
  const CleanEnv clean;
  for (const char* code : {"0", "3", "1"}) {
    // A new folder for each code, since a log left from the previous one would shift the script to
    // a code that does not exist.
    quor_fixtures::TempDir dir;
    const auto status = supervise_with(fake_program(dir, code), {});
    ASSERT_TRUE(status) << status.error();
    EXPECT_EQ(*status, std::stoi(code));
  }
  // A race that stops with an error ends the menu's round too.
  quor_fixtures::TempDir dir;
  const auto status = supervise_with(fake_program(dir, "20 1"), {});
  ASSERT_TRUE(status);
  EXPECT_EQ(*status, 1);
}

TEST(MenuSupervisor, TheRaceOfAnUnattendedMenuIsBoundedByItsTicks) {
  const CleanEnv clean;
  ::setenv("QUOR_MENU_AUTO", "300", 1);
  // `race` reads QUOR_MENU_AUTO when it is called, so it has to run between setting and unsetting
  // the variable.
  const auto race = children("/bin/quor", {"--game-root", "/g"}).race();
  ::unsetenv("QUOR_MENU_AUTO");
  EXPECT_EQ(race.args.back(), "300");
  EXPECT_EQ(race.args[race.args.size() - 2], "--drive-ticks");
}

TEST(SpawnMenu, OnlyABackToTheMenuHasAScreenAfterIt) {
  // Includes 20, a code the supervisor does act on: it starts a race there, while `spawn_menu`
  // accepts 21 alone.
  for (const std::uint8_t code : {0, 3, 20}) {
    const auto spawned = spawn_menu(code, std::nullopt);
    ASSERT_FALSE(spawned);
    EXPECT_EQ(spawned.error(), "no screen follows exit code " + std::to_string(code));
  }
  const auto command = menu_command("/bin/quor", {"--drive", "--game-root", "/g", "--settings", "s.ini", "--aa", "smaa"},
                                    "/tmp/x/m.ready", std::nullopt);
  // "--drive" and the "--settings" pair are dropped here, though the supervisor's children do
  // receive "--settings".
  EXPECT_EQ(command.args, (std::vector<std::string>{"--menu", "--game-root", "/g", "--aa", "smaa"}));
  ASSERT_EQ(command.env.size(), 2u);
  EXPECT_EQ(command.env[0], (std::pair<std::string, std::optional<std::string>>{"QUOR_HANDOFF_OUTER_READY", "/tmp/x/m.ready"}));
  // An empty value stands for removing the variable, not for setting it to an empty text.
  EXPECT_EQ(command.env[1], (std::pair<std::string, std::optional<std::string>>{"QUOR_WINDOW_AT", std::nullopt}));
  // The refused codes above and building a command leave no background menu behind.
  EXPECT_FALSE(take_menu_process());
}

}  // namespace
}  // namespace quor_app::event_menu
