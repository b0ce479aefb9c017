/*
 * Checks the barrier, planning, proof and restoration on real phases without a graphics device,
 * and the registration of the draws on a small world. Fixture builds a phase with interleaved
 * groups and quads, and its replay() calls the proof directly where a frame would have the marked
 * draw do so. Most tests follow the order barrier, sort, prepare_and_mask, replay, restore and
 * break it at one point. The sort after the barrier matters: it gives the items the batch ranges
 * that the preparation reads.
 */
#include "quor_app/effects/smoke_boundary_core.hpp"

#include <gtest/gtest.h>

#include <stdexcept>

#include "quor_engine/ecs/world.hpp"
#include "quor_engine/render/material.hpp"

namespace quor_app::smoke_boundary_core {
namespace {

constexpr phase::DrawFunctionId standard = 0;

// A phase of quads as the renderer queues them: `smoke` of them the five smoke groups, each of
// its own material, the others transparent quads; sorted far to near by their distance, then
// batched.
struct Fixture {
  phase::Phase phase{phase::Kind::transparent};
  std::vector<Key> groups;
  // No registry stands behind these ids: barrier only compares and swaps the numbers, here 0 for
  // the standard draw and 1 for the marked one.
  Ids ids{standard, 1};
  Frame frame;
  std::shared_ptr<Proof> proof = std::make_shared<Proof>();

