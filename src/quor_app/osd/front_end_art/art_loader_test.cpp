/*
 * Checks the loader's failure texts and its hand-over slot without a real thread: the starters are
 * lambdas that either refuse the job or run it at once on the test's own thread. File failures are
 * provoked with a root directory that is expected not to exist.
 */
#include "quor_app/osd/front_end_art/art_loader.hpp"

#include <stdexcept>

#include <gtest/gtest.h>

namespace al = quor_app::art_loader;
using quor_app::Result;

namespace {

// Not derived from std::exception, so throwing it reaches the catch-all branch of guarded.
struct Thrown {};

}  // namespace

TEST(ArtLoader, AThrownPreparationIsItsTextOrNamesTheArt) {
  const auto value = al::guarded<int>("the art", [] { return Result<int>(7); });
  EXPECT_EQ(value, Result<int>(7));
  const auto failed = al::guarded<int>("the art", []() -> Result<int> { return quor_app::fail("no file"); });
  EXPECT_EQ(failed.error(), "no file");
  const auto texted = al::guarded<int>("the art", []() -> Result<int> { throw std::runtime_error("out of room"); });
  EXPECT_EQ(texted.error(), "out of room");
  const auto bare = al::guarded<int>("the art", []() -> Result<int> { throw Thrown{}; });
  EXPECT_EQ(bare.error(), "the art's preparation failed");
}

TEST(ArtLoader, ARefusedThreadFillsTheSlotAndTheOutcomeIsTakenOnce) {
  al::Slot<int> slot;
  EXPECT_FALSE(al::take(slot).has_value());  // the loader has not stored anything yet

  bool ran = false;
  // The starter drops the job, so the failure taken below was stored by start itself.
  al::start<int>([](std::function<void()>) { return false; }, slot, [&] { ran = true; });
  EXPECT_FALSE(ran);
  const auto refused = al::take(slot);
  ASSERT_TRUE(refused.has_value());
  EXPECT_EQ(refused->error(), "failed to spawn thread");
  EXPECT_FALSE(al::take(slot).has_value());

  // The job locks the slot's mutex through fill while the starter is still running, which works
  // because start holds no lock during that call.
  al::start<int>([](std::function<void()> job) { job(); return true; }, slot, [&] { al::fill(slot, Result<int>(3)); });
  const auto stored = al::take(slot);
  ASSERT_TRUE(stored.has_value());
  EXPECT_EQ(*stored, Result<int>(3));
  // Moving from an optional leaves it engaged, so this holds only because take also resets the
  // slot.
  EXPECT_FALSE(slot.outcome.has_value());
}

TEST(ArtLoader, AFileReadFailureNamesTheRelativePath) {
  const auto missing = al::read_file("/nonexistent/game", "frontend/none.pssg");
  ASSERT_FALSE(missing.has_value());
  EXPECT_TRUE(missing.error().starts_with("frontend/none.pssg: ")) << missing.error();
  std::vector<std::string> heard;
  const auto scenes = al::read_scenes("/nonexistent/game", std::vector<std::string_view>{"a.pssg", "b.pssg"},
                                      [&](std::string_view path) { heard.emplace_back(path); });
  ASSERT_FALSE(scenes.has_value());
  EXPECT_TRUE(scenes.error().starts_with("a.pssg: ")) << scenes.error();
  EXPECT_EQ(heard, std::vector<std::string>{"a.pssg"});  // the first failure ends the read
}
