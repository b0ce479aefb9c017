#pragma once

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
#include "quor_app/osd/install.hpp"
#include "quor_engine/app/app.hpp"
#include "quor_tools/events/drift.hpp"
#include "quor_tools/race/line.hpp"
#include "quor_tools/race/route.hpp"
#include "quor_tools/race/standings.hpp"
#include "quor_tools/race/virtual_race.hpp"

// The drift events: a drift battle (laps against driven opponents), a drift grand prix (laps,
// no driven opponents, simulated rivals) and a freestyle drift (a lone car against the clock).
// Each fixed tick feeds every driven car to its drift entry, banks the entries whose race has
// ended and writes the event's records; each frame a text panel shows the player's score when
// the display scenes do not; after the race the standings become rows in drift order.
namespace quor_app {
struct Driving;
namespace time_trial {
struct Trial;
}
namespace pause_menu {
struct Labels;
}
}  // namespace quor_app

namespace quor_app::drift_event {

// In the order the records number them.
enum class Discipline : std::uint8_t { battle = 0, grand_prix = 1, freestyle = 2 };
// "drift_battle", "drift_grand_prix", "drift_freestyle".
std::string_view name(Discipline discipline) noexcept;

// What the assembly tells the event: the driven cars (1 when the car runs alone), the
// discipline and the laps (at least 1).
struct Event {
  std::uint32_t cars = 1;
  Discipline discipline = Discipline::freestyle;
  std::uint32_t laps = 1;
};

using Vec3 = quor_tools::drift::Vec3;

struct DriftEvent {
  // A lone car's own standings, built on the first tick; absent in a drift battle, which reads
  // the race's.
  std::optional<quor_tools::race::Standings> standings;
  std::optional<quor_tools::ai_driver::Line> line;  // the route's racing line, for them
  Vec3 start{};                                     // the car's place when they were built
  quor_tools::drift::Settings settings;
  bool freestyle = false;
  std::vector<Vec3> close_drift_flags;
  // The driven cars first (0 the player), then the simulated rivals.
  std::vector<quor_tools::drift::Entry> entries;
  std::vector<float> factors;  // one per entrant
  // The shared world's close-drift flag bodies, fetched on the first multi-car tick.
  std::optional<std::vector<std::uint32_t>> flag_boxes;
  // The working copy and the one taken at install, which every reset restores.
  quor_tools::virtual_race::VirtualRace virtual_race{std::nullopt, 1.0f, quor_tools::virtual_race::drift_seed};
  quor_tools::virtual_race::VirtualRace untouched{std::nullopt, 1.0f, quor_tools::virtual_race::drift_seed};
  std::uint32_t cars = 1;
  std::uint32_t ai_level = 0;
  std::uint64_t segment = 0;
  std::uint64_t last_tick = 0;
  std::uint32_t laps = 1;
  Discipline discipline = Discipline::freestyle;

  // The settings, flags, pool entry and star level as the install found them; `factors` is
  // the assembly's list (padded with 1.0). Reset at segment 0, tick 0.
  static DriftEvent make(const Event& event, quor_tools::drift::Settings settings, std::vector<Vec3> flags,
                         const std::optional<quor_tools::virtual_race::DriftPoolEntry>& pool,
                         std::span<const float> factors, std::uint32_t ai_level);

  // A lone car's event (grand prix or freestyle), which the driving text names a drift.
  bool single_car() const noexcept { return discipline != Discipline::battle; }
  // The discipline's number, which the HUD's lap stack tells apart.
  std::uint8_t mode() const noexcept { return static_cast<std::uint8_t>(discipline); }
  std::size_t rivals() const noexcept { return entries.size() - cars; }

  // Fresh entries, the simulated rivals restored, the own standings back at the start.
  void reset(std::uint64_t segment, std::uint64_t tick);

  // What a tick changes, as a flashback checkpoint keeps it: a rewind puts it back so the
  // re-simulated ticks score the cars again from that moment.
  struct Saved {
    std::vector<quor_tools::drift::Entry> entries;
    std::optional<quor_tools::race::Standings> standings;
    quor_tools::virtual_race::VirtualRace virtual_race{std::nullopt, 1.0f, quor_tools::virtual_race::drift_seed};
    std::uint64_t segment = 0;
    std::uint64_t last_tick = 0;
  };
  Saved save() const;
  void restore(const Saved& saved);

  // The post-race rows in drift order (see the source file), renumbered from 1.
  std::vector<post_race::Row> results(const quor_tools::race::Standings* standings,
                                      std::span<const post_race::Row> rows) const;
};

// "1,234,567"; "-" before a negative value.
std::string grouped(std::int64_t value);

// "drive_drift_event version=2 discipline=... route=... cars=... rivals=... laps=...
// close_drift_flags=... ai_level=... base_result=Some(..)|None".
std::string setup_line(const DriftEvent& event, std::string_view route,
                       const std::optional<quor_tools::virtual_race::DriftPoolEntry>& pool);

// One scored tick of `entrant`: a touch of a close-drift flag clears its flag timer; for the
// player a change of combo, rating or failed prints the version=1 record.
void score(DriftEvent& event, std::uint64_t segment, std::uint64_t tick, std::size_t entrant,
           const quor_tools::drift::Sample& sample, bool touched);
// Banks `entrant` once and prints its version=2 banked record.
void bank(DriftEvent& event, std::uint64_t segment, std::uint64_t tick, std::size_t entrant, bool finished,
          const Vec3& velocity, std::string_view status);

// Banks each driven car not banked yet whose race has ended (finished or out), or every one
// once the race is over (those still racing as not finished): the cars' standing statuses and
// velocities in car order.
void bank_driven(DriftEvent& event, std::uint64_t segment, std::uint64_t tick,
                 std::span<const quor_tools::race::Status> statuses, std::span<const Vec3> velocities, bool over);

// The fixed-rate step. The trial is the drive's time trial, when it has one.
void tick(DriftEvent& event, const Driving& driving, const time_trial::Trial* trial);
// The tick on the world's resources: "Resource does not exist" without `DriftEvent` or `Driving`.
// The fixed-rate system, and a flashback's re-simulation after each tick it re-runs.
quor_engine::SystemResult tick_system(quor_engine::ecs::World& world);

// The player's panel text ("" without entries), its words through the labels when there are
// any, else their keys.
std::string panel_text(const DriftEvent& event, const pause_menu::Labels* labels);

// Loads the settings, the route's close-drift flags and the drift pool, prints the set-up
// record, inserts the event and adds its tick (after the drive's tick) and the panel. The
// difficulty is the field's strength, turned into the star level. Errors: the settings', the
// flags' and the pool's.
[[nodiscard]] std::expected<void, std::string> install(quor_engine::App& app, const std::filesystem::path& game_root,
                                                       const quor_tools::route::Route& route, const Event& event,
                                                       std::span<const float> factors, float difficulty);

// Markers of the text panel and its text.
struct Panel {};
struct PanelText {};

// The panel for `camera`, and its frame: hidden under the display scenes, the post-race screen
// and a replay; its text replaced only when it changes.
void spawn(quor_engine::ecs::World& world, quor_engine::ecs::Entity camera);
void present(quor_engine::ecs::World& world);

}  // namespace quor_app::drift_event
