/*
 * Checks the view code at three levels: projection and fade arithmetic called directly, the
 * post-update chain run through a small app, and retargeting on a bare world. The Scene fixture
 * installs the anchors and spawns one camera; tests add cubes, call update and read the camera's
 * visible list. That list exists only after an update, and a changed component shows in it only
 * after the next one. The assertions look at main world components alone.
 */
#include "quor_engine/render/view.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include "quor_engine/app/app.hpp"
#include "quor_engine/ecs/hierarchy.hpp"
#include "quor_engine/render/app.hpp"
#include "quor_engine/render/resources/mesh.hpp"
#include "quor_engine/scene/camera.hpp"
#include "quor_engine/scene/transform.hpp"

namespace {

using namespace quor_engine;
using namespace quor_engine::render;

TEST(Projection, ReverseZPutsNearAtOneAndFarAtZero) {
  for (const view::Projection& p : {view::Projection{view::Perspective{1.0f, 0.5f, 50.0f}},
                                    view::Projection{view::Orthographic{4.0f, 0.5f, 50.0f}}}) {
    const math::Mat4 m = p.matrix(2.0f);
    // The camera looks down -Z, so the near and far planes lie at z = -0.5 and z = -50.
    const math::Vec4 near = m * math::Vec4{0, 0, -0.5f, 1};
    const math::Vec4 far = m * math::Vec4{0, 0, -50.0f, 1};
    const math::Vec4 mid = m * math::Vec4{0, 0, -10.0f, 1};
    EXPECT_NEAR(near.z / near.w, 1.0f, 1e-6f);
    EXPECT_NEAR(far.z / far.w, 0.0f, 1e-6f);
    // Depth must fall with distance. At 10 units the orthographic depth is (50 - 10) / 49.5, about
    // 0.81, and the perspective one only about 0.04, yet both stay above the far plane's 0.
    EXPECT_GT(mid.z / mid.w, far.z / far.w);
    // +Y in view space is up on screen: towards -1 in Vulkan's clip space.
    const math::Vec4 up = m * math::Vec4{0, 1, -10.0f, 1};
    EXPECT_LT(up.y / up.w, 0.0f);
  }
}

// A main app with the view anchors, a camera at the origin looking down -Z into a 64x32 image.
struct Scene {
  App app;
  render::app::RenderApp render;
  ecs::Entity camera;
  assets::Handle<mesh::Mesh> cube;

