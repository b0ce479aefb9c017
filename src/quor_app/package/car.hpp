#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "quor_app/cars/car_reflection_overlay.hpp"
#include "quor_app/lamps/lamp_association.hpp"
#include "quor_app/scene/object_materials.hpp"
#include "quor_app/scene/ornament_lod.hpp"
#include "quor_engine/render/resources/mesh.hpp"

// The loaded race package: what every package load (a car's, the land, the route split) fills,
// and what the start-up scene spawn turns into entities. Every name a car's packages bring in is
// prefixed with "car{index}/", 0 for the player's car.
//
// Meshes are the engine's mesh records as CPU data. This library does not link the renderer
// (headless runs never link Vulkan), so the records are filled through their public members
// only, never through the renderer's out-of-line functions; the spawn, which runs with the
// renderer, hands them to the mesh store as they are.
namespace quor_app {

// Column-major, the translation in elements 12 to 14.
using Matrix4 = std::array<float, 16>;

struct Bounds {
  std::array<float, 3> min{};
  std::array<float, 3> max{};
  bool operator==(const Bounds&) const = default;
};

// One drawable of a package.
struct Part {
  quor_engine::render::mesh::Mesh mesh;
  std::string shader;  // the shader ID, the part's material name (namespaced once appended)
  std::string name;    // the draw's own id
  std::string node;    // the scene node (for a car, the joint) the draw hangs on
  // Where the part is drawn; a car's parts are carried into world space when it is appended.
  std::vector<Matrix4> transforms;
  std::optional<Bounds> bounds;
  // The texture key of its diffuse map (namespaced with the shader), none where unresolved.
  std::optional<std::string> diffuse_texture;
  std::optional<std::uint8_t> wheel;  // wheel_joint of its node
  bool normal_fallback = false;       // the draw had no normals: smooth ones were computed
};

// A car's low levels of detail: the parts of LOD2_ to LOD5_, each with its level.
struct LowLod {
  std::optional<quor_engine::render::mesh::Mesh> mesh;
  std::optional<lamp_association::Package> lamps;
  std::vector<std::pair<std::uint8_t, Part>> parts;
};

// Texture ID to validated DDS bytes, one bank per texture package read.
using TextureBank = std::map<std::string, std::vector<std::uint8_t>>;

}  // namespace quor_app

namespace quor_app::dynamic_props {

// One skinned piece mesh of a breakable prop: per joint, in the skin's order, its inverse bind
// matrix, the piece it follows (none: it belongs to no piece) and its world matrix at rest.
struct PieceSkin {
  std::vector<Matrix4> inverse_bindposes;
  std::vector<std::pair<std::optional<std::size_t>, Matrix4>> joints;
  std::size_t breakable = 0;
};

}  // namespace quor_app::dynamic_props

namespace quor_app {

struct Car {
  std::vector<Part> parts;
  // Every car's names and texture keys carry its "car{N}/" namespace, car 0's included: set by
  // the append of a race's car, unset in a package read as it stands.
  bool prefixed_keys = false;
  std::vector<TextureBank> texture_banks;
  std::vector<LowLod> low_lods;  // one per car index
  std::vector<lamp_association::Package> lamp_packages;
  // Material name (shader ID) to the car texture file that serves as its diffuse map,
  // "{car}_{kind}.tga"; appended cars prefix the key only.
  std::map<std::string, std::string> diffuse_files;
  // Shader ID to the texture ID bound as its "TDiffuseAlphaMap"; appended cars prefix both.
  std::map<std::string, std::string> diffuse_bindings;
  std::set<std::string> track_split_textures;  // bound from "tracksplit.pssg"
  std::set<std::string> water_shaders;         // effect "water.fx"
  // The car materials that reflect, by material name, with their response; appended cars prefix it.
  std::map<std::string, car_reflection_overlay::Response> reflective;

  // What the route's objects bring (material keys "objects/{shader ID}"): glass and two-sided
  // materials, the light-shaft ones, the glowing ones with the strength they glow at.
  std::set<std::string> glass_materials;
  std::set<std::string> two_sided_materials;
  std::set<std::string> light_shaft_materials;
  std::map<std::string, object_materials::Emissive> emissive_materials;
  float emissive_strength = 0.0f;
  // Textures shared across packages: "{container}#{texture ID}" for the objects' containers,
  // "land/{ID}" and "route/{ID}" for the merged packages; validated DDS bytes.
  TextureBank shared_textures;
  ornament_lod::Levels ornament_levels;
  // The skinned piece meshes of breakable props, by the piece part's name.
  std::map<std::string, dynamic_props::PieceSkin> piece_skins;
};

}  // namespace quor_app
