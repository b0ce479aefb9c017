/*
 * Pins down the submission counting from parsing the budget to the text of the records. The main
 * side is driven by calling `visibility` repeatedly on one world with one `MainBudget`. The render
 * side goes through `wrap_all` and then `begin`, a draw and `finish` in each frame, all sharing
 * one `Observer`. Both runs last 50 frames on a budget of 45, so they also show the silence after
 * the budget's frame. Expected records are mostly compared as whole strings, so a changed word or
 * field order in the output fails here.
 */
#include "quor_app/trials/gpu_passes/submissions.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "quor_engine/ecs/world.hpp"
#include "quor_engine/render/material.hpp"
#include "quor_engine/render/resources/mesh.hpp"
#include "quor_engine/render/lighting/shadow.hpp"
#include "quor_engine/render/view.hpp"
#include "quor_engine/scene/camera.hpp"

namespace quor_app::gpu_passes::submissions {
namespace {

namespace phase = quor_engine::render::phase;
using quor_engine::ecs::Entity;
using quor_engine::ecs::World;

TEST(Submissions, Budget) {
  struct Case {
    std::optional<std::string> text;
    std::optional<std::uint32_t> budget;
  };
  // Both ends of the range appear with a neighbour outside it: 0 and 1, 360 and 361. A leading
  // plus is accepted, while a minus, a leading space or a trailing letter refuses the whole text.
  // The last case does not fit 32 bits and must give none, not a wrapped number.
  const std::vector<Case> cases = {{std::nullopt, std::nullopt}, {"", std::nullopt},   {"0", std::nullopt},
                                   {"1", 1u},                    {"+30", 30u},         {"360", 360u},
                                   {"361", std::nullopt},        {"12x", std::nullopt}, {"-5", std::nullopt},
                                   {" 5", std::nullopt},         {"99999999999", std::nullopt}};
  for (const Case& c : cases) EXPECT_EQ(budget_of(c.text), c.budget) << c.text.value_or("(unset)");
}

TEST(Submissions, SampleFrames) {
  std::vector<std::uint32_t> frames;
  for (std::uint32_t f = 1; f <= 45; ++f) {
    if (sampled(f, 45)) frames.push_back(f);
  }
  // 45 is not a multiple of 30, so its presence shows that the budget's own frame counts by
  // itself.
  EXPECT_EQ(frames, (std::vector<std::uint32_t>{1, 30, 45}));
}

// Counts matching lines, not matches: a line holding `part` twice adds one.
std::size_t count_with(const std::vector<std::string>& lines, const std::string& part) {
  std::size_t n = 0;
  for (const std::string& line : lines) n += line.find(part) != std::string::npos ? 1 : 0;
  return n;
}

// One camera list plus 64 cascades makes 65 views, one more than `max_views`. The sample therefore
// has 64 view records and a closing one that names the cap.
TEST(Submissions, TheMainSideListsSixtyFourViewsAndSaysWhenThereWereMore) {
  World main;
  const Entity drawn = main.spawn_with(quor_engine::render::mesh::Mesh3d{}, quor_engine::render::material::MeshMaterial3d{});
  const Entity bare = main.spawn_with(quor_engine::render::mesh::Mesh3d{});
  // Despawned before the listing but still pushed into the visible list, this stale entity is the
  // one expected under `unknown`. `drawn` has a material and counts as standard; `bare` has only a
  // mesh and counts as other.
  const Entity gone = main.spawn();
  main.despawn(gone);
  quor_engine::render::view::VisibleEntities visible;
  for (const Entity e : {drawn, bare, gone}) visible.push(e);
  const Entity camera = main.spawn_with(quor_engine::camera::Camera{}, visible);
  main.spawn_with(quor_engine::camera::Camera{1, false, false}, quor_engine::render::view::VisibleEntities{});
  quor_engine::render::shadow::CascadesVisibleEntities cascades;
  // Each cascade holds just `drawn`, so a cascade record reads standard=1 with the other kinds at
  // zero, unlike the camera's own record.
  cascades.by_view[camera] = std::vector<std::vector<Entity>>(64, std::vector<Entity>{drawn});
  main.spawn_with(cascades);

  // The same state goes into all 50 calls because the frame count lives in it; a fresh one per
  // call would make each call frame 1.
  MainBudget state{0, 45};
  std::vector<std::vector<std::string>> frames;
  for (int f = 0; f < 50; ++f) frames.push_back(visibility(main, state));
  for (int f = 0; f < 50; ++f) {
    // `f` starts at 0 while samples start at 1, so samples 1, 30 and 45 sit at 0, 29 and 44.
    EXPECT_EQ(frames[f].empty(), f != 0 && f != 29 && f != 44) << f;
  }
  const std::vector<std::string>& first = frames[0];
  ASSERT_EQ(first.size(), 65u);
  EXPECT_EQ(first[0], fmt::format("object_visibility sample=1 view_space=main camera={}v{} cascade=None raw=0 standard=1 "
                                  "other=1 unknown=1 ornament_members=0 metric=cpu-membership join_to_render=none",
                                  camera.index, camera.generation));
  EXPECT_NE(first[1].find(" cascade=Some(0) raw=0 standard=1 other=0 unknown=0 "), std::string::npos) << first[1];
  // The camera's record is at 0, so cascade n is at n + 1: 62 lands at 63, and cascade 63 is the
  // view cut off. That leaves no place in between for the second camera.
  EXPECT_NE(first[63].find(" cascade=Some(62) "), std::string::npos) << first[63];
  EXPECT_EQ(first[64], "object_visibility sample=1 state=unknown reason=view-cap");
  // The cap record has no `view_space`, so this finds 64 lines although the sample has 65.
  EXPECT_EQ(count_with(frames[44], "sample=45 view_space=main"), 64u);
}

TEST(Submissions, DrawsAreFiledByOutcomeAndANewKeyPastTheCapIsOnlyDropped) {
  Stats stats;
  const Key first{Entity{1, 0}, opaque_phase, Kind::standard};
  record(stats, first, phase::CommandResult::success);
  record(stats, first, phase::CommandResult::skip);
  record(stats, first, phase::CommandResult::failure);
  record(stats, first, phase::CommandResult::success);
  const Counters& c = stats.counts.at(first);
  EXPECT_EQ(c.direct, 2u);
  EXPECT_EQ(c.indirect, 0u);
  EXPECT_EQ(c.skipped, 1u);
  EXPECT_EQ(c.failed, 1u);
  // Each turn uses a new view index and so a new key. With `first` already filed, 255 turns (v
  // from 2 to 256) fill the map to 256.
  for (std::uint32_t v = 2; stats.counts.size() < max_keys; ++v) record(stats, Key{Entity{v, 0}, shadow_phase, Kind::other}, phase::CommandResult::success);
  record(stats, Key{Entity{9999, 0}, mask_phase, Kind::unknown}, phase::CommandResult::success);
  EXPECT_EQ(stats.counts.size(), max_keys);
  EXPECT_EQ(stats.dropped, 1u);
  // A full map refuses only new keys: an existing one still counts, and `dropped` stays at 1.
  record(stats, first, phase::CommandResult::success);
  EXPECT_EQ(stats.counts.at(first).direct, 3u);
  EXPECT_EQ(stats.dropped, 1u);
}

// A render world with one view whose opaque phase holds two batched items, the stock draws'
// registries, and a draw double that fails.
struct RenderSide {
  World world;
  Entity view;
  // Gains one element per call of the opaque or mask double, whether or not the frame is sampled.
  // The doubles capture `this`, so a RenderSide must stay where it was constructed.
  std::vector<int> drawn;
  RenderSide() {
    phase::ViewPhases phases;
    phase::Item a;
    // The range from 0 to 2 takes in both items added here, which the queue record reports as one
    // bin with two members.
    a.batch = {0, 2};
    phases[phase::Kind::opaque].add(a);
    phases[phase::Kind::opaque].add(phase::Item{});
    view = world.spawn_with(phases);
    phase::DrawRegistries registries;
    // The double is registered under the standard draw's name in each phase kind, since `wrap_all`
    // needs that draw in both the opaque and the mask phase.
    for (phase::DrawFunctions& f : registries.kinds) {
      f.add({std::string(quor_engine::render::material::standard_draw), {[this](phase::DrawContext&, const phase::Item&, std::span<const phase::Item>) {
               drawn.push_back(1);
               return phase::CommandResult::failure;
             }}});
    }
    world.insert_resource(std::move(registries));
    // Both shadow draws must exist for `wrap_all` to succeed. `draw` below uses only the phase
    // registries, so their results never reach a record.
    quor_engine::render::material::ShadowDraws shadows;
    shadows.plain = shadows.functions.add({"shadow", {[](phase::DrawContext&, const phase::Item&, std::span<const phase::Item>) {
      return phase::CommandResult::success;
    }}});
    shadows.with_material = shadows.functions.add({"shadow_material", {[](phase::DrawContext&, const phase::Item&, std::span<const phase::Item>) {
      return phase::CommandResult::skip;
    }}});
    world.insert_resource(std::move(shadows));
  }
  // Looks the registry up in the world on each call, so after `wrap_all` it runs the counting
  // variant. The item is a default one with no mesh entity set, which is why its material is
  // expected as unknown.
  phase::CommandResult draw(phase::Kind kind) {
    const quor_engine::render::view::ExtractedView v;
    phase::DrawContext context{world, view, v, nullptr, {}};
    phase::Item item;
    return (*world.resource<phase::DrawRegistries>())[kind].draw(context, item, {});
  }
};

// Each frame keeps the order `begin`, draw, `finish`: the draw has to fall between the two to be
// counted in a sample.
TEST(Submissions, TheRenderSideCountsSampleFramesThroughTheWrappedDrawsAndStopsAtTheBudget) {
  auto observer = std::make_shared<Observer>(45);
  RenderSide counted;
  ASSERT_TRUE(wrap_all(counted.world, observer).has_value());

  std::vector<std::vector<std::string>> queues, commands;
  for (int f = 1; f <= 50; ++f) {
    queues.push_back(begin(counted.world, *observer));
    // A failed stock draw is counted and its own result comes back, sampled or not.
    EXPECT_EQ(counted.draw(phase::Kind::opaque), phase::CommandResult::failure);
    commands.push_back(finish(*observer));
  }
  // One stock call per frame: wrapping neither repeats the draw nor leaves it out on frames that
  // are not sampled.
  EXPECT_EQ(counted.drawn.size(), 50u);
  for (int f = 1; f <= 50; ++f) {
    EXPECT_EQ(queues[f - 1].empty(), f != 1 && f != 30 && f != 45) << f;
    EXPECT_EQ(commands[f - 1].empty(), f != 1 && f != 30 && f != 45) << f;
  }
  const std::string view = fmt::format("{}v{}", counted.view.index, counted.view.generation);
  // The mask phase gets a record of zeros although nothing was added to it. The shadow phase has
  // no resource in this world, so it gets a single record without a view.
  EXPECT_EQ(queues[0], (std::vector<std::string>{
                           "object_queue sample=1 view=" + view + " phase=opaque multidraw_set_keys=0 batchable_bins=1 batchable_members=2 unbatchable_members=0 multidraw_members=unknown prepared_batches=unknown material_split=unknown",
                           "object_queue sample=1 view=" + view + " phase=mask multidraw_set_keys=0 batchable_bins=0 batchable_members=0 unbatchable_members=0 multidraw_members=unknown prepared_batches=unknown material_split=unknown",
                           "object_queue sample=1 phase=shadow state=unknown reason=resource-absent"}));
  // The failure count is 1 although frame 1 was sampled too and 29 draws came before this one, so
  // counts start again with each sample and frames in between add nothing.
  EXPECT_EQ(commands[29], (std::vector<std::string>{
                              "object_commands sample=30 view_space=render view=" + view + " phase=0 representative_material=unknown direct_cpu_calls=0 indirect_cpu_calls=0 indirect_capacity=0 terminal_skip=0 terminal_failure=1 gpu_executed_commands=unknown ornament_ownership=unknown",
                              "object_commands sample=30 dropped_counter_updates=0 join_to_main_visibility=none"}));
  EXPECT_TRUE(observer->done);
}

TEST(Submissions, WrappingNeedsEveryStockDraw) {
  // An empty world lacks even the registries, and that must come back as an error value.
  World bare;
  const auto wrapped = wrap_all(bare, std::make_shared<Observer>(1));
  ASSERT_FALSE(wrapped.has_value());
  EXPECT_EQ(wrapped.error(), "submission observer missing stock draw function");
}

}  // namespace
}  // namespace quor_app::gpu_passes::submissions
