// Static batching on a device: a field of draws merged into per-cell batches looks as it does
// drawn one by one, and a broken prop's triangles leave its batch.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "quor_app/scene/static_batch/static_batch.hpp"
#include "quor_app/scene/track_surface.hpp"
#include "quor_engine/ecs/name.hpp"
#include "quor_engine/render/lighting/light.hpp"
#include "quor_engine/render/resources/mesh.hpp"
#include "quor_engine/render/testing/render_harness.hpp"
#include "quor_engine/render/view.hpp"
#include "quor_engine/scene/transform.hpp"

namespace quor_app::static_batch {
namespace {

namespace rt = quor_engine::render::testing;
namespace mesh = quor_engine::render::mesh;
namespace material = quor_engine::render::material;
namespace view = quor_engine::render::view;
using quor_engine::ecs::Entity;
using quor_engine::math::Vec3;
using quor_engine::transform::Transform;

// Whether two pictures agree within the render tests' golden tolerance: at most 0.1 % of the
// pixels differ by more than 2/255 in a channel, none by more than 16/255.
std::string differences(const quor_engine::image::Image& a, const quor_engine::image::Image& b) {
  // Only the byte counts are compared, so two pictures of swapped width and height would pass this
  // check. It keeps the loop below from indexing past the end of b.
  if (a.data.size() != b.data.size()) return "sizes differ";
  std::size_t off = 0;
  int worst = 0;
  for (std::size_t p = 0; p + 3 < a.data.size(); p += 4) {
    int pixel = 0;
    // A pixel counts by its worst channel, alpha included, so one that is off in all four channels
    // still adds one to the count.
    for (std::size_t c = 0; c < 4; ++c) pixel = std::max(pixel, std::abs(int{a.data[p + c]} - int{b.data[p + c]}));
    if (pixel > 2) ++off;
    worst = std::max(worst, pixel);
  }
  const std::size_t pixels = a.data.size() / 4;
  // The share is tested in whole numbers to avoid rounding. A 256 x 256 picture has 65536 pixels,
  // so 65 differing ones pass (65000) and 66 fail (66000). A single pixel off by 17 fails whatever
  // the count.
  if (worst > 16 || off * 1000 > pixels) {
    return std::to_string(off) + " of " + std::to_string(pixels) + " pixels differ, the most by " + std::to_string(worst);
  }
  // An empty string means the pictures agree; callers test it with empty() and print it otherwise.
  return "";
}

// The entities that the test follows across the merge. The prop also stands in draws, so a count
// over draws has to leave it out by hand.
struct Field {
  std::vector<Entity> draws;
  Entity prop;
};

// 200 cubes in a 20 x 10 field 3 m apart, turned and scaled each its own way (one in ten
// mirrored), in three materials; the one in the middle is the intact copy of a breakable prop.
Field spawn_field(quor_engine::App& app) {
  std::vector<quor_engine::assets::Handle<material::StandardMaterial>> materials;
  for (const std::array<float, 4> colour : {std::array<float, 4>{0.8f, 0.3f, 0.2f, 1.0f}, {0.2f, 0.7f, 0.3f, 1.0f},
                                            {0.3f, 0.4f, 0.9f, 1.0f}}) {
    material::StandardMaterial m;
    m.base_colour = colour;
    m.cull.reset();  // mirrored cubes turn their faces inside out
    materials.push_back(rt::add_material(app, m));
  }
  mesh::Mesh cube = mesh::cube();
  const auto handle = rt::add_mesh(app, cube);
  Field field;
  auto& world = app.world();
  for (int row = 0; row < 10; ++row) {
    for (int column = 0; column < 20; ++column) {
      // k runs from 0 to 199 and drives turn, scale, mirroring and material, so neighbouring cubes
      // differ and a wrongly merged transform shows in the picture.
      const int k = row * 20 + column;
      Transform t = Transform::from_translation(
          {-28.5f + 3.0f * static_cast<float>(column), 0.5f, -13.5f + 3.0f * static_cast<float>(row)});
      t.rotation = quor_engine::math::Quat::from_axis_angle({0, 1, 0}, 0.1f * static_cast<float>(k));
      // The x scale runs from 1.0 to 1.3 in steps of 0.05. A negative z scale for k = 3, 13, 23
      // and so on mirrors the cube, which reverses the winding of its triangles.
      t.scale = {1.0f + 0.05f * static_cast<float>(k % 7), 1.0f, k % 10 == 3 ? -1.0f : 1.0f};
      // The prop is k = 5 * 20 + 10 = 110: it stands at x = 1.5, z = 1.5, close to the point the
      // camera looks at, is not mirrored and takes the third material.
      const bool prop = row == 5 && column == 10;
      const Entity e = world.spawn_with(
          quor_engine::ecs::Name{prop ? std::string("dynamic/intact/0/cube/cube_body") : "draw " + std::to_string(k)},
          mesh::Mesh3d{handle}, material::MeshMaterial3d{materials[static_cast<std::size_t>(k % 3)]}, t,
          view::Visibility::inherited, track_surface::SourcePart{"objects/cube"});
      field.draws.push_back(e);
      if (prop) field.prop = e;
    }
  }
  world.spawn_with(quor_engine::render::light::DirectionalLight{},
                   Transform::from_translation({0, 0, 0}).looking_at({-0.4f, -1.0f, -0.3f}, {0, 1, 0}));
  return field;
}

TEST(StaticBatchGpu, AFieldBatchedLooksAsItDoesDrawnOneByOneAndABrokenPropLeavesItsBatch) {
  const std::string cell = "8";
  // Set before the app is made and taken back at the end of the test, so the cell size holds for
  // the merge and for the frames drawn after it.
  setenv("QUOR_STATIC_BATCH_CELL", cell.c_str(), 1);
  QUOR_OFFSCREEN_APP(app);
  // The refresh runs ahead of visibility propagation, so a change of visibility that it makes
  // counts in the same frame. The lambda is mutable because its warned flag has to last from one
  // frame to the next.
  app.add_system(quor_engine::Stage::post_update, std::string(refresh_label),
                 [warned = false](quor_engine::ecs::World& w) mutable { return refresh(w, warned); })
      .before(view::labels::visibility_propagate);
  const auto target = rt::add_image(app, rt::target_image(256, 256));
  rt::spawn_scene_camera(app, target, {0.05f, 0.05f, 0.08f, 1.0f}, {0, 30, 30}, {0, 0, 0});
  const Field field = spawn_field(app);

  // The reference picture has to be taken before the merge, while the cubes are still drawn as
  // separate entities.
  const auto one_by_one = rt::screenshot(app, target, 4);
  ASSERT_TRUE(one_by_one.has_value());
  app.world().insert(field.prop, view::Visibility::hidden);
  const auto without_prop = rt::screenshot(app, target, 2);
  ASSERT_TRUE(without_prop.has_value());
  // Without this check the last comparison could pass for a prop that is out of view, since hiding
  // it would change nothing.
  ASSERT_FALSE(differences(*one_by_one, *without_prop).empty()) << "the prop must show in the picture";
  // The prop is shown again before merging, so that the batched picture can be compared with the
  // first one, which contains it.
  app.world().insert(field.prop, view::Visibility::inherited);

  // The merge reports its counts on standard output, so the capture has to surround the call and
  // nothing else.
  testing::internal::CaptureStdout();
  ASSERT_TRUE(merge(app.world(), Kind::standard).has_value());
  const std::string record = testing::internal::GetCapturedStdout();
  // Queued commands are applied here, so that the count of living draws and the next picture see
  // their effect.
  app.world().apply_commands();
  // A search backwards from position 0 can match only at the very start, so this is a prefix test.
  EXPECT_EQ(record.rfind("static_batch version=1 material=StandardMaterial parts=", 0), 0u) << record;
  EXPECT_NE(record.find(" intact_parts=1 intact_batches=1 "), std::string::npos) << record;
  std::size_t left = 0;
  // Counts the draws still alive, without the prop. Of the 199 others at most 19 may remain, so at
  // least 180 must have been taken away by the merge.
  for (const Entity e : field.draws) left += app.world().alive(e) && e != field.prop ? 1 : 0;
  EXPECT_LT(left, 20u) << record;
  const auto batched = rt::screenshot(app, target, 3);
  ASSERT_TRUE(batched.has_value());
  const std::string same = differences(*one_by_one, *batched);
  EXPECT_TRUE(same.empty()) << same;

  // The prop's own entity is still the handle to it after the merge: hiding it must remove its
  // triangles from the batched picture, which then has to equal the unbatched one without the
  // prop.
  app.world().insert(field.prop, view::Visibility::hidden);
  const auto broken = rt::screenshot(app, target, 2);
  ASSERT_TRUE(broken.has_value());
  const std::string gone = differences(*without_prop, *broken);
  EXPECT_TRUE(gone.empty()) << gone;
  unsetenv("QUOR_STATIC_BATCH_CELL");
}

}  // namespace
}  // namespace quor_app::static_batch
