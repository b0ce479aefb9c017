/*
 * Tests the live boundary's reporting and its refusals without a renderer. The reporting tests
 * change a State directly, run the publishing system by hand and compare the captured output and
 * the exit messages in the world. The install test gives each case a new App and compares the
 * exact message, which also fixes the order of the checks.
 */
#include "quor_app/effects/smoke_boundary/live.hpp"

#include <gtest/gtest.h>

#include <stdexcept>

#include "quor_app/effects/smoke_boundary.hpp"
#include "quor_app/graphics/ground_skid/ground_skid_pass.hpp"
#include "quor_engine/ecs/world.hpp"

namespace quor_app::smoke_boundary::live {
namespace {

// Gathers the codes of the exit messages held by the world, so one comparison checks both how many
// were sent and with which code.
std::vector<std::uint8_t> exits(quor_engine::ecs::World& world) {
  std::vector<std::uint8_t> codes;
  world.messages<quor_engine::AppExit>().for_each([&](const quor_engine::AppExit& e) { codes.push_back(e.code); });
  return codes;
}

// The calls as the transaction counts them: two summaries, at 240 and 360, and no more.
TEST(LiveSmokeBoundary, PublishPrintsTwoSummariesAndNoMore) {
  quor_engine::ecs::World world;
  const State state;
  world.insert_resource(state);
  // One system serves the whole loop, because the number of summaries printed is kept inside it; a
  // new one per step would print again.
  auto publish_system = publish();
  std::vector<std::string> printed;
  // Just below the first mark, on it, between the marks, on the second and far past it: only 240
  // and 360 may print.
  for (const std::uint64_t calls : {239u, 240u, 300u, 360u, 1000u}) {
    // Writes through the shared record, so the copy already in the world sees the new count.
    state.with([&](Counters& c) { c.calls = calls; });
    testing::internal::CaptureStdout();
    ASSERT_TRUE(publish_system(world));
    // Silent runs are left out, so the size of `printed` is the number of runs that printed.
    if (auto out = testing::internal::GetCapturedStdout(); !out.empty()) printed.push_back(out);
  }
  ASSERT_EQ(printed.size(), 2u);
  EXPECT_EQ(printed[0],
            "smoke_boundary_live event=summary calls=240 replayed=0 fallback_counts=[0, 0, 0, 0, 0, 0, 0] "
            "screenshot_ledger=false expected_shots=none error=None\n");
  EXPECT_TRUE(printed[1].starts_with("smoke_boundary_live event=summary calls=360 ")) << printed[1];
  EXPECT_TRUE(exits(world).empty());
}

TEST(LiveSmokeBoundary, AnErrorIsReportedOnceWithOneExit) {
  quor_engine::ecs::World world;
  const State state;
  world.insert_resource(state);
  auto publish_system = publish();
  state.fail("live smoke terminal replay failed/skipped/incomplete");
  // Must be dropped: the expected output below holds the first message only.
  state.fail("a later failure");
  testing::internal::CaptureStderr();
  // The error is still held in the second and third frames, yet one line and one exit are expected
  // in all.
  for (int frame = 0; frame < 3; ++frame) ASSERT_TRUE(publish_system(world));
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "smoke_boundary_live failed=live smoke terminal replay failed/skipped/incomplete "
            "ordinary_state_restoration_attempted=true\n");
  EXPECT_EQ(exits(world), (std::vector<std::uint8_t>{1}));
  Counters c;
  c.calls = 240;
  // Index 6 is the last slot, `attachment`, so the 2 must come out at the end of the list.
  c.fallback_counts[6] = 2;
  c.error = "boom";
  EXPECT_EQ(summary_line(c),
            "smoke_boundary_live event=summary calls=240 replayed=0 fallback_counts=[0, 0, 0, 0, 0, 0, 2] "
            "screenshot_ledger=false expected_shots=none error=Some(\"boom\")");
}

TEST(LiveSmokeBoundary, APoisonedStateReadsAsItsMessage) {
  const State state;
  // An exception thrown while the lock is held poisons it and still reaches the caller.
  EXPECT_THROW((void)state.with([](Counters&) { throw std::runtime_error("holder failed"); }), std::runtime_error);
  EXPECT_TRUE(state.failed());
  EXPECT_EQ(state.error(), std::optional<std::string>("live boundary state poisoned"));
}

// Refusals that need no renderer, in the order the checks run.
TEST(LiveSmokeBoundary, InstallRefusals) {
  struct Case {
    const char* name;
    std::uint8_t kind;
    std::function<void(quor_engine::App&)> before;
    const char* message;
  };
  // Several cases would fail more than one check, and the message shows which comes first. The
  // first has the skid policy and no renderer, and must name the policy; kinds 1 and 3 have no
  // renderer either, and must name the kind.
  const Case cases[] = {
      {"automatic beside the skid pass", 2,
       [](quor_engine::App& a) { a.world().insert_resource(ground_skid_pass::ProducerPolicy{}); },
       "native late boundary requires early ground pass OFF"},
      {"automatic without a renderer", 2, [](quor_engine::App&) {}, "native late renderer absent"},
      {"native DLAA", 1, [](quor_engine::App&) {}, "native live boundary requires dlaa feature"},
      {"beside a live boundary", 0, [](quor_engine::App& a) { a.world().insert_resource(State{}); },
       "boundary already installed"},
      {"beside the capture boundary", 0, [](quor_engine::App& a) { a.world().insert_resource(Audit(true)); },
       "boundary already installed"},
      {"unknown kind", 3, [](quor_engine::App&) {}, "live boundary kind 3 unsupported"},
      {"live without a renderer", 0, [](quor_engine::App&) {}, "live boundary renderer absent"},
  };
  for (const Case& c : cases) {
    // A new App per case, so a resource inserted by one `before` cannot cause the refusal of the
    // next.
    quor_engine::App app;
    c.before(app);
    const auto installed = install_kind(app, c.kind, "bmw-istanbul0-baseline");
    ASSERT_FALSE(installed) << c.name;
    EXPECT_EQ(installed.error(), c.message) << c.name;
  }
  // The early pass refuses beside a native kind just as the native kind refuses beside it.
  quor_engine::App native;
  // The policy is inserted by hand, since installing kind 2 would need a renderer that this App
  // does not have.
  native.world().insert_resource(NativeLatePolicy{});
  EXPECT_EQ(ground_skid_pass::install_profile(native, ground_skid_pass::Mode{ground_skid_pass::Mode::Kind::before_transparent},
                                              ground_skid_pass::Profile::baseline4)
                .error(),
            "early ground pass requires native late boundary OFF");
}

}  // namespace
}  // namespace quor_app::smoke_boundary::live
