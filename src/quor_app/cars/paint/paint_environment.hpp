#pragma once

#include <array>
#include <cstdint>
#include <utility>
#include <string>
#include <string_view>
#include <vector>

#include "quor_app/core/result.hpp"
#include "quor_engine/app/app.hpp"
#include "quor_engine/assets/assets.hpp"
#include "quor_engine/render/material.hpp"

namespace quor_engine::ecs {
class World;
}

// An environment-reflection top layer over the player car's paint ("--paint-environment GAIN",
// 0..1): the standard lighting is kept and the reflected environment (the view's map and the
// local probe) is blended over it with a bounded weight, which grows from normal to grazing
// incidence and with the paint's reflectance. Without an environment map the layer does nothing.
namespace quor_app::paint_environment {

using MaterialHandle = quor_engine::assets::Handle<quor_engine::render::material::StandardMaterial>;

inline constexpr std::string_view kind_name = "quor_app::paint_environment::EnvironmentLayer";
inline constexpr std::uint32_t controls_binding = 100;
inline constexpr std::uint64_t fragment_shader = 0x5155'4f52'5045'0001;
inline constexpr std::string_view shader_label = "quor_paint_environment.wgsl";

// The layer's response at normal and at grazing incidence.
inline constexpr float normal_response = 0.16117647f;
inline constexpr float grazing_response = 0.32235295f;
// The layer's own perceptual roughness: a clear varnish over the paint.
inline constexpr float layer_roughness = 0.15f;

// The extension's data: x the gain, y and z the responses, w the layer's perceptual roughness.
struct EnvironmentLayer {
  std::array<float, 4> controls{0.0f, normal_response, grazing_response, layer_roughness};

  static EnvironmentLayer of(float gain) noexcept;
  quor_engine::render::material::ExtensionData data() const;
};

quor_engine::render::material::Extension extension();
std::string_view fragment_text() noexcept;

// The layer's settings and the layered copy of each source material, so that parts sharing a
// material share its layered copy.
struct Layered {
  float gain = 0.0f;
  std::vector<std::pair<MaterialHandle, MaterialHandle>> copies;  // source, layered
  bool reported = false;
};

// A part whose material has been given the layer.
struct Attached {};

// Gives every player car part with a standard material the layered copy of its material, and
// says once how many parts it attached: "paint_environment attached_parts={n} gain={g} scope=...".
void attach(quor_engine::ecs::World& world);

// The shader, the material kind and `attach` (each frame, for the parts not yet attached).
[[nodiscard]] Result<> install(quor_engine::App& app, float gain);

}  // namespace quor_app::paint_environment
