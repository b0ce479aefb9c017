#pragma once

#include <filesystem>
#include <string>

#include "quor_engine/app/app.hpp"
#include "quor_tools/lighting/environment.hpp"
#include "quor_tools/race/route.hpp"

// The route's lighting and weather environment as a resource of the race, for the scene set-up,
// sky, lamp and lighting modules. A route without one runs without the resource.
namespace quor_app::track_environment {

// "drive_environment version=1 lighting={} mode={} night={} vehicle_lights={} rain={} sun={},{}
// sky={},{} fog={},{} sky_rain={}": the six scalars in shortest form, "-" where absent.
std::string line(const quor_tools::environment::Environment& environment);

// Rain falls on the route when its lighting says so and the game's weather effects have rain.
bool rain(const quor_tools::environment::Environment& environment);

// Reads the environment, prints its line and inserts it; on failure warns "Track environment
// unavailable: {error}" and inserts nothing.
void install(quor_engine::App& app, const std::filesystem::path& game_root, const quor_tools::route::Route& route);

}  // namespace quor_app::track_environment
