#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "quor_app/core/result.hpp"
#include "quor_app/osd/osd.hpp"
#include "quor_engine/assets/assets.hpp"
#include "quor_engine/assets/image.hpp"
#include "quor_engine/render/material.hpp"
#include "quor_formats/display/osd.hpp"

namespace quor_engine::render::shader {
class Shaders;
}

// The display material: every display mesh is drawn by one material kind whose shader picks one
// of nine drawings (flat images, flat colours, scrolled atlases with glow, ramp-revealed masks,
// blurred needles, environment reflections, glyph atlases) from the name of the scene
// material's shader, and reads the scene material's named float parameters from one block.
// Display meshes neither cull nor write depth and blend over each other in drawing order.
namespace quor_app::osd_scene::material {

using ImageHandle = quor_engine::assets::Handle<quor_engine::image::Image>;

inline constexpr std::string_view kind_name = "osd";
inline constexpr std::string_view shader_label = "quor_osd.wgsl";
inline constexpr std::uint64_t fragment_shader = 0x5155'4f52'4f53'4401ULL;

// The material's own bindings: the drawings' textures with their samplers and the block, in that
// order from the extension range's start.
namespace binding {
inline constexpr std::uint32_t diffuse = 100;
inline constexpr std::uint32_t diffuse_sampler = 101;
inline constexpr std::uint32_t glow = 102;
inline constexpr std::uint32_t glow_sampler = 103;
inline constexpr std::uint32_t soft = 104;  // cube
inline constexpr std::uint32_t soft_sampler = 105;
inline constexpr std::uint32_t sharp = 106;  // cube
inline constexpr std::uint32_t sharp_sampler = 107;
inline constexpr std::uint32_t block = 108;
}  // namespace binding

// The parameter block: four vectors of four floats.
//   colour: diffuse colour (r, g, b), alpha scaler
//   a: scroll x, scroll y, glow scaler, ramp threshold
//   b: mode, feather, reflection scaler, light scaler
//   c: reflection contrast, reflection brightness, reflection desaturate, blur scaler
using Block = std::array<float, 16>;
namespace slot {
inline constexpr std::size_t colour = 0;
inline constexpr std::size_t alpha = 3;
inline constexpr std::size_t scroll_x = 4;
inline constexpr std::size_t scroll_y = 5;
inline constexpr std::size_t glow = 6;
inline constexpr std::size_t ramp = 7;
inline constexpr std::size_t mode = 8;
inline constexpr std::size_t feather = 9;
inline constexpr std::size_t reflection = 10;
inline constexpr std::size_t light = 11;
inline constexpr std::size_t contrast = 12;
inline constexpr std::size_t brightness = 13;
inline constexpr std::size_t desaturate = 14;
inline constexpr std::size_t blur = 15;
}  // namespace slot

// The drawing a shader reference asks for: the name before the last ".fx"; 8 (the glyph atlas)
// for any other name and for a reference without ".fx".
std::uint32_t mode_of(std::string_view shader);

// A scene material's block: each value from its float parameter's first element (an empty list
// counts as absent), else the default.
Block block_of(const quor_formats::osd::Material& material);

// The block with every value at its default (mode 8).
Block default_block();

// The images a material draws with; none leaves the engine's white stand-in.
struct Textures {
  std::optional<ImageHandle> diffuse;
  std::optional<ImageHandle> glow;
  std::optional<ImageHandle> soft;
  std::optional<ImageHandle> sharp;
  friend bool operator==(const Textures&, const Textures&) = default;
};

// The scene's images by name: its 2-D textures, and its cube maps (among them "env_sharp.dds").
struct SceneImages {
  std::map<std::string, ImageHandle, std::less<>> textures;
  std::map<std::string, ImageHandle, std::less<>> cubes;
};

// Diffuse: "DiffuseMap", else "RampMap"; glow: "GlowMap", else the diffuse image; soft and sharp
// environments: the cubes named by "Emap" and "LightMap", else the scene's "env_sharp.dds". The
// environment slots take cubes only: a 2-D image named there falls back like a missing one.
Textures textures_of(const quor_formats::osd::Material& material, const SceneImages& images);

// The engine material drawing a block with its textures.
quor_engine::render::material::StandardMaterial osd_material(const Block& block, const Textures& textures);
// The block's bytes as the shader reads them.
std::vector<std::uint8_t> block_bytes(const Block& block);

// The kind: its bindings, its shader, and a hook that turns culling off, leaves depth unwritten
// with a test that always passes and blends with standard alpha blending.
quor_engine::render::material::Extension extension();
[[nodiscard]] Result<void> register_kind(quor_engine::render::material::Kinds& kinds);
void add_shader(quor_engine::render::shader::Shaders& shaders);
std::string_view fragment_text() noexcept;

// Every scene material in order as a display material added to `store`, with its state (the
// block, the asset, not dirty) and its name's index (a later material of the same name wins).
struct Converted {
  std::vector<MaterialState> states;
  std::map<std::string, std::size_t, std::less<>> names;
};
Converted convert(std::span<const quor_formats::osd::Material> materials, const SceneImages& images,
                  quor_engine::assets::Assets<quor_engine::render::material::StandardMaterial>& store);

// The six faces of a scene cube map (BC1 colour blocks, +X, -X, +Y, -Y, +Z, -Z) decoded into one
// sRGB RGBA8 cube image, sampled linearly.
[[nodiscard]] Result<quor_engine::image::Image> cube(const quor_formats::osd::Cubemap& cubemap);

// Where the soft and sharp reflection cubes of a front-end scene may come from.
struct CubeSource {
  std::string path;  // package path, for the reader
  std::string soft;
  std::string sharp;
};
using FileReader = std::function<Result<std::vector<std::uint8_t>>(std::string_view path)>;
struct Cubes {
  quor_engine::image::Image soft;
  quor_engine::image::Image sharp;
};
// The first source that yields both cubes; else every source's failure ("{path}: {error}",
// "{path}: no {name}") joined by "; ", or "no reflection cube source" without sources.
[[nodiscard]] Result<Cubes> cubes(const FileReader& read, std::span<const CubeSource> sources);

}  // namespace quor_app::osd_scene::material
