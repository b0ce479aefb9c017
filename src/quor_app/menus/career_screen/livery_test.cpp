/*
 * Walks one design through clamped, accepted and refused steps, then compares the whole design,
 * which also shows that the refused steps left no trace.
 */
#include "quor_app/menus/career_screen/livery.hpp"

#include <gtest/gtest.h>

namespace {

namespace cs = quor_app::career_screen;
using quor_tools::career::state::TeamLivery;
using P = cs::LiveryPart;

TEST(CareerLivery, StepsClampedThroughTheChoices) {
  quor_tools::career::data::LiveryChoices choices;
  choices.patterns = {{4, "a"}, {9, "b"}};
  choices.colours = {{1, 0, 0, 0}, {2, 0, 0, 0}, {3, 0, 0, 0}};
  choices.numbers = {7, 11};
  // Colour 5 is missing from the choices on purpose. The steps below turn colours 1, 2, 5 into 1,
  // 3, 1: the first is clamped, the second moves once, the third falls back to the first entry.
  TeamLivery d{4, {1, 2, 5}, 7};
  EXPECT_FALSE(cs::step_livery(d, P::colour, 0, -1, choices));  // at the first entry already
  EXPECT_TRUE(cs::step_livery(d, P::colour, 1, 1, choices));
  EXPECT_FALSE(cs::step_livery(d, P::colour, 1, 1, choices));  // at the last: no wrap-around
  EXPECT_TRUE(cs::step_livery(d, P::colour, 2, 1, choices));   // not in the list: the first
  EXPECT_FALSE(cs::step_livery(d, P::colour, 3, 1, choices));  // no colour 3
  EXPECT_TRUE(cs::step_livery(d, P::pattern, 0, 1, choices));
  EXPECT_TRUE(cs::step_livery(d, P::number, 0, 1, choices));
  EXPECT_EQ(d, (TeamLivery{9, {1, 3, 1}, 11}));
  quor_tools::career::data::LiveryChoices none;
  EXPECT_FALSE(cs::step_livery(d, P::number, 0, -1, none));
  EXPECT_EQ(d.number, 11);
}

}  // namespace
