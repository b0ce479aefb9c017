#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "quor_tools/runtime/parallel.hpp"
#include "quor_tools/testing/prop_stage.hpp"
#include "quor_world/testing/world_test_util.hpp"

namespace quor_tools::dynamic_props {
namespace {

constexpr std::size_t ticks = 300;
constexpr std::size_t pieces = 50;

// The body records after 300 ticks of a pile of 50 pieces settling on a flat track.
std::uint64_t settled(bool parallel) {
  test::PropStage stage(quor_world::test::world_of({}, 1024), test::flat_track(-32, -32, 64, 1, 0.0f),
                        test::pile(pieces), parallel);
  for (std::size_t i = 0; i < ticks; ++i) {
    const auto ticked = stage.tick();
    EXPECT_TRUE(ticked) << "tick " << i << ": " << ticked.error();
    if (!ticked) return 0;
  }
  return stage.digest();
}

// The pool and QUOR_THREADS are fixed once per process: each worker count runs in a fresh one,
// against the sequential run made here (which never touches the pool).
TEST(PropDeterminism, PoolRunsMatchTheSequentialOneBitForBit) {
  const std::uint64_t sequential = settled(false);
  ASSERT_NE(sequential, 0u);
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  for (const char* threads : {"1", "2", "8"}) {
    EXPECT_EXIT(
        {
          ::setenv("QUOR_THREADS", threads, 1);
          const bool same = settled(true) == sequential;
          std::exit(same && !::testing::Test::HasFailure() ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "")
        << "QUOR_THREADS=" << threads;
  }
}

// The pile does move and meet: the run is not trivially still.
TEST(PropDeterminism, ThePileSettlesWithContacts) {
  test::PropStage stage(quor_world::test::world_of({}, 1024), test::flat_track(-32, -32, 64, 1, 0.0f),
                        test::pile(pieces), false);
  const std::uint64_t start = stage.digest();
  for (std::size_t i = 0; i < 20; ++i) ASSERT_TRUE(stage.tick());
  EXPECT_NE(stage.digest(), start);
  std::size_t touching = 0;
  for (const auto& r : stage.world().groups.records) {
    touching += quor_world::word_record::get(r, quor_world::contact_record::tag) == 1 ? 1 : 0;
  }
  EXPECT_GT(touching, pieces);
}

}  // namespace
}  // namespace quor_tools::dynamic_props
