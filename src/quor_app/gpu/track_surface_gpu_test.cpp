/*
 * Draws quads with the track surface's material extension on a device and checks the pixels
 * against the same steps computed on the CPU. One test uses two extra material kinds that write
 * the intermediate values as colours and compares a grid of cases texel by texel. The others light
 * a plate and compare it with lit_colour, with other shots or with a golden picture. Each app
 * needs the kinds registered while it is set up and the shader added to its render world before it
 * draws. Uniforms, texel bytes and light constants are shared by both sides, so a change to one
 * reaches the other.
 */
#include "quor_app/scene/track_surface.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <string>
#include <vector>

#include "quor_base/result.hpp"
#include "quor_engine/render/resources/shader.hpp"
#include "quor_engine/render/testing/render_harness.hpp"
#include "quor_engine/render/lighting/light.hpp"
#include "quor_engine/render/lighting/shadow.hpp"
#include "quor_engine/render/view.hpp"
#include "quor_engine/scene/camera.hpp"
#include "quor_engine/scene/transform.hpp"

namespace {

using namespace quor_app::track_surface;
namespace material = quor_engine::render::material;
namespace render = quor_engine::render;
namespace testing = quor_engine::render::testing;
namespace math = quor_engine::math;
using quor_engine::App;
using quor_engine::image::Image;
using quor_engine::image::SamplerFilter;
using quor_engine::image::TextureFormat;

// The kinds that write the changed input instead of the lit colour: output 1 the base colour and
// roughness, output 2 the reflectance, occlusion and layer alpha.
material::Extension output_kind(int output) {
  // Starts from the real extension, so the shader under test is the one the program uses, and
  // changes the name to give the kind its own entry. The table test builds the same string to
  // select it, so the two have to stay equal.
  material::Extension e = extension();
  e.name = "surface output " + std::to_string(output);
  e.specialize = [output](render::pipeline::Descriptor& d, const material::PipelineKey&) -> std::expected<void, std::string> {
    // Pipelines without a fragment stage are left as they are, since there is nothing to write the
    // output from.
    if (d.fragment) d.fragment->defines.push_back({"QUOR_SURFACE_OUTPUT", std::to_string(output)});
    return {};
  };
  return e;
}

// Passed to offscreen_app as its set-up step. An existing set of kinds is kept and added to, not
// replaced.
void register_kinds(App& app) {
  auto& kinds = app.world().insert_resource_if_absent<material::Kinds>();
  quor_base::must(register_kind(kinds));
  quor_base::must(kinds.add(output_kind(1)));
  quor_base::must(kinds.add(output_kind(2)));
}

// A 4x4 image of three levels, every texel distinct, sampled nearest (so each level's texels
// read exactly), with its CPU lookup.
struct Levels {
  // Gives each of the four maps its own pattern, so a sample taken from the wrong map does not
  // match.
  int seed = 0;
  std::uint8_t byte(int level, int x, int y, int c) const {
    // The result lies between 7 and 247, so it never equals black or full white. For seed 1, level
    // 0, x = 1, y = 2, channel 0 the sum is 37 + 53 + 58 + 34 = 182, which gives 189.
    return static_cast<std::uint8_t>((seed * 37 + level * 71 + x * 53 + y * 29 + c * 61 + (x * y + c) * 17) % 241 + 7);
  }
  Image image() const {
    Image out;
    out.width = out.height = 4;
    out.mip_levels = 3;
    out.format = TextureFormat::Rgba8Unorm;
    out.sampler.mag = out.sampler.min = out.sampler.mipmap = SamplerFilter::nearest;
    // Levels are stored one after the other, largest first, each by row, column and channel: 64 +
    // 16 + 4 = 84 bytes in all.
    for (int level = 0; level < 3; ++level) {
      const int size = 4 >> level;
      for (int y = 0; y < size; ++y) {
        for (int x = 0; x < size; ++x) {
          for (int c = 0; c < 4; ++c) out.data.push_back(byte(level, x, y, c));
        }
      }
    }
    return out;
  }
  // Nearest level and texel, repeating; `lod` the level of detail with the bias.
  Vec4 at(std::array<float, 2> uv, float lod) const {
    // Rounds to the nearest level and holds at the ends: 1.0 reads level 1, a negative value level
    // 0, and 3.0 still level 2.
    const int level = lod < 0.5f ? 0 : lod < 1.5f ? 1 : 2;
    const int size = 4 >> level;
    // Wraps the coordinate into one repeat before scaling: -0.25 becomes 0.75, texel 3 of 4. For a
    // tiny negative coordinate the fraction can round up to exactly 1, and the minimum then keeps
    // the index inside the row.
    const auto index = [&](float t) { return std::min(size - 1, static_cast<int>(std::floor((t - std::floor(t)) * size))); };
    const int x = index(uv[0]);
    const int y = index(uv[1]);
    Vec4 v{};
    for (int c = 0; c < 4; ++c) v[c] = static_cast<float>(byte(level, x, y, c)) / 255.0f;
    return v;
  }
};

// One fragment case: the mesh's constant vertex values, the uv origins and the block.
struct Case {
  // Named in each failure message, since the pixel position alone does not tell which case was
  // drawn.
  const char* what = "";
  SurfaceUniforms uniforms;
  Vec4 colour{0.3f, 0.4f, 0.0f, 0.5f};
  math::Vec3 normal{0.0f, 0.0f, 1.0f};
  std::array<float, 2> uv{0.0f, 0.0f};
  std::array<float, 2> uv1{0.0f, 0.0f};
};

// The common starting point of the cases and the lit scenes. The cases switch features by single
// values: controls[2] below zero for no macro map, controls[1] at zero for no own skid map,
// controls[3] above zero for world mapping.
SurfaceUniforms base_uniforms() {
  SurfaceUniforms u;
  u.scales = {1.0f, 1.0f, 1.0f, 0.0f};
  u.controls = {0.0f, 1.0f, 0.8f, 0.0f};
  u.skid_colour = {0.9f, 0.1f, 0.1f, 1.0f};
  u.skid_colour2 = {0.1f, 0.2f, 0.9f, 1.0f};
  u.dry_ground = {0.0f, 0.0f, 1.0f, 0.25f};
  u.rgb_filter = {1.0f, 0.0f, 0.0f, 0.0f};
  return u;
}

std::vector<Case> cases() {
  std::vector<Case> out;
  const auto add = [&](const char* what, auto change) {
    Case c;
    c.what = what;
    // The base values go in before the change, so each case states just what sets it apart, and no
    // change leaks into the next case.
    c.uniforms = base_uniforms();
    change(c);
    out.push_back(c);
  };
  add("plain layers, macro and skids", [](Case&) {});
  add("no macro map", [](Case& c) {
    c.uniforms.controls[2] = -1.0f;
    c.colour[1] = 0.5f;
  });
  add("source-base specular", [](Case& c) { set_specular(c.uniforms, Specular::source_base); });
  add("white-control specular", [](Case& c) { set_specular(c.uniforms, Specular::white_control); });
  add("grazing gain on a tilted normal", [](Case& c) {
    c.uniforms.rgb_filter[1] = 2.0f;
    // The normal leans almost fully sideways, with a z of about 0.148, while the quad itself still
    // faces the camera.
    c.normal = math::normalize({1.0f, 0.0f, 0.15f});
  });
  add("dry ground on one layer", [](Case& c) {
    c.uniforms.dry_ground = {1.0f, 0.0f, 1.0f, 0.25f};
    c.colour[0] = 0.5f;
  });
  add("edge ground across fract(u)", [](Case& c) {
    c.uniforms.dry_ground = {2.0f, 2.0f, 1.0f, 0.25f};
    // From this origin u runs from 0.5 to 1.5 over the quad. The four columns read 0.625, 0.875,
    // 1.125 and 1.375, so the fraction wraps between the second and the third.
    c.uv = {0.5f, 0.0f};
  });
  add("world mapping facing Z", [](Case& c) { c.uniforms.controls[3] = 0.25f; });
  add("world mapping, Y wins a tie", [](Case& c) {
    c.uniforms.controls[3] = 0.25f;
    // Both components come from the same operation on the same input, so they are exactly equal
    // and the tie is a real one.
    c.normal = math::normalize({1.0f, 1.0f, 0.0f});
  });
  add("world mapping, X wins", [](Case& c) {
    c.uniforms.controls[3] = 0.25f;
    c.normal = math::normalize({1.0f, 0.0f, 0.5f});
  });
  add("softening the first layer", [](Case& c) { c.uniforms.sampling = {0.0f, 0.0f, 1.0f, 1.0f}; });
  add("softening both layers half", [](Case& c) {
    c.uniforms.sampling = {0.0f, 0.0f, 1.0f, 3.0f};
    c.uniforms.rgb_filter[0] = 0.5f;
  });
  add("no asphalt layers: no softening", [](Case& c) { c.uniforms.sampling = {0.0f, 0.0f, 1.0f, 0.0f}; });
  // The other cases leave sampling[0] as the default or set it to 0, so this one covers the view's
  // bias, which is 1 in both the camera and the fragment.
  add("samples follow the view's bias", [](Case& c) { c.uniforms.sampling[0] = 1.0f; });
  add("skids scaled and offset", [](Case& c) {
    // The largest of the first three scales is 2, so the skid maps are read log2(2) = 1 level
    // smaller; the table test adds that to the bias of its lookup.
    c.uniforms.scales = {2.0f, 1.0f, 2.0f, 0.1f};
    c.uniforms.controls[0] = 0.3f;
    c.colour[3] = 0.4f;
    c.uv1 = {0.25f, 0.5f};
  });
  add("no own skid map", [](Case& c) {
    c.uniforms.controls[1] = 0.0f;
    c.colour = {0.7f, 0.2f, 0.0f, 1.0f};
  });
  return out;
}

// A 4x4 quad centred at (cx, cy) whose uv sets span one unit over it from their origins (v
// downwards), with constant normals and colours.
quor_engine::render::mesh::Mesh case_quad(const Case& c) {
  quor_engine::render::mesh::Mesh m;
  const std::vector<math::Vec3> p{{-2, -2, 0}, {2, -2, 0}, {2, 2, 0}, {-2, 2, 0}};
  // Listed in the order of the positions, starting at the bottom left, which gets v = 1: y points
  // up in the world and v down in the image.
  const std::vector<std::array<float, 2>> corners{{0, 1}, {1, 1}, {1, 0}, {0, 0}};
  std::vector<std::array<float, 2>> uv, uv1;
  for (const auto& k : corners) {
    uv.push_back({c.uv[0] + k[0], c.uv[1] + k[1]});
    uv1.push_back({c.uv1[0] + k[0], c.uv1[1] + k[1]});
  }
  m.set_f32x3(quor_engine::render::mesh::attribute::position, p);
  // All four corners carry the same normal, and below the same colour, so interpolation cannot
  // change them and the CPU can use the case's values directly.
  m.set_f32x3(quor_engine::render::mesh::attribute::normal, std::vector<math::Vec3>(4, c.normal));
  m.set_f32x2(quor_engine::render::mesh::attribute::uv0, uv);
  m.set_f32x2(quor_engine::render::mesh::attribute::uv1, uv1);
  m.set_f32x4(quor_engine::render::mesh::attribute::colour, std::vector<std::array<float, 4>>(4, c.colour));
  m.indices = std::vector<std::uint16_t>{0, 1, 2, 0, 2, 3};
  return m;
}

TEST(TrackSurfaceShader, TheChangedInputMatchesTheCpuStepsOverATableOfFragments) {
  QUOR_GPU_OR_SKIP(owner, testing::offscreen_app({}, true, register_kinds));
  App& app = *owner;
  // The shader goes into the render world's own store, not the app's, and has to be there before
  // the screenshot builds the pipelines.
  add_shader(*testing::render(app).world().resource_mut<render::shader::Shaders>());

  const Levels first{1}, second{2}, macro{3}, skids{4};
  Surface surface;
  surface.first = testing::add_image(app, first.image());
  surface.second = testing::add_image(app, second.image());
  surface.macro_map = testing::add_image(app, macro.image());
  surface.skids = testing::add_image(app, skids.image());

  constexpr float view_bias = 1.0f;
  const auto target = testing::add_image(app, testing::target_image(64, 64, TextureFormat::Rgba8Unorm));
  // The view covers 64 units on 64 pixels, so one unit is one pixel and each quad is 4 x 4 pixels.
  // A map of 4 texels is then read at one texel per pixel, which is level 0 before bias and
  // scales.
  const quor_engine::ecs::Entity camera = testing::spawn_front_camera(app, target, 64.0f);
  // The same constant goes into each CPU fragment as view_mip_bias; if they parted, the two sides
  // would read different levels.
  app.world().insert(camera, render::view::MipBias{view_bias});

  material::StandardMaterial standard;
  // Roughness and reflectance are repeated in the Input that the CPU steps start from, so they
  // have to be changed together.
  standard.perceptual_roughness = 0.6f;
  standard.reflectance = 0.5f;
  // Both sides are drawn, so the quads do not depend on their winding to appear.
  standard.cull.reset();
  const auto table = cases();
  // Each case takes two cells, and the grid has 8 x 8 of them. The 16 cases fill 32; more than 32
  // cases would place quads outside the picture.
  ASSERT_LE(table.size() * 2, 64u);
  // The pointer refers into table, which must neither grow nor go away while the placed entries
  // are in use.
  struct Placed {
    const Case* c;
    int output;
    math::Vec3 centre;
  };
  std::vector<Placed> placed;
  for (std::size_t i = 0; i < table.size(); ++i) {
    for (int output = 1; output <= 2; ++output) {
      // Case 5 with output 2 gives cell 11, which is column 3 of row 1 and has its centre at (-4,
      // 20). The spacing of 8 leaves 4 empty units between quads, so neighbours do not touch.
      const std::size_t cell = i * 2 + static_cast<std::size_t>(output - 1);
      const math::Vec3 centre{-28.0f + 8.0f * static_cast<float>(cell % 8), 28.0f - 8.0f * static_cast<float>(cell / 8), 0.0f};
      // The cases share the four images and differ in their uniforms, so each quad gets a material
      // of its own.
      auto m = surface_material(standard, Surface{surface.first, surface.second, surface.macro_map, surface.skids, table[i].uniforms});
      m.extension->kind = "surface output " + std::to_string(output);
      testing::spawn_drawn(app, testing::add_mesh(app, case_quad(table[i])), testing::add_material(app, m),
                           quor_engine::transform::Transform{centre, {}, {1, 1, 1}}.affine());
      placed.push_back({&table[i], output, centre});
    }
  }
  const auto shot = testing::screenshot(app, target);
  ASSERT_TRUE(shot.has_value());

  // The bias stands for the whole level of detail here, because the maps are read at one texel per
  // pixel at scale 1 and the level without bias is 0.
  const auto sample = [&](Texture t, std::array<float, 2> uv, float bias) -> Vec4 {
    switch (t) {
      case Texture::first: return first.at(uv, bias);
      case Texture::second: return second.at(uv, bias);
      case Texture::macro_map: return macro.at(uv, bias);
      case Texture::skids: return skids.at(uv, bias);
    }
    return {};
  };
  for (const Placed& p : placed) {
    const Case& c = *p.c;
    for (int row = 0; row < 4; ++row) {
      for (int column = 0; column < 4; ++column) {
        // The samples sit at 0.125, 0.375, 0.625 and 0.875 of the quad, which are the centres of
        // its four pixels and also the centres of the texels at scale 1. That keeps nearest
        // sampling away from the edges between texels.
        const float du = 0.125f + 0.25f * static_cast<float>(column);
        const float dv = 0.125f + 0.25f * static_cast<float>(row);
        // v grows downwards and y upwards, so dv is taken off the top edge of the quad.
        const math::Vec3 at{p.centre.x - 2.0f + 4.0f * du, p.centre.y + 2.0f - 4.0f * dv, 0.0f};
        Fragment f;
        f.position = at;
        f.normal = c.normal;
        f.camera = {0.0f, 0.0f, 5.0f};
        f.uv = {c.uv[0] + du, c.uv[1] + dv};
        f.uv1 = {c.uv1[0] + du, c.uv1[1] + dv};
        f.colour = c.colour;
        f.view_mip_bias = view_bias;
        // The skid samples' level of detail grows with their scales (chosen so that both samples
        // have the same); the CPU lookup is told it through the bias it receives.
        const float skid_lod = std::log2(std::max({c.uniforms.scales[0], c.uniforms.scales[1], c.uniforms.scales[2]}));
        const Sample scaled = [&](Texture t, std::array<float, 2> uv, float bias) {
          return sample(t, uv, t == Texture::skids ? bias + skid_lod : bias);
        };
        // Runs the CPU version of the steps from the input the material gives the shader: a white
        // base, roughness 0.6, metallic 0, reflectance 0.5, and full occlusion and alpha.
        const Input in = modified_input(c.uniforms, f, Input{{1, 1, 1, 1}, 0.6f, 0.0f, 0.5f, 1.0f, 1.0f}, scaled);
        const std::array<float, 3> want = p.output == 1
                                              ? std::array{in.base_colour[0], in.base_colour[1], in.base_colour[2]}
                                              : std::array{in.reflectance, in.occlusion, in.layer_alpha};
        // The fourth channel carries the roughness in output 1. Output 2 has three values to show
        // and writes 1 there.
        const float fourth = p.output == 1 ? in.perceptual_roughness : 1.0f;
        const auto [x, y] = testing::pixel_of(app, camera, at);
        const auto got = testing::texel(*shot, x, y);
        for (int ch = 0; ch < 4; ++ch) {
          const float w = ch < 3 ? want[ch] : fourth;
          // The target holds 8 bits a channel from 0 to 1, so the expected value is clamped first.
          // One step of 1/255 is allowed for rounding, with a little more for float error.
          EXPECT_NEAR(static_cast<float>(got[ch]) / 255.0f, std::clamp(w, 0.0f, 1.0f), 1.0f / 255.0f + 1e-4f)
              << c.what << ", output " << p.output << ", pixel (" << column << ", " << row << ") channel " << ch;
        }
      }
    }
  }
}

// A one-texel image of one level.
quor_engine::assets::Handle<Image> texel_image(App& app, std::array<std::uint8_t, 4> texel) {
  Image out;
  out.format = TextureFormat::Rgba8Unorm;
  out.data.assign(texel.begin(), texel.end());
  return testing::add_image(app, std::move(out));
}

// A road plate facing the camera under two directional lights from the same side, and a narrow
// caster in front of it whose shadow falls on the plate's left.
struct LitScene {
  // What the CPU side needs to repeat the picture: the uniforms and map bytes as they were
  // uploaded, and the camera that turns world points into pixels.
  quor_engine::ecs::Entity camera;
  quor_engine::assets::Handle<Image> target;
  quor_engine::ecs::Entity plate;
  SurfaceUniforms uniforms;
  // With a single texel per map a lookup gives the same value at any uv and level, so lit_colour
  // can ignore both.
  std::array<std::uint8_t, 4> first{200, 150, 100, 128}, second{60, 110, 160, 100}, macro{140, 120, 90, 200};
};

// Used for the camera's exposure and again in lit_colour, so both sides scale the light alike.
constexpr float scene_ev = 0.0f;
// The light comes from +x at 45 degrees to the plate, so the cosine is about 0.707 and a shadow
// moves left by as much as its caster stands in front.
const math::Vec3 towards_light = math::normalize({1.0f, 0.0f, 1.0f});
const std::array<math::Vec3, 2> light_colours{{{0.2f, 0.2f, 0.2f}, {0.5f, 0.4f, 0.3f}}};
constexpr float ambient_brightness = 0.1f;

// shadowed is the index of the light that casts shadows, and -1 matches neither. first_light = 1
// leaves the weaker light out. The view is 8 units wide, so 64 pixels give 8 pixels to a unit.
LitScene lit_scene(App& app, int shadowed, SurfaceUniforms uniforms, std::uint32_t size = 64, int first_light = 0) {
  add_shader(*testing::render(app).world().resource_mut<render::shader::Shaders>());
  LitScene s;
  s.uniforms = uniforms;
  s.target = testing::add_image(app, testing::target_image(size, size, TextureFormat::Rgba8Unorm));
  s.camera = testing::spawn_front_camera(app, s.target, 8.0f);
  app.world().insert(s.camera, quor_engine::camera::Exposure{scene_ev});
  app.world().insert_resource(quor_engine::camera::AmbientLight{{1.0f, 1.0f, 1.0f}, ambient_brightness});
  app.world().insert_resource(quor_engine::camera::DirectionalLightShadowMapSize{512});
  for (int i = first_light; i < 2; ++i) {
    // The light looks along the direction its rays travel, which is the opposite of towards_light.
    const auto light = app.world().spawn_with(
        render::light::DirectionalLight{light_colours[static_cast<std::size_t>(i)], 1.0f, i == shadowed},
        quor_engine::transform::GlobalTransform{quor_engine::transform::Transform{}.looking_at(-towards_light, {0, 1, 0}).affine()});
    if (i == shadowed) {
      render::shadow::CascadeShadowConfig config;
      config.bounds = {10.0f, 20.0f};
      app.world().insert(light, config);
    }
  }
  // The skid map is black with full alpha; lit_colour returns the same constant for it, so the two
  // have to be changed together.
  Surface surface{texel_image(app, s.first), texel_image(app, s.second), texel_image(app, s.macro), texel_image(app, {0, 0, 0, 255}),
                  uniforms};
  material::StandardMaterial standard;
  standard.perceptual_roughness = 0.6f;
  s.plate = testing::spawn_drawn(app, testing::add_mesh(app, quor_engine::render::mesh::quad(4.0f, 4.0f)),
                                 testing::add_material(app, surface_material(standard, surface)), math::Affine{});
  // The plate is kept out of the shadow map, so the darkness on it comes from the strip and not
  // from the plate itself.
  app.world().insert(s.plate, render::shadow::NotShadowCaster{});
  material::StandardMaterial caster;
  caster.unlit = true;
  caster.cull.reset();
  // The strip stands 2 units in front of the plate at x = 0, so under the 45 degree light its
  // shadow is centred on x = -2, beside the strip as the camera sees it and not behind it.
  testing::spawn_drawn(app, testing::add_mesh(app, quor_engine::render::mesh::quad(0.5f, 4.0f)), testing::add_material(app, caster),
                       quor_engine::transform::Transform{{0.0f, 0.0f, 2.0f}}.affine());
  return s;
}

// The uniforms for the tests with a highlight. The skid map is off, and phong[0] is above zero,
// without which lit_colour counts the highlight as absent.
SurfaceUniforms highlight_uniforms() {
  SurfaceUniforms u = base_uniforms();
  u.controls[1] = 0.0f;
  u.phong = {8.0f, 0.2f, 1.0f, 1.0f};
  set_highlight(u, {true, {1.0f, 0.9f, 0.8f}, {1.0f, 0.0f, 1.0f}});
  return u;
}

// The lit colour the CPU computes at P with the engine's terms: the diffuse lobe of each light
// (the highlight turns the engine's specular off), the ambient light and the highlight.
math::Vec3 lit_colour(const LitScene& s, math::Vec3 p, std::array<float, 2> light_lit, float sun_lit) {
  // Position and camera are set here and the rest keeps the defaults of Fragment; the uvs do not
  // matter to the lookups, as each map has a single colour.
  Fragment f;
  f.position = p;
  f.camera = {0.0f, 0.0f, 5.0f};
  const auto value = [](std::array<std::uint8_t, 4> t) {
    return Vec4{t[0] / 255.0f, t[1] / 255.0f, t[2] / 255.0f, t[3] / 255.0f};
  };
  const Sample sample = [&](Texture t, std::array<float, 2>, float) {
    switch (t) {
      case Texture::first: return value(s.first);
      case Texture::second: return value(s.second);
      case Texture::macro_map: return value(s.macro);
      case Texture::skids: return Vec4{0, 0, 0, 1};
    }
    return Vec4{};
  };
  const Input in = modified_input(s.uniforms, f, Input{{1, 1, 1, 1}, 0.6f, 0.0f, 0.5f, 1.0f, 1.0f}, sample);
  const math::Vec3 base{in.base_colour[0], in.base_colour[1], in.base_colour[2]};
  const float exposure = render::light::exposure(scene_ev);
  // Both values have to be above zero. This decides which lighting the expected colour uses, so a
  // phong[0] of 0 falls back to the engine's terms even with a highlight colour set.
  const bool highlight_on = s.uniforms.phong_light[3] > 0.0f && s.uniforms.phong[0] > 0.0f;
  const math::Vec3 v = math::normalize(f.camera - p);
  math::Vec3 direct{};
  for (std::size_t i = 0; i < 2; ++i) {
    // The plain diffuse term is the base times the cosine over pi. At 45 degrees that is 0.707 /
    // 3.1416, or about 0.225 of the base for each unit of light colour.
    const math::Vec3 term = highlight_on ? base * (std::max(math::dot(f.normal, towards_light), 0.0f) / 3.14159265358979f)
                                         : material::direct_light(f.normal, v, towards_light, base, in.perceptual_roughness,
                                                                  in.metallic, in.reflectance);
    // light_lit is 0 for a light whose shadow covers the point and 1 otherwise; it takes away that
    // light's share and leaves the other's.
    direct += term * light_colours[i] * light_lit[i];
  }
  // Occlusion dims the ambient light here, but not the direct light above.
  const math::Vec3 ambient = base * ambient_brightness * in.occlusion;
  if (!highlight_on) return (direct + ambient) * exposure;
  // sun_lit darkens the highlight separately from light_lit, so a shadow from the weaker light can
  // take away its diffuse share and leave the highlight whole.
  return (direct + ambient) * exposure + highlight(s.uniforms, f, in.layer_alpha, in.occlusion, sun_lit) * exposure;
}

// Compares the three colour channels and leaves alpha out. The expected colour is clamped as the
// 8-bit target clamps it, and the margin is one step plus a little for float error.
void expect_colour(const Image& shot, std::pair<int, int> pixel, math::Vec3 want, const std::string& what) {
  const auto got = testing::texel(shot, pixel.first, pixel.second);
  const float wanted[3] = {want.x, want.y, want.z};
  for (int c = 0; c < 3; ++c) {
    EXPECT_NEAR(got[static_cast<std::size_t>(c)] / 255.0f, std::clamp(wanted[c], 0.0f, 1.0f), 1.0f / 255.0f + 1e-3f) << what << " channel " << c;
  }
}

// Light 1 is the stronger (the sun). In the caster's shadow the shadowed light gives nothing;
// the highlight darkens there only when the shadowed light is the sun.
TEST(TrackSurfaceShader, TheHighlightFollowsTheStrongestLightAndOnlyItsShadowDarkensIt) {
  // The expectations below take light 1 as the sun. If the constants changed that order, the test
  // stops here instead of failing in the colours.
  ASSERT_EQ(sun({light_colours[0], light_colours[1]}), 1u);
  for (const int shadowed : {1, 0}) {
    // Each round has an app of its own, so the lights and shadows of the first do not stay in the
    // second picture.
    QUOR_GPU_OR_SKIP(owner, testing::offscreen_app({}, true, register_kinds));
    App& app = *owner;
    const LitScene s = lit_scene(app, shadowed, highlight_uniforms());
    const auto shot = testing::screenshot(app, s.target);
    ASSERT_TRUE(shot.has_value());
    // At 8 pixels to a unit, pixel centres lie at odd multiples of 0.0625, so the chosen points
    // fall on them. This one is near the middle of the shadow at x = -2 and the next is well clear
    // of it.
    const math::Vec3 in_shadow{-2.0625f, 0.0625f, 0.0f};
    const math::Vec3 in_light{2.4375f, 0.0625f, 0.0f};
    std::array<float, 2> lit{1.0f, 1.0f};
    // Starts with both lights reaching the point and removes the one that casts the shadow.
    lit[static_cast<std::size_t>(shadowed)] = 0.0f;
    const std::string what = shadowed == 1 ? "the sun shadowed" : "the weaker light shadowed";
    expect_colour(*shot, testing::pixel_of(app, s.camera, in_light), lit_colour(s, in_light, {1.0f, 1.0f}, 1.0f), what + ", lit");
    // The last argument differs between the rounds: 0 when the sun is shadowed, 1 when the weaker
    // light is. An implementation that darkened the highlight by any shadow would fail the second
    // round.
    expect_colour(*shot, testing::pixel_of(app, s.camera, in_shadow), lit_colour(s, in_shadow, lit, shadowed == 1 ? 0.0f : 1.0f),
                  what + ", in the shadow");
  }
}

// Without the highlight the changed input is lit by the engine's own terms: the plate reads
// what the CPU lighting reference gives for the changed roughness and reflectance.
TEST(TrackSurfaceShader, WithoutTheHighlightTheChangedInputIsLitAsTheEngineLightsIt) {
  QUOR_GPU_OR_SKIP(owner, testing::offscreen_app({}, true, register_kinds));
  SurfaceUniforms u = base_uniforms();
  u.controls[1] = 0.0f;
  set_specular(u, Specular::source_base);
  u.dry_ground = {2.0f, 0.0f, 1.0f, 0.25f};
  u.rgb_filter[1] = 2.0f;
  // With -1 neither light casts a shadow, so the expected colours below count both lights in full.
  const LitScene s = lit_scene(*owner, -1, u);
  const auto shot = testing::screenshot(*owner, s.target);
  ASSERT_TRUE(shot.has_value());
  // The engine's specular term depends on the direction to the camera, so three points with
  // different view angles test more than one would.
  for (const math::Vec3 p : {math::Vec3{-3.0625f, 1.0625f, 0.0f}, math::Vec3{2.4375f, -0.5625f, 0.0f}, math::Vec3{3.8125f, 3.8125f, 0.0f}}) {
    expect_colour(*shot, testing::pixel_of(*owner, s.camera, p), lit_colour(s, p, {1.0f, 1.0f}, 1.0f),
                  "plate at " + std::to_string(p.x) + ", " + std::to_string(p.y));
  }
}

// The specular modes: WhiteControl draws exactly as Off; SourceBase (the layer's alpha is below
// 1) differs. Phong 0 keeps the engine's specular: the plate reads brighter than with the
// highlight's diffuse-only lighting and no highlight.
TEST(TrackSurfaceShader, WhiteControlDrawsAsOffAndPhongZeroKeepsTheEngineSpecular) {
  // The pictures are collected by name and compared at the end, so each can be set against the one
  // with the mode off.
  std::map<std::string, Image> shots;
  const auto draw = [&](const std::string& name, SurfaceUniforms u) {
    // A skip or a failed ASSERT in here leaves the lambda and not the test, so the picture is then
    // simply absent from the map.
    QUOR_GPU_OR_SKIP(owner, testing::offscreen_app({}, true, register_kinds));
    const LitScene s = lit_scene(*owner, -1, u);
    const auto shot = testing::screenshot(*owner, s.target);
    ASSERT_TRUE(shot.has_value());
    shots.emplace(name, *shot);
  };
  SurfaceUniforms u = base_uniforms();
  u.controls[1] = 0.0f;
  for (const auto& [name, mode] : {std::pair{"off", Specular::off}, std::pair{"white", Specular::white_control},
                                   std::pair{"source", Specular::source_base}}) {
    set_specular(u, mode);
    draw(name, u);
  }
  // The loop ends with the source-based mode in u. It is set back to off, so the next two pictures
  // differ from the first in their highlight settings alone.
  set_specular(u, Specular::off);
  set_highlight(u, {true, {1.0f, 0.9f, 0.8f}, {1.0f, 0.0f, 1.0f}});
  // The highlight is switched on with a colour, but phong[0] is 0, so the picture has to stay the
  // same as the one with the mode off.
  u.phong = {0.0f, 0.2f, 1.0f, 1.0f};
  draw("phong 0", u);
  u.phong[0] = 8.0f;
  draw("highlight", u);
  // Stops when a picture is missing, for instance without a device, because at() would throw on an
  // absent name.
  if (shots.size() != 5) return;
  // Equality here is byte for byte, without a tolerance, although the pictures come from separate
  // apps: the modes must lead to the same result, not to a similar one.
  EXPECT_EQ(shots.at("off").data, shots.at("white").data);
  EXPECT_NE(shots.at("off").data, shots.at("source").data);
  EXPECT_EQ(shots.at("off").data, shots.at("phong 0").data);
  EXPECT_NE(shots.at("off").data, shots.at("highlight").data);
}

// The road plate under the sun alone, its shadow cast by the caster, with the highlight on.
TEST(TrackSurfaceShader, ARoadPlateUnderAShadowedSunMatchesItsGolden) {
  QUOR_GPU_OR_SKIP(owner, testing::offscreen_app({}, true, register_kinds));
  SurfaceUniforms u = highlight_uniforms();
  set_specular(u, Specular::source_base);
  u.dry_ground = {2.0f, 0.0f, 1.0f, 0.25f};
  // The second 1 leaves out the weaker light, and the first lets the remaining one cast the
  // shadow. At 128 pixels over 8 units the picture has 16 pixels to a unit, twice as fine as in
  // the other tests.
  const LitScene s = lit_scene(*owner, 1, u, 128, 1);
  const auto shot = testing::screenshot(*owner, s.target);
  ASSERT_TRUE(shot.has_value());
  // The check returns a description of the difference, and an empty string when the picture
  // matches.
  const std::string diff = testing::check_golden("track_surface_road", *shot);
  EXPECT_TRUE(diff.empty()) << diff;
}

}  // namespace
