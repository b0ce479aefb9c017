#pragma once

#include <map>
#include <string>

#include "quor_app/graphics/part_images.hpp"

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

}  // namespace quor_app::car_reflection_overlay
