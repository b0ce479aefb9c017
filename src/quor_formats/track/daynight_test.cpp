/*
 * Checks the day-night reader on element trees that are written to binary XML and parsed back, so
 * it sees documents as the container parser builds them. The cases cover the grouping of values
 * into channels, the clock format, the element index carried by errors, and the limits on the
 * number of timepoints. Most go through read_points, which builds a tree from attribute pairs;
 * those that need an odd shape edit or build the tree themselves and call read_tree.
 */
#include "quor_formats/track/daynight.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "quor_fixtures//container/binxml_writer.hpp"
#include "quor_fixtures/track/daynight_writer.hpp"
#include "quor_formats/testing/print.hpp"

namespace quor_formats::daynight {
namespace {

namespace bx = quor_fixtures::binxml;
using Pairs = quor_fixtures::daynight::Pairs;

// Uses EXPECT rather than ASSERT because a fatal googletest assertion can stand only in a function
// returning void.
Result<Timepoints> read_tree(const bx::Element& root) {
  const auto bytes = bx::write(root);
  const auto document = binxml::read(bytes);
  EXPECT_TRUE(document) << document.error().text();
  return read(*document);
}

Result<Timepoints> read_points(const std::vector<Pairs>& points) {
  return read_tree(quor_fixtures::daynight::tree(points));
}

TEST(Daynight, ChannelsKeyedByMinute) {
  const auto read = read_points({
      {{"clock1", "0000"}, {"sun", "0.5"}, {"clock2", "0630"}},
      {{"sun", "1"}, {"clock1", "1200"}},
      {{"moon", "-2e3"}, {"clock1", "2358"}, {"sun", "0"}},
  });
  // "1200" is minute 720 and "2358" is 23 * 60 + 58 = 1438. The second and third timepoints do not
  // put clock1 first, which shows that attribute order is free.
  ASSERT_TRUE(read) << read.error().text();
  EXPECT_EQ(read->count, 3u);
  // Another digit makes an ordinary parameter: its value 0630 is 630.
  EXPECT_EQ(read->channels, (Channels{{"clock2", {{0, 630.0f}}},
                                      {"moon", {{1438, -2000.0f}}},
                                      {"sun", {{0, 0.5f}, {720, 1.0f}, {1438, 0.0f}}}}));
}

// "2400" and "0960" break the hour and minute limits; "123", "12:30", "12345" and the empty text
// fail on length. "+123", " 123" and "12a0" have the right length and reach the digit check, which
// a lenient number parser might have let through.
TEST(Daynight, Clocks) {
  for (const std::string clock : {"2400", "0960", "123", "12:30", "12345", "+123", " 123", "12a0", ""}) {
    const auto read = read_points({{{"clock1", clock}, {"v", "1"}}});
    ASSERT_FALSE(read) << clock;
    EXPECT_EQ(read.error().message, "invalid timepoint clock") << clock;
  }
  const auto last = read_points({{{"clock1", "2359"}, {"v", "1"}}});
  ASSERT_TRUE(last);
  EXPECT_EQ(last->channels.at("v").front().first, 1439);
}

TEST(Daynight, TimepointRefusalsCarryTheElementIndex) {
  // Element 0 is the root; the timepoints are elements 1, 2, ...
  const struct {
    // One entry per timepoint, so the entry at position i is element i + 1.
    std::vector<Pairs> points;
    Error expected;
  } cases[] = {
      {{{{"clock1", "0100"}, {"v", "1"}}, {{"clock1", "0100"}, {"v", "2"}}}, {2, "timepoints out of order"}},
      {{{{"clock1", "0200"}, {"v", "1"}}, {{"clock1", "0100"}, {"v", "2"}}}, {2, "timepoints out of order"}},
      {{{{"clock1", "0100"}, {"v", " 1"}}}, {1, "invalid timepoint value"}},
      {{{{"clock1", "0100"}, {"v", "inf"}}}, {1, "invalid timepoint value"}},
      {{{{"v", "1"}}}, {1, "timepoint without clock1"}},
      {{{{"clock1", "0100"}, {"v", "1"}}, {}}, {2, "timepoint without clock1"}},
      {{{{"clock1", "0100"}}}, {1, "timepoint without parameters"}},
  };
  for (const auto& c : cases) {
    const auto read = read_points(c.points);
    ASSERT_FALSE(read);
    // Compares the whole error, so a right message with a wrong element index still fails.
    EXPECT_EQ(read.error(), c.expected) << c.expected.message;
  }
  bx::Element nested = quor_fixtures::daynight::tree({{{"clock1", "0100"}, {"v", "1"}}});
  // The error names the timepoint that has the child, element 1, and not the child.
  nested.children[0].children.push_back({"x", {}, std::nullopt, {}});
  EXPECT_EQ(read_tree(nested).error(), (Error{1, "expected flat timepoint elements"}));
  bx::Element other = quor_fixtures::daynight::tree({{{"clock1", "0100"}, {"v", "1"}}});
  other.children[0].name = "time";
  EXPECT_EQ(read_tree(other).error(), (Error{1, "expected flat timepoint elements"}));
}

// Hours wrap after a day: minute 1439 gives "2359" and 1440 gives "0000" again. Both parts are
// padded to two digits, as the reader wants exactly four.
std::string clock_of(std::size_t minute) {
  char clock[8];
  std::snprintf(clock, sizeof clock, "%02zu%02zu", minute / 60 % 24, minute % 60);
  return clock;
}

TEST(Daynight, RootAndCount) {
  EXPECT_EQ(read_tree({"day_night", {}, std::nullopt, {}}).error(), (Error{0, "expected daynight root"}));
  // No points leaves a root without children, which is refused before the loop.
  EXPECT_EQ(read_points({}).error(), (Error{0, "daynight timepoint count out of range"}));

  // Every minute of the day is the most that strictly increasing clocks allow.
  std::vector<Pairs> day;
  // The value repeats the minute, so the last key shows that clock and value stayed together over
  // the whole day.
  for (std::size_t m = 0; m < 1440; ++m) day.push_back({{"clock1", clock_of(m)}, {"v", std::to_string(m)}});
  const auto full_day = read_points(day);
  ASSERT_TRUE(full_day) << full_day.error().text();
  EXPECT_EQ(full_day->count, 1440u);
  EXPECT_EQ(full_day->channels.at("v").back(), (Key{1439, 1439.0f}));

  // So 4,097 timepoints are refused, at the first clock that comes round again.
  std::vector<Pairs> too_many;
  // The bound is inclusive, which makes 4,097 points. Point 1440 wraps to "0000" after "2359" and
  // is element 1441; the order check inside the loop meets it before the count is compared with
  // the maximum.
  for (std::size_t k = 0; k <= max_timepoints; ++k) too_many.push_back({{"clock1", clock_of(k)}, {"v", "1"}});
  EXPECT_EQ(read_points(too_many).error(), (Error{1441, "timepoints out of order"}));
}

}  // namespace
}  // namespace quor_formats::daynight
