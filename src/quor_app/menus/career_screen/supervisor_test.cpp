/*
 * Tests the loop that runs the career screen and its races as child processes, the choice of the
 * next command, and the parsing of the automation text. The supervisor tests start a real shell
 * script as the child: it logs how it was started and exits with a code from a prepared list, so a
 * test fixes the codes up front and compares the log afterwards. The chooser is tested without a
 * process, by handing it exit codes directly. The environment variable QUOR_CAREER_AUTO belongs to
 * the whole process, so the fixture clears it around each of its tests.
 */
#include "quor_app/menus/career_screen/supervisor.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "quor_fixtures/core/temp_dir.hpp"

namespace {

namespace cs = quor_app::career_screen;
using Kind = cs::Automation::Kind;

std::string slurp(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// A stub child: logs its arguments (and whether a race result is there when it starts), then
// exits with the next code of its list.
class Stub {
 public:
  // The codes file holds one exit code per line. Each run takes the first line and moves the rest
  // back, so {22, 21, 0} gives 22, then 21, then 0; once the list is used up, the script exits
  // with 0.
  explicit Stub(std::vector<int> codes) {
    data_ = dir_.folder("data");
    std::string list;
    for (const int c : codes) list += std::to_string(c) + "\n";
    dir_.write("codes", list);
    // "$*" joins the arguments with spaces, so one start makes one log line. The test -e also
    // holds for a directory, which the undeletable-result test relies on.
    exe_ = dir_.write("child.sh",
                      "#!/bin/sh\n"
                      "d='" + dir_.path().string() + "'\n"
                      "printf '%s\\n' \"$*\" >> \"$d/log\"\n"
                      "if [ -e \"$d/data/career-race.result\" ]; then echo result-present >> \"$d/log\"; fi\n"
                      "code=$(head -n 1 \"$d/codes\")\n"
                      "tail -n +2 \"$d/codes\" > \"$d/codes.next\" && mv \"$d/codes.next\" \"$d/codes\"\n"
                      "exit \"${code:-0}\"\n");
    ::chmod(exe_.c_str(), 0755);
  }
  const std::filesystem::path& exe() const { return exe_; }
  const std::filesystem::path& data() const { return data_; }
  std::string log() const { return slurp(dir_.path() / "log"); }

 private:
  quor_fixtures::TempDir dir_;
  std::filesystem::path exe_;
  std::filesystem::path data_;
};

// Clearing before a test shuts out a value from the caller's environment; clearing after keeps one
// test's value from reaching the next.
class Supervise : public ::testing::Test {
 protected:
  void SetUp() override { ::unsetenv("QUOR_CAREER_AUTO"); }
  void TearDown() override { ::unsetenv("QUOR_CAREER_AUTO"); }
};

// Code 22 from the screen leads to a race, 21 from the race leads back to the screen, and 0 ends
// the loop. The unknown --bogus is dropped, while the two known options go on to both kinds of
// child.
TEST_F(Supervise, ScreenRaceScreenThenDone) {
  Stub stub({22, 21, 0});
  const std::string d = stub.data().string();
  // The temporary stream closes at the end of this statement, so the text is on disk before the
  // first child starts and logs result-present.
  std::ofstream(stub.data() / "career-race.result") << "stale";
  const auto code = cs::supervise_with(stub.exe(), {"--game-root", "/g", "--bogus", "--data-dir", d});
  ASSERT_TRUE(code) << code.error();
  EXPECT_EQ(*code, 0);
  // The stale result is gone before the race starts; the race's arguments follow the passed-on.
  EXPECT_EQ(stub.log(), "--career-screen --game-root /g --data-dir " + d + "\nresult-present\n" +
                            "--game-root /g --data-dir " + d + " --settings " + d + "/career-race.ini --from-menu" +
                            " --career-result " + d + "/career-race.result\n" +
                            "--career-screen --game-root /g --data-dir " + d + "\n");
}

// The failed deletion comes back as an error that names the path. Only the first screen is logged,
// so the codes 21 and 0 are not used.
TEST_F(Supervise, AResultThatCannotBeDeletedStartsNoRace) {
  Stub stub({22, 21, 0});
  const std::string d = stub.data().string();
  // The inner folder keeps the directory from being empty, so a removal that accepts empty
  // directories fails too.
  std::filesystem::create_directories(stub.data() / "career-race.result" / "inside");
  const auto code = cs::supervise_with(stub.exe(), {"--data-dir", d});
  ASSERT_FALSE(code);
  EXPECT_EQ(code.error(), d + "/career-race.result: Is a directory");
  EXPECT_EQ(stub.log(), "--career-screen --data-dir " + d + "\nresult-present\n");
}

// The code is handed back as a value, not as an error. Had the loop gone on, the stub would have
// exited with 0 next and the check for 3 would fail.
TEST_F(Supervise, OtherCodesEndTheCareer) {
  Stub stub({3});
  const auto code = cs::supervise_with(stub.exe(), {"--data-dir", stub.data().string()});
  ASSERT_TRUE(code);
  EXPECT_EQ(*code, 3);
}

TEST_F(Supervise, LaterDataDirWinsATrailingOneIsIgnored) {
  EXPECT_EQ(cs::data_dir_of({"--data-dir", "a", "--data-dir", "b"}), "b");
  EXPECT_EQ(cs::data_dir_of({"--data-dir", "a", "--data-dir"}), "a");
}

// The chooser is built once, while the variable and the settings file change between calls, so the
// expected values hold only if both are looked at anew on each call.
TEST_F(Supervise, AutomatedRacesDriveBoundedTicks) {
  quor_fixtures::TempDir dir;
  const auto d = dir.path();
  cs::Chooser chooser("/bin/quor", d, {});
  // Gives nullopt for no command and an empty list for a command without a bound. Otherwise it
  // copies everything from the flag to the end, so the comparison also proves that the flag and
  // its number come last.
  const auto ticks = [&]() -> std::optional<std::vector<std::string>> {
    const auto command = chooser(22);
    if (!command) return std::nullopt;
    const auto& a = command->args;
    const auto at = std::find(a.begin(), a.end(), "--drive-ticks");
    if (at == a.end()) return std::vector<std::string>{};
    return std::vector<std::string>(at, a.end());
  };
  EXPECT_EQ(ticks(), std::vector<std::string>{});  // unset: no tick bound
  ::setenv("QUOR_CAREER_AUTO", "offer", 1);
  EXPECT_EQ(ticks(), (std::vector<std::string>{"--drive-ticks", "36000"}));  // no settings file
  dir.write("career-race.ini", "[game]\nseries = le_mans\n[drive]\n");
  EXPECT_EQ(ticks(), (std::vector<std::string>{"--drive-ticks", "50000"}));
  // Neither line counts as le_mans here: the first value is longer and the second line ends in a
  // space, so the bound stays at 36000.
  dir.write("career-race.ini", "[game]\nseries = le_mans_2\nseries = le_mans \n");
  EXPECT_EQ(ticks(), (std::vector<std::string>{"--drive-ticks", "36000"}));
  // The match needs neither a section header nor a final newline.
  dir.write("career-race.ini", "series = le_mans");
  EXPECT_EQ(ticks(), (std::vector<std::string>{"--drive-ticks", "50000"}));
  EXPECT_FALSE(chooser(0));
  EXPECT_EQ(chooser(21)->args, std::vector<std::string>{"--career-screen"});
}

// The whole text must match, in lower case and without blanks. Numbers may carry a sign and must
// fit 32 bits: -2147483648 is accepted, 2147483648 is one too large and gives the default result,
// as unset and empty text do.
TEST(Automation, Table) {
  const struct {
    std::optional<std::string_view> text;
    cs::Automation result;
  } cases[] = {
      {std::nullopt, {}},
      {"", {}},
      {"season", {Kind::season, 0}},
      {"offer", {Kind::offer, 0}},
      {"o3", {Kind::offer_choice, 3}},
      {"o+3", {Kind::offer_choice, 3}},
      {"o-2", {Kind::offer_choice, -2}},
      {"o", {}},
      {"o+", {}},
      {"o2147483648", {}},
      {"7", {Kind::number, 7}},
      {"+7", {Kind::number, 7}},
      {"-2147483648", {Kind::number, -2147483648}},
      {"2147483648", {}},
      {" season", {}},
      {"Season", {}},
      {"7 ", {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(cs::automation_of(c.text), c.result) << (c.text ? *c.text : "unset");
  }
}

}  // namespace
