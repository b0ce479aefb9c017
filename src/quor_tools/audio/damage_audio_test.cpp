/*
 * Drives the damage sounds tick by tick from hand-set car inputs and checks which loops, stops and
 * one-shots come out. A fixture holds one sound bank, one listener and one damage state, so
 * smoothing, timers and on/off flags carry over between the ticks of a test, and the order of
 * ticks matters. The last two tests need no earlier ticks: one checks the choice of a collision
 * info by range, the other the decoding of a car's state record.
 */
#include "quor_tools/audio/damage_audio.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>

#include "quor_fixtures/audio/collision_sound_writer.hpp"
#include "quor_tools/testing/collision_bank.hpp"

namespace quor_tools::damage_audio {
namespace {

namespace fx = quor_fixtures;
namespace cs = quor_fixtures::collision_sound;
using collision_audio::Curve;

std::shared_ptr<const Bank> standard_bank() { return test::standard_collision_bank(); }

struct Fixture {
  // Must stay above listener, whose initialiser reads it: members are initialised in declaration
  // order.
  std::shared_ptr<const Bank> bank = standard_bank();
  Listener listener{bank};
  Damage damage;
  Frame tick(const Input& in) {
    // The listener's clock moves first, so the damage frame is worked out against the current
    // tick, with the same 16 ms step.
    listener.tick(0.016f);
    return damage.frame(*bank, listener, in, 0.016f);
  }
};

TEST(DamageAudio, TheDamagedEngineDronesWithTheRevsAndStopsOnce) {
  Fixture f;
  Input in;
  in.engine_damage = 0.5f;
  in.rev_ratio = 0.2f;
  Frame first = f.tick(in);
  ASSERT_EQ(first.loops.size(), 1u);
  EXPECT_EQ(first.loops[0].name, "damageEngineLoop");
  EXPECT_EQ(first.loops[0].slot, 0u);
  EXPECT_EQ(first.loops[0].group, engine_group);
  EXPECT_EQ(first.loops[0].level, -48.0f);
  EXPECT_EQ(first.loops[0].pitch, 1.0f);
  Frame next = f.tick(in);
  ASSERT_EQ(next.loops.size(), 1u);
  // -6.0206 dB is 20 log10(0.5), half amplitude; the tick that starts the loop gives -48 dB and
  // pitch 1 instead.
  EXPECT_NEAR(next.loops[0].level, -6.0206f, 1e-3f);
  EXPECT_EQ(next.loops[0].pitch, 0.5f);
  in.engine_damage = 0.1f;
  EXPECT_EQ(f.tick(in).stops, std::vector<unsigned>{0});
  // A stop is reported on the tick the loop ends and not repeated while it stays off.
  EXPECT_TRUE(f.tick(in).stops.empty());
}

TEST(DamageAudio, DamagedBrakesGrindWhileBrakingAndStopWhenReleased) {
  Fixture f;
  Input in;
  in.brake = 0.5f;
  in.part_damage[8] = 0.5f;   // wheel 0
  // 0.11 and 0.1 sit on either side of the damage threshold. Wheel w reads part_damage[8 + w] and
  // plays in slot 1 + w, so wheel 2 appears as slot 3.
  in.part_damage[10] = 0.11f; // wheel 2
  in.part_damage[11] = 0.1f;  // wheel 3: not damaged enough
  for (int k = 0; k < 2; ++k) {
    const Frame frame = f.tick(in);
    ASSERT_EQ(frame.loops.size(), 2u) << k;
    EXPECT_EQ(frame.loops[0].slot, 1u);
    EXPECT_EQ(frame.loops[1].slot, 3u);
    EXPECT_EQ(frame.loops[1].place, (Place{Place::Tag::wheel, 2}));
    // At standstill the grinding is silent: -48 dB on the first tick and after it.
    for (const Loop& loop : frame.loops) EXPECT_EQ(loop.level, -48.0f);
  }
  in.speed = 20.0f;
  in.wheel_flags = {true, true, true, true};
  const Frame moving = f.tick(in);
  ASSERT_EQ(moving.loops.size(), 2u);
  EXPECT_GT(moving.loops[0].level, -48.0f);
  in.brake = 0.05f;
  EXPECT_EQ(f.tick(in).stops, (std::vector<unsigned>{1, 3}));
  EXPECT_TRUE(f.tick(in).stops.empty());
}

TEST(DamageAudio, AHeldSuspensionSpeedThumpsOnceUntilItFallsBack) {
  Fixture f;
  Input in;
  std::vector<std::size_t> thumps;
  // Travel rising 1 m a tick (100 m/s) for three ticks, resting, then rising again.
  const float travel[] = {1, 2, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 4};
  // The first value already counts as a rise, because a new Damage starts from zero travel. Ticks
  // 1 and 2 keep rising without a second thump; the rest from tick 3 re-arms the wheel for tick
  // 22.
  for (std::size_t k = 0; k < std::size(travel); ++k) {
    in.suspension[1] = travel[k];
    const Frame frame = f.tick(in);
    for (const Shot& s : frame.shots) {
      EXPECT_EQ(s.variety, "susp_up");
      EXPECT_EQ(s.place, (Place{Place::Tag::wheel, 1}));
      thumps.push_back(k);
    }
  }
  EXPECT_EQ(thumps, (std::vector<std::size_t>{0, 22}));
}

TEST(DamageAudio, ASuspensionKnockSilencesItsWheelForTheLongestSample) {
  Fixture f;
  Input in;
  in.part_damage[4] = 0.5f;
  in.speed = 10.0f;
  std::vector<int> knocks;
  // Six ticks last 0.096 s and seven 0.112 s, so a 0.1 s silence ends at tick 7. A third knock
  // could come at tick 14 at the earliest, beyond the twelve run here.
  for (int k = 0; k < 12; ++k) {
    in.suspension[0] = (k % 2 == 0) ? 0.01f : 0.0f;  // 1 m/s up and down
    for (const Shot& s : f.tick(in).shots) {
      if (s.variety == "dmg_susp") knocks.push_back(k);
    }
  }
  // The longest sample lasts 0.1 s: the knock comes again on the seventh tick after it.
  EXPECT_EQ(knocks, (std::vector<int>{0, 7}));
}

TEST(DamageAudio, TheDamagedSteeringWhinesWhileTurned) {
  Fixture f;
  Input in;
  in.part_damage[3] = 0.5f;
  in.steering = 0.5f;
  const Frame first = f.tick(in);
  ASSERT_EQ(first.loops.size(), 1u);
  EXPECT_EQ(first.loops[0].name, "dmg_steer");
  EXPECT_EQ(first.loops[0].slot, 5u);
  EXPECT_EQ(first.loops[0].place, (Place{Place::Tag::steering, 0}));
  in.steering = 0.0f;
  EXPECT_EQ(f.tick(in).stops, std::vector<unsigned>{5});
}

TEST(DamageAudio, PickTakesTheFirstRangeThatHoldsElseTheThird) {
  Bank bank;
  // C's range is far from the values tried below, so a result of C shows the fallback and not a
  // match.
  bank.infos = {{"A", Curve{"a", 10, 20}}, {"B", Curve{"b", 0, 1}}, {"C", Curve{"c", 100, 200}}};
  bank.impacts = {{"K", {"A", "B", "C"}}};
  EXPECT_EQ(pick(bank, "K", 15.0f)->first, "A");
  EXPECT_EQ(pick(bank, "K", 0.5f)->first, "B");
  EXPECT_EQ(pick(bank, "K", 5.0f)->first, "C");
  // NaN fails both range comparisons and so falls through to the third info.
  EXPECT_EQ(pick(bank, "K", std::nanf(""))->first, "C");
  EXPECT_FALSE(pick(bank, "L", 5.0f));
  // Without the third info, a value outside the first two ranges has nothing to fall back on.
  bank.infos.erase("C");
  EXPECT_FALSE(pick(bank, "K", 5.0f));
}

TEST(DamageAudio, InputReadsTheStateRecordAndAShortOneStartsNothing) {
  std::vector<std::uint32_t> words(13200, 0u);
  const auto put = [&](std::size_t at, float v) { words[at] = std::bit_cast<std::uint32_t>(v); };
  put(904, 0.75f);
  put(908, 0.25f);
  put(1513, 800.0f);
  put(1573, 200.0f);
  // Engine damage has its own word; part damage i is at word 13186 + i, so 13189, 13192 and 13195
  // are parts 3, 6 and 9.
  put(13183, 0.4f);
  put(13189, 0.6f);
  put(13192, 0.3f);
  put(13195, 0.2f);
  // Wheel records are 84 words apart, so this is wheel 2 and the flag below wheel 3.
  put(1652 + 84 * 2, 0.05f);
  words[1686 + 84 * 3] = 1;
  const Input in = Input::vehicle(words, {3, 4, 0});
  EXPECT_EQ(in.brake, 0.75f);
  EXPECT_EQ(in.steering, -0.25f);
  EXPECT_EQ(in.rev_ratio, 0.25f);
  EXPECT_EQ(in.engine_damage, 0.4f);
  EXPECT_EQ(in.part_damage[3], 0.6f);
  EXPECT_EQ(in.part_damage[6], 0.3f);
  EXPECT_EQ(in.part_damage[9], 0.2f);
  EXPECT_EQ(in.suspension[2], 0.05f);
  EXPECT_EQ(in.wheel_flags, (std::array<bool, 4>{false, false, false, true}));
  EXPECT_EQ(in.speed, 5.0f);

  // Keeps the brake and steering words and cuts off the rest. The rev ratio must then come out as
  // 0, not as 0 / 0.
  words.resize(1000);
  const Input short_record = Input::vehicle(words, {0, 0, 0});
  EXPECT_EQ(short_record.brake, 0.75f);
  EXPECT_EQ(short_record.rev_ratio, 0.0f);
  EXPECT_EQ(short_record.engine_damage, 0.0f);
  Fixture f;
  const Frame frame = f.tick(short_record);
  EXPECT_TRUE(frame.loops.empty());
  EXPECT_TRUE(frame.shots.empty());
  EXPECT_TRUE(frame.stops.empty());
}

}  // namespace
}  // namespace quor_tools::damage_audio
