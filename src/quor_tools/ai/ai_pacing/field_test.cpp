#include "quor_tools/ai/ai_pacing/field.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "quor_tools/testing/race_lines.hpp"

namespace quor_tools::ai_pacing {
namespace {

namespace ai = quor_formats::ai;
using ai_driver::AiDriver;
using ai_driver::Line;
using source_vehicle::Vec4;

// A car with a pose and velocity set from outside; the other readings are empty. The pose's fourth
// row holds the position, which is the part the field reads.
class Car final : public source_vehicle::CarRuntime {
 public:
  source_vehicle::Pose pose_{};
  Vec4 velocity_{};

  source_vehicle::Pose pose() const override { return pose_; }
  Vec4 velocity() const override { return velocity_; }
  Vec4 angular_velocity() const override { return {}; }
  source_vehicle::VehicleState vehicle_state() const override { return {}; }
};

// The shared world: records what the field writes into each car.
class World final : public source_vehicle::FieldRuntime {
 public:
  std::vector<Car> cars_;
  std::vector<std::optional<Output>> written;

  std::size_t cars() const override { return cars_.size(); }
  const source_vehicle::CarRuntime& car(std::size_t index) const override { return cars_.at(index); }
  Vec3 obstruction(std::size_t) const override { return {}; }
  // `at` throws on an index out of range, so `written` must have been sized by `place` before the
  // field ticks.
  void write_pacing(std::size_t index, float power, const std::array<float, 4>& grip) override {
    written.at(index) = Output{grip, power};
  }
};

// Cars driving round a 1000 m square at their own speeds, the player first.
struct Race {
  Line line = *Line::make(test::square_loop(250.0f, 25));
  std::vector<float> start;
  std::vector<float> speeds;
  std::vector<float> arcs;
  std::vector<float> offsets;  // lateral, along the line's normal
  World world;
  // Car 0 is the player and has no driver, so the driver of car k sits at k - 1.
  std::vector<AiDriver> drivers;
  std::array<bool, 32> flags{};

  Race(std::vector<float> start_arcs, std::vector<float> car_speeds)
      : start(std::move(start_arcs)), speeds(std::move(car_speeds)) {
    world.cars_.resize(start.size());
    offsets.assign(start.size(), 0.0f);
    ai_driver::Parameters p;
    p.racingGripMultiplier = 1.0f;
    // Three different grips, so that a test can tell from the factor which mistake was applied.
    p.mistakeEntrySpinRearGrip = 0.5f;
    p.mistakePowerSpinRearGrip = 0.6f;
    p.mistakeBrakeLockGrip = 0.7f;
    for (std::size_t k = 1; k < start.size(); ++k) drivers.push_back(AiDriver::make(p, ai_seed(k)));
    flags.fill(true);
    restart();
  }
  static std::uint32_t ai_seed(std::size_t k) { return 24301 + static_cast<std::uint32_t>(k); }

