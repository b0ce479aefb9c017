#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "quor_tools/career/data.hpp"
#include "quor_tools/career/state.hpp"

// The career's race rules: the classified races of one event become championship standings,
// class positions, the team result and the outcome of a driver offer's objective; and one
// finished event is applied to the career. Every rule value comes from the catalogue.
namespace quor_tools::career::rules {

// Who took part: the player, the player's team mate, or a field driver with its driver and
// team ids.
struct Entrant {
  enum class Kind : std::uint8_t { Player = 0, TeamMate = 1, Field = 2 };
  Kind kind = Kind::Player;
  std::int32_t driver_id = 0;  // field drivers only
  std::int32_t team_id = 0;    // field drivers only

  static Entrant player() { return {}; }
  static Entrant team_mate() { return {Kind::TeamMate, 0, 0}; }
  static Entrant field(std::int32_t driver_id, std::int32_t team_id) { return {Kind::Field, driver_id, team_id}; }

  // The identifiers count for field drivers only.
  bool operator==(const Entrant& other) const noexcept {
    return kind == other.kind && (kind != Kind::Field || (driver_id == other.driver_id && team_id == other.team_id));
  }
};

// One line of a race's classification.
struct Classified {
  Entrant entrant;
  bool classified = false;  // finished
  bool no_damage = false;
  bool operator==(const Classified&) const = default;
};

struct RaceResult {
  std::vector<Classified> lines;  // finishing order, first place first

  // The index of the entrant's first line.
  std::optional<std::size_t> position(const Entrant& entrant) const;
  bool operator==(const RaceResult&) const = default;
};

struct Standing {
  std::uint32_t position = 0;  // from 0; equal points share a position
  Entrant entrant;
  std::int32_t points = 0;
  std::uint32_t wins = 0;
  std::uint32_t starts = 0;
};

// The class of an entrant, none when it has none.
using ClassOf = std::function<std::optional<std::int32_t>(const Entrant&)>;

// Points by finishing index (none beyond the table), a win for index 0, a start for every line,
// classified or not; sorted by points (stable), positions numbered densely.
std::vector<Standing> standings(std::span<const std::int32_t> points, std::span<const RaceResult> results);

// The entrant's position within its class (entrants without a class count in every class);
// the player goes first on equal points. None without a start.
std::optional<std::size_t> class_position(std::span<const Standing> standings, const Entrant& entrant,
                                          const ClassOf& class_of);

// Whether no other team has more points than the player's team (the player, the team mate and
// field drivers without a team).
bool player_team_first(std::span<const Standing> standings);

// Whether the offer's objective was met in the race; the race number picks the entry of the
// target lists, above 5 the entry at 5.
bool offer_objective_met(const data::DriverOffer& offer, const RaceResult& result, std::size_t race_number,
                         std::optional<float> lap_time, std::optional<float> top_speed);

// The offer's per-race wage for each of its races, a race count of 0 counting as one race.
std::int64_t appearance_fee(const data::DriverOffer& offer);

}  // namespace quor_tools::career::rules

namespace quor_tools::career::state {

// What the event beyond its races brings to the rules.
struct EventInputs {
  // The race's difficulty (an id of the catalogue's difficulties), none when it has none.
  std::optional<std::int32_t> difficulty_id;
  // Flashback rewinds the player left unused over the event.
  std::uint32_t flashbacks_unused = 0;
};

// What one finished event paid and gave; the career screen reports it.
struct Payout {
  // The player's and the team mate's positions within their classes.
  std::optional<std::size_t> position;
  std::optional<std::size_t> team_mate_position;
  std::int64_t prize = 0;
  std::int64_t team_mate_prize = 0;
  std::int64_t team_win = 0;
  std::int64_t flashback = 0;
  std::int64_t sponsors = 0;
  std::int64_t reputation = 0;        // with the bonus
  std::int64_t reputation_bonus = 0;  // the difficulty's part of it
  bool won = false;                   // first in the class
  std::vector<std::int32_t> opened;   // head-to-head events the win opened

  // The money of the event, every amount above.
  std::int64_t total() const;
};

// Applies the event's results to the career: prize, team-mate prize, team win, flashback bonus,
// sponsor pay, reputation and the season's and career's counters. "event {id} absent" or "tier
// {id} absent", the career unchanged.
[[nodiscard]] std::expected<Payout, std::string> apply_event_in_classes(Career& career, const data::Catalogue& catalogue,
                                                                       std::int32_t event_id,
                                                                       std::span<const rules::RaceResult> results,
                                                                       const rules::ClassOf& class_of,
                                                                       const EventInputs& inputs);

// What one finished driver offer paid and gave.
struct OfferPay {
  bool met = false;              // the objective
  std::int64_t wages = 0;        // the appearance fee
  std::int64_t bonus = 0;        // the objective's money bonus, when met
  std::int64_t flashback = 0;    // the flashback bonus
  std::int64_t reputation = 0;   // the objective's reputation bonus, when met
  bool team_founded = false;     // the offer founded the player's team
  std::int64_t founding = 0;     // the founding sum paid, when it did

  // The money of the offer: wages, bonus and flashback bonus.
  std::int64_t total() const;
};

// Settles a driver offer driven to its end: the appearance fee, and when the objective was met
// its money and reputation bonuses (the reputation to the offer tier's class and the season);
// the flashback bonus as for an event; the offer counts as completed. "driver offer {id}
// absent" or "tier {id} absent", the career unchanged. A career without a team whose bank then
// holds the founding sum (the catalogue's `start_race_team`) founds its team: the sum is paid
// and the catalogue's initial vehicle joins the garage as a free car.
[[nodiscard]] std::expected<OfferPay, std::string> apply_driver_offer(Career& career, const data::Catalogue& catalogue,
                                                                      std::int32_t offer_id, bool met,
                                                                      const EventInputs& inputs);

}  // namespace quor_tools::career::state
