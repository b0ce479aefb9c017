#pragma once

#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "quor_app/core/result.hpp"

namespace quor_engine {
class App;
}

// The process entry: which of the executable's modes runs, and how its outcome becomes the
// process status.
namespace quor_app::entry {

using Args = std::vector<std::string>;
using Status = Result<int>;  // an exit code, or the message of a failure
using Done = Result<>;

// The modes the entry dispatches to. The process runs with modes(); tests give doubles.
struct Modes {
  std::function<Done(const Args&)> coverage_probe;      // "--coverage-sample-probe" anywhere
  std::function<Status(const Args&)> menu_supervisor;   // "--menu" with QUOR_FRONT_END=processes
  std::function<Status(const Args&)> front_end_host;    // "--menu" otherwise
  std::function<Status(const Args&)> career_supervisor; // "--career"
  std::function<Done(const Args&)> list_routes;         // "--menu-routes"
  std::function<Done(const Args&)> speech_files;        // "--speech-files"
  std::function<Done(const Args&)> menu_screen;         // "--menu-screen" anywhere
  std::function<Done(const Args&)> career_screen;       // "--career-screen" anywhere
  // The race or viewer application; null when a one-shot mode did its work.
  std::function<Result<std::unique_ptr<quor_engine::App>>(const Args&, bool hosted)> race_app;
  std::function<Status(const Args&)> menu_after;        // the menu after a race that returns there
};

// This build's modes. Those whose subsystems are not built yet fail with a message saying that
// the mode is not available in this build.
Modes modes();

// Vets and dispatches the arguments (without the program name) and returns the process status.
// Failures are written to standard error as "quor-app: {message}" (a coverage-probe failure as
// "quor-app coverage probe: {message}") and give 1. A race application that ends with 21 and
// does not return to the menu ends the process with 21 at once, without dropping it.
int run(const Args& args, const Modes& modes);

}  // namespace quor_app::entry

namespace quor_app {

// The executable's only entry: the compute pool first, then the dispatch with this build's modes.
int main(int argc, char** argv);

}  // namespace quor_app
