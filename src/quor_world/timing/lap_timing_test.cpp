#include "quor_world/timing/lap_timing.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>

namespace quor_world::lap_timing {
namespace {

constexpr double tick = 0.016;
// 0.5 m a tick: every sample lies exactly on the path, in float too.
constexpr double speed = 31.25;

// A closed 600 m loop round a 200 x 100 m rectangle, driven anticlockwise from the origin, with
// ten gates 10 m wide across it, none at a corner, each a quarter of a step past a sample.
std::vector<Ends> loop_gates() {
  std::vector<Ends> gates;
  for (float x : {20.125f, 80.125f, 140.125f}) gates.push_back({{x, 0.0f, -5.0f}, {x, 0.0f, 5.0f}});
  for (float z : {30.125f, 70.125f}) gates.push_back({{195.0f, 0.0f, z}, {205.0f, 0.0f, z}});
  for (float x : {140.125f, 80.125f, 20.125f}) gates.push_back({{x, 0.0f, 95.0f}, {x, 0.0f, 105.0f}});
  for (float z : {70.125f, 30.125f}) gates.push_back({{-5.0f, 0.0f, z}, {5.0f, 0.0f, z}});
  return gates;
}
// Where each gate lies along the loop.
constexpr double gate_arcs[] = {20.125, 80.125, 140.125, 230.125, 270.125, 359.875, 419.875, 479.875, 529.875, 569.875};

// The point `arc` metres along the loop; `outward` moves the right-hand leg out by that much.
Point on_loop(double arc, float outward = 0.0f) {
  const double s = std::fmod(arc, 600.0);
  if (s < 200.0) return {static_cast<float>(s), 0.0f, 0.0f};
  if (s < 300.0) return {200.0f + outward, 0.0f, static_cast<float>(s - 200.0)};
  if (s < 500.0) return {static_cast<float>(500.0 - s), 0.0f, 100.0f};
  return {0.0f, 0.0f, static_cast<float>(600.0 - s)};
}

const Course& loop() {
  static const Course course = [] {
    const std::size_t splits[] = {3, 7};
    return *Course::make(loop_gates(), splits, 25.0, 3.0);
  }();
  return course;
}

// Drives the car tick by tick; collects every event.
struct Drive {
  const Course& course;
  State state;
  std::uint64_t ticks = 0;
  std::vector<Event> events;

  explicit Drive(const Course& c, Point start = {0.0f, 0.0f, 0.0f}) : course(c), state(*State::make(c, start)) {}