  // Quads lie at 10, 13, 16 and 19 and groups at 11, 14, 17, 20 and 23. Far to near, the default
  // phase therefore runs group, group, quad, group, quad, group, quad, group, quad, and several
  // tests rely on index 1 being a group.
  explicit Fixture(std::size_t smoke = group_count, std::size_t others = 4) {
    std::uint32_t next = 0;
    const auto add = [&](bool group, float distance, std::uint64_t batch_key) {
      phase::Item item;
      item.entity = Entity{next, 1};
      // Shifted by 100, so the two halves of a key differ for every item.
      item.main = Entity{next + 100, 1};
      ++next;
      // Sorting is done from the origin, so a point this far down the z axis has exactly the
      // wanted distance.
      item.sort_position = quor_engine::math::Vec3{0, 0, -distance};
      item.pipeline = group ? 7 : 3;
      item.draw_function = standard;
      // No two items share a batch key, so each ends up in a batch of one.
      item.batch_key = batch_key;
      phase.add(item);
      if (group) groups.push_back(key_of(item));
    };
    for (std::size_t i = 0; i < std::max(smoke, others); ++i) {
      if (i < others) add(false, 10.0f + 3.0f * static_cast<float>(i), 1000 + i);
      if (i < smoke) add(true, 11.0f + 3.0f * static_cast<float>(i), 2000 + i);
    }
    sort();
  }
  void sort() { phase.sort({0, 0, 0}); }
  // What a restoration has to give back for an item; the order of the list covers the order of the
  // phase.
  struct Snap {
    Key key;
    phase::DrawFunctionId draw;
    phase::Range batch;
    friend bool operator==(const Snap&, const Snap&) = default;
  };
  std::vector<Snap> snapshot() const {
    std::vector<Snap> out;
    for (const auto& item : phase.items()) out.push_back({key_of(item), item.draw_function, item.batch});
    return out;
  }
  // The replay as the marked draw records it: each owned batch through the marker.
  void replay() {
    // A failed ASSERT leaves only this helper, not the test that called it, so the checks after
    // the call still run.
    ASSERT_TRUE(proof->open_replay().has_value());
    for (const auto& item : frame.owned.items()) {
      // An item behind a batch head has an empty range and is drawn with the head, so it makes no
      // record of its own.
      if (item.batch.size() > 0) proof->record_batch(key_of(item), item.batch.size());
    }
    ASSERT_TRUE(proof->finish(true).has_value()) << proof->message();
  }
};

// Runs two whole frames on one fixture: the first checks each step, the second that nothing left
// over from the first gets in the way.
TEST(SmokeBoundaryCore, AFrameOnARealPhaseHoldsTheGroupsBackAndPutsEveryDrawAndBatchBack) {
  Fixture f;
  const auto before = f.snapshot();
  ASSERT_TRUE(barrier(f.phase, f.groups, f.ids, f.frame).has_value());
  for (const auto& item : f.phase.items()) {
    const bool group = std::ranges::find(f.groups, key_of(item)) != f.groups.end();
    EXPECT_EQ(item.draw_function, group ? f.ids.marked : standard);
  }
  f.sort();
  ASSERT_TRUE(prepare_and_mask(f.phase, f.frame, quor_engine::gpu::Format::rgba8_srgb, *f.proof).has_value()) << f.proof->message();
  EXPECT_TRUE(f.frame.masked);
  ASSERT_EQ(f.frame.owned.items().size(), group_count);
  // The drawn phase keeps every item; the groups' batches are empty, the others as they were.
  std::uint32_t drawn = 0;
  for (const auto& item : f.phase.items()) {
    const bool group = std::ranges::find(f.groups, key_of(item)) != f.groups.end();
    if (group) {
      EXPECT_EQ(item.batch.size(), 0u);
    }
    drawn += item.batch.size();
  }
  // The four quads, each still in its batch of one.
  EXPECT_EQ(drawn, 4u);
  // The owned phase keeps the phase's far-to-near order.
  for (std::size_t i = 1; i < f.frame.owned.items().size(); ++i) {
    EXPECT_GE(f.frame.owned.items()[i - 1].distance, f.frame.owned.items()[i].distance);
  }
  f.replay();
  EXPECT_EQ(f.proof->successful_counts(), (std::vector<std::uint32_t>(5, 1)));
  ASSERT_TRUE(restore(f.phase, f.frame, *f.proof).has_value()) << f.proof->message();
  // Holds although the phase was sorted again after the barrier: the marked draw does not change
  // the order, and restore brings back the draws and ranges.
  EXPECT_EQ(f.snapshot(), before);
  EXPECT_TRUE(f.proof->current_frame_ready());
  EXPECT_TRUE(f.frame.saved.empty() && f.frame.masked_keys.empty() && f.frame.owned.items().empty());

  // The next frame runs the same way.
  ASSERT_TRUE(barrier(f.phase, f.groups, f.ids, f.frame).has_value());
  f.sort();
  ASSERT_TRUE(prepare_and_mask(f.phase, f.frame, quor_engine::gpu::Format::rgba8_srgb, *f.proof).has_value());
  // This was true at the end of the first frame; the preparation has reset both flags behind it.
  EXPECT_FALSE(f.proof->current_frame_ready()) << "a prepared frame is not ready before its replay";
  f.replay();
  ASSERT_TRUE(restore(f.phase, f.frame, *f.proof).has_value());
  EXPECT_EQ(f.snapshot(), before);
}

TEST(SmokeBoundaryCore, TheBarrierRefusesOtherThanFiveOwnedStandardGroups) {
  struct Case {
    const char* name;
    std::size_t smoke;
    void (*change)(Fixture&);
    const char* message;
  };
  // Draw 9 at index 1 lands on a group, so the standard draw is missed there. Render entity 999
  // keeps the five keys distinct, so that case passes the key count and fails on the items found,
  // four instead of five.
  const Case cases[] = {
      {"four groups", 4, nullptr, "owned groups duplicate/wrong count"},
      {"six groups", 6, nullptr, "owned groups duplicate/wrong count"},
      {"two equal keys", 5, [](Fixture& f) { f.groups[1] = f.groups[0]; }, "owned groups duplicate/wrong count"},
      {"a group drawn otherwise", 5, [](Fixture& f) { f.phase.items()[1].draw_function = 9; },
       "unsupported/missing standard owned draw"},
      {"a group gone from the phase", 5, [](Fixture& f) { f.groups[4].render = Entity{999, 1}; },
       "unsupported/missing standard owned draw"},
      {"an unrestored frame", 5, [](Fixture& f) { f.frame.saved.push_back({}); }, "previous retained phase not restored"},
  };
  for (const Case& c : cases) {
    // The two count cases need no change, as the fixture is built with four or six groups; the
    // others alter a valid one after its sort.
    Fixture f(c.smoke);
    if (c.change != nullptr) c.change(f);
    const auto done = barrier(f.phase, f.groups, f.ids, f.frame);
    ASSERT_FALSE(done.has_value()) << c.name;
    EXPECT_EQ(done.error(), c.message) << c.name;
  }
}

TEST(SmokeBoundaryCore, PlanningRefusesBatchesThatMixOrLoseGroups) {
  struct Case {
    const char* name;
    std::vector<Entry> entries;
    const char* message;
  };
  // Both are batches of one. In the tables below an entry of length 2 heads itself and the next
  // one, whose own length is then 0.
  const Entry g{1, true};
  const Entry o{1, false};
  // Apart from the first, the cases have five selected entries, so they get past the count. The
  // span past the end starts at index 5 of six entries with length 3, where one entry is left. In
  // the last case the fifth group has length 0 and the batch before it ends just short of it.
  const Case cases[] = {
      {"four selected", {g, g, g, g, o}, "need exactly five owned logical groups"},
      {"a batch of a group and a quad", {g, g, g, g, {2, true}, {0, false}}, "mixed selected/nonselected prepared batch"},
      {"a span past the end", {o, g, g, g, g, {3, true}}, "batch span exceeds logical phase"},
      {"a group no batch covers", {g, g, g, g, {0, true}, o}, "lost selected tail/head or unprepared selected group"},
  };
  for (const Case& c : cases) {
    const auto planned = plan_batches(c.entries);
    ASSERT_FALSE(planned.has_value()) << c.name;
    EXPECT_EQ(planned.error(), c.message) << c.name;
  }
  // Five groups in four batches: entries 1 and 2 share one, and the quads at 0 and 4 are left out.
  // Neighbouring ranges such as 1-3 and 3-4 stay separate, because each is a batch of its own.
  const auto two = plan_batches(std::vector<Entry>{o, {2, true}, {0, true}, g, o, g, g});
  ASSERT_TRUE(two.has_value()) << two.error();
  EXPECT_EQ(*two, (std::vector<phase::Range>{{1, 3}, {3, 4}, {5, 6}, {6, 7}}));
}

TEST(SmokeBoundaryCore, AMixedBatchStopsThePreparationAndThePhaseIsDrawnOrdinarily) {
  Fixture f;
  ASSERT_TRUE(barrier(f.phase, f.groups, f.ids, f.frame).has_value());
  f.sort();
  // A quad batched with the group before it.
  auto& items = f.phase.items();
  const auto group = [&](std::size_t i) { return std::ranges::find(f.groups, key_of(items[i])) != f.groups.end(); };
  // Stops at index 1 in this fixture, the group at distance 20 with the quad at 19 behind it.
  std::size_t at = 0;
  while (at + 1 < items.size() && !(group(at) && !group(at + 1))) ++at;
  ASSERT_LT(at + 1, items.size());
  // Gives the group a length of 2 and the quad a length of 0, the shape of a real batch of two.
  items[at].batch = {static_cast<std::uint32_t>(at), static_cast<std::uint32_t>(at + 2)};
  items[at + 1].batch = {static_cast<std::uint32_t>(at + 1), static_cast<std::uint32_t>(at + 1)};
  const auto prepared = prepare_and_mask(f.phase, f.frame, quor_engine::gpu::Format::rgba8_srgb, *f.proof);
  ASSERT_FALSE(prepared.has_value());
  EXPECT_EQ(prepared.error(), "mixed selected/nonselected prepared batch");
  EXPECT_EQ(f.proof->message(), "mixed selected/nonselected prepared batch");
  // Since the frame is not masked, restore does not ask for a replay, and it leaves the batch
  // ranges alone because none were saved.
  EXPECT_FALSE(f.frame.masked);
  // The restoration still puts the draws back; the proof keeps the first message.
  const auto restored = restore(f.phase, f.frame, *f.proof);
  ASSERT_FALSE(restored.has_value());
  EXPECT_EQ(restored.error(), "mixed selected/nonselected prepared batch");
  for (const auto& item : f.phase.items()) EXPECT_EQ(item.draw_function, standard);
  EXPECT_FALSE(f.proof->current_frame_ready());
}

// Each block takes a new proof, because the first message is kept and would hide the one the next
// block looks for.
TEST(SmokeBoundaryCore, TheProofRefusesASecondReplayAStrayBatchAndAPoisonedLock) {
  {
    Fixture f;
    ASSERT_TRUE(barrier(f.phase, f.groups, f.ids, f.frame).has_value());
    f.sort();
    ASSERT_TRUE(prepare_and_mask(f.phase, f.frame, quor_engine::gpu::Format::rgba8_srgb, *f.proof).has_value());
    ASSERT_TRUE(f.proof->open_replay().has_value());
    // Refused because the first replay is still open.
    const auto again = f.proof->open_replay();
    ASSERT_FALSE(again.has_value());
    EXPECT_EQ(again.error(), "boundary duplicate/unprepared replay");
    EXPECT_EQ(f.proof->message(), "boundary duplicate/unprepared replay");
    // Held: the next frame's preparation is refused.
    const auto restored = restore(f.phase, f.frame, *f.proof);
    EXPECT_FALSE(restored.has_value());
    // barrier does not read the proof, so it passes; the held message is met only in the
    // preparation.
    ASSERT_TRUE(barrier(f.phase, f.groups, f.ids, f.frame).has_value());
    f.sort();
    const auto next = prepare_and_mask(f.phase, f.frame, quor_engine::gpu::Format::rgba8_srgb, *f.proof);
    ASSERT_FALSE(next.has_value());
    EXPECT_EQ(next.error(), "old boundary error/open replay");
  }
  {
    Fixture f;
    ASSERT_TRUE(barrier(f.phase, f.groups, f.ids, f.frame).has_value());
    f.sort();
    ASSERT_TRUE(prepare_and_mask(f.phase, f.frame, quor_engine::gpu::Format::rgba8_srgb, *f.proof).has_value());
    // Head and size are those of the first prepared batch, so only the missing open replay can be
    // the cause.
    f.proof->record_batch(key_of(f.frame.owned.items()[0]), 1);
    EXPECT_EQ(f.proof->message(), "wrapper attempted outside owned replay");
  }
  {
    Fixture f;
    ASSERT_TRUE(barrier(f.phase, f.groups, f.ids, f.frame).has_value());
    f.sort();
    ASSERT_TRUE(prepare_and_mask(f.phase, f.frame, quor_engine::gpu::Format::rgba8_srgb, *f.proof).has_value());
    ASSERT_TRUE(f.proof->open_replay().has_value());
    // The second batch comes first, so its head does not match the one due at index 0.
    f.proof->record_batch(key_of(f.frame.owned.items()[1]), 1);
    EXPECT_EQ(f.proof->message(), "duplicate/reordered/wrong successful batch");
    // Even when told of success, finish refuses: no batch was recorded and a message is held.
    const auto finished = f.proof->finish(true);
    ASSERT_FALSE(finished.has_value());
  }
  {
    Fixture f;
    ASSERT_TRUE(barrier(f.phase, f.groups, f.ids, f.frame).has_value());
    f.sort();
    ASSERT_TRUE(prepare_and_mask(f.phase, f.frame, quor_engine::gpu::Format::rgba8_srgb, *f.proof).has_value());
    ASSERT_TRUE(f.proof->open_replay().has_value());
    // Three of the five batches drawn, the others skipped.
    for (std::size_t i = 0; i < 3; ++i) f.proof->record_batch(key_of(f.frame.owned.items()[i]), 1);
    // Three records of one item stand against five prepared batches.
    const auto finished = f.proof->finish(true);
    ASSERT_FALSE(finished.has_value());
    EXPECT_EQ(finished.error(), "group replay failed/skipped/incomplete");
  }
  {
    Proof proof;
    // The exception passes through to the caller and leaves the lock poisoned; later calls return
    // the poisoned message instead of running their function.
    EXPECT_THROW((void)proof.with([](ProofState&) -> int { throw std::runtime_error("holder failed"); }), std::runtime_error);
    EXPECT_EQ(proof.message(), "boundary proof poisoned");
    const auto opened = proof.open_replay();
    ASSERT_FALSE(opened.has_value());
    EXPECT_EQ(opened.error(), "boundary proof poisoned");
    EXPECT_FALSE(proof.current_frame_ready());
  }
}

// Three ways a masked frame can end badly: dropped without its phase, restored without a replay,
// and restored with a group missing.
TEST(SmokeBoundaryCore, AMaskedFrameWhosePhaseVanishedOrWasNotReplayedIsRecorded) {
  {
    Fixture f;
    ASSERT_TRUE(barrier(f.phase, f.groups, f.ids, f.frame).has_value());
    f.sort();
    ASSERT_TRUE(prepare_and_mask(f.phase, f.frame, quor_engine::gpu::Format::rgba8_srgb, *f.proof).has_value());
    // The function is given no phase, so it can only empty the frame and record the loss.
    f.frame.discard_missing_phase(*f.proof);
    EXPECT_EQ(f.proof->message(), "boundary retained phase disappeared before restoration");
    EXPECT_TRUE(f.frame.saved.empty());
    EXPECT_FALSE(f.frame.masked);
  }
  {
    Fixture f;
    ASSERT_TRUE(barrier(f.phase, f.groups, f.ids, f.frame).has_value());
    f.sort();
    ASSERT_TRUE(prepare_and_mask(f.phase, f.frame, quor_engine::gpu::Format::rgba8_srgb, *f.proof).has_value());
    // The draws and ranges are put back here too; the error is the message recorded for the absent
    // replay.
    const auto restored = restore(f.phase, f.frame, *f.proof);
    ASSERT_FALSE(restored.has_value());
    EXPECT_EQ(restored.error(), "prepared replay absent/incomplete");
  }
  {
    Fixture f;
    ASSERT_TRUE(barrier(f.phase, f.groups, f.ids, f.frame).has_value());
    f.sort();
    ASSERT_TRUE(prepare_and_mask(f.phase, f.frame, quor_engine::gpu::Format::rgba8_srgb, *f.proof).has_value());
    f.replay();
    // Index 1 is a group. It goes only after a completed replay, so the missing key is the one
    // failure left to report.
    f.phase.items().erase(f.phase.items().begin() + 1);
    const auto restored = restore(f.phase, f.frame, *f.proof);
    ASSERT_FALSE(restored.has_value());
    EXPECT_EQ(restored.error(), "retained restoration key missing");
  }
}

// Adds what registration needs one piece at a time, so that each call gets one check further than
// the last.
TEST(SmokeBoundaryCore, TheDrawsAreRegisteredBesideTheStandardOne) {
  EXPECT_EQ(register_draws(nullptr, std::make_shared<Proof>()).error(), "boundary needs renderer");
  quor_engine::ecs::World world;
  EXPECT_EQ(register_draws(&world, std::make_shared<Proof>()).error(), "Transparent3d draw registry absent");
  // An empty set of registries passes the registry check and fails on the standard draw.
  world.insert_resource(phase::DrawRegistries{});
  EXPECT_EQ(register_draws(&world, std::make_shared<Proof>()).error(), "standard DrawMaterial absent");
  auto& registries = *world.resource_mut<phase::DrawRegistries>();
  const auto id = registries[phase::Kind::transparent].add(
      {std::string(quor_engine::render::material::standard_draw),
       {[](phase::DrawContext&, const phase::Item&, std::span<const phase::Item>) { return phase::CommandResult::success; }}});
  auto proof = std::make_shared<Proof>();
  const auto ids = register_draws(&world, proof);
  ASSERT_TRUE(ids.has_value()) << ids.error();
  EXPECT_EQ(ids->standard, id);
  EXPECT_NE(ids->marked, id);
  const auto* marked = registries[phase::Kind::transparent].get(ids->marked);
  ASSERT_NE(marked, nullptr);
  EXPECT_EQ(marked->name, marked_draw);
  // The single standard command and the marker after it.
  EXPECT_EQ(marked->commands.size(), 2u);
  EXPECT_FALSE(ids->side) << "no side registry's standard draw, no side pair";
  // Registered once: a second call finds it.
  EXPECT_EQ(register_draws(&world, proof)->marked, ids->marked);

  // With the side registry's standard draw, the marked one beside it too.
  quor_engine::ecs::World both;
  both.insert_resource(phase::DrawRegistries{});
  // Registers the standard draw in both registries, which makes the call below take the path that
  // adds the side pair.
  for (const auto kind : {phase::Kind::transparent, phase::Kind::side}) {
    (*both.resource_mut<phase::DrawRegistries>())[kind].add(
        {std::string(quor_engine::render::material::standard_draw),
         {[](phase::DrawContext&, const phase::Item&, std::span<const phase::Item>) { return phase::CommandResult::success; }}});
  }
  const auto paired = register_draws(&both, proof);
  ASSERT_TRUE(paired.has_value()) << paired.error();
  ASSERT_TRUE(paired->side);
  EXPECT_EQ(paired->marked_of(phase::Kind::side), paired->side_marked);
  EXPECT_EQ((*both.resource<phase::DrawRegistries>())[phase::Kind::side].get(paired->side_marked)->commands.size(), 2u);
  // This call finds the marked draw already there and has to report the side pair on that path as
  // well.
  EXPECT_EQ(register_draws(&both, proof)->side_marked, paired->side_marked);
}


// The smoke the reduced buffer draws stands in the side phase: held back there with the side
// registry's marked draw, its owned phase a side phase, put back the same way; without the side
// pair the barrier refuses.
TEST(SmokeBoundaryCore, TheSidePhaseOfTheReducedSmokeIsHeldBackWithItsOwnDraws) {
  Fixture f;
  phase::Phase side{phase::Kind::side};
  // Copies of the fixture's items, entities included, so the keys in f.groups match them. Draw 5
  // differs from the transparent standard id 0, which shows which of the two ids the barrier
  // compares.
  for (auto item : f.phase.items()) {
    item.draw_function = 5;
    side.add(item);
  }
  side.sort({0, 0, 0});
  // Put in the fixture's place so that snapshot, sort and replay work on the side phase.
  f.phase = side;
  const auto before = f.snapshot();
  // The fixture's ids have no side pair. The refusal comes before anything is saved, so the same
  // frame can be used again below.
  EXPECT_EQ(barrier(f.phase, f.groups, f.ids, f.frame).error(), "unsupported/missing standard owned draw");
  f.ids = Ids{standard, 1, true, 5, 6};
  ASSERT_TRUE(barrier(f.phase, f.groups, f.ids, f.frame).has_value());
  EXPECT_EQ(f.frame.kind, phase::Kind::side);
  for (const auto& item : f.phase.items()) {
    const bool group = std::ranges::find(f.groups, key_of(item)) != f.groups.end();
    EXPECT_EQ(item.draw_function, group ? 6u : 5u);
  }
  f.sort();
  ASSERT_TRUE(prepare_and_mask(f.phase, f.frame, quor_engine::gpu::Format::rgba8_srgb, *f.proof).has_value()) << f.proof->message();
  // draw_into_scene_automatic chooses its replay by this kind, so the owned phase must take it
  // from the phase it was copied from.
  EXPECT_EQ(f.frame.owned.kind(), phase::Kind::side);
  f.replay();
  ASSERT_TRUE(restore(f.phase, f.frame, *f.proof).has_value()) << f.proof->message();
  EXPECT_EQ(f.snapshot(), before);
}

}  // namespace
}  // namespace quor_app::smoke_boundary_core