  Scene() {
    view::install(app, render);
    quor_engine::image::Image target;
    // 64 by 32 gives the camera a 2:1 aspect, on which the positions in the culling test depend.
    target.width = 64;
    target.height = 32;
    target.render_target = true;
    const auto image = app.world().insert_resource_if_absent<assets::Assets<quor_engine::image::Image>>().add(target);
    cube = app.world().insert_resource_if_absent<assets::Assets<mesh::Mesh>>().add(mesh::cube());
    camera = app.world().spawn_with(camera::Camera{}, view::RenderTarget{view::ImageTarget{image}},
                                    view::Projection{view::Perspective{1.0f, 0.1f, 100.0f}}, transform::GlobalTransform{});
  }
  ecs::Entity drawn(math::Vec3 at) {
    return app.world().spawn_with(mesh::Mesh3d{cube}, transform::GlobalTransform{transform::Transform::from_translation(at).affine()},
                                  view::Visibility::inherited);
  }
  // Before the first update the camera has no list, which counts as not seen.
  bool seen(ecs::Entity e) {
    const auto* list = app.world().get<view::VisibleEntities>(camera);
    return list != nullptr && std::ranges::find(list->entities, e) != list->entities.end();
  }
};

TEST(Visibility, FrustumLayersAndTheNoCullingMarker) {
  Scene s;
  const ecs::Entity ahead = s.drawn({0, 0, -5});
  const ecs::Entity behind = s.drawn({0, 0, 5});
  const ecs::Entity aside = s.drawn({40, 0, -5});
  // With a 1 radian field of view, the half height at depth 5 is 5 * tan(0.5), about 2.73, and the
  // half width about 5.46. The centre at 5.6 is outside, but the cube starts at 5.1.
  const ecs::Entity edge = s.drawn({5.6f, 0, -5});  // its box reaches into the wide 2:1 view
  const ecs::Entity unculled = s.drawn({0, 0, 5});
  // It stands exactly where `behind` does, so only the marker can explain a different result.
  s.app.world().insert(unculled, view::NoFrustumCulling{});
  const ecs::Entity other_layer = s.drawn({0, 0, -5});
  // The camera's default mask is 1, and 0b100 & 1 is 0.
  s.app.world().insert(other_layer, view::RenderLayers{0b100});
  s.app.update();
  EXPECT_TRUE(s.seen(ahead));
  EXPECT_FALSE(s.seen(behind));
  EXPECT_FALSE(s.seen(aside));
  EXPECT_TRUE(s.seen(edge));
  EXPECT_TRUE(s.seen(unculled));
  EXPECT_FALSE(s.seen(other_layer));
  EXPECT_TRUE(s.app.world().get<view::ViewVisibility>(ahead)->visible);
  EXPECT_FALSE(s.app.world().get<view::ViewVisibility>(behind)->visible);
  EXPECT_EQ(s.app.world().get<view::CameraView>(s.camera)->target_width, 64u);

  // Bit 2 now matches `other_layer`, while bit 0 still matches the default mask of `ahead`.
  s.app.world().insert(s.camera, view::RenderLayers{0b101});
  s.app.update();
  EXPECT_TRUE(s.seen(other_layer));
  EXPECT_TRUE(s.seen(ahead));
}

TEST(Visibility, ThreeStatesPropagateDownTheHierarchy) {
  Scene s;
  const ecs::Entity parent = s.drawn({0, 0, -5});
  const ecs::Entity inheriting = s.drawn({0, 0, -5});
  const ecs::Entity forced = s.drawn({0, 0, -5});
  const ecs::Entity grandchild = s.drawn({0, 0, -5});
  ASSERT_TRUE(ecs::set_parent(s.app.world(), inheriting, parent));
  ASSERT_TRUE(ecs::set_parent(s.app.world(), forced, parent));
  ASSERT_TRUE(ecs::set_parent(s.app.world(), grandchild, forced));
  s.app.world().insert(forced, view::Visibility::visible);
  s.app.update();
  for (ecs::Entity e : {parent, inheriting, forced, grandchild}) EXPECT_TRUE(s.seen(e));
  // Only the parent changes. `inheriting` follows it, `forced` ignores it, and `grandchild` takes
  // its result from `forced`, not from the hidden root.
  s.app.world().insert(parent, view::Visibility::hidden);
  s.app.update();
  EXPECT_FALSE(s.seen(parent));
  EXPECT_FALSE(s.seen(inheriting));
  EXPECT_TRUE(s.seen(forced));
  EXPECT_TRUE(s.seen(grandchild));
  // Shows that propagation hid it; the cube still stands inside the frustum.
  EXPECT_FALSE(s.app.world().get<view::InheritedVisibility>(inheriting)->visible);
}

TEST(Visibility, RangesFadeInAndOutAndEndTheEntity) {
  const view::VisibilityRange range{{2.0f, 4.0f}, {10.0f, 14.0f}};
  struct Case {
    float distance;
    float fade;
  };
  // The cases cover both sides of each ramp. At 3 the fade is (3 - 2) / 2 = 0.5, and at 13 it is 1
  // - (13 - 10) / 4 = 0.25.
  for (const Case c : {Case{1.0f, 0.0f}, Case{3.0f, 0.5f}, Case{4.0f, 1.0f}, Case{9.0f, 1.0f}, Case{13.0f, 0.25f}, Case{15.0f, 0.0f}}) {
    EXPECT_NEAR(view::range_fade(range, c.distance), c.fade, 1e-6f) << c.distance;
  }
  Scene s;
  const ecs::Entity fading = s.drawn({0, 0, -13});
  // 20 is past the end margin but well within the far plane at 100, so the range alone removes it.
  const ecs::Entity gone = s.drawn({0, 0, -20});
  for (ecs::Entity e : {fading, gone}) s.app.world().insert(e, range);
  s.app.update();
  const auto* list = s.app.world().get<view::VisibleEntities>(s.camera);
  ASSERT_NE(list, nullptr);
  ASSERT_EQ(list->entities.size(), 1u);
  EXPECT_EQ(list->entities[0], fading);
  EXPECT_NEAR(list->fades[0], 0.25f, 1e-5f);
}

TEST(Visibility, BoundsComeFromTheMeshUnlessMarkedAndListsAreEditableAfterTheCheck) {
  Scene s;
  const ecs::Entity automatic = s.drawn({0, 0, -5});
  const ecs::Entity marked = s.drawn({0, 0, -5});
  s.app.world().insert(marked, view::NoAutoAabb{});
  const ecs::Entity dropped = s.drawn({0, 0, -6});
  // Ordered after the check, which would otherwise overwrite the edited list.
  s.app.add_system(Stage::post_update, "drop_one", [dropped, camera = s.camera](ecs::World& w) {
        auto* list = w.get_mut<view::VisibleEntities>(camera);
        const auto it = std::ranges::find(list->entities, dropped);
        // Entities and fades are parallel arrays, so both lose the same index. The fade goes first
        // because erasing from `entities` invalidates `it`, which the index is computed from.
        list->fades.erase(list->fades.begin() + (it - list->entities.begin()));
        list->entities.erase(it);
      })
      .after(view::labels::check_visibility);
  s.app.update();
  ASSERT_NE(s.app.world().get<view::Aabb>(automatic), nullptr);
  // The cube mesh has sides of length 1, centred on its origin.
  EXPECT_EQ(s.app.world().get<view::Aabb>(automatic)->box.half_extents, (math::Vec3{0.5f, 0.5f, 0.5f}));
  EXPECT_EQ(s.app.world().get<view::Aabb>(marked), nullptr);
  EXPECT_TRUE(s.seen(automatic));
  EXPECT_TRUE(s.seen(marked));  // without bounds it cannot be culled
  EXPECT_FALSE(s.seen(dropped));
}

}  // namespace

