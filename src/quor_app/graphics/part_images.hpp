#pragma once

#include <optional>
#include <vector>

#include "quor_engine/assets/assets.hpp"
#include "quor_engine/assets/image.hpp"

namespace quor_app {

using PartImages = std::vector<std::optional<quor_engine::image::Image>>;
using PartImageHandles = std::vector<std::optional<quor_engine::assets::Handle<quor_engine::image::Image>>>;

// Adds each part's image to the store, in part-index order; a part without one gets no handle.
inline PartImageHandles upload_part_images(quor_engine::assets::Assets<quor_engine::image::Image>& store,
                                           const PartImages& images) {
  PartImageHandles handles(images.size());
  for (std::size_t i = 0; i < images.size(); ++i) {
    if (images[i]) handles[i] = store.add(*images[i]);
  }
  return handles;
}

}  // namespace quor_app
