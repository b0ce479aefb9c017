/*
 * Turns race results into standings and class positions, and those into pay, reputation and counts
 * booked on a career. For an event, one points table is built over all its races, the payout is
 * worked out from it, and only then is the career changed. A driver offer follows the same
 * pattern, with the verdict on its objective passed in by the caller. In both, the lookups that
 * can fail come first, so an error leaves the career as it was. Positions count from 0 throughout.
 */
#include "quor_tools/career/rules.hpp"

#include <algorithm>
#include <map>

#include "quor_base/text/convert.hpp"

namespace quor_tools::career {
namespace {

bool is_player(const rules::Entrant& entrant) { return entrant.kind == rules::Entrant::Kind::Player; }

// The player's first line of the race, or none.
const rules::Classified* player_line(const rules::RaceResult& result) {
  // The pointer returned leads into result.lines, so callers may subtract lines.data() from it to
  // get the finishing index, and the result must outlive it.
  const auto line = std::ranges::find_if(result.lines, [](const rules::Classified& c) { return is_player(c.entrant); });
  return line == result.lines.end() ? nullptr : &*line;
}

// The player's first line when it is classified: only such a line earns a race's rewards.
const rules::Classified* classified_player(const rules::RaceResult& result) {
  const rules::Classified* line = player_line(result);
  // Only the first player line is judged; a later classified one would not be looked for.
  return line != nullptr && line->classified ? line : nullptr;
}

}  // namespace
}  // namespace quor_tools::career

