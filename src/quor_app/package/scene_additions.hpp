#pragma once

#include <filesystem>

#include "quor_app/core/result.hpp"
#include "quor_app/package/car.hpp"
#include "quor_tools/race/route.hpp"
#include "quor_tools/vehicle/car.hpp"

// The route's terrain ("land.pssg") and route-specific scenery ("routesplit.pssg") merged into
// its track package, each under a namespace of its own ("land/", "route/") so that none of their
// names meet the track's. Neither touches the physics world.
namespace quor_app {

// A land that is a valid empty optional package appends nothing; a missing one is an error.
[[nodiscard]] Result<> append_land(const std::filesystem::path& root, const quor_tools::route::Route& route,
                                   const quor_tools::car::Car& car, Car& package);

// A route without "routesplit.pssg" is left as it is. A binding to a texture the route split
// does not carry keeps the track's bare texture ID, which the track must then carry.
[[nodiscard]] Result<> append_route_split(const std::filesystem::path& root, const quor_tools::route::Route& route,
                                          const quor_tools::car::Car& car, Car& package);

}  // namespace quor_app
