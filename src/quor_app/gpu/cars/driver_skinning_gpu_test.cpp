// The sample driver as a race draws it: posed by its joints and skinned on the GPU, against the same
// pose skinned on the CPU (as the drivers of other cars are baked), and a reviewed golden.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <string>
#include <vector>

#include "quor_app/cars/matrix4.hpp"
#include "quor_app/cockpit/cockpit.hpp"
#include "quor_app/cockpit/driver/driver_model.hpp"
#include "quor_app/cockpit/driver/driver_pose.hpp"
#include "quor_app/drivers/bake.hpp"
#include "quor_app/testing/sample_drive.hpp"
#include "quor_engine/render/lighting/light.hpp"
#include "quor_engine/render/testing/render_harness.hpp"
#include "quor_engine/scene/transform.hpp"
#include "quor_formats/render/scene.hpp"

namespace quor_app::driver {
namespace {

namespace rt = quor_engine::render::testing;
namespace engine_mesh = quor_engine::render::mesh;
namespace math = quor_engine::math;
using quor_engine::ecs::Entity;

// Poses the sample driver once and draws it twice with the same app, camera, light and material:
// first as meshes deformed by joint entities, then as meshes already deformed by the bake. Both
// start from one set of pose matrices and the same chosen instances, so a difference between the
// two screenshots points to the skinning. The baking comes before the app is made because the
// baked vertices decide where the camera stands. The skinned entities have to be despawned before
// the second screenshot, or both figures would be in it.
class DriverSkinning : public test::SampleDrive {};

// Joint poses and inverse binds both pass through this one conversion, so the two factors of a
// joint's skin matrix follow the same convention.
math::Affine affine_of(const Matrix4& m) { return matrix4::transform_of(m).affine(); }

TEST_F(DriverSkinning, GpuSkinningOfTheSteeringPoseMatchesTheCpuAndItsGolden) {
  Car package;
  testing::internal::CaptureStdout();
  auto cockpit = cockpit::append(root(), "lac", package, quor_formats::scene::identity, std::nullopt);
  auto model = Model::read(root());
  testing::internal::GetCapturedStdout();
  ASSERT_TRUE(cockpit) << cockpit.error();
  ASSERT_TRUE(model) << model.error();
  ASSERT_TRUE(cockpit->driver);
  const Driver& driver = *cockpit->driver;
  // The steering layers at half right: neutral with half of the third clip.
  const std::vector<Matrix4> pose = exterior_pose(driver, 0.5f);
  // This palette comes from the same pose that places the joint entities below; a second pose here
  // would make the comparison meaningless.
  const auto palette = exterior_driver::palette(driver, pose);
  // These pointers refer into the model's own instance list, so the model must stay alive and
  // unchanged until the last mesh is added.
  std::vector<const Instance*> drawn;
  for (const Instance& instance : model->instances) {
    if (instance.level == 1) drawn.push_back(&instance);
  }
  ASSERT_FALSE(drawn.empty());

  // Frame the posed figure: its box, seen from the front right and above.
  math::Vec3 low{std::numeric_limits<float>::max(), std::numeric_limits<float>::max(), std::numeric_limits<float>::max()};
  // The box starts inside out, with low at the largest float and high at its negative, so the
  // first vertex sets both: an x of 0.3 gives low.x = high.x = 0.3.
  math::Vec3 high{-low.x, -low.y, -low.z};
  std::vector<engine_mesh::Mesh> baked;
  for (const Instance* instance : drawn) {
    auto mesh = exterior_driver::bake(instance->mesh, palette);
    ASSERT_TRUE(mesh);
    for (const math::Vec3& p : mesh->positions()) {
      low = {std::min(low.x, p.x), std::min(low.y, p.y), std::min(low.z, p.z)};
      high = {std::max(high.x, p.x), std::max(high.y, p.y), std::max(high.z, p.z)};
    }
    baked.push_back(std::move(*mesh));
  }
  const math::Vec3 centre{(low.x + high.x) / 2, (low.y + high.y) / 2, (low.z + high.z) / 2};
  // The floor of 0.01 keeps the view's extent and depth above zero even for a flat or single-point
  // box.
  const float size = std::max({high.x - low.x, high.y - low.y, high.z - low.z, 0.01f});

  QUOR_OFFSCREEN_APP(app);
  const auto target = rt::add_image(app, rt::target_image(128, 128));
  // The offset (1.2, 0.8, 2.0) is about 2.47 sizes long, and no corner of the box is more than
  // 0.87 sizes from its centre. The figure therefore lies some 1.6 to 3.3 sizes away, well within
  // the depth of 10.
  rt::spawn_scene_camera(app, target, {0.03f, 0.04f, 0.06f, 1.0f},
                         {centre.x + size * 1.2f, centre.y + size * 0.8f, centre.z + size * 2.0f}, centre,
                         quor_engine::render::view::Projection{quor_engine::render::view::Orthographic{size * 1.6f, 0.0f, size * 10.0f}});
  app.world().spawn_with(quor_engine::render::light::DirectionalLight{{1.0f, 0.96f, 0.9f}, 2000.0f},
                         quor_engine::transform::GlobalTransform{quor_engine::transform::Transform::from_translation({0, 0, 0})
                                                                     .looking_at({-0.5f, -1.0f, -0.7f}, {0, 1, 0})
                                                                     .affine()});
  quor_engine::render::material::StandardMaterial suit;
  suit.base_colour = {0.7f, 0.25f, 0.15f, 1.0f};
  suit.perceptual_roughness = 0.6f;
  suit.cull.reset();
  suit.double_sided = true;
  const auto material = rt::add_material(app, suit);

  // GPU: the instance's own mesh under joint entities at the pose.
  std::vector<Entity> joints;
  // The joints keep the order of skin_joints, since a skinned vertex names its joints by position
  // in this list and the inverse binds are paired with it the same way.
  for (const std::size_t joint : driver.skin_joints) {
    joints.push_back(app.world().spawn_with(quor_engine::transform::GlobalTransform{affine_of(pose.at(joint))}));
  }
  std::vector<math::Mat4> inverse;
  for (const Matrix4& m : driver.inverse_binds) inverse.push_back(math::Mat4::from_affine(affine_of(m)));
  const auto poses = app.world().insert_resource_if_absent<quor_engine::assets::Assets<engine_mesh::InverseBindPoses>>().add(
      engine_mesh::InverseBindPoses{inverse});
  std::vector<Entity> skinned;
  for (const Instance* instance : drawn) {
    const Entity e = rt::spawn_drawn(app, rt::add_mesh(app, instance->mesh), material, math::Affine{});
    app.world().insert(e, engine_mesh::SkinnedMesh{poses, joints});
    // The mesh's own bounds describe its unposed shape, so culling by them could drop a figure
    // that the joints have moved into view.
    app.world().insert(e, quor_engine::render::view::NoFrustumCulling{});
    skinned.push_back(e);
  }
  const auto gpu = rt::screenshot(app, target);
  ASSERT_TRUE(gpu.has_value());

  // CPU: the baked meshes in their place.
  for (const Entity e : skinned) app.world().despawn(e);
  // The palette has already put the vertices in their posed places, so the identity transform is
  // enough. The meshes are moved from, which leaves the baked list unusable afterwards.
  for (engine_mesh::Mesh& mesh : baked) rt::spawn_drawn(app, rt::add_mesh(app, std::move(mesh)), material, math::Affine{});
  const auto cpu = rt::screenshot(app, target);
  ASSERT_TRUE(cpu.has_value());

  ASSERT_EQ(gpu->data.size(), cpu->data.size());
  int worst = 0;
  std::size_t figure = 0;
  for (std::size_t i = 0; i < gpu->data.size(); ++i) {
    worst = std::max(worst, std::abs(static_cast<int>(gpu->data[i]) - static_cast<int>(cpu->data[i])));
  }
  // The corner pixel stands for the background, which holds only while the figure stays clear of
  // it. The count must then exceed 16384 / 20 = 819 pixels.
  const auto background = rt::texel(*gpu, 0, 0);
  for (int y = 0; y < 128; ++y) {
    for (int x = 0; x < 128; ++x) figure += rt::texel(*gpu, x, y) != background ? 1 : 0;
  }
  // One step in a colour byte is allowed for rounding, as the two paths do their arithmetic
  // separately.
  EXPECT_LE(worst, 1);
  // The figure fills a fair part of the picture, so the comparison means something.
  EXPECT_GT(figure, 128u * 128u / 20u);
  // The GPU picture alone is held against the golden; the CPU one is tied to it by the limit
  // above.
  const std::string diff = rt::check_golden("driver_skinning", *gpu);
  EXPECT_TRUE(diff.empty()) << diff;
}

}  // namespace
}  // namespace quor_app::driver
