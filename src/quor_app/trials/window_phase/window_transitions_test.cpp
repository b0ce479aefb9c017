/*
 * Checks the script parser and its fit rule by themselves, then installs scripts into a headless
 * drive and reads back what the systems print. The fixture's frame helper runs one update and
 * returns that frame's trace lines, so key injection, keyboard state and observation can be
 * compared frame by frame. Within one update the key goes down first, the drive's ticks follow,
 * and the observer reports last. GoogleTest allows one standard output capture at a time, so
 * install's capture has to be closed before frame opens its own.
 */
#include "quor_app/trials/window_phase/window_transitions.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "quor_app/testing/headless_drive.hpp"
#include "quor_app/testing/sample_drive.hpp"
#include "quor_app/testing/trace_lines.hpp"
#include "quor_engine/platform/input.hpp"

namespace quor_app {
namespace {

using quor_engine::input::KeyCode;
using quor_engine::input::Keyboard;
using window_transitions::Script;

TEST(WindowTransitions, ScriptsAndTheirFit) {
  const std::pair<std::string_view, std::string_view> refused[] = {
      {"1:C", "transition frame must be2..5000"},
      {"abc:C", "invalid transition frame"},
      {"10:C,11:R", "transition frames must increase with at least one release frame"},
      {"5:X", "window transitions accept only C or R"},
      {"2:C,4:C,6:C,8:C,10:C,12:C,14:C,16:C,18:C", "window transitions allow at most8events"},
      {"5:R,8:R", "window transitions allow at most one reset"},
      {"5", "window transitions need FRAME:C or FRAME:R"},
  };
  // Item checks run in a fixed order and the first failure is reported: 11 is refused because it
  // is below 10 + 2, and the ninth pulse is refused by the count before its own text is looked at.
  for (const auto& [text, message] : refused) EXPECT_EQ(Script::parse(text).error(), message) << text;
  // 100 frames at 60 a second are 104.17 ticks, 105 rounded up; eight more must lie inside.
  const Script last = *Script::parse("2:C,100:R");
  // The comparison is strict: 105 + 8 = 113 lies before 114 but not before 113.
  EXPECT_TRUE(last.fits(114, 60));
  EXPECT_FALSE(last.fits(113, 60));
}

class WindowTransitionRun : public test::SampleDrive {
 protected:
  static Driving scripted(std::uint64_t limit) {
    Driving d(car());
    quor_app::Script drive;
    drive.tick_limit = limit;
    d.script = drive;
    return d;
  }

  // One frame of `app`; its trace lines.
  static std::vector<std::string> frame(quor_engine::App& app) {
    ::testing::internal::CaptureStdout();
    app.update();
    return test::lines(::testing::internal::GetCapturedStdout());
  }
};

TEST_F(WindowTransitionRun, InjectPressesTheKeyForOneFrameAndObserveTracesTheFramesAround) {
  auto app = test::headless_app(scripted(100));
  ::testing::internal::CaptureStdout();
  window_transitions::install(*app, *Script::parse("3:C,6:R"));
  EXPECT_EQ(::testing::internal::GetCapturedStdout(),
            "window_transitions enabled=true events=2 clock=expected-extract-frame raw_input=CR bounded=true\n");

  std::vector<std::vector<std::string>> out;
  std::vector<std::pair<bool, bool>> c_key;  // held, just pressed, after each frame
  for (int n = 1; n <= 8; ++n) {
    out.push_back(frame(*app));
    // Read after the update, so this is the state the frame left behind, not the one it began
    // with.
    const auto* keys = app->world().resource<Keyboard>();
    c_key.emplace_back(keys->pressed(KeyCode::C), keys->just_pressed(KeyCode::C));
  }
  const auto inject = [&](int n) { return test::starting(out[n - 1], "window_transition_inject "); };
  const auto observe = [&](int n) { return test::starting(out[n - 1], "window_transition_observe "); };
  // Injection comes before the frame's own tick, so frame 3 still shows tick 2 here while the
  // observer below shows tick 3.
  EXPECT_EQ(inject(3), (std::vector<std::string>{
                           "window_transition_inject frame=3 update_frame=2 key=C before_segment=0 before_tick=2"}));
  EXPECT_EQ(inject(6), (std::vector<std::string>{
                           "window_transition_inject frame=6 update_frame=5 key=R before_segment=0 before_tick=5"}));
  for (const int n : {1, 2, 4, 5, 7, 8}) EXPECT_TRUE(inject(n).empty()) << n;
  EXPECT_EQ(c_key[2], std::pair(true, true));
  EXPECT_EQ(c_key[3], std::pair(false, false));  // up again the frame after

  // Events at 3 and 6 cover frames 2..4 and 5..7, which meet without overlapping, so frames 2 to 7
  // give one line each.
  for (const int n : {1, 8}) EXPECT_TRUE(observe(n).empty()) << n;
  for (const int n : {2, 3, 4, 5, 6, 7}) ASSERT_EQ(observe(n).size(), 1u) << n;
  EXPECT_THAT(observe(3)[0], testing::StartsWith("window_transition_observe frame=3 segment=0 tick=3 view=none heading_rad="));
  // The event of frame 3 already counts as consumed in frame 3, since the observer runs after the
  // injection.
  EXPECT_THAT(observe(3)[0], testing::EndsWith(" consumed_events=1/2"));
  EXPECT_THAT(observe(2)[0], testing::EndsWith(" consumed_events=0/2"));
  EXPECT_THAT(observe(7)[0], testing::EndsWith(" consumed_events=2/2"));
}

TEST_F(WindowTransitionRun, AMissedFrameEndsTheRunWithCodeOne) {
  auto app = test::headless_app(scripted(100));
  // Four frames pass before the script exists, so its first injection is at frame 5 and the event
  // at 3 is already behind.
  for (int n = 1; n <= 4; ++n) frame(*app);
  ::testing::internal::CaptureStdout();
  window_transitions::install(*app, *Script::parse("3:C"));
  ::testing::internal::GetCapturedStdout();
  ::testing::internal::CaptureStderr();
  frame(*app);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "window transition frame was missed\n");
  EXPECT_EQ(app->exit_requested(), std::optional<std::uint8_t>(1));
}

}  // namespace
}  // namespace quor_app
