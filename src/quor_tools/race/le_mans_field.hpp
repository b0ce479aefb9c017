#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "quor_formats/container/database.hpp"
#include "quor_tools/race/series/series.hpp"
#include "quor_tools/race/series/series_event.hpp"
#include "quor_tools/vehicle/car.hpp"

// The Le Mans events ("le_mans", the 24-hour race, and "le_mans_series") do not draw their
// field: the database names, for each player vehicle, the entrants that race against it. Their
// grid is ordered by class, and each car's class gives the class results.
namespace quor_tools::series {

struct LeMansClass {
  std::string name;              // the class's "file_string", empty when absent
  std::int32_t sort_order = 0;   // "lemans_sort_order", 0 when absent
  double progress_adjustment = 1.0;  // "lemans_progress_adjustment", 1 when absent
  bool operator==(const LeMansClass&) const = default;
};

// Whether the series id is the 24-hour race: "le_mans" in any letter case.
bool is_le_mans_24(std::string_view id) noexcept;

// Whether the series id takes the Le Mans path: the 24-hour race, or "le_mans_series" exactly.
bool is_le_mans(std::string_view id) noexcept;

[[nodiscard]] std::expected<LeMansClass, std::string> lemans_class(const quor_formats::database::Database& database,
                                                                   const car::Car& car);

// The class's "lemans_sort_order", which must be there.
[[nodiscard]] std::expected<std::int32_t, std::string> lemans_sort_order(
    const quor_formats::database::Database& database, const car::Car& car);

// "db_" and the car's vehicle class "type_string_id".
[[nodiscard]] std::expected<std::string, std::string> class_key(const quor_formats::database::Database& database,
                                                                const car::Car& car);

// The player's car (entry 0, no driver) and its Le Mans entrants of the 24-hour race or of the
// series.
[[nodiscard]] std::expected<std::vector<Entry>, std::string> build_lemans_field_for(
    const quor_formats::database::Database& database, const car::Car& car, bool twenty_four);

// The field's entry indices in grid order: shuffled with `random`, ordered by class (lower
// sort orders first, a class keeping its shuffled order), then the player (entry 0) placed in
// his class as `place` says.
std::vector<std::size_t> lemans_grid(std::span<const std::int32_t> sort_orders, Mt& random, GridPlace place);

}  // namespace quor_tools::series
