#include "quor_app/replay/replay.hpp"

#include <gtest/gtest.h>

#include "quor_app/race/tick/driving.hpp"
#include "quor_app/testing/sample_drive.hpp"
#include "quor_fixtures/collision/car_collision.hpp"
#include "quor_fixtures/collision/collision_tree.hpp"
#include "quor_fixtures/core/temp_dir.hpp"
#include "quor_fixtures/install/sample_install.hpp"

namespace quor_app::replay {
namespace {

class Recorder : public test::SampleDrive {
 protected:
  void SetUp() override { driving_.emplace(car()); }

  void tick(std::size_t n = 1) {
    for (std::size_t i = 0; i < n; ++i) {
      ASSERT_TRUE(driving_->world->tick(std::array{Controls{}}).has_value());
      record(replay_, *driving_, &shots_);
    }
  }

  static Replay with_stream(stream::Limits limits = replay::limits) {
    Replay r;
    r.stream.emplace(limits);
    return r;
  }

  std::optional<Driving> driving_;
  Replay replay_ = with_stream();
  PendingShots shots_;
};

TEST_F(Recorder, ThirtySamplesASecond) {
  record(replay_, *driving_, &shots_);  // tick 0: the first sample
  tick(200);
  const auto& entries = replay_.stream->entries();
  ASSERT_FALSE(entries.empty());
  EXPECT_EQ(entries.front().tick, 0u);
  // Any 25 ticks after the first hold exactly 12 samples.
  for (std::uint64_t from = 1; from + 25 <= 201; ++from) {
    const auto n = std::count_if(entries.begin(), entries.end(),
                                 [&](const stream::Entry& e) { return e.tick >= from && e.tick < from + 25; });
    EXPECT_EQ(n, 12) << from;
  }
  // Each sample decodes back to the car as it was at that tick.
  const auto last = replay_.snapshot(entries.size() - 1);
  ASSERT_TRUE(last);
  ASSERT_EQ(last->cars.size(), 1u);
  const auto pose = flat_pose(driving_->car().pose());
  EXPECT_EQ(last->cars[0].body.v[9], pose[12]);
  EXPECT_EQ(last->cars[0].body.v[11], pose[14]);
}

TEST_F(Recorder, EachChunkStartsWithAKeyframe) {
  replay_ = with_stream(stream::Limits{1 << 20, 4096, 0});
  tick(400);
  const auto& entries = replay_.stream->entries();
  std::size_t chunks = 0;
  for (std::size_t i = replay_.stream->first_valid(); i < entries.size(); ++i) {
    if (entries[i].offset != 0) continue;
    ++chunks;
    const auto bytes = replay_.stream->read(i);
    ASSERT_TRUE(bytes);
    EXPECT_TRUE(frame::decode(*bytes)->keyframe) << i;
  }
  EXPECT_GT(chunks, 2u);
  for (std::size_t i = 0; i < entries.size(); ++i) EXPECT_TRUE(replay_.snapshot(i)) << i;
}

TEST_F(Recorder, ShotsLandInTheNextSampleOnly) {
  tick(1);  // sample at tick 1
  shots_.shots.push_back(frame::Shot{1, "first", {}, false, 0});
  tick(1);  // tick 2: no sample (floor(2 x 12 / 25) = 0 = floor(1 x 12 / 25))
  shots_.shots.push_back(frame::Shot{2, "second", {}, false, 0});
  tick(1);  // tick 3: a sample with both
  tick(2);
  const auto& entries = replay_.stream->entries();
  ASSERT_GE(entries.size(), 3u);
  EXPECT_EQ(entries[0].tick, 1u);
  EXPECT_EQ(entries[1].tick, 3u);
  EXPECT_TRUE(replay_.snapshot(0)->shots.empty());
  const auto with = replay_.snapshot(1);
  ASSERT_EQ(with->shots.size(), 2u);
  EXPECT_EQ(with->shots[0].name, "first");
  EXPECT_EQ(with->shots[1].name, "second");
  for (std::size_t i = 2; i < entries.size(); ++i) EXPECT_TRUE(replay_.snapshot(i)->shots.empty());
  EXPECT_TRUE(shots_.shots.empty());
}

TEST_F(Recorder, ARestartClearsAndACutKeeps) {
  tick(50);
  const std::size_t before = replay_.stream->size();
  ASSERT_GT(before, 20u);
  // A flashback to tick 20: the stream keeps what came before, the next sample is a keyframe.
  replay_.impact_ticks = {10, 30};
  ASSERT_TRUE(replay_.cut(20));
  EXPECT_EQ(replay_.stream->entries().back().tick, 19u);  // the last sample at or before 20
  EXPECT_EQ(replay_.impact_ticks, std::vector<std::uint64_t>{10});
  // The leader is where the kept record has it, not where the undone race left it.
  const auto at_cut = replay_.snapshot(replay_.stream->size() - 1)->cars.front().body.v;  // a copy: the snapshot is a temporary
  EXPECT_EQ(replay_.last_leader, (std::array<float, 3>{at_cut[9], at_cut[10], at_cut[11]}));
  const std::size_t kept = replay_.stream->size();
  tick(2);  // the car's own ticks go on past 50: no time going back
  EXPECT_EQ(replay_.stream->size(), kept + 1);
  EXPECT_TRUE(frame::decode(*replay_.stream->read(kept))->keyframe);
  for (std::size_t i = 0; i < replay_.stream->size(); ++i) EXPECT_TRUE(replay_.snapshot(i)) << i;
  // A restart: a new segment starts the recording again.
  driving_->segment += 1;
  tick(1);
  EXPECT_EQ(replay_.stream->size(), 1u);
  EXPECT_TRUE(frame::decode(*replay_.stream->read(0))->keyframe);
}

TEST_F(Recorder, NothingIsRecordedOutsideTheRecordingMode) {
  replay_.mode = Mode::playback;
  shots_.shots.push_back(frame::Shot{});
  tick(10);
  EXPECT_EQ(replay_.stream->size(), 0u);
  EXPECT_TRUE(shots_.shots.empty());
}

// The sample car alone, driven at full throttle into a wall across the start straight: each
// tick in which its body meets the wall is marked once for each impact the car reports, the
// straight before it not at all; a cut keeps only the marks up to its tick.
TEST(RecorderImpacts, EachImpactOfThePlayersCarMarksItsTick) {
  namespace sv = quor_tools::source_vehicle;
  quor_fixtures::TempDir dir;
  const auto root = dir.path() / "game";
  ASSERT_TRUE(quor_fixtures::sample_install::write(root).has_value());
  quor_fixtures::collision_tree::Soup soup;
  soup.min = {29.0f, -1.0f, -61.0f};
  soup.max = {31.0f, 5.0f, -33.0f};
  soup.materials = {0x44414F52u};  // "ROAD"
  soup.points = {{30.0f, 0.0f, -60.0f}, {30.0f, 0.0f, -34.0f}, {30.0f, 4.0f, -47.0f}};
  soup.triangles = {{0, 1, 2}};
  const auto walls = quor_fixtures::collision_tree::cqtc(quor_fixtures::collision_tree::cqtc_soup(soup));
  dir.write("game/tracks/europe/donington/route_0/boundarylines.cqtc",
            std::string_view(reinterpret_cast<const char*>(walls.data()), walls.size()));
  auto car = sv::Runtime::load(root, quor_tools::route::Route::default_route(), quor_tools::car::Car::default_car(),
                               "slot_00", sv::single_car_identity);
  ASSERT_TRUE(car.has_value()) << car.error();
  auto body = car->prepare_body_geometry(root, quor_fixtures::car_collision::cd01());
  ASSERT_TRUE(body.has_value()) << body.error();
  // Into the wall with a stream of `limits`: the marks the recorder kept, and those the car made.
  const auto drive = [&](stream::Limits stream_limits) {
    Driving driving(*car, *body);
    Replay replay;
    replay.stream.emplace(stream_limits);
    PendingShots shots;
    record(replay, driving, &shots);
    std::vector<std::uint64_t> made;
    for (int t = 0; t < 600; ++t) {
      EXPECT_TRUE(driving.world->tick(std::array{Controls{1.0f, 0.0f, 0.0f, false}}).has_value()) << t;
      made.insert(made.end(), driving.world->contact_impacts(0).size(), driving.ticks());
      record(replay, driving, &shots);
      // A second call in the same tick marks nothing again.
      record(replay, driving, &shots);
    }
    return std::pair{std::move(replay), made};
  };
  auto [replay, want] = drive(limits);
  ASSERT_FALSE(want.empty()) << "the car never met the wall";
  EXPECT_GT(want.front(), 10u);  // the straight is driven first
  EXPECT_EQ(replay.impact_ticks, want);
  const std::uint64_t at = want.front();
  ASSERT_TRUE(replay.cut(at));
  EXPECT_EQ(replay.impact_ticks, std::vector<std::uint64_t>(std::ranges::count(want, at), at));

  // A small window without a spool: the marks before the oldest frame held go with it.
  auto [windowed, made] = drive(stream::Limits{8192, 4096, 0});
  ASSERT_GT(windowed.stream->first_valid(), 0u);
  const std::uint64_t oldest = windowed.stream->entries()[windowed.stream->first_valid()].tick;
  std::erase_if(made, [&](std::uint64_t t) { return t < oldest; });
  EXPECT_EQ(windowed.impact_ticks, made);
  EXPECT_FALSE(made.empty());
  EXPECT_LT(made.size(), want.size());
  // A stream full from its first record (no record fits a chunk) marks nothing.
  auto [full, ignored] = drive(stream::Limits{1 << 20, 100, 0});
  EXPECT_TRUE(full.stream->full());
  EXPECT_TRUE(full.impact_ticks.empty());
}

TEST(ReplayFit, ASampleIsCutToWhatARecordHolds) {
  frame::Snapshot s;
  s.cars.resize(300);
  s.cars[0].parts.resize(300);
  s.cars[1].deformation = frame::Deformation{std::vector<std::array<float, 4>>(70'000), 0};
  s.props = frame::Props{std::vector<bool>(frame::max_props + 1), std::vector<frame::Piece>(3)};
  EXPECT_TRUE(fit(s));
  EXPECT_EQ(s.cars.size(), 255u);
  EXPECT_EQ(s.cars[0].parts.size(), 255u);
  EXPECT_EQ(s.cars[1].deformation->entries.size(), 65'535u);
  EXPECT_EQ(s.props->flags.size(), frame::max_props);
  frame::Encoder encoder;
  const auto bytes = encoder.encode(s, 0);
  EXPECT_TRUE(frame::decode(bytes));
  EXPECT_FALSE(fit(s));
}

TEST(ReplayInstall, TheInstallLine) {
  EXPECT_EQ(install_line(true, 0, 0),
            "drive_race_replay version=1 event=install sample_hz=30 memory_bytes=3670016 spool=true "
            "director_cameras=0 zones=0");
}

}  // namespace
}  // namespace quor_app::replay
