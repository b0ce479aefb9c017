/*
 * Turns the argument list into one mode and that mode's outcome into the process status. The
 * arguments are vetted first, then matched against the coverage probe, the modes named by the
 * first argument and the two screen modes; whatever is left goes to the race application. Modes
 * are reached through the table passed in, so the dispatch does not depend on which
 * implementations fill it. A race that ends with 21 either ends the process at once or, after the
 * application is dropped, goes on to the menu with a reduced set of flags.
 */
#include "quor_app/entry.hpp"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "quor_app/audio/speech_sound.hpp"
#include "quor_app/front_end_host/host.hpp"
#include "quor_app/menus/career_screen/screen_app.hpp"
#include "quor_app/menus/career_screen/supervisor.hpp"
#include "quor_app/menus/event_menu/launcher_flags.hpp"
#include "quor_app/menus/event_menu/route_listing.hpp"
#include "quor_app/menus/event_menu/screen_app.hpp"
#include "quor_app/menus/event_menu/supervise.hpp"
#include "quor_base/result.hpp"
#include "quor_app/settings/game_root.hpp"
#include "quor_app/platform/mobile.hpp"
#include "quor_app/race/tick/driving.hpp"
#include "quor_app/race/race_app.hpp"
#include "quor_app/settings/settings.hpp"
#include "quor_app/transition/handoff.hpp"
#include "quor_app/effects/smoke_boundary/native_diagnostic.hpp"
#include "quor_app/trials/coverage_probe/coverage_probe_entry.hpp"
#include "quor_base/env.hpp"
#include "quor_base/text/text.hpp"
#include "quor_base/trace.hpp"
#include "quor_engine/app/app.hpp"

