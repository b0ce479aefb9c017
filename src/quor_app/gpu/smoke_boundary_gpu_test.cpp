// The smoke boundary on a device: five smoke quads among other transparent quads are held back
// from the transparent pass, replayed after it and put back, frame after frame. And the early
// ground-skid pass: a skid quad drawn before every transparent quad, the phase put back.
#include <gtest/gtest.h>

#include <stdexcept>

#include "quor_app/effects/smoke_boundary/frame_steps.hpp"
#include "quor_app/effects/smoke_boundary/live.hpp"
#include "quor_app/effects/tyre_smoke.hpp"
#include "quor_app/camera/orbit.hpp"
#include "quor_app/graphics/ground_skid/ground_skid_pass.hpp"
#include "quor_base/result.hpp"
#include "quor_engine/ecs/world.hpp"
#include "quor_engine/render/app.hpp"
#include "quor_engine/render/material.hpp"
#include "quor_engine/render/main_pass.hpp"
#include "quor_engine/render/testing/render_harness.hpp"
#include "quor_engine/scene/transform.hpp"

namespace quor_app::smoke_boundary {
namespace {

namespace rt = quor_engine::render::testing;
namespace material = quor_engine::render::material;
namespace mesh = quor_engine::render::mesh;
namespace phase = quor_engine::render::phase;
namespace core = smoke_boundary_core;
using quor_engine::App;
using quor_engine::ecs::World;
using quor_engine::transform::Transform;

struct Snap {
  core::Key key;
  phase::DrawFunctionId draw;
  phase::Range batch;
  friend bool operator==(const Snap&, const Snap&) = default;
};
// The transparent phase as batched for drawing, and as it stands when the frame is done.
struct Seen {
  std::vector<Snap> sorted;
  std::vector<Snap> after;
};
std::vector<Snap> snapshot(World& world) {
  std::vector<Snap> out;
  world.query<const phase::ViewPhases>().for_each([&](quor_engine::ecs::Entity, const phase::ViewPhases& phases) {
    for (const auto& item : phases[phase::Kind::transparent].items()) out.push_back({core::key_of(item), item.draw_function, item.batch});
  });
  return out;
}

TEST(SmokeBoundaryGpu, FiveSmokeQuadsAreReplayedAfterTheTransparentPassAndThePhaseIsPutBack) {
  QUOR_GPU_OR_SKIP(owner, rt::offscreen_app());
  App& app = *owner;
  const Audit audit(true);
  auto proof = install_steps(app, audit);
  ASSERT_TRUE(proof.has_value()) << proof.error();
  auto& render = rt::render(app);
  render.world().insert_resource(Seen{});
  render.add_system(quor_engine::render::app::Stage::phase_sort, "test::sorted",
                    [](World& w) -> quor_engine::SystemResult {
                      w.resource_mut<Seen>()->sorted = snapshot(w);
                      return {};
                    })
      .after(material::labels::sort);
  render.add_system(quor_engine::render::app::Stage::cleanup, "test::after",
                    [](World& w) -> quor_engine::SystemResult {
                      w.resource_mut<Seen>()->after = snapshot(w);
                      return {};
                    })
      .after(finalize_label);

  const auto quad = rt::add_mesh(app, mesh::quad(0.5f, 0.5f));
  const auto see_through = [&](std::array<float, 4> colour) {
    material::StandardMaterial m;
    m.base_colour = colour;
    m.unlit = true;
    m.alpha_mode = material::AlphaMode::blend;
    m.cull.reset();
    return rt::add_material(app, m);
  };
  // Five smoke quads in a row at the back, grey; before them two wide glass quads, blue over the
  // left ones and red over the right ones, nearer the camera.
  // They are the tyre smoke's five groups, each with a mesh of its own, which the boundary marks
  // once the smoke is set up.
  tyre_smoke::TyreSmoke smoke(std::make_shared<const quor_tools::tyre_smoke::Library>());
  for (int i = 0; i < 5; ++i) {
    tyre_smoke::Group group;
    group.texture = static_cast<std::uint32_t>(i);
    group.mesh = rt::add_mesh(app, mesh::quad(0.5f, 0.5f));
    group.entity = rt::spawn_drawn(app, group.mesh, see_through({0.85f, 0.85f, 0.85f, 0.8f}),
                                   Transform::from_translation({-2.0f + static_cast<float>(i), 0.4f, -1.0f - 0.1f * static_cast<float>(i)}).affine());
    smoke.groups.push_back(std::move(group));
  }
  app.world().insert_resource(std::move(smoke));
  mark_groups(app.world());
  rt::spawn_drawn(app, quad, see_through({0.1f, 0.2f, 0.9f, 0.6f}),
                  Transform{{-1.5f, 0.0f, 0.5f}, {}, {2.0f, 1.0f, 1.0f}}.affine());
  rt::spawn_drawn(app, quad, see_through({0.9f, 0.15f, 0.1f, 0.6f}),
                  Transform{{1.5f, 0.0f, 0.5f}, {}, {2.0f, 1.0f, 1.0f}}.affine());
  const auto target = rt::add_image(app, rt::target_image(96, 64));
  const auto view = rt::spawn_front_camera(app, target, 3.0f);
  const auto shot = rt::screenshot(app, target, 4);
  ASSERT_TRUE(shot.has_value());
  EXPECT_EQ((*proof)->message(), "");
  EXPECT_TRUE((*proof)->current_frame_ready());
  EXPECT_EQ((*proof)->successful_counts(), (std::vector<std::uint32_t>(5, 1)));

  // After the frame every draw and batch is as the phase was batched, the marked draws gone.
  const Seen& seen = *render.world().resource<Seen>();
  ASSERT_EQ(seen.after.size(), 7u);
  const auto ids = render.world().resource<Steps>()->ids;
  ASSERT_EQ(seen.sorted.size(), seen.after.size());
  for (std::size_t i = 0; i < seen.after.size(); ++i) {
    EXPECT_EQ(seen.after[i].key, seen.sorted[i].key) << i;
    EXPECT_EQ(seen.after[i].batch, seen.sorted[i].batch) << i;
    EXPECT_EQ(seen.after[i].draw, ids.standard) << i;
  }

  // Replayed after the transparent pass, the smoke lies over the glass in front of it.
  const auto [x, y] = rt::pixel_of(app, view, {-2.0f, 0.4f, -1.0f});
  const auto over_glass = rt::texel(*shot, x, y);
  EXPECT_GT(over_glass[0], 150) << "the grey smoke, not the blue glass";
  EXPECT_GT(over_glass[1], 150);
  // The screenshot took its row, and the frame's steps moved it through every stage.
  const auto rows = audit.rows();
  ASSERT_EQ(rows.size(), 1u) << audit.state().value_or("");
  EXPECT_EQ(rows[0].stage, 4u) << audit.state().value_or("");
  EXPECT_EQ(audit.state(), std::nullopt);
  EXPECT_NE(rows[0].notes.find(" prepared groups=5 ranges=5 owned=5 masked=true"), std::string::npos) << rows[0].notes;
  EXPECT_NE(rows[0].notes.find(" replayed heads=5 groups=5 render_frame="), std::string::npos) << rows[0].notes;
  EXPECT_FALSE(audit.ready()) << "one of 90 shots";
  const std::string diff = rt::check_golden("smoke_boundary_replay", *shot);
  EXPECT_TRUE(diff.empty()) << diff;
}


// The skid mark lies nearest the camera, under the blue glass: drawn before all transparency, the
// glass lies over it, where ordinary sorting would draw it over the glass. Five smoke quads
// stand at the back among the other transparent quads.
TEST(GroundSkidPassGpu, TheSkidQuadDrawsBeforeEveryTransparentQuadAndThePhaseIsPutBack) {
  QUOR_GPU_OR_SKIP(owner, rt::offscreen_app());
  App& app = *owner;
  namespace gsp = ground_skid_pass;
  ASSERT_TRUE(gsp::install_profile(app, gsp::Mode{gsp::Mode::Kind::before_transparent}, gsp::Profile::baseline4));
  auto& render = rt::render(app);
  render.world().insert_resource(Seen{});
  render.add_system(quor_engine::render::app::Stage::phase_sort, "test::sorted",
                    [](World& w) -> quor_engine::SystemResult {
                      w.resource_mut<Seen>()->sorted = snapshot(w);
                      return {};
                    })
      .after(material::labels::sort);
  render.add_system(quor_engine::render::app::Stage::cleanup, "test::after",
                    [](World& w) -> quor_engine::SystemResult {
                      w.resource_mut<Seen>()->after = snapshot(w);
                      return {};
                    })
      .after(gsp::finalize_label);

  const auto quad = rt::add_mesh(app, mesh::quad(0.5f, 0.5f));
  const auto see_through = [&](std::array<float, 4> colour) {
    material::StandardMaterial m;
    m.base_colour = colour;
    m.unlit = true;
    m.alpha_mode = material::AlphaMode::blend;
    m.cull.reset();
    return rt::add_material(app, m);
  };
  for (int i = 0; i < 5; ++i) {
    rt::spawn_drawn(app, quad, see_through({0.85f, 0.85f, 0.85f, 0.8f}),
                    Transform::from_translation({-2.0f + static_cast<float>(i), 0.4f, -1.0f - 0.1f * static_cast<float>(i)}).affine());
  }
  rt::spawn_drawn(app, quad, see_through({0.1f, 0.2f, 0.9f, 0.6f}), Transform{{-1.5f, 0.0f, 0.5f}, {}, {2.0f, 1.0f, 1.0f}}.affine());
  rt::spawn_drawn(app, quad, see_through({0.9f, 0.15f, 0.1f, 0.6f}), Transform{{1.5f, 0.0f, 0.5f}, {}, {2.0f, 1.0f, 1.0f}}.affine());
  const auto skid = rt::spawn_drawn(app, quad, see_through({0.05f, 0.05f, 0.05f, 0.9f}),
                                    Transform{{-1.0f, -0.3f, 1.5f}, {}, {1.6f, 0.6f, 1.0f}}.affine());
  app.world().insert(skid, gsp::OwnedGroundSkid{});
  app.world().insert(skid, material::NoAutomaticBatching{});
  const auto target = rt::add_image(app, rt::target_image(96, 64));
  const auto view = rt::spawn_front_camera(app, target, 3.0f);
  app.world().insert(view, ViewerCamera{});
  testing::internal::CaptureStdout();
  const auto shot = rt::screenshot(app, target, 4);
  const std::string printed = testing::internal::GetCapturedStdout();
  ASSERT_TRUE(shot.has_value());
  const auto* proof = app.world().resource<gsp::Proof>();
  ASSERT_NE(proof, nullptr);
  EXPECT_EQ(proof->failure(), std::nullopt);
  const auto& routing = *render.world().resource<gsp::Routing>();
  EXPECT_GT(routing.replayed_frames, 0u);
  EXPECT_EQ(routing.no_terminal, 0u);
  EXPECT_NE(printed.find("ground_skid_pass event=first_ready mode=BeforeTransparent "), std::string::npos) << printed;
  EXPECT_NE(printed.find(" terminal_success=true restored_key_present=true phase_keys_changed=false "
                         "batch_fields_changed=false "),
            std::string::npos)
      << printed;

  // After the frame every draw and batch is as the phase was batched.
  const Seen& seen = *render.world().resource<Seen>();
  ASSERT_EQ(seen.after.size(), 8u);
  ASSERT_EQ(seen.sorted.size(), seen.after.size());
  for (std::size_t i = 0; i < seen.after.size(); ++i) {
    EXPECT_EQ(seen.after[i], seen.sorted[i]) << i;
  }

  // The blue glass over the dark skid: the skid drew first.
  const auto [x, y] = rt::pixel_of(app, view, {-1.0f, -0.3f, 1.5f});
  const auto under_glass = rt::texel(*shot, x, y);
  EXPECT_GT(under_glass[2], under_glass[0] + 40) << "blue glass over the skid, not the skid over the glass";
  const std::string diff = rt::check_golden("ground_skid_early", *shot);
  EXPECT_TRUE(diff.empty()) << diff;

  // A holder of the gate that throws poisons it: the run ends once, with 1.
  EXPECT_THROW((void)proof->lock([](gsp::GateState&) -> int { throw std::runtime_error("holder failed"); }), std::runtime_error);
  quor_engine::ecs::MessageCursor exits;
  std::vector<std::uint8_t> codes;
  testing::internal::CaptureStderr();
  for (int frame = 0; frame < 3; ++frame) {
    app.update();
    app.world().messages<quor_engine::AppExit>().read(exits, [&](const quor_engine::AppExit& e) { codes.push_back(e.code); });
  }
  const std::string errors = testing::internal::GetCapturedStderr();
  const std::string failure = "ground_skid_pass invariant_failure=ground skid gate mutex poisoned\n";
  const auto first = errors.find(failure);
  ASSERT_NE(first, std::string::npos) << errors;
  EXPECT_EQ(errors.find(failure, first + 1), std::string::npos) << "once: " << errors;
  EXPECT_EQ(codes, (std::vector<std::uint8_t>{1}));
}


// The installs on a renderer: each once, and the automatic live kind and the early ground-skid
// pass each refusing the other.
TEST(SmokeBoundaryInstallGpu, EachInstallsOnceAndTheAutomaticKindAndTheSkidPassExcludeEachOther) {
  namespace gsp = ground_skid_pass;
  const gsp::Mode early{gsp::Mode::Kind::before_transparent};
  {
    QUOR_GPU_OR_SKIP(owner, rt::offscreen_app());
    testing::internal::CaptureStdout();
    ASSERT_TRUE(live::install_kind(*owner, 0, "bmw-istanbul0-baseline"));
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "smoke_boundary mode=grouped-live scope=bmw-istanbul0-baseline groups=5 screenshot_ledger=false "
              "native_aa=false positive_fragments=unknown\n");
    EXPECT_EQ(live::install_kind(*owner, 0, "bmw-istanbul0-baseline").error(), "boundary already installed");
    EXPECT_EQ(install(*owner, Mode{Mode::Kind::grouped_live}, std::nullopt, false).error(), "boundary already installed");
  }
  {
    QUOR_GPU_OR_SKIP(owner, rt::offscreen_app());
    testing::internal::CaptureStdout();
    ASSERT_TRUE(gsp::install_profile(*owner, early, gsp::Profile::baseline4));
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "ground_skid_pass mode=BeforeTransparent profile=Baseline4 scope=ordinary_main_groups source_parity=false "
              "positive_fragments=unknown noautomaticbatching=owned_skid_only\n");
    EXPECT_EQ(gsp::install_profile(*owner, early, gsp::Profile::baseline4).error(), "ground skid already registered");
    EXPECT_EQ(live::install_kind(*owner, 2, "automatic-all-driving-views").error(),
              "native late boundary requires early ground pass OFF");
    const auto names = rt::render(*owner).world().resource<quor_engine::render::graph::Graph>()->names();
    const auto at = [&](std::string_view name) { return std::ranges::find(names, name) - names.begin(); };
    EXPECT_LT(at("mask"), at(gsp::early_node));
    EXPECT_EQ(at(gsp::early_node) + 1, at("transparent"));
  }
  {
    QUOR_GPU_OR_SKIP(owner, rt::offscreen_app());
    testing::internal::CaptureStdout();
    ASSERT_TRUE(live::install_kind(*owner, 2, "automatic-all-driving-views"));
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "smoke_boundary mode=automatic groups=5 screenshot_ledger=false attachment_selection=actual-view "
              "native_aa=not-required positive_fragments=unknown\nsmoke_reduced enabled=false reason=no-tyre-smoke\n");
    EXPECT_EQ(gsp::install_profile(*owner, early, gsp::Profile::baseline4).error(),
              "early ground pass requires native late boundary OFF");
    // Before the first render the replay is spliced behind the transparent pass, once.
    testing::internal::CaptureStdout();
    owner->update();
    owner->update();
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "smoke_boundary_live event=automatic_pipe_installed typed_main_transparency=true before_earlypostprocess=true "
              "native_algorithm_required=false GPU=unobserved\n");
    EXPECT_EQ(rt::render(*owner).world().resource<quor_engine::render::graph::Graph>()->find("transparent")->work,
              "Pipe(quor_engine::render::material::forward(transparent), try_native_replay)");
  }
}

}  // namespace
}  // namespace quor_app::smoke_boundary
