#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "quor_tools/race/standings.hpp"

// The classification of a finished run as the results pages and the career read it.
namespace quor_app {
struct Driving;
}
namespace quor_app::time_trial {
struct Trial;
}

namespace quor_app::post_race {

// One row of the classification, in finishing order.
struct Row {
  std::optional<double> time;  // the finishing time (seconds), when classified
  std::optional<double> best;  // the best lap (seconds), when one was set
  bool player = false;
  std::uint32_t place = 0;  // from 1; 0 where the results pages number the rows themselves
  std::size_t car = 0;      // the car's index in the field
  std::string name;         // "You" for the player, the car's label for an opponent
  std::string vehicle{};    // the car's label
  std::string team{};
  std::size_t best_lap = 0;  // the best lap's number (from 1), with `best`
  std::optional<quor_tools::race::Out> out{};  // why the car left the race
  bool estimated = false;    // the finishing time is an estimate (the table marks it " *")
  bool operator==(const Row&) const = default;
};

// The car class of each car of the field by car index, as its language key ("db_..."): a Le
// Mans field's, which the results table shows in its sixth column.
struct CarClasses {
  std::vector<std::string> keys;
};

// The points each finishing position earns (index = position - 1), which the results table
// shows in the sixth column instead.
struct RacePoints {
  std::vector<std::int32_t> points;
};

// The rows of the run: the standings' order in a race against a field, else the player's row of
// the time trial (timed once complete); none for a run with neither.
std::vector<Row> table(const Driving& driving, const time_trial::Trial* trial);

// The player's row of a drive alone: "You", the run's time once complete and its best lap (the
// shortest, the earliest among equals).
Row solo_row(const time_trial::Trial& trial);

}  // namespace quor_app::post_race