  // Puts the cars back on their start arcs with the present offsets. It touches neither a field
  // nor the drivers, and it must be called after changing `offsets`, since the constructor has
  // already placed the cars.
  void restart() {
    arcs = start;
    place();
  }
  void place() {
    // Cleared on each placement, so after a tick the list shows just what that tick wrote.
    world.written.assign(arcs.size(), std::nullopt);
    for (std::size_t k = 0; k < arcs.size(); ++k) {
      // The arcs are not wrapped here: after a lap they are past 1000, and `line.at` is given them
      // as they are.
      const auto sample = line.at(arcs[k]);
      const float o = offsets[k];
      world.cars_[k].pose_[3] = {sample.position[0] + o * sample.normal[0], sample.position[1],
                                 sample.position[2] + o * sample.normal[2], 1.0f};
      world.cars_[k].velocity_ = {sample.direction[0] * speeds[k], 0.0f, sample.direction[2] * speeds[k], 0.0f};
    }
  }
  std::vector<Vec3> positions() const {
    std::vector<Vec3> out;
    for (const Car& c : world.cars_) out.push_back({c.pose_[3][0], c.pose_[3][1], c.pose_[3][2]});
    return out;
  }
  // The race starts at arc 0, runs over 3 laps and has a fixed seed. Call it while the cars stand
  // where they should start, because the positions are taken at this moment.
  Field field(Data data, std::size_t reference = 0) {
    auto made = Field::make(std::move(data), line, line.at(0.0f).position, positions(), 3, reference, 24301);
    EXPECT_TRUE(made) << made.error();
    return std::move(*made);
  }
  std::vector<std::optional<Output>> tick(Field& field, float dt = 0.016f) {
    // Cars move before the field looks at them, so the first tick already sees them `speeds * dt`
    // beyond their start.
    for (std::size_t k = 0; k < arcs.size(); ++k) arcs[k] += speeds[k] * dt;
    place();
    auto out = field.tick_with_player(line, world.cars_[0], world, drivers,
                                      std::span<const bool>(flags.data(), arcs.size()), dt);
    EXPECT_TRUE(out) << out.error();
    return out ? std::move(*out) : std::vector<std::optional<Output>>{};
  }
};

Data data_without_events() {
  Data d;
  // Only the catch-up is named; the tests that expect events rely on the choreographer and the
  // mistakes being on with these settings.
  d.settings = *Settings::parse("catchup=off");
  return d;
}

// `kind` is the number of the mistake as the field's switch reads it: 2 is late, 4 is spin and 6
// is lock. With the default `min_speed` of 0 the event starts on the tick after it fires.
ai::Event mistake(std::string name, std::size_t kind, float timeout, float min_speed = 0.0f) {
  ai::Event e;
  e.name = std::move(name);
  e.kind = ai::Mistake{kind, timeout};
  e.min_speed = min_speed;
  return e;
}

// The window of 1000 m either way covers the gaps in these small races, and the high event count
// keeps the limit out of play, so a test narrows just what it is about.
ai::Trigger trigger(std::string name, std::vector<std::size_t> events) {
  ai::Trigger t;
  t.name = std::move(name);
  t.events = std::move(events);
  t.min_distance_ahead = -1000.0f;
  t.max_distance_ahead = 1000.0f;
  t.max_events = 100;
  return t;
}

TEST(AiPacingField, RaceDistancesPlacesAndCatchUpPower) {
  // The player at the start line, car 1 80 m ahead, car 2 15 m behind the line, car 3 ahead
  // but without a driver.
  Race race({0.0f, 80.0f, 985.0f, 500.0f}, {30.0f, 30.0f, 30.0f, 30.0f});
  // Drops the driver of car 3 while the car stays in the world.
  race.drivers.pop_back();
  Data data = data_without_events();
  ai::CatchUp c;
  c.enabled = true;
  // With the player as reference and all cars equally fast, the gaps hold. Car 1 is (80 - 20) /
  // 200 = 0.3 along the first ramp; car 2 is (15 - 5) / 100 = 0.1 along the reverse ramp, which
  // gives 1.1.
  c.minDistance = 20.0f;
  c.maxDistance = 220.0f;
  c.powerAtMinDistance = 1.0f;
  c.powerAtMaxDistance = 0.5f;
  c.reverseEnabled = true;
  c.reverseMinDistance = 5.0f;
  c.reverseMaxDistance = 105.0f;
  c.reversePowerAtMaxDistance = 2.0f;
  // Below zero because car 2 starts behind the line, at -15 m.
  c.minRaceDistance = -100.0f;
  data.catch_up = c;
  data.settings.catchup = "test";
  Field field = race.field(data);
  EXPECT_EQ(field.cars()[1].race_distance, 80.0);
  EXPECT_EQ(field.cars()[2].race_distance, -15.0);
  // Car 3 leads at 500 m, then come car 1 at 80, the player at 0 and car 2 at -15, which is place
  // 3 counted from 0.
  EXPECT_EQ(field.cars()[2].place, 3u);

  // No event or assist is active, so the grip factor is 1 and these wheel grips must come out
  // unchanged.
  race.drivers[0].wheel_grip = {1.0f, 1.0f, 0.5f, 0.5f};
  const auto out = race.tick(field);
  ASSERT_EQ(out.size(), 4u);
  EXPECT_FALSE(out[0]);  // the reference car
  EXPECT_FALSE(out[3]);  // no driver
  ASSERT_TRUE(out[1] && out[2]);
  // Car 1 is 80 m ahead: 0.3 of the way down the ramp.
  EXPECT_FLOAT_EQ(out[1]->power, 1.0f - 0.3f * 0.5f);
  EXPECT_EQ(out[1]->grip, (std::array<float, 4>{1.0f, 1.0f, 0.5f, 0.5f}));
  // Car 2 is 15 m behind: the reverse ramp.
  EXPECT_FLOAT_EQ(out[2]->power, 1.1f);
  EXPECT_EQ(race.world.written[1], out[1]);
  EXPECT_FALSE(race.world.written[3]);
  EXPECT_EQ(race.drivers[0].pace_ratio, 1.0f);

  // A car whose flag is off gets nothing; distances grow past a lap.
  race.flags[2] = false;
  std::vector<std::optional<Output>> last;
  // With the tick above this makes 2101 ticks, or about 1008 m at 30 m/s, so car 1 ends near 1088
  // m and has crossed the start line.
  for (int t = 0; t < 2100; ++t) last = race.tick(field);
  EXPECT_FALSE(last[2]);
  EXPECT_GT(field.cars()[1].race_distance, 1000.0);
  EXPECT_NEAR(field.cars()[1].race_distance, 80.0 + 30.0 * 0.016 * 2101, 0.5);
  // A car without a driver is still followed and ranked.
  EXPECT_EQ(field.cars()[3].place, 0u);
}

TEST(AiPacingField, EventsSetThePacingValuesOfTheirCars) {
  Race race({0.0f, 40.0f, 60.0f, 80.0f}, {30.0f, 30.0f, 30.0f, 30.0f});
  Data data = data_without_events();
  ai::Choreographer& c = data.choreographer;
  // Without spacing the triggers can fire in the same tick; any spacing above 0 would let just the
  // first one through.
  c.event_spacing = 0.0f;
  c.events = {mistake("late", 2, 0.5f), mistake("lock", 6, 0.5f), {}, {}};
  c.events[2].name = "tyre";
  c.events[2].kind = ai::BlowTyre{};
  c.events[3].name = "engine";
  // The radiator's damage comes first and the engine's second, as the text expected further down
  // shows.
  c.events[3].kind = ai::BlowEngine{0.25f, 0.5f};
  c.events[3].min_speed = 40.0f;  // faster than the car drives
  c.events[3].state_time_limit = 0.1f;
  c.triggers = {trigger("first", {0}), trigger("second", {1}), trigger("third", {2}), trigger("fourth", {3})};
  for (auto& t : c.triggers) t.max_events = 1;
  c.triggers[3].use_time_limit = true;
  // Each trigger on its own car.
  for (std::size_t k = 0; k < 4; ++k) c.triggers[k].positions = {{static_cast<std::int32_t>(2 - k), 1.0f}};
  c.triggers[3].positions = {{-1, 1.0f}};  // the last place: the player, never a candidate
  c.triggers[3].min_distance_ahead = -1000.0f;
  Field field = race.field(data);

  race.tick(field);
  EXPECT_TRUE(field.events().empty());  // fired, waiting for the next tick to start
  const auto out = race.tick(field);
  // The fourth trigger asks for the last place, held by the reference car, so it does not fire.
  ASSERT_EQ(field.events().size(), 3u);
  // Places: car 3 leads, then cars 2 and 1, the player last.
  EXPECT_EQ(field.events()[0], "event=late car=1 trigger=first state=started");
  EXPECT_EQ(field.events()[1], "event=lock car=2 trigger=second state=started");
  EXPECT_TRUE(field.events()[2].starts_with("event=tyre car=3 trigger=third state=started wheel=")) << field.events()[2];
  EXPECT_EQ(race.drivers[0].pace_ratio, 0.0f);
  EXPECT_FLOAT_EQ(out[2]->grip[0], 0.7f);
  // The wheel is drawn at random, so the test reads it from the last character of the text.
  const std::size_t wheel = static_cast<std::size_t>(field.events()[2].back() - '0');
  ASSERT_LT(wheel, 4u);
  EXPECT_EQ(race.drivers[2].wheel_lost[wheel], 1);
  EXPECT_EQ(race.drivers[2].retire, 1);

  // 40 ticks are 0.64 s, more than the 0.5 s both mistakes last. One event per trigger keeps them
  // from firing again, so the count stays at five.
  for (int t = 0; t < 40; ++t) race.tick(field);
  EXPECT_EQ(field.events()[3], "event=late car=1 trigger=first state=ended");
  EXPECT_EQ(field.events()[4], "event=lock car=2 trigger=second state=ended");
  EXPECT_EQ(race.drivers[0].pace_ratio, 1.0f);
  EXPECT_EQ(race.drivers[2].retire, 1);  // a blown tyre lasts the race
  EXPECT_EQ(field.events().size(), 5u);

  // The engine event waits for a speed the car never reaches and is aborted after its limit.
  c.triggers[3].positions = {};
  c.triggers[3].min_distance_ahead = -1000.0f;
  Race engine({0.0f, 40.0f}, {30.0f, 30.0f});
  Data only_engine = data;
  only_engine.choreographer.triggers = {only_engine.choreographer.triggers[3]};
  only_engine.choreographer.triggers[0].positions = {};
  Field blown = engine.field(only_engine);
  // The event fires on the first tick and has waited 7 * 0.016 = 0.112 s on the eighth, past its
  // limit of 0.1 s. The remaining ticks show that the one allowed event is used up even though it
  // was aborted.
  for (int t = 0; t < 12; ++t) engine.tick(blown);
  ASSERT_EQ(blown.events().size(), 1u);
  EXPECT_EQ(blown.events()[0], "event=engine car=1 aborted");
  // Fast enough, it starts: the car's power drops and it retires.
  only_engine.choreographer.events[3].min_speed = 0.0f;
  // A new field starts from where the cars stand now; they are still 40 m apart.
  Field fast = engine.field(only_engine);
  engine.tick(fast);
  const auto powered = engine.tick(fast);
  EXPECT_EQ(fast.events()[0], "event=engine car=1 trigger=fourth state=started engine=0.5 radiator=0.25");
  // An engine damage of 0.5 leaves half the power. The damage ratio is also 0.5, the larger of 0.5
  // and 0.25.
  EXPECT_EQ(powered[1]->power, 0.5f);
  EXPECT_EQ(engine.drivers[0].damage_ratio, 0.5f);
  EXPECT_EQ(engine.drivers[0].retire, 1);
}

TEST(AiPacingField, TheManagersRaceStartYieldingAndGripOffTheLine) {
  Data data = data_without_events();
  ai::Manager& m = data.choreographer.manager;
  m.enable = true;
  m.race_start_distance_1 = 0.0f;
  m.race_start_distance_2 = 200.0f;
  m.race_start_factor_1 = 1.3f;
  m.race_start_factor_2 = 1.0f;
  m.lapping_yield_distance = 50.0f;
  m.min_curve_offline = 0.01f;
  m.min_distance_offline = 0.25f;
  m.max_distance_offline = 0.5f;
  m.max_assist_inside = 0.2f;
  m.max_assist_outside = 0.1f;

  // Cars 1 and 2 a few metres before a corner of the square, outside and inside of it, far
  // enough off the line for the whole assist; car 3 on a straight, off the line.
  Race race({0.0f, 245.0f, 245.0f, 100.0f}, {0.0f, 0.0f, 0.0f, 0.0f});
  race.offsets = {0.0f, 2.0f, -2.0f, 2.0f};
  race.restart();
  Field field = race.field(data);
  auto out = race.tick(field);
  // At an offset of 2 m, beyond the 0.5 m maximum, the assist is full. On this loop a positive
  // offset lies on the outside of the corner, so car 1 gets 1.1 and car 2 gets 1.2.
  EXPECT_FLOAT_EQ(out[1]->grip[0], 1.1f);
  EXPECT_FLOAT_EQ(out[2]->grip[0], 1.2f);
  EXPECT_EQ(out[3]->grip[0], 1.0f);
  // Car 3 is at 100 m, halfway through the 200 m of the race start, which gives 1.15.
  EXPECT_FLOAT_EQ(race.drivers[2].pace_ratio, 1.3f - 0.5f * 0.3f);
  EXPECT_FLOAT_EQ(race.drivers[0].pace_ratio, 1.0f);  // beyond the race start
  EXPECT_EQ(race.drivers[0].let_pass, 0);

  // The player laps car 1: once half a lap or more up and within 50 m behind, car 1 yields.
  Race lapping({0.0f, 100.0f}, {60.0f, 20.0f});
  Field yielding = lapping.field(data);
  int first_yield = -1;
  // 1800 ticks are 28.8 s, enough for the 26.25 s worked out below.
  for (int t = 0; t < 1800 && first_yield < 0; ++t) {
    lapping.tick(yielding);
    if (lapping.drivers[0].let_pass) first_yield = t;
  }
  // 40 m/s faster from 100 m behind: 50 m short of lapping after (1100 - 50) / 40 s.
  EXPECT_NEAR(first_yield * 0.016, (1100.0 - 50.0) / 40.0, 0.05);
  data.choreographer.manager.enable = false;
  Race off({0.0f, 245.0f}, {0.0f, 0.0f});
  off.offsets = {0.0f, 2.0f};
  off.restart();
  Field plain = off.field(data);
  EXPECT_EQ(off.tick(plain)[1]->grip[0], 1.0f);
}

TEST(AiPacingField, MistakesStayOutWhenTheSettingsTurnThemOff) {
  Race race({0.0f, 40.0f}, {30.0f, 30.0f});
  Data data = data_without_events();
  data.settings.mistakes = false;
  data.choreographer.event_spacing = 0.0f;
  data.choreographer.events = {mistake("late", 2, 0.5f)};
  data.choreographer.triggers = {trigger("t", {0})};
  Field field = race.field(data);
  // A mistake with no minimum speed would start on the second tick, so 100 ticks leave ample room
  // for one to show. The trigger's only event is a mistake, which leaves it nothing to start.
  for (int t = 0; t < 100; ++t) race.tick(field);
  EXPECT_TRUE(field.events().empty());
  // The second half turns mistakes back on and the choreographer off, so that this switch alone
  // must keep the events out.
  data.settings.mistakes = true;
  data.settings.choreographer = false;
  Field off = race.field(data);
  for (int t = 0; t < 100; ++t) race.tick(off);
  EXPECT_TRUE(off.events().empty());
}

// A field whose choreographer fires often: mistakes ahead of and behind the player, blown
// tyres at the back, a conveyer belt at the start, the manager's yielding and race start.
Data busy() {
  Data d = data_without_events();
  ai::Choreographer& c = d.choreographer;
  c.event_spacing = 0.5f;
  c.manager.enable = true;
  c.manager.race_start_distance_1 = 0.0f;
  c.manager.race_start_distance_2 = 400.0f;
  c.manager.race_start_factor_1 = 1.3f;
  c.manager.lapping_yield_distance = 50.0f;
  c.conveyer_belt.present = true;
  c.conveyer_belt.min_grid_size = 10;
  // Places count from 0, so the car moved forwards aims for the second to the fourth place.
  c.conveyer_belt.min_forwards_place = 1;
  c.conveyer_belt.max_forwards_place = 3;
  c.conveyer_belt.min_backwards_place = 6;
  c.conveyer_belt.max_backwards_place = 9;
  c.conveyer_belt.forwards_multiple = 1.2f;
  c.conveyer_belt.backwards_multiple = 0.8f;
  c.conveyer_belt.max_sleep_distance = 600.0f;
  c.events = {mistake("late", 2, 1.0f, 20.0f), mistake("spin", 4, 0.5f), {}, {}};
  c.events[2].name = "tyre";
  c.events[2].kind = ai::BlowTyre{};
  c.events[3].name = "engine";
  // A quarter of the power is lost here; the damage ratio follows the radiator's larger 0.5.
  c.events[3].kind = ai::BlowEngine{0.5f, 0.25f};
  c.triggers = {trigger("near", {0, 1}), trigger("back", {2}), trigger("late_race", {3})};
  c.triggers[0].chance = 0.6f;
  c.triggers[0].min_distance_ahead = -150.0f;
  c.triggers[0].max_distance_ahead = 150.0f;
  c.triggers[0].select_closest = true;
  // The last two places, each with half the trigger's own chance.
  c.triggers[1].positions = {{-1, 0.5f}, {-2, 0.5f}};
  c.triggers[1].max_events = 2;
  c.triggers[2].min_race_distance = 500.0f;
  c.triggers[2].chance = 0.3f;
  c.triggers[2].min_event_separation = 5.0f;
  return d;
}

std::vector<float> spread(std::size_t cars, float gap) {
  std::vector<float> out;
  // Car 0 stands on the line and each next car one gap further back: with 9 m the arcs are 0, 991,
  // 982 and so on. The outer fmod turns the first 1000 into 0.
  for (std::size_t k = 0; k < cars; ++k) out.push_back(std::fmod(1000.0f - gap * static_cast<float>(k), 1000.0f));
  return out;
}

TEST(AiPacingField, AfterResetTheSameSeedRepeatsTheRace) {
  std::vector<float> speeds;
  // 7 and 12 share no factor, so the twelve cars get twelve different speeds from 28 to 39 m/s.
  // The field mixes, and places and gaps change all the time.
  for (std::size_t k = 0; k < 12; ++k) speeds.push_back(28.0f + static_cast<float>((k * 7) % 12));
  Race race(spread(12, 9.0f), speeds);
  Field field = race.field(busy());
  std::vector<std::vector<std::optional<Output>>> first;
  for (int t = 0; t < 2000; ++t) first.push_back(race.tick(field));
  const std::vector<std::string> texts = field.events();
  // Makes sure enough happened in these 32 s for the comparison below to mean something.
  ASSERT_GE(texts.size(), 8u);
  EXPECT_TRUE(std::ranges::any_of(texts, [](const std::string& s) { return s.starts_with("conveyor car="); }));
  EXPECT_TRUE(std::ranges::any_of(texts, [](const std::string& s) { return s.starts_with("event=late"); }));
  EXPECT_TRUE(std::ranges::any_of(texts, [](const std::string& s) { return s.ends_with("state=ended"); }));

  // Three separate states have to go back together: the field's, the cars' positions and the
  // drivers'. Leaving one out would make the second run differ.
  field.reset();
  race.restart();
  for (auto& d : race.drivers) d.reset();
  EXPECT_TRUE(field.events().empty());
  // Compares exactly, without tolerance, and stops at the first tick that differs, whose number it
  // prints.
  for (int t = 0; t < 2000; ++t) ASSERT_EQ(race.tick(field), first[static_cast<std::size_t>(t)]) << t;
  EXPECT_EQ(field.events(), texts);

  // Another seed draws another race.
  race.restart();
  for (auto& d : race.drivers) d.reset();
  // Same data, laps and reference as before; only the seed differs, so a changed list of texts
  // comes from the draws.
  auto other = Field::make(busy(), race.line, race.line.at(0.0f).position, race.positions(), 3, 0, 7);
  ASSERT_TRUE(other);
  for (int t = 0; t < 2000; ++t) race.tick(*other);
  EXPECT_NE(other->events(), texts);
}

TEST(AiPacingField, ThePowerFactorStaysWithinItsBoundsWhateverTheConfiguration) {
  // A fixed seed keeps the 300 random rounds the same from run to run, so a failing round number
  // can be looked up again.
  std::mt19937 random(12345);
  std::uniform_real_distribution<float> wide(-50.0f, 50.0f);
  std::uniform_real_distribution<float> distance(-300.0f, 300.0f);
  std::bernoulli_distribution coin(0.5);
  for (int round = 0; round < 300; ++round) {
    // The shift by 1000 before fmod keeps the arcs from going negative: -200 becomes 800 and 300
    // stays 300.
    Race race({0.0f, std::fmod(1000.0f + distance(random), 1000.0f), std::fmod(1000.0f + distance(random), 1000.0f)},
              {20.0f, std::fabs(wide(random)), std::fabs(wide(random))});
    Data data = busy();
    ai::CatchUp c;
    c.enabled = coin(random);
    c.reverseEnabled = coin(random);
    c.playerCatchup = coin(random);
    c.useLeadForMaxDistance = coin(random);
    c.minDistance = distance(random);
    // Half of the rounds on average make both distances equal, a ramp of zero width, which is
    // where a division by zero would show.
    c.maxDistance = coin(random) ? c.minDistance : distance(random);
    c.reverseMinDistance = distance(random);
    c.reverseMaxDistance = distance(random);
    // Powers from -50 to 50 lie far outside the allowed range, so the clamp has to do its work.
    c.powerAtMinDistance = wide(random);
    c.powerAtMaxDistance = wide(random);
    c.reversePowerAtMinDistance = wide(random);
    c.reversePowerAtMaxDistance = wide(random);
    c.minSpeed = std::fabs(wide(random)) / 5.0f;
    c.minRaceDistance = distance(random);
    data.catch_up = c;
    data.choreographer.conveyer_belt.min_grid_size = 2;
    data.choreographer.conveyer_belt.forwards_multiple = wide(random);
    data.choreographer.conveyer_belt.backwards_multiple = wide(random);
    data.choreographer.events[3].kind = ai::BlowEngine{0.0f, wide(random)};
    Field field = race.field(data);
    for (int t = 0; t < 60; ++t) {
      for (const auto& out : race.tick(field)) {
        if (!out) continue;
        // A NaN fails this comparison as well, so the pair of checks covers values that are not
        // numbers.
        ASSERT_GE(out->power, 0.1f) << round;
        ASSERT_LE(out->power, 2.0f) << round;
      }
    }
  }
}

TEST(AiPacingField, RefusesWhatDoesNotFit) {
  Race race({0.0f, 40.0f, 80.0f}, {30.0f, 30.0f, 30.0f});
  const Data data = data_without_events();
  EXPECT_EQ(Field::make(data, race.line, {}, {}, 1, 0, 1).error(), "pacing field needs at least one car");
  // Three cars have the indices 0 to 2, so 3 is the first one refused.
  EXPECT_EQ(Field::make(data, race.line, {}, race.positions(), 1, 3, 1).error(), "pacing reference car outside the field");
  Field field = race.field(data);
  const bool two[] = {true, true};
  EXPECT_EQ(field.tick_with_player(race.line, race.world.cars_[0], race.world, race.drivers, two, 0.016f).error(),
            "pacing flags shorter than the field");
  const bool three[] = {true, true, true};
  // The flags fit this time, which leaves the step of zero as the one thing wrong.
  EXPECT_EQ(field.tick_with_player(race.line, race.world.cars_[0], race.world, race.drivers, three, 0.0f).error(),
            "pacing tick needs a positive finite dt");
  // Done last because it changes the shared world: the field still has three cars and the world
  // now two.
  race.world.cars_.pop_back();
  EXPECT_EQ(field.tick_with_player(race.line, race.world.cars_[0], race.world, race.drivers, three, 0.016f).error(),
            "pacing field has 3 cars, the world 2");
}

}  // namespace
}  // namespace quor_tools::ai_pacing
