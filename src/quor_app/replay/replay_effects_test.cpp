#include "quor_app/replay/replay_effects.hpp"

#include <gtest/gtest.h>

#include <memory>

#include "quor_app/race/tick/driving.hpp"
#include "quor_app/replay/replay.hpp"
#include "quor_app/testing/sample_drive.hpp"
#include "quor_engine/ecs/world.hpp"
#include "quor_tools/tyre_smoke/library.hpp"

namespace quor_app::replay_effects {
namespace {

using namespace std::chrono_literals;

std::vector<std::uint64_t> ticks_of(const std::vector<State>& states) {
  std::vector<std::uint64_t> out;
  for (const State& s : states) out.push_back(s.tick);
  return out;
}

Tick live(std::uint64_t tick, std::uint64_t epoch = 0, bool paused = false, bool ended = false,
          std::optional<std::uint64_t> first_readable = std::nullopt) {
  Tick t;
  t.tick = tick;
  t.epoch = epoch;
  t.paused = paused;
  t.ended = ended;
  t.first_readable = first_readable;
  return t;
}

State at(std::uint64_t tick) {
  State s;
  s.tick = tick;
  return s;
}

TEST(ReplayEffectsCapture, EveryHundredAndTwentyFiveTicksThinnedBeyondTheLastTwentySeconds) {
  ReplayEffects e;
  const auto run = [&](std::uint64_t from, std::uint64_t to, Tick t) {
    for (std::uint64_t tick = from; tick <= to; ++tick) {
      t.tick = tick;
      capture(e, t, at);
    }
  };
  run(0, 3750, {});
  std::vector<std::uint64_t> expected{1875};
  for (std::uint64_t t = 2500; t <= 3750; t += 125) expected.push_back(t);
  EXPECT_EQ(ticks_of(e.checkpoints), expected);

  // Never at 0, paused or after the end; a tick seen twice takes one state.
  ReplayEffects fresh;
  capture(fresh, live(0), at);
  capture(fresh, live(125, 0, true), at);
  capture(fresh, live(250, 0, false, true), at);
  EXPECT_TRUE(fresh.checkpoints.empty());
  capture(fresh, live(375), at);
  capture(fresh, live(375), at);
  EXPECT_EQ(ticks_of(fresh.checkpoints), (std::vector<std::uint64_t>{375}));

  // A new epoch empties them; states before the stream's first readable tick go.
  capture(e, live(3751, 1), at);
  EXPECT_TRUE(e.checkpoints.empty());
  run(1, 1000, live(0, 1));
  EXPECT_EQ(ticks_of(e.checkpoints), (std::vector<std::uint64_t>{125, 250, 375, 500, 625, 750, 875, 1000}));
  capture(e, live(1001, 1, false, false, 600), at);
  EXPECT_EQ(ticks_of(e.checkpoints), (std::vector<std::uint64_t>{625, 750, 875, 1000}));
}

// Effect models that are only a tick count: a saved state is the tick, stepping must go one tick
// at a time, and each step costs a millisecond of a fake clock.
class Counted final : public Models {
 public:
  std::optional<std::uint64_t> at;
  std::vector<std::string> calls;
  Clock::time_point clock{};
  State save(std::uint64_t tick) override { return replay_effects::at(tick); }
  void apply(const State& s) override {
    at = s.tick;
    calls.push_back("apply " + std::to_string(s.tick));
  }
  void reset() override {
    at.reset();
    calls.push_back("reset");
  }
  void step(std::uint64_t tick) override {
    if (at) {
      EXPECT_EQ(tick, *at + 1);
    }
    at = tick;
    clock += 1ms;
  }
  Clock::time_point now() override { return clock; }
};

TEST(ReplayEffectsSeek, Table) {
  struct Case {
    const char* what;
    std::vector<std::uint64_t> checkpoints;
    std::optional<std::uint64_t> position;
    std::uint64_t target;
    std::vector<std::string> calls;
    std::uint64_t restores;
  };
  const Case cases[] = {
      {"forward continues from the position", {100}, 150, 160, {}, 0},
      {"a state between position and target is applied", {100, 155}, 150, 160, {"apply 155"}, 1},
      {"backward applies the nearest at or before", {100, 125}, 150, 140, {"apply 125"}, 1},
      {"none: reset and step from the first readable tick", {}, 150, 140, {"reset"}, 1},
      {"a state before the first readable tick is not used", {10}, std::nullopt, 60, {"reset"}, 1},
      {"at the position already", {100}, 150, 150, {}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ReplayEffects e;
    for (const auto t : c.checkpoints) e.checkpoints.push_back(at(t));
    e.position = c.position;
    Counted m;
    m.at = c.position;
    e.seek(m, 50, c.target, std::nullopt);
    EXPECT_EQ(m.calls, c.calls);
    EXPECT_EQ(e.position, c.target);
    EXPECT_EQ(m.at, c.target);
    EXPECT_EQ(e.restores, c.restores);
  }
}

TEST(ReplayEffectsSeek, ALongSeekIsSpreadOverFramesAndCachesEveryTwentyFiveTicks) {
  ReplayEffects e;
  Counted m;
  std::size_t frames = 0;
  while (e.position != 600) {
    ++frames;
    const auto began = m.clock;
    e.seek(m, 0, 600, began + frame_budget);
    EXPECT_LE(m.clock - began, frame_budget);
    ASSERT_LT(frames, 1000u);
  }
  EXPECT_GT(frames, 90u);
  EXPECT_EQ(e.stepped, 601u);
  EXPECT_EQ(e.cache.size(), 24u);
  EXPECT_EQ(e.cache.front().tick, 25u);

  // Scrubbing back lands on a cached state; the cache never holds more than 48.
  m.calls.clear();
  e.seek(m, 0, 310, std::nullopt);
  EXPECT_EQ(m.calls, (std::vector<std::string>{"apply 300"}));
  e.seek(m, 0, 2000, std::nullopt);
  EXPECT_EQ(e.cache.size(), cache_size);
  // The farthest from the position went: the oldest.
  const auto cached = ticks_of(e.cache);
  EXPECT_EQ(*std::ranges::min_element(cached), 2000u - 47 * 25);
}

class ReplayEffectsCursor : public test::SampleDrive {};

// The frame's run seeks to the replay cursor clamped to the stream's readable entries (ticks 50
// to 90 here): before the first it resets and steps only that first tick, past the last it
// steps on to the last.
TEST_F(ReplayEffectsCursor, IsClampedToTheReadableEntries) {
  quor_engine::ecs::World w;
  w.insert_resource(Driving(car()));
  replay::Replay r;
  r.stream.emplace(replay::limits);
  for (std::uint64_t tick = 50; tick <= 90; tick += 2) {
    replay::frame::Snapshot s;
    s.tick = tick;
    s.cars.emplace_back();
    ASSERT_TRUE(r.stream->push(tick, r.encoder.encode(s, static_cast<std::uint32_t>(r.stream->size()))));
  }
  r.showing.emplace();
  r.showing->player.time = 0.0;
  w.insert_resource(std::move(r));
  w.insert_resource(ReplayEffects{});
  testing::internal::CaptureStdout();
  run(w);
  EXPECT_EQ(w.resource<ReplayEffects>()->position, 50u);
  EXPECT_EQ(w.resource<ReplayEffects>()->restores, 1u);
  EXPECT_EQ(w.resource<ReplayEffects>()->stepped, 1u);
  w.resource_mut<replay::Replay>()->showing->player.time = 100.0;
  // A frame steps as far as its time allows (on a loaded machine not all the way): the seek goes
  // on where it stopped in the frames after.
  for (int frame = 0; frame < 1000 && w.resource<ReplayEffects>()->position != 90u; ++frame) run(w);
  EXPECT_EQ(w.resource<ReplayEffects>()->position, 90u);
  EXPECT_EQ(w.resource<ReplayEffects>()->stepped, 41u);
  EXPECT_EQ(w.resource<ReplayEffects>()->restores, 1u);  // forward from where it stood
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(out, "replay_effects version=1 event=start tick=0 checkpoints=0 checkpoint_bytes=0 skid_strips=0 debris=0 "
                 "smoke=0\n");
}

// A world with the smoke and skid-mark resources, and a replay whose playback opens and closes.
TEST(ReplayEffectsRun, LeavingPlaybackPutsBackTheEffectsOfItsStart) {
  quor_engine::ecs::World w;
  auto library = std::make_shared<quor_tools::tyre_smoke::Library>();
  w.insert_resource(tyre_smoke::TyreSmoke(library));
  skid_marks::SkidMarks marks;
  marks.strips[3].used = true;
  marks.strips[3].points.resize(5);
  marks.phases[7] = {0.25f, 0.5f};
  w.insert_resource(std::move(marks));
  w.resource_mut<tyre_smoke::TyreSmoke>()->last = {true, 0, 400};
  w.insert_resource(ReplayEffects{});
  const State before = State::save(w, 400);

  // Playback: its effects change (here by hand) while it shows.
  testing::internal::CaptureStdout();
  replay::Replay r;
  r.showing.emplace();
  w.insert_resource(std::move(r));
  // Without `Driving` the frame's run opens nothing.
  run(w);
  EXPECT_FALSE(w.resource<ReplayEffects>()->live);
  (void)testing::internal::GetCapturedStdout();

  ReplayEffects open;
  open.live = before;
  open.stepped = 3;
  w.insert_resource(std::move(open));
  w.resource_mut<skid_marks::SkidMarks>()->strips.assign(skid_marks::pool_size, skid_marks::Strip{});
  w.resource_mut<tyre_smoke::TyreSmoke>()->last = {true, 0, 90};
  w.resource_mut<replay::Replay>()->showing.reset();
  testing::internal::CaptureStdout();
  run(w);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "replay_effects version=1 event=exit tick=400 stepped=3 restores=0 longest_ms=0.00\n");
  const State after = State::save(w, 400);
  ASSERT_TRUE(after.skid && before.skid);
  EXPECT_EQ(*after.skid, *before.skid);
  EXPECT_TRUE(w.resource<skid_marks::SkidMarks>()->dirty);
  EXPECT_EQ(w.resource<tyre_smoke::TyreSmoke>()->last.tick, 400u);
  EXPECT_FALSE(w.resource<ReplayEffects>()->live);
}

TEST(ReplayEffectsState, TheDebrisIsSavedAndPutBackWithTheLiveSamplesGate) {
  quor_engine::ecs::World w;
  wheel_debris::WheelDebris debris;
  particles::Particle p;
  p.lifetime = 2.0f;
  debris.store.push(p);
  debris.seed = 77;
  debris.emitted = 5;
  debris.seen_generation = 10;
  w.insert_resource(std::move(debris));
  const State saved = State::save(w, 125);
  ASSERT_TRUE(saved.debris);
  EXPECT_EQ(saved.debris->store.size(), 1u);
  EXPECT_EQ(saved.bytes(), sizeof(particles::Particle));

  auto* live = w.resource_mut<wheel_debris::WheelDebris>();
  live->reset();
  live->seed = 1;
  live->seen_generation = 12;
  State::apply(saved, w);
  EXPECT_EQ(live->store.size(), 1u);
  EXPECT_EQ(live->seed, 77u);
  EXPECT_EQ(live->emitted, 5u);
  EXPECT_EQ(live->seen_generation, 12u);
}

class ReplayEffectsAdopt : public test::SampleDrive {};

TEST_F(ReplayEffectsAdopt, TheResumedRaceKeepsTheEffectsOfItsTickAndTheSmokeTickTakesThem) {
  quor_engine::ecs::World w;
  w.insert_resource(Driving(car()));
  auto library = std::make_shared<quor_tools::tyre_smoke::Library>();
  w.insert_resource(tyre_smoke::TyreSmoke(library));
  skid_marks::SkidMarks marks;
  marks.strips[1].used = true;
  w.insert_resource(std::move(marks));
  ReplayEffects e;
  e.live = State::save(w, 900);  // the live effects of the moment playback began
  e.checkpoints = {at(0), at(250)};
  e.position = 0;
  w.insert_resource(std::move(e));
  // The effects shown at the resume tick: one strip more.
  w.resource_mut<skid_marks::SkidMarks>()->strips[2].used = true;
  testing::internal::CaptureStdout();
  adopt(w);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "replay_effects version=1 event=adopt segment=0 tick=0 shown=Some(0) skid_strips=2 debris=0 smoke=0 "
            "stepped=0 restores=0\n");
  const auto& adopted = *w.resource<ReplayEffects>();
  EXPECT_FALSE(adopted.live);
  EXPECT_EQ(ticks_of(adopted.checkpoints), (std::vector<std::uint64_t>{0}));
  EXPECT_TRUE(w.resource<skid_marks::SkidMarks>()->strips[2].used);
  // The next live smoke tick goes on from the adopted model instead of clearing it.
  auto last = w.resource<tyre_smoke::TyreSmoke>()->last;
  EXPECT_EQ(tyre_smoke::step(last, 0, 1, false), (tyre_smoke::Step{false, true}));
}

TEST(ReplayEffectsLines, Texts) {
  EXPECT_EQ(start_line(313, 2, 4096, 1, 0, 7),
            "replay_effects version=1 event=start tick=313 checkpoints=2 checkpoint_bytes=4096 skid_strips=1 debris=0 "
            "smoke=7");
  EXPECT_EQ(adopt_line(0, 700, 700, 0, 0, 0, 12, 1),
            "replay_effects version=1 event=adopt segment=0 tick=700 shown=Some(700) skid_strips=0 debris=0 smoke=0 "
            "stepped=12 restores=1");
  EXPECT_NE(adopt_line(0, 700, std::nullopt, 0, 0, 0, 0, 0).find(" shown=None "), std::string::npos);
  EXPECT_EQ(exit_line(1, 2, 3, std::chrono::microseconds(1500)),
            "replay_effects version=1 event=exit tick=1 stepped=2 restores=3 longest_ms=1.50");
}

}  // namespace
}  // namespace quor_app::replay_effects
