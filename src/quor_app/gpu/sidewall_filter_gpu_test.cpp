// The tyre sidewall filter on a device: a lettered sidewall swept by 5 rad with Gaussian weights
// reads as the CPU reference of the shader's 64 rotated samples gives.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "quor_app/effects/sidewall_filter.hpp"
#include "quor_base/result.hpp"
#include "quor_engine/render/resources/shader.hpp"
#include "quor_engine/render/testing/render_harness.hpp"
#include "quor_engine/scene/transform.hpp"

namespace {

namespace sf = quor_app::sidewall_filter;
namespace material = quor_engine::render::material;
namespace render = quor_engine::render;
namespace testing = quor_engine::render::testing;
namespace mesh = quor_engine::render::mesh;
using quor_engine::App;
using quor_engine::image::Image;
using quor_engine::image::SamplerAddress;
using quor_engine::image::TextureFormat;

// Compares a shader's output, pixel by pixel, with the same filter computed on the CPU. The test
// draws the lettering on a plate that fills the view, so a pixel's place gives its texture
// coordinate directly. For each pixel near the centre it then rotates that coordinate through the
// sample angles, reads the lettering with bilinear and averages by weight. Angles, weights and
// exposure come from the effect's own functions, so both sides share them and only the sampling
// and summing are done twice.
constexpr int size = 64;
// Four target pixels to a texel along each axis, so most pixels fall between texel centres and the
// interpolation is tested too.
constexpr int letters = 16;

void register_kinds(App& app) {
  // A registry that is already there is kept, and the extension is added to it.
  auto& kinds = app.world().insert_resource_if_absent<material::Kinds>();
  quor_base::must(kinds.add(sf::extension()));
}

// A sidewall's lettering: light strokes on a dark ground, 16 x 16 texels.
Image lettering() {
  Image out;
  out.width = out.height = letters;
  out.format = TextureFormat::Rgba8Unorm;
  out.sampler.address_u = out.sampler.address_v = SamplerAddress::clamp_to_edge;
  for (int y = 0; y < letters; ++y) {
    for (int x = 0; x < letters; ++x) {
      // Strokes are columns 1, 6 and 11 and rows 2, 8 and 14, the rows broken at columns 4, 9 and
      // 14. The ground's red grows with y and blue grows with x, so a flipped or wrongly turned
      // read gives other values.
      const bool stroke = (x % 5 == 1) || (y % 6 == 2 && x % 5 < 4);
      const auto v = static_cast<std::uint8_t>(stroke ? 230 : 20 + 4 * y);
      out.data.insert(out.data.end(), {v, static_cast<std::uint8_t>(stroke ? 220 : 40), static_cast<std::uint8_t>(8 * x + 30), 255});
    }
  }
  return out;
}

// The lettering read bilinearly at `uv`, clamped at the edges.
std::array<float, 3> bilinear(const Image& image, float u, float v) {
  // Texel centres sit at half steps: u 0.5 gives x 7.5, an equal mix of texels 7 and 8. At u 0 x
  // is -0.5, and the clamp makes both neighbours texel 0.
  const float x = u * letters - 0.5f, y = v * letters - 0.5f;
  const int x0 = static_cast<int>(std::floor(x)), y0 = static_cast<int>(std::floor(y));
  const float fx = x - x0, fy = y - y0;
  const auto at = [&](int i, int j) {
    i = std::clamp(i, 0, letters - 1);
    j = std::clamp(j, 0, letters - 1);
    const std::size_t o = 4u * static_cast<std::size_t>(j * letters + i);
    return std::array<float, 3>{image.data[o] / 255.0f, image.data[o + 1] / 255.0f, image.data[o + 2] / 255.0f};
  };
  std::array<float, 3> out{};
  for (int k = 0; k < 3; ++k) {
    out[k] = (at(x0, y0)[k] * (1 - fx) + at(x0 + 1, y0)[k] * fx) * (1 - fy) +
             (at(x0, y0 + 1)[k] * (1 - fx) + at(x0 + 1, y0 + 1)[k] * fx) * fy;
  }
  return out;
}

// A quad filling the front camera's view, uv (0, 0) at the top left.
mesh::Mesh plate() {
  mesh::Mesh m;
  m.set_f32x3(mesh::attribute::position, std::vector<quor_engine::math::Vec3>{{-1, -1, 0}, {1, -1, 0}, {1, 1, 0}, {-1, 1, 0}});
  m.set_f32x3(mesh::attribute::normal, std::vector<quor_engine::math::Vec3>(4, {0, 0, 1}));
  // v runs down while y runs up, so the bottom corners take v 1 and picture row 0 reads the top of
  // the texture.
  m.set_f32x2(mesh::attribute::uv0, std::vector<std::array<float, 2>>{{0, 1}, {1, 1}, {1, 0}, {0, 0}});
  m.indices = std::vector<std::uint16_t>{0, 1, 2, 0, 2, 3};
  return m;
}

TEST(SidewallFilterGpu, ALetteredSidewallAtFiveRadiansIsTheCpuReference) {
  QUOR_GPU_OR_SKIP(owner, testing::offscreen_app({}, true, register_kinds));
  App& app = *owner;
  testing::render(app).world().resource_mut<render::shader::Shaders>()->insert(
      sf::fragment_shader, {std::string(sf::shader_label), render::shader::Stage::fragment, sf::fragment_text()});
  const Image text = lettering();
  // Unorm without an sRGB curve, like the lettering, so the bytes read back compare directly with
  // the averaged texture values.
  const auto target = testing::add_image(app, testing::target_image(size, size, TextureFormat::Rgba8Unorm));
  testing::spawn_front_camera(app, target, 2.0f);
  material::StandardMaterial wall;
  wall.unlit = true;
  wall.base_colour_texture = testing::add_image(app, text);
  auto filtered = sf::filtered(wall);
  const sf::Exposure exposure{5.0f, 1.0f};
  // The shader gets the same exposure that the reference loop below uses; changing one alone
  // breaks the comparison.
  filtered.extension->uniforms[sf::binding::exposure] = sf::exposure_bytes(exposure);
  testing::spawn_drawn(app, testing::add_mesh(app, plate()), testing::add_material(app, filtered),
                       quor_engine::math::Affine{});
  const auto shot = testing::screenshot(app, target);
  ASSERT_TRUE(shot.has_value());

  int checked = 0, worst = 0, blurred = 0;
  for (int py = 0; py < size; ++py) {
    for (int px = 0; px < size; ++px) {
      const float u = (px + 0.5f) / size, v = (py + 0.5f) / size;
      const float rx = u - 0.5f, ry = v - 0.5f;
      if (std::hypot(rx, ry) > 0.45f) continue;  // every rotated sample stays inside the texture
      std::array<float, 3> sum{};
      float weights = 0.0f;
      for (std::uint32_t i = 0; i < sf::samples; ++i) {
        const float a = sf::sample_angle(i, exposure.angle);
        const float c = std::cos(a), s = std::sin(a);
        // Sigma is 5 / 6 = 0.83 rad, so the whole sweep spans six of them.
        const float w = sf::wrapped_gaussian(a, exposure.angle / 6.0f);
        // The offset from the centre is rotated by the angle: (0.4, 0) turned by a quarter circle
        // becomes (0, 0.4) and reads uv (0.5, 0.9).
        const auto t = bilinear(text, 0.5f + c * rx - s * ry, 0.5f + s * rx + c * ry);
        for (int k = 0; k < 3; ++k) sum[k] += w * t[k];
        weights += w;
      }
      const auto got = testing::texel(*shot, px, py);
      const auto plain = bilinear(text, u, v);
      for (int k = 0; k < 3; ++k) {
        // Dividing by the summed weights spares them from having to add up to 1.
        worst = std::max(worst, std::abs(static_cast<int>(got[k]) - static_cast<int>(std::lround(sum[k] / weights * 255.0f))));
      }
      blurred += std::abs(static_cast<int>(got[0]) - static_cast<int>(std::lround(plain[0] * 255.0f))) > 8;
      ++checked;
    }
  }
  // The circle of radius 0.45 covers about 2600 of the 4096 pixels; the bound guards against a
  // loop that skips nearly everything.
  EXPECT_GT(checked, 2000);
  // Without this, shader and reference could agree on an unfiltered picture and still pass.
  EXPECT_GT(blurred, checked / 4) << "the lettering is smeared";
  // The largest error of any channel, not an average. Two steps leave room for rounding and for
  // the limited precision of a device's texture filtering.
  EXPECT_LE(worst, 2);
}

}  // namespace
