#pragma once

#include <array>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "quor_engine/assets/assets.hpp"
#include "quor_engine/render/material.hpp"

// The glowing track-object materials: the track's emissive table and what the scene spawn drew
// of it, for the night lighting to scale.
namespace quor_app::object_materials {

// One emissive material of the track's table.
struct Emissive {
  std::array<float, 3> colour{1.0f, 1.0f, 1.0f};  // linear
  float strength = 1.0f;
};

// The track package's emissive materials by material name, the names lit at night, and the time
// of day the emissive values were authored for.
struct EmissiveTable {
  std::map<std::string, Emissive> emissive;
  std::set<std::string> night;
  float time = 0.0f;
};

// The drawn glowing materials with the emissive unit and the night factor last applied; empty
// when object emission is switched off.
struct NightEmissive {
  struct Entry {
    std::string key;
    quor_engine::assets::Handle<quor_engine::render::material::StandardMaterial> material;
    Emissive emissive;
  };
  std::vector<Entry> entries;
  float unit = 0.0f;
  float night = 0.0f;
};

// The emissive unit: 5729.5776, or 41380.285 under the enhanced preset.
float emissive_unit(bool enhanced) noexcept;

}  // namespace quor_app::object_materials
