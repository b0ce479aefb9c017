#include "quor_app/flashback/packed.hpp"

#include <gtest/gtest.h>

#include <memory>

namespace quor_app::flashback {
namespace {

using Runs = std::vector<std::pair<std::uint32_t, std::uint32_t>>;

Words counting(std::size_t n) {
  Words w(n);
  for (std::size_t i = 0; i < n; ++i) w[i] = static_cast<std::uint32_t>(i * 7 + 1);
  return w;
}

TEST(FlashbackPacked, RunsAgainstTheBase) {
  const Words base = counting(40);
  const struct {
    const char* what;
    std::vector<std::size_t> changed;
    Runs runs;
  } cases[] = {
      {"equal: no runs", {}, {}},
      {"a gap of three equal words is bridged", {10, 14}, {{10, 5}}},
      {"a gap of four is not", {10, 15}, {{10, 1}, {15, 1}}},
      {"at both ends", {0, 39}, {{0, 1}, {39, 1}}},
      {"a run of neighbours", {3, 4, 5}, {{3, 3}}},
  };
  for (const auto& c : cases) {
    Base slot = std::make_shared<const Words>(base);
    const Base before = slot;
    Words v = base;
    for (const std::size_t i : c.changed) v[i] ^= 0xFFFFu;
    const Packed p = Packed::pack(v, slot);
    EXPECT_EQ(p.runs, c.runs) << c.what;
    EXPECT_EQ(slot, before) << c.what;  // the base stays
    EXPECT_EQ(p.base, before) << c.what;
    EXPECT_EQ(p.unpack(), v) << c.what;
  }
}

TEST(FlashbackPacked, MoreThanAQuarterChangedMakesANewBase) {
  const Words base = counting(40);
  Base slot = std::make_shared<const Words>(base);
  std::weak_ptr<const Words> old = slot;
  Words v = base;
  for (std::size_t i = 0; i < 10; ++i) v[i * 4] ^= 1;  // a quarter exactly: still a difference
  Packed kept = Packed::pack(v, slot);
  EXPECT_EQ(kept.runs, (Runs{{0, 37}}));  // bridged into one run
  EXPECT_EQ(kept.base.get(), old.lock().get());
  v[1] ^= 1;  // one more: the vector becomes the base
  Packed fresh = Packed::pack(v, slot);
  EXPECT_TRUE(fresh.runs.empty());
  EXPECT_TRUE(fresh.words.empty());
  EXPECT_EQ(*slot, v);
  EXPECT_EQ(fresh.unpack(), v);
  // The old base lives on with the value that still uses it, and goes with it.
  EXPECT_FALSE(old.expired());
  kept = {};
  EXPECT_TRUE(old.expired());
  // Without a base the vector is the base.
  Base none;
  const Packed first = Packed::pack(base, none);
  EXPECT_TRUE(first.runs.empty());
  EXPECT_EQ(*none, base);
}

TEST(FlashbackPacked, ALongerVectorUnpacksWithItsRunsAndZeros) {
  Base slot = std::make_shared<const Words>(counting(40));
  Words v = counting(40);
  v.resize(48, 0);
  v[41] = 9;  // every word past the base's end counts as changed
  const Packed p = Packed::pack(v, slot);
  EXPECT_EQ(p.len, 48u);
  EXPECT_EQ(p.runs, (Runs{{40, 8}}));
  EXPECT_EQ(p.unpack(), v);
  // Where no run covers a word past the base, it is zero.
  Packed sparse = p;
  sparse.runs = {{41, 1}};
  sparse.words = {9};
  EXPECT_EQ(sparse.unpack(), v);
  // A shorter vector takes only what it holds of the base.
  Words shorter = counting(20);
  EXPECT_EQ(Packed::pack(shorter, slot).unpack(), shorter);
}

}  // namespace
}  // namespace quor_app::flashback
