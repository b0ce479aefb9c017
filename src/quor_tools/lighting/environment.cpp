/*
 * Gathers what is needed to light a route from three sources: a lighting file, the game's weather
 * effects and a database row. Environment::for_route runs the steps in that order and returns the
 * first error, so a database problem shows only once both files have parsed. The switches come
 * through flags, which opens the database and lets track_model find the route's row.
 */
#include "quor_tools/lighting/environment.hpp"

#include <system_error>
#include <vector>

#include "quor_base/text/ascii.hpp"
#include "quor_base/result.hpp"
#include "quor_tools/core/text_error.hpp"
#include "quor_tools/install/game_file.hpp"
#include "quor_tools/install/read_database.hpp"

namespace quor_tools::environment {
namespace {

namespace te = quor_formats::track_environment;

constexpr std::string_view weather_path = "effects/weather_fx.xml";

// Splits at each slash: "tracks/europe/donington/route_0" gives four parts. The parts are views
// into `path`, so its characters must outlive them. Doubled slashes give an empty part, and an
// empty path gives one empty part.
std::vector<std::string_view> components(std::string_view path) {
  std::vector<std::string_view> out;
  for (;;) {
    const std::size_t slash = path.find('/');
    out.push_back(path.substr(0, slash));
    if (slash == std::string_view::npos) return out;
    path.remove_prefix(slash + 1);
  }
}

// A field without text matches nothing, not even an empty name.
bool field_is(const quor_formats::database::Row& row, std::string_view field, std::string_view expected) {
  const auto text = row.text(field);
  return text && quor_base::ascii::iequals(*text, expected);
}

// Compares with 1 rather than testing for non-zero, so 2 and -1 count as off.
bool switch_on(const quor_formats::database::Row& row, std::string_view field) { return row.int_(field) == 1; }

}  // namespace

std::string lighting_path(const std::filesystem::path& game_root, const route::Route& route) {
  std::string own = route.file("lighting.xml");
  // Only a route file that is not there falls back to the track's: anything else in its place (a
  // folder, a pipe, a file that cannot be read) is the route's file, and reading it says why.
  std::error_code error;
  // symlink_status does not follow links, so a dangling link is reported as a link and not as
  // not_found. The error_code overload reports failure without throwing; only the resulting type
  // decides.
  const auto status = std::filesystem::symlink_status(game_root / own, error);
  if (status.type() == std::filesystem::file_type::not_found) return route.track_file("lighting.xml");
  return own;
}

std::expected<quor_formats::database::Row, std::string> track_model(const quor_formats::database::Database& database,
                                                                    const route::Route& route) {
  const auto parts = components(route.path());
  // Guards the indexes 1 to 3 below. The first part is not compared with anything, and parts after
  // the fourth are ignored.
  if (parts.size() < 4) return std::unexpected("route " + route.path() + " is not tracks/<region>/<track>/<route>");
  const auto* table = database.table("track_model");
  if (table == nullptr) return std::unexpected(std::string("database track_model absent"));
  for (const auto& values : table->rows) {
    const quor_formats::database::Row row(*table, values);
    if (field_is(row, "folder_string", parts[1]) && field_is(row, "file_string", parts[2]) &&
        field_is(row, "route_string", parts[3])) {
      return row;
    }
  }
  return std::unexpected("no track model for " + route.path());
}

std::expected<Flags, std::string> flags(const std::filesystem::path& game_root, const route::Route& route) {
  QUOR_TRY(const auto database, text_error(read_database(game_root)));
  QUOR_TRY(const auto row, track_model(database, route));
  return Flags{switch_on(row, "headlights_on"), switch_on(row, "supports_time_of_day"),
               switch_on(row, "vehicle_lights_on")};
}

std::expected<Environment, std::string> Environment::for_route(const std::filesystem::path& game_root,
                                                               const route::Route& route) {
  Environment out;
  // The qualification is needed: inside this member function the bare name means the data member
  // lighting_path.
  out.lighting_path = environment::lighting_path(game_root, route);
  auto lighting = game_file::parse(game_root, out.lighting_path, te::max_bytes, te::read_lighting);
  if (!lighting) return std::unexpected(std::move(lighting.error()));
  out.lighting = std::move(*lighting);
  auto weather = game_file::parse(game_root, weather_path, te::max_bytes, te::read_weather_fx);
  if (!weather) return std::unexpected(std::move(weather.error()));
  out.weather = std::move(*weather);
  QUOR_TRY(const auto switches, flags(game_root, route));
  out.headlights_on = switches.headlights_on;
  out.supports_time_of_day = switches.supports_time_of_day;
  out.vehicle_lights_on = switches.vehicle_lights_on;
  return out;
}

}  // namespace quor_tools::environment
