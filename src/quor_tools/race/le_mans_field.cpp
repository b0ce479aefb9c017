/*
 * Builds the Le Mans field for a player's car from database rows, looks up the cars' classes and
 * orders the grid. The class functions go through class_row, from car to vehicle row to class row,
 * and differ in which column they need. build_lemans_field_for puts the player first and the
 * entrants after him, and lemans_grid relies on that: index 0 of the sort orders it is given must
 * be the player. Database failures come back as message strings, while the grid step cannot fail
 * and depends only on its arguments and the random state.
 */
#include "quor_tools/race/le_mans_field.hpp"

#include <numeric>
#include <optional>
#include <utility>

#include "quor_base/result.hpp"
#include "quor_base/text/ascii.hpp"
#include "quor_tools/race/series/series_catalog.hpp"
#include "quor_tools/race/series/series_rows.hpp"

namespace quor_tools::series {
namespace {

using quor_formats::database::Database;
using quor_formats::database::Row;
using quor_formats::database::Table;

using Id = RowId;

// The first match in table order wins. A row without a "file_string" compares as an empty optional
// and so never matches.
std::optional<Row> first_named(const Table& table, std::string_view stem) {
  for (const auto& values : table.rows) {
    const Row row(table, values);
    if (row.text("file_string") == std::optional<std::string_view>(stem)) return row;
  }
  return std::nullopt;
}

// The car's "vehicle_class" row, through its first "vehicle" row.
std::expected<Row, std::string> class_row(const Database& database, const car::Car& car) {
  QUOR_TRY(auto vehicles, table(database, "vehicle"));
  const auto vehicle = first_named(*vehicles, car.stem());
  if (!vehicle) return std::unexpected("no vehicle row for " + car.stem());
  QUOR_TRY(auto classes, table(database, "vehicle_class"));
  const auto row = first_with(*classes, "id", vehicle->int_("vehicle_class_id"));
  if (!row) return std::unexpected("no vehicle class for " + car.stem());
  return *row;
}

// A field entry from a "vehicle_livery" row.
std::expected<Entry, std::string> entry_of(const Table& vehicles, const Row& livery, std::optional<std::int32_t> driver) {
  const auto file = livery.text("file_string");
  if (!file) return std::unexpected(std::string("livery file absent"));
  const auto vehicle = first_with(vehicles, "id", livery.int_("vehicle_id"));
  // A missing vehicle row and a vehicle without a "file_string" both end in the same error below.
  const auto stem = vehicle ? vehicle->text("file_string") : std::nullopt;
  if (!stem) return std::unexpected(std::string("livery vehicle absent"));
  QUOR_TRY(auto car, car::Car::make(*stem));
  return Entry{std::move(car), std::string(*file), livery_number(*stem, *file), driver};
}

}  // namespace

bool is_le_mans_24(std::string_view id) noexcept { return quor_base::ascii::iequals(id, "le_mans"); }

bool is_le_mans(std::string_view id) noexcept { return is_le_mans_24(id) || id == "le_mans_series"; }

std::expected<LeMansClass, std::string> lemans_class(const Database& database, const car::Car& car) {
  QUOR_TRY(auto row, class_row(database, car));
  LeMansClass out;
  out.name = std::string(row.text("file_string").value_or(""));
  // Absent columns fall back to defaults here, so only a missing row is an error;
  // lemans_sort_order fails on the same absent column instead.
  out.sort_order = row.int_("lemans_sort_order").value_or(0);
  if (const auto adjustment = row.float_("lemans_progress_adjustment")) out.progress_adjustment = *adjustment;
  return out;
}

std::expected<std::int32_t, std::string> lemans_sort_order(const Database& database, const car::Car& car) {
  QUOR_TRY(auto row, class_row(database, car));
  const auto order = row.int_("lemans_sort_order");
  if (!order) return std::unexpected("no vehicle class for " + car.stem());
  return *order;
}

std::expected<std::string, std::string> class_key(const Database& database, const car::Car& car) {
  QUOR_TRY(auto row, class_row(database, car));
  const auto type = row.text("type_string_id");
  if (!type) return std::unexpected("no vehicle class for " + car.stem());
  return "db_" + std::string(*type);
}

std::expected<std::vector<Entry>, std::string> build_lemans_field_for(const Database& database, const car::Car& car,
                                                                      bool twenty_four) {
  QUOR_TRY(auto vehicles, table(database, "vehicle"));
  QUOR_TRY(auto liveries, table(database, "vehicle_livery"));
  // The liveries and restrictions below are matched against this row's id, whereas class_row takes
  // the first row with the car's stem.
  const auto own = counting_vehicle(*vehicles, car.stem());
  if (!own) return std::unexpected("no counting vehicle row for " + car.stem());

  // The livery ending in "_00" is preferred wherever it stands in the table; failing that, the
  // vehicle's first livery is kept.
  const std::string first_livery = car.stem() + "_00";
  std::optional<Row> own_livery;
  for (const auto& values : liveries->rows) {
    const Row row(*liveries, values);
    if (row.int_("vehicle_id") != own->int_("id")) continue;
    if (row.text("file_string") == std::optional<std::string_view>(first_livery)) {
      own_livery = row;
      break;
    }
    if (!own_livery) own_livery = row;
  }
  if (!own_livery) return std::unexpected("no livery for " + car.stem());

  std::vector<Entry> field;
  // Pushed before any entrant so that the player is entry 0, the place lemans_grid looks for him.
  QUOR_TRY(auto player, entry_of(*vehicles, *own_livery, std::nullopt));
  field.push_back(std::move(player));

  QUOR_TRY(auto restrictions, table(database, "lemans_restrictions"));
  for (const auto& values : restrictions->rows) {
    const Row row(*restrictions, values);
    if (row.int_("player_vehicle_id") != own->int_("id") || row.int_("lemans_24") != Id(twenty_four ? 1 : 0)) continue;
    const auto entrant = row.int_("entrant_vehicle_livery_id");
    // The player's own livery may be listed among the entrants and would put the same entry on the
    // grid twice; another livery of the same vehicle still races.
    if (entrant == own_livery->int_("id")) continue;
    const auto livery = first_with(*liveries, "id", entrant);
    if (!livery) return std::unexpected(std::string("entrant livery absent"));
    QUOR_TRY(auto entry, entry_of(*vehicles, *livery, row.int_("driver_id")));
    field.push_back(std::move(entry));
  }
  if (field.size() == 1) return std::unexpected("no Le Mans Series field for " + car.stem());
  return field;
}

std::vector<std::size_t> lemans_grid(std::span<const std::int32_t> sort_orders, Mt& random, GridPlace place) {
  const std::size_t n = sort_orders.size();
  std::vector<std::size_t> order(n);
  std::iota(order.begin(), order.end(), std::size_t{0});
  // Must come before the shuffle and the class lookup, since both n as a divisor and
  // sort_orders[0] need at least one car.
  if (n == 0) return order;
  // Draws one number per place, even when the car stays where it is, and picks from the whole
  // field each time. Changing the number of draws or their range changes the grid for a given
  // random state, and whatever the caller draws next.
  for (std::size_t k = 0; k < n; ++k) {
    const std::size_t j = random.next() % n;
    if (j != k) std::swap(order[k], order[j]);
  }
  // A bubble sort: only strictly lower sort orders move forward, so a class keeps its draw.
  for (bool swapped = true; swapped;) {
    swapped = false;
    for (std::size_t i = 1; i < n; ++i) {
      if (sort_orders[order[i]] < sort_orders[order[i - 1]]) {
        std::swap(order[i], order[i - 1]);
        swapped = true;
      }
    }
  }
  if (place == GridPlace::as_drawn) return order;
  const std::int32_t own = sort_orders[0];
  // After the sort the player's class fills the places from faster to faster + same - 1. For sort
  // orders 2, 1, 2, 3, 2 that is places 1 to 3: first gives 1, middle 1 + 3 / 2 = 2, and last 3.
  const auto faster = static_cast<std::size_t>(std::ranges::count_if(sort_orders, [&](std::int32_t s) { return s < own; }));
  const auto same = static_cast<std::size_t>(std::ranges::count(sort_orders, own));
  const std::size_t target = place == GridPlace::last     ? faster + same - 1
                             : place == GridPlace::middle ? faster + same / 2
                                                          : faster;
  const auto player = static_cast<std::size_t>(std::ranges::find(order, std::size_t{0}) - order.begin());
  // Both places lie within the player's class, so the swap keeps the grid ordered by class; the
  // car that stood on the target takes his drawn place.
  std::swap(order[player], order[target]);
  return order;
}

}  // namespace quor_tools::series
