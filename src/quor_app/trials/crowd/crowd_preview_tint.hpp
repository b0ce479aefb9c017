#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "quor_app/core/result.hpp"
#include "quor_engine/render/material.hpp"

namespace quor_engine {
class App;
}

// The crowd preview's one material: the engine's standard material whose base colour is tinted
// by a mask. Each channel of the mask selects one of three colours and what the channels leave
// keeps the base colour; the lighting is the engine's own.
namespace quor_app::crowd_preview {

inline constexpr std::string_view tint_kind_name = "crowd_preview_tint";
inline constexpr std::string_view tint_shader_label = "quor_crowd_preview.wgsl";
inline constexpr std::uint64_t tint_fragment_shader = 0x5155'4f52'4350'0001;
namespace tint_binding {
inline constexpr std::uint32_t tint_map = 100;
inline constexpr std::uint32_t tint_sampler = 101;
inline constexpr std::uint32_t colour0 = 102;
inline constexpr std::uint32_t colour1 = 103;
inline constexpr std::uint32_t colour2 = 104;
}  // namespace tint_binding

using TintColour = std::array<float, 4>;  // red, green, blue, alpha

// The extension data of a tinted material: the mask and the three colours.
struct Tint {
  quor_engine::render::material::ImageHandle tint_map;
  std::array<TintColour, 3> colours{};

  quor_engine::render::material::ExtensionData data() const;
};

// The factor the base colour's RGB is multiplied by, for a mask's RGB: the colours weighted by
// the mask's channels, plus what the channels leave of 1, clamped to 0..1 per channel.
std::array<float, 3> tint_factor(const std::array<float, 3>& mask, const std::array<TintColour, 3>& colours) noexcept;

std::string tint_fragment_text();
quor_engine::render::material::Extension tint_extension();
// `base` extended by the tint.
quor_engine::render::material::StandardMaterial tinted(quor_engine::render::material::StandardMaterial base,
                                                       const Tint& tint);

// Registers the shader under its fixed id and the material kind.
[[nodiscard]] Result<> register_tint(quor_engine::App& app);

}  // namespace quor_app::crowd_preview
