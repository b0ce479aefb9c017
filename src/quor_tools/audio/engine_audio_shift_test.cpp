/*
 * Checks the settings reader against small ini texts and drives Shift frame by frame through gear
 * changes. The reader cases start from a complete text and drop or repeat one key, so each error
 * has a single cause. The Shift tests set just the times they need and leave the other settings at
 * zero.
 */
#include "quor_tools/audio/engine_audio_shift.hpp"

#include <gtest/gtest.h>

#include <string>

namespace quor_tools::engine_audio_shift {
namespace {

std::string ini_with(const std::string& extra, const std::string& skip = "") {
  std::string out = "[Physics]\n";
  for (const char* key : {"fGearUpShiftTime", "fGearDownShiftTime", "GearUpWobbleLevel", "GearUpWobbleFadeOutTime",
                          "GearUpWobbleRate", "fGearDownWobbleLoudness", "fGearDownWobbleRate",
                          "fGearDownWobbleLength", "fUpWobbleStartDelay", "fDownWobbleStartDelay",
                          "fWobbleRandomDown", "fWobbleRandomUp"}) {
    // Every key gets 0.2, a value inside the accepted range, so a failure can come only from the
    // skipped key or the added text.
    if (key != skip) out += std::string(key) + "=0.2\n";
  }
  return out + extra;
}

TEST(EngineShiftSettings, ReadRules) {
  // An empty error text means that the read must succeed.
  const std::pair<std::string, std::string> cases[] = {
      {ini_with("", "fWobbleRandomUp") + "fwobblerandomup=50\n", ""},
      {ini_with("", "fWobbleRandomUp") + "fWobbleRandomUp =50\n", "missing engine shift key"},
      {ini_with("", "fWobbleRandomUp") + "[physics]\nfWobbleRandomUp=5\n", "missing engine shift key"},
      {ini_with("[Physics]\nfGearUpShiftTime=1\n"), "duplicate engine shift key"},
      {ini_with("", "fWobbleRandomUp") + "fWobbleRandomUp=100\n", ""},
      {ini_with("", "fWobbleRandomUp") + "fWobbleRandomUp=100.5\n", "engine shift value range"},
      {ini_with("", "fWobbleRandomUp") + "fWobbleRandomUp=-0.1\n", "engine shift value range"},
      {ini_with("", "fWobbleRandomUp") + "fWobbleRandomUp=x\n", "invalid engine shift number"},
  };
  for (const auto& [ini, error] : cases) {
    SCOPED_TRACE(ini);
    const auto s = Settings::read(ini);
    if (error.empty()) {
      ASSERT_TRUE(s) << s.error();
    } else {
      ASSERT_FALSE(s);
      EXPECT_EQ(s.error(), error);
    }
  }
  EXPECT_EQ(Settings::read(ini_with("", "fWobbleRandomUp") + "FWOBBLERANDOMUP=50\n")->wobble_random_up, 50.0f);
}

TEST(EngineShift, WhichGearChangesAreShifts) {
  Settings s;
  s.up_time = 0.1f;
  s.down_time = 0.1f;
  struct Case {
    std::uint32_t from, to;
    bool shift;
  };
  for (const Case c : {Case{1, 2, true}, Case{2, 0, true}, Case{0, 1, false}, Case{1, 9, false}, Case{9, 0, false}}) {
    Shift shift(s);
    shift.frame(c.from, 0.016f);
    // A new Shift raises its level until down_time has passed, even without a gear change. The
    // pushes end after about 0.1 s, some seven frames, and the remaining decay by 0.9 per frame
    // leaves far less than the 1e-3 threshold.
    for (int k = 0; k < 300; ++k) shift.frame(c.from, 0.016f);  // every earlier change has faded
    // A counted shift resets the clock to 0, below both times, so this one call already moves the
    // level by -0.5 or +0.1.
    const Output o = shift.frame(c.to, 0.016f);
    // A counted shift dips (up) or raises (down) the level from the next frame on.
    const bool moved = o.level != 0.0f && std::abs(o.level) > 1e-3f;
    EXPECT_EQ(moved, c.shift) << c.from << " to " << c.to;
  }
}

TEST(EngineShift, AnUpShiftDropsThePitchWhichClimbsBackAndCompletesOnce) {
  Settings s;
  s.up_time = 0.05f;
  Shift shift(s);
  // Going from 0 to 1 is not counted, so no completion is pending before the real shift from 1 to
  // 2.
  shift.frame(1, 0.016f);
  Output o = shift.frame(2, 0.016f);
  EXPECT_GE(o.pitch, 0.95f);
  EXPECT_LE(o.pitch, 0.99995f);
  float pitch = o.pitch;
  int done = 0;
  // Thirty frames cover both effects: the pitch needs at most 17 to recover, and the completion
  // comes on the fourth, at 0.064 s.
  for (int k = 0; k < 30; ++k) {
    o = shift.frame(2, 0.016f);
    EXPECT_LE(o.pitch - pitch, 0.003f + 1e-6f);
    pitch = o.pitch;
    done += o.up_shift_done ? 1 : 0;
  }
  // Exact equality holds because the climb is capped at 1.0f.
  EXPECT_EQ(pitch, 1.0f);
  EXPECT_EQ(done, 1);
}

}  // namespace
}  // namespace quor_tools::engine_audio_shift
