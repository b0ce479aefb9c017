#pragma once

#include <expected>
#include <filesystem>
#include <string>

#include "quor_formats/container/database.hpp"
#include "quor_formats/track/track_environment.hpp"
#include "quor_tools/race/route.hpp"

// What the renderer and the lamps need to light a route: its lighting parameters, the game's
// weather effects and the route's three lighting switches from the record database. Built once
// per race.
namespace quor_tools::environment {

// The switches of the route's "track_model" row, each on only when its integer field is 1.
struct Flags {
  bool headlights_on = false;
  bool supports_time_of_day = false;
  bool vehicle_lights_on = false;

  bool operator==(const Flags&) const = default;
};

struct Environment {
  std::string lighting_path;  // the "lighting.xml" read, relative to the game root
  quor_formats::track_environment::Lighting lighting;
  quor_formats::track_environment::WeatherFx weather;
  bool headlights_on = false;
  bool supports_time_of_day = false;
  bool vehicle_lights_on = false;

  // The route's lighting (its own folder's "lighting.xml", else the track's), the game's
  // "effects/weather_fx.xml" and the switches. A reader's error is prefixed with the file's path.
  [[nodiscard]] static std::expected<Environment, std::string> for_route(const std::filesystem::path& game_root,
                                                                         const route::Route& route);
};

// The route folder's "lighting.xml" unless nothing of that name is under the game root, then the
// track folder's; relative to the game root. Anything else in the route's place (a folder, a pipe,
// an unreadable file) stays the route's, so that reading it names that file and its reason.
std::string lighting_path(const std::filesystem::path& game_root, const route::Route& route);

// The first "track_model" row whose folder, file and route strings equal the route's region,
// track and route names, ignoring ASCII case.
[[nodiscard]] std::expected<quor_formats::database::Row, std::string> track_model(
    const quor_formats::database::Database& database, const route::Route& route);

// The switches from the installation's record database.
[[nodiscard]] std::expected<Flags, std::string> flags(const std::filesystem::path& game_root,
                                                      const route::Route& route);

}  // namespace quor_tools::environment
