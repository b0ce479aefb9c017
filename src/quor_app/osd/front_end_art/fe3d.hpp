#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "quor_app/core/result.hpp"
#include "quor_engine/assets/assets.hpp"
#include "quor_engine/assets/image.hpp"
#include "quor_engine/render/material.hpp"
#include "quor_engine/render/resources/mesh.hpp"
#include "quor_formats/display/osd.hpp"

namespace quor_engine {
class App;
}
namespace quor_engine::render::shader {
class Shaders;
}

// The front-end material: the props of the results screens, the garage carousel and the loading
// screen draw with five families of one material ("fe3d_generic", "fe3d_genericGD",
// "fe3d_genericGPD", "fe3d_genericI", "fe3d_genericGMPD"). One engine material kind and one
// shader serve them all; the family is a value of the material's block, read per fragment, so
// props of every family batch under one pipeline. The shader works on the stored (gamma-encoded)
// colours of its images and blocks and decodes only its result for the sRGB target.
namespace quor_app::fe3d {

using ImageHandle = quor_engine::assets::Handle<quor_engine::image::Image>;
using Row = std::array<float, 4>;

inline constexpr std::string_view kind_name = "fe3d";
inline constexpr std::string_view shader_label = "quor_fe3d.wgsl";
// One text for both stages: the vertex stage is compiled with FE3D_VERTEX defined.
inline constexpr std::uint64_t shader_id = 0x5155'4f52'4645'3344ULL;

// The per-vertex vector the glow and the GMPD family read.
inline constexpr std::uint64_t bounds_attribute = 0x6FE3D001;
inline constexpr std::string_view bounds_attribute_name = "Fe3dBounds";

namespace family_number {
inline constexpr std::uint32_t generic = 0;
inline constexpr std::uint32_t gd = 1;
inline constexpr std::uint32_t gpd = 2;
inline constexpr std::uint32_t i = 3;
inline constexpr std::uint32_t gmpd = 4;
}  // namespace family_number

// The material's bindings in its set, in this order from the extension range's start.
namespace binding {
inline constexpr std::uint32_t reflection = 100;  // cube
inline constexpr std::uint32_t reflection_sampler = 101;
inline constexpr std::uint32_t dirt = 102;
inline constexpr std::uint32_t dirt_sampler = 103;
inline constexpr std::uint32_t pattern = 104;
inline constexpr std::uint32_t pattern_sampler = 105;
inline constexpr std::uint32_t values = 106;
inline constexpr std::uint32_t constants = 107;
inline constexpr std::uint32_t diffuse = 108;
inline constexpr std::uint32_t diffuse_sampler = 109;
}  // namespace binding

// The material's own parameters (uniform `m`), five rows:
//   colour: DiffuseColour r, g, b, Alpha
//   a: GlowAmount, family number, Emmisive, SpecularLevel
//   b: FresnelMin, FresnelMax, FresnelPower, SpecularPow
//   c: DirtScale, DirtBlend, DirtGlowBlend, PatternScale
//   d: PatternBlend, 0, 0, 0
struct Values {
  Row colour{1.0f, 1.0f, 1.0f, 1.0f};
  Row a{0.0f, 0.0f, 0.0f, 0.0f};
  Row b{0.0f, 0.0f, 1.0f, 1.0f};
  Row c{1.0f, 0.0f, 0.0f, 1.0f};
  Row d{0.0f, 0.0f, 0.0f, 0.0f};
  friend bool operator==(const Values&, const Values&) = default;
};
static_assert(sizeof(Values) == 80);

// The scene's light block (uniform `k`), ten rows; made by `Lights::constants`.
struct Constants {
  Row ref_min_gamma{};    // reflection box minimum, reflection gamma
  Row ref_max_scale{};    // reflection box maximum, reflection scale
  Row ambient{};          // ambient colour, 0
  Row d1dirds{};          // first light direction, its diffuse scale
  Row d1colss{};          // first light colour, its specular scale
  Row d2dirds{};          // second light direction, its diffuse scale
  Row d2colss{};          // second light colour, its specular scale
  Row d3dir{};            // third light direction, 0
  Row d3col{};            // third light colour, 0
  Row glowdirtpattern{};  // glow level, dirt level, pattern level, 0
  friend bool operator==(const Constants&, const Constants&) = default;
};
static_assert(sizeof(Constants) == 160);

// The family of a shader name: every trailing ".fx" removed, the rest compared exactly.
std::optional<std::uint32_t> family(std::string_view shader);

// A scene material's parameters, each the first float of its parameter or the default; none
// when the material is not of a front-end family.
std::optional<Values> values(const quor_formats::osd::Material& material);

// Per axis 2 (p - min) / (max - min) - 1, or 0 where the box is flat (extent at most 1e-6).
quor_engine::math::Vec3 glow_vector(std::array<float, 3> position, const quor_formats::osd::Bounds& bounds);

// The scene mesh as an engine mesh with the "Fe3dBounds" vectors: for the GMPD family the
// mesh's three-float coordinate stream when it has one per vertex (else zeros), for the others
// the glow vector of each position within the node's box.
quor_engine::render::mesh::Mesh mesh(const quor_formats::osd::Mesh& record, const quor_formats::osd::Bounds& bounds,
                                     std::uint32_t family);

// The images a material samples; all four are bound, whatever the family reads.
struct Images {
  ImageHandle reflection;  // cube
  ImageHandle dirt;
  ImageHandle pattern;
  ImageHandle diffuse;
};

// The engine material drawing `values` under `constants` with `images`.
quor_engine::render::material::StandardMaterial material(const Values& values, const Constants& constants,
                                                         const Images& images);
// Replaces the light block of a material made by `material`.
void set_constants(quor_engine::render::material::StandardMaterial& material, const Constants& constants);

std::vector<std::uint8_t> bytes(const Values& values);
std::vector<std::uint8_t> bytes(const Constants& constants);

// The kind: its bindings and a hook that sets the shader of both stages, the vertex layout
// (position 0, normal 1, "Fe3dBounds" 2, uv 3; a mesh without one of them is refused), no
// culling, no depth writes with a test that always passes, and standard alpha blending.
quor_engine::render::material::Extension extension();
std::string_view shader_text() noexcept;
void add_shader(quor_engine::render::shader::Shaders& shaders);

// Registers the kind and its shader once; a second call does nothing. Refused once the plug-ins
// have finished.
[[nodiscard]] Result<void> plugin(quor_engine::App& app);

}  // namespace quor_app::fe3d
