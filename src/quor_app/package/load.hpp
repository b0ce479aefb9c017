#pragma once

#include <filesystem>
#include <string_view>

#include "quor_app/core/result.hpp"
#include "quor_app/package/car.hpp"
#include "quor_tools/race/route.hpp"
#include "quor_tools/vehicle/car.hpp"

namespace quor_app {

// The scene package of a run: the route's "tracksplit.pssg" with its objects when `route_scene`
// is set, else the car's "_highLOD.pssg"; the rest goes to the package loader unchanged.
[[nodiscard]] Result<Car> load(const std::filesystem::path& root, const quor_tools::route::Route& route,
                               const quor_tools::car::Car& car, bool route_scene, std::string_view prefix,
                               bool include_batches);

}  // namespace quor_app
