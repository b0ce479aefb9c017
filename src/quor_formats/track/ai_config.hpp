#pragma once

#include <cstddef>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "quor_formats/container/binxml.hpp"
#include "quor_formats/core/bytes.hpp"

// The source game's global AI files: the grip tables of a car type ("ai_vehicle_statistics.xml"),
// sections of name-value pairs ("ai_driver_config.xml", "ai_vehicle_config.xml") and the mappings
// that turn the AI difficulty and a driver characteristic into an AI parameter
// ("ai_driver_parameter_mappings.xml"). They read as the route's AI files do: failures carry the
// index of the offending element where it is known, else 0.
namespace quor_formats::ai {

struct SpeedDistance {
  float speed = 0.0f;
  float distance = 0.0f;

  bool operator==(const SpeedDistance&) const = default;
};

// The distances a car needs at a grip level, by speed: at least one pair, speeds strictly
// increasing. A list of tables holds at least one, grips strictly increasing.
struct GripTable {
  float grip = 0.0f;
  std::vector<SpeedDistance> speed_distance;

  bool operator==(const GripTable&) const = default;
};

struct VehicleStatistics {
  std::vector<GripTable> brake;
  std::vector<GripTable> cruise;
  std::vector<GripTable> accelerate;

  bool operator==(const VehicleStatistics&) const = default;
};

// Name -> value, ordered by name.
using ConfigSection = std::map<std::string, float, std::less<>>;

// One step from an element to a child: the only child of that name, or with a key the first
// child of that name whose "name" is the key.
struct ConfigStep {
  std::string_view child;
  std::optional<std::string_view> key;
};

struct Limit {
  float difficulty = 0.0f;
  float characteristic = 0.0f;
  float value = 0.0f;

  bool operator==(const Limit&) const = default;
};

// How one AI parameter follows the difficulty and a driver characteristic: bilinear over the
// limits at the unit square's four corners, or `value` when a corner is missing.
struct Mapping {
  std::string characteristic;
  std::vector<Limit> limits;  // file order
  float value = 0.0f;

  // The mapping at (difficulty, characteristic value), both clamped to 0..1.
  float evaluate(float difficulty, float characteristic_value) const noexcept;

  bool operator==(const Mapping&) const = default;
};

// AI variable name -> mapping, ordered by name.
using MappingSet = std::map<std::string, Mapping, std::less<>>;

// The brake, cruise and accelerate grip tables of the vehicle type `name` of
// "ai_vehicle_statistics.xml".
[[nodiscard]] Result<VehicleStatistics> statistics(const binxml::Document& document, std::string_view name);

// The tables of the "grip_performances" child of `element`.
[[nodiscard]] Result<std::vector<GripTable>> grip_tables(const binxml::Document& document, std::size_t element);

// The values of the element reached from the root (named `root`) by `path`: one per direct child
// with a "float", else "int", else "bool" attribute, named after the child; a later child of the
// same name replaces an earlier one.
[[nodiscard]] Result<ConfigSection> config(const binxml::Document& document, std::string_view root,
                                           std::span<const ConfigStep> path);

// The mapping set `set` of "ai_driver_parameter_mappings.xml".
[[nodiscard]] Result<MappingSet> mappings(const binxml::Document& document, std::string_view set);

}  // namespace quor_formats::ai
