#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quor_app/core/result.hpp"
#include "quor_engine/app/app.hpp"
#include "quor_engine/render/material.hpp"

namespace quor_app::graphics {
struct Settings;
}

// A rotational motion blur of the printed tyre sidewall that follows each wheel's spin, as a
// camera shutter would record lettering on a fast-turning tyre: the sidewall meshes' standard
// material is extended by a fragment stage that sums 64 rotated samples of the base texture,
// fed every frame with an exposure angle from the wheel spin, the frame time and the shutter
// settings.
namespace quor_app::sidewall_filter {

// On each sidewall mesh entity (the car presentation sets it): the car (0 the player, n the
// n-th car of the drive counting the player as 0) and the wheel, 0 to 3.
struct Sidewall {
  std::uint64_t car = 0;
  std::uint64_t wheel = 0;
};

inline constexpr std::string_view kind_name = "sidewall_filter";
inline constexpr std::string_view shader_label = "quor_sidewall_filter.wgsl";
inline constexpr std::uint64_t fragment_shader = 0x5155'4f52'5357'0001;
inline constexpr std::uint32_t samples = 64;
namespace binding {
inline constexpr std::uint32_t sidewall = 100;
inline constexpr std::uint32_t sidewall_sampler = 101;
inline constexpr std::uint32_t exposure = 102;
}  // namespace binding

inline constexpr float two_pi = 6.2831855f;
inline constexpr float twelve_pi = 37.699112f;
inline constexpr float sqrt_12 = 3.4641016f;

// The shutter as the settings give it.
struct Shutter {
  float seconds = 0.0f;
  float fraction = 0.5f;  // used clamped to 0..0.5
  bool adaptive = false;
  std::optional<float> cap;  // radians
};
Shutter shutter(const graphics::Settings& settings);

// The exposure uniform's first two values: the swept angle in radians and the weighting (1 the
// wrapped Gaussian, 0 equal weights).
struct Exposure {
  float angle = 0.0f;
  float weighting = 0.0f;
  bool operator==(const Exposure&) const = default;
};

// The exposure of a wheel spinning at `spin` rad/s (either sign) over a frame of `frame_seconds`.
Exposure exposure(float spin, const Shutter& shutter, float frame_seconds) noexcept;

// The weight of the sample at angle `theta` in the wrapped Gaussian of width `sigma`: the three
// nearest images for sigma up to 1, the first eight Fourier terms above (not below 0).
float wrapped_gaussian(float theta, float sigma) noexcept;
// The angle of sample i of 64 for a swept angle.
float sample_angle(std::uint32_t i, float angle) noexcept;

// The shader text (the standard fragment stage with the blurred base colour, in the forward and
// the prepass variants).
std::string fragment_text();
quor_engine::render::material::Extension extension();
std::vector<std::uint8_t> exposure_bytes(const Exposure& exposure);
// The material with its extension: the standard one as base and its base-colour texture blurred.
quor_engine::render::material::StandardMaterial filtered(quor_engine::render::material::StandardMaterial base);

// "sidewall_filter attached={} samples=64 scope=Lacetti-sidewall-only adaptive={}".
std::string attached_line(std::int32_t attached, bool adaptive);

// Registers the shader and the material kind (with a renderer), `attach` after start-up and
// `update` after the frame presentation.
[[nodiscard]] Result<> install(quor_engine::App& app);

quor_engine::SystemResult attach(quor_engine::ecs::World& world);
// Per frame: the exposure of every filtered sidewall, written only when it changed.
quor_engine::SystemFn update();

}  // namespace quor_app::sidewall_filter
