#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <numbers>
#include <vector>

#include "quor_tools/ai/ai_driver/brake_lines.hpp"
#include "quor_tools/ai/ai_driver/control_law.hpp"
#include "quor_tools/testing/ai_drivers.hpp"

namespace quor_tools::ai_driver {
namespace {

using test::driver_parameters;
using test::other_from;
using test::view_on;

const AiData& square() {
  static const AiData data = test::square_data();
  return data;
}

// --- output laws ---

struct Laws {
  AiDriver driver = AiDriver::make(driver_parameters(), 1);
  View view = view_on(square().line, 50.0f, 0.0f, 20.0f);
  Decision decision;
  Demands demands;

  Laws() {
    demands.speed = 20.0f;
    demands.target_speed = no_speed_limit;
  }
  source_vehicle::Controls tick() { return output_laws(driver, view, decision, demands, 0.016f); }
};

TEST(AiOutputLaws, SteeringReachesFullLockIn32TicksAtTwoPerSecond) {
  Laws laws;
  laws.demands.heading_error = 1.0f;  // far beyond the 0.5 rad lock
  int ticks = 0;
  while (laws.tick().steering < 1.0f && ticks < 100) ++ticks;
  EXPECT_EQ(ticks + 1, 32);
}

TEST(AiOutputLaws, FarBelowTheTargetTheThrottleOpensAtItsRiseRate) {
  Laws laws;
  laws.demands.target_speed = 40.0f;  // 20 m/s below, beyond thTargetSpeedBig
  EXPECT_FLOAT_EQ(laws.tick().throttle, 3.0f * 0.016f);
  for (int k = 0; k < 30; ++k) laws.tick();
  EXPECT_EQ(laws.tick().throttle, 1.0f);
}

TEST(AiOutputLaws, NearTheTargetTheThrottleHolds) {
  Laws laws;
  laws.driver.memory.throttle_out = 0.4f;
  for (const float above : {-0.9f, 0.0f, 1.0f}) {
    laws.demands.target_speed = 20.0f - above;
    EXPECT_FLOAT_EQ(laws.tick().throttle, 0.4f) << above;
  }
}

TEST(AiOutputLaws, EqualSlideLiftAnglesLiftNothing) {
  Laws laws;
  laws.driver.parameters.throttleSlideLiftStartAngle = 0.3f;
  laws.driver.parameters.throttleSlideLiftEndAngle = 0.3f;
  laws.driver.parameters.throttle_on_speed = 100.0f;
  laws.demands.target_speed = 40.0f;
  laws.demands.slip = 0.6f;
  EXPECT_EQ(laws.tick().throttle, 1.0f);
  // With an interval the same slip lifts to the floor.
  laws.driver.parameters.throttleSlideLiftEndAngle = 0.5f;
  laws.driver.parameters.throttle_off_speed = 100.0f;
  EXPECT_FLOAT_EQ(laws.tick().throttle, 0.3f);
}

TEST(AiOutputLaws, TheHandbrakeHoldsBelowOneMetrePerSecond) {
  Laws laws;
  laws.decision.hold_handbrake = true;
  laws.demands.speed = 0.9f;
  EXPECT_TRUE(laws.tick().handbrake);
  laws.demands.speed = 1.0f;
  EXPECT_FALSE(laws.tick().handbrake);
  laws.decision.hold_handbrake = false;
  laws.demands.speed = 0.5f;
  EXPECT_FALSE(laws.tick().handbrake);
}

TEST(AiOutputLaws, ASpinningCarBrakesFully) {
  Laws laws;
  laws.driver.parameters.brake_on_speed = 100.0f;
  laws.demands.slip = std::numbers::pi_v<float> / 2.0f + 0.01f;
  EXPECT_EQ(laws.tick().brake, 1.0f);
  // Reversing on purpose is not spinning.
  Laws backing;
  backing.driver.parameters.brake_on_speed = 100.0f;
  backing.decision.reverse = true;
  backing.demands.slip = laws.demands.slip;
  // Backing in reverse, the brake demand is on the throttle pedal.
  backing.view.reverse_gear = true;
  EXPECT_EQ(backing.tick().throttle, 0.0f);
}

TEST(AiOutputLaws, BackingAwayDrivesOnTheBrakePedalAndBrakesOnTheThrottle) {
  Laws forward;
  forward.demands.target_speed = 40.0f;
  Laws backing;
  backing.demands.target_speed = 40.0f;
  backing.decision.reverse = true;
  backing.view.reverse_gear = true;
  for (int k = 0; k < 10; ++k) {
    const auto f = forward.tick();
    const auto b = backing.tick();
    EXPECT_GT(b.brake, 0.0f) << k;
    EXPECT_EQ(b.brake, f.throttle) << k;
    EXPECT_EQ(b.throttle, f.brake) << k;
    EXPECT_EQ(b.steering, -f.steering) << k;
  }
  // Braking while backing is on the throttle pedal.
  backing.driver.parameters.brake_on_speed = 100.0f;
  backing.decision.full_brake = true;
  EXPECT_EQ(backing.tick().throttle, 1.0f);
}

TEST(AiOutputLaws, TheCarStopsOnTheOtherPedalUntilTheGearboxTurnsRound) {
  struct Case {
    bool reverse;
    bool reverse_gear;
    bool full_brake;
    float throttle;  // > 0 or 0
    float brake;
  };
  // Drive demand alone (no brake), or the brake alone, in every pairing of wish and gear.
  const std::array<Case, 6> cases{{{true, false, false, 0.0f, 1.0f},
                                   {true, false, true, 0.0f, 1.0f},
                                   {false, true, false, 1.0f, 0.0f},
                                   {false, true, true, 1.0f, 0.0f},
                                   {false, false, false, 1.0f, 0.0f},
                                   {false, false, true, 0.0f, 1.0f}}};
  for (const Case& c : cases) {
    Laws laws;
    laws.driver.parameters.throttle_on_speed = 100.0f;
    laws.driver.parameters.brake_on_speed = 100.0f;
    laws.demands.target_speed = 40.0f;
    laws.decision.reverse = c.reverse;
    laws.decision.full_brake = c.full_brake;
    laws.decision.throttle_limit = c.full_brake ? 0.0f : 1.0f;
    laws.view.reverse_gear = c.reverse_gear;
    const auto out = laws.tick();
    EXPECT_EQ(out.throttle, c.throttle) << c.reverse << c.reverse_gear << c.full_brake;
    EXPECT_EQ(out.brake, c.brake) << c.reverse << c.reverse_gear << c.full_brake;
  }
}

TEST(AiOutputLaws, TheBrakeCapLimitsTheRateLimitersTarget) {
  Laws laws;
  laws.driver.parameters.brake_on_speed = 100.0f;
  laws.decision.full_brake = true;
  laws.decision.brake_cap = 0.15f;
  EXPECT_FLOAT_EQ(laws.tick().brake, 0.15f);
}

TEST(AiOutputLaws, ARunningPowerSpinHoldsTheThrottleOpen) {
  Laws laws;
  laws.driver.parameters.throttle_on_speed = 100.0f;
  laws.demands.target_speed = 5.0f;  // far too fast: the speed control shuts the throttle
  EXPECT_EQ(laws.tick().throttle, 0.0f);
  auto& m = laws.driver.memory;
  m.mistake_active = 1;
  m.mistake_running_kind = 5;
  EXPECT_EQ(laws.tick().throttle, 1.0f);
}

TEST(AiOutputLaws, APowerSpinStartsInTheHoldWindowUnderPower) {
  Laws laws;
  auto& m = laws.driver.memory;
  m.mistake_armed = 1;
  m.mistake_kind = 5;
  m.throttle_out = 0.7f;
  laws.tick();
  EXPECT_EQ(m.mistake_active, 0u);  // not in the hold after a brake line
  laws.demands.hold_window = true;
  laws.tick();
  EXPECT_EQ(m.mistake_active, 1u);
  EXPECT_EQ(m.mistake_running_kind, 5);
  EXPECT_EQ(m.mistake_armed, 0u);
  EXPECT_EQ(m.mistake_time, 3.0f);
}

// --- brake lines and grip distances ---

AiData with_lines(std::vector<BrakeLine> lines) {
  AiData data = test::square_data();
  data.brake_lines = std::move(lines);
  return data;
}

TEST(AiBrakeLines, TheNearestValidLineAheadWins) {
  const quor_formats::ai::BrakeData valid{30.0f, 10.0f, 25.0f, 1.0f, 1.0f};
  const quor_formats::ai::BrakeData invalid{30.0f, 0.0f, 25.0f, 1.0f, 1.0f};
  // An invalid line nearer ahead is passed over while a valid one exists.
  EXPECT_EQ(next_brake_line(with_lines({{100.0f, invalid}, {300.0f, valid}}), 50.0f).first, 1u);
  // With only invalid lines every line counts.
  const auto only_invalid = next_brake_line(with_lines({{300.0f, invalid}, {100.0f, invalid}}), 50.0f);
  EXPECT_EQ(only_invalid.first, 1u);
  EXPECT_EQ(only_invalid.second, 50.0f);
  // A tie goes to the line listed first.
  EXPECT_EQ(next_brake_line(with_lines({{100.0f, valid}, {100.0f, valid}}), 50.0f).first, 0u);
  // A line just behind the car on the closed loop is nearly a lap ahead.
  const auto behind = next_brake_line(with_lines({{100.0f, valid}}), 103.0f);
  EXPECT_EQ(behind.second, 797.0f);
}

TEST(AiBrakeLines, GripDistancesByGripAndSpeed) {
  const auto tables = test::grip_tables(1.0f);
  for (const float grip : {0.5f, 1.0f, 1.2f, 3.0f}) EXPECT_EQ(grip_distance(tables, grip, 0.0f), 0.0f) << grip;
  EXPECT_EQ(grip_distance(tables, 0.5f, 30.0f), 56.0f);  // below every table: the lowest alone
  EXPECT_EQ(grip_distance(tables, 3.0f, 30.0f), 45.0f);  // above every table: the highest alone
  EXPECT_FLOAT_EQ(grip_distance(tables, 1.25f, 30.0f), 50.5f);
  EXPECT_FLOAT_EQ(grip_distance(tables, 0.5f, 5.0f), 5.0f);    // towards (0, 0) below the first point
  EXPECT_FLOAT_EQ(grip_distance(tables, 0.5f, 20.0f), 33.0f);  // between points
  EXPECT_FLOAT_EQ(grip_distance(tables, 0.5f, 90.0f), 344.0f); // the last slope carries on
  EXPECT_EQ(grip_distance(tables, 0.5f, std::numeric_limits<float>::quiet_NaN()), 0.0f);
  EXPECT_EQ(grip_distance(tables, 0.5f, -3.0f), 0.0f);
}

TEST(AiLine, BeforeTheStartWithoutAStartLineNothingShifts) {
  const AiData& data = square();
  ASSERT_FALSE(data.start);
  AiDriver before = AiDriver::make(driver_parameters(), 7);
  AiDriver after = before;
  before.race_fraction = -0.5f;
  after.race_fraction = 0.5f;
  for (AiDriver* d : {&before, &after}) {
    d->memory.target_offset = 1.5f;
    d->memory.near_offset = 1.5f;
  }
  const View view = view_on(data.line, 50.0f, 1.5f, 20.0f);
  for (int k = 0; k < 20; ++k) {
    EXPECT_EQ(before.controls(data, view, {}, 0.016f), after.controls(data, view, {}, 0.016f));
  }
  EXPECT_EQ(before.line_variant, 0);
  EXPECT_EQ(before.memory, after.memory);
}

TEST(AiLine, SwitchingToTheStartLineKeepsTheWantedPointInPlace) {
  AiData data = test::square_data();
  // The start line runs a metre to the right of the main line.
  auto track = test::square_loop(200.0f, 20);
  for (auto& gate : track.gates) {
    gate.normal[0] = -gate.normal[0];
    gate.normal[2] = -gate.normal[2];
    gate.position[0] += gate.normal[0];
    gate.position[2] += gate.normal[2];
  }
  data.start = std::make_unique<AiData>(test::square_data());
  data.start->line = *Line::make(track);
  AiDriver d = AiDriver::make(driver_parameters(), 7);
  d.race_fraction = -0.1f;
  d.memory.target_offset = 1.0f;
  d.memory.near_offset = 1.0f;
  d.memory.random_offset = 1.0f;
  d.controls(data, view_on(data.line, 50.0f, 1.0f, 20.0f), {}, 0.016f);
  EXPECT_EQ(d.line_variant, 1);
  EXPECT_NEAR(d.memory.target_offset, 0.0f, 1e-4f);
  EXPECT_NEAR(d.memory.random_offset, 0.0f, 1e-4f);
  // Across the start line the main line takes over again, shifting back.
  d.race_fraction = 0.0f;
  d.controls(data, view_on(data.line, 50.3f, 1.0f, 20.0f), {}, 0.016f);
  EXPECT_EQ(d.line_variant, 0);
  EXPECT_NEAR(d.memory.random_offset, 1.0f, 1e-4f);
}

TEST(AiLine, TheCarSteersTowardsATargetOnItsRight) {
  const AiData& data = square();
  AiDriver d = AiDriver::make(driver_parameters(), 7);
  // Standing 2 m left of the line (negative offsets are to the left), the rabbit is to the right.
  const View view = view_on(data.line, 50.0f, -2.0f, 20.0f);
  d.memory.target_offset = 0.0f;
  d.memory.near_offset = 0.0f;
  EXPECT_GT(d.controls(data, view, {}, 0.016f).steering, 0.0f);
  EXPECT_GT(d.snapshot.heading_error, 0.0f);
}

// --- mistakes ---

TEST(AiMistakes, ArmedAfterEnoughLinesAndLapsingAfterAMinute) {
  const AiData& data = square();
  Parameters p = driver_parameters();
  p.generateMistakes = true;
  p.mistake_probability = 1.0f;
  p.mkNumBrakeLinesBeforeMistakes = 2;
  p.mistake_brake_late_factor = 2.0f;  // above every draw: always the late-braking kind
  AiDriver d = AiDriver::make(p, 11);
  // Slowly past one brake line after another, put 10 m before each in turn (the projection
  // hint forgotten, as the car jumps).
  std::size_t seen = 0;
  for (float arc : {190.0f, 390.0f, 590.0f}) {
    const View view = view_on(data.line, arc, 0.0f, 5.0f);
    d.projection.reset();
    d.controls(data, view, {}, 0.016f);
    ++seen;
    EXPECT_EQ(d.memory.mistake_armed, seen > 2 ? 1u : 0u) << seen;
  }
  EXPECT_EQ(d.memory.mistake_kind, 2);
  EXPECT_EQ(d.memory.mistake_timeout, 60.0f - 0.016f);
  const View view = view_on(data.line, 590.0f, 0.0f, 5.0f);
  int ticks = 1;
  while (d.memory.mistake_armed != 0 && ticks < 5000) {
    d.controls(data, view, {}, 0.016f);
    ++ticks;
  }
  EXPECT_NEAR(static_cast<float>(ticks) * 0.016f, 60.0f, 0.05f);
}

TEST(AiMistakes, WithoutTheSwitchNoMistakeIsDrawn) {
  const AiData& data = square();
  Parameters p = driver_parameters();
  p.mistake_probability = 1.0f;
  p.mistake_brake_late_factor = 2.0f;
  AiDriver d = AiDriver::make(p, 11);
  for (float arc : {190.0f, 390.0f, 590.0f, 790.0f}) {
    d.projection.reset();
    d.controls(data, view_on(data.line, arc, 0.0f, 5.0f), {}, 0.016f);
    EXPECT_EQ(d.memory.lines_passed, 0u);
  }
  EXPECT_EQ(d.memory.mistake_armed, 0u);
  EXPECT_EQ(d.rng_state, AiDriver::make(p, 11).rng_state);
}

// --- observation and choice ---

// Others at given gaps along the line straight ahead, on the line.
std::vector<Other> others_at(const std::vector<float>& arcs, float own_arc) {
  std::vector<Other> out;
  for (std::size_t k = 0; k < arcs.size(); ++k) {
    out.push_back(other_from(view_on(square().line, own_arc + arcs[k], 0.0f, 20.0f), static_cast<std::uint32_t>(k + 1)));
  }
  return out;
}

TEST(AiObservation, SmallFieldsAreSeenWholeLargerOnesClassified) {
  const View view = view_on(square().line, 300.0f, 0.0f, 20.0f);
  const std::vector<float> four{-150.0f, -30.0f, 40.0f, 120.0f};
  const Observation small = observable_with(view, others_at(four, 300.0f), four);
  ASSERT_EQ(small.count, 4u);
  for (std::size_t k = 0; k < 4; ++k) EXPECT_EQ(small.picked[k].other, k);  // in index order, unclassified
  EXPECT_EQ(small.picked[0].kind, 0);
  const std::vector<float> five{-150.0f, -30.0f, 40.0f, 120.0f, 199.0f};
  const Observation classified = observable_with(view, others_at(five, 300.0f), five);
  ASSERT_EQ(classified.count, 5u);
  EXPECT_EQ(classified.picked[0].gap, 40.0f);  // the nearest ahead first
  EXPECT_EQ(classified.picked[0].kind, 1);
  EXPECT_EQ(classified.picked[1].gap, -30.0f);  // then the nearest behind
  EXPECT_EQ(classified.picked[1].kind, 5);
  const std::vector<float> seven{-150.0f, -30.0f, -10.0f, 10.0f, 40.0f, 120.0f, 180.0f};
  const Observation seen = observable_with(view, others_at(seven, 300.0f), seven);
  EXPECT_EQ(seen.count, 5u);
  // The nearest ahead and the nearest behind come first.
  EXPECT_EQ(seen.picked[0].gap, 10.0f);
  EXPECT_EQ(seen.picked[1].gap, -10.0f);
}

TEST(AiObservation, ACarExactly200MetresAwayIsNotSeen) {
  const View view = view_on(square().line, 300.0f, 0.0f, 20.0f);
  const std::vector<float> gaps{200.0f, 199.5f};
  const Observation seen = observable_with(view, others_at(gaps, 300.0f), gaps);
  ASSERT_EQ(seen.count, 1u);
  EXPECT_EQ(seen.picked[0].other, 1u);
  // The same in a classified field.
  const std::vector<float> more{200.0f, 199.5f, -50.0f, 30.0f, 60.0f};
  const Observation classified = observable_with(view, others_at(more, 300.0f), more);
  EXPECT_EQ(classified.count, 4u);
  for (const Observed& o : classified.cars()) EXPECT_NE(o.other, 0u);
}

TEST(AiObservation, TheAloneFlagDoesNotFlickerBetweenItsDistances) {
  AiDriver d = AiDriver::make(driver_parameters(), 1);  // off at 40 m, on at 60 m
  const auto at = [](float distance) {
    Observation o;
    if (std::isfinite(distance)) o.picked[o.count++] = Observed{0, distance, distance, distance, 0, true};
    return o;
  };
  for (const float distance : {50.0f, 59.9f, 60.0f}) {
    update_alone(d, at(distance));
    EXPECT_FALSE(d.memory.alone) << distance;
  }
  update_alone(d, at(60.5f));
  EXPECT_TRUE(d.memory.alone);
  for (const float distance : {50.0f, 40.0f}) {
    update_alone(d, at(distance));
    EXPECT_TRUE(d.memory.alone) << distance;
  }
  update_alone(d, at(39.9f));
  EXPECT_FALSE(d.memory.alone);
  update_alone(d, at(std::numeric_limits<float>::infinity()));  // nobody near
  EXPECT_TRUE(d.memory.alone);
}

TEST(AiChoice, ALaterCandidateWinsOnlyWithAStrictlyHigherPriority) {
  EXPECT_EQ(arbitrate({}), racing);
  const std::vector<Candidate> tie{{recovering, 16}, {side_by_side, 16}};
  EXPECT_EQ(arbitrate(tie), recovering);
  const std::vector<Candidate> higher{{recovering, 16}, {side_by_side, 24}};
  EXPECT_EQ(arbitrate(higher), side_by_side);
  const std::vector<Candidate> none{{crash, 0}, {overtaking, 0}};
  EXPECT_EQ(arbitrate(none), racing);
}

// The traffic stage for this car at 300 m and others given by their views.
struct Scene {
  AiDriver driver = AiDriver::make(driver_parameters(), 3);
  View view;
  std::vector<Other> others;
  Tick tick;

