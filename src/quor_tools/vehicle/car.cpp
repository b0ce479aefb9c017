/*
 * Validates a car's folder stem and derives its file paths, display name and database facts from
 * it. A stem is checked once, in make(), which the list and default constructors also go through,
 * so the path builders can insert it without further checks. Database facts start from the vehicle
 * rows matching the stem, whose ids then lead to the class and drive tables. Errors travel up as
 * plain texts, the first one met ending the work.
 */
#include "quor_tools/vehicle/car.hpp"

#include <array>
#include <optional>
#include <utility>

#include "fmt/format.h"
#include "quor_base/items.hpp"
#include "quor_base/result.hpp"
#include "quor_base/text/text.hpp"
#include "quor_formats/container/database.hpp"
#include "quor_tools/core/text_error.hpp"
#include "quor_tools/install/read_database.hpp"

namespace quor_tools::car {

// The length counts bytes, and only ASCII digits and lower-case letters pass. This keeps
// separators, dots and spaces out of the paths built from the stem.
std::expected<Car, std::string> Car::make(std::string_view stem) {
  bool ok = stem.size() >= 2 && stem.size() <= 8;
  for (char c : stem) ok = ok && ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z'));
  if (!ok) return std::unexpected("car must be a cars/<stem> folder name, e.g. lac or bmw");
  Car car;
  car.stem_ = std::string(stem);
  return car;
}

// The literal stem meets the rules, so the unwrapping cannot fail.
Car Car::default_car() { return quor_base::must(make("lac")); }

std::expected<std::vector<Car>, std::string> Car::list(std::string_view text) {
  std::vector<Car> cars;
  // Each piece must be a valid stem, so an empty piece, as in "lac,,bmw", fails the whole list.
  // Repeated stems are kept.
  for (std::string_view stem : quor_base::split(text, ',')) {
    QUOR_TRY(auto car, make(stem));
    cars.push_back(std::move(car));
  }
  // The count is checked after every piece has been parsed, so a bad stem is reported ahead of a
  // list that is too long.
  if (cars.empty() || cars.size() > 20) return std::unexpected("car list needs 1..20 stems");
  return cars;
}

std::string Car::file(std::string_view suffix) const { return fmt::format("cars/{0}/{0}{1}", stem_, suffix); }

std::string Car::texture(std::string_view name) const { return fmt::format("{}_{}.tga", stem_, name); }

// The number is padded to at least two digits: 3 gives "03", while 100 stays "100".
std::string Car::livery(unsigned number) const {
  return fmt::format("cars/{0}/livery_{1:02}/textures_high/{0}_tex_high_{1:02}.pssg", stem_, number);
}

std::string Car::label() const {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 22> labels = {{
      {"lac", "Lacetti"},         {"dbr", "Aston Martin DBR9"}, {"bmw", "BMW 320si"},
      {"lam", "Lamborghini Murcielago"}, {"sup", "Toyota Supra"}, {"spk", "Spyker C8"},
      {"sky", "Nissan Skyline"},  {"esp", "Panoz Esperante"},   {"nsx", "Honda NSX-R"},
      {"911", "Porsche 911 GT3"}, {"350", "Nissan 350Z"},       {"cor", "Toyota Corolla"},
      {"sal", "Saleen S7R"},      {"imp", "Subaru Impreza"},    {"ccg", "Koenigsegg CCGT"},
      {"soa", "Toyota Soarer"},   {"c5r", "Corvette C5-R"},     {"s15", "Nissan Silvia"},
      {"c6r", "Corvette C6-R"},   {"rx7", "Mazda RX-7"},        {"gto", "Pontiac GTO RMR"},
      {"mop", "Dodge Charger"},
  }};
  // The comparison is on the whole stem, so "gtoo" does not take the label of "gto".
  for (const auto& [stem, label] : labels) {
    if (stem == stem_) return std::string(label);
  }
  return stem_;
}

std::expected<Vehicle, std::string> Car::vehicle(const std::filesystem::path& game_root) const {
  QUOR_TRY(const auto database, text_error(read_database(game_root)));
  return vehicle_in(database);
}

namespace {

namespace db = quor_formats::database;

// The text `column` of the first row of `table_name` whose "id" is `id` (an absent id matches the
// first row that has none).
std::expected<std::string, std::string> look_up(const db::Database& database, std::string_view table_name,
                                                std::optional<std::int32_t> id, std::string_view column) {
  const auto* table = database.table(table_name);
  if (table == nullptr) return std::unexpected(fmt::format("database table {} absent", table_name));
  for (const auto& values : table->rows) {
    const db::Row row(*table, values);
    // Both sides are optionals, so two absent ids compare equal and an absent one never equals a
    // number.
    if (row.int_("id") != id) continue;
    if (const auto text = row.text(column)) return std::string(*text);
    // The first row with the id decides. If it lacks the column, the search stops and reports the
    // row as absent, even if a later row with the same id has the text.
    break;
  }
  return std::unexpected(fmt::format("{} row {} absent", table_name, quor_base::text::optional(id)));
}

}  // namespace

std::expected<Vehicle, std::string> Car::vehicle_in(const quor_formats::database::Database& database) const {
  const auto* table = database.table("vehicle");
  if (table == nullptr) return std::unexpected(std::string("database table vehicle absent"));
  std::optional<Vehicle> found;
  for (const auto& values : table->rows) {
    const quor_formats::database::Row row(*table, values);
    // Wrapping the stem in an optional makes a row without a "file_string" compare unequal, so it
    // is skipped.
    if (row.text("file_string") != std::optional<std::string_view>(stem_)) continue;
    Vehicle vehicle;
    // The pairs hold pointers into `vehicle`, so the loop fills its members directly.
    for (auto [column, text] : {std::pair{"ai_vehicle_type_config", &vehicle.config},
                                std::pair{"ai_vehicle_type_track", &vehicle.track},
                                std::pair{"ai_vehicle_type_statistics", &vehicle.statistics}}) {
      const auto value = row.text(column);
      if (!value) return std::unexpected(fmt::format("vehicle {} absent", column));
      *text = std::string(*value);
    }
    // The lookups run for every matching row, before the comparison below, so a duplicate with a
    // dangling id fails on the lookup and not as a disagreement.
    QUOR_TRY(auto class_, look_up(database, "vehicle_class", row.int_("vehicle_class_id"), "file_string"));
    vehicle.class_ = std::move(class_);
    QUOR_TRY(auto drive, look_up(database, "vehicle_drive_type", row.int_("vehicle_drive_type_id"), "type"));
    vehicle.drive = std::move(drive);
    // The comparison covers the five resolved texts, not the ids: two rows with different class
    // ids still agree if both ids lead to the same text.
    if (found && *found != vehicle) return std::unexpected(fmt::format("vehicle rows of {} disagree", stem_));
    found = std::move(vehicle);
  }
  if (!found) return std::unexpected(fmt::format("no database vehicle row for cars/{}", stem_));
  return std::move(*found);
}

}  // namespace quor_tools::car
