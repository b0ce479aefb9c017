/*
 * Builds the lines of text shown above the rows of a career page. Screen::info() is the entry
 * point: the home page gets a summary of its own, while the other pages start with the bank
 * balance and add lines chosen by the page's kind. The name, row and totals helpers turn ids and
 * indexes into text, mostly with a fallback for an id that the catalogue lacks. Everything here
 * reads the screen's career, catalogue and page and changes none of them.
 */
#include <algorithm>
#include <string>

#include "quor_app/menus/career_screen/report.hpp"
#include "quor_app/menus/career_screen/screen.hpp"
#include "quor_base/text/text.hpp"

// The information pane above the rows of each career page.
namespace quor_app::career_screen {
namespace {

namespace data = quor_tools::career::data;
namespace ebay = quor_tools::career::ebay;
using quor_base::text::plain;
using data::Region;
using K = Page::Kind;

// The rows the rankings show at once.
constexpr std::size_t ranking_rows = 12;
// The most characters a team name takes.
constexpr std::size_t team_name_length = 20;

std::string money(std::int64_t amount) { return "$" + thousands(amount); }

// The order here is the order on the home page. The index into the reputation list comes from
// data::position, so rows can be reordered without showing a region the wrong points. These names
// are for display; region_name() gives the unspaced ones for trace records.
constexpr std::pair<Region, std::string_view> regions[] = {{Region::Europe, "Europe"},
                                                           {Region::UnitedStates, "United States"},
                                                           {Region::Japan, "Japan"},
                                                           {Region::International, "International"},
                                                           {Region::LeMans, "Le Mans"}};

// The name of a rank index, "?" outside the catalogue's list.
std::string rank_name(const Screen& s, std::uint32_t rank) {
  // The index counts from 0, so one equal to the number of ranks is already outside. The rank's
  // name serves both as the text key and as the fallback.
  if (rank >= s.catalogue.ranks.size()) return "?";
  const std::string& key = s.catalogue.ranks[rank].name;
  return s.text(key, key);
}

std::string season_state(const Screen& s) {
  // The stage counts the season's 5 entries. At exactly 4 the Le Mans entry is still due, unless
  // it was refused; 5, or 4 with a refusal, means that the season has ended.
  if (s.season_stage() < 4) return "running";
  if (s.season_stage() == 4 && !s.career.lemans_refused) return "Le Mans pending";
  return "ended";
}

void append(std::vector<std::string>& out, const std::vector<std::string>& more) {
  out.insert(out.end(), more.begin(), more.end());
}

// The rankings' rows on show: "{place} - {name} - {points}", the player's own "{place} You - {points}".
void ranking_lines(const Screen& s, std::vector<std::string>& out) {
  const bool drivers = s.page.board == Board::Drivers;
  const auto& rows = drivers ? s.career.lb_drivers : s.career.lb_teams;
  if (drivers) {
    const std::uint32_t events = s.career.lb_counter;
    std::string title = s.text("driver_leaderboard_table_title1", "After [EVENT_COUNT] [EVENT_PLURAL]");
    const std::string plural = events == 1 ? s.text("event_no", "Event") : s.text("event_plural", "Events");
    // Replaces the first occurrence of each marker, wherever the text puts it; a text without the
    // marker stays as it is. With the fallback texts, 1 event gives "After 1 Event" and 3 give
    // "After 3 Events".
    for (const auto& [marker, value] : {std::pair<std::string_view, std::string>{"[EVENT_COUNT]", plain(events)},
                                        std::pair<std::string_view, std::string>{"[EVENT_PLURAL]", plural}}) {
      if (const std::size_t at = title.find(marker); at != std::string::npos) title.replace(at, marker.size(), value);
    }
    out.push_back(title);
    out.push_back(s.text("driver_leaderboard_table_title2", "All Time Standings") + " - " +
                  s.text("driver_leaderboard_table_reputation", "Reputation"));
  } else {
    out.push_back(s.text("team_leaderboard_table_title", "Team Rankings") + " - " +
                  s.text("team_leaderboard_table_earnings", "Earnings"));
  }
  // Both ends are held to the number of rows, so rows[i] stays in range and an index past the end
  // shows no rows. With 30 rows and index 25, first is 25 and end is 30 rather than 37.
  const std::size_t first = std::min(s.page.index, rows.size());
  const std::size_t end = std::min(first + ranking_rows, rows.size());
  for (std::size_t i = first; i < end; ++i) {
    const auto& row = rows[i];
    // Places are stored from 0 and shown from 1.
    const std::string place = plain(row.place + 1);
    const std::string points = plain(row.points) + " pts";
    if (row.id == 0) {
      // Id 0 is the player's own row (the driver, or the player's team).
      if (drivers) {
        out.push_back(place + " You - " + points);
      } else {
        const std::string name = s.career.team_name.empty() ? s.text("default_player_team_name", "My Team")
                                                            : s.career.team_name;
        out.push_back(place + " - " + name + " - " + points);
      }
      continue;
    }
    std::string name;
    if (drivers) {
      name = s.catalogue.drivers.contains(row.id) ? s.driver_name(row.id) : "driver " + plain(row.id);
    } else if (const auto team = s.catalogue.team_names.find(row.id); team != s.catalogue.team_names.end()) {
      name = s.text(team->second, team->second);
    } else {
      name = s.text("default_player_team_name", "My Team");
    }
    out.push_back(place + " - " + name + " - " + points);
  }
  // end is exclusive and counts from 0, which makes it the number of the last row when counting
  // from 1: first 12 and end 24 of 30 rows read "13-24 of 30".
  if (!rows.empty()) out.push_back(plain(first + 1) + "-" + plain(end) + " of " + plain(rows.size()));
}

std::vector<std::string> home_lines(const Screen& s) {
  const auto& c = s.career;
  std::vector<std::string> out;
  out.push_back("Money: " + money(c.money));
  out.push_back("Reputation: " + thousands(c.total_reputation()) + " pts (overall rank " +
                rank_name(s, c.overall_rank(s.catalogue)) + ")");
  for (const auto& [region, name] : regions) {
    const std::uint32_t class_ = data::position(region);
    // The career's reputation list may be shorter than the list of regions; a region without an
    // entry shows 0 points.
    const std::int64_t held = class_ < c.reputation.size() ? c.reputation[class_] : 0;
    out.push_back("    " + std::string(name) + ": " + thousands(held) + " pts, " + rank_name(s, c.rank(s.catalogue, class_)));
  }
  out.push_back("Licences: " + plain(c.licences(s.catalogue)) + " / 7");
  out.push_back("Season " + plain(c.season_number) + ": " + season_state(s) + ", " + plain(s.season_stage()) +
                " of 5 entries");
  if (!c.team_founded) {
    // A negative starting sum in the catalogue is shown as $0.
    out.push_back("No race team yet: drive for other teams until the bank reaches $" +
                  thousands(std::max<std::int64_t>(s.catalogue.start_race_team, 0)) + " to found your own.");
  }
  if (s.event) {
    if (s.event->offer) {
      if (const auto offer = s.catalogue.driver_offers.find(*s.event->offer); offer != s.catalogue.driver_offers.end()) {
        // The race is passed as race_index() + 1, so 1 stands for the first race, which is also
        // what the offer pages pass. An offer id that the catalogue lacks leaves the line out.
        out.push_back("Objective: " + objective_text(s, offer->second, s.event->race_index() + 1));
      }
    }
    if (!s.event->races.empty()) {
      // race_index() equals the number of races once the last one has its result: with 2 races it
      // is then 2, and the clamp keeps showing the last track. The check for an empty list must
      // come first, or size() - 1 would wrap around.
      const std::size_t next = std::min(s.event->race_index(), s.event->races.size() - 1);
      out.push_back("Car: " + s.event->car + "   Track: " + s.event->races[next].route);
    }
  }
  if (s.planned.empty() && s.offers.empty()) out.push_back("No open event or driver offer can run in the port yet.");
  out.push_back("Season " + plain(c.season_number));
  append(out, s.totals_lines(c.season_event_wins, c.season_earnings, c.season_reputation));
  // The first season has no predecessor, so there are no previous totals to show.
  if (c.season_number > 1) {
    out.push_back("Last season (season " + plain(c.season_number - 1) + "):");
    append(out, s.totals_lines(c.previous_totals.wins, c.previous_totals.earnings, c.previous_totals.reputation));
  }
  return out;
}

}  // namespace

std::string Screen::tier_name(std::int32_t tier_id) const {
  // Used in two cases: the catalogue has no such tier, or it has one but there is no text under
  // its "db_" key.
  const std::string fallback = "tier " + plain(tier_id);
  const data::Tier* tier = catalogue.tier(tier_id);
  if (tier == nullptr) return fallback;
  return text("db_" + tier->name, fallback);
}

std::string Screen::driver_name(std::int32_t driver) const {
  if (const auto d = catalogue.drivers.find(driver); d != catalogue.drivers.end()) {
    return d->second.first_name + " " + d->second.surname;
  }
  return "driver " + plain(driver);
}

std::string Screen::sponsor_name(std::int32_t sponsor) const {
  if (const auto found = catalogue.sponsors.find(sponsor); found != catalogue.sponsors.end()) {
    return text(found->second.name, found->second.name);
  }
  return "sponsor " + plain(sponsor);
}

std::vector<std::string> Screen::ebay_lines(std::span<const ebay::Outcome> settled) const {
  std::vector<std::string> out;
  for (const ebay::Outcome& o : settled) {
    // Outcomes without a sale are passed over. The totals line below is added regardless, so an
    // empty span yields just that line.
    if (o.sold) out.push_back("Sold on eBay: the " + stem(o.listing.vehicle) + " for " + money(o.proceeds) + ".");
  }
  out.push_back("eBay: " + plain(career.market.listings.size()) + " listed, " + plain(career.market.sales) +
                " sold for " + money(career.market.earnings) + " so far.");
  return out;
}

std::vector<std::string> Screen::totals_lines(std::uint32_t wins, std::int64_t won, std::int64_t reputation) const {
  // The header texts end in their own colon, so only a blank is added. The same three lines serve
  // the running season and the previous one; the caller picks which figures go in.
  return {text("eos_event_wins_header", "Event Wins:") + " " + plain(wins),
          text("eos_money_won_header", "Money Won:") + " " + money(won),
          text("eos_rep_earned_header", "Reputation Earned:") + " " + thousands(reputation)};
}

std::string Screen::sponsor_row(std::int32_t sponsor, bool major) const {
  // The sponsor's first offer in the catalogue (in event order) sets what it pays, as the pay
  // of a race does; every sponsor pays for a classified finish.
  std::int64_t pay = 0;
  for (const auto& [id, e] : catalogue.events) {
    // The search stops at the first event that lists the sponsor, even if that offer pays nothing.
    // Later offers with other sums are not looked at, and a sponsor in no event pays $0.
    const auto found = std::ranges::find(e.sponsor_offers, sponsor, &data::SponsorOffer::sponsor_id);
    if (found != e.sponsor_offers.end()) {
      pay = std::max<std::int64_t>(found->money_reward, 0);
      break;
    }
  }
  // The catalogue's sum is what the major sponsor pays; the others pay half of it, rounded down. A
  // reward of 5001 gives $5001 in the major slot and $2500 in another.
  if (!major) pay /= 2;
  std::string row = sponsor_name(sponsor) + " - " + money(pay) + " - finish the race";
  if (major) row += " - Major (pays double)";
  return row;
}

std::string Screen::slot_row(std::size_t slot) const {
  // Slots are counted from 0 in the career and from 1 on screen. A slot past the end of the list
  // reads as empty, and slot 0 is the major one.
  if (slot >= career.sponsor_slots.size() || !career.sponsor_slots[slot]) return "Slot " + plain(slot + 1) + ": empty";
  return "Slot " + plain(slot + 1) + ": " + sponsor_row(*career.sponsor_slots[slot], slot == 0);
}

std::string Screen::garage_row(std::size_t index) const {
  if (index >= career.cars.size()) return {};
  const auto& car = career.cars[index];
  // The distance is in metres and the cast drops the fraction: 5000 m is 3.1 miles and shows as "3
  // miles".
  std::string row = stem(car.vehicle) + " - " + plain(static_cast<std::int64_t>(car.distance / 1609.344)) + " miles";
  if (career.market.listed(career.cars, index)) row += " - on eBay";
  return row;
}

std::string Screen::sell_row(std::size_t index) const {
  if (index >= career.cars.size()) return {};
  const auto found = catalogue.vehicles.find(career.cars[index].vehicle);
  // A car whose model the catalogue lacks, or whose price is negative there, sells for $0.
  const std::int64_t price = found == catalogue.vehicles.end() ? 0 : std::max<std::int64_t>(found->second.sale_price, 0);
  return garage_row(index) + " - sells for " + money(price);
}

std::vector<std::string> Screen::details_lines(std::size_t planned_index) const {
  std::vector<std::string> out;
  // planned holds event ids, so the index is checked first and the id is then looked up. If either
  // step fails, the result is an empty list and the caller shows nothing beyond its own lines.
  const data::Event* e = planned_index < planned.size() ? catalogue.event(planned[planned_index]) : nullptr;
  if (e == nullptr) return out;
  out.push_back(text(e->name, e->name) + " (" + tier_name(e->tier_id) + ")");
  std::string races;
  for (const auto& r : e->races) {
    if (!races.empty()) races += ", ";
    races += route_of(r.track_model_id) + " (" + plain(r.num_laps) + " laps)";
  }
  out.push_back(text("cpodium_details_raceinfo_tab", "Race Info") + ": " + races);
  out.push_back("Field: " + plain(e->drivers.size()) + " drivers");
  // A list of prizes takes precedence over the single sum, and its first entry is the winner's
  // prize.
  out.push_back("Prize for first: " + money(e->money.empty() ? e->prize_money_for_first
                                                               : static_cast<std::int64_t>(e->money.front())));
  out.push_back(text("vehicle_select_title", "Select Car"));
  return out;
}

std::vector<std::string> Screen::info() const {
  // The home page leaves here because its summary already has a money line. The Home case below
  // stays so that the switch, which has no default, names each kind and a compiler can warn about
  // a new one.
  if (page.kind == K::Home) return home_lines(*this);
  std::vector<std::string> out = {text("bank_rewards_screen_title", "Bank Account") + ": $" + thousands(career.money)};
  switch (page.kind) {
    case K::Home: break;
    case K::Regions: out.push_back("Choose a region: its open events by tier."); break;
    case K::Events: {
      // An event reaches its region through its tier. An id whose event or tier is not in the
      // catalogue counts as no match, so it can't hide the message.
      const bool any = std::ranges::any_of(planned, [&](std::int32_t id) {
        const data::Event* e = catalogue.event(id);
        const data::Tier* tier = e == nullptr ? nullptr : catalogue.tier(e->tier_id);
        return tier != nullptr && tier->region == page.region;
      });
      if (!any) out.push_back("No open event in this region that the port can run.");
      break;
    }
    case K::Details: append(out, details_lines(page.index)); break;
    case K::Cars: {
      const data::Event* e = page.index < planned.size() ? catalogue.event(planned[page.index]) : nullptr;
      // One car whose model is in the event's list of vehicles is enough. An index or id that
      // finds no event also ends in the message.
      const bool owned = e != nullptr && std::ranges::any_of(career.cars, [&](const auto& car) {
        return std::ranges::find(e->vehicles, car.vehicle) != e->vehicles.end();
      });
      if (!owned) out.push_back(text("no_vehicles_in_region_subtitle", "You don't own any cars from this region."));
      break;
    }
    case K::DriverOffers:
      if (offers.empty()) out.push_back("No driver offer that the port can run.");
      for (const std::int32_t id : offers) {
        const auto found = catalogue.driver_offers.find(id);
        // Offer ids that the catalogue lacks are skipped. An offer with an unknown event is still
        // listed, under the event's number, and one without a livery shows "?" as its car.
        if (found == catalogue.driver_offers.end()) continue;
        const auto& o = found->second;
        const data::Event* e = catalogue.event(o.event_id);
        const std::string car = o.livery ? stem(o.livery->vehicle_id) : "?";
        out.push_back("Driver offer " + plain(id) + " (" + (e ? text(e->name, e->name) : "event " + plain(o.event_id)) +
                      "), car " + car + ": " + objective_text(*this, o, 1));
      }
      break;
    case K::OfferDetails:
      // The index is tested before offers is read, and a bad index is mapped to end(). That way
      // one comparison covers both a bad index and an unknown offer, and only the balance line
      // remains.
      if (const auto found = page.index < offers.size() ? catalogue.driver_offers.find(offers[page.index])
                                                        : catalogue.driver_offers.end();
          found != catalogue.driver_offers.end()) {
        const auto& o = found->second;
        out.push_back("Event " + plain(o.event_id) + ", car " + (o.livery ? stem(o.livery->vehicle_id) : "?"));
        out.push_back("Objective: " + objective_text(*this, o, 1));
      }
      break;
    case K::Team:
      if (!career.team_founded) out.push_back("You have no team yet.");
      break;
    case K::TeamMate:
      if (career.team_mate) {
        // The second half of team_mate is the driver id, which is matched against the catalogue's
        // team mates for the share. A driver without an entry there is shown as keeping 0%.
        const auto mate = std::ranges::find(catalogue.team_mates, career.team_mate->second, &data::TeamMate::driver_id);
        const std::int32_t share = mate == catalogue.team_mates.end() ? 0 : mate->winnings_percentage;
        out.push_back("Team mate: " + driver_name(career.team_mate->second) + ", keeps " + plain(share) +
                      "% of his prize money. Hiring another replaces him (no refund).");
      } else {
        out.push_back("You currently do not have a team mate.");
      }
      out.push_back(career.can_hire(catalogue) ? "Applicants, cheapest first (choose Region / Signing fee to filter):"
                                               : "We're not ready to hire a team mate yet. Concentrate on increasing "
                                                 "your reputation for now (first licence) [I].");
      break;
    case K::Sponsors:
      out.push_back("Select a slot to replace, remove or swap its sponsor.");
      if (career.sponsor_offers.empty()) {
        out.push_back("Finish in the top three and sponsorship offers will start rolling in.");
      }
      break;
    case K::SponsorSlot:
    case K::SponsorSwap: out.push_back(slot_row(page.index)); break;
    case K::SponsorClear:
      out.push_back(text("sponsor_empty_slot_confirm_subtitle", "Remove this sponsor?"));
      out.push_back(slot_row(page.index));
      break;
    case K::Garage:
      if (career.cars.empty()) out.push_back("Your team owns no cars yet.");
      for (std::size_t i = 0; i < career.cars.size(); ++i) out.push_back(garage_row(i));
      break;
    case K::Car:
      out.push_back(sell_row(page.index));
      out.push_back(
          "On eBay a bid of 70, 80, 90, 100 % of its value comes in each event; at the fixed price it sells at once.");
      // The empty span means that no single sale is reported here, just the count of listings and
      // the totals so far.
      append(out, ebay_lines({}));
      break;
    case K::Ebay:
      out.push_back(
          "Used cars at their Buy It Now price; select one to buy it. The offers change after every event.");
      if (used.empty()) out.push_back("No used cars of these models on offer (or you own them all).");
      break;
    case K::Event:
      if (event) {
        for (std::size_t i = 0; i < event->races.size(); ++i) {
          std::string finished;
          // There can be fewer results than races while the event is running; a race without one
          // is listed by its track alone. The player's position counts from 0 and may be absent,
          // so position 1 reads "finished 2".
          if (i < event->results.size()) {
            if (const auto at = event->results[i].position(quor_tools::career::rules::Entrant::player())) {
              finished = " - finished " + plain(*at + 1);
            }
          }
          out.push_back("    Race " + plain(i + 1) + ": " + event->races[i].route + finished);
        }
        out.push_back(text("driver_event_standings_title", "Event Standings"));
        out.push_back(text("driver_event_standings_subtitle", "Drivers"));
        append(out, standings_lines(*this, *event));
      }
      break;
    case K::Rewards:
      if (page.index < page.rewards.size()) append(out, page.rewards[page.index].lines);
      break;
    case K::SeasonEnd:
      out.push_back("Season " + plain(career.season_number));
      append(out, totals_lines(career.season_event_wins, career.season_earnings, career.season_reputation));
      out.push_back("Continue: the driver and team rankings, then the new season.");
      break;
    case K::SeasonStart:
      out.push_back("Season " + plain(career.season_number));
      out.push_back("A new season begins: " + plain(season_stage()) + " of 5 entries.");
      // These are the totals stored for the season before, whereas the season-end page reads the
      // running counters.
      append(out, totals_lines(career.previous_totals.wins, career.previous_totals.earnings,
                               career.previous_totals.reputation));
      break;
    case K::LeMans:
      out.push_back(
          "Four events of the season are done. Race the Le Mans 24hr for another team (Driver Offers) or your own "
          "(Team Entry), or skip it: either ends the season.");
      if (offers.empty()) out.push_back("No Le Mans driver offer can run in the port.");
      if (planned.empty()) out.push_back("No Le Mans event open to your team can run in the port.");
      break;
    case K::ConfirmSkipLeMans:
      out.push_back(text("lemans_confirm_exit_subtitle", "Skipping Le Mans ends the season."));
      break;
    case K::TeamName:
      out.push_back(career.team_name.empty()
                        ? text("keyboard_title_enter_team_name_pc_subtitle", "Enter a name for your team.")
                        : text("keyboard_title_edit_team_name_pc_subtitle", "Edit the name of your team."));
      // The underscore stands for the cursor after what has been typed so far, which is kept in
      // the page and not yet in the career.
      out.push_back(page.name + "_");
      out.push_back("Type up to " + plain(team_name_length) + " letters, digits and spaces; Backspace deletes. Empty: " +
                    text("default_player_team_name", "My Team") + ".");
      break;
    case K::Livery:
      // A career with no stored livery also counts as changed, and the check comes first because
      // an empty optional can't be dereferenced.
      if (!career.team_livery || *career.team_livery != page.livery) out.push_back("Changed: Confirm keeps it.");
      out.push_back("Each row shows its next choice when selected; Left/Right step it.");
      break;
    case K::Rankings:
      // The break leaves the switch, so without a team the page shows the balance and this line
      // and no table.
      if (!career.team_founded) {
        out.push_back("The rankings start when your team is founded.");
        break;
      }
      ranking_lines(*this, out);
      break;
  }
  return out;
}

}  // namespace quor_app::career_screen
