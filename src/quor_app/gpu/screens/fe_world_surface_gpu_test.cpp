// The front-end world's surface material on a device: a turned tile reflecting a cube of six
// colours through the box projection, against a CPU function of the fragment maths.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <optional>
#include <set>

#include "quor_app/osd/fe_world/surface.hpp"
#include "quor_app/osd/text.hpp"
#include "quor_base/result.hpp"
#include "quor_engine/render/testing/render_harness.hpp"

namespace {

namespace few = quor_app::fe_world;
namespace rt = quor_engine::render::testing;
using quor_engine::App;
using quor_engine::image::Image;
using quor_engine::image::TextureFormat;
using quor_engine::math::Vec3;

// Renders one tilted tile and walks a grid of points over it, comparing each pixel with few::shade
// fed the same parameters and stored texel values. For each point, cube_direction gives the
// reflected direction and face_of names the cube face it reads, which supplies the colour for
// shade. Points whose direction falls near a cube edge are left out, so closing counts make sure
// that enough points and more than one face were compared. A second test covers the plug-in's
// registration.
constexpr int size = 128;
constexpr float view_height = 5.0f;
constexpr std::uint32_t face_size = 16;

void setup(App& app) { quor_base::must(few::plugin(app)); }

// Faces +X, -X, +Y, -Y, +Z, -Z, each of one colour.
constexpr std::array<std::array<std::uint8_t, 4>, 6> face_colours{
    {{230, 40, 40, 255}, {40, 230, 40, 255}, {40, 40, 230, 255}, {230, 230, 40, 255}, {40, 230, 230, 255}, {230, 40, 230, 255}}};

Image six_face_cube() {
  Image out;
  out.format = TextureFormat::Rgba8UnormSrgb;
  out.width = out.height = face_size;
  out.layers = 6;
  out.dimension = quor_engine::image::Dimension::cube;
  // The layers are filled in the order of face_colours, which is also the numbering face_of
  // returns. Two faces differ by 190 in at least one channel, so reading the wrong one can be told
  // apart.
  for (const auto& colour : face_colours) {
    for (std::uint32_t i = 0; i < face_size * face_size; ++i) out.data.insert(out.data.end(), colour.begin(), colour.end());
  }
  return out;
}

Image flat(std::array<std::uint8_t, 4> texel) {
  Image out;
  out.format = TextureFormat::Rgba8UnormSrgb;
  out.width = out.height = 2;
  for (int i = 0; i < 4; ++i) out.data.insert(out.data.end(), texel.begin(), texel.end());
  return out;
}

float stored(std::uint8_t code) { return static_cast<float>(code) / 255.0f; }

// The face a direction reads, or none near an edge, where the faces' texels blend.
std::optional<std::size_t> face_of(const std::array<float, 3>& d) {
  std::array<float, 3> a{std::abs(d[0]), std::abs(d[1]), std::abs(d[2])};
  // The axis with the largest magnitude picks the pair of faces.
  const auto major = static_cast<std::size_t>(std::ranges::max_element(a) - a.begin());
  for (std::size_t i = 0; i < 3; ++i) {
    // A second component above 0.8 of the largest means an edge is near: (0.3, -1, 0.85) gives
    // none, while (0.1, -1, 0.3) passes.
    if (i != major && a[i] > 0.8f * a[major]) return std::nullopt;
  }
  // Positive faces have even numbers and negative ones odd: a main axis of y with a negative sign
  // gives 1 * 2 + 1 = 3, the -Y face.
  return major * 2 + (d[major] < 0.0f ? 1 : 0);
}

// Finds the world point under a pixel's centre on the plane through `on`. It needs an orthographic
// camera looking along z, a target of size by size pixels and an n.z other than 0. The tile's
// normal has a z of about 0.69.
Vec3 on_plane(App& app, quor_engine::ecs::Entity camera, std::pair<int, int> pixel, Vec3 on, Vec3 n) {
  const auto* v = app.world().get<quor_engine::render::view::CameraView>(camera);
  const auto clip = [&](Vec3 p) { return v->clip_from_world * quor_engine::math::Vec4{p.x, p.y, p.z, 1.0f}; };
  const auto o = clip({0, 0, 0}), ex = clip({1, 0, 0}), ey = clip({0, 1, 0});
  const float px = (static_cast<float>(pixel.first) + 0.5f) / size * 2.0f - 1.0f;
  const float py = (static_cast<float>(pixel.second) + 0.5f) / size * 2.0f - 1.0f;
  const float x = (px - o.x) / (ex.x - o.x);
  const float y = (py - o.y) / (ey.y - o.y);
  const float z = on.z - (n.x * (x - on.x) + n.y * (y - on.y)) / n.z;
  return {x, y, z};
}

}  // namespace

