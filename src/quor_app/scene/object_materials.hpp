#pragma once

#include <array>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "quor_app/core/result.hpp"
#include "quor_engine/assets/assets.hpp"
#include "quor_engine/ecs/world.hpp"
#include "quor_engine/render/material.hpp"
#include "quor_formats/container/pssg.hpp"
#include "quor_tools/lighting/time_of_day.hpp"

namespace quor_app {
struct Car;
}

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
  bool night = false;  // scaled by the night factor
};

// The track package's emissive materials by material name, the names lit at night, and the time
// of day the emissive values were authored for.
struct EmissiveTable {
  std::map<std::string, EmissiveEntry> emissive;
  std::set<std::string> night;
  float time = 0.0f;
  float factor = 0.0f;  // the night factor the strengths were taken at
};

// The track package's table: each glowing material with its colour, night materials at the
// package's night factor (never below 0) and the others at strength 1.
[[nodiscard]] EmissiveTable emissive_table(const Car& package);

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

// How far the night-lit materials glow at `time_of_day` (a fraction of a day): 0 without a time
// of day, 3 under a forced night, else the timeline's "emissive" channel (3 without a timeline
// or a value).
[[nodiscard]] float night_factor(quor_tools::time_of_day::Mode mode, const quor_tools::time_of_day::Timeline* timeline,
                                 double time_of_day);

// Brings the drawn glowing materials to night factor `factor`: nothing when it moved by less
// than 0.001 since the last; otherwise night entries glow at unit x max(factor, 0), the others at
// the unit, and every material still in `materials` is rewritten. True when it wrote.
bool apply_night_factor(float factor, NightEmissive& night,
                        quor_engine::assets::Assets<quor_engine::render::material::StandardMaterial>& materials);

// The per-frame update: while the Le Mans event (`le_mans_event::LeMansEvent`) runs and glowing
// materials were drawn, follows the event's time of day through the route's mode and timeline.
inline constexpr std::string_view update_night_emissive_label = "quor_app::object_materials::update_night_emissive";
struct NightClock {
  quor_tools::time_of_day::Mode mode = quor_tools::time_of_day::Mode::none;
  std::optional<quor_tools::time_of_day::Timeline> timeline;
};
void update_night_emissive(quor_engine::ecs::World& world, const NightClock& clock);

}  // namespace quor_app::object_materials
