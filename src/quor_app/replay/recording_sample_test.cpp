#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "quor_app/race/tick/drive_tick.hpp"
#include "quor_app/replay/replay.hpp"
#include "quor_app/testing/race_field.hpp"
#include "quor_app/testing/trace_lines.hpp"
#include "quor_base/text/text.hpp"
#include "quor_fixtures/core/temp_dir.hpp"
#include "quor_tools/vehicle/source_vehicle/multi_runtime.hpp"

namespace quor_app::replay {
namespace {

std::uint64_t tick_of(const std::string& line) {
  const auto at = line.find(" tick=");
  return at == std::string::npos ? 0 : std::stoull(line.substr(at + 6));
}

// The record's body pose as the drive's records print a pose: sixteen values column by column.
std::array<float, 16> printed(const frame::Pose& p) {
  std::array<float, 16> out{};
  for (std::size_t c = 0; c < 4; ++c)
    for (std::size_t r = 0; r < 3; ++r) out[c * 4 + r] = p.v[c * 3 + r];
  out[15] = 1.0f;
  return out;
}

// The sample race, recorded whole as the program records it after every tick: every sample
// decodes back to each car's pose as the drive had it at that tick.
TEST(ReplayRecording, TheSampleRaceRecordedWholeDecodesToTheDrivesPoses) {
  quor_fixtures::TempDir dir;
  ASSERT_TRUE(test::write_field_install(dir, 6).has_value());
  ::testing::internal::CaptureStdout();
  auto made = test::race_field(dir.path(), 2, 400, 0.6f);
  (void)::testing::internal::GetCapturedStdout();
  ASSERT_TRUE(made) << made.error();
  Driving& d = *made;

  Replay replay;
  replay.stream.emplace(limits);
  PendingShots shots;
  input::Actions actions;
  input::ShiftQueue shifts;
  InputLog log;
  std::map<std::uint64_t, std::vector<std::array<float, 16>>> shown;  // by sample tick, car order
  ::testing::internal::CaptureStdout();
  ::testing::internal::CaptureStderr();
  for (int i = 0; i < 420 && !d.stop_message; ++i) {
    tick(d, actions, shifts, log);
    const std::size_t before = replay.stream->size();
    record(replay, d, &shots);
    if (replay.stream->size() == before) continue;
    auto& poses = shown[d.ticks()];
    for (std::size_t car = 0; car < d.cars(); ++car) poses.push_back(flat_pose(d.opponents->world->runtime(car).pose()));
  }
  const auto out = test::lines(::testing::internal::GetCapturedStdout());
  (void)::testing::internal::GetCapturedStderr();
  ASSERT_GT(d.ticks(), 300u);

  std::map<std::uint64_t, std::string> samples;
  for (const auto& line : test::starting(out, "drive_sample ")) samples[tick_of(line)] = line;
  // The lap starts the recording kept: the ticks at which the player's lap record changed.
  std::map<std::uint64_t, std::string> laps;
  for (const auto& line : test::starting(out, "drive_lap_sample ")) {
    const auto from = line.find(" lap=");
    const auto to = line.find(" elapsed=");
    laps[tick_of(line)] = line.substr(from, to - from);
  }
  std::vector<std::uint64_t> changes;
  for (auto it = std::next(laps.begin()); it != laps.end(); ++it) {
    const std::string before = std::prev(it)->second;
    const bool started = before.find("status=waiting") != std::string::npos && it->second.find("status=waiting") == std::string::npos;
    if (started || before.substr(0, before.find(" status=")) != it->second.substr(0, it->second.find(" status="))) {
      changes.push_back(it->first);
    }
  }
  EXPECT_EQ(replay.lap_ticks, changes);

  const auto& entries = replay.stream->entries();
  ASSERT_EQ(entries.size(), shown.size());
  EXPECT_EQ(replay.stream->first_valid(), 0u);
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const auto snapshot = replay.snapshot(i);
    ASSERT_TRUE(snapshot) << i;
    ASSERT_EQ(snapshot->cars.size(), 3u);
    const auto& expected = shown.at(entries[i].tick);
    for (std::size_t car = 0; car < 3; ++car)
      EXPECT_EQ(printed(snapshot->cars[car].body), expected[car]) << "entry " << i << " car " << car;
    // The player's pose is the one its sample record printed at that tick.
    const auto line = samples.find(entries[i].tick);
    if (line == samples.end()) continue;
    EXPECT_NE(line->second.find(" pose=" + quor_base::text::list(printed(snapshot->cars[0].body)) + " "),
              std::string::npos)
        << line->second;
  }
}

// A wheel knocked off a car of the race is recorded with the car, at the pose its body has in
// the shared world, and the next samples follow it there.
TEST(ReplayRecording, ALooseWheelIsRecordedWhereItsBodyIs) {
  quor_fixtures::TempDir dir;
  ASSERT_TRUE(test::write_field_install(dir, 6).has_value());
  ::testing::internal::CaptureStdout();
  auto made = test::race_field(dir.path(), 2, 400, 0.6f);
  (void)::testing::internal::GetCapturedStdout();
  ASSERT_TRUE(made) << made.error();
  Driving& d = *made;
  auto& world = *d.opponents->world;
  ASSERT_NE(world.prop_world(), nullptr);
  ASSERT_TRUE(world.add_loose_wheels(1, {false, false, true, false}).has_value());

  Replay replay;
  replay.stream.emplace(limits);
  record(replay, d, nullptr);
  const auto snapshot = replay.snapshot(0);
  ASSERT_TRUE(snapshot);
  ASSERT_EQ(snapshot->cars.size(), 3u);
  const auto wheels = world.prop_world()->wheel_poses(world.world().groups.bodies);
  ASSERT_EQ(wheels.size(), 1u);
  const auto& pose = std::get<3>(wheels[0]);
  ASSERT_TRUE(snapshot->cars[1].loose_wheels[2]);
  EXPECT_EQ(snapshot->cars[1].loose_wheels[2]->v[9], pose[12]);
  EXPECT_EQ(snapshot->cars[1].loose_wheels[2]->v[10], pose[13]);
  EXPECT_EQ(snapshot->cars[1].loose_wheels[2]->v[11], pose[14]);
  EXPECT_FALSE(snapshot->cars[1].loose_wheels[0]);
  for (const auto& wheel : snapshot->cars[0].loose_wheels) EXPECT_FALSE(wheel);
}

}  // namespace
}  // namespace quor_app::replay
