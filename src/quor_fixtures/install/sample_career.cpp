#include "quor_fixtures/install/sample_career.hpp"

#include <algorithm>
#include <cstdlib>
#include <optional>
#include <string>

#include "quor_fixtures/container/career_tables.hpp"

namespace quor_fixtures::sample_install {
namespace {

database::CareerTables sample_career() {
  database::CareerTables c;
  c.ranks = {{1, "career_rank_rookie", 0},
             {2, "career_rank_amateur", 1000},
             {3, "career_rank_professional", 5000},
             {4, "career_rank_legend", 20000}};
  // The club series, and the drives for other teams that a new career starts with.
  c.tiers = {{1, "career_tier_club", 1, 1, 0, false, 1}, {2, "career_tier_club_drives", 1, 1, 1, true, 1}};
  c.events = {{1, 1, "career_event_club_opener"}};
  // Track model 1: the sample route, raced twice (three laps, then one).
  c.races = {{1, 1, 1, 3, 0, ""}, {2, 1, 1, 1, 1, ""}};
  c.event_vehicles = {{1, 1}};
  c.event_drivers = {{1, 2, 1}};
  c.vehicles = {{1, "lac", true, 15000, 9000, 1}};
  // The drivers' suits follow the liveries: the player's car wears livery 0, the opponents 1
  // and 2.
  c.liveries = {{1, 1, "lac_01", "lac_01", 1, "3"}, {2, 1, "lac_02", "lac_02", 2, "5"}, {3, 1, "lac_00", "lac_00", 1, "7"}};
  c.suits = {{1, "200,16,16", "240,240,240", "16,16,16"}, {2, "16,64,200", "240,240,240", "200,180,0"}};
  c.teams = {{1, "team_sample_one", 1, 1}, {2, "team_sample_two", 1, 2}};
  c.drivers = {{1, "driver_first_1", "driver_last_1", 1, 0.6f, 1, true, 1, 1, 2000, 10},
               {2, "driver_first_2", "driver_last_2", 2, 0.7f, 2, false, 1, 1, 0, 10}};
  c.team_mates = {1};
  // A new career has no team: it drives the club event once for team two, in that team's
  // livery, over one lap of the sample route; a finish in the top three earns the bonus. The
  // wage and bonus reach the founding sum, so the team is founded after that race.
  c.driver_offers = {{1, 2, 1, 2, 0, 6000, 1, 3, 0, 2000, 500, 2, "", ""}};
  c.offer_races = {{1, 1, 1, 1, 0}};
  c.initial_vehicle_id = 1;
  c.start_race_team = 5000;
  return c;
}

std::optional<std::size_t> field_index(const database::Table& table, std::string_view name) {
  const auto found = std::ranges::find(table.fields, name, &database::Field::name);
  if (found == table.fields.end()) return std::nullopt;
  return static_cast<std::size_t>(found - table.fields.begin());
}

// The row of `extra` that goes with row `i` of `table`: the one with the same "id", or the i-th.
const std::vector<database::Cell>& partner(const database::Table& table, const database::Table& extra, std::size_t i) {
  const auto id = field_index(table, "id");
  const auto extra_id = field_index(extra, "id");
  if (!id || !extra_id) {
    if (i >= extra.rows.size()) std::abort();  // the sample's tables are written to agree
    return extra.rows[i];
  }
  const auto found = std::ranges::find_if(extra.rows, [&](const auto& row) { return row[*extra_id] == table.rows[i][*id]; });
  if (found == extra.rows.end()) std::abort();
  return *found;
}

void merge(database::Table& table, const database::Table& extra) {
  std::vector<std::size_t> added;
  for (std::size_t f = 0; f < extra.fields.size(); ++f) {
    if (!field_index(table, extra.fields[f].name)) added.push_back(f);
  }
  if (added.empty()) return;  // nothing to add: the tables' rows need not pair
  for (std::size_t i = 0; i < table.rows.size(); ++i) {
    const auto& row = partner(table, extra, i);
    for (const std::size_t f : added) table.rows[i].push_back(row[f]);
  }
  for (const std::size_t f : added) table.fields.push_back(extra.fields[f]);
}

}  // namespace

void add_tables(std::vector<database::Table>& tables, std::vector<database::Table> extras) {
  for (auto& extra : extras) {
    const auto found = std::ranges::find(tables, extra.name, &database::Table::name);
    if (found == tables.end()) {
      tables.push_back(std::move(extra));
    } else {
      merge(*found, extra);
    }
  }
}

void add_career_tables(std::vector<database::Table>& tables) { add_tables(tables, sample_career().tables()); }

std::vector<language::Entry> career_texts() {
  return {{"career_rank_rookie", "Rookie"},
          {"career_rank_amateur", "Amateur"},
          {"career_rank_professional", "Professional"},
          {"career_rank_legend", "Legend"},
          {"career_tier_club", "Club Series"},
          {"career_tier_club_drives", "Club Drives"},
          // A few of the career screen's labels: one padded with blanks, one that gives its
          // key back (shown as its fallback); the rest show their fallbacks.
          {"career_menu_team_management_button_title", "  Team HQ \t"},
          {"vehicle_select_title", "Choose a Car"},
          {"back", "back"}};
}

binxml::Element ebay_settings() {
  return {"ebay",
          {},
          std::nullopt,
          {{"EbaySettings",
            {{"maxNumOfCarsOnAuction", "3"},
             {"minMillage", "1000"},
             {"maxMillage", "20000"},
             {"maxAuctionLength", "4"},
             {"startingPotentialAuctionValuePercentageBet", "50"},
             {"auctionProgressPercentageStep", "10"},
             {"numOfMilesForOnePercent", "2000"}},
            std::nullopt,
            {}}}};
}

}  // namespace quor_fixtures::sample_install
