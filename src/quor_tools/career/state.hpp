#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "quor_tools/career/data.hpp"
#include "quor_tools/career/ebay.hpp"

// One player's whole career. It holds identifiers into the catalogue, which supplies every rule
// value; the career screen changes it only through the operations here, each of which leaves it
// unchanged when it fails.
namespace quor_tools::career::rules {
struct RaceResult;
}

namespace quor_tools::career::state {

struct OwnedCar {
  double distance = 0.0;  // driven, in metres
  std::int32_t vehicle = 0;
  std::int32_t second = 0;
  // Counters the market's sale value reads: [0] wins, [2] crashes.
  std::array<std::uint32_t, 3> counters{};

  bool operator==(const OwnedCar&) const = default;
};

struct SeasonEntry {
  enum class Kind : std::uint8_t { Event, Offer };
  Kind kind = Kind::Event;
  std::int32_t id = 0;

  static SeasonEntry event(std::int32_t id) { return {Kind::Event, id}; }
  static SeasonEntry offer(std::int32_t id) { return {Kind::Offer, id}; }
  bool operator==(const SeasonEntry&) const = default;
};

struct LeaderboardEntry {
  std::int32_t id = 0;
  std::uint32_t points = 0;
  std::uint32_t place = 0;  // from 0
  std::int16_t move = 0;    // the change of place at the last update

  bool operator==(const LeaderboardEntry&) const = default;
};

struct TeamLivery {
  std::int32_t pattern = 0;
  std::array<std::int32_t, 3> colours{};
  std::int32_t number = 0;

  // The first pattern, the first three colours (the first standing in for a missing second or
  // third) and the first number; none when any of the three lists is empty.
  static std::optional<TeamLivery> first(const data::LiveryChoices& choices);
  bool operator==(const TeamLivery&) const = default;
};

struct PreviousTotals {
  std::uint32_t wins = 0;
  std::int64_t earnings = 0;
  std::int64_t reputation = 0;

  bool operator==(const PreviousTotals&) const = default;
};

// What one sponsor slot pays for a race.
struct SponsorPay {
  std::size_t slot = 0;  // 0 the major sponsor, 1..7 the minor ones
  std::int32_t sponsor_id = 0;
  std::int64_t amount = 0;

  bool operator==(const SponsorPay&) const = default;
};

// A season holds at most this many entries; it closes at four after a refused Le Mans offer, and
// always at five.
inline constexpr std::size_t season_entries = 5;
inline constexpr std::size_t sponsor_slot_count = 8;

// A default-constructed career is a new one: every field holds the value given here.
struct Career {
  std::string team_name;
  std::vector<OwnedCar> cars;
  std::vector<std::int32_t> sponsor_offers;
  std::vector<SeasonEntry> season;
  std::vector<SeasonEntry> previous_season;
  ebay::Ebay market;
  std::vector<LeaderboardEntry> lb_drivers;
  std::vector<LeaderboardEntry> lb_teams;
  std::uint32_t lb_counter = 0;
  std::optional<TeamLivery> team_livery;
  // Slot 0 is the major sponsor, 1 to 7 the minor ones.
  std::array<std::optional<std::int32_t>, sponsor_slot_count> sponsor_slots{};
  std::int64_t money = 0;
  // Slots 0 to 2 are the three classes the ranks are taken from; 3 and 4 count towards the total.
  std::array<std::int64_t, 5> reputation{};
  std::int64_t team_mate_spending = 0;
  std::int64_t season_earnings = 0;
  std::int64_t season_reputation = 0;
  PreviousTotals previous_totals;
  std::map<std::int32_t, std::int64_t> reputation_pot;
  std::set<std::int32_t> completed_offers;
  std::map<std::int32_t, std::uint64_t> event_results;
  std::set<std::int32_t> head_to_head;
  std::map<std::int32_t, std::uint32_t> layout_races;
  std::optional<std::pair<std::int32_t, std::int32_t>> team_mate;
  std::int32_t season_number = 1;
  std::uint32_t season_event_wins = 0;
  std::int32_t races_won = 0;
  std::int32_t races_lost = 0;
  bool team_founded = false;
  bool lemans_refused = false;
  bool game_completed = false;