  void to(const Point& p) {
    ++ticks;
    auto next = state.advance(course, p, static_cast<double>(ticks) * tick);
    ASSERT_TRUE(next) << next.error().text();
    state = std::move(next->state);
    events.insert(events.end(), next->events.begin(), next->events.end());
  }
  // Ticks along the loop from arc `from` (the current place) for `metres`.
  void along(
      double from, double metres, const std::function<Point(double)>& at = [](double a) { return on_loop(a); }) {
    const auto steps = static_cast<std::uint64_t>(std::llround(metres / 0.5));
    for (std::uint64_t k = 1; k <= steps; ++k) to(at(from + 0.5 * static_cast<double>(k)));
  }
  template <class T>
  std::vector<T> all() const {
    std::vector<T> out;
    for (const auto& e : events) {
      if (const T* t = std::get_if<T>(&e)) out.push_back(*t);
    }
    return out;
  }
};

TEST(LapTiming, CrossingTimesAreInterpolatedAlongEachStep) {
  Drive d(loop());
  d.along(0.0, 1300.0);  // two laps and a bit from the origin
  const auto starts = d.all<Start>();
  ASSERT_EQ(starts.size(), 3u);
  EXPECT_NEAR(starts[0].time, 20.125 / speed, 1e-9);
  EXPECT_NEAR(starts[1].time, 620.125 / speed, 1e-9);

  const auto checkpoints = d.all<Checkpoint>();
  ASSERT_EQ(checkpoints.size(), 19u);
  for (std::size_t k = 0; k < 9; ++k) {
    EXPECT_EQ(checkpoints[k].gate, k + 1);
    EXPECT_NEAR(checkpoints[k].time, gate_arcs[k + 1] / speed, 1e-9) << k;
  }
  const auto sectors = d.all<Sector>();
  ASSERT_EQ(sectors.size(), 4u);
  EXPECT_EQ(sectors[0].split, 0u);
  EXPECT_NEAR(sectors[0].seconds, (230.125 - 20.125) / speed, 1e-9);
  EXPECT_EQ(sectors[1].split, 1u);
  EXPECT_NEAR(sectors[1].seconds, (479.875 - 230.125) / speed, 1e-9);

  const auto laps = d.all<Completed>();
  ASSERT_EQ(laps.size(), 2u);
  EXPECT_TRUE(laps[0].valid);
  EXPECT_EQ(laps[0].missed_gate, std::nullopt);
  EXPECT_EQ(laps[0].lap, 1u);
  EXPECT_NEAR(laps[0].seconds, 600.0 / speed, 1e-9);
  ASSERT_EQ(laps[0].sectors.size(), 3u);
  EXPECT_NEAR(*laps[0].sectors[0], 210.0 / speed, 1e-9);
  EXPECT_NEAR(*laps[0].sectors[1], 249.75 / speed, 1e-9);
  EXPECT_NEAR(*laps[0].sectors[2], 140.25 / speed, 1e-9);
  EXPECT_EQ(d.state.laps, 2u);
  EXPECT_EQ(d.state.valid_laps, 2u);
  EXPECT_NEAR(*d.state.best, 600.0 / speed, 1e-9);
  EXPECT_EQ(d.state.last->lap, 2u);
  // 100 m into the third lap: gates 0 and 1 are passed.
  EXPECT_EQ(d.state.passed_gates(), 2u);
  EXPECT_EQ(d.state.next_gate, 2u);
}

// Timing into kept buffers, each step's state swapped in and the buffers' stale state and events
// left for the next step to overwrite, gives every step what a fresh advance gives, with a jump.
TEST(LapTiming, AnAdvanceIntoKeptBuffersMatchesAFreshOne) {
  State kept_state = *State::make(loop(), {0.0f, 0.0f, 0.0f});
  State fresh_state = kept_state;
  Advance buffers;
  std::vector<bool> taken;
  for (std::uint64_t k = 1; k <= 2600; ++k) {
    const Point p = k == 1500 ? on_loop(0.5 * static_cast<double>(k) + 40.0) : on_loop(0.5 * static_cast<double>(k));
    const double time = static_cast<double>(k) * tick;
    auto fresh = fresh_state.advance(loop(), p, time);
    ASSERT_TRUE(fresh) << fresh.error().text();
    ASSERT_TRUE(kept_state.advance_into(loop(), p, time, buffers, taken)) << k;
    ASSERT_EQ(buffers.events, fresh->events) << k;
    ASSERT_EQ(buffers.state, fresh->state) << k;
    std::swap(kept_state, buffers.state);
    fresh_state = std::move(fresh->state);
  }
  EXPECT_GE(kept_state.laps, 2u);
  EXPECT_FALSE(kept_state.advance_into(loop(), on_loop(1.0), 0.0, buffers, taken));
}

TEST(LapTiming, SkippedCheckpointGivesAnInvalidLapNamingIt) {
  Drive d(loop());
  // Wide of the two gates on the right-hand leg.
  d.along(0.0, 621.0, [](double a) { return on_loop(a, 10.0f); });
  const auto laps = d.all<Completed>();
  ASSERT_EQ(laps.size(), 1u);
  EXPECT_FALSE(laps[0].valid);
  EXPECT_EQ(laps[0].missed_gate, 3u);
  EXPECT_EQ(d.all<Checkpoint>().size(), 2u);  // gates 1 and 2; nothing after the skipped one
  EXPECT_EQ(d.state.valid_laps, 0u);
  EXPECT_EQ(d.state.laps, 1u);
  EXPECT_EQ(d.state.best, std::nullopt);
  // Sectors not reached are absent, and so is every duration that ends or starts at one.
  EXPECT_EQ(laps[0].sectors, (std::vector<std::optional<double>>{std::nullopt, std::nullopt, std::nullopt}));
}

TEST(LapTiming, BackAndForthOverTheLineCompletesNothing) {
  Drive d(loop());
  d.along(0.0, 25.0);  // over the line: the lap starts
  ASSERT_EQ(d.all<Start>().size(), 1u);
  for (int k = 1; k <= 20; ++k) d.to(on_loop(25.0 - 0.5 * k));  // back to 15 m
  EXPECT_TRUE(d.state.backwards);
  d.along(15.0, 20.0);  // and forwards again
  EXPECT_FALSE(d.state.backwards);
  EXPECT_EQ(d.all<Start>().size(), 1u);
  EXPECT_TRUE(d.all<Completed>().empty());
  // The lap goes on from its first start.
  d.along(35.0, 600.0);
  const auto laps = d.all<Completed>();
  ASSERT_EQ(laps.size(), 1u);
  EXPECT_TRUE(laps[0].valid);
  EXPECT_NEAR(laps[0].seconds, (620.125 / speed + 40.0 * tick) - 20.125 / speed, 1e-9);
}

TEST(LapTiming, AJumpBeyondTheMaximumKeepsTimingButSpoilsTheLap) {
  // Before a lap runs a jump is no event.
  Drive waiting(loop(), {-60.0f, 0.0f, 0.0f});
  waiting.to({-10.0f, 0.0f, 0.0f});
  EXPECT_TRUE(waiting.events.empty());

  Drive d(loop());
  d.along(0.0, 100.0);
  ASSERT_TRUE(d.state.clean);
  d.to(on_loop(150.0));  // 50 m in one step over a 25 m limit
  ASSERT_EQ(d.all<PositionJump>().size(), 1u);
  EXPECT_FALSE(d.state.clean);
  EXPECT_EQ(d.all<Checkpoint>().size(), 1u);  // gate 2 at 140.125 m was jumped, not crossed
  EXPECT_EQ(d.state.position, (Vec3{150.0, 0.0, 0.0}));
  d.along(150.0, 480.0);
  const auto laps = d.all<Completed>();
  ASSERT_EQ(laps.size(), 1u);
  EXPECT_FALSE(laps[0].valid);
  EXPECT_EQ(laps[0].missed_gate, 2u);
}

TEST(LapTiming, StepsOutsideTheIntervalAreRefusedAndChangeNothing) {
  Drive d(loop());
  d.along(0.0, 30.0);
  const State before = d.state;
  const double now = d.state.time;
  for (double step : {0.3, 0.0, -0.016, 0.2500001}) {
    const auto next = d.state.advance(loop(), on_loop(31.0), now + step);
    ASSERT_FALSE(next) << step;
    EXPECT_EQ(next.error().message, "invalid prototype lap interval") << step;
  }
  EXPECT_FALSE(d.state.advance(loop(), on_loop(31.0), std::nan("")));
  EXPECT_FALSE(d.state.advance(loop(), {100001.0f, 0.0f, 0.0f}, now + tick));
  EXPECT_FALSE(d.state.advance(loop(), {INFINITY, 0.0f, 0.0f}, now + tick));
  EXPECT_EQ(d.state, before);
  EXPECT_TRUE(d.state.advance(loop(), on_loop(31.0), now + 0.125));
  EXPECT_EQ(State::make(loop(), {NAN, 0.0f, 0.0f}).error().message, "invalid initial lap position");
}

TEST(LapTiming, GateEndsCountUpToTheirEdge) {
  const Gate& gate = loop().gates[0];  // x = 20.125, z from -5 to 5
  const struct {
    float z;
    bool counts;
  } cases[] = {{5.0f, true}, {-5.0f, true}, {0.0f, true}, {5.001f, false}, {-5.001f, false}};
  for (const auto& c : cases) {
    const auto hit = gate.crossing({20.0, 0.0, c.z}, {20.5, 0.0, c.z}, 3.0);
    EXPECT_EQ(hit.has_value(), c.counts) << c.z;
    if (hit) {
      EXPECT_EQ(hit->direction, Direction::forward);
      EXPECT_EQ(hit->fraction, 0.25);
    }
  }
  EXPECT_EQ(gate.crossing({20.5, 0.0, 0.0}, {20.0, 0.0, 0.0}, 3.0)->direction, Direction::backward);
  EXPECT_FALSE(gate.crossing({20.0, 3.5, 0.0}, {20.5, 3.5, 0.0}, 3.0));  // above the gate
  EXPECT_TRUE(gate.crossing({20.0, 2.9, 0.0}, {20.5, 2.9, 0.0}, 3.0));
  EXPECT_FALSE(gate.crossing({20.0, 0.0, 0.0}, {20.1, 0.0, 0.0}, 3.0));                 // short of it
  EXPECT_EQ(gate.crossing({20.0, 0.0, 0.0}, {20.125f, 0.0, 0.0}, 3.0)->fraction, 1.0);  // ending on it
}

TEST(LapTiming, CourseRefusals) {
  auto row = [](float x) { return Ends{{x, 0.0f, -5.0f}, {x, 0.0f, 5.0f}}; };
  std::vector<Ends> three{row(0.0f), row(10.0f), row(20.0f)};
  std::vector<Ends> many(513, row(0.0f));
  for (std::size_t k = 0; k < many.size(); ++k) many[k] = row(static_cast<float>(k));
  const std::vector<std::size_t> none;
  const struct {
    const char* what;
    std::vector<Ends> gates;
    std::vector<std::size_t> splits;
    double jump, height;
    std::string message;
  } cases[] = {
      {"two gates", {row(0.0f), row(10.0f)}, none, 50.0, 3.0, "invalid prototype lap course"},
      {"513 gates", many, none, 50.0, 3.0, "invalid prototype lap course"},
      {"17 splits", loop_gates(), std::vector<std::size_t>(17, 1), 50.0, 3.0, "invalid prototype lap course"},
      {"a split on gate 0", three, {0}, 50.0, 3.0, "invalid prototype lap course"},
      {"a split past the gates", three, {3}, 50.0, 3.0, "invalid prototype lap course"},
      {"splits out of order", loop_gates(), {4, 2}, 50.0, 3.0, "invalid prototype lap course"},
      {"a split twice", loop_gates(), {2, 2}, 50.0, 3.0, "invalid prototype lap course"},
      {"a far point", {row(0.0f), row(10.0f), row(100001.0f)}, none, 50.0, 3.0, "invalid prototype lap course"},
      {"a nan point", {row(0.0f), row(NAN), row(20.0f)}, none, 50.0, 3.0, "invalid prototype lap course"},
      {"max jump 0.5", three, none, 0.5, 3.0, "invalid prototype lap course"},
      {"max jump 1001", three, none, 1001.0, 3.0, "invalid prototype lap course"},
      {"height 0.05", three, none, 50.0, 0.05, "invalid prototype lap course"},
      {"height nan", three, none, 50.0, NAN, "invalid prototype lap course"},
      {"a gate 5 cm wide",
       {row(0.0f), {{10.0f, 0.0f, 0.0f}, {10.0f, 0.0f, 0.05f}}, row(20.0f)},
       none,
       50.0,
       3.0,
       "invalid prototype lap gate width"},
      {"a gate only high",
       {row(0.0f), {{10.0f, 0.0f, 0.0f}, {10.0f, 5.0f, 0.0f}}, row(20.0f)},
       none,
       50.0,
       3.0,
       "invalid prototype lap gate width"},
      {"centres in line across the normals",
       {{{-5.0f, 0.0f, 0.0f}, {5.0f, 0.0f, 0.0f}},
        {{15.0f, 0.0f, 0.0f}, {25.0f, 0.0f, 0.0f}},
        {{35.0f, 0.0f, 0.0f}, {45.0f, 0.0f, 0.0f}}},
       none,
       50.0,
       3.0,
       "ambiguous prototype lap gate direction"},
  };
  for (const auto& c : cases) {
    const auto course = Course::make(c.gates, c.splits, c.jump, c.height);
    ASSERT_FALSE(course) << c.what;
    EXPECT_EQ(course.error().message, c.message) << c.what;
  }
  // At the bounds.
  std::vector<Ends> most(512);
  for (std::size_t k = 0; k < most.size(); ++k) most[k] = many[k];
  const std::size_t sixteen[] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
  EXPECT_TRUE(Course::make(most, sixteen, 1.0, 0.1));
  EXPECT_TRUE(Course::make(three, none, 1000.0, 100.0));
}

TEST(LapTiming, NormalsPointAtTheNextGate) {
  const Course& c = loop();
  EXPECT_EQ(c.gates[0].nx, 1.0);   // along the bottom leg
  EXPECT_EQ(c.gates[3].nz, 1.0);   // up the right-hand leg
  EXPECT_EQ(c.gates[5].nx, -1.0);  // back along the top
  EXPECT_EQ(c.gates[9].nz, -1.0);  // and down to the start
  EXPECT_EQ(c.required, (std::vector<std::size_t>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9}));
  EXPECT_FALSE(c.open);
}

TEST(LapTiming, RequiredGates) {
  const Course& c = loop();
  const struct {
    std::vector<std::size_t> required;
    bool ok;
  } cases[] = {
      {{0, 3, 7}, true},  {{0, 1, 2, 3, 7, 9}, true}, {{0}, false},    {{1, 3, 7}, false},
      {{0, 7, 3}, false}, {{0, 3, 3, 7}, false},      {{0, 3}, false}, {{0, 3, 7, 10}, false},
  };
  for (const auto& k : cases) {
    const auto with = c.with_required(k.required);
    EXPECT_EQ(with.has_value(), k.ok) << k.required.size();
    if (!with) {
      EXPECT_EQ(with.error().message, "invalid required prototype lap gates");
    }
  }
  // A lap passing only the required gates is valid however the others were met.
  const std::size_t some[] = {0, 3, 7};
  const Course sparse = *c.with_required(some);
  Drive d(sparse);
  d.along(0.0, 621.0);
  const auto laps = d.all<Completed>();
  ASSERT_EQ(laps.size(), 1u);
  EXPECT_TRUE(laps[0].valid);
  EXPECT_EQ(d.all<Checkpoint>().size(), 2u);
  EXPECT_EQ(d.state.passed_gates(), 1u);  // the new lap has only its start gate
}

// A road of four gates 10 m apart along x, from x = 0.
Course road(std::vector<std::size_t> splits = {}) {
  std::vector<Ends> gates;
  for (int k = 0; k < 4; ++k) {
    const float x = 10.0f * static_cast<float>(k);
    gates.push_back({{x, 0.0f, -5.0f}, {x, 0.0f, 5.0f}});
  }
  return *Course::make_open(gates, splits, 50.0, 3.0);
}

TEST(LapTiming, ARoadRunStartsAtItsFirstGateAndStopsAtItsLast) {
  const Course c = road({1});
  EXPECT_TRUE(c.open);
  ASSERT_EQ(c.gates.size(), 4u);
  EXPECT_EQ(c.gates[3].nx, 1.0);  // the last gate faces on along the road
  EXPECT_EQ(c.required, (std::vector<std::size_t>{0, 1, 2, 3}));

  Drive d(c, {-5.0f, 0.0f, 0.0f});
  EXPECT_FALSE(d.state.waiting);
  for (int k = 1; k <= 90; ++k) d.to({-5.0f + 0.5f * static_cast<float>(k), 0.0f, 0.0f});  // on to x = 40
  const auto runs = d.all<Completed>();
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_TRUE(runs[0].valid);
  EXPECT_NEAR(runs[0].seconds, 30.0 / speed, 1e-9);
  ASSERT_EQ(runs[0].sectors.size(), 2u);
  EXPECT_NEAR(*runs[0].sectors[0], 10.0 / speed, 1e-9);
  EXPECT_EQ(d.all<Start>().size(), 1u);  // no new start after the finish
  EXPECT_EQ(d.state.lap_start, std::nullopt);
  EXPECT_EQ(d.state.next_gate, 0u);
  EXPECT_EQ(d.state.passed_gates(), 0u);
}

TEST(LapTiming, ACarPlacedAheadOfTheStartStartsWithItsFirstMoveForwards) {
  const Course c = road();
  Drive d(c, {3.0f, 0.0f, 0.0f});
  EXPECT_TRUE(d.state.waiting);
  d.to({2.5f, 0.0f, 0.0f});  // backwards: still waiting
  EXPECT_TRUE(d.events.empty());
  d.to({2.505f, 0.0f, 0.0f});  // not more than 1 cm
  EXPECT_TRUE(d.state.waiting);
  d.to({3.0f, 0.0f, 0.0f});
  EXPECT_FALSE(d.state.waiting);
  const auto starts = d.all<Start>();
  ASSERT_EQ(starts.size(), 1u);
  EXPECT_EQ(starts[0].time, 2.0 * tick);  // the start of the move
}

TEST(LapTiming, RoadRunRefusals) {
  auto row = [](float x) { return Ends{{x, 0.0f, -5.0f}, {x, 0.0f, 5.0f}}; };
  std::vector<Ends> gates;
  for (int k = 0; k < 4097; ++k) gates.push_back(row(static_cast<float>(k)));
  const std::vector<std::size_t> none;
  const auto span = [&](std::size_t n) { return std::span<const Ends>(gates.data(), n); };
  EXPECT_EQ(Course::make_open(span(4097), none, 50.0, 3.0).error().message, "invalid prototype run course");
  EXPECT_EQ(Course::make_open(span(1), none, 50.0, 3.0).error().message, "invalid prototype run course");
  const std::size_t on_last[] = {3};
  EXPECT_EQ(Course::make_open(span(4), on_last, 50.0, 3.0).error().message, "invalid prototype run course");
  // A run within 4,096 gates still meets the closed course's bound of 512 (with the one added).
  EXPECT_EQ(Course::make_open(span(600), none, 50.0, 3.0).error().message, "invalid prototype lap course");
  EXPECT_EQ(Course::make_open(span(512), none, 50.0, 3.0).error().message, "invalid prototype lap course");
  EXPECT_TRUE(Course::make_open(span(511), none, 50.0, 3.0));
  EXPECT_TRUE(Course::make_open(span(2), none, 50.0, 3.0));
  // A road run's required list ends at its last gate.
  const std::size_t short_of_end[] = {0, 2};
  EXPECT_FALSE(road().with_required(short_of_end));
  const std::size_t to_end[] = {0, 3};
  EXPECT_TRUE(road().with_required(to_end));

  Drive d(road(), {-1.0f, 0.0f, 0.0f});
  const auto refused = d.state.advance(road(), {0.0f, 0.0f, 0.0f}, 0.3);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "invalid prototype run interval");
}

}  // namespace
}  // namespace quor_world::lap_timing
