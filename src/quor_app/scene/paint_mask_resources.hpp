#pragma once

#include "quor_app/cars/body_occlusion.hpp"
#include "quor_app/cars/car_reflection_overlay.hpp"
#include "quor_app/core/result.hpp"
#include "quor_app/lamps/lamp_signals.hpp"

namespace quor_engine::ecs {
class World;
}

namespace quor_app {

// The resources through which the scene spawn reaches the car's paint mask images, fetched
// together: the occlusion maps and the reflection masks are required and written, the lamp
// signals' preparation is optional.
struct PaintMaskResources {
  body_occlusion::Prepared* occlusion = nullptr;
  car_reflection_overlay::Masks* reflection = nullptr;
  const lamp_signals::Prepared* lamp_signals = nullptr;

  // "Resource does not exist" when a required one is missing.
  [[nodiscard]] static Result<PaintMaskResources> fetch(quor_engine::ecs::World& world);
};

}  // namespace quor_app