  // The rank 0..3 of class 0, 1 or 2 from the catalogue's rank thresholds; 0 for another class or
  // an empty rank list.
  std::uint32_t rank(const data::Catalogue& catalogue, std::uint32_t class_) const;
  std::uint32_t overall_rank(const data::Catalogue& catalogue) const;
  std::int64_t total_reputation() const;
  // 7 at overall rank 3, else the sum over the classes of min(rank, 2).
  std::uint32_t licences(const data::Catalogue& catalogue) const;
  std::uint32_t licence_countdown(const data::Catalogue& catalogue) const;
  bool can_hire(const data::Catalogue& catalogue) const;
  // A tier's class is its region's position (Europe 0 .. Le Mans 4); a closed tier never opens.
  bool tier_open(const data::Catalogue& catalogue, std::int32_t tier_id) const;
  // The same rank rules without the team: a driver drives for other teams before founding one.
  bool tier_open_to_driver(const data::Catalogue& catalogue, std::int32_t tier_id) const;
  bool event_open(const data::Catalogue& catalogue, std::int32_t event_id) const;
  // The driver offers on show, in id order: every offer not completed whose tier is open to the
  // driver. A career without a team sees them too: its drives are how it earns the founding sum.
  std::vector<std::int32_t> driver_offers_shown(const data::Catalogue& catalogue) const;

  // Gives each empty leaderboard its rows: the catalogue's ranked drivers or teams in the order
  // of their ranks, then the player's own (id 0); every row at 0 points, placed in that order.
  // A board that has rows keeps them.
  void ensure_leaderboards(const data::Catalogue& catalogue);

  void count_race(std::int32_t event_id);
  // Appends while the team exists and the season has room.
  void count_in_season(SeasonEntry entry);
  // Closes the season when it is full (four entries after a refused Le Mans offer, or five).
  bool end_season();

  // Slot 0 for the major sponsor, 1..7 for the minor ones: "no such sponsor slot" otherwise.
  [[nodiscard]] std::expected<void, std::string> place_in_slot(std::int32_t sponsor_id, std::size_t slot);
  // "vehicle {id} absent", "{file} is not for sale", "insufficient funds".
  [[nodiscard]] std::expected<void, std::string> buy_car(const data::Catalogue& catalogue, std::int32_t vehicle_id);
  // Sells the owned car at `index` for its vehicle's sale price and gives that amount: "no such
  // car", or "this car is listed on the market" while that car itself is on auction.
  [[nodiscard]] std::expected<std::int64_t, std::string> sell_car(const data::Catalogue& catalogue, std::size_t index);
  // Hires a team mate of the catalogue for its signing fee: "not ready to hire a team mate yet",
  // "team mate {id} absent", "insufficient funds".
  [[nodiscard]] std::expected<void, std::string> hire_driver(const data::Catalogue& catalogue, std::int32_t driver_id);

  // The pay of every filled sponsor slot for the race, the major sponsor first: nothing unless
  // the player's line is classified (docs/CAREER_SCREEN.md has the amounts).
  std::vector<SponsorPay> sponsor_pay(const data::Catalogue& catalogue, const rules::RaceResult& result) const;

  // Used-car market. Puts the garage car at `index` up for auction: "no such car", "this car is
  // already listed".
  [[nodiscard]] std::expected<void, std::string> list_on_ebay(const data::Catalogue& catalogue, std::size_t index,
                                                              std::int64_t minimum, std::int64_t fixed,
                                                              std::int32_t length);
  // Advances every auction by one event and settles those that ended, then refreshes the offers.
  std::vector<ebay::Outcome> ebay_after_event(const data::Catalogue& catalogue);
  // Buys a car the market offers: "you already own this model", "insufficient funds".
  [[nodiscard]] std::expected<void, std::string> buy_used(const data::Catalogue& catalogue, const ebay::UsedCar& car);

  // Takes the garage car at `index` out, with the market's changes of its model when it was the
  // last car of it; the auctions keep pointing at their own cars.
  void remove_car(std::size_t index);

  bool operator==(const Career&) const = default;
};

}  // namespace quor_tools::career::state