namespace quor_tools::career::rules {
namespace {

using quor_base::saturating_add;

}  // namespace

// The index counts every line ahead of the entrant, classified or not.
std::optional<std::size_t> RaceResult::position(const Entrant& entrant) const {
  const auto line = std::ranges::find(lines, entrant, &Classified::entrant);
  if (line == lines.end()) return std::nullopt;
  return static_cast<std::size_t>(line - lines.begin());
}

// Points go by the index of a line within its race. Entrants are appended as they first appear,
// and the stable sort keeps that order among equals. With points {10, 6} and two races finishing
// A, B and B, A, both have 16 and A stays ahead in the list.
std::vector<Standing> standings(std::span<const std::int32_t> points, std::span<const RaceResult> results) {
  std::vector<Standing> out;
  for (const RaceResult& result : results) {
    for (std::size_t i = 0; i < result.lines.size(); ++i) {
      const Entrant& entrant = result.lines[i].entrant;
      auto standing = std::ranges::find(out, entrant, &Standing::entrant);
      if (standing == out.end()) {
        out.push_back(Standing{0, entrant, 0, 0, 0});
        // The push may have moved the vector's storage, so the iterator is taken anew.
        standing = out.end() - 1;
      }
      // A place beyond the points list scores nothing but still counts as a start.
      if (i < points.size()) standing->points = saturating_add(standing->points, points[i]);
      if (i == 0) ++standing->wins;
      ++standing->starts;
    }
  }
  std::ranges::stable_sort(out, std::greater{}, &Standing::points);
  // Equal points share a position and the next lower score takes the following number: 16, 16, 5
  // become 0, 0, 1. The first entry already holds 0 from its creation.
  for (std::size_t i = 1; i < out.size(); ++i) {
    out[i].position = out[i].points == out[i - 1].points ? out[i - 1].position : out[i - 1].position + 1;
  }
  return out;
}

// Ranks the entrant among its own class. If its class is unknown, everyone is kept; if another's
// class is unknown, that one is kept too. For a class 2 player with 10 points, a class 1 entrant
// on 25 drops out and a class 2 rival on 10 loses the tie, so the result is 0.
std::optional<std::size_t> class_position(std::span<const Standing> standings, const Entrant& entrant,
                                          const ClassOf& class_of) {
  const std::optional<std::int32_t> own = class_of(entrant);
  std::vector<Standing> kept;
  for (const Standing& standing : standings) {
    bool keep = standing.entrant == entrant || !own;
    if (!keep) {
      const auto other = class_of(standing.entrant);
      keep = !other || *other == *own;
    }
    if (keep) kept.push_back(standing);
  }
  // An entrant missing from the table, or listed without a start, has no position. This check also
  // guarantees that the search at the end finds it.
  if (std::ranges::none_of(kept, [&](const Standing& s) { return s.entrant == entrant && s.starts > 0; })) {
    return std::nullopt;
  }
  // The player wins ties on points; other ties keep the order of the table passed in.
  std::ranges::stable_sort(kept, [](const Standing& a, const Standing& b) {
    if (a.points != b.points) return a.points > b.points;
    return is_player(a.entrant) && !is_player(b.entrant);
  });
  const auto first = std::ranges::find(kept, entrant, &Standing::entrant);
  return static_cast<std::size_t>(first - kept.begin());
}

bool player_team_first(std::span<const Standing> standings) {
  std::map<std::int32_t, std::int64_t> teams;
  std::int64_t own = 0;
  for (const Standing& standing : standings) {
    // Only field entrants with a non-zero team id form rival teams; all other standings add to the
    // player's side.
    if (standing.entrant.kind == Entrant::Kind::Field && standing.entrant.team_id != 0) {
      teams[standing.entrant.team_id] += standing.points;
    } else {
      own += standing.points;
    }
  }
  // A rival must have strictly more points to take first place, so a tie still counts as first for
  // the player's team.
  return std::ranges::none_of(teams, [&](const auto& team) { return team.second > own; });
}

bool offer_objective_met(const data::DriverOffer& offer, const RaceResult& result, std::size_t race_number,
                         std::optional<float> lap_time, std::optional<float> top_speed) {
  // Race numbers above 5 use the target at index 5. The size checks below make the objective fail
  // when the list has no such entry.
  const std::size_t race = std::min<std::size_t>(race_number, 5);
  using Objective = data::OfferObjective;
  switch (offer.objective) {
    case Objective::LapTime:
      // The lap must be strictly under the target, while a top speed equal to its target is
      // enough. Without a measured value neither is met.
      return lap_time && race < offer.target_time_secs.size() && *lap_time < offer.target_time_secs[race];
    case Objective::TopSpeed:
      return top_speed && race < offer.target_speed_mph.size() && *top_speed >= offer.target_speed_mph[race];
    case Objective::FinishingPlace:
    case Objective::FinishingPlaceToo: {
      const Classified* player = classified_player(result);
      if (player == nullptr) return false;
      const auto index = static_cast<std::int64_t>(player - result.lines.data());
      // The offer's place works as a count: 3 is met by indices 0, 1 and 2, and 0 is never met.
      return index < offer.objective_finishing_place;
    }
    case Objective::BeatTeam: {
      const Classified* player = classified_player(result);
      if (player == nullptr) return false;
      // Only the lines ahead of the player are searched, so a single car of the named team in
      // front fails the objective, and those behind do not matter.
      return std::none_of(result.lines.data(), player, [&](const Classified& c) {
        return c.entrant.kind == Entrant::Kind::Field && c.entrant.team_id == offer.objective_team_id;
      });
    }
    case Objective::NoDamage: {
      const Classified* player = classified_player(result);
      return player != nullptr && player->no_damage;
    }
  }
  return false;
}

std::int64_t appearance_fee(const data::DriverOffer& offer) {
  // An offer that lists no races still pays one wage: at 500 a race, three races give 1500 and
  // none gives 500.
  const auto count = static_cast<std::int64_t>(std::max<std::size_t>(offer.races.size(), 1));
  return quor_base::saturating_mul(offer.per_race_wage, count);
}

}  // namespace quor_tools::career::rules

