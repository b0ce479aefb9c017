/*
 * Finds the materials of a shader tree that need special treatment, and later rescales the glow of
 * those that were drawn. The tree readers name their results under one shared prefix, so a key
 * means the same material in each result. Glow passes through three steps: a base colour per
 * material from its shader constants, a table entry with a strength, and the value written to the
 * drawn material, which is base colour times unit, times the night factor for night entries. The
 * last step compares with the factor it stored before, so that state has to stay with the entries
 * it describes.
 */
#include "quor_app/scene/object_materials.hpp"

#include <algorithm>
#include <cmath>
#include <string_view>

#include "quor_app/package/car.hpp"
#include "quor_app/scene/sky/sky_inputs.hpp"
#include "quor_app/scene/sky_start.hpp"
#include "quor_formats/render/material.hpp"

namespace quor_app::object_materials {

namespace {

constexpr std::string_view prefix = "objects/";

// The test sees the group as stored, with its leading "#". The id is read after the test, so a
// rejected instance may lack one.
template <class Test>
Result<std::set<std::string>> by_group(const quor_formats::pssg::Tree& tree, Test test) {
  std::set<std::string> out;
  for (std::size_t node = 0; node < tree.nodes.size(); ++node) {
    if (tree.name(node) != "SHADERINSTANCE") continue;
    const auto group = tree.string(node, "shaderGroup");
    if (!group) return fail(group.error().text());
    if (!test(std::string_view(*group))) continue;
    const auto id = tree.string(node, "id");
    if (!id) return fail(id.error().text());
    out.insert(std::string(prefix) + std::string(*id));
  }
  return out;
}

enum class Family { animated, night, plain };

}  // namespace

Result<std::set<std::string>> glass_materials(const quor_formats::pssg::Tree& tree) {
  return by_group(tree, [](std::string_view g) { return g == "#glass_simple.fx"; });
}

Result<std::set<std::string>> two_sided_materials(const quor_formats::pssg::Tree& tree) {
  return by_group(tree, [](std::string_view g) { return g == "#object_simple_mesh.fx"; });
}

Result<std::set<std::string>> light_shaft_materials(const quor_formats::pssg::Tree& tree) {
  return by_group(tree, [](std::string_view g) { return g.starts_with("#god_rays"); });
}

Result<std::map<std::string, Emissive>> emissive_materials(const quor_formats::pssg::Tree& tree) {
  const auto bindings = quor_formats::material::read_texture_bindings(tree);
  if (!bindings) return fail(bindings.error().text());
  const auto constants = quor_formats::material::read_constants(tree);
  if (!constants) return fail(constants.error().text());
  std::map<std::string, Emissive> out;
  for (const auto& material : *constants) {
    // Here the group comes without the "#" that by_group sees, so the prefixes below leave it out.
    std::string_view shader = material.group;
    if (shader.ends_with(".fx")) shader.remove_suffix(3);
    Family family;
    // The prefixes exclude one another: "object_simple_night_emissive" parts from
    // "object_simple_emissive" right after "object_simple_".
    if (shader.starts_with("object_animated_emissive")) {
      family = Family::animated;
    } else if (shader.starts_with("object_simple_night_emissive")) {
      family = Family::night;
    } else if (shader.starts_with("object_simple_emissive") || shader.starts_with("object_lod_emissive")) {
      family = Family::plain;
    } else {
      continue;
    }
    const quor_formats::material::TextureBinding* map = nullptr;
    for (const auto& binding : *bindings) {
      if (binding.instance == material.id && binding.parameter == "TEmissiveMap") {
        map = &binding;
        break;
      }
    }
    // Without a map there is no entry at all, even when a power is given.
    if (!map) continue;
    float power = 1.0f;
    if (const auto at = material.constants.find("EmissivePower"); at != material.constants.end() && !at->second.empty()) {
      power = at->second.front();
    }
    Emissive emissive;
    emissive.texture = std::string(map->file.value_or("objectstextures.pssg")) + "#" + std::string(map->fragment);
    emissive.night = family == Family::night;
    switch (family) {
      case Family::animated: {
        // Starts at white, so a missing or short constant leaves the remaining channels at full
        // power.
        std::array<float, 3> c{1.0f, 1.0f, 1.0f};
        if (const auto at = material.constants.find("EmissiveColour"); at != material.constants.end()) {
          for (std::size_t i = 0; i < 3 && i < at->second.size(); ++i) c[i] = at->second[i];
        }
        emissive.colour = {power * c[0], power * c[1], power * c[2]};
        break;
      }
      case Family::night:
        // Offsets the factor of 3 that night_factor gives for a forced night: power 6 is stored as
        // 2, and 2 x 3 is 6 again.
        emissive.colour = {power / 3.0f, power / 3.0f, power / 3.0f};
        break;
      case Family::plain:
        emissive.colour = {1.0f, 1.0f, 1.0f};
        break;
    }
    // When an id occurs twice, the later glowing instance replaces the earlier one.
    out.insert_or_assign(std::string(prefix) + std::string(material.id), std::move(emissive));
  }
  return out;
}

float emissive_unit(bool enhanced) noexcept { return enhanced ? 41380.285f : 5729.5776f; }

EmissiveTable emissive_table(const Car& package) {
  EmissiveTable table;
  table.factor = package.emissive_strength;
  table.time = static_cast<float>(sky::static_start());
  for (const auto& [key, glow] : package.emissive_materials) {
    // The clamp applies to the strength alone: a package value of -1 gives strength 0 while
    // table.factor stays -1.
    table.emissive[key] = {glow.colour, glow.night ? std::max(package.emissive_strength, 0.0f) : 1.0f, glow.night};
    if (glow.night) table.night.insert(key);
  }
  return table;
}

float night_factor(quor_tools::time_of_day::Mode mode, const quor_tools::time_of_day::Timeline* timeline,
                   double time_of_day) {
  using quor_tools::time_of_day::Mode;
  switch (mode) {
    case Mode::none:
      return 0.0f;
    case Mode::forced_night:
      return 3.0f;
    case Mode::timeline:
      break;
  }
  if (timeline == nullptr) return 3.0f;
  return timeline->value("emissive", time_of_day).value_or(3.0f);
}

bool apply_night_factor(float factor, NightEmissive& night,
                        quor_engine::assets::Assets<quor_engine::render::material::StandardMaterial>& materials) {
  // Measured against the last factor written, not the last one asked for, so slow drift adds up
  // until it passes the threshold. A changed unit alone triggers no write.
  if (night.entries.empty() || std::fabs(factor - night.night) < 0.001f) return false;
  night.night = factor;
  for (const NightEmissive::Entry& entry : night.entries) {
    auto* material = materials.get_mut(entry.material);
    if (material == nullptr) continue;
    // The current factor stands in for the entry's stored strength, which is not read here.
    const float k = entry.emissive.night ? night.unit * std::max(factor, 0.0f) : night.unit;
    const auto& c = entry.emissive.colour;
    material->emissive = {k * std::max(c[0], 0.0f), k * std::max(c[1], 0.0f), k * std::max(c[2], 0.0f), 1.0f};
  }
  return true;
}

void update_night_emissive(quor_engine::ecs::World& world, const NightClock& clock) {
  const auto* event = world.resource<le_mans_event::LeMansEvent>();
  auto* night = world.resource_mut<NightEmissive>();
  auto* materials = world.resource_mut<quor_engine::assets::Assets<quor_engine::render::material::StandardMaterial>>();
  // Checked before the timeline is sampled, so the stored factor also stays as it was.
  if (event == nullptr || night == nullptr || materials == nullptr || night->entries.empty()) return;
  const auto* timeline = clock.timeline ? &*clock.timeline : nullptr;
  apply_night_factor(night_factor(clock.mode, timeline, event->time_of_day), *night, *materials);
}

}  // namespace quor_app::object_materials
