#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "quor_fixtures/container/binxml_writer.hpp"

// Writes the source game's global AI files from plain descriptions: the vehicle statistics'
// grip tables, the driver and vehicle configuration sections, the parameter mappings, the
// choreographer's sets and the catch-up configurations; and the sample installation's contents
// of each, the configuration holding every key an AI driver's parameters require.
namespace quor_fixtures::ai {

using Attributes = std::vector<std::pair<std::string, std::string>>;

// --- ai_vehicle_statistics.xml ---

struct GripTable {
  float grip = 1.0f;
  std::vector<std::pair<float, float>> speed_distance;  // (speed, distance)
};

struct Statistics {
  std::string name;
  std::vector<GripTable> brake;
  std::vector<GripTable> cruise;
  std::vector<GripTable> accelerate;
};

// <grip_performances><grip_performance grip=..><speed_distance speed=.. distance=../>..
binxml::Element grip_performances(const std::vector<GripTable>& tables);
// The root "ai_vehicle_data" with its "vehicle_types".
binxml::Element vehicle_statistics(const std::vector<Statistics>& types);

// --- ai_driver_config.xml, ai_vehicle_config.xml ---

struct Value {
  std::string name;
  std::string text;
  std::string kind = "float";  // the attribute that holds the value: "float", "int" or "bool"
};

// An element named `name` holding one child per value (<laDistMin float="8"/>), then `sections`.
binxml::Element section(std::string name, const std::vector<Value>& values, std::vector<binxml::Element> sections = {});
// The root "ai_driver_config" holding the sections.
binxml::Element driver_config(std::vector<binxml::Element> sections);
// The root "ai_vehicle_config" with "vehicle_types", one "vehicle_type" per (name, values).
binxml::Element vehicle_config(const std::vector<std::pair<std::string, std::vector<Value>>>& types);

// --- ai_driver_parameter_mappings.xml ---

struct Mapping {
  std::string variable;
  std::string characteristic = "skill";
  float value = 0.0f;
  std::vector<std::array<float, 3>> limits;  // (difficulty, characteristic value, value)
  std::optional<std::size_t> declared;       // num_limits, when it is to differ from the limits
};

// A set element named `name` holding its "mapping" elements.
binxml::Element mapping_set(std::string name, const std::vector<Mapping>& mappings);
// The root "driver_parameter_mappings" holding the sets.
binxml::Element parameter_mappings(std::vector<binxml::Element> sets);

// --- ai_choreographer.xml ---

struct ChoreographerEvent {
  std::string name;
  std::string type;                   // "mistake", "blow_tyre", "blow_engine", ...
  std::optional<Attributes> common;   // the "common" child
  std::optional<Attributes> detail;   // the child named after the type
};

struct ChoreographerTrigger {
  std::string name;
  Attributes attributes;              // beside "name"
  std::vector<std::string> events;    // one "event" child each
  std::vector<Attributes> positions;  // one "position" child each
};

struct ChoreographerSet {
  std::vector<std::string> disciplines;
  std::optional<Attributes> manager;
  std::optional<Attributes> conveyer_belt;
  std::vector<ChoreographerEvent> events;
  std::vector<ChoreographerTrigger> triggers;
};

// The root "ai_choreographer" holding one "set" per description.
binxml::Element choreographer(const std::vector<ChoreographerSet>& sets);

// --- catchup.xml ---

struct CatchUpConfig {
  std::vector<std::string> users;
  std::vector<Attributes> params;  // one "param" element each
};

// The root "catch_up" holding one "config" per description.
binxml::Element catch_up(const std::vector<CatchUpConfig>& configs);

// --- the sample installation ---

// The vehicle type, class and statistics names of the sample car's database row.
inline constexpr const char* sample_vehicle_type = "touring";
inline constexpr const char* sample_class = "class_b";
inline constexpr const char* sample_statistics_name = "lac";

// Every required driver key, with a value a driver can race on.
const std::vector<Value>& sample_driver_values();
// Every required vehicle key.
const std::vector<Value>& sample_vehicle_values();
// Every required mapping.
const std::vector<Mapping>& sample_mappings();

binxml::Element sample_vehicle_statistics();
binxml::Element sample_driver_config();
binxml::Element sample_vehicle_config();
binxml::Element sample_parameter_mappings();
binxml::Element sample_choreographer();
// The configuration "rd_2_star", which the default AI settings name.
binxml::Element sample_catch_up();

}  // namespace quor_fixtures::ai
