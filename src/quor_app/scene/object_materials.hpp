#pragma once

#include <array>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "quor_app/core/result.hpp"
#include "quor_engine/assets/assets.hpp"
#include "quor_engine/render/material.hpp"
#include "quor_formats/container/pssg.hpp"

// Which materials of a route's object library need more than a base colour: glass, two-sided,
// light shafts and the glowing ones (keys are the object materials' names, "objects/{shader
// ID}"); and the track's emissive table with what the scene spawn drew of it, for the night
// lighting to scale.
namespace quor_app::object_materials {

struct Emissive {
  std::string texture;  // "{container}#{texture}", the container "objectstextures.pssg" when unnamed
  std::array<float, 3> colour{};
  bool night = false;  // glows only as far as the night factor allows
  bool operator==(const Emissive&) const = default;
};

// Shader instances by group: "#glass_simple.fx", "#object_simple_mesh.fx", groups beginning
// "#god_rays". An instance without a readable group, or a selected one without an id, fails.
[[nodiscard]] Result<std::set<std::string>> glass_materials(const quor_formats::pssg::Tree& tree);
[[nodiscard]] Result<std::set<std::string>> two_sided_materials(const quor_formats::pssg::Tree& tree);
[[nodiscard]] Result<std::set<std::string>> light_shaft_materials(const quor_formats::pssg::Tree& tree);

// The glowing materials by shader family, each with its "TEmissiveMap" texture.
[[nodiscard]] Result<std::map<std::string, Emissive>> emissive_materials(const quor_formats::pssg::Tree& tree);

// One emissive material of the track's table.
struct EmissiveEntry {
  std::array<float, 3> colour{1.0f, 1.0f, 1.0f};  // linear
  float strength = 1.0f;
};

// The track package's emissive materials by material name, the names lit at night, and the time
// of day the emissive values were authored for.
struct EmissiveTable {
  std::map<std::string, EmissiveEntry> emissive;
  std::set<std::string> night;
  float time = 0.0f;
};

// The drawn glowing materials with the emissive unit and the night factor last applied; empty
// when object emission is switched off.
struct NightEmissive {
  struct Entry {
    std::string key;
    quor_engine::assets::Handle<quor_engine::render::material::StandardMaterial> material;
    EmissiveEntry emissive;
  };
  std::vector<Entry> entries;
  float unit = 0.0f;
  float night = 0.0f;
};

// The emissive unit: 5729.5776, or 41380.285 under the enhanced preset.
float emissive_unit(bool enhanced) noexcept;

}  // namespace quor_app::object_materials
