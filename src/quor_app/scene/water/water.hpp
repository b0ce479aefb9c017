#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "quor_app/core/result.hpp"
#include "quor_engine/app/app.hpp"
#include "quor_engine/assets/assets.hpp"
#include "quor_engine/assets/image.hpp"
#include "quor_engine/render/material.hpp"
#include "quor_engine/render/resources/mesh.hpp"

namespace quor_tools::route {
class Route;
}
namespace quor_engine::render::shader {
class Shaders;
}
namespace quor_formats::pssg {
class Tree;
}

// The route's water: every draw of the track's land whose material runs the water effect,
// rebuilt as a mesh of its own and shaded by the water material, an extension of the standard
// material that mixes a deep and a shallow colour by the view's angle and adds a reflection from
// a cube: the probe cube captured around the water, or a small cube baked from the sky.
namespace quor_app::water {

using Floats = std::vector<float>;
using Point = std::array<float, 3>;

// One water material of the land: its constants and its normal map's texture name.
struct Definition {
  std::map<std::string, Floats, std::less<>> constants;
  std::string normal_map;
};

// One water draw: its own mesh, the draw's world matrix (column-major), its material and the
// probe it reflects (none: the sky cube).
struct Draw {
  quor_engine::render::mesh::Mesh mesh;
  std::array<float, 16> world{};
  std::string material;
  std::optional<std::uint32_t> probe;
};

using ImageHandle = quor_engine::assets::Handle<quor_engine::image::Image>;

// What `install` read, for `spawn`.
struct Source {
  std::vector<Draw> draws;
  std::map<std::string, Definition, std::less<>> definitions;
  std::map<std::string, std::vector<std::uint8_t>, std::less<>> normal_maps;  // validated DDS by texture name
  std::optional<quor_engine::image::Image> sky_cube;                         // until `spawn` takes it
  std::vector<ImageHandle> probe_cubes;                                      // by probe slot
};

// The probes of a land: their origins and which probe each node id falls under.
struct ProbeNodes {
  std::vector<Point> origins;
  std::map<std::string, std::uint32_t, std::less<>> probe_of;
};

// The probe children of the first "ROOTNODE" or "NODE" whose "id" is "water": each child's origin
// is the world translation of its first scene-node child (else of itself); every id in its
// subtree maps to it, the first probe keeping an id two claim. A child whose matrix cannot be
// computed is skipped with "water_probe child={} skipped file={} error={}" on standard error.
ProbeNodes probe_nodes(const quor_formats::pssg::Tree& tree, std::string_view file);

// What the reading found, before the probe switch and the sky bake.
struct Prepared {
  Source source;
  std::vector<Point> origins;
};

// Reads the route's "land.pssg": its water materials, draws and normal maps, and prints "water
// prepared materials={} draws={} textures={} probes={} probed_draws={} source=land.pssg
// shader=water.fx". An empty optional package gives nothing, without the line.
[[nodiscard]] Result<Prepared> read_source(const std::filesystem::path& game_root, const quor_tools::route::Route& route);

// The probe switch QUOR_WATER_PROBE: only "0" turns the probes off.
bool probes_on(const std::optional<std::string>& value);

// Clears every slot when the probes are off, then keeps only the origins some draw uses,
// renumbering the slots densely in ascending order; returns the origins kept.
std::vector<Point> used_probes(std::vector<Draw>& draws, const std::vector<Point>& origins, bool on);

// The material's bindings in its set. 109, the frame's time in seconds, is ours: the engine's
// view block carries no clock.
namespace binding {
inline constexpr std::uint32_t normal_map = 100;
inline constexpr std::uint32_t normal_sampler = 101;
inline constexpr std::uint32_t deep = 102;
inline constexpr std::uint32_t shallow = 103;
inline constexpr std::uint32_t reflection = 104;
inline constexpr std::uint32_t motion = 105;
inline constexpr std::uint32_t fresnel = 106;
inline constexpr std::uint32_t environment = 107;
inline constexpr std::uint32_t environment_sampler = 108;
inline constexpr std::uint32_t time = 109;
}  // namespace binding
inline constexpr std::string_view kind_name = "water::Water";
inline constexpr std::uint64_t fragment_shader = 0x5155'4f52'5741'0001;
inline constexpr std::string_view shader_label = "quor_water.wgsl";
std::string_view fragment_text() noexcept;
quor_engine::render::material::Extension extension();
void add_shaders(quor_engine::render::shader::Shaders& shaders);

// The uniform blocks of a definition: deep, shallow, reflection, motion and fresnel, each four
// floats, colours converted from sRGB to linear; a missing value reads 0.
std::map<std::uint32_t, std::array<float, 4>> uniforms(const Definition& definition);
// The water material of a definition reflecting `environment`.
quor_engine::render::material::StandardMaterial water_material(const Definition& definition, ImageHandle normal_map,
                                                               ImageHandle environment);

// The shader's colour on the CPU, for checks: the tangent-space normal `n` (already summed and
// normalised from the taps), the surface's normal and tangent, the vertex colour, the view
// direction I (from the camera to the point, unit) and the cube's colour along the reflected
// direction as the lookup returns it.
struct ShadeInput {
  Point normal{0, 1, 0};
  Point tangent{1, 0, 0};
  std::array<float, 4> colour{1, 1, 1, 1};
  Point incident{0, -1, 0};
  Point n{0, 0, 1};
};
// The reflected direction (before the cube lookup's z flip) and the output colour given the
// cube's colour there.
Point reflected(const ShadeInput& in, float bump_height);
std::array<float, 4> shade(const ShadeInput& in, const std::map<std::uint32_t, std::array<float, 4>>& u, Point env);

// Reads the water and the sky cube, hands the used probes to the probe capture, inserts `Source`
// and, with a renderer, the shader, the material kind and `spawn`. A route without water
// installs nothing.
[[nodiscard]] Result<> install(quor_engine::App& app, const std::filesystem::path& game_root,
                               const quor_tools::route::Route& route);

// Start-up: the sky cube, normal maps, one material per (material, probe) and one entity per
// draw, then "water spawned draws={} materials={} reflection=water-env-probe-128
// probed_materials={} sky_cube_materials={}". A second run stops with "water sky cube".
quor_engine::SystemResult spawn(quor_engine::ecs::World& world);
// Each frame: the materials' clock.
quor_engine::SystemResult follow_time(quor_engine::ecs::World& world);

// The spawned materials, by (material, probe slot).
struct Materials {
  std::map<std::pair<std::string, std::optional<std::uint32_t>>,
           quor_engine::assets::Handle<quor_engine::render::material::StandardMaterial>>
      by_key;
};

inline constexpr std::string_view spawn_label = "quor_app::water::spawn";
inline constexpr std::string_view time_label = "quor_app::water::follow_time";
inline constexpr std::uint32_t sky_cube_size = 64;

}  // namespace quor_app::water
