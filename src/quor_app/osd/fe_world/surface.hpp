#pragma once

#include <array>
#include <cstdint>
#include <string_view>
#include <vector>

#include "quor_app/core/result.hpp"
#include "quor_engine/assets/assets.hpp"
#include "quor_engine/assets/image.hpp"
#include "quor_engine/render/material.hpp"

namespace quor_engine {
class App;
}

// The surface material of the front end's 3-D world: a diffuse texture lit by a flat factor and
// a reflection cube looked up through a box projection, brightened towards grazing angles. Its
// arithmetic works on stored (gamma-encoded) values: the images are sampled through their
// linear views and only the result is decoded for the sRGB target.
namespace quor_app::fe_world {

using Row = std::array<float, 4>;
using ImageHandle = quor_engine::assets::Handle<quor_engine::image::Image>;

// The kind's name in the engine's registry: the track has a surface material of its own.
inline constexpr std::string_view surface_kind = "fe_world::Surface";
inline constexpr std::string_view shader_label = "quor_fe_world.wgsl";
// One text for both stages: the vertex stage is compiled with FE_WORLD_VERTEX defined.
inline constexpr std::uint64_t shader_id = 0x5155'4f52'4645'5731ULL;

namespace binding {
inline constexpr std::uint32_t diffuse = 100;
inline constexpr std::uint32_t diffuse_sampler = 101;
inline constexpr std::uint32_t reflection = 102;  // cube
inline constexpr std::uint32_t reflection_sampler = 103;
inline constexpr std::uint32_t params = 104;
}  // namespace binding

// The material's block (uniform `Surface`).
struct SurfaceParams {
  Row min_gamma{};  // reflection box minimum, reflection gamma
  Row max_scale{};  // reflection box maximum, reflection scale
  Row factor{};     // colour × (ambient + Emmisive × (1 − ambient)), 1
  Row fresnel{};    // FresnelMin, FresnelMax, FresnelPower, 0
  friend bool operator==(const SurfaceParams&, const SurfaceParams&) = default;
};
static_assert(sizeof(SurfaceParams) == 64);

std::vector<std::uint8_t> bytes(const SurfaceParams& params);

// The engine material drawing `diffuse` with the cube `reflection` under `params`.
quor_engine::render::material::StandardMaterial surface(const SurfaceParams& params, const ImageHandle& diffuse,
                                                        const ImageHandle& reflection);

// The standard sRGB transfer (stored to linear) and its inverse, of values clamped at 0.
float decode(float stored);
float encode(float linear);

// What the fragment stage computes, for tests: the output colour (linear) of a fragment at
// `position` with `normal` seen from `camera`, given the stored values `texel` of the diffuse
// image and a lookup of the cube's stored values by (engine) direction.
struct Fragment {
  std::array<float, 3> camera{};
  std::array<float, 3> position{};
  std::array<float, 3> normal{};
  Row texel{};
};
// The cube direction the fragment reads (already in the engine's cube orientation).
std::array<float, 3> cube_direction(const SurfaceParams& s, const Fragment& f);
Row shade(const SurfaceParams& s, const Fragment& f, const std::array<float, 3>& cube_stored);

// The kind (bindings and the hook setting the shader of both stages, position 0, normal 1 and
// uv 2) and its shader text.
quor_engine::render::material::Extension extension();
std::string_view shader_text() noexcept;

// Registers the kind and its shader once; a second call does nothing.
[[nodiscard]] Result<void> plugin(quor_engine::App& app);

}  // namespace quor_app::fe_world
