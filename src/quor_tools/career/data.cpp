/*
 * Turns the rows of a career database, plus three optional XML documents, into one in-memory
 * `Catalogue`. `Catalogue::load` reads the database, hands it to `from_database`, then lays the
 * documents over the built-in values. `from_database` builds a local catalogue that the `read_*`
 * helpers fill table by table; the first error ends the load, so a caller gets a complete
 * catalogue or a message. Child rows are grouped by owner id before their owners are read, and the
 * Le Mans lists come after events, drivers and teams because they join all three. The lookups at
 * the end scan or search the finished catalogue and hand out pointers or views into it.
 */
#include "quor_tools/career/data.hpp"

#include <algorithm>
#include <array>
#include <unordered_map>

#include "quor_base/file.hpp"
#include "quor_base/items.hpp"
#include "quor_base/text/parse.hpp"
#include "quor_base/result.hpp"
#include "quor_base/text/text.hpp"
#include "quor_base/text/unicode.hpp"
#include "quor_tools/core/text_error.hpp"
#include "quor_tools/install/read_database.hpp"

namespace quor_tools::career::data {
namespace {

using quor_formats::database::Database;
using quor_formats::database::Row;
using quor_formats::database::Table;

// Gives the helpers below one way to build an error from a plain message; callers wrap it in
// `std::unexpected` to return it.
Error failure(std::string message) { return Error(std::move(message)); }

// Calls `visit(row)` for every row of the table, in stored order, ending at the first failure.
template <class Visit>
Result<void> each_row(const Table& t, Visit&& visit) {
  for (const auto& values : t.rows) {
    // A visitor that wants to skip a row returns an empty success, since any error returned here
    // ends the whole walk and reaches the caller.
    QUOR_TRY(visit(Row(t, values)));
  }
  return {};
}

// Amounts are read as 32-bit integers and widened, so sums made from them later have 64-bit room,
// while a single stored amount cannot exceed the 32-bit range.
Result<std::int64_t> money(const Row& row, std::string_view column) {
  QUOR_TRY(const std::int32_t value, int_(row, column));
  return std::int64_t{value};
}

// Any non-zero number counts as true, so 2 or -1 reads the same as 1. An absent column is an error
// here, not false.
Result<bool> flag(const Row& row, std::string_view column) {
  QUOR_TRY(const std::int32_t value, int_(row, column));
  return value != 0;
}

// An optional text column parsed as a list: absent means empty.
template <class T>
Result<std::vector<T>> optional_list(const Row& row, std::string_view column) {
  const auto value = row.text(column);
  // Only absence is forgiven. A column that is present but holds a bad item still fails through
  // `parse_list`.
  if (!value) return std::vector<T>{};
  return parse_list<T>(*value);
}

// Reads the columns shared by `event_track_pool` and `driver_offer_track`. The owner's id has a
// different column name in each table, so the caller reads it, and `base_results` keeps its
// default unless the caller fills it.
Result<EventRace> event_race(const Row& row) {
  EventRace race;
  QUOR_TRY(race.id, int_(row, "id"));
  QUOR_TRY(race.track_model_id, int_(row, "track_model_id"));
  QUOR_TRY(race.num_laps, int_(row, "num_laps"));
  QUOR_TRY(race.time_limit_seconds, int_(row, "time_limit_seconds"));
  QUOR_TRY(race.order_index, int_(row, "order_index"));
  QUOR_TRY(race.player_grid_position_base, int_(row, "player_grid_position_base"));
  QUOR_TRY(race.player_grid_position_range, int_(row, "player_grid_position_range"));
  return race;
}

// Orders by `order_index` and breaks ties by id: (2, 7), (1, 9), (1, 4) becomes (1, 4), (1, 9),
// (2, 7). Being stable, it keeps table order for races that match on both.
void sort_races(std::vector<EventRace>& races) {
  std::ranges::stable_sort(races, [](const EventRace& a, const EventRace& b) {
    return std::pair(a.order_index, a.id) < std::pair(b.order_index, b.id);
  });
}

// Moves the list collected under `id` out of `lists`, leaving nothing behind for a later row with
// the same id.
template <class T>
std::vector<T> take(std::map<std::int32_t, std::vector<T>>& lists, std::int32_t id) {
  auto found = lists.find(id);
  if (found == lists.end()) return {};
  // The list is moved out before the entry is erased, because erasing destroys it. Erasing also
  // matters: without it a moved-from list would stay behind under the id.
  std::vector<T> out = std::move(found->second);
  lists.erase(found);
  return out;
}

// A linear scan, used on the Le Mans lists, whose length is capped by `max_lemans_drivers` and
// `max_lemans_teams`.
template <class T>
bool holds(const std::vector<T>& list, const T& value) {
  return std::ranges::find(list, value) != list.end();
}

// `id` only serves the error message, so the caller must have read the colour's id before its
// channels.
Result<std::uint8_t> channel(const Row& row, std::string_view column, std::int32_t id) {
  QUOR_TRY(const std::int32_t value, int_(row, column));
  // The range is checked before narrowing because the cast would wrap silently: 256 would become 0
  // and -1 would become 255.
  if (value < 0 || value > 255) {
    return std::unexpected(failure("livery colour " + std::to_string(id) + " " + std::string(column) + " " +
                                   std::to_string(value) + " is not 0 to 255"));
  }
  return static_cast<std::uint8_t>(value);
}

// Picks the parser from the item type at compile time. Floats go straight through the 32-bit
// parser rather than being narrowed from a double, and every type other than the two floating ones
// is parsed as an integer of exactly that type.
template <class T>
std::expected<T, quor_base::parse::Error> parse_item(std::string_view piece) {
  if constexpr (std::is_same_v<T, double>) {
    return quor_base::parse::f64(piece);
  } else if constexpr (std::is_same_v<T, float>) {
    return quor_base::parse::f32(piece);
  } else {
    return quor_base::parse::integer<T>(piece);
  }
}

// The first-row lookups of the Le Mans lists and the team mates, indexed once: the rows of a
// table grouped by a key, in stored order, and the first row of each id.
struct LeMansSource {
  // Gets one pair per event row, so an event id that occurs twice is listed twice here although
  // the catalogue keeps only its last row.
  std::vector<std::pair<std::int32_t, std::int32_t>> event_rows;  // (id, tier_id), in table order
  std::map<std::int32_t, std::vector<std::int32_t>> event_drivers;  // event id -> driver ids, table order
};

// Walks tiers, then their events, then the drivers of each event, all in table order. That order
// decides who gets a place when a cap is reached. It needs `source` filled by `read_events`, and
// `out.drivers` and `out.team_types` filled by `read_people`.
Result<void> lemans_lists(const Database& database, const LeMansSource& source, Catalogue& out) {
  QUOR_TRY(const Table* tiers, table(database, "tier"));
  std::unordered_map<std::int32_t, std::vector<std::int32_t>> events_of_tier;
  // Grouping once up front spares a scan of all events for each tier; appending keeps the events
  // of a tier in table order.
  for (const auto& [event_id, tier_id] : source.event_rows) events_of_tier[tier_id].push_back(event_id);
  return each_row(*tiers, [&](const Row& row) -> Result<void> {
    QUOR_TRY(const std::int32_t region, int_(row, "career_region_id"));
    QUOR_TRY(const std::int32_t driver_offer, int_(row, "is_driver_offer_tier"));
    // Only tiers with region id 5 that are not driver offer tiers contribute. The id is compared
    // as stored, before the shift that `region_from_id` makes.
    if (region != 5 || driver_offer != 0) return {};
    QUOR_TRY(const std::int32_t tier_id, int_(row, "id"));
    const auto events = events_of_tier.find(tier_id);
    if (events == events_of_tier.end()) return {};
    for (const std::int32_t event_id : events->second) {
      const auto drivers = source.event_drivers.find(event_id);
      if (drivers == source.event_drivers.end()) continue;
      for (const std::int32_t driver_id : drivers->second) {
        // A driver already listed, or one that comes after the list is full, is skipped together
        // with the team step below. A team is therefore only considered when its driver is newly
        // added, and a full driver list also ends the growth of the team list.
        if (holds(out.lemans_drivers, driver_id) || out.lemans_drivers.size() >= Catalogue::max_lemans_drivers) {
          continue;
        }
        out.lemans_drivers.push_back(driver_id);
        const auto driver = out.drivers.find(driver_id);
        // An event may name a driver with no row in the driver table. That id stays in the driver
        // list but has no team to offer.
        if (driver == out.drivers.end()) continue;
        const std::int32_t team = driver->second.team_id;
        const auto type = out.team_types.find(team);
        // A team is left out if it is already listed, if its type is 4, or if the list is full. A
        // team whose type is unknown is not excluded on that ground.
        if (holds(out.lemans_teams, team) || (type != out.team_types.end() && type->second == 4) ||
            out.lemans_teams.size() >= Catalogue::max_lemans_teams) {
          continue;
        }
        out.lemans_teams.push_back(team);
      }
    }
    return {};
  });
}

// Fills `out.events` and `out.reputation_percentages`, and leaves in `lemans` the raw joins that
// `lemans_lists` uses later. The local maps live only for this call.
Result<void> read_events(const Database& database, Catalogue& out, LeMansSource& lemans) {
  // Step by step as the tables come: money lists, reputation shares, then everything collected
  // under an event id before the events themselves take it.
  std::map<std::int32_t, std::vector<double>> money_lists;
  QUOR_TRY(const Table* money_table, table(database, "event_money_reward"));
  QUOR_TRY(each_row(*money_table, [&](const Row& row) -> Result<void> {
    QUOR_TRY(const std::int32_t id, int_(row, "id"));
    QUOR_TRY(const std::string list_text, text(row, "money_string"));
    QUOR_TRY(auto list, parse_list<double>(list_text));
    // The last row with an id wins. The lists stay in this map while events are built, because
    // several events may name the same one.
    money_lists.insert_or_assign(id, std::move(list));
    return {};
  }));

  QUOR_TRY(const Table* reputation, table(database, "event_reputation_reward"));
  // Only the first row is used, and calling `front` on an empty list of rows is undefined, so the
  // empty table has to be refused first.
  if (reputation->rows.empty()) return std::unexpected(failure("event_reputation_reward has no row"));
  {
    QUOR_TRY(const std::string list_text, text(Row(*reputation, reputation->rows.front()), "percentage_string"));
    QUOR_TRY(out.reputation_percentages, parse_list<double>(list_text));
  }

  std::map<std::int32_t, std::vector<EventRace>> races;
  QUOR_TRY(const Table* pool, table(database, "event_track_pool"));
  QUOR_TRY(each_row(*pool, [&](const Row& row) -> Result<void> {
    QUOR_TRY(auto race, event_race(row));
    // Read here and not in `event_race` because only the event pool takes this column; a row
    // without it gets an empty list.
    QUOR_TRY(race.base_results, optional_list<std::int64_t>(row, "base_result_list"));
    QUOR_TRY(const std::int32_t event_id, int_(row, "event_id"));
    races[event_id].push_back(std::move(race));
    return {};
  }));

  std::map<std::int32_t, std::vector<std::int32_t>> vehicles;
  QUOR_TRY(const Table* event_vehicle, table(database, "event_vehicle"));
  QUOR_TRY(each_row(*event_vehicle, [&](const Row& row) -> Result<void> {
    QUOR_TRY(const std::int32_t event_id, int_(row, "event_id"));
    QUOR_TRY(const std::int32_t vehicle_id, int_(row, "vehicle_id"));
    vehicles[event_id].push_back(vehicle_id);
    return {};
  }));

  std::map<std::int32_t, std::vector<EventDriver>> drivers;
  QUOR_TRY(const Table* event_driver, table(database, "event_driver"));
  QUOR_TRY(each_row(*event_driver, [&](const Row& row) -> Result<void> {
    QUOR_TRY(const std::int32_t event_id, int_(row, "event_id"));
    EventDriver driver;
    QUOR_TRY(driver.driver_id, int_(row, "driver_id"));
    QUOR_TRY(driver.vehicle_livery_id, int_(row, "vehicle_livery_id"));
    drivers[event_id].push_back(driver);
    // A second copy of the driver ids is kept because `take` empties the local `drivers` map as
    // the events are built.
    lemans.event_drivers[event_id].push_back(driver.driver_id);
    return {};
  }));

  std::map<std::int32_t, std::vector<SponsorOffer>> offers;
  QUOR_TRY(const Table* sponsor_offer, table(database, "event_sponsor_offer"));
  QUOR_TRY(each_row(*sponsor_offer, [&](const Row& row) -> Result<void> {
    SponsorOffer offer;
    QUOR_TRY(offer.id, int_(row, "id"));
    QUOR_TRY(offer.event_id, int_(row, "event_id"));
    QUOR_TRY(offer.sponsor_id, int_(row, "sponsor_id"));
    QUOR_TRY(const std::int32_t objective, int_(row, "sponsor_objective_type_id"));
    // The stored number is checked before it becomes an enum value, so an id outside 1 to 4 stops
    // the load instead of producing a value with no meaning.
    QUOR_TRY(offer.objective, sponsor_objective_from_id(objective));
    QUOR_TRY(offer.objective_details, int_(row, "objective_details"));
    QUOR_TRY(offer.position_to_unlock, int_(row, "position_to_unlock"));
    QUOR_TRY(offer.money_reward, money(row, "money_reward"));
    // `std::move` is only a cast, so `offer.event_id` can still be read to choose the list before
    // `push_back` moves the offer into it.
    offers[offer.event_id].push_back(std::move(offer));
    return {};
  }));

  QUOR_TRY(const Table* events, table(database, "event"));
  return each_row(*events, [&](const Row& row) -> Result<void> {
    Event event;
    QUOR_TRY(event.id, int_(row, "id"));
    QUOR_TRY(event.name, text(row, "name_string_id"));
    QUOR_TRY(event.tier_id, int_(row, "tier_id"));
    QUOR_TRY(event.discipline, int_(row, "discipline"));
    QUOR_TRY(event.competition_format_id, int_(row, "competition_format_id"));
    QUOR_TRY(event.head_to_head, flag(row, "head_to_head"));
    QUOR_TRY(event.use_lemans_selection, flag(row, "use_lemans_selection"));
    QUOR_TRY(event.order_index, int_(row, "order_index"));
    QUOR_TRY(event.num_competitions, int_(row, "num_competitions"));
    QUOR_TRY(event.percentage_towards_completion, int_(row, "percentage_towards_completion"));
    QUOR_TRY(event.prize_money_for_first, money(row, "prize_money_for_first"));
    QUOR_TRY(event.reputation_pot, money(row, "reputation_pot"));
    QUOR_TRY(event.reputation_pot_min, money(row, "reputation_pot_min"));
    QUOR_TRY(event.points_id, int_(row, "points_id"));
    QUOR_TRY(event.sponsor_id, int_(row, "sponsor_id"));
    QUOR_TRY(event.minor_sponsor_id, int_(row, "minor_sponsor_id"));
    QUOR_TRY(event.money_string_id, int_(row, "money_string_id"));
    // The list is copied, not moved, so that other events with the same `money_string_id` find it
    // too. An id without a list leaves `event.money` at its default and is not an error.
    if (const auto list = money_lists.find(event.money_string_id); list != money_lists.end()) event.money = list->second;
    // Folds three cases into "no number": an absent column, zero and a negative value. So 7 stays
    // 7, while 0 and -1 both give an empty optional.
    const auto positive = [&](std::string_view column) -> std::optional<std::int32_t> {
      const auto value = row.int_(column);
      if (value && *value > 0) return value;
      return std::nullopt;
    };
    event.player_livery_number = positive("player_livery_number");
    event.teammate_livery_number = positive("teammate_livery_number");
    // From here on the grouped child rows move into the event. Lists whose event id has no event
    // row are never taken and vanish with the local maps.
    event.races = take(races, event.id);
    sort_races(event.races);
    event.sponsor_offers = take(offers, event.id);
    std::ranges::stable_sort(event.sponsor_offers, {}, &SponsorOffer::id);
    event.vehicles = take(vehicles, event.id);
    event.drivers = take(drivers, event.id);
    // Recorded while `event` is still intact, since it is moved into the catalogue just below.
    lemans.event_rows.emplace_back(event.id, event.tier_id);
    // The key is copied out first so that it does not depend on an object that the same call moves
    // from. The other maps in this file are filled in the same way.
    const std::int32_t id = event.id;
    out.events.insert_or_assign(id, std::move(event));
    return {};
  });
}

// Follows the pattern of `read_events`: races and liveries are collected by id first, then each
// offer takes its races and looks up its livery. It uses nothing already in `out`, so its place in
// `from_database` is free.
Result<void> read_offers(const Database& database, Catalogue& out) {
  std::map<std::int32_t, std::vector<EventRace>> races;
  QUOR_TRY(const Table* tracks, table(database, "driver_offer_track"));
  QUOR_TRY(each_row(*tracks, [&](const Row& row) -> Result<void> {
    QUOR_TRY(auto race, event_race(row));
    QUOR_TRY(const std::int32_t offer_id, int_(row, "driver_offer_id"));
    races[offer_id].push_back(std::move(race));
    return {};
  }));

  std::map<std::int32_t, OfferLivery> liveries;
  QUOR_TRY(const Table* vehicle_livery, table(database, "vehicle_livery"));
  QUOR_TRY(each_row(*vehicle_livery, [&](const Row& row) -> Result<void> {
    QUOR_TRY(const std::int32_t id, int_(row, "id"));
    OfferLivery livery;
    QUOR_TRY(livery.vehicle_id, int_(row, "vehicle_id"));
    QUOR_TRY(livery.file, text(row, "file_string"));
    liveries.insert_or_assign(id, std::move(livery));
    return {};
  }));

  QUOR_TRY(const Table* offers, table(database, "driver_offer"));
  return each_row(*offers, [&](const Row& row) -> Result<void> {
    DriverOffer offer;
    QUOR_TRY(offer.id, int_(row, "id"));
    QUOR_TRY(offer.tier_id, int_(row, "tier_id"));
    QUOR_TRY(offer.event_id, int_(row, "event_id"));
    QUOR_TRY(offer.team_id, int_(row, "team_id"));
    QUOR_TRY(offer.order_index, int_(row, "order_index"));
    QUOR_TRY(offer.per_race_wage, money(row, "per_race_wage"));
    QUOR_TRY(const std::int32_t objective, int_(row, "objective_type_id"));
    QUOR_TRY(offer.objective, offer_objective_from_id(objective));
    QUOR_TRY(offer.objective_finishing_place, int_(row, "objective_finishing_place"));
    QUOR_TRY(offer.objective_team_id, int_(row, "objective_team_id"));
    QUOR_TRY(offer.objective_money_bonus, money(row, "objective_money_bonus"));
    QUOR_TRY(offer.objective_reputation_bonus, money(row, "objective_reputation_bonus"));
    QUOR_TRY(offer.vehicle_livery_id, int_(row, "vehicle_livery_id"));
    // Offers may share a livery, so it is copied. An offer that names an unknown livery keeps the
    // default one and still loads.
    if (const auto livery = liveries.find(offer.vehicle_livery_id); livery != liveries.end()) offer.livery = livery->second;
    offer.races = take(races, offer.id);
    sort_races(offer.races);
    // An offer without target times or speeds gets empty lists; a present list with a bad number
    // fails the load.
    QUOR_TRY(offer.target_time_secs, optional_list<float>(row, "target_time_secs"));
    QUOR_TRY(offer.target_speed_mph, optional_list<float>(row, "target_speed_mph"));
    const std::int32_t id = offer.id;
    out.driver_offers.insert_or_assign(id, std::move(offer));
    return {};
  });
}

// Fills the name, type and driver maps that `lemans_lists` depends on, and the two rank lists. For
// a repeated id the maps keep the last row, whereas the rank lists gain an entry for each row that
// qualifies.
Result<void> read_people(const Database& database, Catalogue& out) {
  QUOR_TRY(const Table* teams, table(database, "team"));
  QUOR_TRY(each_row(*teams, [&](const Row& row) -> Result<void> {
    QUOR_TRY(const std::int32_t id, int_(row, "id"));
    QUOR_TRY(auto name, text(row, "name_string_id"));
    out.team_names.insert_or_assign(id, std::move(name));
    return {};
  }));
  QUOR_TRY(each_row(*teams, [&](const Row& row) -> Result<void> {
    QUOR_TRY(const std::int32_t id, int_(row, "id"));
    QUOR_TRY(const std::int32_t type, int_(row, "team_type_id"));
    out.team_types.insert_or_assign(id, type);
    return {};
  }));

  QUOR_TRY(const Table* drivers, table(database, "driver"));
  QUOR_TRY(each_row(*drivers, [&](const Row& row) -> Result<void> {
    Driver driver;
    QUOR_TRY(driver.id, int_(row, "id"));
    QUOR_TRY(driver.first_name, text(row, "first_name_string_id"));
    QUOR_TRY(driver.surname, text(row, "surname_string_id"));
    QUOR_TRY(driver.team_id, int_(row, "team_id"));
    QUOR_TRY(driver.skill, float_(row, "skill"));
    const std::int32_t id = driver.id;
    out.drivers.insert_or_assign(id, std::move(driver));
    return {};
  }));
  QUOR_TRY(each_row(*drivers, [&](const Row& row) -> Result<void> {
    QUOR_TRY(const std::int32_t id, int_(row, "id"));
    const auto rank = row.int_("leaderboard_rank");
    // Drivers without a positive rank are left out of `driver_ranks`. The check also comes before
    // the cast to unsigned, where -1 would turn into 4294967295.
    if (rank && *rank > 0) out.driver_ranks.emplace_back(id, static_cast<std::uint32_t>(*rank));
    return {};
  }));
  return each_row(*teams, [&](const Row& row) -> Result<void> {
    QUOR_TRY(const std::int32_t id, int_(row, "id"));
    const auto rank = row.int_("leaderboard_rank");
    // Unlike drivers, a team without a positive rank still gets an entry, with rank 0. Code that
    // reads `team_ranks` has to treat 0 as unranked.
    out.team_ranks.emplace_back(id, rank && *rank > 0 ? static_cast<std::uint32_t>(*rank) : 0u);
    return {};
  });
}

// Builds two lists from the driver table: the team mates named in `team_mate`, joined to their
// driver row, and the drivers marked as open to hire.
Result<void> read_team_mates(const Database& database, Catalogue& out) {
  QUOR_TRY(const Table* drivers, table(database, "driver"));
  // The first driver row of each id, so each team mate finds its driver without a scan.
  std::unordered_map<std::int32_t, std::size_t> first_row;
  for (std::size_t i = 0; i < drivers->rows.size(); ++i) {
    QUOR_TRY(const std::int32_t id, int_(Row(*drivers, drivers->rows[i]), "id"));
    // `try_emplace` leaves an existing entry alone, so the first row of an id wins. `out.drivers`
    // is filled with `insert_or_assign` and keeps the last, so the two can differ if an id
    // repeats.
    first_row.try_emplace(id, i);
  }
  QUOR_TRY(const Table* team_mates, table(database, "team_mate"));
  QUOR_TRY(each_row(*team_mates, [&](const Row& row) -> Result<void> {
    QUOR_TRY(const std::int32_t driver_id, int_(row, "driver_id"));
    const auto found = first_row.find(driver_id);
    // A team mate is nothing but a reference to a driver, so one that points nowhere fails the
    // whole load instead of being skipped.
    if (found == first_row.end()) {
      return std::unexpected(failure("team_mate driver " + std::to_string(driver_id) + " absent"));
    }
    const Row driver(*drivers, drivers->rows[found->second]);
    TeamMate mate;
    mate.id = driver_id;
    mate.driver_id = driver_id;
    QUOR_TRY(mate.first_name, text(driver, "first_name_string_id"));
    QUOR_TRY(mate.surname, text(driver, "surname_string_id"));
    QUOR_TRY(mate.rank_id, int_(driver, "rank_id"));
    QUOR_TRY(const std::int32_t region, int_(driver, "region_id"));
    QUOR_TRY(mate.region, region_from_id(region));
    QUOR_TRY(mate.signing_fee, money(driver, "signing_fee"));
    QUOR_TRY(mate.skill, float_(driver, "skill"));
    QUOR_TRY(mate.winnings_percentage, int_(driver, "winnings_percentage"));
    out.team_mates.push_back(std::move(mate));
    return {};
  }));
  // Puts the team mates in driver id order whatever the table order was; repeated rows for one
  // driver all stay, in table order.
  std::ranges::stable_sort(out.team_mates, {}, &TeamMate::driver_id);

  return each_row(*drivers, [&](const Row& row) -> Result<void> {
    const auto hire = row.int_("can_be_hired");
    // Only exactly 1 counts, which is stricter than `flag`: 2 is not hireable, and an absent
    // column means no instead of an error.
    if (!hire || *hire != 1) return {};
    Hireable h;
    QUOR_TRY(h.id, int_(row, "id"));
    QUOR_TRY(h.first_name, text(row, "first_name_string_id"));
    QUOR_TRY(h.surname, text(row, "surname_string_id"));
    QUOR_TRY(h.rank_id, int_(row, "rank_id"));
    // Kept as the stored number, without the range check that a team mate's region goes through,
    // so an id outside 1 to 5 does not fail here.
    QUOR_TRY(h.region_id, int_(row, "region_id"));
    QUOR_TRY(h.signing_fee, money(row, "signing_fee"));
    QUOR_TRY(h.winnings_percentage, int_(row, "winnings_percentage"));
    QUOR_TRY(h.skill, float_(row, "skill"));
    QUOR_TRY(h.team_id, int_(row, "team_id"));
    out.hireables.push_back(std::move(h));
    return {};
  });
}

Result<void> read_rules(const Database& database, Catalogue& out) {
  QUOR_TRY(const Table* fees, table(database, "team_mate_fee_range"));
  // The index is carried only for sorting and then dropped, so a range is found by its position.
  // Rows with index 2, 0, 1 end up in the order 0, 1, 2, and gaps close up: indexes 1 and 3 land
  // at positions 0 and 1.
  std::vector<std::pair<std::int32_t, std::pair<std::int64_t, std::int64_t>>> indexed;
  QUOR_TRY(each_row(*fees, [&](const Row& row) -> Result<void> {
    QUOR_TRY(const std::int32_t index, int_(row, "index"));
    QUOR_TRY(const std::int64_t minimum, money(row, "teammate_fee_min"));
    QUOR_TRY(const std::int64_t maximum, money(row, "teammate_fee_max"));
    indexed.push_back({index, {minimum, maximum}});
    return {};
  }));
  std::ranges::stable_sort(indexed, {}, [](const auto& entry) { return entry.first; });
  for (const auto& [index, range] : indexed) out.team_mate_fees.push_back(range);

  QUOR_TRY(const Table* difficulties, table(database, "difficulty"));
  QUOR_TRY(each_row(*difficulties, [&](const Row& row) -> Result<void> {
    Difficulty d;
    QUOR_TRY(d.id, int_(row, "id"));
    QUOR_TRY(d.career_rank_id, int_(row, "career_rank_id"));
    QUOR_TRY(d.star_level, int_(row, "star_level"));
    QUOR_TRY(d.ai_ratio, float_(row, "ai_ratio"));
    QUOR_TRY(d.available_flashbacks, int_(row, "available_flashbacks"));
    QUOR_TRY(d.flashback_bonus, money(row, "flashback_bonus"));
    QUOR_TRY(d.rep_bonus_factor, float_(row, "rep_bonus_factor"));
    out.difficulties.push_back(d);
    return {};
  }));
  std::ranges::stable_sort(out.difficulties, {}, &Difficulty::id);

  QUOR_TRY(const Table* points, table(database, "points"));
  QUOR_TRY(each_row(*points, [&](const Row& row) -> Result<void> {
    QUOR_TRY(const std::int32_t id, int_(row, "id"));
    QUOR_TRY(const std::string list_text, text(row, "points"));
    QUOR_TRY(auto list, parse_list<std::int32_t>(list_text));
    out.points.insert_or_assign(id, std::move(list));
    return {};
  }));

  QUOR_TRY(const Table* team_wins, table(database, "team_win_rewards"));
  QUOR_TRY(each_row(*team_wins, [&](const Row& row) -> Result<void> {
    QUOR_TRY(const std::int32_t rank, int_(row, "rank_id"));
    QUOR_TRY(const std::int64_t reward, money(row, "reward"));
    out.team_win_rewards.insert_or_assign(rank, reward);
    return {};
  }));
  QUOR_TRY(const Table* head_to_head, table(database, "head_to_head_rewards"));
  QUOR_TRY(each_row(*head_to_head, [&](const Row& row) -> Result<void> {
    QUOR_TRY(const std::int32_t event_id, int_(row, "event_id"));
    QUOR_TRY(const std::int32_t vehicle_id, int_(row, "vehicle_id"));
    QUOR_TRY(const std::int64_t reward, money(row, "alt_reward_amount"));
    // Holds one pair of vehicle and reward per event, so a later row for the same event replaces
    // the earlier one.
    out.head_to_head_rewards.insert_or_assign(event_id, std::pair(vehicle_id, reward));
    return {};
  }));

  QUOR_TRY(const Table* global, table(database, "career_global_settings"));
  // The settings come from the first row alone, and the check must come before `front`, which
  // needs at least one row.
  if (global->rows.empty()) return std::unexpected(failure("career_global_settings has no row"));
  const Row first(*global, global->rows.front());
  QUOR_TRY(out.initial_vehicle_id, int_(first, "initial_vehicle_id"));
  QUOR_TRY(out.start_race_team, int_(first, "start_race_team"));

  QUOR_TRY(const Table* currency, table(database, "currency"));
  return each_row(*currency, [&](const Row& row) -> Result<void> {
    QUOR_TRY(const float rate, float_(row, "conversion_rate"));
    // Rates carry no id and are known only by their row position, so table order has to be kept.
    // Widening does not restore digits: 0.1 stored as a float becomes about 0.1000000015.
    out.currency.push_back(double{rate});
    return {};
  });
}

}  // namespace

// Stored ids start at 1 and the enum at 0, hence the shift: id 1 becomes value 0 and id 5 becomes
// value 4. Anything else is an error that names the id.
Result<Region> region_from_id(std::int32_t id) {
  if (id < 1 || id > 5) return std::unexpected(failure("career region id " + std::to_string(id)));
  return static_cast<Region>(id - 1);
}

// Unlike the regions, the enum values equal the stored ids, so 1 to 4 are cast without a shift.
Result<SponsorObjective> sponsor_objective_from_id(std::int32_t id) {
  if (id < 1 || id > 4) return std::unexpected(failure("sponsor objective type " + std::to_string(id)));
  return static_cast<SponsorObjective>(id);
}

// Also cast without a shift, for ids 1 to 6. A new objective needs both an enum value and a wider
// range here.
Result<OfferObjective> offer_objective_from_id(std::int32_t id) {
  if (id < 1 || id > 6) return std::unexpected(failure("driver offer objective type " + std::to_string(id)));
  return static_cast<OfferObjective>(id);
}

// Makes a column mandatory by turning a missing value into an error that names the column. Code
// that tolerates absence calls `row.int_` directly and gets the optional.
Result<std::int32_t> int_(const Row& row, std::string_view column) {
  if (const auto value = row.int_(column)) return *value;
  return std::unexpected(failure("database column " + std::string(column) + " absent"));
}

// Returns an owned string, so the result does not depend on the row or the database staying alive.
Result<std::string> text(const Row& row, std::string_view column) {
  if (const auto value = row.text(column)) return std::string(*value);
  return std::unexpected(failure("database column " + std::string(column) + " absent"));
}

Result<float> float_(const Row& row, std::string_view column) {
  if (const auto value = row.float_(column)) return *value;
  return std::unexpected(failure("database column " + std::string(column) + " absent"));
}

// On success the pointer is never null, which is why callers dereference it without a check.
Result<const Table*> table(const Database& database, std::string_view name) {
  if (const Table* found = database.table(name)) return found;
  return std::unexpected(failure("database table " + std::string(name) + " absent"));
}

template <class T>
Result<std::vector<T>> parse_list(std::string_view list_text) {
  std::vector<T> out;
  for (const std::string_view piece : quor_base::split_trimmed(list_text, ',')) {
    // Empty pieces are skipped, so a trailing or doubled comma does no harm: "10,20,,30" gives 10,
    // 20, 30, and an empty text gives an empty list. A piece that is not a number fails the whole
    // list, and the message quotes both the piece and the full text.
    if (piece.empty()) continue;
    const auto value = parse_item<T>(piece);
    if (!value) {
      return std::unexpected(
          failure("list item " + quor_base::text::quoted(piece) + " in " + quor_base::text::quoted(list_text)));
    }
    out.push_back(*value);
  }
  return out;
}

// The template body is in this source file, so other files can only link against the types
// instantiated here. A list of a further item type needs its own line.
template Result<std::vector<double>> parse_list<double>(std::string_view);
template Result<std::vector<float>> parse_list<float>(std::string_view);
template Result<std::vector<std::int32_t>> parse_list<std::int32_t>(std::string_view);
template Result<std::vector<std::int64_t>> parse_list<std::int64_t>(std::string_view);

// Uses the first element named `rewards`. Attributes that are absent keep the default of their
// field, so a document may override just some of them.
Result<AssistRewards> AssistRewards::from_document(const quor_formats::binxml::Document& document) {
  const auto element = std::ranges::find(document.elements, std::string_view("rewards"),
                                         &quor_formats::binxml::Element::name);
  if (element == document.elements.end()) return std::unexpected(failure("rewards.xml has no rewards element"));
  AssistRewards out;
  // Pairs each attribute name with the member it sets, so one loop can handle them all. The names
  // must match the document letter for letter, and a new reward needs an entry here and a larger
  // array size.
  const std::array<std::pair<std::string_view, std::int32_t AssistRewards::*>, 8> fields{{
      {"realisticDamage", &AssistRewards::realisticDamage},
      {"fixHeadCamera", &AssistRewards::fixHeadCamera},
      {"proMode", &AssistRewards::proMode},
      {"surfaceAssist", &AssistRewards::surfaceAssist},
      {"tractionControl", &AssistRewards::tractionControl},
      {"manualGears", &AssistRewards::manualGears},
      {"steeringAssist", &AssistRewards::steeringAssist},
      {"breakingAssist", &AssistRewards::breakingAssist},
  }};
  for (const auto& [name, field] : fields) {
    const auto value = element->attribute(name);
    if (!value) continue;
    // Surrounding blanks are trimmed before parsing, so " 50 " reads as 50. The error message
    // quotes the untrimmed value.
    const auto number = quor_base::parse::integer<std::int32_t>(quor_base::unicode::trim(*value));
    if (!number) {
      return std::unexpected(failure("rewards.xml " + std::string(name) + "=" + quor_base::text::quoted(*value)));
    }
    out.*field = *number;
  }
  return out;
}

// Patterns, colours and numbers keep their table order, and repeated ids are not merged; the
// lookups below return the first match.
Result<LiveryChoices> LiveryChoices::from_database(const Database& database) {
  LiveryChoices out;
  QUOR_TRY(const Table* patterns, table(database, "livery_pattern"));
  QUOR_TRY(each_row(*patterns, [&](const Row& row) -> Result<void> {
    Pattern p;
    QUOR_TRY(p.id, int_(row, "id"));
    QUOR_TRY(p.file, text(row, "file_string"));
    out.patterns.push_back(std::move(p));
    return {};
  }));
  QUOR_TRY(const Table* colours, table(database, "livery_colour"));
  QUOR_TRY(each_row(*colours, [&](const Row& row) -> Result<void> {
    Colour c;
    QUOR_TRY(c.id, int_(row, "id"));
    QUOR_TRY(c.red, channel(row, "red", c.id));
    QUOR_TRY(c.green, channel(row, "green", c.id));
    QUOR_TRY(c.blue, channel(row, "blue", c.id));
    out.colours.push_back(c);
    return {};
  }));
  QUOR_TRY(const Table* numbers, table(database, "livery_number"));
  QUOR_TRY(each_row(*numbers, [&](const Row& row) -> Result<void> {
    QUOR_TRY(const std::int32_t number, int_(row, "number"));
    out.numbers.push_back(number);
    return {};
  }));
  return out;
}

// The view points into `patterns`, so it must not outlive this object or a change to that list. An
// unknown id gives an empty optional.
std::optional<std::string_view> LiveryChoices::pattern_file(std::int32_t id) const {
  const auto found = std::ranges::find(patterns, id, &Pattern::id);
  if (found == patterns.end()) return std::nullopt;
  return std::string_view(found->file);
}

// Returns a copy of the colour, so unlike the view from `pattern_file` it stays valid on its own.
std::optional<LiveryChoices::Colour> LiveryChoices::colour(std::int32_t id) const {
  const auto found = std::ranges::find(colours, id, &Colour::id);
  if (found == colours.end()) return std::nullopt;
  return *found;
}

// Most steps stand alone, but `lemans_lists` must follow both `read_events` and `read_people`. An
// error drops the local catalogue, so a half-filled one never leaves this function.
Result<Catalogue> Catalogue::from_database(const Database& database) {
  Catalogue out;
  QUOR_TRY(const Table* ranks, table(database, "career_rank"));
  QUOR_TRY(each_row(*ranks, [&](const Row& row) -> Result<void> {
    Rank rank;
    QUOR_TRY(rank.id, int_(row, "id"));
    QUOR_TRY(rank.name, text(row, "name_string_id"));
    QUOR_TRY(rank.reputation_to_unlock, int_(row, "reputation_to_unlock"));
    out.ranks.push_back(std::move(rank));
    return {};
  }));

  QUOR_TRY(const Table* tiers, table(database, "tier"));
  QUOR_TRY(each_row(*tiers, [&](const Row& row) -> Result<void> {
    QUOR_TRY(const std::int32_t career, int_(row, "career_id"));
    // Rows of other careers are skipped before their remaining columns are read, so an unknown
    // region in one of them cannot fail the load.
    if (career != 1) return {};
    Tier tier;
    QUOR_TRY(tier.id, int_(row, "id"));
    QUOR_TRY(tier.name, text(row, "name_string_id"));
    QUOR_TRY(tier.rank, int_(row, "career_rank_id"));
    QUOR_TRY(tier.order_index, int_(row, "order_index"));
    QUOR_TRY(tier.driver_offer, flag(row, "is_driver_offer_tier"));
    QUOR_TRY(const std::int32_t region, int_(row, "career_region_id"));
    QUOR_TRY(tier.region, region_from_id(region));
    out.tiers.push_back(std::move(tier));
    return {};
  }));
  std::ranges::stable_sort(out.tiers, {}, &Tier::id);

  // Carries the event joins from `read_events` to `lemans_lists`, with the other tables read in
  // between.
  LeMansSource lemans;
  QUOR_TRY(read_events(database, out, lemans));

  QUOR_TRY(const Table* vehicles, table(database, "vehicle"));
  QUOR_TRY(each_row(*vehicles, [&](const Row& row) -> Result<void> {
    Vehicle v;
    QUOR_TRY(v.id, int_(row, "id"));
    QUOR_TRY(v.file, text(row, "file_string"));
    QUOR_TRY(v.vehicle_class_id, int_(row, "vehicle_class_id"));
    QUOR_TRY(v.purchasable, flag(row, "purchasable"));
    QUOR_TRY(v.purchase_price, money(row, "purchase_price"));
    QUOR_TRY(v.sale_price, money(row, "sale_price"));
    QUOR_TRY(v.can_enter_le_mans, flag(row, "can_enter_le_mans"));
    QUOR_TRY(const std::int32_t region, int_(row, "career_region_id"));
    // A vehicle with an unknown region keeps the default and still loads, whereas a tier with one
    // fails above.
    if (const auto known = region_from_id(region)) v.region = *known;
    const std::int32_t id = v.id;
    out.vehicles.insert_or_assign(id, std::move(v));
    return {};
  }));

  QUOR_TRY(const Table* sponsors, table(database, "sponsor"));
  QUOR_TRY(each_row(*sponsors, [&](const Row& row) -> Result<void> {
    Sponsor s;
    QUOR_TRY(s.id, int_(row, "id"));
    QUOR_TRY(s.name, text(row, "name_string_id"));
    QUOR_TRY(s.file, text(row, "file_string"));
    QUOR_TRY(s.sponsor_type_id, int_(row, "sponsor_type_id"));
    const std::int32_t id = s.id;
    out.sponsors.insert_or_assign(id, std::move(s));
    return {};
  }));

  QUOR_TRY(read_offers(database, out));
  QUOR_TRY(read_people(database, out));
  // Run any earlier, this would find no drivers or team types, and the team list would stay empty
  // without any error.
  QUOR_TRY(lemans_lists(database, lemans, out));

  QUOR_TRY(const Table* track_models, table(database, "track_model"));
  QUOR_TRY(each_row(*track_models, [&](const Row& row) -> Result<void> {
    QUOR_TRY(const std::int32_t id, int_(row, "id"));
    QUOR_TRY(const std::int32_t track, int_(row, "track_id"));
    out.track_models.insert_or_assign(id, track);
    return {};
  }));

  QUOR_TRY(const Table* grid, table(database, "event_driver_grid_position"));
  QUOR_TRY(each_row(*grid, [&](const Row& row) -> Result<void> {
    NamedSlot slot;
    QUOR_TRY(slot.event_track_pool_id, int_(row, "event_track_pool_id"));
    QUOR_TRY(slot.driver_id, int_(row, "driver_id"));
    QUOR_TRY(slot.grid_position_base, int_(row, "grid_position_base"));
    QUOR_TRY(slot.grid_position_range, int_(row, "grid_position_range"));
    out.grid_slots.push_back(slot);
    return {};
  }));

  QUOR_TRY(const Table* legends, table(database, "event_legend"));
  QUOR_TRY(each_row(*legends, [&](const Row& row) -> Result<void> {
    QUOR_TRY(const std::int32_t event_id, int_(row, "event_id"));
    QUOR_TRY(const std::int32_t driver_id, int_(row, "driver_id"));
    // The first legend of an event creates its list; events without legends have no entry at all.
    out.legends[event_id].push_back(driver_id);
    return {};
  }));

  QUOR_TRY(read_team_mates(database, out));
  QUOR_TRY(read_rules(database, out));
  QUOR_TRY(out.liveries, LiveryChoices::from_database(database));
  return out;
}

// The database is required, so its errors end the load at once. `text_error` converts the errors
// used inside this file to the plain strings returned here.
std::expected<Catalogue, std::string> Catalogue::load(const std::filesystem::path& root) {
  QUOR_TRY(auto database, text_error(read_database(root)));
  QUOR_TRY(auto catalogue, text_error(from_database(database)));

  // Each document is optional: only an absent file keeps the built-in values; a FIFO, a device
  // or a folder at its path is refused by the bounded read with its name, before it is opened.
  const auto document = [&](std::string_view relative, auto&& apply) -> std::expected<void, std::string> {
    auto bytes = quor_base::file::read(root / relative, max_document_bytes);
    if (!bytes && bytes.error().not_found()) return {};
    // Read and parse errors get the relative path in front. Errors from `apply` pass through
    // unchanged, so those messages have to name their document themselves.
    if (!bytes) return std::unexpected(std::string(relative) + ": " + bytes.error().message());
    const auto parsed = quor_formats::binxml::read(*bytes);
    if (!parsed) return std::unexpected(std::string(relative) + ": " + parsed.error().text());
    return apply(*parsed);
  };
  QUOR_TRY(document("gameconfig/rewards.xml", [&](const auto& d) -> std::expected<void, std::string> {
    QUOR_TRY(auto rewards, text_error(AssistRewards::from_document(d)));
    catalogue.assist_rewards = rewards;
    return {};
  }));
  QUOR_TRY(document("gameconfig/ebay.xml", [&](const auto& d) -> std::expected<void, std::string> {
    QUOR_TRY(catalogue.ebay_settings, ebay::Settings::from_document(d));
    return {};
  }));
  QUOR_TRY(document("gameconfig/season_leaderboards_setup.xml", [&](const auto& d) -> std::expected<void, std::string> {
    QUOR_TRY(catalogue.leaderboard_setup, leaderboard::Setup::from_document(d));
    return {};
  }));
  return catalogue;
}

// Returns null for an unknown id, which includes tiers of other careers since they were never
// stored. The pointer leads into `tiers` and is good only while that list is unchanged.
const Tier* Catalogue::tier(std::int32_t id) const {
  const auto found = std::ranges::find(tiers, id, &Tier::id);
  return found == tiers.end() ? nullptr : &*found;
}

const Event* Catalogue::event(std::int32_t id) const {
  const auto found = events.find(id);
  return found == events.end() ? nullptr : &found->second;
}

// Selects by scanning all events, then sorts by `order_index` with the id as tie-break, so (1, 8),
// (0, 9), (1, 3) comes out as (0, 9), (1, 3), (1, 8). The pointers lead into `events`, so the
// catalogue must outlive the result.
std::vector<const Event*> Catalogue::tier_events(std::int32_t tier_id) const {
  std::vector<const Event*> out;
  for (const auto& [id, e] : events) {
    if (e.tier_id == tier_id) out.push_back(&e);
  }
  std::ranges::stable_sort(out, [](const Event* a, const Event* b) {
    return std::pair(a->order_index, a->id) < std::pair(b->order_index, b->id);
  });
  return out;
}

// A tier is closed when neither an event nor a driver offer names it. The id itself is not looked
// up, so one that no tier has also gives true.
bool Catalogue::tier_closed(std::int32_t tier_id) const {
  return std::ranges::none_of(events, [&](const auto& entry) { return entry.second.tier_id == tier_id; }) &&
         std::ranges::none_of(driver_offers, [&](const auto& entry) { return entry.second.tier_id == tier_id; });
}

// Offers are stored inside their events, so this searches event by event. An offer whose event has
// no row was never attached to one and gives null, like an unknown id.
const SponsorOffer* Catalogue::sponsor_offer(std::int32_t id) const {
  for (const auto& [event_id, e] : events) {
    const auto found = std::ranges::find(e.sponsor_offers, id, &SponsorOffer::id);
    if (found != e.sponsor_offers.end()) return &*found;
  }
  return nullptr;
}

}  // namespace quor_tools::career::data
