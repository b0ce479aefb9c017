#pragma once

#include <array>
#include <cstdint>

#include "quor_engine/scene/math.hpp"

namespace quor_engine {
class App;
}
namespace quor_engine::render::app {
class RenderApp;
}

// Lights the forward pass honours: directional lights (a component; the light shines along the
// entity's forward axis, -Z) and the ambient light (`camera::AmbientLight`, a main-world
// resource). Colours are linear; the camera's exposure scales what they light.
namespace quor_engine::render::light {

struct DirectionalLight {
  math::Vec3 colour{1.0f, 1.0f, 1.0f};
  float illuminance = 10'000.0f;  // lux
};

// Directional lights a frame takes, in entity order; further ones are left out.
inline constexpr std::uint32_t max_directional_lights = 4;

// The exposure factor of an EV100 value: 1 / (1.2 * 2^ev100).
float exposure(float ev100) noexcept;

// The frame's lights as the render world holds them (a resource).
struct ExtractedLights {
  std::uint32_t count = 0;
  std::array<math::Vec3, max_directional_lights> directions{};  // towards the light
  std::array<math::Vec3, max_directional_lights> colours{};     // colour times illuminance
  math::Vec3 ambient{};                                         // colour times brightness
};

// A view's exposure factor, from its camera's `camera::Exposure` (a component of the render
// view).
struct ViewExposure {
  float factor = 1.0f;
};

// Extraction of the lights and of each view's exposure ("extract_lights", after the views).
void install(App& main, app::RenderApp& render);

}  // namespace quor_engine::render::light
