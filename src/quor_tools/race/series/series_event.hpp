#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "quor_formats/container/database.hpp"
#include "quor_tools/race/series/series_catalog.hpp"
#include "quor_tools/vehicle/car.hpp"

// A series event made ready to race: the chosen layout, the player's car and the opponents with
// their cars, liveries and drivers. A free-race field is drawn from the database with the
// series generator, so one seed always gives the same field; the Le Mans series take theirs
// from the database's Le Mans entrants (le_mans_field.hpp).
namespace quor_tools::series {

// One car of a field.
struct Entry {
  car::Car car;
  std::string livery;                   // a "vehicle_livery" row's "file_string"
  std::optional<std::uint32_t> number;  // the number after "{stem}_" in the livery, when plain decimal
  std::optional<std::int32_t> driver;   // a "free_race_drivers" or Le Mans row's "driver_id"
  bool operator==(const Entry&) const = default;
};

// The livery number of `livery` for a car file `stem`: the plain unsigned decimal that follows
// "{stem}_" at its start ("lac_03" gives 3; "lac_" and "lacx_3" give none).
std::optional<std::uint32_t> livery_number(std::string_view stem, std::string_view livery) noexcept;

// How the Le Mans grid places the player among the cars of his class; the settings' grid
// choice in the same order (front, back, middle, random).
enum class GridPlace : std::uint8_t { first = 0, last = 1, middle = 2, as_drawn = 3 };

// What a prepared event is asked for.
struct Request {
  std::string series;                   // the series id
  std::string layout;                   // a layout's name or route path
  std::optional<car::Car> player;       // none: the series' first car
  std::optional<std::uint32_t> opponents;  // none: a full field
  bool field = true;                    // false: no opponents at all
  std::int32_t seed = 0;
  GridPlace grid = GridPlace::first;    // Le Mans only
};

struct Event {
  std::optional<std::uint32_t> player_slot;  // 0-based; Le Mans fields only
  std::string series;
  Layout layout;
  car::Car player;
  std::vector<Entry> opponents;
  std::vector<std::string> class_keys;  // Le Mans: the player's, then each opponent's
  std::uint32_t opponent_count = 0;
  std::int32_t seed = 0;

  // Opens the installation's record database (under `database_root`) and prepares the event.
  [[nodiscard]] static std::expected<Event, std::string> prepare_on_grid(const std::filesystem::path& game_root,
                                                                         const std::filesystem::path& database_root,
                                                                         const Request& request);
  // The same on a database already opened.
  [[nodiscard]] static std::expected<Event, std::string> prepare(const quor_formats::database::Database& database,
                                                                 const Request& request);

  // The opponents' cars in opponent order (the player's is not among them).
  std::vector<car::Car> cars() const;

  // "drive_series series={} layout={} pool_id={} max_cars={} player={} opponents={} field={}
  // player_slot={} seed={} fill={} seeding=authored".
  std::string log_line() const;

  // Whether the player's car (when given) and every opponent's can race: each must be one of
  // the raceable cars unless `QUOR_SERIES_EXPERIMENTAL` is set (to anything).
  [[nodiscard]] static std::expected<void, std::string> check_raceable(const std::optional<car::Car>& player,
                                                                       std::span<const Entry> opponents);
  // The same with the experimental switch given.
  [[nodiscard]] static std::expected<void, std::string> check_raceable(const std::optional<car::Car>& player,
                                                                       std::span<const Entry> opponents,
                                                                       bool experimental);
};

// A drawn free-race field of `size` cars, the player's vehicle among its models, and the slot
// (0-based) the player takes in it.
[[nodiscard]] std::expected<std::pair<std::vector<Entry>, std::uint32_t>, std::string> build_field(
    const quor_formats::database::Database& database, std::string_view series, std::uint32_t size,
    const car::Car& player, std::int32_t seed);

}  // namespace quor_tools::series
