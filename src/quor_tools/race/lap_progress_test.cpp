/*
 * Runs small made-up tracks through prepare and load_route and checks the gates, points, splits
 * and course that come out. The tracks are written by the fixture writer and read back by the real
 * reader before prepare sees them, so the expected values also rest on that round trip. twenty()
 * gives the circuit and road() a road with one route each way; the tests alter copies of these for
 * their edge cases. Gates stand 10 m apart, so a gate's number times ten is its distance and the
 * expected numbers can be worked out by hand.
 */
#include "quor_tools/race/lap_progress.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "quor_fixtures/core/temp_dir.hpp"
#include "quor_fixtures/track/progress_writer.hpp"

namespace quor_tools::lap_progress {
namespace {

namespace fx = quor_fixtures::progress;
namespace progress = quor_formats::progress;
using progress::SplitKind;

// Built once and shared. It selects subroute 0; tests of the other direction derive their own
// route with with_subroute.
const route::Route& route0() {
  static const route::Route r = *route::Route::make("tracks/europe/donington/route_0");
  return r;
}

// The fixture's description as the reader gives it.
progress::Progress read_back(const fx::Progress& p) {
  const auto bytes = fx::write(p);
  const auto document = quor_formats::binxml::read(bytes);
  EXPECT_TRUE(document);
  const auto read = progress::read(*document);
  EXPECT_TRUE(read) << read.error().text();
  return *read;
}

std::expected<Prepared, std::string> prepared(const fx::Progress& p, const route::Route& r = route0()) {
  return prepare(read_back(p), r);
}

// Twenty gates 10 m apart on a 200 m circuit, the finish on gate 5, time splits on gates 8 and 2.
fx::Progress twenty() {
  fx::Progress p = fx::straight(20, 10.0f, "circuit");
  // The splits are deliberately out of gate order, so the circuit test also proves that they are
  // sorted after renumbering.
  p.routes = {{"forwards", {{"time", 8}, {"finish", 5}, {"time", 2}}}};
  return p;
}

TEST(LapProgress, ACircuitStartsAtItsFinishGate) {
  const auto p = prepared(twenty());
  ASSERT_TRUE(p) << p.error();
  EXPECT_FALSE(p->run);
  const auto& gates = p->progress.gates;
  ASSERT_EQ(gates.size(), 20u);
  EXPECT_EQ(gates[0].left, (progress::Vec3{50.0f, 0.0f, -5.0f}));  // the old gate 5
  EXPECT_EQ(gates[0].distance, 0.0f);
  // The old gate 19: 190 less the finish's 50. It is the last gate that does not wrap.
  EXPECT_EQ(gates[14].distance, 140.0f);
  EXPECT_EQ(gates[15].distance, 150.0f);  // the old gate 0
  EXPECT_EQ(gates[19].distance, 190.0f);  // 10 m behind the finish: the total less 10
  EXPECT_EQ(p->progress.points.front().position, (progress::Vec3{50.0f, 0.0f, 0.0f}));
  EXPECT_EQ(p->progress.points[19].distance, 190.0f);
  EXPECT_EQ(p->progress.total_distance, 200.0f);
  // Gate 5 becomes 0, gate 8 becomes 8 - 5 = 3, and gate 2 wraps to 2 + 20 - 5 = 17.
  EXPECT_EQ(p->progress.routes[0].splits,
            (std::vector<progress::Split>{{0, SplitKind::finish}, {3, SplitKind::time}, {17, SplitKind::time}}));
  EXPECT_EQ(p->course.splits, (std::vector<std::size_t>{3, 17}));
  EXPECT_EQ(p->course.required, (std::vector<std::size_t>{0, 3, 17}));
  EXPECT_FALSE(p->course.open);
  EXPECT_EQ(p->course.max_jump, 50.0);
  EXPECT_EQ(p->course.height_tolerance, 3.0);
}

TEST(LapProgress, PointsTurnAtTheFirstOneFromTheFinishOn) {
  fx::Progress p = twenty();
  // No point lies exactly on the finish at 50 m. The first one past it, at 120, moves to the front
  // as 70; the points at 0 and 47 follow as 150 and 197.
  p.points = {{0.0f, {0.0f, 0.0f, 0.0f}}, {47.0f, {47.0f, 0.0f, 0.0f}}, {120.0f, {120.0f, 0.0f, 0.0f}}};
  const auto turned = prepared(p);
  ASSERT_TRUE(turned) << turned.error();
  const auto& points = turned->progress.points;
  ASSERT_EQ(points.size(), 3u);
  EXPECT_EQ(points[0].distance, 70.0f);
  EXPECT_EQ(points[1].distance, 150.0f);
  EXPECT_EQ(points[2].distance, 197.0f);
  // No point from the finish on: the points stay in order, their distances still wrap.
  p.points.pop_back();
  const auto kept = prepared(p);
  ASSERT_TRUE(kept) << kept.error();
  EXPECT_EQ(kept->progress.points[0].distance, 150.0f);
  EXPECT_EQ(kept->progress.points[1].distance, 197.0f);
}

// The four wrong counts of routes or finishes share one message, because circuit counts the
// finishes only when there is exactly one route and treats any other number of routes as no
// finish.
TEST(LapProgress, CircuitRefusals) {
  const std::string one_finish = "prototype lap timing requires one forward route with one finish gate";
  fx::Progress two_routes = twenty();
  two_routes.routes.push_back(two_routes.routes[0]);
  EXPECT_EQ(prepared(two_routes).error(), one_finish);
  fx::Progress no_finish = twenty();
  no_finish.routes[0].splits = {{"time", 3}};
  EXPECT_EQ(prepared(no_finish).error(), one_finish);
  fx::Progress two_finishes = twenty();
  two_finishes.routes[0].splits.push_back({"finish", 9});
  EXPECT_EQ(prepared(two_finishes).error(), one_finish);
  fx::Progress no_route = twenty();
  no_route.routes.clear();
  EXPECT_EQ(prepared(no_route).error(), one_finish);
  // A time split on the finish gate is no sector the course takes.
  fx::Progress split_on_finish = twenty();
  split_on_finish.routes[0].splits.push_back({"time", 5});
  // After the turn this split sits on gate 0, the start itself. circuit has no check of its own
  // for that, so the message is the course's, passed on by finish.
  EXPECT_EQ(prepared(split_on_finish).error(), "invalid prototype lap course");
}

// A 200 m road of twenty gates; route 0 runs forwards, route 1 in reverse, both starting at gate
// 6 with finishes on gates 2, 9 and 14.
fx::Progress road() {
  fx::Progress p = fx::straight(20, 10.0f, "point_to_point");
  // Each route mixes in splits that the run must ignore: finishes behind the start or farther
  // away, time splits on the start or finish gate, one beyond the finish, and a repeated one. Both
  // lists are out of order, so neither the choice of finish nor the split order can lean on the
  // input's.
  p.routes = {
      {"forwards",
       {{"finish", 14},
        {"time", 6},
        {"finish", 2},
        {"time", 8},
        {"start", 6},
        {"time", 9},
        {"finish", 9},
        {"time", 7},
        {"time", 8}}},
      {"reverse", {{"finish", 14}, {"time", 4}, {"start", 6}, {"finish", 9}, {"time", 6}, {"finish", 2}, {"time", 1}}},
  };
  return p;
}

TEST(LapProgress, ARoadRunsForwardsToTheNearestFinishAhead) {
  const auto p = prepared(road());
  ASSERT_TRUE(p) << p.error();
  EXPECT_TRUE(p->run);
  EXPECT_TRUE(p->course.open);
  const auto& gates = p->progress.gates;
  ASSERT_EQ(gates.size(), 4u);  // gates 6 to 9
  EXPECT_EQ(gates[0].left[0], 60.0f);
  EXPECT_EQ(gates[3].left[0], 90.0f);
  EXPECT_EQ(gates[3].distance, 30.0f);
  EXPECT_EQ(p->progress.total_distance, 30.0f);
  // The points at 60, 70, 80 and 90 m; those on the start and finish distances are included.
  ASSERT_EQ(p->progress.points.size(), 4u);
  EXPECT_EQ(p->progress.points[1].distance, 10.0f);
  ASSERT_EQ(p->progress.routes.size(), 1u);
  EXPECT_FALSE(p->progress.routes[0].reverse);
  // Time splits on the run's own start and finish are dropped, the repeated one kept once.
  EXPECT_EQ(p->progress.routes[0].splits,
            (std::vector<progress::Split>{
                {0, SplitKind::start}, {1, SplitKind::time}, {2, SplitKind::time}, {3, SplitKind::finish}}));
  EXPECT_EQ(p->course.splits, (std::vector<std::size_t>{1, 2}));
  EXPECT_EQ(p->course.required, (std::vector<std::size_t>{0, 1, 2, 3}));
}

TEST(LapProgress, InReverseTheRoadRunsDownToTheNearestFinishBehind) {
  // Subroute 1 picks the reverse route, whose gates count down from 6; the finishes on 9 and 14
  // are then behind the start, and 2 is the only one ahead.
  const auto p = prepared(road(), *route0().with_subroute(1));
  ASSERT_TRUE(p) << p.error();
  const auto& gates = p->progress.gates;
  ASSERT_EQ(gates.size(), 5u);  // gates 6 down to 2
  EXPECT_EQ(gates[0].left[0], 60.0f);
  EXPECT_EQ(gates[4].left[0], 20.0f);
  EXPECT_EQ(gates[1].distance, 10.0f);
  EXPECT_EQ(gates[4].distance, 40.0f);
  EXPECT_EQ(p->progress.total_distance, 40.0f);
  const auto& points = p->progress.points;
  ASSERT_EQ(points.size(), 5u);
  // The points are turned as well as rebased: the one at 60 m comes first with distance 0, and the
  // one at 20 m comes last with 40.
  EXPECT_EQ(points[0].position[0], 60.0f);
  EXPECT_EQ(points[0].distance, 0.0f);
  EXPECT_EQ(points[4].position[0], 20.0f);
  EXPECT_EQ(points[4].distance, 40.0f);
  EXPECT_TRUE(p->progress.routes[0].reverse);
  // Only the time split on gate 4 lies inside the run, as 6 - 4 = 2. Gate 6 is the start and gate
  // 1 lies past the finish, so both are dropped.
  EXPECT_EQ(p->progress.routes[0].splits,
            (std::vector<progress::Split>{{0, SplitKind::start}, {2, SplitKind::time}, {4, SplitKind::finish}}));
  EXPECT_EQ(p->course.required, (std::vector<std::size_t>{0, 2, 4}));
  EXPECT_EQ(p->course.gates[0].nx, -1.0);  // the run faces down the road
}

TEST(LapProgress, RoadRefusals) {
  fx::Progress one_route = road();
  one_route.routes.pop_back();
  EXPECT_EQ(prepared(one_route, *route0().with_subroute(1)).error(), "point-to-point subroute absent");
  fx::Progress no_start = road();
  no_start.routes[0].splits = {{"finish", 9}};
  EXPECT_EQ(prepared(no_start).error(), "point-to-point run needs one start gate");
  fx::Progress two_starts = road();
  two_starts.routes[0].splits.push_back({"start", 1});
  EXPECT_EQ(prepared(two_starts).error(), "point-to-point run needs one start gate");
  fx::Progress behind = road();
  // Both finishes have lower gate numbers than the start, which is behind it on a forward route;
  // nearness alone, as with gate 14, is not enough.
  behind.routes[0].splits = {{"start", 15}, {"finish", 2}, {"finish", 14}};
  EXPECT_EQ(prepared(behind).error(), "point-to-point run has no finish ahead of its start");
  fx::Progress on_start = road();
  // Ahead is a strict comparison, so a finish on the start gate cannot make a run of zero length.
  on_start.routes[0].splits = {{"start", 6}, {"finish", 6}};
  EXPECT_EQ(prepared(on_start).error(), "point-to-point run has no finish ahead of its start");
}

TEST(LapProgress, LoadsTheRouteFileWithinItsBound) {
  quor_fixtures::TempDir game;
  const auto missing = load_route(game.path(), route0());
  ASSERT_FALSE(missing);
  // Finding the text at position 0 makes this a prefix check; the rest of the message comes from
  // the system and may differ between machines.
  EXPECT_EQ(missing.error().rfind("tracks/europe/donington/route_0/progress_track.xml: ", 0), 0u) << missing.error();

  const auto bytes = fx::write(twenty());
  const auto path =
      game.write("tracks/europe/donington/route_0/progress_track.xml", std::string(bytes.begin(), bytes.end()));
  const auto loaded = load_route(game.path(), route0());
  ASSERT_TRUE(loaded) << loaded.error();
  EXPECT_EQ(loaded->course.gates.size(), 20u);
  // read_route alone does no rebasing, so gate 0 is still the file's first gate and not the
  // finish.
  const auto read = read_route(game.path(), route0());
  ASSERT_TRUE(read);
  EXPECT_EQ(read->gates[0].distance, 0.0f);  // as the file has it

  // Past 16 MiB the file is refused before it is parsed.
  std::filesystem::resize_file(path, max_source_bytes + 1);
  EXPECT_EQ(load_route(game.path(), route0()).error(),
            route0().file("progress_track.xml") + ": source lap progress exceeds bound (larger than 16 MiB)");
  // Exactly the bound is still accepted by the file read, so the refusal must now come from the
  // parser, which meets the zero bytes that resizing added.
  std::filesystem::resize_file(path, max_source_bytes);
  const auto at_bound = load_route(game.path(), route0());
  ASSERT_FALSE(at_bound);
  // Read, and refused by the reader, after the file's name.
  EXPECT_EQ(at_bound.error().find(route0().file("progress_track.xml") + ": at 0x"), 0u) << at_bound.error();
}

}  // namespace
}  // namespace quor_tools::lap_progress
