/*
 * Checks the packed control word and the distance levels of the engine's buses. The control tests
 * compare whole words bit by bit, then a round trip within one quantisation step. The level tests
 * call `bus_levels` first without a table and then with one, where the expected values come from
 * `group_db` itself so that they follow the table's defaults.
 */
#include "quor_tools/audio/engine/engine_audio.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <limits>
#include <vector>

#include "quor_world/vehicle/image/state_record.hpp"

namespace quor_tools::engine_audio {
namespace {

constexpr float nan = std::numeric_limits<float>::quiet_NaN();
constexpr float inf = std::numeric_limits<float>::infinity();

TEST(EngineControl, PackedBits) {
  struct Case {
    Control control;
    std::uint64_t packed;
  };
  const std::vector<Case> cases = {
      {{0.5f, 0.0f, 0, 0, false}, 32768},  // 32767.5 rounds away from zero
      {{1.0f, 1.0f, 0, 0, true}, 0xffffu | (0xffu << 16) | (1u << 24)},
      {{2.0f, -1.0f, 0, 0, true}, 0xffffu | (1u << 24)},  // held to 0..1
      {{nan, 0.5f, 0, 3, true}, (128u << 16) | (3u << 25)},  // bits 0-15 zero, bit 24 clear
      {{0.25f, inf, 0, 0, true}, 16384u | (255u << 16)},     // infinite throttle: inactive
      {{0.0f, 0.0f, 0, 20, false}, 15u << 25},
      {{0.0f, 0.0f, 0xdeadbeefu, 0, false}, std::uint64_t{0xdeadbeefu} << 32},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.control.pack(), c.packed) << c.control.normalized_rpm << " " << c.control.throttle;
    // Bits 29 to 31 lie between the gear's four bits and the generation and stay clear; gear 20 is
    // held to 15 so that it cannot spill into them.
    EXPECT_EQ(c.packed & (std::uint64_t{7} << 29), 0u);
  }
}

TEST(EngineControl, UnpacksWhatItPacked) {
  const Control c{0.75f, 0.4f, 77, 4, true};
  const Control back = Control::unpack(c.pack());
  EXPECT_NEAR(back.normalized_rpm, 0.75f, 1.0f / 65535.0f);
  EXPECT_NEAR(back.throttle, 0.4f, 1.0f / 255.0f);
  EXPECT_EQ(back.generation, 77u);
  EXPECT_EQ(back.gear, 4u);
  EXPECT_TRUE(back.active);
  EXPECT_EQ(Control::generation_of(c.pack()), 77u);
}

TEST(EngineControl, AppliedThrottleIsZeroForAShortRecord) {
  namespace sr = quor_world::state_record;
  std::vector<std::uint32_t> record(sr::throttle_pedal.word() + 1, 0);
  record[sr::throttle_pedal.word()] = std::bit_cast<std::uint32_t>(0.6f);
  EXPECT_EQ(Control::applied_throttle(record), 0.6f);
  // Dropping the last word leaves the record ending just before the pedal, which has to read as no
  // throttle.
  record.pop_back();
  EXPECT_EQ(Control::applied_throttle(record), 0.0f);
}

TEST(EngineLevels, WithoutATableByDistance) {
  const audio_mix::ModeMix modes;
  struct Case {
    float distance;
    float engine;
    float second;
  };
  // The expected drops fit 48 dB times the square of the way from 10 to 175: at 92.5, halfway, 48
  // x 0.25 = 12 dB, so -14 becomes -26.
  for (const Case& c : std::vector<Case>{{0.0f, -14.0f, -7.0f},
                                         {5.0f, -14.0f, -7.0f},
                                         {10.0f, -14.0f, -7.0f},
                                         {92.5f, -26.0f, -19.0f},
                                         {174.9f, -14.0f - 47.94f, -7.0f - 47.94f}}) {
    const auto levels = bus_levels(nullptr, modes, 2, 1, 0, {c.distance, c.distance}, 0.0f);
    EXPECT_NEAR(levels[0], c.engine, 0.05f) << c.distance;
    EXPECT_NEAR(levels[1], c.second, 0.05f) << c.distance;
  }
  // The cut-off itself is already silent, and a distance that is not a number gives silence
  // instead of spreading NaN into the level.
  for (const float silent : {175.0f, 400.0f, nan}) {
    const auto levels = bus_levels(nullptr, modes, 2, 17, 17, {silent, silent}, 0.0f);
    EXPECT_EQ(levels[0], -inf) << silent;
    EXPECT_EQ(levels[1], -inf) << silent;
  }
  // Each bus takes its own distance, and the base level is added.
  const auto split = bus_levels(nullptr, modes, 2, 1, 0, {92.5f, 0.0f}, -6.0f);
  EXPECT_FLOAT_EQ(split[0], -32.0f);
  EXPECT_FLOAT_EQ(split[1], -13.0f);
}

TEST(EngineLevels, WithATableTheGroupsLevels) {
  const audio_mix::Table table;
  const audio_mix::ModeMix modes;
  const auto levels = bus_levels(&table, modes, 2, 1, 0, {92.5f, 0.0f}, -3.0f);
  // The first bus is 12 dB down at 92.5, the same drop as without a table; the second, at distance
  // 0, has none.
  EXPECT_FLOAT_EQ(levels[0], -3.0f + modes.group_db(table, 2, 1, 0.0f) - 12.0f);
  EXPECT_FLOAT_EQ(levels[1], -3.0f + modes.group_db(table, 2, 0, 0.0f));
}

}  // namespace
}  // namespace quor_tools::engine_audio
