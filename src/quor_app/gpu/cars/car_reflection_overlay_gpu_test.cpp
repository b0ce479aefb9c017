/*
 * Draws reflection overlays over four small quads on the GPU and compares the pixels with a CPU
 * calculation of the same shading. The inputs are textures with a single colour per image or cube
 * face, so a lookup on the CPU can stand in for sampling. Each case hands the same uniforms and
 * texels to the overlay material and to the reference. The expected pixel is the bare part's
 * colour, read from the same screenshot, scaled by the reference's keep and added to its colour.
 */
#include "quor_app/cars/car_reflection_overlay.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <string>
#include <vector>

#include "quor_base/result.hpp"
#include "quor_engine/render/lighting/light.hpp"
#include "quor_engine/render/resources/shader.hpp"
#include "quor_engine/render/testing/render_harness.hpp"
#include "quor_engine/scene/camera.hpp"
#include "quor_engine/scene/transform.hpp"

namespace {

using namespace quor_app::car_reflection_overlay;
namespace material = quor_engine::render::material;
namespace render = quor_engine::render;
namespace testing = quor_engine::render::testing;
namespace math = quor_engine::math;
using math::Vec3;
using quor_engine::App;
using quor_engine::image::Image;
using quor_engine::image::SamplerFilter;
using quor_engine::image::TextureFormat;
using Rgba = std::array<float, 4>;

float saturate(float x) { return std::clamp(x, 0.0f, 1.0f); }
Vec3 v3(const Rgba& c) { return {c[0], c[1], c[2]}; }

// The cube's one texel a face, in face order +X, -X, +Y, -Y, +Z, -Z (of the sampling direction).
constexpr std::array<std::array<std::uint8_t, 4>, 6> cube_faces{{
    {255, 0, 0, 255}, {0, 255, 0, 255}, {0, 0, 255, 255}, {255, 255, 0, 255}, {0, 255, 255, 255}, {255, 0, 255, 255}}};

// Nearest filtering makes a lookup return one face's colour unmixed, which cube_lookup relies on.
// The bytes are appended in the order of cube_faces, so layer n is face n.
Image cube_image() {
  Image out;
  out.layers = 6;
  out.dimension = quor_engine::image::Dimension::cube;
  out.format = TextureFormat::Rgba8Unorm;
  out.sampler.mag = out.sampler.min = out.sampler.mipmap = SamplerFilter::nearest;
  for (const auto& face : cube_faces) out.data.insert(out.data.end(), face.begin(), face.end());
  return out;
}

// The component with the largest magnitude picks the face and its sign picks the side. Ties go to
// x first, then y: (1, 1, 0) reads face 0. The vector need not have unit length.
Vec3 cube_lookup(Vec3 d) {
  const float ax = std::abs(d.x), ay = std::abs(d.y), az = std::abs(d.z);
  std::size_t face = 0;
  if (ax >= ay && ax >= az) {
    face = d.x > 0 ? 0 : 1;
  } else if (ay >= az) {
    face = d.y > 0 ? 2 : 3;
  } else {
    face = d.z > 0 ? 4 : 5;
  }
  const auto& t = cube_faces[face];
  return Vec3{t[0] / 255.0f, t[1] / 255.0f, t[2] / 255.0f};
}

Image texel_image(std::array<std::uint8_t, 4> texel) {
  Image out;
  out.format = TextureFormat::Rgba8Unorm;
  out.sampler.mag = out.sampler.min = out.sampler.mipmap = SamplerFilter::nearest;
  out.data.assign(texel.begin(), texel.end());
  return out;
}
Rgba unit(std::array<std::uint8_t, 4> t) { return {t[0] / 255.0f, t[1] / 255.0f, t[2] / 255.0f, t[3] / 255.0f}; }

// The light as the reference takes it. The direction must have unit length, because its dot
// product with the reflected ray is raised to a power as a cosine.
struct Sun {
  Vec3 colour;  // times illuminance and exposure, over pi
  Vec3 towards;
};

// What the overlay adds (premultiplied colour) and the share of the part it keeps, without fog
// and with the sun unshadowed.
struct Reference {
  Vec3 colour;
  float keep;
};

// N must have unit length and eye must differ from P. The steps depend on each other: the weight
// is scaled and clamped before it splits colour from keep, the sun terms then change both, and
// glass finally recomputes both from its pane opacity.
Reference reference(const Uniforms& u, Vec3 P, Vec3 N, Vec3 eye, const Rgba& texel, const Rgba& m1_texel, const Sun& sun) {
  const Vec3 V = math::normalize(eye - P);
  const float program = u.sun_program[1];
  const bool glass = program > 1.5f;
  const float c = saturate(math::dot(N, V));
  // A smooth step in the facing cosine c, always 0.5 at c = 0.5. With a base of 2, c = 1 gives
  // 1/(1 + 1024), about 0.001, and c = 0 gives about 0.999, so fresnel[0] applies head on and
  // fresnel[1] at grazing angles. The floor keeps the base positive for pow.
  const float t = 1.0f / (1.0f + std::pow(std::max(u.environment[3], 1e-4f), 20.0f * c - 10.0f));
  float weight = u.fresnel[0] + (u.fresnel[1] - u.fresnel[0]) * t;
  if (!glass) weight *= 1.0f + (texel[3] - 1.0f) * u.fresnel[2];
  const Vec3 r = V * -1.0f + N * (2.0f * math::dot(N, V));
  // The cube is looked up with z negated. A quad facing +z with the eye in front reflects towards
  // +z and so reads face 5, the -Z one.
  Vec3 env = cube_lookup({r.x, r.y, -r.z}) * v3(u.environment);
  Rgba m1{1, 1, 1, 1};
  const float s = std::max(1.0f, u.ghost[3]);
  // With paint[0] at zero or below, m1 stays all ones, and the dust and sun terms below still use
  // it.
  if (u.paint[0] > 0.0f) m1 = m1_texel;
  const float dust = saturate(1.0f - 2.0f * m1[0] * u.sun_program[2]);
  if (u.paint[0] > 0.0f) {
    weight *= 1.0f + (saturate(2.0f * m1[3]) - 1.0f) * saturate(u.paint[0]);
    weight *= dust * 1.0f * saturate(1.1f);
    env = env * saturate(1.0f + u.paint[1] * (m1[1] - 1.0f) + u.paint[2]);
    // As s is at least 1, only a negative paint[3] dims here: s = 1 with -0.25 gives 0.75.
    env = env * saturate(s + u.paint[3]);
  } else if (glass) {
    env = env * saturate(s + u.paint[3]);
  }
  if (glass) weight *= dust;
  weight = saturate(weight);
  Vec3 colour = env * weight;
  float keep = 1.0f - weight;
  Vec3 glint{};
  float raise = 0.0f;
  if (program > 0.0f) {
    // The floor keeps the base of the powers above zero when the reflected ray points away from
    // the sun.
    const float lr = std::max(math::dot(sun.towards, r), 1e-6f);
    const float lobe = std::pow(saturate(lr), u.sun_terms[0]);
    // The lobe is capped at 1 before the sun's colour is applied. The glass branch's raise uses
    // the same product without that cap.
    const Vec3 highlight = sun.colour * (s * std::min(u.sun_terms[1] * lobe, 1.0f));
    if (program < 1.5f) {
      // Ramps from 0 at an m1 alpha of 0.3 to 1 at 0.425. The test's 230/255 is about 0.9, so
      // metal is fully on there.
      const float metal = saturate((m1[3] - 0.3f) * 8.0f);
      const float darken = 1.0f + metal * (saturate(math::dot(N, V) + u.sun_program[0]) - 1.0f);
      const float k = saturate(std::pow(saturate(lr), u.sun_terms[2]) * s * m1[3] * dust);
      const Vec3 tint = sun.colour * (v3(texel) * u.sun_terms[3] + Vec3{0.5f, 0.5f, 0.5f}) * metal;
      // k fades from the reflection to the tint, and keep falls by the same 1 - k, so the part
      // beneath gives way too. The highlight is added on top, outside that fade.
      colour = colour * (1.0f - k) + tint * k + highlight * (m1[3] * dust);
      keep *= darken * (1.0f - k);
    } else {
      glint = highlight * (0.5f * dust);
      raise = s * u.sun_terms[1] * lobe * 0.5f * dust;
    }
  }
  if (glass) {
    const float a = texel[3];
    const float raised = a + (1.0f - a) * weight * u.ghost[2];
    const float lifted = saturate(saturate(4.5f * a) * (raised + raise));
    // ghost[2] blends from the raised opacity to the sun-lifted one, and ghost[0] scales the
    // result.
    const float pane = (raised + (lifted - raised) * u.ghost[2]) * u.ghost[0];
    colour = (env * weight + glint) * pane;
    // Dividing by 1 - a turns the pane's total transmission into the share still to apply over a
    // part already at opacity a. With a = 0.4 and pane = 0.7, keep is 0.3 / 0.6 = 0.5. The floor
    // avoids dividing by zero for an opaque texel.
    keep = std::clamp((1.0f - pane) / std::max(1.0f - a, 1e-3f), 0.0f, 1.0f);
  }
  return {colour, keep};
}

void register_overlay(App& app) {
  auto& kinds = app.world().insert_resource_if_absent<material::Kinds>();
  quor_base::must(register_kind(kinds));
}

// All four vertices get the same normal, so interpolation leaves it constant and the reference can
// use it directly at every sample.
quor_engine::render::mesh::Mesh tilted_quad(Vec3 normal) {
  auto m = quor_engine::render::mesh::quad(1.0f, 1.0f);
  m.set_f32x3(quor_engine::render::mesh::attribute::normal, std::vector<Vec3>(4, normal));
  return m;
}

TEST(CarReflectionOverlayShader, PaintAndGlassOverTheirPartsMatchTheCpuSteps) {
  QUOR_GPU_OR_SKIP(owner, testing::offscreen_app({}, true, register_overlay));
  App& app = *owner;
  add_shader(*testing::render(app).world().resource_mut<render::shader::Shaders>());

  const auto target = testing::add_image(app, testing::target_image(64, 64, TextureFormat::Rgba8Unorm));
  const auto camera = testing::spawn_front_camera(app, target, 16.0f);
  // Must agree with the exposure(0.0f) used for the reference sun below, or the sun terms would
  // differ by a constant factor.
  app.world().insert(camera, quor_engine::camera::Exposure{0.0f});
  const Vec3 towards = math::normalize({0.3f, 0.4f, 1.0f});
  const Vec3 light_colour{0.9f, 0.8f, 0.7f};
  constexpr float illuminance = 2.0f;
  app.world().spawn_with(render::light::DirectionalLight{light_colour, illuminance, false},
                         quor_engine::transform::GlobalTransform{
                             quor_engine::transform::Transform{}.looking_at(-towards, {0, 1, 0}).affine()});
  const Sun sun{light_colour * (illuminance * render::light::exposure(0.0f) / std::numbers::pi_v<float>), towards};

  // The glass alpha is 102/255 = 0.4, which leaves room for the opacity to rise. The paint alpha
  // is 1, so the fresnel[2] term leaves the paint's weight unchanged.
  const std::array<std::uint8_t, 4> paint_texel{150, 100, 50, 255}, glass_texel{40, 60, 80, 102};
  const std::array<std::uint8_t, 4> m1_texel{20, 200, 0, 230};
  const auto cube = testing::add_image(app, cube_image());
  const auto m1 = testing::add_image(app, texel_image(m1_texel));

  const std::map<std::string_view, std::vector<float>> constants{{"EnvironmentColour", {0.8f, 0.9f, 1.0f}}};
  Record paint_record = default_record;
  paint_record[0] = 20.0f;  // a broad highlight, so that the sun shows across the quad
  paint_record[1] = 0.5f;
  paint_record[2] = 2.0f;
  const auto paint = *Controls::from_constants("carpaint_metallic.fx", constants, paint_record);
  Record glass_record = default_record;
  glass_record[0] = 10.0f;
  glass_record[1] = 0.3f;
  const auto glass = *Controls::from_constants("carglass.fx", constants, glass_record);

  struct Placed {
    const char* what;
    Uniforms uniforms;
    std::array<std::uint8_t, 4> texel;
    Vec3 centre;
    Vec3 normal;
  };
  const std::vector<Placed> placed{
      {"paint facing", uniforms(paint), paint_texel, {-2.5f, 2.5f, 0}, {0, 0, 1}},
      {"paint turned", uniforms(paint), paint_texel, {2.5f, 2.5f, 0}, math::normalize({0.5f, 0.2f, 1.0f})},
      {"glass facing", uniforms(glass), glass_texel, {-2.5f, -2.5f, 0}, {0, 0, 1}},
      {"glass turned up", uniforms(glass), glass_texel, {2.5f, -2.5f, 0}, math::normalize({0.1f, -0.6f, 1.0f})},
  };
  material::StandardMaterial part;
  // Unlit, so the part has one colour wherever it is drawn and a single bare pixel can serve as
  // the background of all four cases.
  part.unlit = true;
  part.base_colour = {0.3f, 0.25f, 0.2f, 1.0f};
  const auto part_material = testing::add_material(app, part);
  for (const Placed& p : placed) {
    const auto mesh = testing::add_mesh(app, tilted_quad(p.normal));
    const auto world = quor_engine::transform::Transform{p.centre}.affine();
    testing::spawn_drawn(app, mesh, part_material, world);
    const auto base = testing::add_image(app, texel_image(p.texel));
    // The overlay shares the part's mesh and matrix, so both surfaces coincide.
    testing::spawn_drawn(app, mesh, testing::add_material(app, overlay_material(p.uniforms, {base, cube, m1})), world);
  }
  // The part alone, for what the overlay blends over.
  testing::spawn_drawn(app, testing::add_mesh(app, tilted_quad({0, 0, 1})), part_material,
                       quor_engine::transform::Transform{{0, 0, 0}, {}, {0.5f, 0.5f, 1}}.affine());
  const auto shot = testing::screenshot(app, target);
  ASSERT_TRUE(shot.has_value());
  const auto [bx, by] = testing::pixel_of(app, camera, {0, 0, 0});
  const auto bare = testing::texel(*shot, bx, by);
  // Taken from the picture rather than from base_colour, so the background includes whatever the
  // render did to the part's colour.
  const Vec3 under{bare[0] / 255.0f, bare[1] / 255.0f, bare[2] / 255.0f};

  for (const Placed& p : placed) {
    for (const float dx : {-0.75f, 0.0f, 0.75f}) {
      for (const float dy : {-0.75f, 0.0f, 0.75f}) {
        // The pixel found is turned back into a position, as its centre is rarely the point asked
        // for: pixel 22 has its centre at 22.5 / 4 - 8 = -2.375, not -2.5.
        const auto [x, y] = testing::pixel_of(app, camera, {p.centre.x + dx, p.centre.y + dy, 0.0f});
        // The fragment shades the pixel's centre: 16 units over 64 pixels, the camera on the z axis.
        const Vec3 at{(static_cast<float>(x) + 0.5f) / 4.0f - 8.0f, 8.0f - (static_cast<float>(y) + 0.5f) / 4.0f, 0.0f};
        // The tilted quad is flat in z = 0; only its normal is turned.
        const auto want = reference(p.uniforms, at, p.normal, {0.0f, 0.0f, 5.0f}, unit(p.texel), unit(m1_texel), sun);
        const Vec3 expected = under * want.keep + want.colour;
        const auto got = testing::texel(*shot, x, y);
        const std::array<float, 3> e{expected.x, expected.y, expected.z};
        for (int ch = 0; ch < 3; ++ch) {
          // The expected value is clamped because the 8-bit target cannot hold more than 1. The
          // tolerance is two steps of that format.
          EXPECT_NEAR(got[ch] / 255.0f, saturate(e[ch]), 2.0f / 255.0f)
              << p.what << " at (" << dx << ", " << dy << ") channel " << ch;
        }
      }
    }
  }
}

}  // namespace
