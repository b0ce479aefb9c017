#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quor_app/graphics/choices.hpp"
#include "quor_engine/assets/image.hpp"
#include "quor_engine/render/material.hpp"
#include "quor_engine/scene/math.hpp"

namespace quor_engine::render::shader {
class Shaders;
}

// The track surface material: the road, kerbs, run-off and infield ground drawn as an extension
// of the standard material. Two diffuse layers blended by the vertex colour, a macro colour map
// with ambient occlusion and two samples of a skid-mark map change the standard lighting input
// per fragment, and an authored Phong highlight may take the place of the engine's specular.
namespace quor_app::track_surface {

// The specular mode is the graphics settings' own choice, shared with the car body.
using Specular = graphics::Specular;
// "Off", "SourceBase", "WhiteControl": the names trace records print.
std::string_view trace_name(Specular mode) noexcept;
// The mode's value in the uniform block: 0, 1, 2.
float uniform_value(Specular mode) noexcept;

// A scene draw's source material (shader instance), "route/" or "land/" prefixed for the route
// split and land packages.
struct SourcePart {
  std::string name;
};

using Vec4 = std::array<float, 4>;

// The surface's uniform block (binding 108), std140: ten vectors, x y z w each.
struct SurfaceUniforms {
  Vec4 scales{};           // skid A scale, skid B scale, skid C scale, A offset
  Vec4 controls{};         // B offset, skid strength, macro occlusion scale (-1: no macro map), 1 / world scale
  Vec4 skid_colour{};      // first skid colour
  Vec4 skid_colour2{};     // second skid colour
  Vec4 dry_ground{};       // ground codes of the two layers, dry roughness, dry reflectance
  Vec4 sampling{};         // follows the view's mip bias, specular mode, softening bias, asphalt layer bits
  Vec4 rgb_filter{};       // asphalt filter strength, grazing gain
  Vec4 phong{};            // power, fresnel minimum, maximum and power
  Vec4 phong_light{};      // sun colour, 1 when the highlight is on
  Vec4 phong_direction{};  // unit direction to the sun
};
static_assert(sizeof(SurfaceUniforms) == 160);
static_assert(offsetof(SurfaceUniforms, scales) == 0);
static_assert(offsetof(SurfaceUniforms, controls) == 16);
static_assert(offsetof(SurfaceUniforms, skid_colour) == 32);
static_assert(offsetof(SurfaceUniforms, skid_colour2) == 48);
static_assert(offsetof(SurfaceUniforms, dry_ground) == 64);
static_assert(offsetof(SurfaceUniforms, sampling) == 80);
static_assert(offsetof(SurfaceUniforms, rgb_filter) == 96);
static_assert(offsetof(SurfaceUniforms, phong) == 112);
static_assert(offsetof(SurfaceUniforms, phong_light) == 128);
static_assert(offsetof(SurfaceUniforms, phong_direction) == 144);

// The block's 160 bytes as the shader reads them.
std::vector<std::uint8_t> uniform_bytes(const SurfaceUniforms& uniforms);

// The source highlight's settings as the graphics settings hold them; with `on` false the block's
// two highlight vectors are zero.
struct Highlight {
  bool on = false;
  std::array<float, 3> colour{};
  std::array<float, 3> direction{};  // towards the light; made unit here
};
void set_highlight(SurfaceUniforms& uniforms, const Highlight& highlight);
void set_specular(SurfaceUniforms& uniforms, Specular mode);

using ImageHandle = quor_engine::render::material::ImageHandle;

// One surface definition's material: its textures (the macro map optional: without one, its
// occlusion scale is -1) and its block.
struct Surface {
  ImageHandle first;
  ImageHandle second;
  std::optional<ImageHandle> macro_map;
  ImageHandle skids;
  SurfaceUniforms uniforms;
};

// Bindings of the material's set.
namespace binding {
inline constexpr std::uint32_t first = 100;
inline constexpr std::uint32_t first_sampler = 101;
inline constexpr std::uint32_t second = 102;
inline constexpr std::uint32_t second_sampler = 103;
inline constexpr std::uint32_t macro_map = 104;
inline constexpr std::uint32_t macro_sampler = 105;
inline constexpr std::uint32_t skids = 106;
inline constexpr std::uint32_t skid_sampler = 107;
inline constexpr std::uint32_t surface = 108;
}  // namespace binding

inline constexpr std::string_view kind_name = "track_surface::Surface";
// The fragment shader's fixed id and label.
inline constexpr std::uint64_t fragment_shader = 0x5155'4f52'5453'0001;
inline constexpr std::string_view shader_label = "quor_track_surface.wgsl";
std::string_view fragment_text() noexcept;

// The extension: its bindings and fragment shader, no change of pipeline state.
quor_engine::render::material::Extension extension();
// Registers the kind (refused when the name is taken or the registry is closed).
[[nodiscard]] std::expected<void, std::string> register_kind(quor_engine::render::material::Kinds& kinds);
// Puts the fragment text under its id in the render world's shader store.
void add_shader(quor_engine::render::shader::Shaders& shaders);

// The standard material `base` extended by the surface: its values and images bound.
quor_engine::render::material::StandardMaterial surface_material(quor_engine::render::material::StandardMaterial base,
                                                                 const Surface& surface);

// The sampler the surface textures are uploaded with: repeat in U and V, clamp in W, linear
// filtering, levels 0 to 32, anisotropy 16 when anisotropic filtering is on, else 1.
quor_engine::image::ImageSampler sampler(bool anisotropic) noexcept;

// The CPU form of the shader's change of the lighting input, for checks against the GPU.
struct Fragment {
  quor_engine::math::Vec3 position{};  // world
  quor_engine::math::Vec3 normal{0.0f, 0.0f, 1.0f};  // world, unit
  quor_engine::math::Vec3 camera{};
  std::array<float, 2> uv{};
  std::array<float, 2> uv1{};
  Vec4 colour{1.0f, 1.0f, 1.0f, 1.0f};
  float view_mip_bias = 0.0f;
};
struct Input {
  Vec4 base_colour{};
  float perceptual_roughness = 0.5f;
  float metallic = 0.0f;
  float reflectance = 0.5f;
  float occlusion = 1.0f;  // diffuse and specular alike
  float layer_alpha = 1.0f;
};
enum class Texture : std::uint8_t { first, second, macro_map, skids };
// What a texture holds at a point sampled with a mip bias.
using Sample = std::function<Vec4(Texture, std::array<float, 2> uv, float bias)>;
// The input after the surface's steps, from the standard input `standard`.
Input modified_input(const SurfaceUniforms& uniforms, const Fragment& fragment, Input standard, const Sample& sample);
// The source highlight before exposure, given the sun's shadow (1 when lit).
quor_engine::math::Vec3 highlight(const SurfaceUniforms& uniforms, const Fragment& fragment, float alpha, float ao, float shadow);
// Which directional light the highlight follows: the largest max(r, g, b), the first on ties;
// none without lights.
std::optional<std::size_t> sun(const std::vector<quor_engine::math::Vec3>& colours);

}  // namespace quor_app::track_surface
