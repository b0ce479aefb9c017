#pragma once

#include <map>
#include <string>

#include "quor_app/graphics/part_images.hpp"
#include "quor_engine/ecs/entity.hpp"

// The car reflection overlay's per-part masks and the reflection response of each car material.
namespace quor_app::car_reflection_overlay {

struct Masks {
  PartImages images;
  PartImageHandles uploaded;

  // One image per part index; parts without a mask get none.
  void upload(quor_engine::assets::Assets<quor_engine::image::Image>& store) {
    uploaded = upload_part_images(store, images);
  }
};

// Car material name to its reflection response, as the car spawn chose it.
struct Reflective {
  std::map<std::string, float> response;
};

// On an overlay entity: the part it overlays (nothing spawns overlays yet).
struct OverlayOf {
  quor_engine::ecs::Entity part;
};

}  // namespace quor_app::car_reflection_overlay
