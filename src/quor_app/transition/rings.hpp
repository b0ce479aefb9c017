#pragma once

#include <cstdint>
#include <vector>

#include "quor_engine/assets/assets.hpp"
#include "quor_engine/assets/image.hpp"

// The spinning ring beside the loading text: a 56 x 56 grey ring whose lit arc grows from its
// head for 1.6667 s and is then erased from its tail, a cycle every 3.3333 s.
namespace quor_app::transition {

inline constexpr std::uint32_t ring_size = 56;
inline constexpr float ring_period = 3.3333f;

// The ring's RGBA texels for time t (seconds): (166, 166, 166, alpha), alpha 0 off the arc.
void draw_ring_texels(std::vector<std::uint8_t>& rgba, float t);
// Redraws the ring image for time t; the store marks it modified, so the renderer uploads it again.
void draw_rings(quor_engine::assets::Assets<quor_engine::image::Image>& images,
                const quor_engine::assets::Handle<quor_engine::image::Image>& ring, float t);
// A 56 x 56 sRGB image of transparent black, added to the store.
quor_engine::assets::Handle<quor_engine::image::Image> ring_image(
    quor_engine::assets::Assets<quor_engine::image::Image>& images);

}  // namespace quor_app::transition
