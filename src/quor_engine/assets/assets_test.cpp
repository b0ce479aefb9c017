/*
 * Walks one store through adding, removal, slot reuse and replacement, then checks the events
 * those same steps left behind, so their order matters to the final expectations.
 */
#include "quor_engine/assets/assets.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using quor_engine::assets::Assets;
using quor_engine::assets::EventKind;
using quor_engine::assets::Handle;

TEST(Assets, HandlesByIndexAndGenerationOrFixedId) {
  Assets<std::string> store;
  const auto a = store.add("a");
  const auto b = store.add("b");
  const auto fixed = store.insert(42, "fixed");
  EXPECT_EQ(*store.get(a), "a");
  EXPECT_EQ(*store.get(Handle<std::string>::fixed(42)), "fixed");
  EXPECT_EQ(store.size(), 3u);

  EXPECT_EQ(store.remove(a), std::optional<std::string>("a"));
  const auto c = store.add("c");  // reuses a's slot with a new generation
  EXPECT_FALSE(store.contains(a));
  EXPECT_EQ(*store.get(c), "c");
  // The old handle still points at slot 0, but its generation 0 no longer matches the slot's 1:
  // nothing is removed and no event is recorded.
  EXPECT_FALSE(store.remove(a).has_value());

  *store.get_mut(b) += "!";
  store.insert(42, "again");
  std::vector<std::string> all;
  store.for_each([&](const auto&, const std::string& v) { all.push_back(v); });
  // "c" comes first because it took over slot 0; the fixed id follows the indexed assets.
  EXPECT_EQ(all, (std::vector<std::string>{"c", "b!", "again"}));

  std::vector<EventKind> kinds;
  for (const auto& e : store.take_events()) kinds.push_back(e.kind);
  // The last two come from `get_mut` on b and the second insert under 42.
  EXPECT_EQ(kinds, (std::vector<EventKind>{EventKind::added, EventKind::added, EventKind::added, EventKind::removed,
                                           EventKind::added, EventKind::modified, EventKind::modified}));
  EXPECT_TRUE(store.take_events().empty());
  EXPECT_TRUE(store.contains(fixed));
  EXPECT_EQ(store.get(Handle<std::string>::fixed(7)), nullptr);
}

}  // namespace
