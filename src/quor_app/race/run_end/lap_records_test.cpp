/*
 * Compares the lap timing trace lines with their exact text, for a course and for each kind of
 * event, since a change of a single character alters the record.
 */
#include "quor_app/race/run_end/lap_records.hpp"

#include <gtest/gtest.h>

namespace quor_app {
namespace {

namespace timing = quor_world::lap_timing;

TEST(LapRecords, TimingLine) {
  std::vector<timing::Ends> gates;
  for (float x : {0.0f, 10.0f, 20.0f, 30.0f}) gates.push_back({{x, 0.0f, -5.0f}, {x, 0.0f, 5.0f}});
  // Two of four gates are required, so swapping the two counts in the line would show.
  const std::size_t required[] = {0, 2};
  const auto course = timing::Course::make(gates, {}, 50.0, 3.0)->with_required(required);
  ASSERT_TRUE(course);
  EXPECT_EQ(lap_timing_line(*course),
            "drive_lap_timing enabled=true gates=4 required_gates=2 finish=0 clock=successful-simulation-ticks "
            "policy=independent-ordered-route-splits");
}

TEST(LapRecords, EventLines) {
  timing::Completed lap;
  lap.seconds = 83.25;
  // Differs on purpose from the 3 passed to lap_event_line below: the printed lap is the argument,
  // not this member.
  lap.lap = 2;
  lap.valid = false;
  lap.missed_gate = 4;
  lap.sectors = {30.5, std::nullopt, std::nullopt};
  timing::Completed clean = lap;
  clean.valid = true;
  clean.missed_gate.reset();
  // The sectors add up to the lap, 30.5 + 20.25 + 32.5 = 83.25, though the formatter prints them
  // without checking the sum.
  clean.sectors = {30.5, 20.25, 32.5};
  const std::pair<timing::Event, std::string> cases[] = {
      {timing::Start{1.2345}, "type=start lap=3 when=1.234500000"},
      {timing::Checkpoint{5, 20.0}, "type=checkpoint lap=3 gate=5 when=20.000000000"},
      {timing::Sector{1, 0.1}, "type=sector lap=3 sector=1 seconds=0.100000000"},
      {timing::PositionJump{}, "type=position-jump lap=3"},
      {lap, "type=finish lap=3 seconds=83.250000000 valid=false missed_gate=4 sectors=30.500000000,none,none"},
      {clean,
       "type=finish lap=3 seconds=83.250000000 valid=true missed_gate=none "
       "sectors=30.500000000,20.250000000,32.500000000"},
  };
  for (const auto& [event, fields] : cases) {
    EXPECT_EQ(lap_event_line(1, 640, 3, event), "drive_lap_event version=1 segment=1 tick=640 " + fields);
  }
}

}  // namespace
}  // namespace quor_app
