/*
 * Turns a request for a series race into a prepared event, reading the record database and drawing
 * opponents with seeded generators. Event::prepare checks the layout and player against the
 * series, then takes one of two routes. A Le Mans series arranges its database entrants into a
 * grid; the others call build_field, which cuts the vehicles to a few models and the drivers to
 * the field size, then picks a slot. Both routes pass check_raceable before returning an event.
 * What a seed gives depends on the number and order of draws, so adding or moving one changes the
 * fields.
 */
#include "quor_tools/race/series/series_event.hpp"

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <map>

#include "quor_base/result.hpp"
#include "quor_base/text/ascii.hpp"
#include "quor_tools/install/read_database.hpp"
#include "quor_tools/race/le_mans_field.hpp"
#include "quor_tools/race/series/series.hpp"
#include "quor_tools/race/series/series_rows.hpp"

namespace quor_tools::series {
namespace {

using quor_formats::database::Database;
using quor_formats::database::Row;
using quor_formats::database::Table;

using Id = RowId;

bool is_one(const Row& row, std::string_view field) { return row.int_(field) == Id(1); }

// The free-race liveries of each vehicle: its rows allowed in free races, neither hero nor user
// liveries, in table order.
std::map<Id, std::vector<std::string>> usable_liveries(const Table& liveries) {
  // A vehicle gets its key together with its first livery, so a list found in this map is never
  // empty.
  std::map<Id, std::vector<std::string>> out;
  for (const auto& values : liveries.rows) {
    const Row row(liveries, values);
    // A row without the field is skipped too, because an absent value differs from 0.
    if (row.int_("not_in_free_race") != Id(0)) continue;
    const auto file = row.text("file_string");
    if (!file || file->find("_hero") != std::string_view::npos || file->find("_user") != std::string_view::npos) continue;
    out[row.int_("vehicle_id")].emplace_back(*file);
  }
  return out;
}

// The tables a field is drawn from, with their lookups.
struct Tables {
  // This pointer and both FirstRows refer to tables inside the database, which must outlive the
  // struct; the livery names are copies.
  const Table* restrictions = nullptr;
  std::optional<FirstRows> pools;
  std::optional<FirstRows> vehicles;
  std::map<Id, std::vector<std::string>> liveries;

