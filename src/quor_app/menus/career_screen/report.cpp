/*
 * Puts the money, reputation, objectives and standings of a career race into the lines of text
 * that the reward pages show. The payout functions take the gains from the payout but the balance
 * and the totals from `s.career` as it stands, so the payout has to be in the career before they
 * are called. `reward_pages` sorts finished lines into titled pages and works nothing out itself.
 * Lines and pages appear in the order in which they are added.
 */
#include "quor_app/menus/career_screen/report.hpp"

#include <algorithm>

#include "quor_app/menus/career_screen/screen.hpp"
#include "quor_base/text/text.hpp"
#include "quor_tools/race/standings.hpp"

namespace quor_app::career_screen {
namespace {

namespace rules = quor_tools::career::rules;
namespace data = quor_tools::career::data;
namespace state = quor_tools::career::state;
using quor_base::text::plain;

std::string money(std::int64_t amount) { return "$" + thousands(amount); }

// The reputation line: the gain, its bonus part when there is one, and the new total.
std::string reputation_line(std::int64_t gained, std::int64_t bonus, std::int64_t total) {
  // `gained` already includes the bonus: 1500 with a bonus of 300 reads `1,500 pts (1,200 + bonus
  // 300)`.
  if (bonus > 0) {
    return "Reputation: " + thousands(gained) + " pts (" + thousands(gained - bonus) + " + bonus " + thousands(bonus) +
           ") to " + thousands(total);
  }
  return "Reputation: " + thousands(gained) + " pts to " + thousands(total);
}

void closing_lines(const Screen& s, std::vector<std::string>& out, std::int64_t total) {
  out.push_back("Total: " + money(total));
  out.push_back("Balance: " + money(s.career.money));
  out.push_back("Season's Earnings: " + money(s.career.season_earnings));
}

// The target of a list for the race number, the entry at 5 above it; none past the list.
template <class T>
std::optional<T> target(const std::vector<T>& list, std::size_t race_number) {
  // Race numbers count from 1 and are held to 1 to 5 before the step to an index, so race 7 reads
  // index 4. Raising 0 to 1 first keeps the unsigned subtraction from wrapping.
  const std::size_t at = std::min<std::size_t>(std::max<std::size_t>(race_number, 1), 5) - 1;
  if (at < list.size()) return list[at];
  // A list too short for the race gives its last entry: with three entries, race 4 looks for index
  // 3 and gets index 2. Only an empty list gives none.
  if (!list.empty()) return list.back();
  return std::nullopt;
}

}  // namespace

std::vector<std::string> payout_text(const Screen& s, const state::Payout& payout, bool head_to_head) {
  std::vector<std::string> out;
  if (head_to_head) out.push_back(std::string("Head-to-head: ") + (payout.won ? "won" : "lost"));
  // Without a position the prize is replaced by words, and the championship line at the end is
  // left out. The teammate line depends on having a teammate and can show $0, while the bonuses
  // below appear only above zero.
  out.push_back("Prize Money: " + (payout.position ? money(payout.prize) : std::string("Not classified")));
  if (s.career.team_mate) out.push_back("Teammate Prize Money: " + money(payout.team_mate_prize));
  if (payout.team_win > 0) out.push_back("Team Win Bonus: " + money(payout.team_win));
  if (payout.sponsors > 0) out.push_back("Sponsorship Money: " + money(payout.sponsors));
  if (payout.flashback > 0) out.push_back("Flashback Bonus: " + money(payout.flashback));
  closing_lines(s, out, payout.total());
  out.push_back(reputation_line(payout.reputation, payout.reputation_bonus, s.career.total_reputation()));
  if (payout.position) out.push_back("Championship position: " + plain(*payout.position + 1));
  return out;
}

std::vector<std::string> payout_text(const Screen& s, const state::OfferPay& pay) {
  std::vector<std::string> out;
  out.push_back("Driver Offer Wages: " + money(pay.wages));
  if (pay.bonus > 0) out.push_back("Driver Offer Rewards: " + money(pay.bonus));
  if (pay.flashback > 0) out.push_back("Flashback Bonus: " + money(pay.flashback));
  closing_lines(s, out, pay.total());
  // An offer has no separate reputation bonus; the 0 selects the short form of the line.
  out.push_back(reputation_line(pay.reputation, 0, s.career.total_reputation()));
  if (pay.team_founded) {
    out.push_back(
        "Your race team is founded: the founding sum is paid, and the rookie licences and the free car come with it.");
  }
  return out;
}

std::string objective_text(const Screen& s, const data::DriverOffer& offer, std::size_t race_number) {
  using O = data::OfferObjective;
  switch (offer.objective) {
    case O::BeatTeam: {
      // The catalogue's entry serves as both label key and fallback, so a team without a
      // translation shows that entry itself. An id the catalogue lacks, say 12, reads `team 12`.
      const auto team = s.catalogue.team_names.find(offer.objective_team_id);
      const std::string name = team == s.catalogue.team_names.end() ? "team " + plain(offer.objective_team_id)
                                                                      : s.text(team->second, team->second);
      return "Finish ahead of " + name;
    }
    case O::FinishingPlace:
    case O::FinishingPlaceToo: return "Finish no lower than " + plain(offer.objective_finishing_place);
    case O::LapTime: {
      const auto time = target(offer.target_time_secs, race_number);
      return "Lap faster than " + (time ? quor_tools::race::format_time(*time) : std::string("?"));
    }
    case O::TopSpeed: {
      const auto speed = target(offer.target_speed_mph, race_number);
      return "Exceed " + (speed ? plain(*speed) : std::string("?")) + " mph";
    }
    case O::NoDamage: return "Finish the race with no damage";
  }
  // Reached only by a value outside the cases above, which then reads like `NoDamage`.
  return "Finish the race with no damage";
}

std::vector<RewardPage> reward_pages(const Screen& s, const ReportLines& lines, bool offer) {
  std::vector<RewardPage> pages;
  // The subtitle is the page's first line and the standings follow it. This page, the sponsors and
  // the bank are always there, even with no lines to show; the offer and news pages are added only
  // when they apply, so there are three to five pages.
  RewardPage standings{s.text("driver_event_standings_title", "Event Standings"),
                       {s.text("driver_event_standings_subtitle", "Drivers")}};
  standings.lines.insert(standings.lines.end(), lines.standings.begin(), lines.standings.end());
  pages.push_back(std::move(standings));
  pages.push_back({s.text("team_management_current_sponsors_button_title", "Sponsors"), lines.sponsors});
  if (offer) pages.push_back({s.text("driver_offers_screen_title", "Driver Offers"), lines.objective});
  pages.push_back({s.text("bank_rewards_screen_title", "Bank Account"), lines.bank});
  if (!lines.news.empty()) pages.push_back({"Team News", lines.news});
  return pages;
}

std::vector<std::string> standings_lines(const Screen& s, const InProgress& event) {
  std::vector<std::int32_t> points;
  // An unknown event or points table leaves `points` empty, and the standings are still worked out
  // from the results.
  if (const data::Event* e = s.catalogue.event(event.event)) {
    if (const auto table = s.catalogue.points.find(e->points_id); table != s.catalogue.points.end()) {
      points = table->second;
    }
  }
  std::vector<std::string> out;
  for (const rules::Standing& standing : rules::standings(points, event.results)) {
    std::string name;
    // The name held by the event's own entrant comes first, even for the player; `You`, the
    // opponent number and the catalogue's driver follow only when that is missing or empty.
    const auto named = std::ranges::find_if(event.entrants, [&](const Entrant& e) { return e.rules() == standing.entrant; });
    if (named != event.entrants.end() && !named->name.empty()) {
      name = named->name;
    } else if (standing.entrant.kind == rules::Entrant::Kind::Player) {
      name = "You";
    } else if (standing.entrant.kind == rules::Entrant::Kind::Field && standing.entrant.driver_id < 0) {
      // A negative id is a nameless opponent: -3 reads `opponent 3`. Widening before the negation
      // keeps the lowest 32-bit id from overflowing.
      name = "opponent " + plain(-std::int64_t{standing.entrant.driver_id});
    } else {
      name = s.driver_name(standing.entrant.driver_id);
    }
    // Positions count from 0, so the leader is shown as 1.
    out.push_back(plain(standing.position + 1) + " - " + name);
  }
  return out;
}

}  // namespace quor_app::career_screen
