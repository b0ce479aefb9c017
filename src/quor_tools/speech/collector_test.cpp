/*
 * Feeds a `Collector` hand-built race views, one `update` per frame, and checks the values it
 * publishes by slot name. A typical test takes a small field, changes a few entries, and updates
 * again to see what the collector remembers, times or forgets. `update` returns a reference to the
 * collector's own values, so a `v` taken once shows the latest frame after later calls. The number
 * and order of updates matter: some cars and facts are read only on certain frames, so an extra
 * update can shift later expectations.
 */
#include "quor_tools/speech/collector.hpp"

#include <gtest/gtest.h>

#include "quor_tools/testing/speech_fields.hpp"
#include "quor_tools/testing/state_records.hpp"

namespace quor_tools::speech {
namespace {

// The timer expectations are written out as multiples of this step (0.016, 0.032, 0.048) and
// compared exactly, so a different step breaks them.
constexpr float step = 0.016f;

// The tests lean on the defaults of this field without setting them: car index i starts in place i
// + 1 with the player at index 0, the clock stands at 30 s, and the cars have driven half a lap.
RaceView field(std::size_t n) { return test::speech_field(n); }

// Flags, counts and times all read as floats here, so a flag is compared with 1.0f or 0.0f.
float at(const Values& values, Slot s) { return values[s]; }

// Estimated and retired entrants share code 0, which `set_status` turns into neither finished nor
// racing.
TEST(SpeechCollector, StatusCodesOfTheStandings) {
  EXPECT_EQ(status_code(race::Status::racing()), racing_code);
  EXPECT_EQ(status_code(race::Status::finished()), finished_code);
  EXPECT_EQ(status_code(race::Status::estimated()), 0);
  EXPECT_EQ(status_code(race::Status::out(race::Out::Retired)), 0);
  Entry e;
  e.set_status(finished_code);
  EXPECT_TRUE(e.finished && !e.racing);
  // The same entry is used again on purpose: `set_status` writes both flags on each call, so
  // `finished` from the call before must be cleared.
  e.set_status(racing_code);
  EXPECT_TRUE(!e.finished && e.racing);
}

TEST(SpeechCollector, ThePlayersSpeedInMilesAnHour) {
  Collector collector;
  RaceView view = field(2);
  view.entries[0].speed = 10.0f;
  const Values& v = collector.update(view, step);
  // Metres a second times 2.2369363: 10 m/s gives 22.369363.
  EXPECT_FLOAT_EQ(at(v, slot("playerCarSpeed")), 22.369363f);
  EXPECT_FLOAT_EQ(at(v, slot("maxPlayerCarSpeed")), 22.369363f);
  view.entries[0].speed = 5.0f;
  collector.update(view, step);
  EXPECT_FLOAT_EQ(at(v, slot("playerCarSpeed")), 11.1846815f);
  // The highest speed lives in the player's record and does not fall with the current speed, which
  // is now 5 m/s or 11.18 mph.
  EXPECT_FLOAT_EQ(at(v, slot("maxPlayerCarSpeed")), 22.369363f);
}

TEST(SpeechCollector, TimeInPositionRunsUntilThePositionChanges) {
  Collector collector;
  RaceView view = field(3);
  const Slot timer = slot("plTimeInCurrentPos");
  // The first frame only learns the position, so the time starts at 0; each later frame in the
  // same place adds one step.
  EXPECT_EQ(at(collector.update(view, step), timer), 0.0f);
  EXPECT_EQ(at(collector.update(view, step), timer), 0.016f);
  EXPECT_EQ(at(collector.update(view, step), timer), 0.032f);
  // The player passes the car ahead: two cars swap places.
  std::swap(view.entries[0].position, view.entries[1].position);
  const Values& v = collector.update(view, step);
  // The swap takes the player from place 1 to place 2. Any change of place restarts the timer and
  // sets the moved flag, but only gained places count as overtakes, and the best place stays 1.
  EXPECT_EQ(at(v, timer), 0.0f);
  EXPECT_EQ(at(v, slot("playerMovedTrackPos")), 1.0f);
  EXPECT_EQ(at(v, slot("carsPlayerOverTook")), 0.0f);  // lost a place
  EXPECT_EQ(at(v, slot("playerPos")), 2.0f);
  EXPECT_EQ(at(v, slot("playerPrevPosition")), 1.0f);
  EXPECT_EQ(at(v, slot("plBestPosInRace")), 1.0f);
}

TEST(SpeechCollector, OvertakesAreCountedInTheirFrame) {
  Collector collector;
  RaceView view = field(4);
  view.entries[0].position = 4;
  view.entries[3].position = 1;
  // This frame sets the place that the next one is compared with; without it there would be no
  // change to count.
  collector.update(view, step);
  view.entries[0].position = 2;
  view.entries[1].position = 3;
  view.entries[2].position = 4;
  view.entries[3].position = 1;
  // From place 4 to place 2 is 4 - 2 = 2 cars overtaken.
  const Values& v = collector.update(view, step);
  EXPECT_EQ(at(v, slot("carsPlayerOverTook")), 2.0f);
  EXPECT_EQ(at(v, slot("playerMovedTrackPos")), 1.0f);
  // The same view again: the count and the moved flag belong to one frame and are cleared once
  // published, so they must not repeat.
  collector.update(view, step);
  EXPECT_EQ(at(v, slot("carsPlayerOverTook")), 0.0f);
  EXPECT_EQ(at(v, slot("playerMovedTrackPos")), 0.0f);
}

TEST(SpeechCollector, BodyRegionsOfThePlayersCar) {
  Collector collector;
  RaceView view = field(1);  // one car: its damage is sampled every frame
  view.player_car = Car::read(test::two_layer_grid().words);
  // This has to follow `Car::read`, which replaces the whole damage summary. The last three
  // shares, 0.1, 0.2 and 0.3, come out as engine 10, radiator 20 and gearbox 30.
  view.player_car.mechanical = {0.0f, 0.0f, 0.0f, 0.1f, 0.2f, 0.3f};
  view.player_car.wheels = {0.1f, 0.2f, 0.3f, 0.4f};
  const Values& v = collector.update(view, step);
  // nz = 2: the front over both layers, the rear over layer 0.
  EXPECT_NEAR(at(v, slot("frontDam")), 61.23724f, 1e-4f);
  EXPECT_NEAR(at(v, slot("rearDam")), 50.0f, 1e-4f);
  EXPECT_NEAR(at(v, slot("rightDam")), 79.05694f, 1e-4f);
  EXPECT_NEAR(at(v, slot("leftDam")), 35.35534f, 1e-4f);
  // The body value equals the largest of the four regions, here the right side, not their sum or
  // mean.
  EXPECT_NEAR(at(v, slot("bodyDam")), 79.05694f, 1e-4f);
  EXPECT_NEAR(at(v, slot("totalDam")), 79.05694f + 10.0f, 1e-4f);
  EXPECT_NEAR(at(v, slot("engDam")), 10.0f, 1e-5f);
  EXPECT_NEAR(at(v, slot("radiatorDam")), 20.0f, 1e-5f);
  EXPECT_NEAR(at(v, slot("gearboxDam")), 30.0f, 1e-5f);
  // The wheels run front left, front right, rear left, rear right. The mean of 10, 20, 30 and 40
  // is 25; the front pair gives 15 and the rear pair 35.
  EXPECT_NEAR(at(v, slot("tyreDamage")), 25.0f, 1e-5f);
  EXPECT_NEAR(at(v, slot("frontTyreDamage")), 15.0f, 1e-5f);
  EXPECT_NEAR(at(v, slot("rearTyreDam")), 35.0f, 1e-5f);
  EXPECT_NEAR(at(v, slot("frontLeftTyreDam")), 10.0f, 1e-5f);
  EXPECT_NEAR(at(v, slot("frontRightTyreDam")), 20.0f, 1e-5f);
  EXPECT_NEAR(at(v, slot("rearLeftTyreDam")), 30.0f, 1e-5f);
  EXPECT_NEAR(at(v, slot("rearRightTyreDam")), 40.0f, 1e-5f);
}

// A lap's damage is what the player's collisions added; the crossing frame says so, and the
// damage of the lap before is published one frame later.
TEST(SpeechCollector, DamageOfThePreviousLapFollowsTheCrossing) {
  Collector collector;
  RaceView view = field(1);
  // The player touches something that is not a car. The contact opens a collision, and the damage
  // that appears with it is booked to that collision: a region of 0.2 becomes 20.
  view.contacts = {{false, 0, 0}};
  view.player_car.regions = {0.2f, 0.0f, 0.0f, 0.0f};
  const Values& v = collector.update(view, step);
  EXPECT_EQ(at(v, slot("playerCollision")), 1.0f);
  EXPECT_NEAR(at(v, slot("damLastAccident")), 20.0f, 1e-5f);
  view.contacts.clear();
  collector.update(view, step);  // no further change: the collision has settled
  EXPECT_EQ(at(v, slot("playerCollision")), 0.0f);
  EXPECT_EQ(at(v, slot("playerCrossedSFLine")), 0.0f);

  // The current lap is `lap_count` + 1, so this moves the player from lap 1 to lap 2, and that
  // change is the crossing.
  view.entries[0].lap_count = 1;
  view.entries[0].has_lap_time = true;
  view.entries[0].last_lap_time = 61.5;
  collector.update(view, step);
  EXPECT_EQ(at(v, slot("playerCrossedSFLine")), 1.0f);
  EXPECT_EQ(at(v, slot("damageTakenInPrevLap")), 0.0f);
  EXPECT_EQ(at(v, slot("playerLap")), 2.0f);
  // Once there is a lap time it replaces the race time divided by laps, so both time slots show
  // 61.5.
  EXPECT_EQ(at(v, slot("playerTime")), 61.5f);
  EXPECT_EQ(at(v, slot("playerPrevLapTime")), 61.5f);
  collector.update(view, step);
  EXPECT_EQ(at(v, slot("playerCrossedSFLine")), 0.0f);
  EXPECT_NEAR(at(v, slot("damageTakenInPrevLap")), 20.0f, 1e-5f);

  // A flashback keeps the lap damage and says it was used; a restart forgets both.
  collector.flashback();
  collector.update(view, step);
  EXPECT_EQ(at(v, slot("usedFlashback")), 1.0f);
  EXPECT_NEAR(at(v, slot("damageTakenInPrevLap")), 20.0f, 1e-5f);
  EXPECT_EQ(at(v, slot("startAfterRestart")), 0.0f);
  collector.restart();
  // The view has not changed, so the values that drop back show that the collector's own memory
  // was wiped.
  collector.update(view, step);
  EXPECT_EQ(at(v, slot("usedFlashback")), 0.0f);
  EXPECT_EQ(at(v, slot("damageTakenInPrevLap")), 0.0f);
  EXPECT_EQ(at(v, slot("startAfterRestart")), 1.0f);
  // -1 stands for no outcome, the value the collector starts with.
  EXPECT_EQ(at(v, slot("1_2Finish")), -1.0f);
}

// The final race is judged by adding the points for each car's place to its points so far and
// comparing the player with the others.
TEST(SpeechCollector, TheChampionshipAfterTheFinalRace) {
  RaceView view = field(2);
  CareerFacts career;
  career.final_race = true;
  // Points are indexed by car, but `position_points` by place - 1, so place 1 earns 5 and place 2
  // earns 3.
  career.points = {10, 12};
  career.position_points = {5, 3};
  view.career = career;
  Collector collector;
  const Values& v = collector.update(view, step);
  EXPECT_EQ(at(v, slot("wonChampionship")), -1.0f);  // no car has finished
  EXPECT_EQ(at(v, slot("isFinalRace")), 1.0f);

  // The player wins the race (10 + 5) and ties the other car (12 + 3).
  view.entries[1].set_status(finished_code);
  // Car 1 finishing is enough for a verdict, even though the player has not finished. Both reach
  // 15, and a tie goes to the player.
  collector.update(view, step);
  EXPECT_EQ(at(v, slot("wonChampionship")), 1.0f);
  // A rival outside the field counts with these points as they are: 16 beats the player's 15.
  view.career->rival_points = 16;
  collector.update(view, step);
  EXPECT_EQ(at(v, slot("wonChampionship")), 0.0f);
  view.career->rival_points.reset();
  collector.update(view, step);
  EXPECT_EQ(at(v, slot("wonChampionship")), 1.0f);
  // Car 1 would now reach 13 + 3 = 16 and beat the player, but the new points show only when the
  // career facts are next taken over, on the sixth update.
  view.career->points = {10, 13};
  collector.update(view, step);  // the fifth frame of a running race keeps the last facts
  EXPECT_EQ(at(v, slot("wonChampionship")), 1.0f);
  collector.update(view, step);
  EXPECT_EQ(at(v, slot("wonChampionship")), 0.0f);

  // Alone in the field, with no rival, the player takes it.
  RaceView alone = field(1);
  alone.career = career;
  alone.entries[0].set_status(finished_code);
  Collector solo;
  EXPECT_EQ(at(solo.update(alone, step), slot("wonChampionship")), 1.0f);
}

TEST(SpeechCollector, PacingMessagesMarkCarsOutAndBackIn) {
  Collector collector;
  RaceView view = field(3);
  view.entries[2].key_driver = 5;
  view.entries[2].team = 9;
  // Car index 2 gets a message of kind 3, which marks it as out. The AI slots number cars from 1,
  // so it appears as car 3, while the key slots go by its key driver number, 5.
  view.pacing = {{2, 3}};
  const Values& v = collector.update(view, step);
  EXPECT_EQ(at(v, ai_slot(AiKind::TermDam, 3)), 1.0f);
  EXPECT_EQ(at(v, key_slot(KeyKind::TermDam, 5)), 1.0f);
  EXPECT_EQ(at(v, slot("keyDriversOut")), 1.0f);
  EXPECT_EQ(at(v, slot("keyTeamInRace")), 9.0f);  // the team of a car first seen
  // Kind 7 undoes the mark in both places and takes the driver off the count of those out.
  view.pacing = {{2, 7}};
  collector.update(view, step);
  EXPECT_EQ(at(v, ai_slot(AiKind::TermDam, 3)), 0.0f);
  EXPECT_EQ(at(v, key_slot(KeyKind::TermDam, 5)), 0.0f);
  EXPECT_EQ(at(v, slot("keyDriversOut")), 0.0f);
  // Cars from index 20 on have no record; one beyond the field sets no key driver.
  view.pacing = {{20, 3}, {40, 3}};
  // The field has three cars, so neither index has an entry, and the update must get past both
  // without reading one. The team drops from 9 to 0.
  collector.update(view, step);
  EXPECT_EQ(at(v, slot("keyTeamInRace")), 0.0f);
}

TEST(SpeechCollector, CarEventsSetTheirFlags) {
  Collector collector;
  RaceView view = field(4);
  view.teammate = 3;
  // Events name cars by index, so index 1 shows up as AI car 2. `spun_again` sets the same flag as
  // `spun`, and index 25 lies past the field and must do no harm.
  view.car_events = {{1, CarEvent::Kind::engine_blown, true},
                     {2, CarEvent::Kind::spun_again, true},
                     {3, CarEvent::Kind::rolled, true},
                     {3, CarEvent::Kind::tyre_blown, true},
                     {25, CarEvent::Kind::forced_retire, true}};
  const Values& v = collector.update(view, step);
  EXPECT_EQ(at(v, ai_slot(AiKind::EngBlown, 2)), 1.0f);
  EXPECT_EQ(at(v, ai_slot(AiKind::Spun, 3)), 1.0f);
  EXPECT_EQ(at(v, ai_slot(AiKind::Roll, 4)), 0.0f);  // the teammate's own flags
  EXPECT_EQ(at(v, slot("teammateRoll")), 1.0f);
  EXPECT_EQ(at(v, slot("teammateTyreBlown")), 1.0f);
  EXPECT_EQ(at(v, slot("aiSpin")), 1.0f);
  // The teammate's roll is kept in its own flags, yet it still raises the frame-wide flag for AI
  // cars.
  EXPECT_EQ(at(v, slot("aiRoll")), 1.0f);
  EXPECT_EQ(at(v, slot("playerHasTeammate")), 1.0f);
  EXPECT_EQ(at(v, slot("teammatePos")), 4.0f);
  // An event with value false clears its flag. The spin of car 3 got no such event, so it stays
  // set.
  view.car_events = {{1, CarEvent::Kind::engine_blown, false}};
  collector.update(view, step);
  EXPECT_EQ(at(v, ai_slot(AiKind::EngBlown, 2)), 0.0f);
  EXPECT_EQ(at(v, ai_slot(AiKind::Spun, 3)), 1.0f);
  EXPECT_EQ(at(v, slot("aiSpin")), 0.0f);  // a flag of its frame only
}

TEST(SpeechCollector, ContactsBetweenCars) {
  Collector collector;
  RaceView view = field(5);
  view.teammate = 2;
  view.entries[1].key_driver = 4;
  view.entries[4].key_driver = 7;
  // Each contact reads: with a car or not, the other car, the car itself. The player hits car 1
  // and then the teammate, and car 4 hits something that is not a car.
  view.contacts = {{true, 1, 0}, {true, 2, 0}, {false, 0, 4}};
  const Values& v = collector.update(view, step);
  EXPECT_EQ(at(v, slot("playerCollision")), 1.0f);
  EXPECT_EQ(at(v, slot("hitAnotherCar")), 1.0f);
  EXPECT_EQ(at(v, slot("playerCollideWithTeammate")), 1.0f);
  EXPECT_EQ(at(v, slot("carToCarCollision")), 0.0f);        // the frame's last contact was not with a car
  EXPECT_EQ(at(v, slot("playerCollWithKeyPlayer")), 0.0f);  // the teammate, the last car the player hit
  // Both parties are marked: key driver 4 was only the other car in a contact, and key driver 7
  // had a contact without any car.
  EXPECT_EQ(at(v, key_slot(KeyKind::Collision, 4)), 1.0f);
  EXPECT_EQ(at(v, key_slot(KeyKind::Collision, 7)), 1.0f);
  // This follows the frame's last contact: 7 for car 4 here, and 4 for car 1 in the next frame.
  EXPECT_EQ(at(v, slot("keyTeamInRace")), 7.0f);
  EXPECT_EQ(at(v, ai_slot(AiKind::Collision, 5)), 1.0f);
  EXPECT_EQ(at(v, slot("noCollisionTime")), 0.0f);

  // The teammate is sampled in this frame: its damage grew, so its collision has not settled.
  view.contacts = {{true, 1, 2}};
  view.entries[2].damage_percent = 10.0f;
  collector.update(view, step);
  EXPECT_EQ(at(v, slot("teammateCollision")), 1.0f);
  EXPECT_EQ(at(v, slot("teamDamFromCollision")), 10.0f);
  EXPECT_EQ(at(v, slot("teammateTotDam")), 10.0f);
  EXPECT_EQ(at(v, slot("hitAnotherCar")), 0.0f);
  EXPECT_EQ(at(v, slot("carToCarCollision")), 1.0f);
  // The player hit no car in this frame, so the slot falls back to -1; 0 would mean a car without
  // a key driver.
  EXPECT_EQ(at(v, slot("playerCollWithKeyPlayer")), -1.0f);
  EXPECT_EQ(at(v, slot("keyTeamInRace")), 4.0f);
  EXPECT_EQ(at(v, ai_slot(AiKind::Collision, 3)), 1.0f);
  // Only the player's own contacts hold this timer at 0, so a contact between cars 1 and 2 lets it
  // run.
  EXPECT_EQ(at(v, slot("noCollisionTime")), 0.016f);
  view.contacts.clear();
  collector.update(view, step);
  EXPECT_EQ(at(v, slot("noCollisionTime")), 0.032f);
}

TEST(SpeechCollector, CollisionDamageOfAnOpponent) {
  Collector collector;
  RaceView view = field(2);
  view.entries[1].key_driver = 2;
  // Here the opponent is the car itself and the player the other party; the damage is still booked
  // to the opponent.
  view.contacts = {{true, 0, 1}};
  view.entries[1].damage_percent = 30.0f;
  // Car 1 is sampled on odd frames.
  const Values& v = collector.update(view, step);
  EXPECT_EQ(at(v, ai_slot(AiKind::CollisionDam, 2)), 30.0f);
  EXPECT_EQ(at(v, key_slot(KeyKind::CollisionDam, 2)), 30.0f);
  EXPECT_EQ(at(v, ai_slot(AiKind::Distance, 2)), 0.5f);
  view.contacts.clear();
  // Two updates are needed: frame 2 does not sample car 1, and frame 3 finds its damage still at
  // 30, so the growth is 0 and the collision ends.
  collector.update(view, step);
  collector.update(view, step);
  EXPECT_EQ(at(v, ai_slot(AiKind::CollisionDam, 2)), 0.0f);
  EXPECT_EQ(at(v, ai_slot(AiKind::Collision, 2)), 0.0f);  // settled
}

// The followed cars take turns: one place ahead, the leader, both road neighbours, then one place
// behind. A slot is checked on the frame in which its car has its turn.
TEST(SpeechCollector, FollowedCarsAheadBehindAndOnTheRoad) {
  Collector collector;
  RaceView view = field(4);
  view.entries[0].position = 2;
  view.entries[1].position = 1;
  view.entries[1].key_driver = 6;
  view.entries[1].team = 3;
  view.entries[2].speed = 20.0f;
  view.entries[3].speed = 30.0f;
  view.entries[2].set_status(finished_code);
  // Road order: car 3 behind the player, car 2 ahead.
  view.entries[0].line_distance = 50.0f;
  // Along the racing line the order is car 3 at 40, the player at 50, car 2 at 60 and car 1 at 70.
  // Car 2 is thus ahead on the road but one place behind in the race.
  view.entries[2].line_distance = 60.0f;
  view.entries[3].line_distance = 40.0f;
  view.entries[1].line_distance = 70.0f;
  const Values& v = collector.update(view, step);  // frame 1: the car one place ahead
  EXPECT_EQ(at(v, slot("carPosMinus1KeyDriver")), 6.0f);
  // The leader has not had its turn yet, so its slots hold -1.
  EXPECT_EQ(at(v, slot("leadingCarKeyDriver")), -1.0f);
  EXPECT_EQ(at(v, slot("leadingCarTeam")), -1.0f);
  collector.update(view, step);  // frame 2: the leader
  EXPECT_EQ(at(v, slot("leadingCarKeyDriver")), 6.0f);
  EXPECT_EQ(at(v, slot("leadingCarTeam")), 3.0f);
  EXPECT_EQ(at(v, slot("raceWinnerTeam")), 3.0f);
  EXPECT_EQ(at(v, slot("leadTimeInCurrentPos")), 0.016f);
  EXPECT_EQ(at(v, slot("carAheadTerminal")), 1.0f);  // not yet followed
  collector.update(view, step);                      // frame 3: the road neighbours
  EXPECT_FLOAT_EQ(at(v, slot("carAheadSpeed")), 20.0f * 2.2369363f);
  EXPECT_FLOAT_EQ(at(v, slot("carBehindSpeed")), 30.0f * 2.2369363f);
  EXPECT_EQ(at(v, slot("carAheadTerminal")), 1.0f);  // finished, no longer racing
  EXPECT_EQ(at(v, slot("carBehindTerminal")), 0.0f);
  EXPECT_EQ(at(v, slot("carAheadLap")), 1.0f);
  EXPECT_EQ(at(v, slot("carBehindDistance")), 0.5f);
  collector.update(view, step);                      // frame 4: the car one place behind
  EXPECT_EQ(at(v, slot("carPosPlus1Time")), 60.0f);  // 30 s over half a lap
  // Three steps, although this car's record is refreshed here for the first time: the time in
  // position runs on every frame, not only on the car's turn.
  EXPECT_EQ(at(v, slot("plus1TimeInCurrentPos")), 0.048f);
}

TEST(SpeechCollector, StartPositionPercentageIsAWholeNumberDivision) {
  // (slot + 1) / cars in whole numbers, times 100: 100 only for the last place on the grid.
  for (const auto& [grid_slot, percent] : {std::pair{3u, 100.0f}, std::pair{2u, 0.0f}, std::pair{0u, 0.0f}}) {
    Collector collector;
    RaceView view = field(4);
    view.entries[0].grid_slot = grid_slot;
    // Slot 3 of 4 cars gives 4 / 4 = 1, so 100; slot 2 gives 3 / 4 = 0. The slot is streamed so
    // that a failure names its case.
    EXPECT_EQ(at(collector.update(view, step), slot("playerStartPosPercentage")), percent) << grid_slot;
  }
}

TEST(SpeechCollector, ARestartForgetsTheLostParts) {
  Collector collector;
  RaceView view = field(1);
  view.lost_parts = {10, 13, 86, 24, 84};
  const Values& v = collector.update(view, step);
  for (const auto name :
       {slot("looseBonnet"), slot("lossBumper"), slot("lossLeftWing"), slot("lossDoor"), slot("lossRearWing")}) {
    EXPECT_EQ(at(v, name), 1.0f);
  }
  EXPECT_EQ(at(v, slot("lossFrontWing")), 0.0f);
  EXPECT_EQ(at(v, slot("lossRightWing")), 0.0f);
  view.lost_parts.clear();
  // The list is empty from now on, so the flag seen after the flashback comes from memory. Only
  // the restart clears it.
  collector.flashback();
  collector.update(view, step);
  EXPECT_EQ(at(v, slot("looseBonnet")), 1.0f);
  collector.restart();
  collector.update(view, step);
  EXPECT_EQ(at(v, slot("looseBonnet")), 0.0f);
  EXPECT_EQ(at(v, slot("lossBumper")), 0.0f);
}

TEST(SpeechCollector, TerminalDamageStopsTheRaceStateUntilAFlashback) {
  Collector collector;
  RaceView view = field(2);
  view.entries[0].terminal = true;
  const Values& v = collector.update(view, step);
  EXPECT_EQ(at(v, slot("terminalDam")), 1.0f);
  EXPECT_EQ(at(v, slot("raceTime")), 30.0f);
  view.clock = 31.0;
  // With the player's car terminal the race state is no longer read, so the view's 31 s does not
  // get through.
  collector.update(view, step);
  EXPECT_EQ(at(v, slot("raceTime")), 30.0f);
  collector.flashback();
  view.entries[0].terminal = false;
  // The flashback makes the collector active again and the car is no longer terminal, so the clock
  // is taken over once more.
  collector.update(view, step);
  EXPECT_EQ(at(v, slot("raceTime")), 31.0f);
}

TEST(SpeechCollector, RaceFlagsDisciplinesAndFixedValues) {
  Collector collector;
  RaceView view = field(2);
  view.in_race = false;
  view.discipline = Discipline::drift_free_style;
  // The view's drift type counts from 1 and is published from 0, so 3 becomes 2.
  view.drift = Drift{3, true};
  view.slipstream_drag = 0.5f;
  view.engine_speed = 4000.0f;
  view.max_engine_speed = 8000.0f;
  view.bad_start = true;
  const Values& v = collector.update(view, step);
  EXPECT_EQ(at(v, slot("inRace")), 0.0f);
  EXPECT_EQ(at(v, slot("onStartingGrid")), 1.0f);
  EXPECT_EQ(at(v, slot("isDriftFreeStyle")), 1.0f);
  EXPECT_EQ(at(v, slot("isDrift")), 1.0f);
  EXPECT_EQ(at(v, slot("isNormalRace")), 0.0f);
  EXPECT_EQ(at(v, slot("currentDriftType")), 2.0f);
  EXPECT_EQ(at(v, slot("lostCombo")), 1.0f);
  // A drag of 0.5 is within the slipstream limit of 0.6. Unlike the time in position, this timer
  // already counts the first frame.
  EXPECT_EQ(at(v, slot("slipStreamTime")), 0.016f);
  EXPECT_EQ(at(v, slot("playerCarRevRatio")), 0.5f);
  EXPECT_EQ(at(v, slot("playerGoodStart")), 0.0f);
  EXPECT_EQ(at(v, slot("targetTime")), -1.0f);
  EXPECT_EQ(at(v, slot("targetSpeed")), -1.0f);
  view.in_race = true;
  view.drift.reset();
  // With no maximum engine speed the ratio must come out as 0 instead of a division by zero.
  view.max_engine_speed = 0.0f;
  collector.update(view, step);
  EXPECT_EQ(at(v, slot("inRace")), 1.0f);
  EXPECT_EQ(at(v, slot("onStartingGrid")), 0.0f);
  EXPECT_EQ(at(v, slot("currentDriftType")), 2.0f);  // kept without a drift state
  EXPECT_EQ(at(v, slot("playerCarRevRatio")), 0.0f);
  view.entries[0].set_status(finished_code);
  collector.update(view, step);
  // The view still says the race runs; the player's finish alone ends it for the speech.
  EXPECT_EQ(at(v, slot("inRace")), 0.0f);
  EXPECT_EQ(at(v, slot("playerFinished")), 1.0f);
}

TEST(SpeechCollector, PauseDropsTheFollowedCarsOnce) {
  Collector collector;
  RaceView view = field(2);
  view.entries[0].speed = 10.0f;
  view.contacts = {{true, 1, 0}};
  collector.update(view, step);
  collector.pause();
  // A second call in the same pause must change nothing more.
  collector.pause();
  // Slower than before the pause: had the record survived, the highest speed would still be 22.37
  // mph.
  view.entries[0].speed = 5.0f;
  view.contacts.clear();
  const Values& v = collector.update(view, step);
  EXPECT_FLOAT_EQ(at(v, slot("maxPlayerCarSpeed")), 11.1846815f);  // the record was dropped
  EXPECT_EQ(at(v, slot("hitAnotherCar")), 0.0f);
}

// Each index in this view points past the empty list of entries, so the update has to check them
// all before use.
TEST(SpeechCollector, AnEmptyFieldPublishesWithoutAPlayer) {
  Collector collector;
  RaceView view;
  view.player = 3;
  view.teammate = 9;
  view.contacts = {{true, 5, 7}};
  view.pacing = {{1, 1}};
  const Values& v = collector.update(view, step);
  EXPECT_EQ(at(v, slot("playerPos")), 0.0f);
  // A teammate index without an entry counts as no teammate.
  EXPECT_EQ(at(v, slot("playerHasTeammate")), 0.0f);
  // With no cars the percentage is 0 and nothing is divided by the car count.
  EXPECT_EQ(at(v, slot("playerStartPosPercentage")), 0.0f);
}

}  // namespace
}  // namespace quor_tools::speech
