#include "quor_formats/display/osd_ids.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace quor_formats::osd {
namespace {

// The table against an ordered map doing the same: insertions that add, that replace and that
// keep, look-ups of present and absent ids, past the room it was made with.
TEST(OsdIds, AnswersAsAMapOfTheSameIds) {
  std::vector<std::string> ids = {"", "a", "ab", "ba", "mesh1", "mesh10", "mesh100", std::string(40, 'x'), std::string(41, 'x')};
  for (int i = 0; i < 3'000; ++i) ids.push_back("node" + std::to_string(i * 7919 % 3'001));
  for (const std::size_t expected : {std::size_t{0}, std::size_t{5}, ids.size()}) {
    IdTable table(expected);
    std::map<std::string, std::uint32_t> map;
    for (std::uint32_t i = 0; i < ids.size(); ++i) {
      if (i % 3 == 0) {
        const auto [slot, added] = table.try_emplace(ids[i], i);
        const auto [at, fresh] = map.try_emplace(ids[i], i);
        EXPECT_EQ(added, fresh) << ids[i];
        EXPECT_EQ(*slot, at->second) << ids[i];
      } else {
        table.insert_or_assign(ids[i], i);
        map.insert_or_assign(ids[i], i);
      }
    }
    EXPECT_EQ(table.size(), map.size());
    for (const auto& [id, value] : map) {
      const std::uint32_t* found = table.find(id);
      ASSERT_NE(found, nullptr) << id;
      EXPECT_EQ(*found, value) << id;
    }
    for (const std::string& absent : std::vector<std::string>{"b", "mesh", "mesh1000", "node3001", std::string(39, 'x'), std::string("a\0", 2)}) {
      EXPECT_EQ(table.find(absent), nullptr) << absent;
    }
  }
}

}  // namespace
}  // namespace quor_formats::osd