namespace quor_app::entry {
namespace {

// Returning the status lets a caller report and leave in one statement, so a failure cannot be
// printed without also giving 1.
int fail(std::string_view message) {
  quor_base::trace::error_line("quor-app: " + std::string(message));
  return 1;
}

int status_of(const Status& status) {
  if (!status) return fail(status.error());
  // Keeps the low eight bits: 7 stays 7, 260 becomes 4 and -1 becomes 255.
  return *status & 0xFF;
}

int done_of(const Done& done) {
  if (!done) return fail(done.error());
  return 0;
}

// Matches whole arguments exactly, so "--menu-screens" does not count as "--menu-screen".
bool any(const Args& args, std::string_view word) { return std::ranges::find(args, word) != args.end(); }

Args without(const Args& args, std::string_view word) {
  Args rest;
  for (const auto& arg : args) {
    if (arg != word) rest.push_back(arg);
  }
  return rest;
}

std::string unavailable(std::string_view mode, std::string_view piece) {
  return std::string(mode) + " is not available in this build: " + std::string(piece) + " is not built yet";
}

template <class R>
std::function<R(const Args&)> not_available(std::string_view mode, std::string_view piece) {
  return [message = unavailable(mode, piece)](const Args&) -> R { return std::unexpected(message); };
}

void mark_outer_ready() {
  const auto marker = quor_base::env::var(transition::outer_ready_variable);
  // With the variable unset or empty there is no marker to write.
  if (!marker || marker->empty()) return;
  std::error_code error;
  // Looks at the path itself and does not follow a link, so even a dangling link counts as
  // existing and is left alone. A failed lookup does not throw; it reads as absent and the write
  // is tried.
  if (std::filesystem::exists(std::filesystem::symlink_status(*marker, error))) return;
  (void)transition::write_marker(*marker, transition::ready_text);
}

}  // namespace

Modes modes() {
  Modes m;
  m.coverage_probe = [](const Args& args) -> Done { return coverage_probe_entry::run(args); };
  m.menu_supervisor = [](const Args& args) -> Status {
    // A failure returns from the lambda here with its message; a success widens the 8-bit code to
    // the int that Status holds.
    QUOR_TRY(const std::uint8_t code, event_menu::supervise(args));
    return code;
  };
  m.front_end_host = [](const Args& args) -> Status {
    QUOR_TRY(const std::uint8_t code, front_end_host::run(args));
    return code;
  };
  m.career_supervisor = [](const Args& args) -> Status { return career_screen::supervise(args); };
  m.list_routes = [](const Args& args) { return event_menu::list_routes(args); };
  m.speech_files = [](const Args& args) { return speech_sound::list_files(args); };
  m.menu_screen = [](const Args& args) { return event_menu::screen(args); };
  m.career_screen = [](const Args& args) { return career_screen::screen(args); };
  m.race_app = [](const Args& args, bool hosted) { return quor_app::race_app(args, hosted); };
  m.menu_after = [](const Args& args) -> Status {
    QUOR_TRY(const std::uint8_t code, event_menu::menu_after(args));
    return code;
  };
  return m;
}

int run(const Args& args, const Modes& modes) {
  if (auto refused = smoke_boundary::native_diagnostic::validate_entry_args(args)) return fail(*refused);

  if (!args.empty()) {
    // Tested before the first argument, so "--menu --coverage-sample-probe p" runs the probe. The
    // probe gets the full list, its own option included.
    if (any(args, "--coverage-sample-probe")) {
      if (auto probed = modes.coverage_probe(args); !probed) {
        quor_base::trace::error_line("quor-app coverage probe: " + probed.error());
        return 1;
      }
      return 0;
    }
    const std::string& first = args.front();
    const Args rest(args.begin() + 1, args.end());
    if (first == "--menu") {
      const auto front_end = quor_base::env::var("QUOR_FRONT_END");
      // Only the exact value "processes" picks the supervisor; unset or "process" gives the front
      // end host.
      const Status status = front_end == std::optional<std::string>("processes") ? modes.menu_supervisor(rest)
                                                                                : modes.front_end_host(rest);
      // A race that started this menu waits for its first window: a menu that fails shows none,
      // so its marker is written here and the race ends at once instead of at its time limit.
      if (!status) mark_outer_ready();
      return status_of(status);
    }
    if (first == "--career") return status_of(modes.career_supervisor(rest));
    if (first == "--menu-routes") return done_of(modes.list_routes(rest));
    if (first == "--speech-files") return done_of(modes.speech_files(rest));
    // Every occurrence of the option is removed: "x --menu-screen y --menu-screen" hands on "x y".
    if (any(args, "--menu-screen")) return done_of(modes.menu_screen(without(args, "--menu-screen")));
    if (any(args, "--career-screen")) return done_of(modes.career_screen(without(args, "--career-screen")));
  }

  // These go to the menu after the race, without the settings pair: "--game-root /g --settings
  // s.ini" leaves "--game-root /g".
  const Args flags = event_menu::launcher_menu_flags(args);
  auto built = modes.race_app(args, false);
  if (!built) return fail(built.error());
  // A null application is a success with nothing to run, and control falls to the menu check
  // below.
  if (std::unique_ptr<quor_engine::App> app = std::move(*built)) {
    const bool to_menu = app->world().contains_resource<LauncherToMenu>();
    const std::uint8_t code = app->run();
    // A drive that stopped on a failure says which, where and when, whatever ran it.
    std::optional<StopCause> stopped;
    // Copied out because the world that holds the resource goes away with the application.
    if (const auto* driving = app->world().resource<Driving>()) stopped = driving->stop_cause;
    if (code == 21 && !to_menu) {
      // Pending output is written before the exit handlers run. std::exit does not unwind this
      // frame, so the application's destructor is not called.
      std::fflush(nullptr);
      std::exit(21);  // the application is not dropped
    }
    // The application must be gone before the menu starts below, so whatever its destructor prints
    // or releases comes first.
    app.reset();
    if (code == 21) {
      event_menu::set_menu_after();
    } else if (code != 0 && stopped) {
      // The stop cause is reported only for a nonzero code other than 21; without one, a code such
      // as 3 or 20 gives the general message and status 1.
      return fail("the drive paused at tick " + quor_base::text::plain(stopped->tick) + ": " + stopped->message);
    } else if (code != 0) {
      return fail("renderer exited with an error");
    }
  }
  if (event_menu::menu_after_set()) return status_of(modes.menu_after(flags));
  return 0;
}

}  // namespace quor_app::entry

namespace quor_app {

int main(int argc, char** argv) {
  mobile::init_threads();
  entry::Args args;
  for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
  return entry::run(args, entry::modes());
}

}  // namespace quor_app
