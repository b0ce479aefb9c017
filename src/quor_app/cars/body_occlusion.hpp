#pragma once

#include "quor_app/graphics/part_images.hpp"

// The player car's body-occlusion maps: prepared (one optional map per part index) before the
// application exists, uploaded into the image store when the scene is spawned.
namespace quor_app::body_occlusion {

struct Prepared {
  PartImages maps;
  PartImageHandles uploaded;
};

// Adds every prepared map to the store, one image per part index; parts without a map get none.
inline void upload(quor_engine::assets::Assets<quor_engine::image::Image>& images, Prepared& prepared) {
  prepared.uploaded = upload_part_images(images, prepared.maps);
}

}  // namespace quor_app::body_occlusion