  explicit Scene(float speed) : view(view_on(square().line, 300.0f, 0.0f, speed)) {}
  Traffic run() {
    const Line& line = square().line;
    tick.data = &square();
    tick.line = &line;
    tick.view = &view;
    tick.others = others;
    tick.dt = 0.016f;
    tick.speed = length3(xyz(view.velocity));
    const auto at = line.project(xyz(view.position), std::nullopt);
    tick.arc = at.arc;
    tick.offset = at.offset;
    tick.limits_at_car = line.at(at.arc).racing_limits;
    tick.track_at_car = line.track_limits_at(at.arc);
    tick.travel = unit(flat(view.forward));
    tick.right = unit(flat(view.right));
    tick.ahead_point = line.at(at.arc + 20.0f).position;
    std::vector<float> gaps(others.size());
    measure_gaps(driver, tick, gaps);
    return traffic(driver, tick, observable_with(view, others, gaps));
  }
};

TEST(AiTraffic, NoBrakeRequestForACarAsFastOrOutOfView) {
  const auto ahead = [](float its_speed) {
    Scene s(30.0f);
    s.driver.parameters.braking_buffer_distance = 0.0f;
    s.driver.parameters.thFollowDistBig = 0.0f;  // no station keeping: only a brake request follows
    s.others.push_back(other_from(view_on(square().line, 306.0f, 0.0f, its_speed), 1));
    return s;
  };
  EXPECT_TRUE(ahead(10.0f).run().follow);   // closing at 20 m/s, 1.6 m apart
  EXPECT_FALSE(ahead(30.0f).run().follow);  // as fast
  EXPECT_FALSE(ahead(35.0f).run().follow);  // faster
  Scene blind = ahead(10.0f);
  blind.driver.parameters.driver_view_angle = 0.0f;
  EXPECT_FALSE(blind.run().follow);
}

TEST(AiTraffic, BufferZoneGrowsWithSpeedUpToItsSize) {
  Parameters p = driver_parameters();
  EXPECT_EQ(buffer_zone(p, 0.0f), 0.0f);
  EXPECT_EQ(buffer_zone(p, 10.0f), 0.5f);
  EXPECT_EQ(buffer_zone(p, 40.0f), 1.0f);
  p.avBufferZoneBaseSpeed = 0.0f;
  for (const float speed : {0.0f, 10.0f, 80.0f}) EXPECT_EQ(buffer_zone(p, speed), 0.0f);
}

// This car at the origin heading +z (its right along -x, its left along +x), 4.4 m long.
View origin_car() {
  View v;
  v.forward = {0.0f, 0.0f, 1.0f, 0.0f};
  v.right = {-1.0f, 0.0f, 0.0f, 0.0f};
  v.up = {0.0f, 1.0f, 0.0f, 0.0f};
  v.position = {0.0f, 0.0f, 0.0f, 1.0f};
  v.half_width = 0.9f;
  v.front = 2.2f;
  v.rear = -2.2f;
  return v;
}

// A square car turned 45 degrees (a diamond) centred at (x, z).
Other diamond(float x, float z, std::uint32_t index = 1) {
  Other o;
  const float c = std::sqrt(0.5f);
  o.index = index;
  o.position = {x, 0.0f, z};
  o.forward = {c, 0.0f, c};
  o.right = {-c, 0.0f, c};
  o.half_width = 1.0f;
  o.front = 1.0f;
  o.rear = -1.0f;
  return o;
}

TEST(AiTraffic, ContactZonesOfOneTouchingPoint) {
  const View v = origin_car();
  const float tip = std::sqrt(2.0f);
  // Only this car's front-left corner (0.9, 2.2) lies inside the other.
  EXPECT_EQ(contact_zone(v, diamond(1.4f, 2.7f), 0.0f), 1);
  EXPECT_EQ(contact_zone(v, diamond(-1.4f, 2.7f), 0.0f), 2);
  // The other's corner enters the left side 0.5 m from the rear: a rear-left touch.
  EXPECT_EQ(contact_zone(v, diamond(0.8f + tip, -1.7f), 0.0f), 3);
  // The same corner halfway along is a left-side touch.
  EXPECT_EQ(contact_zone(v, diamond(0.8f + tip, 0.0f), 0.0f), 7);
  EXPECT_EQ(contact_zone(v, diamond(-0.8f - tip, 0.0f), 0.0f), 8);
  // Its corner into the front.
  EXPECT_EQ(contact_zone(v, diamond(0.0f, 2.1f + tip), 0.0f), 5);
  // Apart.
  EXPECT_EQ(contact_zone(v, diamond(5.0f, 0.0f), 0.0f), 0);
  // Widened by the contact zone, a near miss touches.
  EXPECT_EQ(contact_zone(v, diamond(1.0f + tip, 0.0f), 0.0f), 0);
  EXPECT_NE(contact_zone(v, diamond(1.0f + tip, 0.0f), 0.3f), 0);
}

TEST(AiTraffic, SevenCarsTouchingRecordSix) {
  Scene s(10.0f);
  const Vec4 p = s.view.position;
  for (std::uint32_t k = 0; k < 7; ++k) {
    // Wider than this car and a metre ahead: this car's front corners lie inside each.
    Other o = other_from(s.view, k + 1);
    o.position = {p[0] + o.forward[0], p[1], p[2] + o.forward[2]};
    o.half_width = 1.2f;
    s.others.push_back(o);
  }
  // Seven observed cars, all over this one.
  Observation seen;
  for (std::uint32_t k = 0; k < 7; ++k) seen.picked[seen.count++] = Observed{k, 0.0f, 0.0f, 0.0f, 1, true};
  s.run();
  const Traffic t = traffic(s.driver, s.tick, seen);
  EXPECT_EQ(t.contact_count, 6u);
  for (std::size_t k = 0; k < 6; ++k) EXPECT_EQ(t.contacts[k].other, k);
}

TEST(AiTraffic, AnOvertakingTargetExactlyAtTheDesiredSeparationIsStillNear) {
  const Parameters p = driver_parameters();  // desired 2, safe 0.5
  const Limits wide{-10.0f, 10.0f};
  // Half widths 1 + 1: exactly 4 m apart is not far enough.
  EXPECT_EQ(overtake_side(p, 0, 4.0f, 0.0f, 1.0f, 1.0f, wide), 1);
  EXPECT_EQ(overtake_side(p, 0, 4.01f, 0.0f, 1.0f, 1.0f, wide), 3);
  EXPECT_EQ(overtake_side(p, 0, -4.0f, 0.0f, 1.0f, 1.0f, wide), 2);
  // Close, with room only on one side, or none.
  EXPECT_EQ(overtake_side(p, 0, 0.5f, 0.0f, 1.0f, 1.0f, Limits{-2.0f, 10.0f}), 2);
  EXPECT_EQ(overtake_side(p, 0, 0.5f, 0.0f, 1.0f, 1.0f, Limits{-2.0f, 2.0f}), 4);
  // A side taken is kept while it has room.
  EXPECT_EQ(overtake_side(p, 2, -0.2f, 0.0f, 1.0f, 1.0f, wide), 2);
}

// --- handlers, through whole ticks ---

TEST(AiHandlers, RaceDamagedDrivingKeepsItsSideForASecond) {
  const AiData& data = square();
  Parameters p = driver_parameters();
  p.behaviour_race_damaged = true;
  p.damage_retirement_ratio = 1.0f;
  AiDriver d = AiDriver::make(p, 5);
  d.damage_ratio = 0.6f;  // damaged, not retiring
  const View view = view_on(data.line, 300.0f, 0.0f, 20.0f);
  d.controls(data, view, {}, 0.016f);
  ASSERT_EQ(d.memory.behaviour, race_damaged);
  const float left = d.memory.retire_offset;
  EXPECT_LT(left, 0.0f);  // on the line's centre the left edge is as near as the right
  int ticks = 1;
  while (d.memory.retire_offset == left && ticks < 200) {
    d.memory.target_offset = 3.0f;  // now nearer the right edge
    d.controls(data, view, {}, 0.016f);
    ++ticks;
  }
  EXPECT_GT(d.memory.retire_offset, 0.0f);
  EXPECT_GE(static_cast<float>(ticks - 1) * 0.016f, 1.0f - 0.016f);
  EXPECT_LE(static_cast<float>(ticks - 1) * 0.016f, 1.0f + 0.032f);
}

TEST(AiHandlers, ASlowCrashNeverBrakesAbove015) {
  const AiData& data = square();
  Parameters p = driver_parameters();
  p.crashMinSpeed = 40.0f;  // entered at 20 m/s: slow
  p.brake_on_speed = 100.0f;
  AiDriver d = AiDriver::make(p, 5);
  d.wheel_lost = {0, 0, 1, 0};
  const View view = view_on(data.line, 300.0f, 0.0f, 20.0f);
  float most = 0.0f;
  for (int k = 0; k < 200; ++k) {
    most = std::fmax(most, d.controls(data, view, {}, 0.016f).brake);
    ASSERT_EQ(d.memory.behaviour, crash);
  }
  EXPECT_FLOAT_EQ(most, 0.15f);
  // The lost wheel holds almost nothing; the other rear wheel has the crash grip.
  EXPECT_EQ(d.wheel_grip[2], 0.1f);
  EXPECT_EQ(d.wheel_grip[3], 0.3f);
}

TEST(AiHandlers, AFastCrashBrakesFullyOnItsCrashGrips) {
  const AiData& data = square();
  Parameters p = driver_parameters();
  p.brake_on_speed = 100.0f;
  AiDriver d = AiDriver::make(p, 5);
  d.wheel_lost = {1, 0, 0, 0};
  const View view = view_on(data.line, 300.0f, 0.0f, 20.0f);
  d.controls(data, view, {}, 0.016f);
  EXPECT_EQ(d.memory.behaviour, crash);
  EXPECT_EQ(d.controls(data, view, {}, 0.016f).brake, 1.0f);
  EXPECT_EQ(d.wheel_grip, (std::array<float, 4>{0.1f, 0.8f, 0.4f, 0.4f}));
}

TEST(AiHandlers, DriftGripsLandOnTheirAxles) {
  // Wheels 0 and 1 are the front axle, 2 and 3 the rear: a drift is started and held by the rear
  // letting go while the front bites.
  const AiData& data = square();
  Parameters p = driver_parameters();
  Drift g;
  g.driftRacingGrip = 1.1f;
  g.driftMinGrip = 0.5f;
  g.driftInitiateGrip = 1.2f;
  g.driftGripFront = 1.3f;
  g.driftMaxGrip = 1.5f;
  g.driftStartAngle = 80.0f;  // not reached: the state holds for the tick
  g.driftEndAngle = 0.0f;     // never below: the drift holds for the tick
  g.driftAngleRangeMax = 30.0f;
  g.driftAngleMax = 45.0f;
  p.drift = g;
  const View view = view_on(data.line, 100.0f, 0.0f, 20.0f);
  // One tick in a drift state, in a corner sharper than crMaxTrackCurvature: the approach moves
  // on to the initiation, the other two hold.
  const auto grips_in = [&](std::uint8_t state) {
    AiDriver d = AiDriver::make(p, 5);
    d.memory.behaviour = drifting;
    d.memory.drift_state = state;
    d.memory.corner_rate = 0.1f;
    d.controls(data, view, {}, 0.016f);
    EXPECT_EQ(d.memory.behaviour, drifting) << int{state};
    EXPECT_EQ(d.memory.drift_state, state == 1 ? 2 : state) << int{state};
    return d.wheel_grip;
  };
  EXPECT_EQ(grips_in(1), (std::array<float, 4>{1.1f, 1.1f, 1.1f, 1.1f}));  // approach: racing grip all round
  EXPECT_EQ(grips_in(2), (std::array<float, 4>{1.2f, 1.2f, 0.5f, 0.5f}));  // initiate: the rear lets go
  const auto drifting_grips = grips_in(3);                                // drifting: the rear holds the slip
  EXPECT_EQ(drifting_grips[0], 1.3f);
  EXPECT_EQ(drifting_grips[1], 1.3f);
  EXPECT_EQ(drifting_grips[2], drifting_grips[3]);
  EXPECT_NE(drifting_grips[2], 1.3f);
}

TEST(AiHandlers, LetPassLiftsForACarJustBehind) {
  const AiData& data = square();
  Parameters p = driver_parameters();
  p.coLetPassDistance = 5.0f;
  p.coLetPassThrottleRatio = 0.5f;
  p.throttle_confidence = 0.8f;
  p.asRejectDistance = 0.0f;  // the car 4 m aside is not kept room from: racing runs
  const View view = view_on(data.line, 300.0f, 0.0f, 20.0f);
  const auto limit = [&](float behind) {
    AiDriver d = AiDriver::make(p, 5);
    d.let_pass = 1;
    // The other's front `behind` metres behind this car's rear, 4 m to the side.
    Other o = other_from(view_on(data.line, 300.0f - 4.4f - behind, 4.0f, 20.0f), 1);
    const Other others[] = {o};
    d.controls(data, view, others, 0.016f);
    EXPECT_EQ(d.memory.behaviour, racing);
    return d.snapshot.throttle_limit;
  };
  EXPECT_FLOAT_EQ(limit(1.0f), 0.4f);
  EXPECT_FLOAT_EQ(limit(-1.0f), 0.8f);  // alongside: its front ahead of this car's rear
}

TEST(AiHandlers, AStuckCarFacingBackwardsStopsThenReverses) {
  const AiData& data = square();
  AiDriver d = AiDriver::make(driver_parameters(), 5);  // stuck after 3 s within 1 m
  View view = view_on(data.line, 300.0f, 0.0f, 0.0f);
  // Turned 170 degrees from the line's direction.
  const float heading = std::atan2(view.forward[0], view.forward[2]) + 170.0f / 57.29578f;
  view.forward = {std::sin(heading), 0.0f, std::cos(heading), 0.0f};
  view.right = {-std::cos(heading), 0.0f, std::sin(heading), 0.0f};
  int ticks = 0;
  while (d.memory.behaviour != recovering && ticks < 400) {
    d.controls(data, view, {}, 0.016f);
    ++ticks;
  }
  ASSERT_EQ(d.memory.behaviour, recovering);
  EXPECT_NEAR(static_cast<float>(ticks) * 0.016f, 3.0f, 0.05f);
  EXPECT_TRUE(d.memory.wrong_way);
  d.controls(data, view, {}, 0.016f);
  EXPECT_TRUE(d.memory.recovery_started);
  EXPECT_TRUE(d.memory.recovery_mode == 3 || d.memory.recovery_mode == 5);
  EXPECT_TRUE(d.snapshot.reverse);
}

TEST(AiHandlers, ADriverRepeatsItselfAfterReset) {
  const AiData& data = square();
  AiDriver d = AiDriver::make(driver_parameters(), 9);
  d.parameters.raGenerateRandomOffsets = true;
  std::vector<source_vehicle::Controls> first;
  const auto drive = [&](std::vector<source_vehicle::Controls>& out) {
    for (int k = 0; k < 400; ++k) out.push_back(d.controls(data, view_on(data.line, 10.0f + 0.3f * k, 0.2f, 18.0f), {}, 0.016f));
  };
  drive(first);
  d.reset();
  std::vector<source_vehicle::Controls> second;
  drive(second);
  EXPECT_EQ(first, second);
}

}  // namespace
}  // namespace quor_tools::ai_driver
