#pragma once

#include <string>

#include "quor_engine/assets/assets.hpp"
#include "quor_engine/assets/image.hpp"
#include "quor_engine/ecs/entity.hpp"

namespace quor_engine::ecs {
class World;
}

// The loading row: a text label beside the spinning ring, in the lower right corner of its
// parent. The transition overlay's row is marked `Loading` and shown or hidden by the overlay;
// the loading screen's own row is always shown.
namespace quor_app::transition {

enum class RowVariant : bool { plain, overlay };

// Spawns under `parent`: the row, its label (`text`, 20 px, weight 400, sRGB 0.85, 0.87, 0.9),
// the ring holder (`Circle`, 28 px) and in it the ring. Returns the row.
quor_engine::ecs::Entity loading_row(quor_engine::ecs::World& world, quor_engine::ecs::Entity parent, std::string text,
                                     quor_engine::assets::Handle<quor_engine::image::Image> ring, RowVariant variant);

// Spawns under the ring holder the ring's image node (`RingImage`, 28 x 28 px, so the 56 x 56
// image shows two texels a pixel) and a small dot at the ring's centre.
void spawn_ring(quor_engine::ecs::World& world, quor_engine::ecs::Entity holder,
                quor_engine::assets::Handle<quor_engine::image::Image> ring);

}  // namespace quor_app::transition
