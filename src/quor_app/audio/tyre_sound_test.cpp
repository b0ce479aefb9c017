/*
 * Checks how tyre voices pass from the game's ticks to the sound thread's side. A Frame queues
 * numbered voices that push adds and take removes; a Decoder sharing that Frame takes from it at
 * tick boundaries; step decides from segment and tick count whether a tick is run and the drivers
 * are rebuilt.
 */
#include "quor_app/audio/tyre_sound.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include "quor_engine/testing/allocation_count.hpp"

namespace quor_app::tyre_sound {
namespace {

// A frame told apart by the level of its first voice.
ta::Voices numbered(int n) {
  ta::Voices v{};
  v[0][0].level = static_cast<float>(n);
  return v;
}
int number(const ta::Voices& v) { return static_cast<int>(v[0][0].level); }

TEST(TyreFrame, TheProducerDropsTheOldestBeyondSeven) {
  Frame frame(numbered(0));
  // At the ninth push eight already wait, so frame 1 goes to leave seven before 9 is added; the
  // tenth push drops 2 the same way.
  for (int n = 1; n <= 10; ++n) frame.push(numbered(n));
  EXPECT_EQ(frame.waiting(), 8u);
  // Frames 1 and 2 went: 3 to 10 wait.
  EXPECT_EQ(number(frame.take()), 9);  // 8 waiting: the one before the newest
  EXPECT_EQ(frame.waiting(), 1u);
  EXPECT_EQ(number(frame.take()), 10);
  EXPECT_EQ(frame.waiting(), 0u);
  EXPECT_EQ(number(frame.take()), 10);  // none waiting: the current one stays
}

TEST(TyreFrame, TheDecoderSideTakesTheOldestOfOneToFourAndJumpsAtFive) {
  for (int waiting = 1; waiting <= 8; ++waiting) {
    Frame frame(numbered(0));
    for (int n = 1; n <= waiting; ++n) frame.push(numbered(n));
    const int took = number(frame.take());
    if (waiting <= 4) {
      EXPECT_EQ(took, 1) << waiting;
      EXPECT_EQ(frame.waiting(), static_cast<std::size_t>(waiting - 1)) << waiting;
    } else {
      // With five waiting, take skips to 4 and leaves 5 for the next call, so a backlog is cut to
      // one frame at once.
      EXPECT_EQ(took, waiting - 1) << waiting;
      EXPECT_EQ(frame.waiting(), 1u) << waiting;
      EXPECT_EQ(number(frame.take()), waiting);
    }
    EXPECT_EQ(number(frame.current()), waiting <= 4 ? 1 : waiting);
  }
}

TEST(TyreDecoder, TakesFramesOnlyAtTickBoundariesWithoutAllocating) {
  namespace count = quor_engine::testing::allocation_count;
  auto frame = std::make_shared<Frame>(numbered(0));
  Decoder decoder(std::make_shared<const ta::Bank>(), frame);
  frame->push(numbered(1));
  frame->push(numbered(2));
  // Counting starts after the pushes and shared objects have done their own allocating, so the
  // zero below covers the decoder's work alone.
  count::begin(count::Scope::all_threads);
  // Output frame 0 takes the first waiting frame.
  (void)decoder.next();
  (void)decoder.next();
  const int first = number(decoder.voices());
  // Up to output frame 767 nothing more is taken, though frames wait and the lock is tried.
  int before_boundary = 0;
  // Two calls to next make one output frame, so this covers output frames 1 to 767.
  for (int f = 1; f < 768; ++f) {
    EXPECT_TRUE(std::isfinite(decoder.next()));
    EXPECT_TRUE(std::isfinite(decoder.next()));
    before_boundary = number(decoder.voices());
  }
  (void)decoder.next();  // output frame 768
  const int at_boundary = number(decoder.voices());
  const auto counts = count::end();
  EXPECT_EQ(first, 1);
  EXPECT_EQ(before_boundary, 1);
  EXPECT_EQ(at_boundary, 2);
  EXPECT_EQ(counts.allocations, 0u);
}

TEST(TyreDecoder, ABusyLockKeepsTheHeldFrame) {
  auto frame = std::make_shared<Frame>(numbered(0));
  Decoder decoder(std::make_shared<const ta::Bank>(), frame);
  frame->push(numbered(1));
  {
    // The decoder runs on the thread that holds the lock, so it has to try the lock and carry on
    // without it.
    const std::lock_guard hold(frame->lock);
    (void)decoder.next();
    (void)decoder.next();
  }
  EXPECT_EQ(number(decoder.voices()), 0);
  EXPECT_EQ(frame->waiting(), 1u);
}

TEST(TyreStep, RunsOnEachNewTickAndRebuildsOnRestartsAndJumps) {
  TyreSound s;
  struct Case {
    const char* name;
    bool replaying;
    std::uint64_t segment;
    std::uint64_t ticks;
    bool run;
    bool rebuild;
  };
  const Case cases[] = {
      {"tick count 0: drivers made, nothing run", false, 0, 0, false, true},
      {"the next tick", false, 0, 1, true, false},
      {"the same tick (paused)", false, 0, 1, false, false},
      {"a jump", false, 0, 5, true, true},
      {"a restart", false, 1, 6, true, true},
      {"a replay", true, 1, 7, false, false},
      {"after the replay: made afresh", false, 1, 8, true, true},
  };
  // The cases share one TyreSound and depend on their order: the restart is one tick after the
  // jump, so its new segment alone forces the rebuild.
  for (const Case& c : cases) {
    const Step got = step(s, c.replaying, c.segment, c.ticks);
    EXPECT_EQ(got.run, c.run) << c.name;
    EXPECT_EQ(got.rebuild, c.rebuild) << c.name;
  }
}

}  // namespace
}  // namespace quor_app::tyre_sound
