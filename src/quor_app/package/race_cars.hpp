#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "quor_app/core/result.hpp"
#include "quor_app/package/car.hpp"
#include "quor_tools/vehicle/car.hpp"

// The race's cars in the scene: the player's placement, and each opponent appended with its
// livery.
namespace quor_app {

// Where a car's parts stand: its model offset first, then its pose.
Matrix4 placement(const Matrix4& pose, const Matrix4& model_offset);

// One opponent to show: its car, its place in the field (1 and up), where it stands and which
// of its liveries it wears.
struct OpponentCar {
  quor_tools::car::Car car;
  std::size_t index = 1;
  Matrix4 placement{};
  std::uint64_t livery = 0;
};

// The opponents a drive shows, from the field, and their livery textures once loaded (one map
// per opponent, in the same order).
struct FieldPresentation {
  std::vector<OpponentCar> opponents;
  std::vector<TextureBank> liveries;
};

// Appends every opponent (append_car) and loads its livery (load_livery), in field order; the
// first failure ends the call. Prints "drive_opponent_liveries count={count} models={indices}".
[[nodiscard]] Result<> present_opponents(const std::filesystem::path& base, std::string_view prefix, Car& into,
                                         FieldPresentation& field);

// "drive_opponent_liveries count={count} models=[1, 2, ...]".
std::string opponent_liveries_line(std::size_t count, std::span<const OpponentCar> opponents);

}  // namespace quor_app
