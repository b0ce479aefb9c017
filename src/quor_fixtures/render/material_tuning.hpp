#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

// The car material tuning file "materials.xml" (binary XML) and the "raceload.jpk" that carries it.
namespace quor_fixtures::material_tuning {

// One material element ("Window_Glass") with one "param" child per attribute list.
struct Material {
  std::string element;
  std::vector<std::vector<std::pair<std::string, std::string>>> params;
};

// A "materials" root (or `root`) holding the materials in order.
std::vector<std::uint8_t> write(const std::vector<Material>& materials, const std::string& root = "materials");

// A "raceload.jpk" holding the given file as "materials.xml"; `declared` overrides its unpacked size.
std::vector<std::uint8_t> archive(const std::vector<std::uint8_t>& materials_xml,
                                  std::optional<std::uint32_t> declared = std::nullopt);

}  // namespace quor_fixtures::material_tuning
