#include "quor_app/race/presentation/osd_race/speed_advice.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "quor_fixtures/container/jpk_writer.hpp"
#include "quor_fixtures/core/temp_dir.hpp"
#include "quor_fixtures/track/reduced_mechanics_writer.hpp"

namespace quor_app::speed_advice {
namespace {

namespace rm = quor_fixtures::reduced_mechanics;
using Bytes = std::vector<std::uint8_t>;

Bytes archive(Bytes line, Bytes speeds, std::string entry = "class_b.rm") {
  quor_fixtures::jpk::Archive a;
  a.entries.push_back({"tread_tm", std::move(line), {}, std::nullopt});
  a.entries.push_back({std::move(entry), std::move(speeds), {}, std::nullopt});
  return quor_fixtures::jpk::write(a);
}

// A straight line along +x, a point a metre, `points` long; or a closed square of that perimeter.
std::vector<rm::Point> straight(int points) {
  std::vector<rm::Point> out;
  for (int i = 0; i < points; ++i) out.push_back({static_cast<float>(i), 0.0f, 0.0f});
  return out;
}
std::vector<rm::Point> square(int side) {
  std::vector<rm::Point> out;
  for (int i = 0; i < side; ++i) out.push_back({static_cast<float>(i), 0.0f, 0.0f});
  for (int i = 0; i < side; ++i) out.push_back({static_cast<float>(side), 0.0f, static_cast<float>(i)});
  for (int i = 0; i < side; ++i) out.push_back({static_cast<float>(side - i), 0.0f, static_cast<float>(side)});
  for (int i = 0; i < side; ++i) out.push_back({0.0f, 0.0f, static_cast<float>(side - i)});
  return out;
}

Table table_of(const std::vector<rm::Point>& points, float scale, std::vector<std::uint8_t> samples) {
  auto t = Table::read(rm::write(points, {{"class_b", scale, std::move(samples)}}), "class_b");
  EXPECT_TRUE(t.has_value() && t->has_value());
  return std::move(**t);
}

TEST(SpeedAdviceTable, ReadsTheLineAndTheClassFromHandWrittenBytes) {
  // One point at (1, -1, 0.005) m, one at the origin; the unused bytes carry noise.
  Bytes line{0x80, 0x00, 0xC8, 0x7F, 0xFF, 0x38, 0x80, 0x00, 0x01, 1, 2, 3, 4, 5, 6, 7, 8,
             0x80, 0x00, 0x00, 0x80, 0x00, 0x00, 0x80, 0x00, 0x00, 9, 9, 9, 9, 9, 9, 9, 9};
  Bytes speeds(2052, 0);
  speeds[0] = 0x3F;  // 0.5 as a big-endian float
  for (const std::uint8_t s : {10, 0xEE, 20, 0xEE, 30}) speeds.push_back(s);  // an odd last byte is no sample
  const auto read = Table::read(archive(line, speeds, "CLASS_B.RM"), "class_b");
  ASSERT_TRUE(read.has_value()) << read.error();
  ASSERT_TRUE(read->has_value());
  const Table& t = **read;
  ASSERT_EQ(t.points.size(), 2u);
  EXPECT_EQ(t.points[0], (Point{1.0f, -1.0f, 0.005f}));
  EXPECT_EQ(t.points[1], (Point{0.0f, 0.0f, 0.0f}));
  EXPECT_EQ(t.scale, 0.5f);
  EXPECT_EQ(t.samples, (std::vector<std::uint8_t>{10, 20}));
  // The ends are 1.41 m apart: the line closes.
  EXPECT_FLOAT_EQ(t.loop_length, 1.0f + std::sqrt(2.000025f));
}

TEST(SpeedAdviceTable, RefusesEntriesOfTheWrongSizeAndHasNoneWithoutAnEntry) {
  const Bytes two_points = rm::line_entry(straight(2));
  const Bytes speeds = rm::class_entry(1.0f, {1, 2});
  struct Case {
    const char* what;
    Bytes line;
    Bytes speeds;
    const char* error;
  };
  const std::vector<Case> cases{
      {"40 bytes of line", Bytes(40, 0x80), speeds, "reducedmechanics.jpk: bad sizes 40 / 2056"},
      {"one point", Bytes(17, 0x80), speeds, "reducedmechanics.jpk: bad sizes 17 / 2056"},
      {"one sample", two_points, Bytes(2055, 0), "reducedmechanics.jpk: bad sizes 34 / 2055"},
      {"no line", {}, speeds, "reducedmechanics.jpk: bad sizes 0 / 2056"},
  };
  for (const Case& c : cases) {
    const auto read = Table::read(archive(c.line, c.speeds), "class_b");
    ASSERT_FALSE(read.has_value()) << c.what;
    EXPECT_EQ(read.error(), c.error) << c.what;
  }
  const auto other_class = Table::read(archive(two_points, speeds, "class_a.rm"), "class_b");
  ASSERT_TRUE(other_class.has_value());
  EXPECT_FALSE(other_class->has_value());
  const auto bad_index = Table::read(Bytes{'J', 'P', 'A', 'K'}, "class_b");
  ASSERT_FALSE(bad_index.has_value());
  EXPECT_TRUE(bad_index.error().starts_with("reducedmechanics.jpk: Error { offset: ")) << bad_index.error();
}

TEST(SpeedAdviceTable, LoadsFromTheRouteFolderOrHasNone) {
  quor_fixtures::TempDir root;
  const std::string route = "tracks/europe/donington/route_0";
  const auto absent = Table::load(root.path(), route, "class_b");
  ASSERT_TRUE(absent.has_value());
  EXPECT_FALSE(absent->has_value());
  // Only nothing there is no table: a folder in the archive's place is refused by name.
  root.folder(route + "/reducedmechanics.jpk");
  EXPECT_EQ(Table::load(root.path(), route, "class_b").error(), route + "/reducedmechanics.jpk: Is a directory");
  std::filesystem::remove(root.path() / route / "reducedmechanics.jpk");
  const Bytes bytes = rm::write(straight(3), {{"class_b", 1.0f, {5, 6}}});
  root.write(route + "/reducedmechanics.jpk", std::string(bytes.begin(), bytes.end()));
  const auto loaded = Table::load(root.path(), route, "class_b");
  ASSERT_TRUE(loaded.has_value() && loaded->has_value());
  EXPECT_EQ((*loaded)->points.size(), 3u);
  EXPECT_EQ((*loaded)->loop_length, 4.0f);  // ends 2 m apart: the line closes
}

TEST(SpeedAdvice, LevelRisesWithTheSpeedAboveTheAdvisedSpeed) {
  // 20 m/s advised everywhere on an open line.
  const Table t = table_of(straight(300), 0.5f, std::vector<std::uint8_t>(300, 40));
  ASSERT_EQ(t.loop_length, 0.0f);
  struct Case {
    float speed;
    float level;
  };
  for (const Case c : {Case{0.0f, 0.0f}, Case{20.0f, 0.0f}, Case{25.0f, 0.5f}, Case{35.0f, 1.0f}, Case{80.0f, 1.0f}}) {
    SpeedAdvice advice{t};
    advance(advice, {10.0f, 0.0f, 1.0f}, c.speed, 0.016f);
    EXPECT_FLOAT_EQ(advice.level, c.level) << c.speed;
    EXPECT_TRUE(advice.tracked);
    EXPECT_FLOAT_EQ(advice.position, 10.0f);
  }
  SpeedAdvice none;
  none.level = 0.7f;
  advance(none, {0, 0, 0}, 50.0f, 0.016f);
  EXPECT_EQ(none.level, 0.0f);
}

TEST(SpeedAdvice, TheLookAheadInterpolatesAndWrapsOnAClosedLoop) {
  // A closed square of 400 points a metre apart, the last one a metre from the first; the first
  // ten samples advise 10 m/s, the rest 40 m/s. The cars run up the left side (x = 0) towards
  // the start, so the look-ahead of a car near the end lies past the start.
  std::vector<std::uint8_t> samples(400, 40);
  for (int i = 0; i < 10; ++i) samples[static_cast<std::size_t>(i)] = 10;
  const Table t = table_of(square(100), 1.0f, samples);
  ASSERT_FLOAT_EQ(t.loop_length, 400.0f);
  struct Case {
    float z;
    float speed;
    float position;
    float level;
  };
  const std::vector<Case> cases{
      {8.0f, 11.0f, 392.0f, 0.1f},    // looks at 405 -> 5: 10 advised (clamped to the end: 40, level 0)
      {22.5f, 30.0f, 377.5f, 0.5f},   // looks at 409.5 -> 9.5: halfway from 10 to 40, 25 advised
      {2.5f, 20.0f, 397.5f, 0.0f},    // looks at 419.5 -> 19.5: 40 advised
  };
  for (const Case& c : cases) {
    SpeedAdvice advice{t};
    advance(advice, {0.0f, 0.0f, c.z}, c.speed, 0.016f);
    EXPECT_FLOAT_EQ(advice.position, c.position) << c.z;
    EXPECT_FLOAT_EQ(advice.level, c.level) << c.z;
  }
  // The tracking window wraps too: from 397.5 it reaches segments 0 and 1 past the start.
  SpeedAdvice advice{t};
  advance(advice, {0.0f, 0.0f, 2.5f}, 0.0f, 0.016f);
  advance(advice, {1.5f, 0.0f, 0.0f}, 0.0f, 0.016f);
  EXPECT_FLOAT_EQ(advice.position, 1.5f);
  EXPECT_FLOAT_EQ(advice.level, 0.0f);
}

TEST(SpeedAdvice, TracksInAWindowAndRescansWhenTheCarLeavesIt) {
  const Table t = table_of(straight(200), 1.0f, std::vector<std::uint8_t>(200, 50));
  SpeedAdvice advice{t};
  advance(advice, {50.0f, 0.0f, 0.0f}, 0.0f, 0.016f);
  EXPECT_FLOAT_EQ(advice.position, 50.0f);
  // The window at 0 m/s covers segments 46 to 54: a car 61 m off the line beside segment 100 is
  // outside it and too far from it, so the search falls back to every 30th segment: 90 to 91 is
  // the nearest of those, ending at 91.
  advance(advice, {100.5f, 0.0f, 61.0f}, 0.0f, 0.016f);
  EXPECT_FLOAT_EQ(advice.position, 91.0f);
  // Now tracked near 91: the window (87 to 95) holds the car at 93.25, 59 m off.
  advance(advice, {93.25f, 0.0f, 59.0f}, 0.0f, 0.016f);
  EXPECT_FLOAT_EQ(advice.position, 93.25f);
  advance(advice, {96.0f, 0.0f, 10.0f}, 0.0f, 0.016f);
  EXPECT_FLOAT_EQ(advice.position, 96.0f);
  // A faster car widens the window: at 100 m/s and 0.016 s it reaches 6 segments further.
  advance(advice, {104.0f, 0.0f, 0.0f}, 100.0f, 0.016f);
  EXPECT_FLOAT_EQ(advice.position, 104.0f);
  // A first search takes every segment.
  SpeedAdvice fresh{t};
  advance(fresh, {100.5f, 0.0f, 61.0f}, 0.0f, 0.016f);
  EXPECT_FLOAT_EQ(fresh.position, 100.5f);
}

TEST(SpeedAdvice, TheRecordsReadAsTheAssemblyPrintsThem) {
  EXPECT_EQ(table_line("tracks/europe/donington/route_0", "class_b", true),
            "speed_advice version=1 event=table route=tracks/europe/donington/route_0 class=class_b loaded=true");
  EXPECT_EQ(error_line("reducedmechanics.jpk: bad sizes 40 / 2056"),
            "speed_advice version=1 event=error reducedmechanics.jpk: bad sizes 40 / 2056");
}

}  // namespace
}  // namespace quor_app::speed_advice
