#include "quor_app/flashback/flashback.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quor_app::flashback {
namespace {

// A fake run: the player's car moves 1 m a tick along x; a checkpoint's state is empty and its
// one vector counts the tick in its first word.
class FlashbackCapture : public ::testing::Test {
 protected:
  Live live(std::uint64_t tick) const {
    Live l;
    l.segment = segment_;
    l.car.tick = tick;
    l.car.pose = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, static_cast<float>(tick) + offset_, 0, 0, 1};
    l.window_start = window_;
    l.recording_end = recording_end_;
    return l;
  }
  Take take(std::uint64_t tick) const {
    return [tick] {
      Words w(64, 5);
      w[0] = static_cast<std::uint32_t>(tick);
      return std::pair{State{}, std::vector<CarVectors>{CarVectors{w, std::nullopt, std::nullopt}}};
    };
  }
  // Ticks `from` to `to`, each with its input; the trace.
  std::string run(std::uint64_t from, std::uint64_t to) {
    testing::internal::CaptureStdout();
    for (std::uint64_t t = from; t <= to; ++t) {
      watch(f_, live(t - 1), take(t - 1));
      inputs_.entries.push_back(Input{t, {}, std::nullopt});
      capture(f_, inputs_, live(t), take(t));
    }
    return testing::internal::GetCapturedStdout();
  }
  std::vector<std::uint64_t> ticks() const {
    std::vector<std::uint64_t> out;
    for (const Checkpoint& c : f_.checkpoints) out.push_back(c.tick);
    return out;
  }

  Flashback f_;
  Inputs inputs_;
  std::uint64_t segment_ = 0;
  float offset_ = 0.0f;
  std::optional<std::uint64_t> window_;
  std::optional<std::uint64_t> recording_end_;
};

TEST_F(FlashbackCapture, TheFirstTickAndEvery250) {
  const std::string out = run(7, 2000);
  EXPECT_EQ(ticks(), (std::vector<std::uint64_t>{7, 250, 500, 750, 1000, 1250, 1500, 1750, 2000}));
  // Only the first two are announced.
  EXPECT_EQ(out.find("drive_flashback version=1 event=checkpoint segment=0 tick=7 approx_bytes=["), 0u) << out;
  EXPECT_NE(out.find("\ndrive_flashback version=1 event=checkpoint segment=0 tick=250 "), std::string::npos);
  EXPECT_EQ(out.find("tick=500"), std::string::npos);
  // Consecutive checkpoints share their base: only the changed word is kept.
  EXPECT_EQ(f_.checkpoints[1].packed[0][0]->runs.size(), 1u);
  EXPECT_EQ(f_.checkpoints[1].packed[0][0]->unpack()[0], 250u);
  EXPECT_EQ(f_.checkpoints[1].packed[0][0]->base, f_.checkpoints[0].packed[0][0]->base);
  // Inputs hold nothing at or before the oldest checkpoint.
  EXPECT_EQ(inputs_.entries.front().tick, 8u);
  EXPECT_EQ(player(inputs_, 1999)->tick, 1999u);
  EXPECT_FALSE(player(inputs_, 5));
}

TEST_F(FlashbackCapture, ATeleportTakesACheckpointThatTheBaseSkipsAtItsTick) {
  run(1, 300);
  offset_ = 50.0f;  // the car is put elsewhere between ticks 300 and 301
  const std::string out = run(301, 301);
  EXPECT_EQ(out.substr(0, out.find('\n')), "drive_flashback version=1 event=checkpoint_after_change segment=0 tick=300");
  EXPECT_EQ(ticks(), (std::vector<std::uint64_t>{1, 250, 300}));
  EXPECT_TRUE(f_.checkpoints.back().after_change);
  EXPECT_EQ(f_.base(300)->tick, 250u);
  EXPECT_EQ(f_.base(301)->tick, 300u);
  EXPECT_EQ(f_.base(250)->tick, 250u);
  EXPECT_EQ(f_.base(1)->tick, 1u);
  EXPECT_EQ(f_.base(0), nullptr);
  // Without a change nothing more.
  EXPECT_EQ(run(302, 400), "");
}

TEST_F(FlashbackCapture, TheReplayWindowKeepsOneCheckpointAtOrBeforeItsStart) {
  for (std::uint64_t t = 1; t <= 2000; ++t) {
    window_ = t > 600 ? std::optional<std::uint64_t>(t - 600) : std::nullopt;
    run(t, t);
    if (window_) {
      ASSERT_FALSE(f_.checkpoints.empty());
      EXPECT_LE(f_.checkpoints.front().tick, *window_) << t;
      if (f_.checkpoints.size() > 1) {
        EXPECT_GT(f_.checkpoints[1].tick, *window_) << t;
      }
    }
  }
  EXPECT_EQ(ticks(), (std::vector<std::uint64_t>{1250, 1500, 1750, 2000}));
  EXPECT_EQ(inputs_.entries.front().tick, 1251u);
}

TEST_F(FlashbackCapture, NothingIsKeptPastAFullRecording) {
  run(1, 400);
  recording_end_ = 400;
  run(401, 1200);
  EXPECT_EQ(ticks(), (std::vector<std::uint64_t>{1, 250}));
  EXPECT_EQ(inputs_.entries.back().tick, 400u);
}

TEST_F(FlashbackCapture, ARestartOrANewSegmentStartsAgain) {
  f_.allowed = 1;
  f_.allowed_at_install = 3;
  run(1, 600);
  segment_ = 1;
  const std::string out = run(1, 1);
  EXPECT_EQ(out.find("drive_flashback version=1 event=checkpoint segment=1 tick=1 "), 0u) << out;
  EXPECT_EQ(ticks(), std::vector<std::uint64_t>{1});
  EXPECT_EQ(f_.allowed, 3u);
  run(2, 100);
  run(40, 40);  // time went back: a restart
  EXPECT_EQ(ticks(), std::vector<std::uint64_t>{40});
  EXPECT_TRUE(inputs_.entries.empty());
  // Nothing while a rewind's re-simulation runs.
  f_.resume_pending = true;
  run(41, 600);
  EXPECT_EQ(ticks(), std::vector<std::uint64_t>{40});
}

}  // namespace
}  // namespace quor_app::flashback
