// The display material and the display composite on a device: each of the nine drawings against
// a CPU reference of its formula, the ramp's soft edge, the cube faces of a scene cube map, and
// the composite node showing its image as it is.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>

#include "quor_app/graphics/textures/texture_upload.hpp"
#include "quor_app/osd/display.hpp"
#include "quor_app/osd/material.hpp"
#include "quor_base/result.hpp"
#include "quor_engine/render/capture.hpp"
#include "quor_engine/render/resources/shader.hpp"
#include "quor_engine/render/testing/render_harness.hpp"
#include "quor_engine/ui/plugin.hpp"
#include "quor_engine/ui/render/render.hpp"
#include "quor_engine/ui/text.hpp"

namespace {

namespace om = quor_app::osd_scene::material;
namespace material = quor_engine::render::material;
namespace render = quor_engine::render;
namespace testing = quor_engine::render::testing;
namespace mesh = quor_engine::render::mesh;
using quor_engine::App;
using quor_engine::image::Image;
using quor_engine::image::TextureFormat;
using quor_engine::math::Vec3;

constexpr int size = 64;

// Handed to offscreen_app as its setup step, so the material kind is known before any test adds a
// material of it.
void register_kind(App& app) {
  auto& kinds = app.world().insert_resource_if_absent<material::Kinds>();
  quor_base::must(om::register_kind(kinds));
}

// Shaders live in the render side's own world, not in the app's main one, so this can run only
// once the app is built.
void add_shader(App& app) { om::add_shader(*testing::render(app).world().resource_mut<render::shader::Shaders>()); }

// Width and height keep the Image's defaults, and the data is one texel of four bytes. With the
// default sRGB format the colour codes are decoded on sampling, which the CPU side mirrors with
// decoded().
Image flat(std::array<std::uint8_t, 4> texel, TextureFormat format = TextureFormat::Rgba8UnormSrgb) {
  Image out;
  out.format = format;
  out.data.assign(texel.begin(), texel.end());
  return out;
}

Image uniform_cube(std::array<std::uint8_t, 4> texel) {
  Image out = flat(texel);
  out.layers = 6;
  out.dimension = quor_engine::image::Dimension::cube;
  // flat() already supplied the first face, so five copies bring the data to 24 bytes, one texel
  // for each of the six layers.
  for (int i = 1; i < 6; ++i) out.data.insert(out.data.end(), texel.begin(), texel.end());
  return out;
}

// A square 0.8 units wide facing +Z, every normal `normal`.
mesh::Mesh tile(Vec3 normal = {0, 0, 1}) {
  mesh::Mesh m;
  m.set_f32x3(mesh::attribute::position, std::vector<Vec3>{{-0.4f, -0.4f, 0}, {0.4f, -0.4f, 0}, {0.4f, 0.4f, 0}, {-0.4f, 0.4f, 0}});
  // The normal only feeds the shading: a tilted one changes the reflection while the square itself
  // stays flat and facing +Z.
  m.set_f32x3(mesh::attribute::normal, std::vector<Vec3>(4, normal));
  m.set_f32x2(mesh::attribute::uv0, std::vector<std::array<float, 2>>{{0, 1}, {1, 1}, {1, 0}, {0, 0}});
  m.indices = std::vector<std::uint16_t>{0, 1, 2, 0, 2, 3};
  return m;
}

quor_engine::math::Affine at(float x, float y) {
  quor_engine::math::Affine a;
  a.translation = {x, y, 0.0f};
  return a;
}

// The sRGB decoding curve: codes up to 10 fall on its straight part, and 200 gives about 0.578.
float linear(std::uint8_t code) {
  const float c = static_cast<float>(code) / 255.0f;
  return c <= 0.04045f ? c / 12.92f : std::pow((c + 0.055f) / 1.055f, 2.4f);
}

struct Rgba {
  float r, g, b, a;
};
// Alpha has no curve and is only scaled, so 220 becomes about 0.863.
Rgba decoded(std::array<std::uint8_t, 4> t) { return {linear(t[0]), linear(t[1]), linear(t[2]), t[3] / 255.0f}; }

// The drawing's formula on the CPU, for uniform textures (so the reflection's direction does not
// matter): straight colour and alpha.
Rgba shade(const om::Block& p, Rgba t, Rgba g, Rgba soft, Rgba sharp) {
  // The block holds the mode as a float. Adding a half before truncating rounds it to the nearest
  // whole number, and the clamp keeps a negative value from being converted to unsigned.
  const auto mode = static_cast<std::uint32_t>(std::max(p[om::slot::mode] + 0.5f, 0.0f));
  // The block's colour is raised to a plain 2.2 power rather than the sRGB curve used for texels:
  // 0.8 becomes about 0.612. The clamp at 0 keeps pow from returning NaN for a negative base.
  const float c[3] = {std::pow(std::max(p[0], 0.0f), 2.2f), std::pow(std::max(p[1], 0.0f), 2.2f),
                      std::pow(std::max(p[2], 0.0f), 2.2f)};
  const float alpha = p[om::slot::alpha];
  // Adjusts a reflection in a fixed order: towards grey, then contrast about 0.5, then brightness,
  // with a floor at 0. For a channel of 0.6 with grey 0.2, desaturate 0.5 gives 0.4, contrast 2
  // gives 0.3 and brightness 0.1 gives 0.4.
  const auto adjust = [&](Rgba e) {
    const float grey = e.r * 0.299f + e.g * 0.587f + e.b * 0.114f;
    const auto one = [&](float v) {
      const float d = v + (grey - v) * p[om::slot::desaturate];
      return std::max((d - 0.5f) * p[om::slot::contrast] + 0.5f + p[om::slot::brightness], 0.0f);
    };
    return Rgba{one(e.r), one(e.g), one(e.b), 0.0f};
  };
  const float ts[3] = {t.r, t.g, t.b};
  // The starting value is the texture tinted by the block's colour. Modes 0 and 8 keep it as it
  // is, and mode 4 changes only its alpha.
  Rgba out{t.r * c[0], t.g * c[1], t.b * c[2], t.a * alpha};
  const float k = p[om::slot::reflection] * p[om::slot::light];
  switch (mode) {
    case 1: out = {c[0], c[1], c[2], alpha}; break;
    case 2:
      // The glow is added after the tint, so the block's colour does not touch it, and its alpha
      // also raises the drawing's alpha.
      out = {ts[0] * c[0] + g.r * p[om::slot::glow], ts[1] * c[1] + g.g * p[om::slot::glow], ts[2] * c[2] + g.b * p[om::slot::glow],
             std::clamp(t.a * alpha + g.a * p[om::slot::glow], 0.0f, 1.0f)};
      break;
    case 3: {
      // Green carries the ramp and red the mask's shape. Both arrive linear and are brought back
      // with a 1/2.2 power before use.
      const float ramp = std::pow(t.g, 1.0f / 2.2f);
      // The edge is centred on the threshold: a ramp equal to it shows one half, and half a
      // feather to either side reaches 0 or 1. With threshold 0.5 and feather 0.01, a ramp of
      // 0.5025 shows 0.75. The floor of 0.001 avoids a division by zero.
      const float shown = std::clamp((ramp - p[om::slot::ramp]) / std::max(p[om::slot::feather], 0.001f) + 0.5f, 0.0f, 1.0f);
      out = {c[0], c[1], c[2], alpha * shown * std::pow(t.r, 1.0f / 2.2f)};
      break;
    }
    case 4: out.a = t.a * alpha * p[om::slot::blur]; break;
    case 5: {
      const Rgba e = adjust(sharp);
      out = {c[0] + e.r * k, c[1] + e.g * k, c[2] + e.b * k, alpha};
      break;
    }
    case 6: {
      // Mode 6 reads these two slots differently from modes 5 and 7, which multiply them into k.
      // Here reflection scales the soft cube, and only the part of light above 1 brings in the
      // sharp one: 1.6 gives 0.6, and 1 or less gives nothing.
      const float s = p[om::slot::reflection], h = std::max(p[om::slot::light] - 1.0f, 0.0f);
      out = {c[0] * (soft.r * s + sharp.r * h), c[1] * (soft.g * s + sharp.g * h), c[2] * (soft.b * s + sharp.b * h), alpha};
      break;
    }
    case 7: {
      const Rgba e = adjust(sharp);
      out = {ts[0] * c[0] + e.r * k, ts[1] * c[1] + e.g * k, ts[2] * c[2] + e.b * k, t.a * alpha};
      break;
    }
    default: break;
  }
  out.a = std::clamp(out.a, 0.0f, 1.0f);
  return out;
}

// What the target shows of a drawing blended over opaque black.
std::array<std::uint8_t, 3> over_black(Rgba c) {
  // Over black, blending reduces to colour times alpha. The colour is clamped before the product,
  // so 1.4 at alpha 0.5 counts as 0.5 and not 0.7.
  const auto one = [&](float v) { return testing::srgb_code(std::clamp(v, 0.0f, 1.0f) * c.a); };
  return {one(c.r), one(c.g), one(c.b)};
}

int worst_difference(const Image& shot, std::pair<int, int> pixel, std::array<std::uint8_t, 3> want) {
  const auto got = testing::texel(shot, pixel.first, pixel.second);
  int worst = 0;
  // The largest gap among red, green and blue, in 8-bit codes; alpha is not compared.
  for (int k = 0; k < 3; ++k) worst = std::max(worst, std::abs(int{got[k]} - int{want[k]}));
  return worst;
}

TEST(OsdMaterialGpu, EachModeDrawsItsFormula) {
  QUOR_GPU_OR_SKIP(owner, testing::offscreen_app({}, true, register_kind));
  App& app = *owner;
  add_shader(app);
  const auto target = testing::add_image(app, testing::target_image(size, size));
  const auto camera = testing::spawn_front_camera(app, target, 3.0f);

  const std::array<std::uint8_t, 4> diffuse{200, 180, 90, 220}, glow{60, 120, 240, 128}, soft{100, 150, 200, 255},
      sharp{220, 90, 40, 255};
  // The images go in as diffuse, glow, soft and sharp, the same order in which shade() takes their
  // colours below.
  om::Textures textures{testing::add_image(app, flat(diffuse)), testing::add_image(app, flat(glow)),
                        testing::add_image(app, uniform_cube(soft)), testing::add_image(app, uniform_cube(sharp))};
  // One set of values serves all nine modes; the loop overwrites only the mode slot.
  om::Block block{0.8f, 0.6f, 0.4f, 0.9f, 0.1f, 0.2f, 0.5f, 0.65f, 0.0f, 0.2f, 0.7f, 1.6f, 1.2f, 0.05f, 0.3f, 0.5f};
  const auto quad = testing::add_mesh(app, tile());
  std::vector<std::pair<Vec3, om::Block>> drawn;
  for (int mode = 0; mode < 9; ++mode) {
    block[om::slot::mode] = static_cast<float>(mode);
    // Lays the modes out in a three by three grid: mode 0 at (-1, 1), mode 4 in the middle, mode 8
    // at (1, -1). Tiles 0.8 wide and 1 apart leave a gap, so no drawing covers a neighbour's
    // centre.
    const Vec3 centre{static_cast<float>(mode % 3 - 1), static_cast<float>(1 - mode / 3), 0.0f};
    testing::spawn_drawn(app, quad, testing::add_material(app, om::osd_material(block, textures)), at(centre.x, centre.y));
    // Keeps a copy of the block as drawn, since the next pass changes the mode slot.
    drawn.emplace_back(centre, block);
  }
  const auto shot = testing::screenshot(app, target);
  ASSERT_TRUE(shot.has_value());
  for (std::size_t mode = 0; mode < drawn.size(); ++mode) {
    const auto& [centre, b] = drawn[mode];
    const auto want = over_black(shade(b, decoded(diffuse), decoded(glow), decoded(soft), decoded(sharp)));
    EXPECT_LE(worst_difference(*shot, testing::pixel_of(app, camera, centre), want), 1) << "mode " << mode;
  }
}

TEST(OsdMaterialGpu, TheRampRevealsTheMaskOverItsFeather) {
  // A full shape and the ramp's top value (255, linear): ramp 1, shown against thresholds
  // 0.005 above, at and 0.005 below it, as a ramp of 0.495, 0.5 and 0.505 against 0.5.
  om::Block block = om::default_block();
  block[om::slot::mode] = 3.0f;
  block[om::slot::feather] = 0.01f;
  const Rgba shape{1.0f, 1.0f, 1.0f, 1.0f};
  for (const auto& [ramp, alpha] : {std::pair{0.495f, 0.0f}, std::pair{0.5f, 0.5f}, std::pair{0.505f, 1.0f}}) {
    block[om::slot::ramp] = 0.5f;
    // The ramp is raised to 2.2 because shade() undoes that power. The expected alphas hold with
    // the default block's alpha at 1.
    const Rgba t{1.0f, std::pow(ramp, 2.2f), 1.0f, 1.0f};
    EXPECT_NEAR(shade(block, t, shape, shape, shape).a, alpha, 1e-4f) << ramp;
  }

  // The CPU reference is checked above this line, so that part runs even where no device is found.
  QUOR_GPU_OR_SKIP(owner, testing::offscreen_app({}, true, register_kind));
  App& app = *owner;
  add_shader(app);
  const auto target = testing::add_image(app, testing::target_image(size, size));
  const auto camera = testing::spawn_front_camera(app, target, 3.0f);
  om::Textures textures;
  textures.diffuse = testing::add_image(app, flat({255, 255, 255, 255}, TextureFormat::Rgba8Unorm));
  const auto quad = testing::add_mesh(app, tile());
  // On the device the texture's ramp stays at 1 and the threshold moves instead: 1.005 gives (1 -
  // 1.005) / 0.01 + 0.5 = 0, 1.0 gives one half and 0.995 gives full white.
  const std::array<std::pair<float, std::uint8_t>, 3> cases{{{1.005f, 0}, {1.0f, testing::srgb_code(0.5f)}, {0.995f, 255}}};
  for (std::size_t i = 0; i < cases.size(); ++i) {
    block[om::slot::ramp] = cases[i].first;
    testing::spawn_drawn(app, quad, testing::add_material(app, om::osd_material(block, textures)),
                         at(static_cast<float>(i) - 1.0f, 0.0f));
  }
  const auto shot = testing::screenshot(app, target);
  ASSERT_TRUE(shot.has_value());
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const std::uint8_t v = cases[i].second;
    EXPECT_LE(worst_difference(*shot, testing::pixel_of(app, camera, {static_cast<float>(i) - 1.0f, 0, 0}), {v, v, v}), 1)
        << "threshold " << cases[i].first;
  }
}

