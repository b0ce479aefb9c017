#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "quor_app/menus/post_race/table.hpp"
#include "quor_app/race/tick/field.hpp"
#include "quor_app/race/time_trial/time_trial.hpp"
#include "quor_engine/app/app.hpp"
#include "quor_tools/events/touge.hpp"
#include "quor_tools/race/line.hpp"
#include "quor_tools/vehicle/source_vehicle/player_reset.hpp"

// The touge duel: the player and one opponent down a point-to-point route, two runs with the
// start slots swapped. Contacts between the two cars open a penalty window for the car to blame
// (the chaser, or both when alongside); a window that runs out with its penalty pending counts
// one contact or damage penalty for that run. After the second run both runs are classified.
namespace quor_app {
struct Driving;
namespace time_trial {
struct Trial;
}
}  // namespace quor_app

namespace quor_app::touge_event {

// The duel's current penalty notice, as the HUD copies it.
struct Penalty {
  std::uint32_t serial = 0;
  float seconds = 0.0f;
  bool major = false;  // a damage penalty, else a contact penalty
  bool operator==(const Penalty&) const = default;
};

// One car's penalty window: open while it has time left or a penalty pending.
struct Window {
  double remaining = 0.0;  // seconds
  bool pending = false;
  bool damage = false;  // the pending penalty is a damage penalty

  bool open() const noexcept { return pending || remaining > 0.0; }
  bool operator==(const Window&) const = default;
};

// Per run: contact penalties, damage penalties.
using Penalties = std::array<std::array<std::uint32_t, 2>, 2>;

// Both cars' finish times of one run (player, opponent).
struct Run {
  std::array<std::optional<double>, 2> times;
};

// Cars closer than this along the route are alongside: both are to blame for a contact.
inline constexpr double alongside_metres = 4.5;
// How long after the player's first-run finish the second run starts at the latest.
inline constexpr double run_end_wait = 30.0;

// The second run's set-up, made with the first: the cars on the route's other subroute with the
// start slots swapped, its line and the line the player's car is put back on.
struct NextRun {
  PlayerCar car;
  std::optional<quor_tools::ai_driver::Line> line;
  quor_tools::source_vehicle::player_reset::PlayerReset reset;
};

struct TougeEvent {
  std::array<Run, 2> runs{};
  std::optional<NextRun> next_run;  // taken when the second run starts
  std::optional<double> smoke_contact;  // QUOR_SMOKE_CONTACT, seconds into the first run
  Penalties player_penalties{};
  Penalties opponent_penalties{};
  std::array<Window, 2> windows{};  // player, opponent
  std::uint32_t run = 0;            // 0 the first run, 1 the second
  double route_length = 0.0;        // metres
  double wait = 0.0;                // seconds since the player finished the first run
  std::uint64_t last_tick = 0;
  std::uint64_t segment = 0;        // the drive's segment the run was last seen in
  std::optional<Penalty> penalty;   // the last notice; none yet
  quor_tools::touge::Settings settings;
  bool results_printed = false;
  // Each car's damage as last seen: a contact damages when it rises.
  std::array<double, 2> damage_seen{};

  // Every counter, window and time at zero, the first run; `QUOR_SMOKE_CONTACT` read now.
  static TougeEvent make(const quor_tools::touge::Settings& settings, double route_length);

  // A contact of the two cars at d0 (player) and d1 (opponent) metres along the route: the car
  // behind is to blame, both when alongside. A closed window opens for the ignore time with
  // the penalty pending; an open window's pending contact penalty becomes a damage penalty when
  // this contact damaged a car.
  void contact(double d0, double d1, bool damaging);
  // Opens the player's window, if closed, as a contact would.
  void open_player_window();
  // `ticks` fixed ticks of both windows; `racing` per car. A window closes once its time is
  // used up (at 0 or below), counting its pending penalty for the current run when the car is
  // still racing.
  void run_windows(std::uint64_t ticks, const std::array<bool, 2>& racing);
  // The notice after a tick that raised the player's counters from `before`.
  void update_notice(const std::array<std::uint32_t, 2>& before);

  // Penalty seconds of car 0 or 1 in run 0 or 1.
  double penalty_seconds(std::size_t car, std::size_t run) const;
  // Both cars as the classification takes them.
  std::vector<quor_tools::touge::Standing> standings() const;
  // The post-race rows: before the second run has started `rows` as they are; afterwards the
  // rows of both cars (found by car index) in the duel's classification, the winner's time its
  // total over both penalised runs, every other row's the difference to it (its own total when
  // the winner has no total; none without a total of its own).
  std::vector<post_race::Row> results(std::span<const post_race::Row> rows) const;
};

// One fixed tick of the duel, after the drive's: the smoke contact and the contacts of the tick
// open penalty windows, the windows run, the notice follows the player's counters and the run
// takes the finish times. The first run ends once the player has finished and the other car
// too, or 30 s later with its time estimated; the second run then starts on the next run's
// set-up as a new segment. After the second run the result records are written once. Nothing
// without the shared world of both cars or without a time trial.
void tick(Driving& driving, time_trial::Trial* trial, TougeEvent& event);
// The same in the trial's phase `phase`; a trial given is reset for the second run.
void tick_in(Driving& driving, const time_trial::Phase& phase, time_trial::Trial* trial, TougeEvent& event);

// "drive_touge version=1 event=run_start run=2 subroute=1 slots=swapped".
inline constexpr std::string_view run_start_line = "drive_touge version=1 event=run_start run=2 subroute=1 slots=swapped";

// Loads the touge rules, inserts the event with the second run's set-up and adds its tick after
// the drive's.
[[nodiscard]] std::expected<void, std::string> install(quor_engine::App& app, const std::filesystem::path& game_root,
                                                       std::optional<NextRun> next_run, double route_length);

// "drive_touge version=1 event=run_end run=1 times=[..] penalties=[[c, d], [c, d]]".
std::string run_end_line(const TougeEvent& event);
// The result records of the classified duel, one per entrant.
std::vector<std::string> result_lines(const TougeEvent& event);

}  // namespace quor_app::touge_event