  // Null means the vehicle has no usable livery. A returned list holds at least one, which
  // build_field relies on when it takes a remainder by the list's size.
  const std::vector<std::string>* liveries_of(Id vehicle) const {
    const auto found = liveries.find(vehicle);
    return found == liveries.end() ? nullptr : &found->second;
  }
};

// Whether a restriction's vehicle may be drawn into the field.
bool candidate(const Tables& t, const Row& restriction, std::string_view pool_name, const Row& player, bool same_class) {
  const auto pool = t.pools->find(restriction.int_("free_race_track_pool_id"));
  // Pools are compared by name, so restrictions with different pool ids count together when their
  // pools share a name. The discipline itself is not tested here.
  if (!pool || pool->text("name") != std::optional<std::string_view>(pool_name)) return false;
  const auto vehicle = t.vehicles->find(restriction.int_("vehicle_id"));
  if (!vehicle || !is_one(*vehicle, "count_towards_achievement")) return false;
  if (!t.liveries_of(restriction.int_("vehicle_id"))) return false;
  // A missing text reads as empty and does not bar the vehicle.
  if (vehicle->text("ai_vehicle_type_statistics").value_or("").find("banned") != std::string_view::npos) return false;
  return !same_class || vehicle->int_("vehicle_class_id") == player.int_("vehicle_class_id");
}

}  // namespace

std::optional<std::uint32_t> livery_number(std::string_view stem, std::string_view livery) noexcept {
  // When the livery equals the stem, substr starts exactly at the end and gives an empty view
  // instead of throwing, which matters in a noexcept function.
  if (!livery.starts_with(stem) || livery.substr(stem.size(), 1) != "_") return std::nullopt;
  const std::string_view digits = livery.substr(stem.size() + 1);
  if (digits.empty() || !std::ranges::all_of(digits, [](char c) { return c >= '0' && c <= '9'; })) return std::nullopt;
  std::uint32_t value = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  // Leading zeros are accepted, so "03" gives 3. A value beyond 32 bits, such as 99999999999, sets
  // the error and gives none.
  if (error != std::errc{} || end != digits.data() + digits.size()) return std::nullopt;
  return value;
}

// Works in a fixed order: find the discipline and its pool name, collect candidate vehicles, cut
// them to four, make sure the player's model is present, cut the drivers to the size, then deal
// both out by index. One generator cuts the vehicles; a second cuts the drivers and then draws the
// slot. The entry at that slot is still in the returned vector, and the caller removes it.
std::expected<std::pair<std::vector<Entry>, std::uint32_t>, std::string> build_field(const Database& database,
                                                                                      std::string_view series,
                                                                                      std::uint32_t size,
                                                                                      const car::Car& player,
                                                                                      std::int32_t seed) {
  QUOR_TRY(auto disciplines, table(database, "free_race_discipline"));
  std::optional<Row> discipline;
  for (const auto& values : disciplines->rows) {
    const Row row(*disciplines, values);
    if (row.text("name_string_id") == std::optional<std::string_view>(series)) {
      discipline = row;
      break;
    }
  }
  if (!discipline) return std::unexpected("no free-race discipline `" + std::string(series) + "`");
  const auto class_rule = discipline->int_("match_vehicle_class");
  // An absent rule counts like 0: vehicles of other classes than the player's are let in.
  const bool same_class = class_rule && *class_rule != 0;

  QUOR_TRY(auto pools, table(database, "free_race_track_pool"));
  QUOR_TRY(auto vehicles, table(database, "vehicle"));
  QUOR_TRY(auto liveries_table, table(database, "vehicle_livery"));
  QUOR_TRY(auto restrictions, table(database, "free_race_restrictions"));
  Tables t;
  t.restrictions = restrictions;
  t.pools.emplace(*pools, "id");
  t.vehicles.emplace(*vehicles, "id");
  t.liveries = usable_liveries(*liveries_table);

  const std::string no_restrictions = "series " + std::string(series) + " has no restrictions";
  // The discipline's first restriction alone decides the pool name that candidates are matched
  // against.
  const auto first_restriction = first_with(*t.restrictions, "free_race_discipline_id", discipline->int_("id"));
  if (!first_restriction) return std::unexpected(no_restrictions);
  const auto pool = t.pools->find(first_restriction->int_("free_race_track_pool_id"));
  const auto pool_name = pool ? pool->text("name") : std::nullopt;
  if (!pool_name) return std::unexpected(no_restrictions);

  const auto own = counting_vehicle(*vehicles, player.stem());
  if (!own) return std::unexpected("no counting vehicle row for " + player.stem());

  std::vector<Id> candidates;
  for (const auto& values : t.restrictions->rows) {
    const Row restriction(*t.restrictions, values);
    // A vehicle named by several matching restrictions is added once for each, so it can fill more
    // than one place after the cut.
    if (candidate(t, restriction, *pool_name, *own, same_class)) candidates.push_back(restriction.int_("vehicle_id"));
  }
  if (candidates.empty()) return std::unexpected("series " + std::string(series) + " has no free-race vehicle");

  const auto word = static_cast<std::uint32_t>(seed);
  // Setting the lowest bit makes seeds 0 and 1 start alike here, both from 1, so they cut the same
  // models. The unsigned copy lets a negative seed wrap instead of overflowing.
  Mt a(word | 1u);
  // One draw removes one vehicle, so nine candidates take five draws and four or fewer take none.
  // Erasing keeps the survivors in table order.
  while (candidates.size() > 4) {
    candidates.erase(candidates.begin() + static_cast<std::ptrdiff_t>(a.next() % candidates.size()));
  }
  // The player's model races in every field: when no drawn model is his, it takes the first.
  const bool own_model = std::ranges::any_of(candidates, [&](const Id& id) {
    // The model id is compared, not the vehicle id, so another vehicle of the same model is enough
    // and the player's own row is then not put in.
    const auto row = t.vehicles->find(id);
    return row && row->int_("vehicle_model_id") == own->int_("vehicle_model_id");
  });
  // Replacing the first entry rather than adding one keeps the list at four or fewer.
  if (!own_model) candidates.front() = own->int_("id");

  // Adding 1 before setting the low bit separates seeds that agree above: seed 0 gives 1 and seed
  // 1 gives 3. Seeds 1 and 2 both give 3 here but differ in the vehicle cut.
  Mt b((word + 1u) | 1u);
  QUOR_TRY(auto drivers_table, table(database, "free_race_drivers"));
  std::vector<Id> drivers;
  for (const auto& values : drivers_table->rows) drivers.push_back(Row(*drivers_table, values).int_("driver_id"));
  if (drivers.size() < size) return std::unexpected(std::string("fewer free-race drivers than cars"));
  // Must come before the cut and the slot draw, since a size of 0 would empty the driver list and
  // then divide by zero.
  if (size == 0) return std::unexpected(std::string("a free-race field needs at least one car"));
  while (drivers.size() > size) {
    const auto count = static_cast<std::uint32_t>(drivers.size());
    // The remainder keeps the index below the current count, which shrinks with each pass.
    drivers.erase(drivers.begin() + static_cast<std::ptrdiff_t>(b.range(0, count) % count));
  }

  // Cars of one model stand in consecutive blocks. Twelve cars give blocks of 3, while five give
  // 1; three would give 0, which the minimum raises to 1.
  const std::uint32_t block = std::max<std::uint32_t>(1, size / 4);
  std::vector<Entry> entries;
  entries.reserve(size);
  for (std::uint32_t i = 0; i < size; ++i) {
    // The blocks wrap round the models: with 14 cars and four models the block is 3, so cars 12
    // and 13 fall in block 4 and take model 0 again.
    const Id model = candidates[(i / block) % candidates.size()];
    const auto vehicle = t.vehicles->find(model);
    const auto stem = vehicle ? vehicle->text("file_string") : std::nullopt;
    if (!stem) return std::unexpected(std::string("field vehicle absent"));
    // Only the player's own vehicle, put in above, can come without a free-race livery.
    const auto* liveries = t.liveries_of(model);
    if (!liveries) return std::unexpected("no free-race livery for " + std::string(*stem));
    // No more liveries are used than a block has cars. With a block of 3 and two liveries, cars 0,
    // 1, 2 and 3 wear the first, second, first and second.
    const std::string& livery = (*liveries)[i % std::min<std::size_t>(block, liveries->size())];
    QUOR_TRY(auto car, car::Car::make(*stem));
    entries.push_back(Entry{car, livery, livery_number(*stem, livery), drivers[i]});
  }
  // Drawn from the same generator after the driver cut, so the slot also depends on how many
  // drivers were removed.
  const std::uint32_t slot = b.range(0, size) % size;
  return std::pair{std::move(entries), slot};
}

std::expected<Event, std::string> Event::prepare_on_grid(const std::filesystem::path& /*game_root*/,
                                                          const std::filesystem::path& database_root,
                                                          const Request& request) {
  QUOR_TRY(auto database, read_database_named(database_root));
  return prepare(database, request);
}

std::expected<Event, std::string> Event::prepare(const Database& database, const Request& request) {
  QUOR_TRY(auto series, Series::from_database(database, request.series));
  // Either the name or the route path matches, and the first layout that fits is taken.
  const auto layout = std::ranges::find_if(series.layouts, [&](const Layout& l) {
    return l.name == request.layout || l.route == request.layout;
  });
  if (layout == series.layouts.end()) {
    return std::unexpected(request.layout + " is not in the " + request.series + " track pool");
  }
  car::Car player = series.cars.front();
  if (request.player) {
    if (std::ranges::find(series.cars, *request.player) == series.cars.end()) {
      return std::unexpected(request.player->stem() + " is not a " + request.series + " car");
    }
    player = *request.player;
  }

  Event event;
  event.series = request.series;
  event.layout = *layout;
  event.player = player;
  event.seed = request.seed;

  // This branch does not read the requested opponent count, the field switch or the layout's car
  // limit.
  if (is_le_mans(request.series)) {
    QUOR_TRY(auto field, build_lemans_field_for(database, player, is_le_mans_24(request.series)));
    std::vector<std::int32_t> orders;
    for (const Entry& entry : field) {
      QUOR_TRY(auto order, lemans_sort_order(database, entry.car));
      orders.push_back(order);
    }
    Mt random((static_cast<std::uint32_t>(request.seed) | 1u) + 2u);
    const auto grid = lemans_grid(orders, random, request.grid);
    for (std::size_t position = 0; position < grid.size(); ++position) {
      // Grid values are indices into field, and 0 stands for the player. A grid of 2, 0, 1 gives
      // player slot 1 and the opponents field[2], field[1].
      if (grid[position] == 0) {
        event.player_slot = static_cast<std::uint32_t>(position);
      } else {
        event.opponents.push_back(field[grid[position]]);
      }
    }
    if (auto raceable = check_raceable(player, event.opponents); !raceable) return std::unexpected(raceable.error());
    QUOR_TRY(auto key, class_key(database, player));
    // The player's key goes in first, so the key of opponent i is at i + 1.
    event.class_keys.push_back(std::move(key));
    for (const Entry& entry : event.opponents) {
      QUOR_TRY(auto opponent_key, class_key(database, entry.car));
      event.class_keys.push_back(std::move(opponent_key));
    }
    event.opponent_count = static_cast<std::uint32_t>(event.opponents.size());
    return event;
  }

  const std::uint32_t most = layout->max_cars - 1;
  // A request above the limit is not an error but falls back to a full field: 9 opponents on a
  // six-car layout become 5.
  event.opponent_count = request.opponents && *request.opponents <= most ? *request.opponents : most;
  // With the field switched off, opponents stays empty while opponent_count keeps its number.
  if (request.field) {
    // Drawn at the layout's full size whatever count was asked for, so a smaller request gets the
    // first opponents of the same field.
    QUOR_TRY(auto field, build_field(database, request.series, layout->max_cars, player, request.seed));
    auto& [entries, slot] = field;
    // The car at the drawn slot makes room for the player, whatever its model. The slot is not
    // stored, so player_slot stays empty on this route.
    entries.erase(entries.begin() + slot);
    entries.resize(std::min<std::size_t>(entries.size(), event.opponent_count));
    event.opponents = std::move(entries);
  }
  if (auto raceable = check_raceable(player, event.opponents); !raceable) return std::unexpected(raceable.error());
  return event;
}

std::vector<car::Car> Event::cars() const {
  std::vector<car::Car> out;
  out.reserve(opponents.size());
  for (const Entry& entry : opponents) out.push_back(entry.car);
  return out;
}

std::string Event::log_line() const {
  std::string field;
  for (const Entry& entry : opponents) {
    if (!field.empty()) field += ",";
    field += entry.car.stem();
  }
  return "drive_series series=" + series + " layout=" + layout.name + " pool_id=" + std::to_string(layout.pool_id) +
         " max_cars=" + std::to_string(layout.max_cars) + " player=" + player.stem() +
         " opponents=" + std::to_string(opponent_count) + " field=" + field +
         " player_slot=" + (player_slot ? std::to_string(*player_slot) : std::string("caller")) +
         " seed=" + std::to_string(static_cast<std::uint32_t>(seed)) +
         " fill=" + (player_slot ? "original-le-mans-series" : "original-free-race") + " seeding=authored";
}

std::expected<void, std::string> Event::check_raceable(const std::optional<car::Car>& player,
                                                       std::span<const Entry> opponents) {
  // The variable is read anew on each call, and only its presence counts.
  return check_raceable(player, opponents, std::getenv("QUOR_SERIES_EXPERIMENTAL") != nullptr);
}

std::expected<void, std::string> Event::check_raceable(const std::optional<car::Car>& player,
                                                       std::span<const Entry> opponents, bool experimental) {
  if (experimental) return {};
  const auto refuse = [](const car::Car& car) {
    return std::unexpected(car.stem() + " cannot race yet (docs/SERIES.md); set QUOR_SERIES_EXPERIMENTAL=1 to try");
  };
  // The player is checked before the opponents, and the first car refused is the one named in the
  // error.
  if (player && !raceable(player->stem())) return refuse(*player);
  for (const Entry& entry : opponents) {
    if (!raceable(entry.car.stem())) return refuse(entry.car);
  }
  return {};
}

}  // namespace quor_tools::series
