// The skid phase ledger on a device: a stamped screenshot's row takes the main view's sorted
// transparent phase, with the skid draw and the five smoke draws where the order puts them.
#include <gtest/gtest.h>

#include "quor_app/camera/orbit.hpp"
#include "quor_app/effects/ledgers/skid_phase_ledger.hpp"
#include "quor_engine/ecs/name.hpp"
#include "quor_engine/ecs/world.hpp"
#include "quor_engine/render/capture.hpp"
#include "quor_engine/render/material.hpp"
#include "quor_engine/render/testing/render_harness.hpp"
#include "quor_engine/scene/transform.hpp"
#include "quor_fixtures/core/temp_dir.hpp"

namespace quor_app::skid_phase_ledger {
namespace {

namespace rt = quor_engine::render::testing;
namespace material = quor_engine::render::material;
namespace mesh = quor_engine::render::mesh;
namespace view = quor_engine::render::view;
using quor_engine::transform::Transform;

// Both tests call run_scene, which installs the audit, spawns the quads and the viewer camera,
// runs a few frames, then stamps a screenshot and runs on until row 0 has its phase or a failure
// is set. The results travel in this struct because a function that uses ASSERT macros must return
// void. An early assertion leaves only run_scene, so the callers check that the audit is present
// before using it. The tests differ in the depths they pass: one puts the skid quad behind the
// smoke, the other in front.
struct Scene {
  std::optional<Audit> audit;
  quor_engine::ecs::Entity screenshot;
  std::string ledger;
};

// The skid quad at `skid_z`, five smoke quads at `smoke_z`, seen from the front; one stamped
// screenshot of the viewer camera's target.
void run_scene(quor_engine::App& app, const std::filesystem::path& local, float skid_z, float smoke_z, Scene& out) {
  ASSERT_TRUE(install_under(app, local / "shot.png", {skid_marks::OrderMode::Kind::ground_first}, false, local));
  // The copy shares its state with the app's own audit: the loop at the end waits on this copy for
  // what the frames fill in.
  out.audit = *app.world().resource<Audit>();
  const auto quad = rt::add_mesh(app, mesh::quad(0.5f, 0.5f));
  const auto see_through = [&](float bias) {
    material::StandardMaterial m;
    m.base_colour = {0.5f, 0.5f, 0.5f, 0.5f};
    m.unlit = true;
    // Blending is what puts these quads in the transparent phase; unlit, they need no light in the
    // scene.
    m.alpha_mode = material::AlphaMode::blend;
    m.depth_bias = bias;
    m.cull.reset();
    return rt::add_material(app, m);
  };
  const auto skid = rt::spawn_drawn(app, quad, see_through(-1024.0f), Transform::from_translation({0.0f, 0.0f, skid_z}).affine());
  app.world().insert(skid, quor_engine::ecs::Name{"skid marks"});
  // The centres run from x = -1.0 to 1.0 in steps of 0.5, all at one depth, so the smoke quads
  // differ only sideways.
  for (int i = 0; i < 5; ++i) {
    const auto e = rt::spawn_drawn(app, quad, see_through(0.0f),
                                   Transform::from_translation({-1.0f + 0.5f * static_cast<float>(i), 0.2f, smoke_z}).affine());
    app.world().insert(e, quor_engine::ecs::Name{"Tyre smoke " + std::to_string(i)});
  }
  const auto target = rt::add_image(app, rt::target_image(64, 48));
  const auto camera = rt::spawn_front_camera(app, target, 3.0f);
  app.world().insert(camera, ViewerCamera{});
  (void)rt::run_until(app, [] { return false; }, 3);
  const view::Target shot_target = view::ImageTarget{target};
  out.screenshot = app.world().spawn_with(quor_engine::render::capture::Screenshot{shot_target});
  // The stamp takes the screenshot's entity, so that is spawned first. The stamp is then inserted
  // on the same entity before another frame runs.
  auto stamp = out.audit->stamp(0, out.screenshot, 0, shot_target);
  ASSERT_TRUE(stamp);
  app.world().insert(out.screenshot, std::move(*stamp));
  rt::run_until(
      app,
      [&] {
        // The state is reachable only inside the callback, so the answer is carried out in a
        // local. A failure ends the wait too, which the second test relies on.
        bool done = false;
        (void)out.audit->with_state([&](State& s) { done = s.rows[0].phase.has_value() || s.failure.has_value(); });
        return done;
      },
      10);
}

TEST(SkidPhaseLedgerGpu, TheStampedShotTakesTheSortedPhaseOfTheMainView) {
  QUOR_GPU_OR_SKIP(owner, rt::offscreen_app());
  quor_fixtures::TempDir dir;
  const auto local = dir.folder("local");
  Scene scene;
  // At z = -2 against 1 the skid quad lies three units behind the smoke.
  run_scene(*owner, local, -2.0f, 1.0f, scene);
  ASSERT_TRUE(scene.audit);
  EXPECT_EQ(scene.audit->failure(), std::nullopt);
  std::optional<std::string> phase;
  std::optional<std::uint32_t> frame;
  (void)scene.audit->with_state([&](State& s) {
    // The values are copied out so that the assertions can stand in the test body; inside the
    // lambda a failed ASSERT would leave only the lambda.
    phase = s.rows[0].phase;
    frame = s.rows[0].extract_frame;
  });
  ASSERT_TRUE(phase);
  ASSERT_TRUE(frame);
  EXPECT_TRUE(phase->starts_with("phase index=0 entity_bits=" + std::to_string(scene.screenshot.bits()))) << *phase;
  // The farthest draws first: the skid quad at rank 0, the smoke after it.
  EXPECT_NE(phase->find("rank=0 "), std::string::npos) << *phase;
  EXPECT_NE(phase->find("name=\"skid marks\" "), std::string::npos) << *phase;
  EXPECT_NE(phase->find(" sort_bias=-1024 "), std::string::npos) << *phase;
  // The text breaks off after 2.87, so further digits of the margin may vary.
  EXPECT_NE(phase->find("phase_priority index=0 expected_sort_bias=-1024 require_ground_first=true queued_smoke=5 "
                        "min_key_margin=Some(2.87"),
            std::string::npos)
      << *phase;
  EXPECT_TRUE(phase->ends_with("phase_counts index=0 skid=1 smoke=5 smoke_queued=5 fragment_visibility_unproven=true\n"));
  // The ledger's name comes from the screenshot path given to install_under: shot.png becomes
  // shot.skid-phase.txt beside it.
  EXPECT_TRUE(std::filesystem::exists(local / "shot.skid-phase.txt"));
}

TEST(SkidPhaseLedgerGpu, SmokeDrawnBeforeTheSkidDrawFailsGroundFirst) {
  QUOR_GPU_OR_SKIP(owner, rt::offscreen_app());
  quor_fixtures::TempDir dir;
  const auto local = dir.folder("local");
  Scene scene;
  // With the depths swapped the smoke is the farther and draws first. The skid material still has
  // its bias of -1024, so that bias alone does not bring its draw forward.
  run_scene(*owner, local, 1.0f, -2.0f, scene);
  ASSERT_TRUE(scene.audit);
  EXPECT_EQ(scene.audit->failure(), std::optional<std::string>("GroundFirst does not strictly precede every queued smoke draw"));
}

}  // namespace
}  // namespace quor_app::skid_phase_ledger
