/*
 * Drives the warm-up's phases without a renderer. `Rig` installs only the main-world half, and
 * each test sets the cache counters by hand, runs frames, and checks the printed lines and the
 * entities' components. The last two tests cover the environment switches and an `install` that
 * finds no render sub-application.
 */
#include "quor_app/graphics/warmup/pipeline_warmup.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "quor_app/camera/orbit.hpp"
#include "quor_app/testing/test_run.hpp"
#include "quor_engine/app/app.hpp"
#include "quor_engine/ecs/world.hpp"
#include "quor_engine/render/resources/mesh.hpp"
#include "quor_engine/render/view.hpp"
#include "quor_engine/ui/node.hpp"

namespace quor_app::pipeline_warmup {
namespace {

namespace view = quor_engine::render::view;
using quor_app::options::test::ScopedEnv;
using quor_engine::ecs::Entity;
using quor_engine::ecs::World;
using Mesh3d = quor_engine::render::mesh::Mesh3d;

// The warm-up over a stand-in for the pipeline cache: the counters the render world would write.
struct Rig {
  quor_engine::App app;
  Counters counters;

  // Changes another system makes during the next frame's update.
  std::vector<std::function<void(World&)>> others;

  // The "other" system runs in the update stage, ahead of the warm-up's step in post-update, so
  // its changes are met in the same frame. It captures `this`, so a `Rig` must stay where it was
  // built.
  Rig() {
    install_main(app, counters);
    app.add_system(quor_engine::Stage::update, "other", [this](World& w) {
      for (auto& change : others) change(w);
      // Each queued change is made once only.
      others.clear();
    });
  }
  World& world() { return app.world(); }
  Warmup& warmup() { return *world().resource_mut<Warmup>(); }
  // Plays the part of the render world's counting system; the values hold until the next call.
  void cache(std::uint64_t waiting, std::uint64_t total) {
    counters.block->waiting.store(waiting);
    counters.block->total.store(total);
  }
  // One frame; the warm-up's lines.
  std::string frame() {
    ::testing::internal::CaptureStdout();
    app.update();
    return ::testing::internal::GetCapturedStdout();
  }
  // Frames until the phase changes (at most `limit`); every line printed.
  std::string until(Phase phase, int limit = 2000) {
    std::string out;
    // The limit ends the loop when a phase is never reached, so the test fails on its expectations
    // and doesn't hang.
    for (int i = 0; i < limit && warmup().phase != phase; ++i) out += frame();
    return out;
  }
  Entity mesh() { return world().spawn_with(Mesh3d{}, view::Visibility::inherited); }
  Entity camera() { return world().spawn_with(ViewerCamera{}); }
};

TEST(PipelineWarmup, WaitsInSceneForACameraAndAMesh) {
  Rig r;
  r.cache(0, 3);
  // Twenty idle frames are well past the eight that settle a phase, yet `Scene` doesn't move on
  // idleness.
  for (int i = 0; i < 20; ++i) EXPECT_EQ(r.frame(), "");
  r.camera();
  EXPECT_EQ(r.frame(), "");
  EXPECT_EQ(r.warmup().phase, Phase::Scene);
  // Frames spent waiting are not counted, so the first transition is frame 1 however long the
  // wait.
  EXPECT_EQ(r.warmup().frame, 0u);
  r.mesh();
  EXPECT_EQ(r.frame(), "pipeline_warmup phase=Plain frame=1 pipelines=3\n");
  ASSERT_TRUE(r.warmup().cover.has_value());
  const Entity cover = *r.warmup().cover;
  const auto* z = r.world().get<quor_engine::ui::node::GlobalZIndex>(cover);
  ASSERT_NE(z, nullptr);
  // One below the largest 32-bit signed integer, from `highest_z - 1`.
  EXPECT_EQ(z->value, 2147483646);
}

TEST(PipelineWarmup, AnIdleCacheMovesAPhaseEveryEightFrames) {
  Rig r;
  r.camera();
  r.mesh();
  r.cache(0, 5);
  // A transition resets the streak; seven frames then raise it to 7 and `frame` by 7, and the
  // eighth settles the phase. Hence 1, 9, 17 and 25.
  EXPECT_EQ(r.until(Phase::Done),
            "pipeline_warmup phase=Plain frame=1 pipelines=5\n"
            "pipeline_warmup phase=Dither frame=9 pipelines=5\n"
            "pipeline_warmup phase=Restore frame=17 pipelines=5\n"
            "pipeline_warmup phase=Done frame=25 pipelines=5\n");
  EXPECT_EQ(r.world().query<const Cover>().count(), 0u);
  EXPECT_FALSE(r.warmup().cover.has_value());
  // Done is final.
  EXPECT_EQ(r.frame(), "");
}

TEST(PipelineWarmup, ACacheThatNeverGoesIdleIsCutOffAtTheFrameLimit) {
  Rig r;
  r.camera();
  r.mesh();
  std::string out;
  for (std::uint64_t i = 0; i < 2000 && r.warmup().phase != Phase::Done; ++i) {
    // One pipeline always waiting keeps the streak at zero, and using `i` as the total makes each
    // printed line show which pass of the loop it came from.
    r.cache(1, i);
    out += r.frame();
  }
  // `Plain` starts in pass 0 with frame 1, so pass 900 is the first to find `frame` at 900 and
  // cuts the phase off. The later phases are over the limit already and take one frame each.
  EXPECT_EQ(out,
            "pipeline_warmup phase=Plain frame=1 pipelines=0\n"
            "pipeline_warmup phase=Dither frame=901 pipelines=900\n"
            "pipeline_warmup phase=Restore frame=902 pipelines=901\n"
            "pipeline_warmup phase=Done frame=903 pipelines=902\n");
}

// Each mesh stands for one case: hidden from the start, hidden midway, owning a range already,
// given a range midway, and shown midway by another system. The interface node must stay
// untouched.
TEST(PipelineWarmup, ShowsEverythingThenPutsBackWhatItChanged) {
  Rig r;
  World& w = r.world();
  r.camera();
  const Entity hidden = w.spawn_with(Mesh3d{}, view::Visibility::hidden);
  const Entity shown = r.mesh();
  const Entity ranged = w.spawn_with(Mesh3d{}, view::Visibility::visible, view::VisibilityRange{{1.0f, 2.0f}, {3.0f, 4.0f}});
  const Entity replaced = r.mesh();
  const Entity relit = w.spawn_with(Mesh3d{}, view::Visibility::hidden);
  const Entity ui = w.spawn_with(quor_engine::ui::node::Node{}, view::Visibility::hidden);
  r.cache(0, 1);

  r.frame();  // Plain
  // The first frame only spawns the cover and enters `Plain`; the forcing starts with this one.
  r.frame();
  EXPECT_EQ(*w.get<view::Visibility>(hidden), view::Visibility::inherited);
  // Already showing, so it is neither saved nor changed to inherited.
  EXPECT_EQ(*w.get<view::Visibility>(ranged), view::Visibility::visible);
  EXPECT_EQ(*w.get<view::Visibility>(ui), view::Visibility::hidden);
  EXPECT_TRUE(w.has<view::NoFrustumCulling>(shown));
  EXPECT_FALSE(w.has<view::VisibilityRange>(shown));

  // The level-of-detail selector hides a mesh again during the warm-up: shown, then hidden at
  // the restore.
  // Another system shows a mesh the warm-up had saved as hidden: that is what comes back.
  r.others.push_back([=](World& o) {
    o.insert(shown, view::Visibility::hidden);
    o.insert(relit, view::Visibility::visible);
  });
  r.frame();
  EXPECT_EQ(*w.get<view::Visibility>(shown), view::Visibility::inherited);
  EXPECT_EQ(*w.get<view::Visibility>(relit), view::Visibility::inherited);

  r.until(Phase::Dither);
  // `until` stops on entering `Dither`, before any range has been inserted; this frame inserts
  // them.
  r.frame();
  EXPECT_TRUE(w.has<view::VisibilityRange>(replaced));
  EXPECT_EQ(w.get<view::VisibilityRange>(ranged)->start_margin[0], 1.0f);
  const view::VisibilityRange own{{0.0f, 5.0f}, {6.0f, 7.0f}};
  // Replaces the warm-up's range while the entity is still on its list, so the restore has to
  // compare values before it removes anything.
  w.insert(replaced, own);

  r.until(Phase::Restore);
  r.frame();
  EXPECT_EQ(*w.get<view::Visibility>(hidden), view::Visibility::hidden);
  EXPECT_EQ(*w.get<view::Visibility>(shown), view::Visibility::hidden);
  EXPECT_EQ(*w.get<view::Visibility>(ranged), view::Visibility::visible);
  EXPECT_EQ(*w.get<view::Visibility>(relit), view::Visibility::visible);
  for (const Entity e : {hidden, shown, ranged, replaced}) EXPECT_FALSE(w.has<view::NoFrustumCulling>(e));
  // This mesh had no range of its own, so the warm-up's is taken away again.
  EXPECT_FALSE(w.has<view::VisibilityRange>(hidden));
  EXPECT_EQ(w.get<view::VisibilityRange>(ranged)->end_margin[1], 4.0f);
  ASSERT_TRUE(w.has<view::VisibilityRange>(replaced));
  EXPECT_EQ(w.get<view::VisibilityRange>(replaced)->end_margin[1], 7.0f);
}

// Despawned during `Dither`, the mesh is still in the saved visibilities and on both component
// lists, so each part of the restore meets an entity that has gone.
TEST(PipelineWarmup, ADespawnedMeshIsSkippedAtTheRestore) {
  Rig r;
  r.camera();
  r.mesh();
  const Entity gone = r.world().spawn_with(Mesh3d{}, view::Visibility::hidden);
  r.cache(0, 1);
  r.until(Phase::Dither);
  r.frame();
  r.world().despawn(gone);
  r.until(Phase::Done);
  EXPECT_FALSE(r.world().alive(gone));
}

// Only the exact texts count: "false" and "00" leave the warm-up on, and "true" turns on neither
// the trace nor the asynchronous capture.
TEST(PipelineWarmup, Switches) {
  struct Case {
    const char* name;
    const char* value;  // none: unset
    bool trace;
    bool warmup;
    bool async;
  };
  const std::vector<Case> cases = {
      {"QUOR_PIPELINE_WARMUP", nullptr, false, true, false}, {"QUOR_PIPELINE_WARMUP", "0", false, false, false},
      {"QUOR_PIPELINE_WARMUP", "false", false, true, false}, {"QUOR_PIPELINE_WARMUP", "00", false, true, false},
      {"QUOR_PIPELINE_TRACE", "1", true, true, false},       {"QUOR_PIPELINE_TRACE", "true", false, true, false},
      {"QUOR_CAPTURE_ASYNC_PIPELINES", "1", false, true, true},
      {"QUOR_CAPTURE_ASYNC_PIPELINES", "true", false, true, false},
  };
  for (const Case& c : cases) {
    // Set for one iteration at most. Each row also expects the other variables' defaults, so the
    // test needs all three unset in its own environment.
    std::optional<ScopedEnv> env;
    if (c.value != nullptr) env.emplace(c.name, c.value);
    const Switches s = switches();
    EXPECT_EQ(s.trace, c.trace) << c.name << "=" << (c.value ? c.value : "(unset)");
    EXPECT_EQ(s.warmup, c.warmup) << c.name << "=" << (c.value ? c.value : "(unset)");
    EXPECT_EQ(capture_async(), c.async) << c.name << "=" << (c.value ? c.value : "(unset)");
  }
}

// `install` returns before `install_main`, so not even the resources appear in the main world.
TEST(PipelineWarmup, AddsNothingWithoutARenderSubApplication) {
  quor_engine::App app;
  install(app);
  EXPECT_FALSE(app.world().contains_resource<Warmup>());
  EXPECT_FALSE(app.world().contains_resource<Counters>());
}

}  // namespace
}  // namespace quor_app::pipeline_warmup
