#include "quor_tools/lighting/time_of_day.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <string>
#include <vector>

#include "quor_base/file.hpp"
#include "quor_fixtures/container/binxml_writer.hpp"
#include "quor_fixtures/core/temp_dir.hpp"
#include "quor_fixtures/track/daynight_writer.hpp"

namespace quor_tools::time_of_day {
namespace {

using Keys = std::vector<std::pair<std::uint16_t, float>>;

constexpr std::uint16_t at(int hours, int minutes = 0) { return static_cast<std::uint16_t>(hours * 60 + minutes); }
constexpr double day(int hours, int minutes = 0, int seconds = 0) {
  return (hours * 3600.0 + minutes * 60.0 + seconds) / 86'400.0;
}

TEST(TimeOfDay, CurvesWrapRoundTheDay) {
  // 06:00 at 0.2 and 18:00 at 0.8: midnight lies halfway between 18:00 and the next 06:00.
  const Curve curve = Curve::make(Keys{{at(6), 0.2f}, {at(18), 0.8f}}, false, 0.0f);
  EXPECT_EQ(curve.keys(),
            (std::vector<Key>{{-0.25, 0.8f, 0.8f}, {0.25, 0.2f, 0.2f}, {0.75, 0.8f, 0.8f}, {1.25, 0.2f, 0.2f}}));
  EXPECT_EQ(curve.value(0.0), 0.5f);
  EXPECT_EQ(curve.value(0.25), 0.2f);
  EXPECT_FLOAT_EQ(curve.value(0.5), 0.5f);
  EXPECT_EQ(curve.value(1.0), 0.5f);
  // Beyond the keys the first and last segments go on.
  EXPECT_FLOAT_EQ(curve.value(1.5), -0.1f);
  // A first key at midnight needs no copy before it.
  EXPECT_EQ(Curve::make(Keys{{0, 1.0f}}, false, 0.0f).keys(), (std::vector<Key>{{0.0, 1.0f, 1.0f}, {1.0, 1.0f, 1.0f}}));
  EXPECT_EQ(Curve{}.value(0.3), 0.0f);
  EXPECT_TRUE(Curve::make(Keys{}, true, 360.0f).keys().empty());
}

TEST(TimeOfDay, AnglesGoTheShortWayRound) {
  // 350 at 10:00 to 10 at 11:00 passes 360/0 at 10:30, never 180.
  const Curve curve = Curve::make(Keys{{at(10), 350.0f}, {at(11), 10.0f}}, true, 360.0f);
  EXPECT_EQ(curve.value(day(10, 30)), 360.0f);  // arriving at the period, which is 0 again
  for (int minute = 0; minute <= 60; minute += 5) {
    const float v = curve.value(day(10, minute));
    EXPECT_TRUE(v >= 350.0f || v <= 10.0f) << minute << " " << v;
  }
  EXPECT_FLOAT_EQ(curve.value(day(10, 15)), 355.0f);
  EXPECT_FLOAT_EQ(curve.value(day(10, 45)), 5.0f);
  // And back down through 0 the other way.
  const Curve back = Curve::make(Keys{{at(10), 10.0f}, {at(11), 350.0f}}, true, 360.0f);
  EXPECT_FLOAT_EQ(back.value(day(10, 15)), 5.0f);
  EXPECT_FLOAT_EQ(back.value(day(10, 45)), 355.0f);
  // A sky time wraps with period 1.
  const Curve sky = Curve::make(Keys{{at(12), 0.9f}, {at(14), 0.1f}}, true, 1.0f);
  EXPECT_EQ(sky.value(day(13)), 1.0f);
}

TEST(TimeOfDay, NeighboursOnePeriodApartHoldTheAngle) {
  // 0 beside 360, 360 beside 0, and a wrap copy of 360 at 23:00 beside the first key's 0 at
  // midnight: each crossing stands at the earlier key, every key is finite and the value stays
  // on the same angle all the way.
  const Keys cases[] = {
      {{at(10), 0.0f}, {at(11), 360.0f}},
      {{at(10), 360.0f}, {at(11), 0.0f}},
      {{0, 0.0f}, {at(23), 360.0f}},
  };
  for (const Keys& keys : cases) {
    const Curve curve = Curve::make(keys, true, 360.0f);
    for (const Key& key : curve.keys()) {
      EXPECT_TRUE(std::isfinite(key.time));
      EXPECT_TRUE(std::isfinite(key.leave));
      EXPECT_TRUE(std::isfinite(key.reach));
    }
    for (int minute = 0; minute < 24 * 60; minute += 10) {
      const float v = curve.value(minute / 1440.0);
      EXPECT_TRUE(v == 0.0f || v == 360.0f) << minute << " " << v;
    }
  }
  // Values beyond the period would divide by zero too; the crossing then stands at the key.
  const Curve beyond = Curve::make(Keys{{at(10), 5.0f}, {at(11), 365.0f}}, true, 360.0f);
  for (const Key& key : beyond.keys()) EXPECT_TRUE(std::isfinite(key.time));
}

TEST(TimeOfDay, TimelineChannels) {
  const Timeline timeline = Timeline::from_channels(
      {{"RotationAngle", {{at(10), 350.0f}, {at(11), 10.0f}}}, {"Lamps", {{at(6), 0.0f}, {at(18), 1.0f}}}});
  EXPECT_EQ(timeline.curves().size(), 2u);
  EXPECT_EQ(timeline.value("ROTATIONANGLE", day(10, 15)), 355.0f);  // wraps: its name is rotationangle
  EXPECT_EQ(timeline.value("sun", 0.5), std::nullopt);
  EXPECT_EQ(timeline.flag("lamps", 0.5), false);  // exactly 0.5 is not above it
  EXPECT_EQ(timeline.flag("lamps", day(12, 1)), true);
  EXPECT_EQ(timeline.flag("sun", 0.5), std::nullopt);
}

TEST(TimeOfDay, Headlights) {
  const Headlights h{{0.25, 0.5}, 0.5};
  EXPECT_EQ(h.intensity(), 0.5);
  EXPECT_DOUBLE_EQ(h.street_light_fade(), 0.5 / 9.0);
  EXPECT_EQ(h.car(1), (std::pair{false, 0.001}));  // at its switch-on value: off, at the floor
  EXPECT_EQ(h.car(0), (std::pair{true, 1.0}));
  EXPECT_EQ(h.car(5), (std::pair{true, 1.0}));  // no switch-on value: 0
  const Headlights low{{}, 0.1};
  EXPECT_EQ(low.car(0), (std::pair{true, 0.4}));
  EXPECT_EQ((Headlights{{}, -3.0}).intensity(), 0.0);
  EXPECT_EQ((Headlights{{}, 12.0}).street_light_fade(), 1.0);
}

TEST(TimeOfDay, ClockSkyAndDay) {
  EXPECT_EQ(clock_text(0.5), "12:00:00");
  EXPECT_EQ(clock_text(-0.25), "18:00:00");
  EXPECT_EQ(clock_text(1.0), "00:00:00");
  EXPECT_EQ(clock_text(day(23, 59, 59)), "23:59:59");
  EXPECT_EQ(clock_text(3.5), "12:00:00");
  EXPECT_EQ(clock_text(day(7, 5, 9)), "07:05:09");
  EXPECT_EQ(clock_text(std::nan("")), "00:00:00");

  const auto [first, second, blend] = sky_textures(0.99f);
  EXPECT_EQ(first, 5u);
  EXPECT_EQ(second, 0u);
  EXPECT_NEAR(blend, 0.94f, 1e-5f);
  EXPECT_EQ(sky_textures(0.0f), (std::tuple<std::size_t, std::size_t, float>{0, 1, 0.0f}));
  EXPECT_EQ(std::get<0>(sky_textures(0.5f)), 3u);
  EXPECT_EQ(std::get<0>(sky_textures(-10.9f)), 0u);

  EXPECT_TRUE(is_day(day(5)));
  EXPECT_TRUE(is_day(day(20)));
  EXPECT_FALSE(is_day(day(20, 0, 1)));
  EXPECT_FALSE(is_day(day(4, 59, 59)));
}

class TimelineFile : public ::testing::Test {
 protected:
  quor_fixtures::TempDir dir;
  const route::Route route = route::Route::default_route();
  const std::filesystem::path file = dir.path() / "tracks/europe/donington/daynight.xml";

