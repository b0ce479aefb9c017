/*
 * Drives a Listener through hits, landings, scrapes, glass, knocks and single cooled plays, and
 * checks what comes out: which varieties, in what order, in which group and at what level. The
 * fixture car sits at the origin with an identity pose, so the points in the tests can be read as
 * offsets from the car. A Listener carries cooldowns, air time and scrapes from one call to the
 * next, so the order of calls inside a test matters, and each test that needs a listener builds a
 * new one. Cooldowns run down through tick, while landing is handed its own time step.
 */
#include "quor_tools/audio/collision_listener.hpp"

#include <gtest/gtest.h>

#include "quor_fixtures/audio/collision_sound_writer.hpp"
#include "quor_tools/testing/collision_bank.hpp"

namespace quor_tools::collision_audio {
namespace {

namespace fx = quor_fixtures;
namespace cs = quor_fixtures::collision_sound;

std::shared_ptr<const Bank> standard_bank() { return test::standard_collision_bank(); }

// A car of mass 1000 at the origin, facing +z, its collision mesh from -0.3 to 0.9 m.
Car car_at_rest(bool player = true, Vec3 velocity = {}) {
  Motion motion;
  // The identity pose makes world and car-local coordinates agree: the point {2, 0, 0.5} lies 2 to
  // the side of the centre and 0.5 ahead of it.
  motion.pose = {Vec3{1, 0, 0}, Vec3{0, 1, 0}, Vec3{0, 0, 1}, Vec3{0, 0, 0}};
  motion.mass = 1000.0f;
  motion.velocity = velocity;
  // One touch is handed over so that the car starts in contact; the scrape test clears touching on
  // a copy to take the car off the wall.
  const Impact touch{{0, 0, 2}, {0, 0, -1}, 100.0f, Impact::Touched::object, std::nullopt};
  return Car::of(motion, player, std::span(&touch, 1), -0.3f, 0.9f);
}

// Keeps the order of the plays, so comparing the result checks the sequence as well as the names.
std::vector<std::string> varieties(const std::vector<Play>& plays) {
  std::vector<std::string> out;
  for (const Play& p : plays) out.push_back(p.variety);
  return out;
}

TEST(CollisionListener, ClassifiesByHeightDistanceAndHeading) {
  const Car car = car_at_rest();
  struct Case {
    Vec3 point;
    std::uint8_t kind, side;
  };
  // With the mesh top at 0.9 the roof begins above 0.9 - 0.7 = 0.2, which 0.25 clears. The third
  // point is sqrt(0.09 + 0.09) = 0.42 from the centre, inside the 0.5 limit.
  const Case cases[] = {
      {{0, 0.25f, 2}, 2, 2},    // above top - 0.7: the roof
      {{0, -0.5f, 2}, 255, 0},  // below the mesh's lowest point
      {{0.3f, 0, 0.3f}, 255, 0},  // within 0.5 m of the centre
      {{0, 0, 2}, 0, 3},        // ahead
      {{0, 0, -2}, 0, 4},       // behind
      {{2, 0, 0.5f}, 1, 0},     // a side, towards the front
      {{-2, 0, -0.5f}, 1, 1},   // a side, towards the back
  };
  for (const Case& c : cases) {
    const Mode m = classify_mode(car, c.point);
    EXPECT_EQ(m.kind, c.kind) << c.point[0] << " " << c.point[1] << " " << c.point[2];
    // Kind 255 marks a point that is no usable hit, so its side is left unchecked.
    if (c.kind != 255) {
      EXPECT_EQ(m.side, c.side);
    }
  }
  // The last impact lies below the mesh. It must still yield a contact, but one without a
  // material, so that contacts and impacts keep the same indices.
  const std::vector<Impact> impacts = {{{0, 0, 2}, {}, 1.0f, Impact::Touched::object, std::nullopt},
                                       {{0, 0, -2}, {}, 1.0f, Impact::Touched::car, std::nullopt},
                                       {{2, 0, 0.5f}, {}, 1.0f, Impact::Touched::track, "tarmac"},
                                       {{0, -0.5f, 2}, {}, 1.0f, Impact::Touched::object, std::nullopt}};
  const auto contacts = contacts_of(car, impacts);
  ASSERT_EQ(contacts.size(), 4u);
  EXPECT_EQ(contacts[0].material, "WALL");
  EXPECT_EQ(contacts[1].material, "CAR_");
  EXPECT_EQ(contacts[2].material, "tarmac");
  EXPECT_EQ(contacts[3].material, std::nullopt);
}

TEST(CollisionListener, AHardHitPlaysTheImpactAndBothSweetenersThenCoolsDown) {
  Listener listener(standard_bank());
  const Car car = car_at_rest();
  // At mass 1000 each 100 units of strength make 1 G, so 4000 gives 40.
  const std::vector<Contact> hit = {{"WALL", {0, 0, 2}, 4000.0f}};  // G = 40
  std::vector<Play> plays;
  listener.contacts_crashing(0, car, hit, nullptr, plays);
  EXPECT_EQ(varieties(plays), (std::vector<std::string>{"coll_front_heavy", "sweet_high", "sweet_low"}));
  ASSERT_EQ(plays.size(), 3u);
  EXPECT_EQ(plays[0].group, player_group);
  // The level runs from -30 to 0 dB over that range, and (40 - 20) / (60 - 20) = 0.5 lands on -15.
  EXPECT_FLOAT_EQ(plays[0].level, -15.0f);  // half-way along 20..60
  EXPECT_FLOAT_EQ(plays[0].pitch, 1.0f);
  EXPECT_FLOAT_EQ(plays[1].level, -30.0f);  // the sweetener's own -42 dB floor does not apply
  EXPECT_EQ(plays[0].position, (Vec3{0, 0, 2}));

  // The next tick every variety is still cooling; an opponent's hit plays in its own group.
  listener.tick(0.016f);
  plays.clear();
  // The same hit 0.016 s later adds nothing, because that step is too short for the cooldowns of
  // the first hit to run out.
  listener.contacts_crashing(0, car, hit, nullptr, plays);
  EXPECT_TRUE(plays.empty());

  // A crash the mix takes up is heard at once; without the hook's yes it cools like the rest.
  plays.clear();
  const std::vector<Contact> crash = {{"WALL", {0, 0, 2}, 8000.0f}};  // G = 80, past C's 60
  listener.contacts_crashing(0, car, crash, [] { return false; }, plays);
  EXPECT_TRUE(plays.empty());
  // The hook's yes lifts the cooldown for the impact alone: the two sweeteners are still cooling
  // and stay out of the list.
  listener.contacts_crashing(0, car, crash, [] { return true; }, plays);
  EXPECT_EQ(varieties(plays), std::vector<std::string>{"coll_front_heavy"});

  // Nothing for a weightless car or a hit of no strength.
  plays.clear();
  // Car 1 has played nothing yet in this test, and the two refusals come from the zero mass and
  // the zero strength.
  Car weightless = car;
  weightless.mass = 0.0f;
  listener.contacts_crashing(1, weightless, hit, nullptr, plays);
  listener.contacts_crashing(1, car, std::vector<Contact>{{"WALL", {0, 0, 2}, 0.0f}}, nullptr, plays);
  EXPECT_TRUE(plays.empty());
}

TEST(CollisionListener, APlayBelowMinus42DecibelsIsDropped) {
  // Works on a copy, since the standard bank is shared and const; the lower min_vol lets a weak
  // hit come out below the -42 dB cut.
  Bank bank = *standard_bank();
  bank.infos["FrontBackLight"].min_vol = -48.0f;
  Listener listener(std::make_shared<const Bank>(bank));
  std::vector<Play> plays;
  listener.contacts_crashing(0, car_at_rest(), std::vector<Contact>{{"WALL", {0, 0, 2}, 150.0f}}, nullptr, plays);
  EXPECT_TRUE(plays.empty());  // G = 1.5: -46.7 dB
  // No tick separates the two calls, so this also shows that a dropped play does not start a
  // cooldown that would silence the next hit.
  listener.contacts_crashing(0, car_at_rest(), std::vector<Contact>{{"WALL", {0, 0, 2}, 1400.0f}}, nullptr, plays);
  EXPECT_EQ(varieties(plays), std::vector<std::string>{"coll_front_light"});  // G = 14: past -42
}

TEST(CollisionListener, SideAndRoofHitsResetTheAirTimeFrontAndBackDoNot) {
  struct Case {
    Vec3 hit;
    bool lands;
  };
  for (const Case c : {Case{{0, 0, 2}, true}, Case{{0, 0, -2}, true}, Case{{2, 0, 0.5f}, false},
                       Case{{0, 0.5f, 1}, false}}) {
    Listener listener(standard_bank());
    const Car car = car_at_rest();
    std::vector<Play> plays;
    // The first airborne call does not count towards the accumulated time, so 40 calls leave 39 x
    // 0.016 = 0.624 s, enough for a landing to be heard unless the hit resets it.
    for (int k = 0; k < 40; ++k) listener.landing(0, car, true, nullptr, plays, 0.016f);
    listener.contacts_crashing(0, car, std::vector<Contact>{{"WALL", c.hit, 200.0f}}, nullptr, plays);
    // Removes the play of the hit itself, so that what is left afterwards can come from the
    // landing alone.
    plays.clear();
    listener.landing(0, car, false, nullptr, plays, 0.016f);
    EXPECT_EQ(varieties(plays), c.lands ? std::vector<std::string>{"coll_bottom"} : std::vector<std::string>{})
        << c.hit[0] << " " << c.hit[1] << " " << c.hit[2];
  }
}

TEST(CollisionListener, LandingPlaysTheBottomHitWithTheAirTime) {
  Listener listener(standard_bank());
  const Car car = car_at_rest(false);
  std::vector<Play> plays;
  // 0.01 s on the first airborne tick, then the time accumulated from 0.
  for (int k = 0; k < 41; ++k) listener.landing(3, car, true, nullptr, plays, 0.016f);
  // The first call with the car no longer airborne is what triggers the bottom hit.
  listener.landing(3, car, false, nullptr, plays, 0.016f);
  ASSERT_EQ(plays.size(), 1u);
  EXPECT_EQ(plays[0].variety, "coll_bottom");
  EXPECT_EQ(plays[0].group, opponent_group);
  // Air time 40 x 0.016 = 0.64 s along 0.2..1: level -30 + 30 x 0.55.
  EXPECT_NEAR(plays[0].level, -30.0f + 30.0f * (0.64f - 0.2f) / 0.8f, 1e-4f);
  plays.clear();
  // The landing used up the air time, so staying on the ground plays nothing more.
  listener.landing(3, car, false, nullptr, plays, 0.016f);
  EXPECT_TRUE(plays.empty());
}

TEST(CollisionListener, AScrapeBuildsAlongAWallAndHalvesWithoutContact) {
  Listener listener(standard_bank());
  const Car sliding = car_at_rest(true, {0, 0, 10});
  std::vector<Play> plays;
  // The contact is at the car's side while the car moves at 10 along its heading, which is what
  // makes this a scrape and not just a hit.
  const std::vector<Contact> rub = {{"WALL", {2, 0, 0.5f}, 2000.0f}};
  // Intensity grows per call, not per second: six calls without a tick between them bring it to
  // the 0.5 expected below.
  for (int k = 0; k < 6; ++k) listener.contacts_crashing(0, sliding, rub, nullptr, plays);
  ASSERT_TRUE(listener.scrapes()[0]);
  EXPECT_EQ(listener.scrapes()[0]->info, "ScrapeWall");
  EXPECT_FLOAT_EQ(listener.scrapes()[0]->intensity, 0.5f);
  EXPECT_EQ(listener.scrapes()[0]->offset, (Vec3{1.5f, 0, 0}));  // side 0: beside the car

  Car apart = sliding;
  // Without contact each scrape_frame halves the intensity, so the first one takes 0.5 to 0.25.
  apart.touching = false;
  const auto loop = listener.scrape_frame(0, apart);
  ASSERT_TRUE(loop);
  EXPECT_EQ(loop->variety, "scrape_wall");
  EXPECT_FLOAT_EQ(listener.scrapes()[0]->intensity, 0.25f);
  EXPECT_GE(loop->level, -48.0f);
  EXPECT_LE(loop->level, 0.0f);
  // Faded to 0.1 or less, the loop is held at -48 dB and never removed.
  for (int k = 0; k < 2; ++k) listener.scrape_frame(0, apart);
  // The two frames before this one took the intensity from 0.25 to 0.125 and 0.0625, already under
  // 0.1, so this frame still returns a loop, but at the floor level.
  const auto faded = listener.scrape_frame(0, apart);
  ASSERT_TRUE(faded);
  EXPECT_EQ(faded->level, -48.0f);
  // Car 1 never scraped, so there is no loop to return, unlike a faded one.
  EXPECT_FALSE(listener.scrape_frame(1, apart));
}

TEST(CollisionListener, GlassAndBodyKnocks) {
  Listener listener(standard_bank());
  const Car car = car_at_rest();
  std::vector<Play> plays;
  // The flag chooses between smash (true) and crack (false), and the index sets the position on
  // the car; index 6 yields no play.
  listener.glass(car, 3, true, plays);
  listener.glass(car, 1, false, plays);
  listener.glass(car, 6, true, plays);
  EXPECT_EQ(varieties(plays), (std::vector<std::string>{"glass_smash", "glass_crack"}));
  EXPECT_EQ(plays[0].position, (Vec3{0, 0.5f, 1}));
  EXPECT_EQ(plays[1].position, (Vec3{-1, 0.5f, -1}));

  plays.clear();
  // The first call sets the reference that the next is measured against, and plays nothing itself.
  listener.displacement(car, {0, 0, 0}, plays);
  listener.displacement(car, {3, 0, 5}, plays);  // yaw change 5, pitch change 3
  EXPECT_EQ(varieties(plays), (std::vector<std::string>{"knock_yaw", "knock_pitch"}));
  EXPECT_EQ(plays[0].group, displacement_group);
}

TEST(CollisionListener, CooledPlaysAtTheOriginOnceUntilTheVarietyCools) {
  Listener listener(standard_bank());
  const auto first = listener.cooled("SuspUp", displacement_group, 100.0f);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->position, (Vec3{}));
  EXPECT_FALSE(listener.cooled("SuspUp", displacement_group, 100.0f));
  // 20 x 0.016 = 0.32 s is enough for this variety to cool down.
  for (int k = 0; k < 20; ++k) listener.tick(0.016f);
  EXPECT_TRUE(listener.cooled("SuspUp", displacement_group, 100.0f));
  // An unknown info name gives an empty result, not an error.
  EXPECT_FALSE(listener.cooled("NoSuchInfo", displacement_group, 100.0f));
}

}  // namespace
}  // namespace quor_tools::collision_audio
