/*
 * Works out what a career may do and carries out its changes. Ranks are derived from reputation on
 * request and not stored; licences, open tiers, events, driver offers and hiring all build on
 * them. The operations that can refuse test their conditions before they touch a field, which is
 * how a refusal leaves the career as it was. Selling goes through remove_car(), which keeps the
 * market's auctions in step with the car list.
 */
#include "quor_tools/career/state.hpp"

#include <algorithm>
#include <numeric>

#include "quor_base/text/convert.hpp"

namespace quor_tools::career::state {
namespace {

// Serves both as the index of the threshold measured against total reputation and as the number of
// lower ranks a class can reach by its own.
constexpr std::uint32_t top_rank = 3;
constexpr std::uint32_t lemans_class = data::position(data::Region::LeMans);
constexpr std::uint32_t international_class = data::position(data::Region::International);

std::unexpected<std::string> refused(std::string message) { return std::unexpected(std::move(message)); }

}  // namespace

std::optional<TeamLivery> TeamLivery::first(const data::LiveryChoices& choices) {
  // Tested first because the front element of each list is read without a bounds check below.
  if (choices.patterns.empty() || choices.colours.empty() || choices.numbers.empty()) return std::nullopt;
  // With the two colours 9 and 10 the result is {9, 10, 9}.
  const auto colour = [&](std::size_t i) { return (i < choices.colours.size() ? choices.colours[i] : choices.colours[0]).id; };
  return TeamLivery{choices.patterns[0].id, {colour(0), colour(1), colour(2)}, choices.numbers[0]};
}

std::uint32_t Career::rank(const data::Catalogue& catalogue, std::uint32_t class_) const {
  const auto& ranks = catalogue.ranks;
  if (class_ > 2 || ranks.empty()) return 0;
  // The total is tested before the class's own reputation, so reaching the last threshold gives
  // rank 3 in all three classes, even one with no reputation. A catalogue with fewer than four
  // ranks skips this test.
  if (ranks.size() > top_rank && total_reputation() >= ranks[top_rank].reputation_to_unlock) return top_rank;
  const std::int64_t own = reputation[class_];
  // Counts down from the highest class rank, so the first match is the best one; this relies on
  // thresholds that rise with the index. With 0, 100, 300 and 600, an own reputation of 150 fails
  // 300, passes 100 and gives 1. A value below the lowest threshold falls out of the loop to 0.
  for (std::size_t k = std::min<std::size_t>(ranks.size(), top_rank); k-- > 0;) {
    if (own >= ranks[k].reputation_to_unlock) return static_cast<std::uint32_t>(k);
  }
  return 0;
}

std::uint32_t Career::overall_rank(const data::Catalogue& catalogue) const {
  return std::max({rank(catalogue, 0), rank(catalogue, 1), rank(catalogue, 2)});
}

std::int64_t Career::total_reputation() const { return std::accumulate(reputation.begin(), reputation.end(), std::int64_t{0}); }

std::uint32_t Career::licences(const data::Catalogue& catalogue) const {
  // Rank 3 comes from the total and so holds in every class at once. The sum below can reach no
  // more than 6, so 7 is left to this case.
  if (overall_rank(catalogue) == top_rank) return 7;
  std::uint32_t sum = 0;
  for (std::uint32_t c = 0; c < 3; ++c) sum += std::min(rank(catalogue, c), 2u);
  return sum;
}

// For 0 to 7 the exclusive or equals 7 minus the licences: 4 licences leave 3.
std::uint32_t Career::licence_countdown(const data::Catalogue& catalogue) const { return licences(catalogue) ^ 7u; }

bool Career::can_hire(const data::Catalogue& catalogue) const { return team_founded && licences(catalogue) != 0; }

bool Career::tier_open(const data::Catalogue& catalogue, std::int32_t tier_id) const {
  return team_founded && tier_open_to_driver(catalogue, tier_id);
}

bool Career::tier_open_to_driver(const data::Catalogue& catalogue, std::int32_t tier_id) const {
  const data::Tier* tier = catalogue.tier(tier_id);
  if (tier == nullptr || catalogue.tier_closed(tier_id)) return false;
  // Tier ranks count from 1 and rank() from 0, so a tier of rank 2 needs rank 1. A tier of rank 0
  // is held at 0, since -1 would become a huge unsigned number.
  const std::uint32_t required = static_cast<std::uint32_t>(std::max(tier->rank - 1, 0));
  const std::uint32_t class_ = data::position(tier->region);
  // This region and Le Mans are settled before the last line, because rank() gives 0 for a class
  // above 2.
  if (class_ == international_class) return overall_rank(catalogue) == top_rank;
  if (class_ == lemans_class) {
    // Open between the fourth entry and the fifth: a refusal or a fifth entry shuts it again.
    return season.size() == 4 && !lemans_refused && overall_rank(catalogue) >= required;
  }
  return rank(catalogue, class_) >= required;
}

bool Career::event_open(const data::Catalogue& catalogue, std::int32_t event_id) const {
  const data::Event* event = catalogue.event(event_id);
  if (event == nullptr || !tier_open(catalogue, event->tier_id)) return false;
  return !event->head_to_head || head_to_head.contains(event_id);
}

std::vector<std::int32_t> Career::driver_offers_shown(const data::Catalogue& catalogue) const {
  std::vector<std::int32_t> out;
  for (const auto& [id, offer] : catalogue.driver_offers) {
    if (!completed_offers.contains(id) && tier_open_to_driver(catalogue, offer.tier_id)) out.push_back(id);
  }
  return out;
}

// The subscript creates a missing counter at 0, so the first race of an event gives 1.
void Career::count_race(std::int32_t event_id) { ++layout_races[event_id]; }

void Career::count_in_season(SeasonEntry entry) {
  if (team_founded && season.size() < season_entries) season.push_back(entry);
}

bool Career::end_season() {
  // Four entries without a refusal still wait for the Le Mans choice, so the season stays open
  // until that is refused or a fifth entry comes.
  if (season.size() < 4 || (season.size() == 4 && !lemans_refused)) return false;
  previous_season = std::move(season);
  // A moved-from vector has unspecified contents; the clear is what makes the new season empty.
  season.clear();
  // Must come before the resets, or the kept totals would be zeros.
  previous_totals = PreviousTotals{season_event_wins, season_earnings, season_reputation};
  season_event_wins = 0;
  season_earnings = 0;
  season_reputation = 0;
  lemans_refused = false;
  ++season_number;
  // With every point at 0, ordering by points keeps the list as it stands: the places are its order.
  for (std::size_t i = 0; i < lb_teams.size(); ++i) {
    lb_teams[i].points = 0;
    lb_teams[i].move = 0;
    lb_teams[i].place = static_cast<std::uint32_t>(i);
  }
  return true;
}

std::expected<void, std::string> Career::place_in_slot(std::int32_t sponsor_id, std::size_t slot) {
  if (slot >= sponsor_slot_count) return refused("no such sponsor slot");
  // Replaces any sponsor that already held the slot.
  sponsor_slots[slot] = sponsor_id;
  return {};
}

std::expected<void, std::string> Career::buy_car(const data::Catalogue& catalogue, std::int32_t vehicle_id) {
  const auto found = catalogue.vehicles.find(vehicle_id);
  if (found == catalogue.vehicles.end()) return refused("vehicle " + std::to_string(vehicle_id) + " absent");
  const data::Vehicle& vehicle = found->second;
  if (!vehicle.purchasable) return refused(vehicle.file + " is not for sale");
  // A price equal to the money passes and leaves 0.
  if (money < vehicle.purchase_price) return refused("insufficient funds");
  money -= vehicle.purchase_price;
  cars.push_back(OwnedCar{0.0, vehicle_id, 0, {}});
  return {};
}

std::expected<std::int64_t, std::string> Career::sell_car(const data::Catalogue& catalogue, std::size_t index) {
  if (index >= cars.size()) return refused("no such car");
  // A car on auction stays until its auction ends, so the market never sells a car that is gone.
  if (market.listed(cars, index)) return refused("this car is listed on the market");
  const auto vehicle = catalogue.vehicles.find(cars[index].vehicle);
  // A vehicle absent from the catalogue, or one with a negative sale price, brings 0 and the car
  // still goes. The price is read before remove_car(), after which the index no longer names this
  // car.
  const std::int64_t price = vehicle == catalogue.vehicles.end() ? 0 : std::max<std::int64_t>(vehicle->second.sale_price, 0);
  money = quor_base::saturating_add(money, price);
  remove_car(index);
  return price;
}

void Career::remove_car(std::size_t index) {
  if (index >= cars.size()) return;
  // Copied out because the erase below destroys the entry while its id is still needed.
  const std::int32_t vehicle_id = cars[index].vehicle;
  // Resolve every tie before the indices move, so that each auction keeps its own car.
  market.car_removed(cars, index);
  cars.erase(cars.begin() + static_cast<std::ptrdiff_t>(index));
  // The market's changes belong to the model; they go with the last car of it.
  if (std::ranges::none_of(cars, [&](const OwnedCar& car) { return car.vehicle == vehicle_id; })) {
    std::erase_if(market.modifiers, [&](const ebay::Modifier& m) { return m.vehicle == vehicle_id; });
  }
}

std::expected<void, std::string> Career::hire_driver(const data::Catalogue& catalogue, std::int32_t driver_id) {
  if (!can_hire(catalogue)) return refused("not ready to hire a team mate yet");
  const auto mate = std::ranges::find(catalogue.team_mates, driver_id, &data::TeamMate::driver_id);
  if (mate == catalogue.team_mates.end()) return refused("team mate " + std::to_string(driver_id) + " absent");
  // A negative fee counts as 0, so hiring cannot add money.
  const std::int64_t fee = std::max<std::int64_t>(mate->signing_fee, 0);
  if (money < fee) return refused("insufficient funds");
  money -= fee;
  team_mate_spending += fee;
  // The mate is looked up by driver id, but both ids are kept. A new hiring replaces the earlier
  // pair.
  team_mate = std::pair(mate->id, mate->driver_id);
  return {};
}

void Career::ensure_leaderboards(const data::Catalogue& catalogue) {
  const auto fill = [](std::vector<LeaderboardEntry>& board,
                       const std::vector<std::pair<std::int32_t, std::uint32_t>>& ranks) {
    // Makes a repeated call harmless: points and places already on the board survive it.
    if (!board.empty()) return;
    // The catalogue is const, so a copy is sorted; the stable sort leaves equal ranks in catalogue
    // order.
    auto ordered = ranks;
    std::ranges::stable_sort(ordered, {}, &std::pair<std::int32_t, std::uint32_t>::second);
    for (const auto& [id, rank] : ordered) {
      if (id == 0) continue;  // id 0 is the player's own row
      board.push_back({id, 0, 0, 0});
    }
    board.push_back({0, 0, 0, 0});  // a new career starts below the ranked field
    for (std::size_t i = 0; i < board.size(); ++i) board[i].place = static_cast<std::uint32_t>(i);
  };
  fill(lb_drivers, catalogue.driver_ranks);
  fill(lb_teams, catalogue.team_ranks);
}

}  // namespace quor_tools::career::state
