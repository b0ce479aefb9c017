// The front-end material on a device: a lit box of each family against a CPU function of the
// material's vertex and fragment maths, props drawn over what lies in front of them, and an sRGB
// cube read as the bytes it stores.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>

#include "quor_app/osd/front_end_art/fe3d.hpp"
#include "quor_app/osd/front_end_art/lights.hpp"
#include "quor_base/result.hpp"
#include "quor_engine/render/testing/render_harness.hpp"

namespace {

namespace fe3d = quor_app::fe3d;
namespace testing = quor_engine::render::testing;
namespace mesh = quor_engine::render::mesh;
using quor_engine::App;
using quor_engine::image::Image;
using quor_engine::image::TextureFormat;
using quor_engine::math::Vec3;

// Each test builds an offscreen app through setup, spawns meshes with fe3d materials, takes one
// screenshot and compares single pixels with values worked out on the CPU. In the box test,
// pixel_of picks a pixel, on_plane recovers the exact world point under its centre, shade repeats
// the material's maths there and over_black turns the result into stored codes. The same Values,
// Constants and texel bytes must reach both the material and shade, or the two sides describe
// different surfaces. The other two tests cover draw order, images that have not arrived and the
// plug-in's registration rules.
constexpr int size = 128;
// The boxes are laid out to fit this height: their centres sit at y 1.2 and -1.2, and a turned
// unit box reaches at most 0.87 from its centre, so 2.07 stays within 2.5.
constexpr float view_height = 5.0f;

void setup(App& app) { quor_base::must(fe3d::plugin(app)); }

// All four texels are equal, so neither the uv nor the filtering changes what is read, and shade
// can use one constant per image.
Image flat(std::array<std::uint8_t, 4> texel, TextureFormat format) {
  Image out;
  out.format = format;
  out.width = out.height = 2;
  for (int i = 0; i < 4; ++i) out.data.insert(out.data.end(), texel.begin(), texel.end());
  return out;
}

// One texel per face: flat gives 16 bytes for its 2x2 picture, the resize keeps the first 4, and
// the five further layers bring it to 24. As the six faces are equal, the reflection's direction
// does not affect the result, only its strength.
Image uniform_cube(std::array<std::uint8_t, 4> texel) {
  Image out = flat(texel, TextureFormat::Rgba8UnormSrgb);
  out.width = out.height = 1;
  out.data.resize(4);
  out.layers = 6;
  out.dimension = quor_engine::image::Dimension::cube;
  for (int i = 1; i < 6; ++i) out.data.insert(out.data.end(), texel.begin(), texel.end());
  return out;
}

Vec3 v3(const std::array<float, 4>& r) { return {r[0], r[1], r[2]}; }
float sat(float x) { return std::clamp(x, 0.0f, 1.0f); }
Vec3 sat(Vec3 v) { return {sat(v.x), sat(v.y), sat(v.z)}; }
Vec3 mix(Vec3 a, Vec3 b, float t) { return a + (b - a) * t; }
// The code divided by 255 with no sRGB decoding: 180 gives 0.706, where a decoded read would give
// about 0.456.
float stored(std::uint8_t code) { return static_cast<float>(code) / 255.0f; }
// The sRGB curve from stored to linear, so 0.5 becomes about 0.214. Clamping first keeps sums
// above 1 or below 0 out of the power.
float decode(float x) {
  x = sat(x);
  return x <= 0.04045f ? x / 12.92f : std::pow((x + 0.055f) / 1.055f, 2.4f);
}

// The alphas have different jobs in shade: dirt's sets how much dirt covers, pattern's dims the
// specular, diffuse's multiplies the opacity, and env's is not read.
struct Sampled {
  std::array<float, 4> env, dirt, pattern, diffuse;  // stored values
};

// The material's fragment maths for one point: n the world normal, object_normal the mesh's,
// v towards the eye, bounds the interpolated vector. Returns linear colour and alpha.
std::array<float, 4> shade(const fe3d::Values& m, const fe3d::Constants& k, Vec3 n, Vec3 v, Vec3 bounds, const Sampled& s) {
  // The family number travels as a float, so a half is added before truncation to make 2.9999 come
  // out as 2.
  const int family = static_cast<int>(m.a[1] + 0.5f);
  n = quor_engine::math::normalize(n);
  // v must already be of unit length, as only n is normalised here.
  const float nv = dot(v, n);
  // Rounding can push nv just past 1, and a negative base with a fractional exponent would give
  // NaN, hence the max. With nv negative the power can exceed 1, hence the outer clamp.
  const float fresnel_term = sat(std::pow(std::max(1.0f - nv, 0.0f), m.b[2]));
  // This is the negative of the mirrored eye direction, which is why the highlights below use -r.
  // With n (0,0,1) and v (0.6,0,0.8), nv is 0.8, r is (0.6,0,-0.8) and -r is (-0.6,0,0.8).
  const Vec3 r = v - n * (2.0f * nv);
  Vec3 refl{std::pow(std::max(s.env[0], 1e-6f), k.ref_min_gamma[3]), std::pow(std::max(s.env[1], 1e-6f), k.ref_min_gamma[3]),
            std::pow(std::max(s.env[2], 1e-6f), k.ref_min_gamma[3])};
  refl = refl * k.ref_max_scale[3];
  // b[0] is the reflection strength seen head on and b[1] the strength at a grazing angle. With
  // 0.1 and 0.7, a fresnel term of 0.5 gives 0.4.
  const float f = sat(m.b[0] + fresnel_term * (m.b[1] - m.b[0]));
  const auto highlight = [&](const std::array<float, 4>& dir) { return std::pow(sat(dot(v3(dir), -r)), m.b[3]); };
  Vec3 specular = refl * f + v3(k.d1colss) * (highlight(k.d1dirds) * m.a[3] * k.d1colss[3]) +
                  v3(k.d2colss) * (highlight(k.d2dirds) * m.a[3] * k.d2colss[3]) + v3(k.d3col) * (highlight(k.d3dir) * m.a[3] * k.d1colss[3]);
  Vec3 lit = v3(k.ambient) + v3(k.d1colss) * (sat(dot(v3(k.d1dirds), n)) * k.d1dirds[3]) +
             v3(k.d2colss) * (sat(dot(v3(k.d2dirds), n)) * k.d2dirds[3]) + v3(k.d3col) * (sat(dot(v3(k.d3dir), n)) * 6.0f);
  // a[2] pulls the light sum towards 1 from either side, as the sum is not clamped: at 0.1, a sum
  // of 0.4 becomes 0.46 and one of 1.5 becomes 1.45.
  lit = lit + (Vec3{1, 1, 1} - lit) * m.a[2];
  const Vec3 c = v3(m.colour);
  // The sums so far are in stored (display) space, so colour is decoded here, once, as the last
  // step. Alpha is clamped but not decoded.
  const auto out = [](Vec3 x, float a) { return std::array<float, 4>{decode(x.x), decode(x.y), decode(x.z), sat(a)}; };
  // Family 0 reads neither dirt, pattern nor diffuse and has no glow.
  if (family == 0) return out(c * lit + specular, m.colour[3]);
  if (family == 3) {
    const Vec3 t = v3(s.diffuse) * c;
    return out(t * lit + specular, s.diffuse[3] * m.colour[3]);
  }
  const float dirt_amount = s.dirt[3] * k.glowdirtpattern[1];
  float pattern_spec = 1.0f;
  Vec3 tint{1, 1, 1};
  // Families 2 and 4 add the pattern to what family 1 does. Family 1 keeps the neutral values
  // above, a factor of 1 and a white tint.
  if (family == 2 || family == 4) {
    // A level of 0 leaves the specular whole and a level of 1 scales it by the pattern's alpha. At
    // level 0.7 and alpha 0.588 the factor is about 0.71.
    pattern_spec = k.glowdirtpattern[2] * (s.pattern[3] - 1.0f) + 1.0f;
    tint = mix({1, 1, 1}, v3(s.pattern), k.glowdirtpattern[2] * m.d[0]);
  }
  // Dirt dulls the specular by the same product that blends the base colour towards dirt below: an
  // amount of 0.5 with c[1] at 0.6 leaves 0.7 of the specular and mixes in 0.3 of the dirt.
  specular = specular * (pattern_spec * (1.0f - dirt_amount * m.c[1]));
  const Vec3 base = mix(tint * c, v3(s.dirt), dirt_amount * m.c[1]);
  const Vec3 lit_colour = base * lit + specular;
  // The glow is strongest where the bounds vector is zero and fades with its squared length: a
  // length of 1 leaves 0.67, and from a squared length of about 3.03 nothing is left.
  const float g = 1.0f - sat(dot(bounds, bounds) * 0.33f);
  // The glow starts from the plain colour, without tint or light, and keeps a quarter of the
  // specular already dulled above. Dirt weakens it through its own factor, c[2].
  const Vec3 glow = c * (g * (1.0f - dirt_amount * m.c[2]) * k.glowdirtpattern[0]) + specular * 0.25f;
  return out(sat(mix(lit_colour, glow, m.a[0])), m.colour[3]);
}

// What the target shows of a colour blended over opaque black.
std::array<std::uint8_t, 3> over_black(const std::array<float, 4>& c) {
  return {testing::srgb_code(c[0] * c[3]), testing::srgb_code(c[1] * c[3]), testing::srgb_code(c[2] * c[3])};
}

// Returns the largest error of the three colour channels, so one bad channel cannot be averaged
// away. Alpha is not compared.
int difference(const Image& shot, std::pair<int, int> pixel, std::array<std::uint8_t, 3> want) {
  const auto got = testing::texel(shot, pixel.first, pixel.second);
  int worst = 0;
  for (int k = 0; k < 3; ++k) worst = std::max(worst, std::abs(int{got[k]} - int{want[k]}));
  return worst;
}

// The world point at a pixel's centre on the plane through `on` with normal `n` (the camera
// looks down -Z orthographically, so a pixel's ray is (x, y) fixed).
Vec3 on_plane(App& app, quor_engine::ecs::Entity camera, std::pair<int, int> pixel, Vec3 on, Vec3 n) {
  // The camera entity must carry a CameraView, since the pointer is used without a test.
  const auto* v = app.world().get<quor_engine::render::view::CameraView>(camera);
  const auto clip = [&](Vec3 p) { return v->clip_from_world * quor_engine::math::Vec4{p.x, p.y, p.z, 1.0f}; };
  // Without perspective the mapping is linear, so the images of the origin and of the unit x and y
  // points give its offset and scale per axis. There is no division by w.
  const auto o = clip({0, 0, 0}), ex = clip({1, 0, 0}), ey = clip({0, 1, 0});
  // The half moves to the pixel's centre: pixel 0 of 128 gives -0.992. The target must be size by
  // size, so this does not serve the 64 pixel target of the next test.
  const float px = (static_cast<float>(pixel.first) + 0.5f) / size * 2.0f - 1.0f;
  const float py = (static_cast<float>(pixel.second) + 0.5f) / size * 2.0f - 1.0f;
  const float x = (px - o.x) / (ex.x - o.x);
  const float y = (py - o.y) / (ey.y - o.y);
  // Solves the plane's equation for z, so n.z must not be 0. The box test passes only normals with
  // n.z of at least 0.3.
  const float z = on.z - (n.x * (x - on.x) + n.y * (y - on.y)) / n.z;
  return {x, y, z};
}

quor_engine::math::Affine turned(Vec3 at) {
  // About x by 0.5 and about y by 0.6 radians: three faces face the camera.
  const auto q = quor_engine::math::Quat::from_axis_angle({0, 1, 0}, 0.6f) * quor_engine::math::Quat::from_axis_angle({1, 0, 0}, 0.5f);
  quor_engine::math::Affine a;
  // The columns are the rotated axes, of unit length and at right angles, so a dot product with
  // each one undoes the rotation. The box test depends on that.
  a.columns = {q * Vec3{1, 0, 0}, q * Vec3{0, 1, 0}, q * Vec3{0, 0, 1}};
  a.translation = at;
  return a;
}

quor_formats::osd::Mesh box_record() {
  const mesh::Mesh cube = mesh::cube();
  quor_formats::osd::MeshLists out;
  for (const Vec3& p : cube.positions()) {
    out.positions.push_back({p.x, p.y, p.z});
    // The test repeats these factors, 1.2, 0.8 and 1, when it works out the bounds vector of the
    // gmpd family, so both places must change together.
    out.uvws.push_back({p.x * 1.2f, p.y * 0.8f, p.z});
  }
  const auto* normals = cube.get(mesh::attribute::normal);
  const auto* uvs = cube.get(mesh::attribute::uv0);
  out.normals.resize(out.positions.size());
  out.uvs.resize(out.positions.size());
  // The byte copies need the cube to hold one normal of three floats and one uv of two floats per
  // position, in the order of the positions.
  std::memcpy(out.normals.data(), normals->bytes.data(), normals->bytes.size());
  std::memcpy(out.uvs.data(), uvs->bytes.data(), uvs->bytes.size());
  // Nothing culls and depth does not hide: the faces turned away (+X, -Y, -Z once the box is
  // turned) are drawn first, so the three the camera sees lie over them.
  const auto& indices = std::get<std::vector<std::uint16_t>>(cube.indices);
  // Each face owns six consecutive indices, so face 3 starts at index 18.
  for (const std::size_t face : {0, 3, 5, 1, 2, 4}) {
    out.indices.insert(out.indices.end(), indices.begin() + 6 * face, indices.begin() + 6 * face + 6);
  }
  return quor_formats::osd::Mesh::copy_of(out);
}

// The lights differ in colour and direction and the levels lie strictly between 0 and 1, so a
// swapped light or a skipped term tends to show in the picture.
fe3d::Constants lights() {
  fe3d::Lights l;
  l.ambient = {30, 34, 40};
  l.d1 = {{255, 230, 200}, 0.2f, 0.1f, 0.9f, 0.7f, false};
  l.d2 = {{80, 120, 255}, -0.05f, 0.6f, 0.5f, 0.4f, false};
  l.d3_colour = {6, 5, 4};
  l.r_gamma = 1.5f;
  l.r_scale = 0.8f;
  l.g_level = 0.9f;
  l.dirt_Level = 0.8f;
  l.pattern_Level = 0.7f;
  return l.constants(std::nullopt, 0.0f);
}

TEST(Fe3dMaterialGpu, ALitBoxOfEachFamilyFollowsTheMaterialsMaths) {
  QUOR_GPU_OR_SKIP(owner, testing::offscreen_app({}, true, setup));
  App& app = *owner;
  const auto target = testing::add_image(app, testing::target_image(size, size));
  const auto camera = testing::spawn_front_camera(app, target, view_height);

  const std::array<std::uint8_t, 4> env{180, 140, 90, 255}, dirt{90, 60, 40, 170}, pattern{40, 200, 120, 150},
      diffuse{220, 160, 60, 255};  // opaque: the box's far faces lie under it
  // The dirt and diffuse images are sRGB, the pattern linear: all are read as stored.
  const fe3d::Images images{testing::add_image(app, uniform_cube(env)), testing::add_image(app, flat(dirt, TextureFormat::Rgba8UnormSrgb)),
                            testing::add_image(app, flat(pattern, TextureFormat::Rgba8Unorm)),
                            testing::add_image(app, flat(diffuse, TextureFormat::Rgba8UnormSrgb))};
  const Sampled sampled{{stored(env[0]), stored(env[1]), stored(env[2]), stored(env[3])},
                        {stored(dirt[0]), stored(dirt[1]), stored(dirt[2]), stored(dirt[3])},
                        {stored(pattern[0]), stored(pattern[1]), stored(pattern[2]), stored(pattern[3])},
                        {stored(diffuse[0]), stored(diffuse[1]), stored(diffuse[2]), stored(diffuse[3])}};
  const fe3d::Constants k = lights();
  const quor_formats::osd::Bounds box{-0.5f, -0.5f, -0.5f, 0.5f, 0.5f, 0.5f};
  const auto record = box_record();

  struct Drawn {
    fe3d::Values values;
    quor_engine::math::Affine at;
  };
  std::vector<Drawn> drawn;
  for (std::uint32_t family = 0; family < 5; ++family) {
    fe3d::Values m;
    m.colour = {0.8f, 0.55f, 0.35f, 1.0f};
    m.a = {0.3f, static_cast<float>(family), 0.1f, 0.6f};
    m.b = {0.1f, 0.7f, 2.0f, 6.0f};
    m.c = {1.0f, 0.6f, 0.4f, 1.0f};
    m.d = {0.8f, 0, 0, 0};
    // Families 0 to 2 stand in the upper row at x -1.6, 0 and 1.6, families 3 and 4 in the lower
    // at -0.8 and 0.8. A turned box is about 1.59 wide, so neighbours do not cover each other.
    const Vec3 centre{family < 3 ? (static_cast<float>(family) - 1.0f) * 1.6f : (static_cast<float>(family) - 3.5f) * 1.6f,
                      family < 3 ? 1.2f : -1.2f, 0.0f};
    const auto at = turned(centre);
    testing::spawn_drawn(app, testing::add_mesh(app, fe3d::mesh(record, box, family)),
                         testing::add_material(app, fe3d::material(m, k, images)), at);
    drawn.push_back({m, at});
  }
  const auto shot = testing::screenshot(app, target);
  ASSERT_TRUE(shot.has_value());

  // The view vector runs from the surface to this point, so it varies over a box although the
  // camera's rays are parallel.
  const Vec3 eye{0, 0, 5};
  const Vec3 faces[] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {-1, 0, 0}, {0, -1, 0}};
  int checked = 0;
  for (std::uint32_t family = 0; family < drawn.size(); ++family) {
    const auto& [m, at] = drawn[family];
    for (const Vec3& face : faces) {
      const Vec3 n = at.transform_vector(face);
      // With this turn the +Y, +Z and -X normals have z of about 0.40, 0.72 and 0.56 and pass. The
      // other two are negative. -Z also faces away and is not listed.
      if (n.z < 0.3f) continue;  // facing away or edge-on
      // A point a little off the face's centre, so the glow vector is not on an axis.
      const Vec3 local = face * 0.5f + Vec3{face.y != 0 ? 0.15f : 0.0f, face.z != 0 ? 0.1f : 0.0f, face.x != 0 ? -0.12f : 0.0f};
      const auto pixel = testing::pixel_of(app, camera, at.transform_point(local));
      // pixel_of lands on a whole pixel, about 0.04 units wide, so the wanted colour is worked out
      // at that pixel's centre and not at the point first chosen.
      const Vec3 world = on_plane(app, camera, pixel, at.transform_point(local), n);
      // Back to the box's own frame (a rotation): the interpolated attributes are linear there.
      const Vec3 d = world - at.translation;
      const Vec3 p{dot(d, at.columns[0]), dot(d, at.columns[1]), dot(d, at.columns[2])};
      const Vec3 bounds = family == fe3d::family_number::gmpd ? Vec3{p.x * 1.2f, p.y * 0.8f, p.z}
                                                               : fe3d::glow_vector({p.x, p.y, p.z}, box);
      const auto want = over_black(shade(m, k, n, quor_engine::math::normalize(eye - world), bounds, sampled));
      EXPECT_LE(difference(*shot, pixel, want), 1) << "family " << family << " face " << face.x << "," << face.y << "," << face.z;
      ++checked;
    }
  }
  // Five families with three visible faces each. The count makes the test fail if the facing test
  // above ever skips a face that should be compared.
  EXPECT_EQ(checked, 15);
}