TEST(OsdMaterialGpu, ACubeOfAScenesCubeMapShowsEachFace) {
  // One BC1 block a face, colour 0 above colour 1 and every index 0: the face is colour 0.
  const std::array<std::uint16_t, 6> colours{0xF800, 0x07E0, 0x001F, 0xFFE0, 0x8410, 0x07FF};
  std::array<std::array<std::uint8_t, 8>, 6> blocks{};
  quor_formats::osd::Cubemap map;
  map.id = "env_sharp.dds";
  // A BC1 block covers 4 by 4 texels in 8 bytes, so a face of this size is exactly one block.
  map.size = 4;
  for (std::size_t f = 0; f < 6; ++f) {
    // Colour 0 is stored low byte first: 0xF800 becomes 0x00, 0xF8. The six colours differ, so
    // swapped faces would be noticed.
    blocks[f] = {static_cast<std::uint8_t>(colours[f] & 0xff), static_cast<std::uint8_t>(colours[f] >> 8), 0, 0, 0, 0, 0, 0};
    map.faces[f] = blocks[f];
  }
  auto image = om::cube(map);
  ASSERT_TRUE(image.has_value()) << image.error();

  QUOR_GPU_OR_SKIP(owner, testing::offscreen_app({}, true, register_kind));
  App& app = *owner;
  add_shader(app);
  const auto target = testing::add_image(app, testing::target_image(size, size));
  const auto camera = testing::spawn_front_camera(app, target, 3.0f);
  om::Block block = om::default_block();
  block[om::slot::mode] = 5.0f;  // colour 0 plus the sharp environment, unadjusted
  // With a black colour, mode 5 leaves only the reflection term, so a tile's pixel is what the
  // cube returned.
  block[0] = block[1] = block[2] = 0.0f;
  om::Textures textures;
  textures.sharp = testing::add_image(app, std::move(*image));
  const auto drawing = testing::add_material(app, om::osd_material(block, textures));
  // Each tile's normal mirrors the view onto the direction that reads its face.
  const std::array<Vec3, 6> faces{{{1, 0, 0}, {-1, 0, 0}, {0, 1, 0}, {0, -1, 0}, {0, 0, 1}, {0, 0, -1}}};
  std::vector<Vec3> centres;
  for (std::size_t f = 0; f < 6; ++f) {
    const Vec3 centre{static_cast<float>(f % 3) - 1.0f, f < 3 ? 0.75f : -0.75f, 0.0f};
    const float d = std::hypot(centre.x, centre.y, 5.0f);
    // The unit vector from an eye at (0, 0, 5) to the tile's centre. It has to agree with where
    // the front camera stands, or the normals below would mirror onto other directions.
    const Vec3 eye{centre.x / d, centre.y / d, -5.0f / d};
    const Vec3 r{faces[f].x, faces[f].y, -faces[f].z};  // cube images face the other way along z
    // A mirror that turns the view direction into r has its normal along r minus that direction.
    // For face 0, centred at (-1, 0.75), this is about (1.194, -0.146, 0.970) before it is scaled
    // to length 1.
    Vec3 n{r.x - eye.x, r.y - eye.y, r.z - eye.z};
    const float length = std::hypot(n.x, n.y, n.z);
    // When r equals the view direction the difference vanishes and cannot be normalised. A normal
    // at right angles to a view straight along z then leaves that direction unchanged. Face 4
    // comes nearest, but its difference is still about 0.149 long.
    n = length < 1e-3f ? Vec3{1, 0, 0} : Vec3{n.x / length, n.y / length, n.z / length};
    // The tiles differ in their normals, so each needs a mesh of its own, while the material is
    // shared.
    testing::spawn_drawn(app, testing::add_mesh(app, tile(n)), drawing, at(centre.x, centre.y));
    centres.push_back(centre);
  }
  const auto shot = testing::screenshot(app, target);
  ASSERT_TRUE(shot.has_value());
  for (std::size_t f = 0; f < 6; ++f) {
    // The expected colour comes from the CPU block decoder. Its first texel stands for the whole
    // face, as all indices are 0.
    const auto texels = quor_app::texture_upload::colour_block(blocks[f], false);
    const std::array<std::uint8_t, 3> want{texels[0][0], texels[0][1], texels[0][2]};
    EXPECT_LE(worst_difference(*shot, testing::pixel_of(app, camera, centres[f]), want), 1) << "face " << f;
  }
}

