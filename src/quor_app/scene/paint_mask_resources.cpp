/*
 * Looks up three world resources and hands them back as borrowed pointers; one failed required
 * lookup fails the whole fetch.
 */
#include "quor_app/scene/paint_mask_resources.hpp"

#include "quor_engine/app/app.hpp"
#include "quor_engine/ecs/world.hpp"

namespace quor_app {

Result<PaintMaskResources> PaintMaskResources::fetch(quor_engine::ecs::World& world) {
  PaintMaskResources out;
  out.occlusion = world.resource_mut<body_occlusion::Prepared>();
  out.reflection = world.resource_mut<car_reflection_overlay::Masks>();
  if (out.occlusion == nullptr || out.reflection == nullptr) return quor_engine::resource_missing();
  // Not checked, so callers must expect null here.
  out.lamp_signals = world.resource<lamp_signals::Prepared>();
  return out;
}

}  // namespace quor_app
