#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string_view>
#include <optional>
#include <string>
#include <vector>

#include "quor_app/menus/pause_menu/pause_menu.hpp"
#include "quor_engine/app/app.hpp"

// The screen a run ends on: the statistics pages once a timed run is complete, the results or
// the drift scoreboard, or, after a wreck, the terminal-damage page; with the confirmations of
// its destructive choices and the slow motion that follows a wreck.
namespace quor_app {
struct Driving;
}

namespace quor_app::post_race {

using pause_menu::Confirm;
using pause_menu::Cue;

// The page a run returns to, and the page a confirmation came from.
enum class Return : std::uint8_t { Results, Scoreboard, Wreck };

struct Stage {
  enum class Kind : std::uint8_t { Hidden, Stats, Results, Scoreboard, Wreck, Confirm };
  Kind kind = Kind::Hidden;
  Confirm confirm = Confirm::Restart;  // on a confirmation
  Return from = Return::Results;       // on a confirmation

  static constexpr Stage hidden() noexcept { return {}; }
  static constexpr Stage of(Kind kind) noexcept { return {kind, Confirm::Restart, Return::Results}; }
  static constexpr Stage confirming(Confirm kind, Return from) noexcept { return {Kind::Confirm, kind, from}; }

  constexpr bool operator==(const Stage& o) const noexcept {
    return kind == o.kind && (kind != Kind::Confirm || (confirm == o.confirm && from == o.from));
  }
};

// The stage of a return page.
Stage stage_of(Return page) noexcept;
// The debug forms the records print: "Results", "Confirm(Restart, Results)".
std::string_view name(Return page) noexcept;
std::string stage_text(const Stage& stage);

// What a page's choice asks of the run.
struct Command {
  enum class Kind : std::uint8_t { Replay, Finalize, Restart, Exit, RetireAndExit, TerminalReplay };
  Kind kind = Kind::Finalize;
  bool full = false;  // a replay: the full one, else the instant one
  bool operator==(const Command&) const = default;
};
// "Replay(Instant)", "Finalize", "RetireAndExit", ...
std::string command_text(const Command& command);

// A page row's action.
enum class Pill : std::uint8_t { Continue, Replay, Quit, Restart, Retire };
struct PillRow {
  std::string_view label;
  Pill pill;
};
// The rows of the results and scoreboard pages, or of the wreck page (race or test drive).
std::span<const PillRow> rows(Return page, bool test_drive) noexcept;

struct PostRace {
  bool wreck_seen = false;
  std::uint64_t wreck_tick = 0;  // the tick the car was first seen wrecked
  bool repeat_active = false;
  std::uint8_t repeat_direction = 0;
  float repeat_timer = 0.0f;
  std::vector<Cue> cues;  // waiting to be sent this frame
  bool settling = false;  // the wreck page's countdown runs
  float settle_timer = 0.0f;
  std::uint32_t cursor = 0;
  std::uint32_t confirm_cursor = 1;  // 0 decline, 1 accept
  std::uint64_t segment = 0;         // the drive's segment when this state was made
  std::uint32_t stat_page = 0;
  float stat_timer = 0.0f;
  float wreck_timer = 0.0f;  // time in a terminal state while the screen is hidden
  Stage stage;
  bool test_drive = false;
  Return return_page = Return::Results;  // Scoreboard for drift events
  bool terminal_request = false;         // a terminal replay is to be asked for this frame

  // Back to a hidden screen for a new run of segment `segment`; the test-drive flag, the return
  // page and the auto-repeat stay.
  void reset(std::uint64_t segment);
};

// The private timer of the unattended continue, and its setting (QUOR_RESULTS_CONTINUE seconds,
// for a scripted drive); `read` is false until the setting is read on the first frame.
struct Unattended {
  std::optional<double> seconds;
  bool read = false;
  double timer = 0.0;
};

// The player car's terminal state, as the run's handling status holds it.
enum class Terminal : std::uint8_t { none, disqualified, wrecked };
Terminal terminal_state(std::uint32_t handling_status) noexcept;

// What the screen reads of the player's car each frame.
struct CarState {
  Terminal terminal = Terminal::none;
  float speed = 0.0f;          // m/s
  float angular_speed = 0.0f;  // rad/s
};
// The car that drives, as its runtime has it.
using CarProbe = std::function<CarState(const Driving&)>;
CarState car_state(const Driving& driving);

// One frame of the screen (see `install`); needs `PostRace`, `Driving`, the input actions and the
// shift queue. `unattended` is the system's own state.
quor_engine::SystemResult update(quor_engine::ecs::World& world, Unattended& unattended,
                                 const CarProbe& probe = car_state);

// The virtual clock's speed `wreck_timer` seconds after a wreck: 0.1 for the first second, then
// min((2 (t - 1))^2 + 0.1, 1).
double slow_motion_speed(float wreck_timer) noexcept;

// The system that slows the virtual clock while the hidden screen's wreck timer runs (0 to 2 s)
// and puts it back to full speed once after.
quor_engine::SystemFn wreck_slow_motion_system();

// Inserts `PostRace` and adds `update` before the pause menu's update and the driving keys, and
// `wreck_slow_motion`, the pages' `spawn` and `present` after it.
void install(quor_engine::App& app, bool test_drive);

// The systems' names.
inline constexpr std::string_view update_label = "quor_app::post_race::update";
inline constexpr std::string_view slow_motion_label = "quor_app::post_race::wreck_slow_motion";

}  // namespace quor_app::post_race
