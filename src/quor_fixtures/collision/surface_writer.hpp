#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "quor_fixtures/container/binxml_writer.hpp"

// Writes surface-material documents ("surface_materials.xml"): the root "MATERIALS" with one
// "MATERIAL" per material, each with its own attributes, an optional "RESET" child, an optional "PARTICLE" child
// and an optional "MECHANICS" child.
namespace quor_fixtures::surface {

using Attributes = std::vector<std::pair<std::string, std::string>>;

struct SurfaceRecord {
  std::string name;      // the four-character code
  Attributes attributes;  // after "name"
  std::optional<Attributes> reset;  // the "RESET" child's attributes ("type", "delay")
  std::optional<std::string> particle = std::nullopt;  // the "name" of a "PARTICLE" child: its kick-up material
  std::optional<Attributes> mechanics = std::nullopt;  // the "MECHANICS" child's attributes: its tyre mechanics
};

binxml::Element document(const std::vector<SurfaceRecord>& materials);
std::vector<std::uint8_t> write(const std::vector<SurfaceRecord>& materials);

}  // namespace quor_fixtures::surface