TEST(FeWorldSurfaceGpu, ATurnedTileFollowsTheSurfaceMaths) {
  QUOR_GPU_OR_SKIP(owner, rt::offscreen_app({}, true, setup));
  App& app = *owner;
  const auto target = rt::add_image(app, rt::target_image(size, size));
  const auto camera = rt::spawn_front_camera(app, target, view_height);

  const std::array<std::uint8_t, 4> diffuse{200, 120, 60, 180};
  const auto diffuse_image = rt::add_image(app, flat(diffuse));
  const auto cube_image = rt::add_image(app, six_face_cube());

  // The same parameters go to the material and to both CPU functions. The values differ from axis
  // to axis, so mixed-up components would change the result.
  few::SurfaceParams s;
  s.min_gamma = {-2.0f, -1.0f, -3.0f, 1.5f};
  s.max_scale = {2.0f, 3.0f, 1.0f, 0.8f};
  s.factor = {0.5f, 0.6f, 0.7f, 1.0f};
  s.fresnel = {0.2f, 0.9f, 2.0f, 0.0f};

  quor_formats::osd::MeshLists tile;
  // The tile reaches 1.2 from its centre while the points checked stop at 0.9, which keeps their
  // pixels off its border.
  tile.positions = {{-1.2f, -1.2f, 0}, {1.2f, -1.2f, 0}, {1.2f, 1.2f, 0}, {-1.2f, 1.2f, 0}};
  tile.normals.assign(4, {0, 0, 1});
  tile.uvs = {{0, 1}, {1, 1}, {1, 0}, {0, 0}};
  tile.indices = {0, 1, 2, 0, 2, 3};
  const auto q = quor_engine::math::Quat::from_axis_angle({0, 1, 0}, 0.7f) * quor_engine::math::Quat::from_axis_angle({1, 0, 0}, -0.45f);
  quor_engine::math::Affine at;
  at.columns = {q * Vec3{1, 0, 0}, q * Vec3{0, 1, 0}, q * Vec3{0, 0, 1}};
  at.translation = {0.2f, 0.1f, 0.0f};
  rt::spawn_drawn(app, rt::add_mesh(app, quor_app::osd_scene::text::engine_mesh(quor_formats::osd::Mesh::copy_of(tile))),
                       rt::add_material(app, few::surface(s, diffuse_image, cube_image)), at);
  const auto shot = rt::screenshot(app, target);
  ASSERT_TRUE(shot.has_value());

  const Vec3 n = at.transform_vector({0, 0, 1});
  std::set<std::size_t> faces_seen;
  int checked = 0;
  // Seven steps from -0.9 to 0.9, 49 points in all. The limit is 0.91 because repeated adding of
  // 0.3 can end slightly above 0.9.
  for (float u = -0.9f; u <= 0.91f; u += 0.3f) {
    for (float v = -0.9f; v <= 0.91f; v += 0.3f) {
      const Vec3 point = at.transform_point({u, v, 0.0f});
      const auto pixel = rt::pixel_of(app, camera, point);
      // The shading is worked out at the pixel's centre, as the chosen point may lie up to half a
      // pixel away from it.
      const Vec3 world = on_plane(app, camera, pixel, point, n);
      few::Fragment f;
      // Must agree with where the front camera stands, since the reflected direction depends on
      // it.
      f.camera = {0.0f, 0.0f, 5.0f};
      f.position = {world.x, world.y, world.z};
      f.normal = {n.x, n.y, n.z};
      f.texel = {stored(diffuse[0]), stored(diffuse[1]), stored(diffuse[2]), stored(diffuse[3])};
      const auto face = face_of(few::cube_direction(s, f));
      // Near an edge the sampled colour is a blend of faces, and no single entry of face_colours
      // could stand for it.
      if (!face) continue;
      faces_seen.insert(*face);
      const auto& c = face_colours[*face];
      // The cube colour is passed as stored, without decoding, like the diffuse texel. srgb_code
      // encodes the result before it is compared with the picture.
      const auto want = few::shade(s, f, {stored(c[0]), stored(c[1]), stored(c[2])});
      const auto got = rt::texel(*shot, pixel.first, pixel.second);
      for (int k = 0; k < 3; ++k) {
        EXPECT_LE(std::abs(int{got[k]} - int{rt::srgb_code(want[k])}), 1)
            << "at " << u << "," << v << " face " << *face << " channel " << k;
      }
      ++checked;
    }
  }
  // Fails if the edge rule discards so many of the 49 points that the comparison would mean
  // little.
  EXPECT_GE(checked, 20);
  // The box projection sends the tile's points to more than one face.
  EXPECT_GE(faces_seen.size(), 2u);
}

TEST(FeWorldSurfaceGpu, ThePluginRegistersOnceUnderItsModulesName) {
  QUOR_GPU_OR_SKIP(owner, rt::offscreen_app({}, true, setup));
  App& app = *owner;
  // The setup has already added the plug-in, so this second call must succeed without registering
  // again.
  EXPECT_TRUE(few::plugin(app).has_value());
  // The material kinds are kept in the main app's world and looked up by a name that includes the
  // module.
  const auto* kinds = app.world().resource<quor_engine::render::material::Kinds>();
  ASSERT_NE(kinds, nullptr);
  EXPECT_NE(kinds->find("fe_world::Surface"), nullptr);
}