namespace quor_tools::career::state {
namespace {

using quor_base::saturating_add;
using rules::Entrant;

// The prize of a class position: the event's money list by position, else the first prize for
// the winner alone.
std::int64_t prize_at(const data::Event& event, std::size_t position) {
  if (event.money.empty()) return position == 0 ? std::max<std::int64_t>(event.prize_money_for_first, 0) : 0;
  // Places beyond the money list pay nothing, and a negative entry counts as 0.
  if (position >= event.money.size()) return 0;
  return std::max<std::int64_t>(quor_base::saturating_cast<std::int64_t>(event.money[position]), 0);
}

// The major sponsor pays the reward of its offer in full, a minor sponsor half of it.
constexpr std::int64_t minor_share_divisor = 2;

}  // namespace

// Covers a single race, so an event calls it once per result and adds up the amounts. Empty slots
// are skipped, but each payment keeps its original slot number, as slot 0 is the major sponsor.
std::vector<SponsorPay> Career::sponsor_pay(const data::Catalogue& catalogue, const rules::RaceResult& result) const {
  std::vector<SponsorPay> out;
  if (classified_player(result) == nullptr) return out;
  for (std::size_t slot = 0; slot < sponsor_slots.size(); ++slot) {
    if (!sponsor_slots[slot]) continue;
    const std::int32_t sponsor = *sponsor_slots[slot];
    // The sponsor's first offer in the catalogue (in event order) sets what it pays.
    const data::SponsorOffer* offer = nullptr;
    for (const auto& [id, event] : catalogue.events) {
      const auto found = std::ranges::find(event.sponsor_offers, sponsor, &data::SponsorOffer::sponsor_id);
      if (found != event.sponsor_offers.end()) {
        offer = &*found;
        break;
      }
    }
    // A sponsor that no event in the catalogue offers pays nothing and gets no entry.
    if (offer == nullptr) continue;
    const std::int64_t reward = std::max<std::int64_t>(offer->money_reward, 0);
    // The half is rounded down: a reward of 1001 pays 1001 in slot 0 and 500 in any other.
    out.push_back(SponsorPay{slot, sponsor, slot == 0 ? reward : reward / minor_share_divisor});
  }
  return out;
}

std::int64_t Payout::total() const {
  // Only money is summed here; reputation is booked on its own.
  std::int64_t sum = 0;
  for (const std::int64_t amount : {prize, team_mate_prize, team_win, flashback, sponsors}) sum = saturating_add(sum, amount);
  return sum;
}

// Errors arise only from an unknown event or tier. After that the payout is filled in completely
// before the first write to the career, and that order must hold for a failed call to change
// nothing.
std::expected<Payout, std::string> apply_event_in_classes(Career& career, const data::Catalogue& catalogue,
                                                          std::int32_t event_id,
                                                          std::span<const rules::RaceResult> results,
                                                          const rules::ClassOf& class_of, const EventInputs& inputs) {
  const data::Event* event = catalogue.event(event_id);
  if (event == nullptr) return std::unexpected("event " + std::to_string(event_id) + " absent");
  const data::Tier* tier = catalogue.tier(event->tier_id);
  if (tier == nullptr) return std::unexpected("tier " + std::to_string(event->tier_id) + " absent");

  Payout payout;
  bool classified = false;
  std::int32_t won_races = 0;
  std::int32_t lost_races = 0;
  for (const rules::RaceResult& result : results) {
    for (const SponsorPay& pay : career.sponsor_pay(catalogue, result)) {
      payout.sponsors = saturating_add(payout.sponsors, pay.amount);
    }
    const rules::Classified* player = player_line(result);
    if (player == nullptr) continue;
    if (player->classified) {
      classified = true;
      // A race is won only by a classified player on the first line. Any other race with a player
      // line is lost, and one without is not counted. First, fourth and unclassified make one win
      // and two losses.
      if (player == result.lines.data()) {
        ++won_races;
        continue;
      }
    }
    ++lost_races;
  }

  const auto points_found = catalogue.points.find(event->points_id);
  // `points` may refer to this empty list, so it has to live until the standings are built. An
  // unknown points id thus means no points for anyone, not an error.
  const std::vector<std::int32_t> no_points;
  const auto& points = points_found == catalogue.points.end() ? no_points : points_found->second;
  const std::vector<rules::Standing> table = rules::standings(points, results);
  // One classified finish in the event is enough for a position; without any, the player gets no
  // prize, reputation or recorded result.
  if (classified) payout.position = rules::class_position(table, Entrant::player(), class_of);
  payout.team_mate_position = rules::class_position(table, Entrant::team_mate(), class_of);

  const data::Difficulty* difficulty = nullptr;
  // An unknown difficulty id is treated like none given: no bonus and no flashback money.
  if (inputs.difficulty_id) {
    const auto found = std::ranges::find(catalogue.difficulties, *inputs.difficulty_id, &data::Difficulty::id);
    if (found != catalogue.difficulties.end()) difficulty = &*found;
  }

  if (payout.position) {
    const std::size_t position = *payout.position;
    payout.prize = prize_at(*event, position);
    payout.won = position == 0;
    // The reputation pot shared out by position, at least the pot's minimum for a placed player.
    const double share = position < catalogue.reputation_percentages.size() ? catalogue.reputation_percentages[position] : 0.0;
    // A pot of 1000 at a 12.5 % share gives 125, which a minimum of 200 raises to 200.
    payout.reputation = std::max(quor_base::saturating_cast<std::int64_t>(static_cast<double>(event->reputation_pot) * share / 100.0),
                                 std::max<std::int64_t>(event->reputation_pot_min, 0));
    if (difficulty != nullptr) {
      // The bonus is taken from the reputation after the minimum is applied, and before it is
      // added in. With 200 and a factor of 0.5 it is 100, making 300 in total.
      payout.reputation_bonus = std::max<std::int64_t>(
          quor_base::saturating_cast<std::int64_t>(static_cast<double>(payout.reputation) * difficulty->rep_bonus_factor), 0);
      payout.reputation = saturating_add(payout.reputation, payout.reputation_bonus);
      // Unused flashbacks count only up to the difficulty's allowance: 7 unused with 5 available
      // at 100 each pay 500.
      const std::int64_t kept = std::min<std::int64_t>(inputs.flashbacks_unused, std::max(difficulty->available_flashbacks, 0));
      payout.flashback = std::max<std::int64_t>(quor_base::saturating_mul(difficulty->flashback_bonus, kept), 0);
    }
    // The team comparison uses the whole table, not just the player's class, but is reached only
    // when the player has a position.
    if (career.team_founded && rules::player_team_first(table)) {
      const auto reward = catalogue.team_win_rewards.find(tier->rank);
      if (reward != catalogue.team_win_rewards.end()) payout.team_win = std::max<std::int64_t>(reward->second, 0);
    }
  }
  // The team keeps the team mate's prize less the team mate's own share of it.
  if (career.team_mate && payout.team_mate_position) {
    const auto mate = std::ranges::find(catalogue.team_mates, career.team_mate->second, &data::TeamMate::driver_id);
    // A team mate missing from the catalogue takes no share, and the clamp keeps the team's part
    // between 0 and 100 %.
    const std::int64_t own_share = mate == catalogue.team_mates.end() ? 0 : std::clamp(mate->winnings_percentage, 0, 100);
    // Multiplying before dividing keeps the precision: 999 with a 15 % share is 84915 / 100, so
    // 849 goes to the team.
    payout.team_mate_prize = quor_base::saturating_mul(prize_at(*event, *payout.team_mate_position), 100 - own_share) / 100;
  }

  // Nothing failed above: the career changes from here on.
  const std::int64_t total = payout.total();
  // Money and race counts are booked even without a position, since sponsors and the team mate may
  // still have paid.
  career.money = saturating_add(career.money, total);
  career.season_earnings = saturating_add(career.season_earnings, total);
  career.races_won = saturating_add(career.races_won, won_races);
  career.races_lost = saturating_add(career.races_lost, lost_races);
  if (payout.position) {
    // A region beyond the last reputation slot is booked in that last slot; the array needs at
    // least one.
    const std::size_t slot = std::min<std::size_t>(data::position(tier->region), career.reputation.size() - 1);
    career.reputation[slot] = saturating_add(career.reputation[slot], payout.reputation);
    career.season_reputation = saturating_add(career.season_reputation, payout.reputation);
    auto& pot = career.reputation_pot[event_id];
    pot = saturating_add(pot, payout.reputation);
    const auto result = static_cast<std::uint64_t>(*payout.position);
    // The entry keeps the best position so far: after a 2, a new 0 replaces it and a 4 does not.
    const auto [best, inserted] = career.event_results.try_emplace(event_id, result);
    if (!inserted) best->second = std::min(best->second, result);
  }
  if (payout.won) {
    career.season_event_wins = saturating_add(career.season_event_wins, 1u);
    // Winning an event opens the head-to-head events of its tier.
    for (const data::Event* other : catalogue.tier_events(tier->id)) {
      // The insert succeeds only for an event not yet open, so `opened` lists just the new ones.
      if (other->head_to_head && career.head_to_head.insert(other->id).second) payout.opened.push_back(other->id);
    }
  }
  return payout;
}

std::int64_t OfferPay::total() const {
  // The founding sum is not deducted here; it leaves the bank separately in found_team.
  std::int64_t sum = 0;
  for (const std::int64_t amount : {wages, bonus, flashback}) sum = saturating_add(sum, amount);
  return sum;
}

namespace {

// The team is founded once the bank reaches the founding sum; the free car comes with it when the
// catalogue has that vehicle.
void found_team(Career& career, const data::Catalogue& catalogue, OfferPay& pay) {
  // A negative founding sum counts as 0. The season's earnings stay as they are, since founding is
  // spending and not a loss of income.
  const std::int64_t sum = std::max<std::int64_t>(catalogue.start_race_team, 0);
  if (career.team_founded || career.money < sum) return;
  career.team_founded = true;
  career.money -= sum;
  pay.team_founded = true;
  pay.founding = sum;
  if (catalogue.vehicles.contains(catalogue.initial_vehicle_id)) {
    OwnedCar car;
    car.vehicle = catalogue.initial_vehicle_id;
    career.cars.push_back(car);
  }
}

}  // namespace

// Wages are paid whether or not the objective was met; `met` decides only the money bonus and the
// reputation. Flashback money depends on the difficulty alone.
std::expected<OfferPay, std::string> apply_driver_offer(Career& career, const data::Catalogue& catalogue,
                                                        std::int32_t offer_id, bool met, const EventInputs& inputs) {
  const auto found = catalogue.driver_offers.find(offer_id);
  if (found == catalogue.driver_offers.end()) return std::unexpected("driver offer " + std::to_string(offer_id) + " absent");
  const data::DriverOffer& offer = found->second;
  const data::Tier* tier = catalogue.tier(offer.tier_id);
  if (tier == nullptr) return std::unexpected("tier " + std::to_string(offer.tier_id) + " absent");

  OfferPay pay;
  pay.met = met;
  pay.wages = std::max<std::int64_t>(rules::appearance_fee(offer), 0);
  if (met) {
    pay.bonus = std::max<std::int64_t>(offer.objective_money_bonus, 0);
    pay.reputation = std::max<std::int64_t>(offer.objective_reputation_bonus, 0);
  }
  if (inputs.difficulty_id) {
    const auto difficulty = std::ranges::find(catalogue.difficulties, *inputs.difficulty_id, &data::Difficulty::id);
    if (difficulty != catalogue.difficulties.end()) {
      const std::int64_t kept =
          std::min<std::int64_t>(inputs.flashbacks_unused, std::max(difficulty->available_flashbacks, 0));
      pay.flashback = std::max<std::int64_t>(quor_base::saturating_mul(difficulty->flashback_bonus, kept), 0);
    }
  }

  const std::int64_t total = pay.total();
  career.money = saturating_add(career.money, total);
  career.season_earnings = saturating_add(career.season_earnings, total);
  const std::size_t slot = std::min<std::size_t>(data::position(tier->region), career.reputation.size() - 1);
  career.reputation[slot] = saturating_add(career.reputation[slot], pay.reputation);
  career.season_reputation = saturating_add(career.season_reputation, pay.reputation);
  career.completed_offers.insert(offer_id);
  // This must follow the booking of the pay, which may be what reaches the founding sum: 90 in the
  // bank plus 20 earned founds a team costing 100 and leaves 10.
  found_team(career, catalogue, pay);
  return pay;
}

}  // namespace quor_tools::career::state