TEST(Fe3dMaterialGpu, PropsShowOverWhatLiesInFrontAndAnSrgbCubeReadsItsStoredBytes) {
  QUOR_GPU_OR_SKIP(owner, testing::offscreen_app({}, true, setup));
  App& app = *owner;
  const auto target = testing::add_image(app, testing::target_image(64, 64));
  const auto camera = testing::spawn_front_camera(app, target, 3.0f);
  const std::array<std::uint8_t, 4> env{200, 100, 50, 255};
  const auto white = testing::add_image(app, flat({255, 255, 255, 255}, TextureFormat::Rgba8Unorm));
  const fe3d::Images images{testing::add_image(app, uniform_cube(env)), white, white, white};
  // Family 0 with only the reflection: the result is the cube's stored value, decoded once.
  fe3d::Values mirror;
  mirror.colour = {0, 0, 0, 1};
  // Equal b[0] and b[1] hold the reflection at full strength from any angle. With gamma and scale
  // at 1, the stored 200 comes back as 200, while a cube decoded on sampling would show about 147.
  mirror.b = {1, 1, 1, 1};
  fe3d::Constants k;
  k.ref_min_gamma[3] = 1.0f;
  k.ref_max_scale[3] = 1.0f;
  quor_formats::osd::MeshLists tile;
  tile.positions = {{-0.4f, -0.4f, 0}, {0.4f, -0.4f, 0}, {0.4f, 0.4f, 0}, {-0.4f, 0.4f, 0}};
  tile.normals.assign(4, {0, 0, 1});
  tile.uvs = {{0, 1}, {1, 1}, {1, 0}, {0, 0}};
  tile.indices = {0, 1, 2, 0, 2, 3};
  const auto prop = testing::add_mesh(app, fe3d::mesh(quor_formats::osd::Mesh::copy_of(tile), {-0.4f, -0.4f, 0, 0.4f, 0.4f, 0}, 0));
  quor_engine::math::Affine left;
  left.translation = {-0.6f, 0, 0};
  testing::spawn_drawn(app, prop, testing::add_material(app, fe3d::material(mirror, k, images)), left);

  // A second prop behind an opaque standard quad that is nearer the camera: it still shows.
  fe3d::Values red;
  red.colour = {0.9f, 0.2f, 0.1f, 1.0f};
  fe3d::Constants bright;
  bright.ambient = {1, 1, 1, 0};
  quor_engine::render::material::StandardMaterial cover;
  cover.unlit = true;
  cover.base_colour = {0, 0.5f, 0, 1};
  quor_engine::math::Affine front;
  // The quad reaches past the prop's 0.4, so the pixel at y 0.45 sees only the quad while the
  // pixel at y 0 has both in line.
  front.translation = {0.6f, 0, 2};
  testing::spawn_drawn(app, testing::add_mesh(app, mesh::quad(0.5f, 0.5f)), testing::add_material(app, cover), front);
  quor_engine::math::Affine behind;
  behind.translation = {0.6f, 0, 0};
  testing::spawn_drawn(app, prop, testing::add_material(app, fe3d::material(red, bright, images)), behind);

  // A prop whose pattern image never arrives waits: it draws nothing rather than read white.
  fe3d::Images waiting = images;
  // No image is added under this fixed handle, so the material's pattern stays unresolved for the
  // whole test.
  waiting.pattern = quor_engine::assets::Handle<Image>::fixed(0x5155'0999);
  quor_engine::math::Affine above;
  above.translation = {-0.6f, 1.0f, 0};
  testing::spawn_drawn(app, prop, testing::add_material(app, fe3d::material(red, bright, waiting)), above);

  const auto shot = testing::screenshot(app, target);
  ASSERT_TRUE(shot.has_value());
  // The background is black and the tolerance 0, so even a faint trace of the waiting prop fails.
  EXPECT_LE(difference(*shot, testing::pixel_of(app, camera, {-0.6f, 1.0f, 0}), {0, 0, 0}), 0);
  EXPECT_LE(difference(*shot, testing::pixel_of(app, camera, {-0.6f, 0, 0}), {env[0], env[1], env[2]}), 1);
  const std::array<std::uint8_t, 3> red_shown{testing::srgb_code(decode(0.9f)), testing::srgb_code(decode(0.2f)),
                                              testing::srgb_code(decode(0.1f))};
  EXPECT_LE(difference(*shot, testing::pixel_of(app, camera, {0.6f, 0, 0}), red_shown), 1);
  // Around the prop the nearer quad shows.
  EXPECT_LE(difference(*shot, testing::pixel_of(app, camera, {0.6f, 0.45f, 2}), {0, testing::srgb_code(0.5f), 0}), 1);
}

TEST(Fe3dMaterialGpu, ThePluginRegistersOnceAndNotAfterThePlugInsFinish) {
  QUOR_GPU_OR_SKIP(owner, testing::offscreen_app({}, true, setup));
  App& app = *owner;
  EXPECT_TRUE(fe3d::plugin(app).has_value());  // already there: nothing to do
  // The shaders are looked up in the render app's world, not in the main one.
  const auto* shaders = testing::render(app).world().resource<quor_engine::render::shader::Shaders>();
  ASSERT_NE(shaders, nullptr);
  EXPECT_NE(shaders->get(fe3d::shader_id), nullptr);

  // This app is built with an empty setup, so the plug-in is first offered to it when its plug-ins
  // have already finished.
  QUOR_GPU_OR_SKIP(late, testing::offscreen_app({}, true, {}));
  const auto refused = fe3d::plugin(*late);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), "material kind fe3d registered after the plug-ins finished");
}

}  // namespace
