// The smoke boundary on a device: five smoke quads among other transparent quads are held back
// from the transparent pass, replayed after it and put back, frame after frame.
#include <gtest/gtest.h>

#include "quor_app/effects/smoke_boundary/frame_steps.hpp"
#include "quor_base/result.hpp"
#include "quor_engine/ecs/world.hpp"
#include "quor_engine/render/app.hpp"
#include "quor_engine/render/material.hpp"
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
  for (int i = 0; i < 5; ++i) {
    const auto e = rt::spawn_drawn(app, quad, see_through({0.85f, 0.85f, 0.85f, 0.8f}),
                                   Transform::from_translation({-2.0f + static_cast<float>(i), 0.4f, -1.0f - 0.1f * static_cast<float>(i)}).affine());
    app.world().insert(e, SmokeGroup{});
  }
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

}  // namespace
}  // namespace quor_app::smoke_boundary
