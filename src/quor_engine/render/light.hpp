#pragma once

#include <cstdint>

#include "quor_engine/scene/math.hpp"

// Lights the forward pass honours: directional lights (a component; the light shines along the
// entity's forward axis, -Z) and the ambient light (`camera::AmbientLight`, a main-world
// resource). Colours are linear; the camera's exposure scales what they light.
namespace quor_engine::render::light {

struct DirectionalLight {
  math::Vec3 colour{1.0f, 1.0f, 1.0f};
  float illuminance = 10'000.0f;  // lux
};

// Directional lights one view takes, in entity order; further ones are left out with a warning.
inline constexpr std::uint32_t max_directional_lights = 4;

// The exposure factor of an EV100 value: 1 / (1.2 * 2^ev100).
float exposure(float ev100) noexcept;

}  // namespace quor_engine::render::light
