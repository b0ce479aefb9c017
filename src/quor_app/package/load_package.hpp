#pragma once

#include <filesystem>
#include <string_view>

#include "quor_app/core/result.hpp"
#include "quor_app/package/car.hpp"
#include "quor_tools/race/route.hpp"
#include "quor_tools/vehicle/car.hpp"

namespace quor_app {

// The library file whose diffuse textures the route split supplies.
inline constexpr std::string_view track_split_library = "tracksplit.pssg";

// Reads one PSSG package of a car or of a route (base / file) into a loaded package: its parts,
// texture banks (a track's own textures; a car's livery 0 and general bank "_gen_high.pssg"),
// diffuse bindings and files, lamp package and, for a track, its decal colours and water
// shaders. `prefix` selects the draws: a car's bundle ("LOD0_"), or the level a track record
// names. `objects` also reads the route's objects; `include_batches` is handed to them. Every
// failure ends the load with its message; nothing of a failed load survives.
[[nodiscard]] Result<Car> load_package(const std::filesystem::path& base, const quor_tools::route::Route& route,
                                       const quor_tools::car::Car& car, std::string_view prefix, bool track,
                                       bool objects, const std::filesystem::path& file, bool include_batches);

}  // namespace quor_app
