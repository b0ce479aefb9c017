/*
 * Builds small worlds by hand and checks which shadow casters the cull keeps, what the trace
 * prints and which systems `install` schedules. `Scene` supplies a camera, a sun and its cascades;
 * the culling tests fill the sun's lists through `lists`, run `cull` and read them back through
 * `list`. The expected results are worked out from the scene's sizes, so a change to its view,
 * bounds or texel size shifts the cases that sit at the edge of the margin. Tests that depend on
 * change detection call `begin_system` first, because "changed" is counted from there.
 */
#include "quor_app/graphics/shadow/shadow_cull.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "quor_app/testing/test_run.hpp"
#include "quor_engine/app/app.hpp"
#include "quor_engine/ecs/name.hpp"
#include "quor_engine/ecs/world.hpp"
#include "quor_engine/render/lighting/light.hpp"
#include "quor_engine/render/resources/mesh.hpp"
#include "quor_engine/render/lighting/shadow.hpp"
#include "quor_engine/render/view.hpp"
#include "quor_engine/scene/transform.hpp"

namespace quor_app::shadow_cull {
namespace {

namespace math = quor_engine::math;
namespace shadow = quor_engine::render::shadow;
namespace view = quor_engine::render::view;
using quor_app::options::test::ScopedEnv;
using quor_engine::ecs::Entity;
using quor_engine::ecs::World;
using quor_engine::transform::GlobalTransform;

GlobalTransform at(math::Vec3 p) {
  GlobalTransform g;
  g.affine.translation = p;
  return g;
}

// A level camera at the origin looking down -Z through an orthographic view 16 m wide and 8 m
// tall; a sun shining straight down with two cascades (1 to 5 m, then 4 to 20 m), half a metre a
// texel, so the margin is 5 m.
struct Scene {
  World world;
  Entity camera, sun;

