#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "quor_engine/render/material.hpp"
#include "quor_formats/track/track_lighting.hpp"

// The lit smoke material: the standard material drawn unlit, alpha-blended, with the smoke's own
// light in its fragment shader. The smoke is lit by the track's particle colours (a wrapped sun
// term plus ambient, or the unlit ambient for the burnout rings) and scaled to the light level
// the scene's own lights give, so that it sits in the picture at any exposure.
namespace quor_app::tyre_smoke::smoke_light {

using Light = quor_formats::track_lighting::ParticleLight;
using Rgb = std::array<float, 3>;

inline constexpr std::string_view kind_name = "SmokeLight";
inline constexpr std::string_view shader_label = "quor_tyre_smoke.wgsl";
inline constexpr std::uint64_t fragment_shader = 0x5155'4f52'5459'5201;  // "QUORTYR"

// The bindings of the material's set. The reduced scene depth is read through its own sampler,
// which the material's set keeps beside it.
namespace binding {
inline constexpr std::uint32_t sun = 100;
inline constexpr std::uint32_t ambient = 101;
inline constexpr std::uint32_t unlit = 102;
inline constexpr std::uint32_t reduced_depth = 103;
inline constexpr std::uint32_t reduced_depth_sampler = 104;
}  // namespace binding

// The standard fragment text with the smoke's light in place of the unlit colour.
std::string fragment_text();
quor_engine::render::material::Extension extension();

// The material of one effect texture: unlit, alpha-blended, both faces drawn, the texture as its
// base colour, the particle light in its three blocks (`lit` false: the unlit ambient is used)
// and `depth` at the reduced-depth binding.
quor_engine::render::material::StandardMaterial material(quor_engine::render::material::ImageHandle texture,
                                                         const Light& light, bool lit,
                                                         quor_engine::render::material::ImageHandle depth);

// What the shader computes, on the CPU: the light the scene's lights give (the first
// directional light's colour over pi plus the ambient colour times the rough environment term;
// no environment map), and the smoke's colour for a base colour, a normal and the direction
// towards the first directional light (none: no directional light).
struct Scene {
  bool directional = false;
  Rgb light_colour{};  // colour times illuminance
  std::array<float, 3> towards_light{0.0f, 1.0f, 0.0f};
  Rgb ambient{};  // colour times brightness
  float exposure = 1.0f;
};
float luminance(const Rgb& c) noexcept;
Rgb port_light(const Scene& scene) noexcept;
Rgb smoke_colour(const Rgb& base, const std::array<float, 3>& normal, const Light& light, bool lit,
                 const Scene& scene) noexcept;

}  // namespace quor_app::tyre_smoke::smoke_light
