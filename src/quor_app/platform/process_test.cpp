/*
 * Runs real shell commands through Child and Command and checks the exit codes, the answers after
 * reaping, the start error and the environment that the child sees.
 */
#include "quor_app/platform/process.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <thread>

namespace {

using quor_app::process::Child;
using quor_app::process::Command;

TEST(Process, ExitCodesSignalsAndPolling) {
  auto ok = Child::spawn(Command{"sh", {"-c", "exit 7"}, {}});
  ASSERT_TRUE(ok) << ok.error();
  EXPECT_EQ(ok->wait(), 7);
  EXPECT_EQ(ok->wait(), 7);  // a reaped child keeps its code
  EXPECT_EQ(ok->poll().value(), std::optional<std::int32_t>(7));

  // The shell ends itself by SIGTERM, so there is no exit status and the code is 1.
  auto signalled = Child::spawn(Command{"sh", {"-c", "kill -TERM $$"}, {}});
  ASSERT_TRUE(signalled);
  EXPECT_EQ(signalled->wait(), 1);

  auto running = Child::spawn(Command{"sleep", {"30"}, {}});
  ASSERT_TRUE(running);
  // The sleep outlasts the test, so poll finds it running and gives an empty optional, not an
  // error.
  EXPECT_EQ(running->poll().value(), std::optional<std::int32_t>());
  EXPECT_TRUE(running->kill());
  EXPECT_EQ(running->wait(), 1);
  EXPECT_TRUE(running->kill());  // already reaped: nothing to do

  auto missing = Child::spawn(Command{"/nonexistent/quor-program", {}, {}});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "cannot start /nonexistent/quor-program: No such file or directory");
}

TEST(Process, VariablesAreSetAndRemovedOverTheInheritedOnes) {
  ::setenv("QUOR_PROCESS_TEST_KEPT", "kept", 1);
  ::setenv("QUOR_PROCESS_TEST_GONE", "gone", 1);
  // ${NAME+x} expands to x even for an empty variable, so test -z passes only when the name is
  // really gone.
  Command command{"sh", {"-c", R"(test "$QUOR_PROCESS_TEST_KEPT" = kept && test -z "${QUOR_PROCESS_TEST_GONE+x}" &&
                                 test "$QUOR_PROCESS_TEST_NEW" = "b")"},
                  {}};
  // The second set of the same name replaces the first, so the shell must see b.
  command.remove("QUOR_PROCESS_TEST_GONE").set("QUOR_PROCESS_TEST_NEW", "a").set("QUOR_PROCESS_TEST_NEW", "b");
  auto child = Child::spawn(std::move(command));
  ASSERT_TRUE(child);
  EXPECT_EQ(child->wait(), 0);
  ::unsetenv("QUOR_PROCESS_TEST_KEPT");
  ::unsetenv("QUOR_PROCESS_TEST_GONE");
}

}  // namespace