TEST(OsdMaterialGpu, TheDisplayNodeShowsItsImageUnchanged) {
  QUOR_OFFSCREEN_APP(app);
  auto& fonts = app.world().insert_resource_if_absent<quor_engine::assets::Assets<quor_engine::ui::text::Font>>();
  // The font is read from the system's DejaVu file, so the machine running the test must have it
  // installed.
  fonts.insert(quor_engine::ui::text::default_font_id,
               quor_base::must(quor_engine::ui::text::load_font_file("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf")));
  app.add_plugin(quor_engine::ui::plugin());
  app.add_plugin(quor_engine::ui::render::plugin());
  const std::size_t before = testing::render(app).world().resource<render::shader::Shaders>()->size();
  // Only the first call reports that it installed something. The count below shows that three
  // calls together added a single shader.
  EXPECT_TRUE(quor_app::osd_scene::display::display_plugin(app));
  EXPECT_FALSE(quor_app::osd_scene::display::display_plugin(app));
  EXPECT_FALSE(quor_app::osd_scene::display::display_plugin(app));
  EXPECT_EQ(testing::render(app).world().resource<render::shader::Shaders>()->size(), before + 1);

  // A display image of four straight-alpha texels, one of them half transparent.
  Image display;
  display.width = display.height = 2;
  display.format = TextureFormat::Rgba8UnormSrgb;
  // Nearest sampling keeps the enlarged texels as hard-edged squares; linear filtering would mix
  // neighbours and spoil the comparison near the borders.
  display.sampler.mag = display.sampler.min = quor_engine::image::SamplerFilter::nearest;
  display.data = {250, 30, 20, 255, 20, 200, 40, 255, 30, 60, 220, 255, 240, 240, 240, 255};
  const auto target = testing::add_image(app, testing::target_image(32, 32));
  testing::spawn_camera(app, target, {0, 0, 0, 1});
  quor_engine::ui::node::Node n;
  n.width = quor_engine::ui::node::Val::percent(100);
  n.height = quor_engine::ui::node::Val::percent(100);
  const quor_app::osd_scene::display::OsdDisplay osd{testing::add_image(app, display)};
  app.world().spawn_with(n, osd.node());
  const auto shot = testing::screenshot(app, target);
  ASSERT_TRUE(shot.has_value());
  int worst = 0;
  for (int y = 0; y < 32; ++y) {
    for (int x = 0; x < 32; ++x) {
      // Each texel fills a 16 by 16 square of the 32 by 32 target. Pixel (20, 5) falls in column 1
      // of row 0, so its colour starts at byte 4; pixel (5, 20) starts at byte 8.
      const std::size_t at = 4u * static_cast<std::size_t>((y / 16) * 2 + x / 16);
      worst = std::max(worst, worst_difference(*shot, {x, y}, {display.data[at], display.data[at + 1], display.data[at + 2]}));
    }
  }
  EXPECT_LE(worst, 1);
}

}  // namespace