  Scene() {
    view::CameraView v;
    v.projection = math::orthographic_reverse_z(-8.0f, 8.0f, -4.0f, 4.0f, 0.0f, 100.0f);
    camera = world.spawn_with(at({0, 0, 0}), v);
    GlobalTransform down;
    // The third column, the light's local +Z, points up the world's Y, so its forward -Z points
    // straight down. The second column is (0, 0, -1) to keep the axes right-handed.
    down.affine.columns = {math::Vec3{1, 0, 0}, math::Vec3{0, 0, -1}, math::Vec3{0, 1, 0}};
    shadow::CascadeShadowConfig config;
    config.bounds = {5.0f, 20.0f};
    config.minimum_distance = 1.0f;
    // The second cascade starts before the first one ends, at (1 - 0.2) * 5 = 4 m.
    config.overlap_proportion = 0.2f;
    shadow::Cascades cascades;
    shadow::Cascade record;
    record.texel_size = 0.5f;
    cascades.by_view[camera] = {record, record};
    sun = world.spawn_with(quor_engine::render::light::DirectionalLight{}, down, config, cascades, shadow::CascadesVisibleEntities{});
  }
  // The box is a centre and half extents, so each caster is a 2 m cube: one placed at x = 14 has
  // its near face at x = 13.
  Entity caster(math::Vec3 centre) { return world.spawn_with(view::Aabb{{{0, 0, 0}, {1, 1, 1}}}, at(centre)); }
  void lists(std::vector<Entity> first, std::vector<Entity> second) {
    world.get_mut<shadow::CascadesVisibleEntities>(sun)->by_view[camera] = {std::move(first), std::move(second)};
  }
  const std::vector<Entity>& list(std::size_t i) { return world.get<shadow::CascadesVisibleEntities>(sun)->by_view.at(camera)[i]; }
};

TEST(ShadowCull, CastersAboveTheSliceStayAndThoseBesideItGo) {
  ScopedEnv layout("QUOR_SHADOW_LAYOUT", "engine");  // cascade 0 is culled too
  Scene s;
  // 204 m up, but the sweep follows the light down and passes through the slice, so its shadow can
  // land there.
  const Entity above = s.caster({0, 204, -3});
  // Its near face is at x = 207, 199 m past the side plane at x = 8, and a sweep straight down
  // brings it no closer.
  const Entity beside = s.caster({208, 0, -3});
  const Entity ten_texels = s.caster({14.0f, 0, -3});      // its face 5 m past the side plane
  const Entity just_past = s.caster({14.005f, 0, -3});     // 10.01 texels past it
  // Without a box there is nothing to test, so the cull has to keep the entity however far away it
  // is.
  const Entity boxless = s.world.spawn_with(at({500, 0, 0}));
  const Entity unculled = s.caster({500, 0, -3});
  s.world.insert(unculled, view::NoFrustumCulling{});
  // A despawned entity may still be in a list; the cull is expected to leave it there.
  const Entity gone = s.caster({500, 0, -3});
  s.world.despawn(gone);
  // Its nearest face is 39 m away, 19 m past the far plane at 20 m and well over the 5 m margin.
  const Entity far_beyond = s.caster({0, 0, -40});  // past cascade 1's far plane
  s.lists({above, beside, ten_texels, just_past, boxless, unculled, gone, far_beyond}, {above, beside, far_beyond});
  cull(s.world);
  // The survivors keep their order, as the comparison is of whole vectors.
  EXPECT_EQ(s.list(0), (std::vector<Entity>{above, ten_texels, boxless, unculled, gone}));
  EXPECT_EQ(s.list(1), (std::vector<Entity>{above}));
}

TEST(ShadowCull, WithTheLayoutOnCascadeZeroIsLeftAlone) {
  Scene s;
  const Entity beside = s.caster({208, 0, -3});
  s.lists({beside}, {beside});
  const auto before = s.world.change_tick();
  // Makes the present tick the start of the run, so the `is_changed` check at the end answers for
  // the write made by `cull` and not for the one made by `lists`.
  s.world.begin_system(before);
  cull(s.world);
  EXPECT_EQ(s.list(0), (std::vector<Entity>{beside}));
  EXPECT_TRUE(s.list(1).empty());
  EXPECT_TRUE(s.world.is_changed<shadow::CascadesVisibleEntities>(s.sun));
}

TEST(ShadowCull, TheSweepTest) {
  // A 2 m cube from z = -1 to z = -3, with its corners in the order `slice_planes` expects: the
  // near four going round, then the far four.
  const std::array<math::Vec3, 8> cube{math::Vec3{-1, -1, -1}, {1, -1, -1}, {1, 1, -1}, {-1, 1, -1},
                                       math::Vec3{-1, -1, -3}, {1, -1, -3}, {1, 1, -3}, {-1, 1, -3}};
  const auto planes = slice_planes(cube);
  const std::array<math::Vec3, 3> unit{math::Vec3{0.5f, 0, 0}, {0, 0.5f, 0}, {0, 0, 0.5f}};
  EXPECT_TRUE(reaches(planes, {0, -1, 0}, {0, 0, -2}, unit, 0.0f));
  EXPECT_TRUE(reaches(planes, {0, -1, 0}, {0, 50, -2}, unit, 0.0f));   // swept down into it
  EXPECT_FALSE(reaches(planes, {0, -1, 0}, {0, -50, -2}, unit, 0.0f)); // swept away from it
  EXPECT_TRUE(reaches(planes, {0, -1, 0}, {1.5f, 0, -2}, unit, 0.0f));  // touching
  // The face is now at 1.6 - 0.5 = 1.1, which is 0.1 past the plane at x = 1: out with no margin,
  // in with the 0.15 of the next check.
  EXPECT_FALSE(reaches(planes, {0, -1, 0}, {1.6f, 0, -2}, unit, 0.0f));
  EXPECT_TRUE(reaches(planes, {0, -1, 0}, {1.6f, 0, -2}, unit, 0.15f));
  // A NaN centre must come out as not reaching.
  EXPECT_FALSE(reaches(planes, {0, -1, 0}, {std::numeric_limits<float>::quiet_NaN(), 0, -2}, unit, 0.0f));
  // Degenerate corners give zero planes, which every box passes.
  const std::array<math::Vec3, 8> point{};
  EXPECT_TRUE(reaches(slice_planes(point), {0, -1, 0}, {9, 9, 9}, unit, 0.0f));
}

// Frames 40, 41, 42 of one cascade list: an entity away in 41 only is reported in 42 with the
// frame of its absence; one away in 41 and 42 is forgotten.
TEST(ShadowCull, TheDropOutTraceReportsOneFrameAbsences) {
  Scene s;
  // The frusta are empty, and the expected cause below is port_cull rather than frustum.
  s.world.insert(s.sun, shadow::CascadesFrusta{});
  const auto mesh = [&](Entity e) { s.world.insert(e, quor_engine::render::mesh::Mesh3d{}); };
  // The distance in the record comes from here: the camera is at the origin, and (3, 4, 0) is 5 m
  // from it.
  const Entity flicker = s.caster({3, 4, 0});
  mesh(flicker);
  s.world.insert(flicker, view::InheritedVisibility{true});
  // The quotes in the name check that the record escapes them.
  s.world.insert(flicker, quor_engine::ecs::Name{"wheel \"fl\""});
  const Entity leaves = s.caster({0, 0, 0});
  mesh(leaves);
  TraceDropouts trace;
  const auto run = [&](std::uint32_t frame, std::vector<Entity> cascade2) {
    // The first two cascades stay empty, so the list under test has index 2, the number the record
    // must show.
    s.world.get_mut<shadow::CascadesVisibleEntities>(s.sun)->by_view[s.camera] = {{}, {}, std::move(cascade2)};
    // Moves the last run up to now, so the casters placed during setup don't count as moved and
    // the cause carries no suffix.
    s.world.begin_system(s.world.change_tick());
    testing::internal::CaptureStdout();
    trace.run(s.world, frame);
    return testing::internal::GetCapturedStdout();
  };
  EXPECT_EQ(run(40, {flicker, leaves}), "");
  // Nothing is printed while the entity is away, since only its return shows that the absence
  // lasted one frame.
  EXPECT_EQ(run(41, {}), "");
  EXPECT_EQ(run(42, {flicker}),
            "shadow_dropout frame=41 cascade=2 cause=port_cull entity=" + std::to_string(flicker.index) + "v0 name=\"wheel \\\"fl\\\"\" "
            "distance=5.0 centre=3.0,4.0,0.0\n");
  // `leaves` was missing in 41 and 42, so its return is silent.
  EXPECT_EQ(run(43, {flicker, leaves}), "");
}

TEST(ShadowCull, CausesOfADropOut) {
  Scene s;
  const Entity camera = s.camera;
  const auto make = [&]() {
    const Entity e = s.caster({0, 0, -3});
    s.world.insert(e, quor_engine::render::mesh::Mesh3d{});
    s.world.insert(e, view::InheritedVisibility{true});
    return e;
  };
  // Starts a run before the entities are made, so their transforms and boxes count as changed in
  // the first checks.
  s.world.begin_system(s.world.change_tick());
  const Entity despawned = make();
  s.world.despawn(despawned);
  // It exists but has no mesh, which also gives "gone", though with the suffixes that a despawned
  // entity can't have.
  const Entity meshless = s.caster({0, 0, -3});
  const Entity not_caster = make();
  s.world.insert(not_caster, shadow::NotShadowCaster{});
  const Entity hidden = make();
  s.world.insert(hidden, view::InheritedVisibility{false});
  const Entity other_layer = make();
  s.world.insert(other_layer, view::RenderLayers{2});
  const Entity ranged = make();
  // The caster is 3 m from the camera, beyond the 2 m where this range ends.
  s.world.insert(ranged, view::VisibilityRange{{0, 0}, {1, 2}});
  const Entity plain = make();
  // Everything above was placed (changed) since the last run; a run later, nothing was.
  EXPECT_EQ(cause(s.world, despawned, 1, std::nullopt, camera), "gone");
  EXPECT_EQ(cause(s.world, meshless, 1, std::nullopt, camera), "gone+moved+bounds");
  EXPECT_EQ(cause(s.world, not_caster, 1, std::nullopt, camera), "not_caster+moved+bounds");
  s.world.begin_system(s.world.change_tick());
  EXPECT_EQ(cause(s.world, not_caster, 1, std::nullopt, camera), "not_caster");
  EXPECT_EQ(cause(s.world, hidden, 1, std::nullopt, camera), "hidden");
  EXPECT_EQ(cause(s.world, other_layer, 1, std::nullopt, camera), "layers");
  EXPECT_EQ(cause(s.world, ranged, 1, std::nullopt, camera), "range");
  EXPECT_EQ(cause(s.world, plain, 1, std::nullopt, camera), "port_cull");
  // A view box around x and y of 100 to 101, far from the caster near the origin.
  math::Frustum away = math::Frustum::from_clip_from_world(math::orthographic_reverse_z(100, 101, 100, 101, 0, 1));
  EXPECT_EQ(cause(s.world, plain, 1, away, camera), "frustum");
  // Only the transform is written, so "+moved" appears without "+bounds".
  s.world.get_mut<GlobalTransform>(plain)->affine.translation.x = 0.5f;
  EXPECT_EQ(cause(s.world, plain, 1, away, camera), "frustum+moved");
  EXPECT_EQ(cause(s.world, meshless, 1, std::nullopt, camera), "gone");
  s.world.get_mut<GlobalTransform>(meshless)->affine.translation.x = 0.5f;
  EXPECT_EQ(cause(s.world, meshless, 1, std::nullopt, camera), "gone+moved");
}

TEST(ShadowCull, TheSwitchesAreReadOnceAtInstall) {
  struct Case {
    const char* cull;
    const char* trace;
    bool culls, traces;
  };
  // The switches match exact text: "00" and "false" leave the culling on, and "true" and "01"
  // leave the trace off.
  for (const Case& c : {Case{"0", "1", false, true}, Case{"00", "true", true, false}, Case{"false", "01", true, false},
                        Case{"", "1", true, true}}) {
    ScopedEnv culling("QUOR_SHADOW_CULL", c.cull);
    ScopedEnv tracing("QUOR_SHADOW_TRACE", c.trace);
    quor_engine::App app;
    install(app);
    const auto order = app.schedule(quor_engine::Stage::post_update).order();
    const auto has = [&](std::string_view name) { return std::ranges::find(order, std::string(name)) != order.end(); };
    EXPECT_EQ(has("quor_app::shadow_cull::cull"), c.culls) << c.cull;
    EXPECT_EQ(has("quor_app::shadow_cull::trace_dropouts"), c.traces) << c.trace;
  }
}

}  // namespace
}  // namespace quor_app::shadow_cull
