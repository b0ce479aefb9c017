// The wheel blur hull on a device: what it draws over a patterned backdrop against a CPU
// reference of its fragment steps, read from the same backdrop drawn without it.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <optional>
#include <numbers>

#include "quor_app/graphics/wheel_exposure.hpp"
#include "quor_base/result.hpp"
#include "quor_engine/render/resources/shader.hpp"
#include "quor_engine/render/testing/render_harness.hpp"
#include "quor_engine/scene/camera.hpp"
#include "quor_engine/scene/transform.hpp"

// The software device keeps driver allocations past the end of these runs (the transmissive
// phase's per-frame bindings are under review); the dbus leak is the platform audio's, as elsewhere.
extern "C" const char* __lsan_default_suppressions() { return "leak:libvulkan_lvp.so\nleak:libdbus-1.so\n"; }

namespace {

namespace we = quor_app::wheel_exposure;
namespace material = quor_engine::render::material;
namespace render = quor_engine::render;
namespace testing = quor_engine::render::testing;
namespace mesh = quor_engine::render::mesh;
namespace math = quor_engine::math;
using quor_engine::App;
using quor_engine::image::Image;
using quor_engine::image::SamplerFilter;
using quor_engine::image::TextureFormat;

constexpr int size = 64;
// The reference uses this one scale at every depth, with no perspective divide, so the backdrop at
// z = 0 and the cap at z = 1.1 line up pixel for pixel.
constexpr float pixels_per_unit = 16.0f;  // the front camera 4 units tall on 64 rows
// Needed only for the angle between the hull's axis and the line of sight; it has to agree with
// where the front camera stands.
constexpr math::Vec3 eye{0.0f, 0.0f, 5.0f};

// Passed to the harness as a setup step, so the hull's material extension is known before a scene
// uses it. An existing registry is kept and added to.
void register_kinds(App& app) {
  auto& kinds = app.world().insert_resource_if_absent<material::Kinds>();
  quor_base::must(kinds.add(we::extension()));
}

// An 8 x 8 pattern of distinct colours, drawn texel for texel.
Image pattern() {
  Image out;
  out.width = 8;
  out.height = 8;
  out.format = TextureFormat::Rgba8Unorm;
  out.sampler.mag = out.sampler.min = out.sampler.mipmap = SamplerFilter::nearest;
  for (int y = 0; y < 8; ++y) {
    for (int x = 0; x < 8; ++x) {
      // Red tells the column and green the row, from 10 up to 30 * 7 + 10 = 220, which still fits
      // a byte; blue alternates like a chessboard. A sample from the wrong place therefore shows
      // up as a wrong colour.
      out.data.insert(out.data.end(), {static_cast<std::uint8_t>(30 * x + 10), static_cast<std::uint8_t>(30 * y + 10),
                                       static_cast<std::uint8_t>((x + y) % 2 == 0 ? 220 : 40), 255});
    }
  }
  return out;
}

// With `w` at 1 the point is moved by the translation; with 0 it is treated as a direction and
// only turned and scaled. There is no divide by the resulting w, so the matrix has to be affine.
math::Vec3 apply(const math::Mat4& m, math::Vec3 p, float w = 1.0f) {
  const math::Vec4 v = m * math::Vec4{p.x, p.y, p.z, w};
  return {v.x, v.y, v.z};
}

float smoothstep(float a, float b, float x) {
  const float t = std::clamp((x - a) / (b - a), 0.0f, 1.0f);
  return t * t * (3.0f - 2.0f * t);
}

// The weight of angle `a` under a Gaussian wrapped round the circle. A narrow one is summed
// directly over three neighbouring turns, a wide one through its cosine series. The two forms
// differ by a factor that depends on sigma alone; the caller divides by the sum of weights at one
// sigma, so it cancels. Sigma must be above 0.
float wrapped_gaussian(float a, float sigma) {
  constexpr float two_pi = 6.2831855f;
  if (sigma <= 1.0f) {
    const float t0 = a / sigma, t1 = (a + two_pi) / sigma, t2 = (a - two_pi) / sigma;
    return std::exp(-0.5f * t0 * t0) + std::exp(-0.5f * t1 * t1) + std::exp(-0.5f * t2 * t2);
  }
  float sum = 1.0f;
  // Eight terms are plenty here: with sigma above 1 the last is below exp(-32).
  for (int k = 1; k <= 8; ++k) sum += 2.0f * std::exp(-0.5f * k * k * sigma * sigma) * std::cos(k * a);
  // Cutting off the series and rounding can leave a value just under 0, which is no use as a
  // weight.
  return std::max(sum, 0.0f);
}

// The scene copy read as the shader's linear sampler reads it at a framebuffer position.
std::array<float, 3> bilinear(const Image& scene, float px, float py) {
  // Texel centres lie at half positions: 10.5 reads texel 10 alone, and 11.0 mixes texels 10 and
  // 11 equally.
  const float x = px - 0.5f, y = py - 0.5f;
  const int x0 = static_cast<int>(std::floor(x)), y0 = static_cast<int>(std::floor(y));
  const float fx = x - x0, fy = y - y0;
  const auto at = [&](int i, int j) {
    // Neighbours beyond the border repeat the edge texel.
    i = std::clamp(i, 0, size - 1);
    j = std::clamp(j, 0, size - 1);
    const auto t = testing::texel(scene, i, j);
    return std::array<float, 3>{t[0] / 255.0f, t[1] / 255.0f, t[2] / 255.0f};
  };
  std::array<float, 3> out{};
  for (int k = 0; k < 3; ++k) {
    const float top = at(x0, y0)[k] * (1 - fx) + at(x0 + 1, y0)[k] * fx;
    const float bottom = at(x0, y0 + 1)[k] * (1 - fx) + at(x0 + 1, y0 + 1)[k] * fx;
    out[k] = top * (1 - fy) + bottom * fy;
  }
  return out;
}

// The fragment steps at pixel (px, py) of a hull cap at depth `z`: none where it discards.
// `covered` tells the pixels something lies in front of the hull in (the prepass's depth).
std::optional<std::array<float, 3>> reference(const Image& scene, const math::Mat4& world, float swept, bool gaussian,
                                              int px, int py, float z,
                                              const std::function<bool(int, int)>& covered = {}) {
  // This limit and the 0.2 for `facing` are the lower ends of the two fades further down, so the
  // blur starts from nothing with no visible step.
  if (swept < 0.01f) return std::nullopt;
  const math::Vec3 p{(px + 0.5f - size / 2.0f) / pixels_per_unit, (size / 2.0f - (py + 0.5f)) / pixels_per_unit, z};
  const math::Vec3 axis = math::normalize(apply(world, {0, 1, 0}, 0.0f));
  // The absolute value makes both caps count alike, whichever way the axis points.
  const float facing = std::fabs(math::dot(axis, math::normalize(eye - p)));
  if (facing < 0.2f) return std::nullopt;
  const math::Affine affine{{apply(world, {1, 0, 0}, 0), apply(world, {0, 1, 0}, 0), apply(world, {0, 0, 1}, 0)},
                            apply(world, {0, 0, 0})};
  // The sweep is a turn about the hull's own y axis, so the point goes into the hull's frame, is
  // turned there and is brought back for each sample.
  const math::Vec3 local = math::inverse(affine).transform_point(p);
  // A sweep of more than a full turn is held to one turn, so no part of the circle is taken twice.
  const float span = std::min(swept, 6.2831855f);
  std::array<float, 3> sum{};
  float weights = 0.0f;
  for (int i = 0; i < 64; ++i) {
    // Samples sit in the middle of 64 equal slices, evenly on both sides of 0. A quarter turn runs
    // from about -0.773 to 0.773 rad.
    const float a = ((i + 0.5f) / 64.0f - 0.5f) * span;
    const float c = std::cos(a), s = std::sin(a);
    const math::Vec3 q = affine.transform_point({c * local.x - s * local.z, local.y, s * local.x + c * local.z});
    const float sx = q.x * pixels_per_unit + size / 2.0f, sy = size / 2.0f - q.y * pixels_per_unit;
    // A sample outside the picture is left out together with its weight, so it does not darken the
    // average. The check also keeps the indices given to `covered` in range.
    if (sx < 0 || sy < 0 || sx >= size || sy >= size) continue;
    if (covered && covered(static_cast<int>(sx), static_cast<int>(sy))) continue;
    // With sigma at a sixth of the sweep, the ends of a sweep of up to one turn lie three sigma
    // from the middle.
    const float w = gaussian ? wrapped_gaussian(a, swept / 6.0f) : 1.0f;
    const auto colour = bilinear(scene, sx, sy);
    for (int k = 0; k < 3; ++k) sum[k] += w * colour[k];
    weights += w;
  }
  // If every sample was left out there is nothing to average. Written this way round, the test
  // also catches a NaN.
  if (!(weights > 0.0f)) return std::nullopt;
  const auto own = testing::texel(scene, px, py);
  // Full strength needs a sweep of at least 0.15 rad and a `facing` of at least 0.4; a `facing` of
  // 0.3 gives half.
  const float amount = smoothstep(0.01f, 0.15f, swept) * smoothstep(0.2f, 0.4f, facing);
  std::array<float, 3> out{};
  for (int k = 0; k < 3; ++k) out[k] = own[k] / 255.0f + (sum[k] / weights - own[k] / 255.0f) * amount;
  return out;
}

// What a test needs to change the sweep and shoot again. It holds a reference to the app, so the
// app has to outlive it.
struct Scene {
  App& app;
  quor_engine::assets::Handle<Image> target;
  math::Mat4 world;
  quor_engine::assets::Handle<material::StandardMaterial> hull;

