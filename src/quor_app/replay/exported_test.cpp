/*
 * Checks that replayed values land in their slots, that ending a replay restores the live tables
 * and their number, and that write_back never grows a table.
 */
#include "quor_app/replay/exported.hpp"

#include <gtest/gtest.h>

#include "quor_app/replay/frame.hpp"

namespace quor_app::replay::exported {
namespace {

frame::Snapshot two_cars() {
  frame::Snapshot s;
  // The two bases keep the cars apart: slot engine + 1 reads 12 for the first car and 22 for the
  // second.
  for (float base : {10.0f, 20.0f}) {
    frame::Car car;
    car.effects.group = {base + 1, base + 2, base + 3, base + 4};
    for (std::size_t k = 0; k < 4; ++k) {
      car.wheels[k] = {base + 0.5f, 0.25f, 1.0f, 0.0f, 1.0f};
      car.effects.wheels[k].values[frame::wheel_effect::rim_speed] = base + static_cast<float>(k);
      car.effects.wheels[k].flag = k % 2 == 0;
    }
    s.cars.push_back(car);
  }
  return s;
}

TEST(ReplayExported, TheReplayedValuesStandInTheTablesWhileItShowsAndTheLiveOnesComeBack) {
  Exported e;
  // One table for two cars, so the growth to two and the return to one both show.
  e.cars = {std::vector<float>(slots, -1.0f)};
  begin(e, 2);
  ASSERT_EQ(e.cars.size(), 2u);
  write_back(two_cars(), e);
  EXPECT_EQ(e.cars[0][slot::engine + 1], 12.0f);
  EXPECT_EQ(e.cars[1][slot::engine + 3], 24.0f);
  EXPECT_EQ(e.cars[1][slot::wheel_sample(3, frame::wheel_sample::travel)], 20.5f);
  EXPECT_EQ(e.cars[0][slot::wheel_effect(2, frame::wheel_effect::rim_speed)], 12.0f);
  EXPECT_EQ(e.cars[0][slot::wheel_flag(0)], 1.0f);
  EXPECT_EQ(e.cars[0][slot::wheel_flag(1)], 0.0f);
  end(e);
  ASSERT_EQ(e.cars.size(), 1u);
  EXPECT_EQ(e.cars[0], std::vector<float>(slots, -1.0f));
}

TEST(ReplayExported, OnlyWhereATableIsLongEnoughForTheSlot) {
  Exported e;
  e.cars = {std::vector<float>(6, 0.0f)};  // a short table, and no table for the second car
  write_back(two_cars(), e);
  ASSERT_EQ(e.cars.size(), 1u);
  // Six slots hold the four engine words and the first wheel's first two samples; its third would
  // be slot 6.
  EXPECT_EQ(e.cars[0], (std::vector<float>{11.0f, 12.0f, 13.0f, 14.0f, 10.5f, 0.25f}));
}

}  // namespace
}  // namespace quor_app::replay::exported
