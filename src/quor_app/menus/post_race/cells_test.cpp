/*
 * Checks the cell texts through tables of inputs and expected strings. A default `Labels` gives
 * back the key itself, so the expected texts show which key was chosen, not any translated
 * wording.
 */
#include "quor_app/menus/post_race/cells.hpp"

#include <gtest/gtest.h>

#include "quor_app/menus/pause_menu/labels.hpp"

namespace pr = quor_app::post_race;
using quor_tools::race::Out;

TEST(PostRaceCells, OrdinalsTakeTheirSuffixKeys) {
  const quor_app::pause_menu::Labels keys;  // without a table every key shows as itself
  struct Case {
    std::uint32_t position;
    const char* text;
  };
  // 11 to 13 and 111 cover the exception to the last-digit rule, 21 and 22 the return to it, and 0
  // the raise to position 1.
  for (const Case& c : {Case{1, "1ordinalsuffix_1l"}, Case{2, "2ordinalsuffix_2l"}, Case{3, "3ordinalsuffix_3l"},
                        Case{4, "4ordinalsuffix_4l"}, Case{11, "11ordinalsuffix_4l"}, Case{12, "12ordinalsuffix_4l"},
                        Case{13, "13ordinalsuffix_4l"}, Case{21, "21ordinalsuffix_1l"}, Case{22, "22ordinalsuffix_2l"},
                        Case{111, "111ordinalsuffix_4l"}, Case{0, "1ordinalsuffix_1l"}}) {
    EXPECT_EQ(pr::ordinal(c.position, keys), c.text) << c.position;
  }
}

TEST(PostRaceCells, GapsAndTheTimeColumn) {
  struct Case {
    double seconds;
    const char* text;
  };
  // 59.9996 s rounds to 60000 ms before the minute is split off, hence "+01:00.00" and not
  // "+59.99". 3725 s stays at 62 minutes because there is no hours field.
  for (const Case& c : {Case{0.0, " "}, Case{0.0004, " "}, Case{-3.0, " "}, Case{5.25, "+05.25"}, Case{61.5, "+01:01.50"},
                        Case{59.9996, "+01:00.00"}, Case{0.01, "+00.01"}, Case{3725.0, "+62:05.00"}}) {
    EXPECT_EQ(pr::gap_text(c.seconds), c.text) << c.seconds;
  }

  const quor_app::pause_menu::Labels keys;
  using Kind = pr::TimeCell::Kind;
  struct TimeCase {
    pr::TimeCell cell;
    std::string text;
  };
  // The expected text comes from the formatter itself, so these cases pin the choice of text and
  // the " *" mark, not the time format.
  const std::string finished = quor_tools::race::format_lemans_time(83.25);
  for (const TimeCase& c : {TimeCase{{Kind::finished, 83.25, false, Out::Stopped}, finished},
                            TimeCase{{Kind::finished, 83.25, true, Out::Stopped}, finished + " *"},
                            TimeCase{{Kind::gap, 5.25, false, Out::Stopped}, "+05.25"},
                            TimeCase{{Kind::out, 0, false, Out::Stopped}, "DNF"},
                            TimeCase{{Kind::out, 0, false, Out::Wrecked}, "net_race_results_terminal_damage"},
                            TimeCase{{Kind::out, 0, false, Out::Retired}, "RETIRED"},
                            TimeCase{{Kind::out, 0, false, Out::Disqualified}, "net_race_results_disqualified"},
                            TimeCase{{Kind::none, 0, false, Out::Stopped}, "--"}}) {
    EXPECT_EQ(pr::time_text(c.cell, keys), c.text);
  }
}
