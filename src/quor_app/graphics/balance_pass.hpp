#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "quor_engine/gpu/resources.hpp"
#include "quor_engine/scene/math.hpp"

namespace quor_engine {
class App;
}

// The final colour balance with its vignette: a full-screen pass in display space after tone
// mapping, on the views whose camera carries `BalancePass` (the flashback and wreck
// presentation sets it). It draws into 16-bit float and 8-bit sRGB views.
namespace quor_app::balance_pass {

struct BalancePass {
  std::array<float, 4> balance{1.0f, 0.0f, 1.0f, 1.0f};   // contrast, brightness, maximum, colour (saturation)
  std::array<float, 4> tint{1.0f, 1.0f, 1.0f, 0.0f};      // pre-tint red, green, blue, vignette amount
  std::array<float, 4> vignette{0.0f, 0.0f, 0.0f, 1.0f};  // vignette red, green, blue, shape
  std::array<float, 4> frame{1.0f, 1.0f, 0.0f, 0.0f};     // vignette scale x, y, offset x, y
  std::array<float, 4> rotation{1.0f, 0.0f, 1.0f, 0.0f};  // cosine, sine, transition, unused
};

// The pass's formula on one linear colour at a view position (uv 0..1 from the top left), as
// the shader computes it.
quor_engine::math::Vec3 reference(quor_engine::math::Vec3 linear, float u, float v, const BalancePass& pass) noexcept;

// The standard sRGB curve and its inverse (negatives clamped to 0 first), as both passes use it.
float to_display(float linear) noexcept;
float to_linear(float display) noexcept;

// A target format as the passes' lines name it: "Rgba16Float", "Rgba8UnormSrgb".
std::string target_name(quor_engine::gpu::Format format);

inline constexpr std::uint64_t shader_id = 0x5155'4f52'4241'0001;

// Registers the shader, the extraction of `BalancePass` and the pass after tone mapping; nothing
// without a renderer.
void install(quor_engine::App& app);

}  // namespace quor_app::balance_pass
