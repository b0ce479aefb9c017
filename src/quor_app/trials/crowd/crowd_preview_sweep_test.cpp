/*
 * Runs the sweep's step arithmetic, completion rule, refusals and file names on plain frame
 * numbers, with no engine started. `Frames` plays both worlds in one loop: what `advance_step`
 * returns for a frame goes straight to `extract_step` with the next frame's number as both stamp
 * and frame. Its ledger and step carry over between calls of `run`, so a test can stop part way,
 * look at the ledger and go on.
 */
#include "quor_app/trials/crowd/crowd_preview_sweep.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quor_app::crowd_preview {
namespace {

// The main world and extraction over frames `from` to `to`, as the two worlds see them: the step
// stamped for F + 1 is extracted at F + 1.
struct Frames {
  SweepLedger ledger;
  bool started = false;
  std::uint8_t step = 0;
  std::vector<std::uint8_t> steps;      // per frame from 179
  std::vector<std::string> extracted;   // the records
  std::string error;

  // `steps` gains an entry for each frame from 179, held ones included, while `extracted` gains
  // one only when `extract_step` reports a new step. The first error ends the run and keeps later
  // calls from doing anything.
  void run(std::uint32_t from, std::uint32_t to) {
    for (std::uint32_t f = from; f <= to && error.empty(); ++f) {
      const auto next = advance_step(started, step, f);
      if (!next) {
        error = next.error();
        return;
      }
      if (!*next) continue;
      started = true;
      step = **next;
      steps.push_back(step);
      const auto fresh = extract_step(ledger, f + 1, step, f + 1);
      if (!fresh) {
        error = fresh.error();
        return;
      }
      if (*fresh) extracted.push_back(extract_record(step, f + 1, "m", "a"));
    }
  }
};

TEST(CrowdPreviewSweep, StepsFrom179ThenHoldsTheRightKey) {
  Frames frames;
  // Frames 179 to 209 show steps 0 to 30 and frames 210 to 215 hold 30: 37 entries in `steps`, but
  // 31 records.
  frames.run(0, 215);
  ASSERT_EQ(frames.error, "");
  ASSERT_EQ(frames.steps.size(), 215u - 179u + 1u);
  for (std::uint8_t s = 0; s < 30; ++s) EXPECT_EQ(frames.steps[s], s) << "frame " << 179 + s;
  for (std::size_t k = 30; k < frames.steps.size(); ++k) EXPECT_EQ(frames.steps[k], 30);
  ASSERT_EQ(frames.extracted.size(), 31u);
  EXPECT_EQ(frames.extracted[0], "crowd_sweep_extract step=0 actual_extract_frame=180 mesh=m actor=a observed31_steps_not_GPU_fragments=true\n");
  EXPECT_EQ(frames.extracted[30], "crowd_sweep_extract step=30 actual_extract_frame=210 mesh=m actor=a observed31_steps_not_GPU_fragments=true\n");
  EXPECT_EQ(frames.ledger.steps_seen, 31);
  EXPECT_EQ(sweep_step(178), std::nullopt);
  EXPECT_EQ(sweep_step(208), 29);
  EXPECT_EQ(sweep_step(209), 30);
}

TEST(CrowdPreviewSweep, FinishedOnlyAfter31StepsAndThreeSavedShots) {
  Frames frames;
  frames.run(0, 195);
  SweepLedger& l = frames.ledger;
  for (std::uint8_t slot = 0; slot < 3; ++slot) l.slots[slot] = ShotSlot{1, 2u + slot, 180, true, true, 0};
  EXPECT_FALSE(l.finished()) << "16 steps seen";
  // Goes on with the same ledger past frame 209, where the last step falls, so the count reaches
  // 31.
  frames.run(196, 220);
  EXPECT_TRUE(l.finished());
  l.slots[2]->saved = false;
  EXPECT_FALSE(l.finished());
  l.slots[2]->saved = true;
  l.slots[1]->extract_verified = false;
  EXPECT_FALSE(l.finished());
  l.slots[1]->extract_verified = true;
  l.failed = true;
  EXPECT_FALSE(l.finished());
}

TEST(CrowdPreviewSweep, Refusals) {
  // Frame 180 would show step 1, but a sweep that has not started accepts only step 0.
  Frames late;
  late.run(180, 190);  // the first frame was dropped
  EXPECT_EQ(late.error, "finite sweep missed or reversed Extract step");

  // Frame 184 shows step 5, two past 3; frame 182 shows step 3, behind 5.
  EXPECT_EQ(advance_step(true, 3, 184).error(), "finite sweep missed or reversed Extract step");  // skips a step
  EXPECT_EQ(advance_step(true, 5, 182).error(), "finite sweep missed or reversed Extract step");  // goes back
  // The stamp is the frame plus one, which would wrap to 0 here.
  EXPECT_EQ(advance_step(true, 30, 0xffffffffu).error(), "sweep frame overflow");
  EXPECT_EQ(advance_step(false, 0, 178).value(), std::nullopt);

  // The order of these calls matters: the three refusals leave the count at 0, so step 0 at stamp
  // 180 is still accepted after them. With that one step counted, stamp 211, where the hold
  // begins, is refused.
  SweepLedger l;
  EXPECT_EQ(extract_step(l, 181, 0, 182).error(), "sweep actual Extract frame differs from updated mesh stamp");
  EXPECT_EQ(extract_step(l, 179, 0, 179).error(), "sweep actual Extract frame differs from updated mesh stamp");
  EXPECT_EQ(extract_step(l, 181, 1, 181).error(), "sweep actual Extract sequence skipped/repeated step");
  ASSERT_TRUE(extract_step(l, 180, 0, 180));
  EXPECT_EQ(extract_step(l, 180, 0, 180).error(), "sweep actual Extract sequence skipped/repeated step");
  EXPECT_EQ(extract_step(l, 211, 30, 211).error(), "sweep did not hold finalRight after31steps");
}

TEST(CrowdPreviewSweep, CaptureFiles) {
  EXPECT_EQ(shot_file(0), "00.png");
  EXPECT_EQ(shot_file(15), "15.png");
  EXPECT_EQ(shot_file(30), "30.png");
  EXPECT_EQ(shot_slot(0), 0);
  EXPECT_EQ(shot_slot(15), 1);
  EXPECT_EQ(shot_slot(30), 2);
  EXPECT_EQ(shot_slot(14), std::nullopt);
  EXPECT_EQ(sweep_folder(std::filesystem::path("local/crowd.png")).value(), std::filesystem::path("local/crowd-sweep"));
  EXPECT_EQ(sweep_folder(std::nullopt).error(), "sweep capture stem absent");
}

}  // namespace
}  // namespace quor_app::crowd_preview