  // Replaces only the controls uniform of the hull's material, so shots before and after differ in
  // nothing but the blur. The material must already carry its extension.
  void sweep(float angle, bool gaussian) {
    auto& m = *app.world().resource_mut<quor_engine::assets::Assets<material::StandardMaterial>>()->get_mut(hull);
    m.extension->uniforms[we::binding::controls] = we::controls_bytes({gaussian, angle});
  }
};

// A patterned backdrop at z = 0 seen from the front, and a hull of radius 1.2 in front of it
// placed by `world` (its axis the local y).
Scene scene(App& app, const math::Mat4& world, bool prepass = false) {
  // The hull's fragment shader goes into the render world before the first frame that draws the
  // hull.
  testing::render(app).world().resource_mut<render::shader::Shaders>()->insert(
      we::fragment_shader, {std::string(we::shader_label), render::shader::Stage::fragment, we::fragment_text()});
  // A target without sRGB encoding: stored codes are the plain values times 255, so the reference
  // can mix and compare them without conversion.
  const auto target = testing::add_image(app, testing::target_image(size, size, TextureFormat::Rgba8Unorm));
  const auto camera = testing::spawn_front_camera(app, target, 4.0f);
  if (prepass) app.world().insert(camera, quor_engine::camera::DepthPrepass{});
  material::StandardMaterial backdrop;
  backdrop.unlit = true;
  backdrop.base_colour_texture = testing::add_image(app, pattern());
  testing::spawn_drawn(app, testing::add_mesh(app, mesh::quad(2.0f, 2.0f)), testing::add_material(app, backdrop), math::Affine{});
  // The material is given the same matrix the mesh is placed with below. The two must agree, or
  // the sweep would turn about a different axis from the one drawn.
  const auto hull = testing::add_material(app, we::hull_material(world));
  math::Affine placed{{apply(world, {1, 0, 0}, 0), apply(world, {0, 1, 0}, 0), apply(world, {0, 0, 1}, 0)}, apply(world, {0, 0, 0})};
  testing::spawn_drawn(app, testing::add_mesh(app, we::cylinder(1.2f, 0.1f)), hull, placed);
  return {app, target, world, hull};
}

// The hull's axis towards the camera, its front cap at z = 1.1.
math::Mat4 facing_world() {
  // Local y goes to +z and local z to -y, a quarter turn about x that keeps the frame
  // right-handed. The centre is at z = 1, and the half width of 0.1 puts the cap at 1.1.
  math::Mat4 m;
  m.columns[1] = {0, 0, 1, 0};
  m.columns[2] = {0, -1, 0, 0};
  m.columns[3] = {0, 0, 1, 1};
  return m;
}

TEST(WheelExposureGpu, TheBlurOverThePatternIsTheCpuReferenceWithinTwoSteps) {
  QUOR_GPU_OR_SKIP(owner, testing::offscreen_app({}, true, register_kinds));
  App& app = *owner;
  Scene s = scene(app, facing_world());
  // Taken before any sweep is set, this shot plays the part of the scene copy in the reference.
  const auto still = testing::screenshot(app, s.target);
  ASSERT_TRUE(still.has_value());

  s.sweep(0.005f, false);
  const auto tiny = testing::screenshot(app, s.target);
  ASSERT_TRUE(tiny.has_value());
  EXPECT_EQ(tiny->data, still->data) << "below 0.01 rad the hull draws nothing";

  struct Case {
    float angle;
    bool gaussian;
  };
  // A quarter turn with Gaussian weights (sigma about 0.26), then a whole turn with equal weights,
  // so both kinds of weighting are compared.
  for (const Case c : {Case{std::numbers::pi_v<float> / 2.0f, true}, Case{6.2831855f, false}}) {
    s.sweep(c.angle, c.gaussian);
    const auto shot = testing::screenshot(app, s.target);
    ASSERT_TRUE(shot.has_value());
    int checked = 0, changed = 0, worst = 0;
    for (int py = 0; py < size; ++py) {
      for (int px = 0; px < size; ++px) {
        const float x = (px + 0.5f - size / 2.0f) / pixels_per_unit, y = (size / 2.0f - (py + 0.5f)) / pixels_per_unit;
        if (std::hypot(x, y) > 1.1f) continue;  // well inside the cap
        const auto want = reference(*still, s.world, c.angle, c.gaussian, px, py, 1.1f);
        // The cap faces the camera nearly straight on here, so the reference has to give a colour
        // at each of these pixels.
        ASSERT_TRUE(want.has_value());
        const auto got = testing::texel(*shot, px, py);
        for (int k = 0; k < 3; ++k) {
          worst = std::max(worst, std::abs(static_cast<int>(got[k]) - static_cast<int>(std::lround((*want)[k] * 255.0f))));
        }
        changed += got != testing::texel(*still, px, py);
        ++checked;
      }
    }
    // A disc of radius 1.1 covers about 973 pixels (17.6 pixels squared, times pi); the bound
    // shows that the loop really looked at them.
    EXPECT_GT(checked, 900);
    EXPECT_GT(changed, checked / 2) << c.angle << ": the pattern is smeared";
    EXPECT_LE(worst, 2) << c.angle;
  }
}

// No point of this hull is more than 0.1 above or below the eye's height or nearer to it than 2.8,
// so `facing` stays below 0.04. That is under the limit of 0.2 even at a full turn, and the
// picture must not change by a single byte.
TEST(WheelExposureGpu, AnEdgeOnHullDrawsNothing) {
  QUOR_GPU_OR_SKIP(owner, testing::offscreen_app({}, true, register_kinds));
  App& app = *owner;
  math::Mat4 edge_on;  // the axis up, across the view
  edge_on.columns[3] = {0, 0, 1, 1};
  Scene s = scene(app, edge_on);
  const auto still = testing::screenshot(app, s.target);
  ASSERT_TRUE(still.has_value());
  s.sweep(6.2831855f, false);
  const auto shot = testing::screenshot(app, s.target);
  ASSERT_TRUE(shot.has_value());
  EXPECT_EQ(shot->data, still->data);
}

// The still picture contains the plate too, so a blur that read it blindly would pull white into
// the hull. Two references are compared, one that skips the plate's pixels and one that takes them
// in, and the device has to match the first.
TEST(WheelExposureGpu, AForegroundPlateInThePrepassIsNotSmearedIntoTheHull) {
  QUOR_GPU_OR_SKIP(owner, testing::offscreen_app({}, true, register_kinds));
  App& app = *owner;
  Scene s = scene(app, facing_world(), true);
  // A white plate in front of the hull's upper part: x -1.5 .. 1.5, y 0.5 .. 1.5, so pixel
  // columns 8 to 55 and rows 8 to 23.
  material::StandardMaterial white;
  white.unlit = true;
  testing::spawn_drawn(app, testing::add_mesh(app, mesh::quad(1.5f, 0.5f)), testing::add_material(app, white),
                       quor_engine::transform::Transform::from_translation({0.0f, 1.0f, 2.0f}).affine());
  const auto still = testing::screenshot(app, s.target);
  ASSERT_TRUE(still.has_value());
  // The plate's pixels as half-open ranges: 1.5 units are 24 pixels either side of column 32, and
  // y from 1.5 to 0.5 is rows 8 up to 24.
  const auto covered = [](int x, int y) { return x >= 8 && x < 56 && y >= 8 && y < 24; };
  s.sweep(6.2831855f, false);
  const auto shot = testing::screenshot(app, s.target);
  ASSERT_TRUE(shot.has_value());
  int checked = 0, worst = 0, whiter = 0;
  // Starts below the plate's last row, 23, so the plate itself is not among the compared pixels.
  for (int py = 26; py < size; ++py) {
    for (int px = 0; px < size; ++px) {
      const float x = (px + 0.5f - size / 2.0f) / pixels_per_unit, y = (size / 2.0f - (py + 0.5f)) / pixels_per_unit;
      if (std::hypot(x, y) > 1.1f) continue;
      const auto want = reference(*still, s.world, 6.2831855f, false, px, py, 1.1f, covered);
      const auto smeared = reference(*still, s.world, 6.2831855f, false, px, py, 1.1f);
      if (!want || !smeared) continue;
      const auto got = testing::texel(*shot, px, py);
      for (int k = 0; k < 3; ++k) {
        worst = std::max(worst, std::abs(static_cast<int>(got[k]) - static_cast<int>(std::lround((*want)[k] * 255.0f))));
      }
      // Blue is compared because the pattern's is at most 220 against the plate's 255. A gap of
      // more than 4 codes means that a pixel within 2 of the right value cannot also be within 2
      // of the smeared one.
      whiter += std::lround((*smeared)[2] * 255.0f) > std::lround((*want)[2] * 255.0f) + 4;
      ++checked;
    }
  }
  // Fewer pixels than in the first test, as only the part of the cap below the plate is looked at.
  EXPECT_GT(checked, 200);
  EXPECT_GT(whiter, checked / 4) << "the plate would lighten the smear if it were taken in";
  EXPECT_LE(worst, 2);
  // Column 32, row 12 lies inside the plate, which has to stay pure white with the hull behind it
  // at full sweep.
  EXPECT_EQ(testing::texel(*shot, size / 2, 12), (std::array<std::uint8_t, 4>{255, 255, 255, 255})) << "the plate stays";
}

}  // namespace
