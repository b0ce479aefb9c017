#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "quor_app/menus/post_race/post_race.hpp"
#include "quor_app/menus/post_race/table.hpp"
#include "quor_app/menus/post_race/view.hpp"

// The texts of the post-race pages: the statistics pages, the results table, the drift
// scoreboard, the terminal-damage page and the confirmations, as one `View` per frame.
namespace quor_app::time_trial {
struct Trial;
}
namespace quor_app::drift_event {
struct DriftEvent;
}
namespace quor_app::touge_event {
struct TougeEvent;
}
namespace quor_app::le_mans_event {
struct LeMansEvent;
}
namespace quor_app::pause_menu {
struct Labels;
}

namespace quor_app::post_race {

// The resources of the run's event that the pages read, where the run has them.
struct Extras {
  const time_trial::Trial* trial = nullptr;
  const drift_event::DriftEvent* drift = nullptr;
  const touge_event::TougeEvent* touge = nullptr;
  const CarClasses* classes = nullptr;
  const le_mans_event::LeMansEvent* le_mans = nullptr;
  const RacePoints* points = nullptr;
};

// What the statistics pages tell of the player's run.
struct StatFacts {
  std::uint32_t position = 1;
  std::size_t entries = 1;
  std::optional<std::pair<double, std::size_t>> best;  // seconds and the lap's number
  std::int64_t score = 0;
  std::int64_t drifts = 0;
  std::int64_t best_combo = 0;
};

// The statistics page kinds, as the results art's items are marked.
inline constexpr std::uint8_t normal_page = 0;  // position and fastest lap
inline constexpr std::uint8_t chunky_page = 1;  // drift total

// Page `page` of the statistics: after a race the position then the fastest lap, after a drift
// event the drift total. Its texts are the title, the figure and the details.
StatsPage stat_page(std::uint32_t page, bool drift, const StatFacts& facts, const pause_menu::Labels& labels);

// The rows the table shows: the event's results in a drift, touge or Le Mans event, else
// `table`'s.
std::vector<Row> event_rows(const Driving& driving, const Extras& extras);

// The table's cell texts: the header row, then one row per entry (at most 20).
inline constexpr std::size_t table_entries = 20;
std::vector<std::array<std::string, 6>> rows(std::span<const Row> entries, const pause_menu::Labels& labels,
                                             const Extras& extras);

// A page menu as one line: the selected row "[ label ]", the others "  label  ", three blanks
// between them.
std::string menu_line(std::span<const std::string> labels, std::size_t selected);

// The page the post-race state is on, for this frame.
View view_with(const PostRace& post, const pause_menu::Labels& labels, const Driving& driving, const Extras& extras);

}  // namespace quor_app::post_race
