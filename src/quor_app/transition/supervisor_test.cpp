/*
 * Tests the supervisor with real processes: a helper program is given a list of steps such as
 * logging its variables, writing a go message or exiting with a code. The fixture's `run` starts
 * the first child and answers the supervisor's requests from the `next` table, while `asked`
 * records the codes. The tests then compare the returned status, the recorded codes and the files
 * the children left, so `next` must be filled before `run` is called.
 */
#include "quor_app/transition/supervisor.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "quor_fixtures/core/temp_dir.hpp"

namespace {

namespace transition = quor_app::transition;
using quor_app::process::Command;

// A file that does not exist reads as an empty string, so a child that did not log shows up as a
// failed comparison.
std::string slurp(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// The variables a child logged: name to value, "unset" for a removed one.
std::map<std::string, std::string> logged(const std::filesystem::path& log) {
  std::map<std::string, std::string> out;
  std::istringstream in(slurp(log));
  // Reading stops at the first "---". The line QUOR_WINDOW_AT=-10,20 gives the value -10,20; only
  // the first = splits, so a value may contain more of them. " unset" is the 6 characters cut off
  // below.
  for (std::string line; std::getline(in, line) && line != "---";) {
    if (const auto eq = line.find('='); eq != std::string::npos) {
      out[line.substr(0, eq)] = line.substr(eq + 1);
    } else if (line.ends_with(" unset")) {
      out[line.substr(0, line.size() - 6)] = "unset";
    }
  }
  return out;
}

Command child(std::vector<std::string> steps) { return Command{QUOR_HANDOFF_CHILD_EXE, std::move(steps), {}}; }

// The supervisor in a temporary folder of the test's own, with the successors by exit code
// given as a table (each used once); the codes asked for are kept.
class Supervisor : public ::testing::Test {
 protected:
  // The supervisor takes its temporary folder from TMPDIR, so its markers land in tmp_. The
  // children's logs go to `dir` instead, which lets a test demand that tmp_ is empty afterwards.
  // The hand-off variables are cleared so that a value seen in a log comes from the supervisor and
  // not from the shell.
  void SetUp() override {
    if (const char* old = std::getenv("TMPDIR")) old_tmp_ = old;
    ::setenv("TMPDIR", tmp_.path().c_str(), 1);
    for (const char* name : {"QUOR_HANDOFF_GO", "QUOR_HANDOFF_READY", "QUOR_HANDOFF_SHOW", "QUOR_HANDOFF_OUTER_READY",
                             "QUOR_WINDOW_AT"}) {
      ::unsetenv(name);
    }
  }
  void TearDown() override {
    if (old_tmp_) {
      ::setenv("TMPDIR", old_tmp_->c_str(), 1);
    } else {
      ::unsetenv("TMPDIR");
    }
  }

  quor_app::Result<std::uint8_t> run(Command first, std::optional<std::string> at = std::nullopt,
                                     std::optional<std::filesystem::path> outer = std::nullopt) {
    return transition::run_supervised_from(std::move(first), std::move(at), std::move(outer),
                                           [this](std::int32_t code) -> std::optional<Command> {
                                             // Recorded before the lookup, so the code that ends
                                             // the run is in the list as well.
                                             asked.push_back(code);
                                             auto it = next.find(code);
                                             if (it == next.end()) return std::nullopt;
                                             Command command = it->second;
                                             // Erased after use: a code that comes up a second
                                             // time ends the run instead of looping.
                                             next.erase(it);
                                             return command;
                                           });
  }
  std::filesystem::path file(const char* name) const { return dir.path() / name; }

  quor_fixtures::TempDir dir;
  std::map<std::int32_t, Command> next;
  std::vector<std::int32_t> asked;

 private:
  quor_fixtures::TempDir tmp_;
  std::optional<std::string> old_tmp_;

 protected:
  const std::filesystem::path& tmp() const { return tmp_.path(); }
};

TEST_F(Supervisor, GoMessagesStartTheSuccessorAtTheOldWindowsPlace) {
  struct Case {
    const char* go;
    const char* window_at;  // what B is given
  };
  // The first message has a code and a position, one coordinate negative; the second has only a
  // code. The third has a single coordinate, which still hands over but gives B no position.
  for (const Case& c : {Case{"7 -10 20\\n", "-10,20"}, Case{"7\\n", "unset"}, Case{"7 5\\n", "unset"}}) {
    std::filesystem::remove(file("a.log"));
    std::filesystem::remove(file("b.log"));
    next.clear();
    asked.clear();
    next.emplace(7, child({"log", file("b.log").string(), "ready", "exit", "0"}));
    const auto status = run(child({"log", file("a.log").string(), "go", c.go, "wait-ready", "exit", "7"}));
    ASSERT_TRUE(status) << status.error();
    EXPECT_EQ(*status, 0) << c.go;
    EXPECT_EQ(asked, (std::vector<std::int32_t>{7, 0})) << c.go;  // A's own exit is no new request
    const auto a = logged(file("a.log"));
    const auto b = logged(file("b.log"));
    EXPECT_EQ(a.at("QUOR_HANDOFF_SHOW"), "unset");
    EXPECT_EQ(a.at("QUOR_WINDOW_AT"), "unset");
    // A was started without an outer ready path and so without this variable; B gets it because it
    // takes over from a window.
    EXPECT_EQ(b.at("QUOR_HANDOFF_SHOW"), "1") << c.go;
    // A waits for the file that B marks, so both must be given the same path.
    EXPECT_EQ(b.at("QUOR_HANDOFF_READY"), a.at("QUOR_HANDOFF_READY"));
    EXPECT_EQ(b.at("QUOR_HANDOFF_GO"), a.at("QUOR_HANDOFF_GO"));
    EXPECT_EQ(b.at("QUOR_WINDOW_AT"), c.window_at) << c.go;
    EXPECT_EQ(b.at("QUOR_HANDOFF_OUTER_READY"), "unset");
    // Nothing is left in the temporary folder.
    EXPECT_TRUE(std::filesystem::is_empty(tmp())) << c.go;
  }
}

TEST_F(Supervisor, AMessageThatIsNotANumberWaitsForARewrite) {
  // B logs whether the file "rewritten" exists. A touches it only after its unreadable first
  // message has lain there for 300 ms, about six polls, so finding it shows that B was started by
  // the second message.
  next.emplace(7, child({"exists", file("rewritten").string(), file("b.log").string(), "ready"}));
  const auto status = run(child({"go", "x 1 2\\n", "sleep", "300", "touch", file("rewritten").string(), "go", "7\\n",
                                 "wait-ready", "exit", "7"}));
  ASSERT_TRUE(status) << status.error();
  EXPECT_EQ(slurp(file("b.log")), file("rewritten").string() + " exists\n");
  EXPECT_EQ(asked, (std::vector<std::int32_t>{7, 0}));
}

TEST_F(Supervisor, ANewChildThatDiesFirstTakesTheOldOneWithIt) {
  // B exits with 3 during the overlap, while A hangs and would not end by itself. The supervisor
  // has to kill A, then ask about code 3; the table has no entry for it, so 3 is the result.
  next.emplace(7, child({"exit", "3"}));
  const auto status = run(child({"pid", file("a.pid").string(), "go", "7\\n", "hang"}));
  ASSERT_TRUE(status) << status.error();
  EXPECT_EQ(*status, 3);
  EXPECT_EQ(asked, (std::vector<std::int32_t>{7, 3}));
  const pid_t a = std::stoi(slurp(file("a.pid")));
  // Killed and reaped: no such process, not even a zombie.
  EXPECT_EQ(::kill(a, 0), -1);
  EXPECT_EQ(errno, ESRCH);
}

TEST_F(Supervisor, ASignalReachesTheSuccessorAsCodeOne) {
  // A child ended by a signal has no exit code of its own; it is looked up as 1, and the 4 of its
  // successor is returned.
  next.emplace(1, child({"exit", "4"}));
  const auto status = run(child({"kill-self"}));
  ASSERT_TRUE(status) << status.error();
  EXPECT_EQ(*status, 4);
  EXPECT_EQ(asked, (std::vector<std::int32_t>{1, 4}));
}

TEST_F(Supervisor, AnOuterReadyPathGoesToTheFirstChildAndIsMarkedAtTheEnd) {
  const auto outer = file("outer.ready");
  // Neither child has a "ready" step, so the outer file read at the end can only have been written
  // by the supervisor, after the first child's exit.
  next.emplace(0, child({"log", file("b.log").string(), "exit", "5"}));
  const auto status = run(child({"log", file("a.log").string(), "exit", "0"}), "30,40", outer);
  ASSERT_TRUE(status) << status.error();
  EXPECT_EQ(*status, 5);
  const auto a = logged(file("a.log"));
  const auto b = logged(file("b.log"));
  EXPECT_EQ(a.at("QUOR_HANDOFF_READY"), outer.string());
  EXPECT_EQ(a.at("QUOR_HANDOFF_SHOW"), "1");
  EXPECT_EQ(a.at("QUOR_WINDOW_AT"), "30,40");
  // After an ordinary exit the supervisor's own ready file is used, and no position.
  EXPECT_NE(b.at("QUOR_HANDOFF_READY"), outer.string());
  EXPECT_EQ(std::filesystem::path(b.at("QUOR_HANDOFF_READY")).parent_path(),
            std::filesystem::path(b.at("QUOR_HANDOFF_GO")).parent_path());
  EXPECT_EQ(b.at("QUOR_HANDOFF_SHOW"), "unset");
  EXPECT_EQ(b.at("QUOR_WINDOW_AT"), "unset");
  EXPECT_EQ(slurp(outer), "ready\n");
}

TEST_F(Supervisor, TheMarkersLieInAPrivateFolderAndPlantedLinksAreNotFollowed) {
  // Someone has put links where markers of a shared folder would be.
  const auto victim = dir.write("victim", "kept");
  // The supervisor runs inside this process, so getpid gives the prefix it will use.
  const std::string base = "quor-handoff-" + std::to_string(::getpid());
  for (const char* extension : {".goready", ".ready"}) std::filesystem::create_symlink(victim, tmp() / (base + extension));
  next.emplace(7, child({"ready", "exit", "0"}));
  const auto status = run(child({"mode", file("mode").string(), "log", file("a.log").string(), "go", "7\\n",
                                 "wait-ready", "exit", "7"}));
  ASSERT_TRUE(status) << status.error();
  EXPECT_EQ(slurp(file("mode")), "700\n");
  const auto a = logged(file("a.log"));
  const std::filesystem::path folder = std::filesystem::path(a.at("QUOR_HANDOFF_GO")).parent_path();
  EXPECT_EQ(folder.parent_path(), tmp());
  EXPECT_THAT(folder.filename().string(), testing::StartsWith(base + "-"));
  EXPECT_EQ(slurp(victim), "kept");
  // The links bear the marker names but lie directly in the temporary folder, outside the run's
  // own, so they must still be there.
  for (const char* extension : {".goready", ".ready"}) EXPECT_TRUE(std::filesystem::is_symlink(tmp() / (base + extension)));
  EXPECT_FALSE(std::filesystem::exists(folder));  // gone at the end

  // An outer marker is created anew too: a link planted there is refused, not written through.
  const auto planted = file("planted.ready");
  std::filesystem::create_symlink(victim, planted);
  next.clear();
  // Marking the outer file fails here, yet the run must succeed: the supervisor drops the result
  // of that write.
  ASSERT_TRUE(run(child({"exit", "0"}), std::nullopt, planted));
  EXPECT_EQ(slurp(victim), "kept");
}

TEST_F(Supervisor, AStartFailureIsTheError) {
  // The error comes from the first start, before any polling, and must name both the program and
  // the system's reason.
  const auto status = run(Command{"/nonexistent/quor-child", {}, {}});
  ASSERT_FALSE(status);
  EXPECT_EQ(status.error(), "cannot start /nonexistent/quor-child: No such file or directory");
}

}  // namespace
