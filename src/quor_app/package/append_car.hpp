#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "quor_app/core/result.hpp"
#include "quor_app/package/car.hpp"
#include "quor_tools/vehicle/car.hpp"

namespace quor_app {

// "car{index}/": the namespace of everything a car of the race brings into the scene.
std::string car_namespace(std::size_t index);

// Adds car `index` of the race to the accumulated package: its high-detail package
// ("_highLOD.pssg", draws of `prefix`) placed by `placement` (placement times each part matrix)
// with its names, texture IDs and lamp packages in the car's namespace, and its low levels of
// detail from "_lowLOD.pssg" at place `index` of the low-detail list. Prints "car_lod model=...".
// Only the high-detail package is required: its error is the call's, and leaves `into` as it
// was; a missing or unreadable low-detail package leaves the car without low levels of detail.
[[nodiscard]] Result<> append_car(const std::filesystem::path& base, std::string_view prefix, Car& into,
                                  const Matrix4& placement, const quor_tools::car::Car& car, std::size_t index);

// The wheel a part of this name belongs to: the token after the first "_" is "tyre", "disc" or
// "wheel", followed by "_" and "bl" (0), "br" (1), "fl" (2) or "fr" (3). None otherwise, and for
// a name that is not UTF-8.
std::optional<std::uint8_t> wheel_joint(std::string_view name);

}  // namespace quor_app
