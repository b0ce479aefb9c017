#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "quor_formats/container/database.hpp"
#include "quor_tools/vehicle/car.hpp"

// The free-race series read from the record database: each discipline's cars, as its
// restriction rows name them, and the track layouts of its one track pool. Pure functions over
// an opened database; nothing is cached.
namespace quor_tools::series {

// One row of a series' track pool.
struct Layout {
  std::string name;      // the track model's "name_string_id"
  std::string route;     // "tracks/{folder}/{file}/{route in lower case}"
  std::uint32_t max_cars = 1;  // at least 1
  std::int32_t pool_id = 0;
  std::int32_t sort_order = 0;
  bool operator==(const Layout&) const = default;
};

struct Series {
  std::string id;  // as the caller spelled it
  std::vector<car::Car> cars;
  std::vector<Layout> layouts;  // by (sort order, pool id)

  // The series of the discipline whose "name_string_id" equals `id` ignoring ASCII case.
  [[nodiscard]] static std::expected<Series, std::string> from_database(const quor_formats::database::Database& database,
                                                                        std::string_view id);

  // The series' cars that can race at all, in the series' order.
  std::vector<car::Car> raceable_cars() const;
};

// The table named `name`, or "database table {name} absent".
[[nodiscard]] std::expected<const quor_formats::database::Table*, std::string> table(
    const quor_formats::database::Database& database, std::string_view name);

// Whether a route can be driven: one of the supported routes, or any route of a whole
// supported track.
bool route_supported(std::string_view route) noexcept;

// The stems of the cars that can race at all, in their fixed order.
std::span<const std::string_view> raceable_stems() noexcept;

// Whether a car stem is one of the cars that can race.
bool raceable(std::string_view stem) noexcept;

}  // namespace quor_tools::series
