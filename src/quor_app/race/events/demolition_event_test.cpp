#include "quor_app/race/events/demolition_event.hpp"

#include <gtest/gtest.h>

#include <vector>

#include "quor_app/race/tick/driving.hpp"
#include "quor_app/testing/car_packages.hpp"
#include "quor_app/testing/sample_drive.hpp"

namespace quor_app::demolition_event {
namespace {

using quor_tools::race::Status;

// 5 mph and 3 s of grace.
DemolitionEvent derby(std::size_t cars) {
  quor_tools::demolition::Settings settings;
  settings.not_moving_threshold = 5.0f;
  settings.not_moving_countdown = 3.0f;
  return DemolitionEvent::make(settings, cars);
}

TEST(DemolitionEvent, AParkedOpponentWaitsOutTheFirstGraceThenOnlyTheGraceTime) {
  DemolitionEvent e = derby(3);
  const std::vector<Status> racing(3, Status::racing());
  const std::vector<float> parked{0.0f, 0.0f, 0.0f};
  // 5 mph is about 2.2352 m/s: just below it counts as standing still, just above as moving.
  const std::vector<float> crawling{0.0f, 2.234f, 2.236f};

  // Parked from the start: out only after the 9999 s it starts with (counted down in single
  // precision, so to within the rounding of 0.016 s steps at that size).
  std::uint64_t ticks = 0;
  std::vector<std::size_t> marked;
  while (marked.empty() && ticks < 1'000'000) {
    marked = not_moving(e, 1000, racing, parked);
    ticks += 1000;
  }
  EXPECT_EQ(marked, (std::vector<std::size_t>{1, 2}));
  EXPECT_NEAR(static_cast<double>(ticks) * 0.016, 9999.0, 200.0);

  DemolitionEvent moved = derby(3);
  EXPECT_TRUE(not_moving(moved, 1, racing, crawling).empty());
  EXPECT_EQ(moved.timers[2], 3.0f);
  EXPECT_LT(moved.timers[1], initial_grace);
  // Once it has moved, 3 s standing still: 187 ticks are 2.992 s, the 188th passes 3 s.
  EXPECT_TRUE(not_moving(moved, 187, racing, std::vector<float>{0.0f, 9.0f, 0.0f}).empty());
  EXPECT_EQ(not_moving(moved, 1, racing, std::vector<float>{0.0f, 9.0f, 0.0f}), (std::vector<std::size_t>{2}));

  // A car already out is skipped, and the player has no timer.
  const std::vector<Status> out{Status::racing(), Status::out(quor_tools::race::Out::Disqualified), Status::racing()};
  DemolitionEvent late = derby(3);
  late.timers = {0.0f, -1.0f, 5.0f};
  EXPECT_TRUE(not_moving(late, 1, out, parked).empty());
  EXPECT_EQ(late.timers[0], 0.0f);
  EXPECT_EQ(disqualified_line(2, 40, 1, "not-moving"),
            "drive_demolition version=1 segment=2 tick=40 car=1 event=disqualified reason=not-moving");
}

class DemolitionDrive : public test::SampleDrive {};

TEST_F(DemolitionDrive, ALoneCarIsNeverTakenOutAndANewSegmentRestoresTheTimers) {
  Driving d(car());
  DemolitionEvent e = derby(1);
  e.timers = {-5.0f};
  d.segment = 1;
  const auto lines = test::printed([&] { tick(d, e); });
  EXPECT_TRUE(lines.empty());
  EXPECT_EQ(e.segment, 1u);
  EXPECT_EQ(e.timers, (std::vector<float>{initial_grace}));
}

}  // namespace
}  // namespace quor_app::demolition_event