// ---- Frame presentation: a camera retargeted at run time ----
namespace {

TEST(ViewRetarget, ACameraGoesToAnImageAndBackWithItsScaleFactor) {
  quor_engine::ecs::World world;
  const auto image = world.insert_resource_if_absent<quor_engine::assets::Assets<quor_engine::image::Image>>().add({});
  const auto camera = world.spawn_with(quor_engine::camera::Camera{});
  quor_engine::render::view::retarget(world, camera, quor_engine::render::view::ImageTarget{image}, 1.0f);
  EXPECT_EQ(world.get<quor_engine::render::view::RenderTarget>(camera)->target,
            quor_engine::render::view::Target{quor_engine::render::view::ImageTarget{image}});
  EXPECT_EQ(world.get<quor_engine::render::view::TargetScaleFactor>(camera)->value, 1.0f);
  // The first call had to insert both components; this one replaces both, as target and scale each
  // differ.
  quor_engine::render::view::retarget(world, camera, quor_engine::render::view::WindowTarget{}, 2.0f);
  EXPECT_EQ(world.get<quor_engine::render::view::RenderTarget>(camera)->target,
            quor_engine::render::view::Target{quor_engine::render::view::WindowTarget{}});
  EXPECT_EQ(world.get<quor_engine::render::view::TargetScaleFactor>(camera)->value, 2.0f);
}

}  // namespace