  void write(const std::vector<std::uint8_t>& bytes) const {
    dir.write("tracks/europe/donington/daynight.xml", std::string(bytes.begin(), bytes.end()));
  }
};

TEST_F(TimelineFile, LoadsItsCurves) {
  write(quor_fixtures::binxml::write(
      quor_fixtures::daynight::tree({{{"clock1", "0600"}, {"Headlights", "0.2"}, {"skytime", "0.9"}},
                                     {{"clock1", "1800"}, {"Headlights", "0.8"}, {"skytime", "0.1"}}})));
  const auto timeline = Timeline::load(dir.path(), route);
  ASSERT_TRUE(timeline) << timeline.error();
  ASSERT_TRUE(timeline->has_value());
  EXPECT_EQ((*timeline)->value("headlights", 0.0), 0.5f);
  EXPECT_EQ((*timeline)->value("skytime", 0.5), 1.0f);  // wraps with period 1: 0.9 up through 1 to 0.1
}

TEST_F(TimelineFile, OnlyAMissingFileMeansNoTimeline) {
  const auto none = Timeline::load(dir.path(), route);
  ASSERT_TRUE(none) << none.error();
  EXPECT_FALSE(none->has_value());

  // The track folder is a plain file: "not a directory" is a failure, not a missing timeline.
  dir.write("tracks/europe/donington", "x");
  const auto blocked = Timeline::load(dir.path(), route);
  ASSERT_FALSE(blocked);
  EXPECT_EQ(blocked.error(), "tracks/europe/donington/daynight.xml: Not a directory");
}

TEST_F(TimelineFile, Refusals) {
  write(std::vector<std::uint8_t>(max_source_bytes + 1, 0));
  EXPECT_EQ(Timeline::load(dir.path(), route).error(),
            "tracks/europe/donington/daynight.xml: daynight source exceeds bound (larger than " +
                quor_base::file::size_text(max_source_bytes) + ")");
  write(std::vector<std::uint8_t>(8, 0));
  EXPECT_EQ(Timeline::load(dir.path(), route).error(),
            "tracks/europe/donington/daynight.xml: at 0x0: expected Quor binary XML magic");
  write(quor_fixtures::binxml::write(quor_fixtures::daynight::tree({{{"clock1", "0600"}}})));
  EXPECT_EQ(Timeline::load(dir.path(), route).error(),
            "tracks/europe/donington/daynight.xml: at 0x1: timepoint without parameters");
  std::filesystem::remove(file);
  std::filesystem::create_directories(file);
  EXPECT_EQ(Timeline::load(dir.path(), route).error(), "tracks/europe/donington/daynight.xml: Is a directory");
}

}  // namespace
}  // namespace quor_tools::time_of_day
