// The foundation audits installed by hand in a test app: the main camera they need, the bound of
// the backing rows, and the backing rows' pipelines printed once, one line each.
#include <gtest/gtest.h>

#include "quor_app/camera/orbit.hpp"
#include "quor_app/scene/track_surface.hpp"
#include "quor_app/testing/trace_lines.hpp"
#include "quor_app/trials/audit/foundation_backing_audit.hpp"
#include "quor_app/trials/audit/foundation_front_audit.hpp"
#include "quor_engine/ecs/world.hpp"
#include "quor_engine/render/material.hpp"
#include "quor_engine/render/testing/render_harness.hpp"
#include "quor_engine/scene/camera.hpp"
#include "quor_engine/scene/transform.hpp"

namespace quor_app {
namespace {

namespace rt = quor_engine::render::testing;
namespace material = quor_engine::render::material;
namespace mesh = quor_engine::render::mesh;
using quor_engine::transform::Transform;

// Copies the text out inside the callback given to `with`, so callers compare their own copy and
// keep no reference into the shared outcome. It is cheap enough to serve as a stop condition for
// run_until.
std::optional<std::string> failure_of(const std::shared_ptr<foundation_audit::Outcome>& outcome) {
  std::optional<std::string> held;
  (void)outcome->failure.with([&](std::optional<std::string>& f) { held = f; });
  return held;
}

// Spawns a camera that draws into an image of its own and carries ViewerCamera. The size and the
// four samples set here come back in the printed view line as native=1920x1080 and samples=4, so
// changing them changes what the last test must expect.
quor_engine::ecs::Entity main_camera(quor_engine::App& app, std::uint32_t width, std::uint32_t height) {
  const auto target = rt::add_image(app, rt::target_image(width, height));
  const auto camera = rt::spawn_front_camera(app, target, 4.0f);
  app.world().insert(camera, ViewerCamera{});
  app.world().insert(camera, quor_engine::camera::Msaa::Sample4);
  return camera;
}

// `count` opaque control rows of the backing trial in a row.
void spawn_rows(quor_engine::App& app, int count) {
  // One mesh serves all rows, while each row gets a material of its own.
  const auto quad = rt::add_mesh(app, mesh::quad(0.2f, 0.2f));
  for (int i = 0; i < count; ++i) {
    material::StandardMaterial m;
    m.base_colour = {0.2f, 0.4f, 0.6f, 1.0f};
    m.emissive = {0.0f, 0.0f, 0.0f, 1.0f};
    // Positions repeat after eight: x runs from -1.5 to 2.0 and row 8 lands on row 0. With 128
    // rows, 16 share each place, which is fine where the count alone matters.
    const auto e = rt::spawn_drawn(app, quad, rt::add_material(app, m),
                                   Transform::from_translation({-1.5f + 0.5f * static_cast<float>(i % 8), 0.0f, 0.0f}).affine());
    // The index keeps each part name distinct.
    app.world().insert(e, track_surface::SourcePart{"objects/backing_" + std::to_string(i)});
    // The fixture is given the same emissive value as the row's material, so the two must be
    // changed together.
    app.world().insert(e, foundation_backing_audit::Fixture{{foundation_backing::Mode::Kind::control}, m.emissive});
  }
}

// Calling main_camera twice is the whole setup: each call adds another ViewerCamera, and the audit
// must report that through its outcome.
TEST(FoundationAuditsGpu, TwoViewerCamerasAreRefusedByTheFrontAudit) {
  QUOR_GPU_OR_SKIP(owner, rt::offscreen_app());
  quor_engine::App& app = *owner;
  ASSERT_TRUE(foundation_front_audit::install(app, {foundation_front::Mode::Kind::control}));
  main_camera(app, 64, 36);
  main_camera(app, 64, 36);
  // Held from before the first frame, so the same outcome can be polled while the app runs and
  // read afterwards.
  const auto outcome = app.world().resource<foundation_front_audit::Config>()->outcome;
  // Stops as soon as a failure is recorded. If none comes within the bound, failure_of gives none
  // and the comparison below fails.
  rt::run_until(app, [&] { return failure_of(outcome).has_value(); }, 5);
  EXPECT_EQ(failure_of(outcome), std::optional<std::string>("foundation receipt needs one main camera"));
}

// 128 is the first count above the range named in the message, so this pins the upper edge.
TEST(FoundationAuditsGpu, BackingRefusesMoreThan127Rows) {
  QUOR_GPU_OR_SKIP(owner, rt::offscreen_app());
  quor_engine::App& app = *owner;
  ASSERT_TRUE(foundation_backing_audit::install(app));
  main_camera(app, 64, 36);
  spawn_rows(app, 128);
  const auto outcome = app.world().resource<foundation_backing_audit::Config>()->outcome;
  rt::run_until(app, [&] { return failure_of(outcome).has_value(); }, 5);
  EXPECT_EQ(failure_of(outcome), std::optional<std::string>("backing rows must be 1..127"));
}

// Runs past the first print on purpose, then counts lines: a repeat in a later frame would raise
// the counts above one view and three rows.
TEST(FoundationAuditsGpu, BackingPrintsEachRowsPipelineOnce) {
  QUOR_GPU_OR_SKIP(owner, rt::offscreen_app());
  quor_engine::App& app = *owner;
  ASSERT_TRUE(foundation_backing_audit::install(app));
  main_camera(app, 1920, 1080);
  spawn_rows(app, 3);
  const auto outcome = app.world().resource<foundation_backing_audit::Config>()->outcome;
  ::testing::internal::CaptureStdout();
  // A failure ends the wait as well, so it is reported by the check below rather than hidden
  // behind a run with no output.
  rt::run_until(app, [&] { return outcome->printed.load() || failure_of(outcome).has_value(); }, 10);
  rt::run_until(app, [] { return false; }, 3);  // and a few frames more: nothing further
  // Capture ends before the first check, so the checks work on a finished list of lines.
  const auto out = test::lines(::testing::internal::GetCapturedStdout());
  EXPECT_EQ(failure_of(outcome), std::nullopt);
  const auto views = test::starting(out, "backing_view mode=control frame=");
  // An ASSERT, because views[0] is read next and must exist.
  ASSERT_EQ(views.size(), 1u);
  EXPECT_TRUE(views[0].ends_with(" samples=4 native=1920x1080 full_viewport=true retained_auxiliary=None retained_subview=0 "
                                 "core3d_schedule=true aux_prepasses=false"))
      << views[0];
  const auto rows = test::starting(out, "backing_phase mode=control main=");
  // One line for each of the three spawned rows; an empty list would let the loop below pass
  // without checking anything.
  ASSERT_EQ(rows.size(), 3u);
  for (const auto& row : rows) {
    EXPECT_TRUE(row.ends_with(" stage=opaque_unbatchable_before_prepare")) << row;
    EXPECT_NE(row.find(" ready=true hardware_a2c=false format="), std::string::npos) << row;
    EXPECT_NE(row.find(" samples=4 "), std::string::npos) << row;
  }
}

}  // namespace
}  // namespace quor_app
