/*
 * Draws the loading ring on the CPU. ring_image makes the transparent image once; draw_rings then
 * finds it by handle and has draw_ring_texels rewrite its texels. No state is kept between calls,
 * so the picture depends on the time alone.
 */
#include "quor_app/transition/rings.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace quor_app::transition {

void draw_ring_texels(std::vector<std::uint8_t>& rgba, float t) {
  rgba.assign(std::size_t{ring_size} * ring_size * 4, 0);
  t = std::fmod(t, ring_period);
  if (!(t >= 0.0f)) t = 0.0f;  // a negative or NaN time draws the start of the cycle
  constexpr float half = 1.6667f;
  // Head and tail are fractions of a turn with a soft edge 0.2 wide, so both travel 1.2 in all. At
  // t = 0.83335 the head is 0.4: the arc is full up to 0.4 and fades to nothing at 0.6.
  const float head = t <= half ? t * 1.2f / half - 0.2f : 1.0f;
  const float tail = t <= half ? 0.0f : 1.2f * (t - half) / 1.6666f;
  const float centre = static_cast<float>(ring_size) / 2.0f;
  for (std::uint32_t j = 0; j < ring_size; ++j) {
    for (std::uint32_t i = 0; i < ring_size; ++i) {
      const float x = static_cast<float>(i) + 0.5f - centre;
      const float y = static_cast<float>(j) + 0.5f - centre;
      const float r = std::sqrt(x * x + y * y);
      // Radii 18 to 28 with a ramp one texel wide at both edges: r = 28 gives 0.5, r = 28.5 gives
      // 0.
      const float coverage = std::clamp(28.0f - r + 0.5f, 0.0f, 1.0f) * std::clamp(r - 18.0f + 0.5f, 0.0f, 1.0f);
      if (!(coverage > 0.0f)) continue;
      float a = std::atan2(-y, x) / (2.0f * std::numbers::pi_v<float>);
      if (a < 0.0f) a += 1.0f;
      // Adding 1 to a tiny negative angle can round to exactly 1, which belongs at 0.
      if (a >= 1.0f) a -= 1.0f;
      const float alpha = coverage * 0.5f * std::clamp((a - tail) / 0.2f + 1.0f, 0.0f, 1.0f) *
                          std::clamp((head - a) / 0.2f + 1.0f, 0.0f, 1.0f) * 255.0f;
      const std::size_t at = (std::size_t{j} * ring_size + i) * 4;
      rgba[at] = rgba[at + 1] = rgba[at + 2] = 166;
      rgba[at + 3] = static_cast<std::uint8_t>(std::min(std::round(alpha), 255.0f));
    }
  }
}

void draw_rings(quor_engine::assets::Assets<quor_engine::image::Image>& images,
                const quor_engine::assets::Handle<quor_engine::image::Image>& ring, float t) {
  if (auto* image = images.get_mut(ring)) draw_ring_texels(image->data, t);
}

quor_engine::assets::Handle<quor_engine::image::Image> ring_image(
    quor_engine::assets::Assets<quor_engine::image::Image>& images) {
  quor_engine::image::Image image;
  image.width = ring_size;
  image.height = ring_size;
  image.format = quor_engine::image::TextureFormat::Rgba8UnormSrgb;
  image.keep_cpu_copy = true;  // redrawn in place every frame
  image.data.assign(std::size_t{ring_size} * ring_size * 4, 0);
  return images.add(std::move(image));
}

}  // namespace quor_app::transition
