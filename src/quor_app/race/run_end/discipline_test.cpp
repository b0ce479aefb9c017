/*
 * Checks the discipline table together with the functions that read it: names must survive a round
 * trip, text must match exactly, and the needs must be judged from drive, laps and opponents. The
 * expected outcomes are written out by hand, so a changed need in the table may call for changed
 * cases here.
 */
#include "quor_app/race/run_end/discipline.hpp"

#include <gtest/gtest.h>

namespace quor_app::discipline {
namespace {

TEST(Discipline, EveryRowReadsBackByItsName) {
  for (const Facts& row : table) {
    EXPECT_EQ(parse(row.name), row.discipline) << row.name;
    EXPECT_EQ(name(row.discipline), row.name);
    // A discipline that needs something says so when it is missing.
    const bool needs = row.needs_drive || row.needs_laps || row.opponents != Opponents::any;
    // The check works both ways: a row with a need must carry a refusal text, and a row without
    // one must leave it empty.
    EXPECT_EQ(needs, !row.refusal.empty()) << row.name;
  }
}

TEST(Discipline, NamesAreComparedAsGiven) {
  EXPECT_FALSE(parse("Race"));
  EXPECT_FALSE(parse(" race"));
  EXPECT_EQ(named("pro_touge"), Discipline::pro_touge);
  // A refused name comes back unchanged as the error.
  EXPECT_EQ(named("rally").error(), "rally");
  EXPECT_EQ(named("").error(), "");
}

TEST(Discipline, NeedsOfDriveLapsAndOpponents) {
  struct Case {
    Discipline discipline;
    bool drive;
    std::optional<std::uint64_t> opponents;
    bool laps;
    bool met;
  };
  // Each row expected to fail breaks a single need, so no other need can hide a mistake:
  // drift_battle with 3 opponents lacks only the laps.
  const Case cases[] = {
      {Discipline::race, false, std::nullopt, false, true},
      {Discipline::pro_touge, true, 1, false, true},
      {Discipline::pro_touge, true, 2, false, false},
      {Discipline::pro_touge, true, std::nullopt, false, false},
      {Discipline::pro_touge, false, 1, false, false},
      {Discipline::drift_battle, false, 3, true, true},
      {Discipline::drift_battle, true, 3, false, false},
      {Discipline::drift_freestyle, true, std::nullopt, false, true},
      {Discipline::drift_freestyle, true, 1, false, false},
      {Discipline::drift_grand_prix, false, std::nullopt, true, true},
      {Discipline::drift_grand_prix, true, 2, true, false},
      {Discipline::demolition_derby, true, std::nullopt, true, false},
      {Discipline::demolition_derby, false, 11, true, true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(needs_met(facts(c.discipline), c.drive, c.opponents, c.laps), c.met)
        << name(c.discipline) << " drive=" << c.drive << " opponents=" << c.opponents.value_or(0)
        << " laps=" << c.laps;
  }
}

}  // namespace
}  // namespace quor_app::discipline
