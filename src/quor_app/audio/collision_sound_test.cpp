/*
 * Checks both ends of the collision sound's message channel: the game side that decides what to
 * send and the decoder that mixes what arrives. Most tests make a sink and receiver that share one
 * Flow, send Start messages, then read them back by hand or give the receiver to a Decoder. Flow's
 * queued count rises as the sink accepts and must fall as the reader takes, because the sink's
 * limits rest on it. The remaining tests cover the tick gate, gain by distance, and shots kept for
 * a replay and sounded again.
 */
#include "quor_app/audio/collision_sound.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "quor_app/replay/replay.hpp"
#include "quor_engine/app/app.hpp"
#include "quor_engine/testing/allocation_count.hpp"
#include "quor_tools/testing/collision_bank.hpp"

namespace quor_app::collision_sound {
namespace {

using Kind = Start::Kind;

// The sink and the receiver are two ends of one channel, so a test can send and then see exactly
// what got through.
struct Channel {
  Sink sink;
  channel::Receiver<Start> receiver;
};

// Passing false for played models a decoder that has not yet given a sample, when the sink refuses
// everything. The Flow is shared by pointer, so a test reads the same counters the sink and the
// decoder change.
Channel channel_for(bool played) {
  auto [sender, receiver] = channel::unbounded<Start>();
  auto flow = std::make_shared<Flow>();
  flow->played = played;
  return Channel{Sink{sender, flow}, std::move(receiver)};
}

// The name is dereferenced unchecked here, so it must fit in a Name, which holds at most 63
// characters.
Start play(std::string_view name) { return Start{Kind::play, *Name::of(name), 0, {1.0f, 1.0f}, 1.0f, 0.5f}; }
Start stop(std::size_t slot) { return Start{Kind::stop, Name{}, slot, {}, 1.0f, 0.0f}; }
Start hush() { return Start{Kind::hush, Name{}, 0, {}, 1.0f, 0.0f}; }
Start loop(std::size_t slot) { return Start{Kind::loop, *Name::of("scrape_wall"), slot, {1.0f, 1.0f}, 1.0f, 0.5f}; }

// Stands in for the decoder, so it must lower queued for each message it takes. Without that the
// sink would go on counting drained messages as waiting and keep refusing plays.
std::vector<Start> drain(Channel& c) {
  std::vector<Start> out;
  while (auto m = c.receiver.try_receive()) {
    c.sink.flow->queued.fetch_sub(1);
    out.push_back(*m);
  }
  return out;
}

// The sink is taken by value: the test keeps its own copy, and both copies share one channel and
// one Flow.
CollisionSound state_with(Sink sink) {
  auto bank = quor_tools::test::standard_collision_bank();
  return CollisionSound{false, 0, 0, std::move(sink), ca::Listener(bank), {}, {}, {}, bank, nullptr, {}, false};
}

// The gate's arguments after the state are the run's segment, its tick count, paused and failed.
// It lets a tick through once, and a change of segment counts as new whatever the tick count does.
TEST(CollisionSoundGate, ARestartStopsTheDamageLoopsBeforeTheNewRunsFirstTick) {
  Channel c = channel_for(true);
  CollisionSound s = state_with(c.sink);
  // Tick count 0: nothing runs and nothing is sent.
  EXPECT_FALSE(gate(s, 0, 0, false, false));
  EXPECT_TRUE(drain(c).empty());
  EXPECT_TRUE(gate(s, 0, 1, false, false));
  EXPECT_FALSE(gate(s, 0, 1, false, false));  // the same tick again
  EXPECT_TRUE(gate(s, 0, 2, false, false));
  EXPECT_FALSE(gate(s, 0, 3, true, false));   // paused
  EXPECT_FALSE(gate(s, 0, 4, false, true));   // failed
  EXPECT_TRUE(drain(c).empty());
  // A restart: the six stops, then the new run's first tick runs even at an old tick count.
  EXPECT_TRUE(gate(s, 1, 2, false, false));
  // Segment 1 begins at tick 2, below the tick 4 last offered in segment 0, so comparing tick
  // counts alone would take it for an old tick.
  const auto sent = drain(c);
  ASSERT_EQ(sent.size(), 6u);
  for (std::size_t k = 0; k < 6; ++k) {
    EXPECT_EQ(sent[k].kind, Kind::stop);
    // The damage loops hold slots 64 to 69, and each must be stopped or it would sound on into the
    // new run.
    EXPECT_EQ(sent[k].slot, 64 + k);
  }
  EXPECT_FALSE(gate(s, 1, 2, false, false));
}

// Each case adds the level, the group's level and the loss by distance in decibels. At 32.5 the
// sound is (32.5 - 5) / (60 - 5) = 0.5 of the way from near to far, and the loss expected there is
// 12 dB.
TEST(CollisionSoundGain, ByDistanceAndGroup) {
  const auto bank = quor_tools::test::standard_collision_bank();
  // "sweet_high": near 5, far 60.
  const ca::Vec3 at{0.0f, 0.0f, 0.0f};
  struct Case {
    const char* name;
    std::string_view sound;
    float distance;
    float level;
    std::optional<float> group;
    std::optional<float> db;  // none: not sent
  };
  const Case cases[] = {
      {"inside near: no loss", "sweet_high", 4.0f, -3.0f, -6.0f, -9.0f},
      {"at near: no loss", "sweet_high", 5.0f, -3.0f, -6.0f, -9.0f},
      {"no table: -9 dB", "sweet_high", 1.0f, -3.0f, std::nullopt, -12.0f},
      {"halfway: a quarter of -48", "sweet_high", 32.5f, 0.0f, 0.0f, -12.0f},
      {"at far", "sweet_high", 60.0f, 0.0f, 0.0f, std::nullopt},
      {"past far", "sweet_high", 600.0f, 0.0f, 0.0f, std::nullopt},
      {"too quiet", "sweet_high", 1.0f, -40.0f, -8.0f, std::nullopt},
      {"not a number", "sweet_high", 1.0f, std::numeric_limits<float>::quiet_NaN(), 0.0f, std::nullopt},
      {"not in the bank", "no_such_sound", 1.0f, 0.0f, 0.0f, std::nullopt},
  };
  for (const Case& c : cases) {
    const auto gain = distance_gain(*bank, c.sound, at, ca::Vec3{c.distance, 0.0f, 0.0f}, c.level, c.group);
    // A case with no expected level must give no gain at all rather than a gain of zero, since the
    // caller uses that to skip the send.
    if (!c.db) {
      EXPECT_FALSE(gain) << c.name;
      continue;
    }
    ASSERT_TRUE(gain) << c.name;
    // Decibels become a linear factor here: -12 dB is 10^(-0.6), about 0.251.
    EXPECT_NEAR(*gain, std::pow(10.0f, *c.db / 20.0f), 1e-5f) << c.name;
  }
}

// Before the first sample even a hush is refused, unlike in the stalled case below. Refusals are
// tallied by kind and leave queued at 0, so a device that never starts cannot build up a backlog.
TEST(CollisionSoundSink, NothingGoesBeforeTheSinkHasPlayed) {
  Channel c = channel_for(false);
  for (int tick = 0; tick < 10'000; ++tick) {
    (void)c.sink.send(play("sweet_high"));
    (void)c.sink.send(loop(1));
  }
  (void)c.sink.send(hush());
  EXPECT_EQ(c.sink.flow->queued.load(), 0u);
  EXPECT_TRUE(drain(c).empty());
  EXPECT_EQ(c.sink.flow->dropped_plays.load(), 10'000u);
  EXPECT_EQ(c.sink.flow->dropped_loops.load(), 10'000u);
  EXPECT_EQ(c.sink.flow->dropped_controls.load(), 1u);
}

// Plays give way before loops because a lost play is one missed hit, while loops and controls
// change what goes on sounding.
TEST(CollisionSoundSink, AStalledSinkKeepsTheChannelBoundedDroppingPlaysFirst) {
  Channel c = channel_for(true);
  // 10,000 ticks of contacts against a decoder that has stopped taking messages: three plays and
  // a scrape loop a tick.
  for (int tick = 0; tick < 10'000; ++tick) {
    for (int k = 0; k < 3; ++k) (void)c.sink.send(play("sweet_high"));
    if (tick < 1000) (void)c.sink.send(loop(0));
  }
  // 31,000 messages were offered and none taken, so only the sink's own refusals can keep the
  // count within the bound.
  EXPECT_LE(c.sink.flow->queued.load(), channel_bound);
  EXPECT_GT(c.sink.flow->dropped_plays.load(), 0u);
  EXPECT_EQ(c.sink.flow->dropped_loops.load(), 0u);
  // Stops and hushes always go.
  for (std::size_t k = 0; k < damage_loops; ++k) EXPECT_TRUE(c.sink.send(stop(damage_slot + k)));
  EXPECT_TRUE(c.sink.send(hush()));
  const auto sent = drain(c);
  ASSERT_GE(sent.size(), 7u);
  EXPECT_EQ(sent.back().kind, Kind::hush);
  // The last seven messages are the six stops and the hush in the order sent, so the seventh from
  // the end is the stop for the first damage loop.
  EXPECT_EQ(sent[sent.size() - 7].slot, 64u);
  EXPECT_EQ(c.sink.flow->queued.load(), 0u);
  // Drained, plays go again.
  EXPECT_TRUE(c.sink.send(play("sweet_high")));
}

// A shot is the compact form of a play kept for the replay. Name, pitch, place, crash flag and
// level must come back exactly, while the car and group are squeezed to fit.
TEST(CollisionSoundShots, ThePendingShotsStopAt256AndReadBack) {
  replay::PendingShots pending;
  ca::Play p{"sweet_low", 300, -6.0f, 1.25f, {1.0f, 2.0f, 3.0f}};
  const auto shot = shot_of(p, true, 300);
  EXPECT_EQ(shot.kind, 255u);  // the car's position, held to a byte
  EXPECT_EQ(shot.value, 0u);   // a group past 255 is none
  p.group = 200;
  EXPECT_EQ(shot_of(p, false, 2).value, 127u);
  const Replayed back = replayed_of(shot);
  EXPECT_EQ(back.name, "sweet_low");
  EXPECT_EQ(back.value, 1.25f);
  EXPECT_EQ(back.position, (ca::Vec3{1.0f, 2.0f, 3.0f}));
  EXPECT_TRUE(back.crash);
  EXPECT_EQ(back.level, -6.0f);
  // Of 300 offers the first 256 are kept and the rest refused, which bounds what one frame can
  // carry. Having nowhere to keep shots is also a plain refusal.
  for (int k = 0; k < 300; ++k) (void)keep_shot(&pending, shot);
  EXPECT_EQ(pending.shots.size(), max_pending_shots);
  EXPECT_FALSE(keep_shot(&pending, shot));
  EXPECT_FALSE(keep_shot(nullptr, shot));
}

// A replay frame's shots played again: weighed from the first replayed car (no viewer camera),
// at the level they had in the race; one without a place of its own sounds at its car; one past
// hearing is not sent. Without a replay showing nothing is sent.
TEST(CollisionSoundReplayed, TheShotsOfAReplayFrameSoundAgain) {
  quor_engine::App app;
  install(app, quor_tools::test::standard_collision_bank(), nullptr, {}, {}, {});
  // The test takes the receiver for itself, so it reads what the systems send in place of a
  // decoder.
  auto receiver = std::move(*app.world().resource<PendingSource>()->source->receiver);
  ASSERT_TRUE(receiver);
  // No decoder runs here to give a first sample, so the flag is set by hand; otherwise the sink
  // would refuse every shot.
  app.world().resource<CollisionSound>()->sink.flow->played = true;
  app.update();
  EXPECT_FALSE(receiver->try_receive());

  const auto shot = [](std::string name, ca::Vec3 at, float level, std::uint8_t car) {
    ca::Play p{std::move(name), 0, level, 1.5f, at};
    return shot_of(p, false, car);
  };
  replay::Replay r;
  r.showing.emplace();
  r.showing->snapshot.cars.resize(2);
  // The cars stand at x 100 and 103, and listening is from the first.
  r.showing->snapshot.cars[0].body.v[9] = 100.0f;
  r.showing->snapshot.cars[1].body.v[9] = 103.0f;
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // The first shot is 1 from the listener, within near, so it loses nothing. The second is 600
  // away, past far at 60, and is dropped. The third has no usable place, so it falls back to car
  // 1, 3 away.
  r.showing->shots = {shot("sweet_high", {101.0f, 0.0f, 0.0f}, -3.0f, 0), shot("sweet_high", {700.0f, 0.0f, 0.0f}, 0.0f, 0),
                      shot("sweet_high", {nan, 0.0f, 0.0f}, 0.0f, 1)};
  app.world().insert_resource(std::move(r));
  app.update();
  std::vector<Start> sent;
  while (auto m = receiver->try_receive()) sent.push_back(*m);
  ASSERT_EQ(sent.size(), 2u);
  for (const Start& s : sent) {
    EXPECT_EQ(s.kind, Kind::play);
    EXPECT_EQ(s.name.view(), "sweet_high");
    EXPECT_EQ(s.value, 1.5f);
  }
  EXPECT_NEAR(sent[0].gain, std::pow(10.0f, -12.0f / 20.0f), 1e-5f);  // -3 dB and the unmixed group's -9
  EXPECT_NEAR(sent[1].gain, std::pow(10.0f, -9.0f / 20.0f), 1e-5f);   // at car 1, inside near
}

// Samples are interleaved stereo, so two calls to next make one frame. The two calls before the
// sends use up frame 0, which leaves the messages waiting until frame 64.
TEST(CollisionSoundDecoder, AppliesMessagesEvery64FramesAndKeepsSamplesFinite) {
  const auto bank = quor_tools::test::standard_collision_bank();
  Channel c = channel_for(false);
  Decoder decoder(bank, std::move(c.receiver), c.sink.flow);
  EXPECT_FALSE(c.sink.flow->played.load());
  (void)decoder.next();
  EXPECT_TRUE(c.sink.flow->played.load());  // its first sample opens the channel
  (void)decoder.next();
  ASSERT_TRUE(c.sink.send(play("sweet_high")));
  ASSERT_TRUE(c.sink.send(stop(500)));  // past the loops: ignored
  ASSERT_TRUE(c.sink.send(loop(3)));
  // Frames 1 to 63 take nothing; frame 64 takes all three.
  for (int f = 1; f < 64; ++f) {
    EXPECT_TRUE(std::isfinite(decoder.next()));
    EXPECT_TRUE(std::isfinite(decoder.next()));
  }
  EXPECT_EQ(decoder.mixer().shots().size(), 0u);
  EXPECT_EQ(c.sink.flow->queued.load(), 3u);
  (void)decoder.next();
  EXPECT_EQ(decoder.mixer().shots().size(), 1u);
  EXPECT_TRUE(decoder.mixer().loops()[3].active);
  EXPECT_EQ(decoder.mixer().loops().size(), loop_slots);
  // The stop for slot 500 is counted off too, though it changes nothing; otherwise ignored
  // messages would slowly fill the bound.
  EXPECT_EQ(c.sink.flow->queued.load(), 0u);
}

// Everything is queued before counting starts, so only the decoder's work is measured. The mix of
// messages includes an unknown name and a stop for a loop that never started, as those paths must
// not allocate either.
TEST(CollisionSoundDecoder, NeverAllocatesWhileItPlays) {
  namespace count = quor_engine::testing::allocation_count;
  const auto bank = quor_tools::test::standard_collision_bank();
  Channel c = channel_for(true);
  Decoder decoder(bank, std::move(c.receiver), c.sink.flow);
  for (int i = 0; i < 40; ++i) {
    ASSERT_TRUE(c.sink.send(play(i % 2 == 0 ? "sweet_high" : "coll_roof")));
    ASSERT_TRUE(c.sink.send(loop(static_cast<std::size_t>(i % 3))));
    ASSERT_TRUE(c.sink.send(Start{Kind::loop, *Name::of("dmg_engine"), damage_slot, {0.5f, 0.5f}, 1.0f, 0.3f}));
    ASSERT_TRUE(c.sink.send(play("no_such_sound")));
    ASSERT_TRUE(c.sink.send(stop(damage_slot + 1)));
  }
  ASSERT_TRUE(c.sink.send(hush()));
  float sum = 0.0f;
  count::begin(count::Scope::all_threads);
  // One second of stereo at 48,000 frames a second. The checks wait until counting has ended, so
  // the test framework's own allocations stay out of it.
  for (int i = 0; i < 2 * 48000; ++i) sum += std::abs(decoder.next());
  const auto counts = count::end();
  EXPECT_EQ(counts.allocations, 0u);
  EXPECT_EQ(counts.frees, 0u);
  EXPECT_GT(sum, 0.0f);
}

// The limit is 63 characters, and a longer name gives nothing rather than a cut one. Holding the
// text inside the message lets it cross to the decoder without a heap string.
TEST(CollisionSoundName, HeldInline) {
  EXPECT_EQ(Name::of("scrape_wall")->view(), "scrape_wall");
  EXPECT_TRUE(Name::of(std::string(63, 'a')));
  EXPECT_FALSE(Name::of(std::string(64, 'a')));
}

}  // namespace
}  // namespace quor_app::collision_sound
