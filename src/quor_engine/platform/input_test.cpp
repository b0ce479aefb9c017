#include "quor_engine/platform/input.hpp"

#include <gtest/gtest.h>

namespace quor_engine::input {
namespace {

TEST(Touches, FingersComeMoveAndGo) {
  using Phase = TouchPhase;
  Touches t;
  t.apply({5, Phase::started, 10, 20});
  t.apply({6, Phase::started, 30, 40});
  t.apply({5, Phase::moved, 11, 21});
  EXPECT_EQ(t.active, (std::vector<Touches::Touch>{{5, 11, 21}, {6, 30, 40}}));
  t.apply({5, Phase::ended, 0, 0});
  t.apply({9, Phase::cancelled, 0, 0});  // never down: nothing to take away
  EXPECT_EQ(t.active, (std::vector<Touches::Touch>{{6, 30, 40}}));
  t.apply({6, Phase::cancelled, 0, 0});
  EXPECT_TRUE(t.active.empty());
}

}  // namespace
}  // namespace quor_engine::input
