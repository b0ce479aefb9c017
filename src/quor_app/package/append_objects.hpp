#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <span>
#include <utility>

#include "quor_app/core/result.hpp"
#include "quor_app/package/car.hpp"
#include "quor_formats/render/scene.hpp"
#include "quor_formats/scene/ornaments.hpp"
#include "quor_tools/race/route.hpp"

// A route's placed objects added to its track package: every placed library draw of
// "objects.pssg" as one part carrying all its placements, the objects' textures and diffuse
// bindings, the ornaments' detail-level tables, then the route's entities.
namespace quor_app {

// Whether ornament detail levels are on: QUOR_ORNAMENT_LOD other than exactly "0". Read once.
bool ornament_levels_on();
// The same rule over a given value of the switch.
bool ornament_levels_on(const std::optional<std::string>& value);

// Every failure fails the whole package load with its message.
[[nodiscard]] Result<> append_objects(const std::filesystem::path& root, const quor_tools::route::Route& route,
                                      Car& package);
// As above with the detail-level switch given.
[[nodiscard]] Result<> append_objects(const std::filesystem::path& root, const quor_tools::route::Route& route,
                                      Car& package, bool levels);

// The ornament types and placement boxes, from the prototypes, the route's optional
// "ornament_attributes.xml" and the level draws; the draw map left empty.
[[nodiscard]] Result<ornament_lod::Levels> ornament_types(
    const std::filesystem::path& root, const quor_tools::route::Route& route,
    const quor_formats::ornaments::Ornaments& ornaments,
    std::span<const std::pair<std::uint8_t, quor_formats::scene::Draw>> draws);

}  // namespace quor_app
