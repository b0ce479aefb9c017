#include "quor_tools/race/line.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "quor_fixtures/core/temp_dir.hpp"
#include "quor_fixtures/track/ai_track_writer.hpp"
#include "quor_tools/testing/race_lines.hpp"

namespace quor_tools::ai_driver {
namespace {

using quor_formats::ai::Link;
using quor_formats::ai::Track;
using test::gate_at;

Line line_of(const Track& track) {
  auto line = Line::make(track);
  EXPECT_TRUE(line) << line.error();
  return *std::move(line);
}

Track three(std::vector<Link> links) {
  Track t;
  t.gates = {gate_at(0.0f, 0.0f), gate_at(3.0f, 4.0f), gate_at(3.0f, 10.0f)};
  t.gates[1].position[1] = 5.0f;  // heights take no part in arcs
  t.links = std::move(links);
  return t;
}

TEST(Line, OpenAndClosedLengthsAreHorizontal) {
  const Line open = line_of(three({{0, 1}, {1, 2}}));
  EXPECT_TRUE(open.open());
  EXPECT_EQ(open.length(), 11.0f);
  EXPECT_EQ(std::vector<float>(open.distances().begin(), open.distances().end()), (std::vector<float>{0.0f, 5.0f, 11.0f}));

  const Line closed = line_of(three({{0, 1}, {1, 2}, {2, 0}}));
  EXPECT_FALSE(closed.open());
  // A loop starts at the first link's target: gate 1.
  EXPECT_EQ(std::vector<std::size_t>(closed.slot_of_gate().begin(), closed.slot_of_gate().end()),
            (std::vector<std::size_t>{2, 0, 1}));
  EXPECT_EQ(closed.length(), 5.0f + 6.0f + std::sqrt(109.0f));

  // An open chain starts at its head, whatever the order of the gates and links in the file.
  const Line shuffled = line_of(three({{2, 0}, {0, 1}}));
  EXPECT_EQ(std::vector<std::size_t>(shuffled.slot_of_gate().begin(), shuffled.slot_of_gate().end()),
            (std::vector<std::size_t>{1, 2, 0}));
  EXPECT_EQ(shuffled.length(), std::sqrt(109.0f) + 5.0f);
}

TEST(Line, PointsLimitsAndEdgesComeFromTheGates) {
  Track t = three({{0, 1}, {1, 2}});
  t.gates[0].racing_line = 2.0f;
  t.gates[0].left_racing_limit = -3.0f;
  t.gates[0].right_track_limit = 7.0f;
  const Line line = line_of(t);
  EXPECT_EQ(line.points()[0], (Vec3{0.0f, 0.0f, 2.0f}));
  EXPECT_EQ(line.racing_limits()[0], (Limits{-5.0f, 3.0f}));
  EXPECT_EQ(line.track_limits()[0], (Limits{-8.0f, 5.0f}));
  EXPECT_EQ(line.edges()[0][0], (Vec3{0.0f, 0.0f, -6.0f}));
  EXPECT_EQ(line.edges()[0][1], (Vec3{0.0f, 0.0f, 7.0f}));
}

TEST(Line, ConstructionErrors) {
  struct Case {
    std::size_t gates;
    std::vector<Link> links;
    std::string message;
  };
  const std::vector<Case> cases{
      {4, {{0, 1}, {1, 0}}, "AI links do not form one loop or one chain"},
      {1, {}, "AI links do not form one loop or one chain"},
      {0, {}, "AI links do not form one loop or one chain"},
      {3, {{0, 1}, {2, 1}}, "AI link chain has no single head"},
      {3, {{0, 1}, {1, 2}}, ""},
      {3, {{1, 2}, {2, 0}}, ""},
      {3, {{0, 1}, {1, 0}, {2, 0}}, "AI links revisit a gate"},
      {3, {{0, 1}, {0, 2}}, "AI link chain broken"},
      // Three gates and two links count as a chain; its head, gate 2, leads nowhere.
      {3, {{0, 1}, {1, 0}}, "AI link chain broken"},
      {3, {{0, 1}, {1, 2}, {0, 2}}, "AI link chain broken"},
      {3, {{0, 1}, {1, 5}, {2, 0}}, "AI link chain broken"},
      // With as many links as gates every gate needs its own way out, so a walk that meets every
      // gate always ends on the first: "AI links do not close" guards a case no link list reaches.
  };
  for (const Case& c : cases) {
    Track t;
    for (std::size_t k = 0; k < c.gates; ++k) t.gates.push_back(gate_at(10.0f * static_cast<float>(k), static_cast<float>(k * k)));
    t.links = c.links;
    const auto line = Line::make(t);
    if (c.message.empty()) {
      EXPECT_TRUE(line) << line.error();
    } else {
      ASSERT_FALSE(line) << c.gates;
      EXPECT_EQ(line.error(), c.message) << c.gates << " gates, first link " << c.links[0].from;
    }
  }
}

TEST(Line, ALoopWithoutLengthIsRefused) {
  Track self;
  self.gates = {gate_at(4.0f, 4.0f)};
  self.links = {{0, 0}};
  EXPECT_EQ(Line::make(self).error(), "AI loop has zero length");

  Track stacked = three({{0, 1}, {1, 2}, {2, 0}});
  for (auto& g : stacked.gates) g.position = {1.0f, g.position[1], 2.0f};
  EXPECT_EQ(Line::make(stacked).error(), "AI loop has zero length");

  // An open chain of one point keeps its floors: nothing is divided by its length.
  Track chain = three({{0, 1}, {1, 2}});
  for (auto& g : chain.gates) g.position = {1.0f, 0.0f, 2.0f};
  const Line flat = line_of(chain);
  EXPECT_EQ(flat.length(), 0.0f);
  EXPECT_EQ(flat.at(3.0f).position[0], 1.0f);
}

TEST(Line, AtBeforeTheStartAndPastTheLength) {
  const Line chain = line_of(test::straight_chain({0.0f, 10.0f, 20.0f}));
  const LineSample before = chain.at(-5.0f);
  EXPECT_EQ(before.position, (Vec3{-5.0f, 0.0f, 0.0f}));
  EXPECT_EQ(before.direction, (Vec3{1.0f, 0.0f, 0.0f}));
  EXPECT_EQ(before.normal, (Vec3{0.0f, 0.0f, 1.0f}));
  EXPECT_EQ(before.racing_limits, (Limits{-5.0f, 5.0f}));
  EXPECT_EQ(before.slot, 0u);
  const LineSample after = chain.at(25.0f);
  EXPECT_EQ(after.position, (Vec3{25.0f, 0.0f, 0.0f}));
  EXPECT_EQ(after.slot, 1u);

  const Line loop = line_of(test::square_loop(250.0f, 25));
  ASSERT_EQ(loop.length(), 1000.0f);
  for (float x : {1.0f, 7.5f, 255.0f, 999.0f}) {
    const LineSample wrapped = loop.at(loop.length() + x);
    const LineSample direct = loop.at(x);
    EXPECT_EQ(wrapped.position, direct.position) << x;
    EXPECT_EQ(wrapped.direction, direct.direction) << x;
    EXPECT_EQ(wrapped.normal, direct.normal) << x;
    EXPECT_EQ(wrapped.slot, direct.slot) << x;
    EXPECT_EQ(loop.at(x - loop.length()).position, direct.position) << x;
  }
  // A loop clamps inside its last segment, which closes back to slot 0.
  EXPECT_EQ(loop.at(995.0f).position, (Vec3{0.0f, 0.0f, 5.0f}));
  EXPECT_EQ(loop.at(995.0f).slot, 99u);
  EXPECT_EQ(loop.at(995.0f).direction, (Vec3{0.0f, 0.0f, -1.0f}));
  // Halfway round a corner the normal lies between the two sides' normals.
  const LineSample corner = loop.at(245.0f);
  EXPECT_NEAR(corner.normal[0], std::sqrt(0.5f), 1e-6f);
  EXPECT_NEAR(corner.normal[2], -std::sqrt(0.5f), 1e-6f);
}

TEST(Line, TrackLimitsClampToTheSegment) {
  Track t = test::straight_chain({0.0f, 10.0f});
  t.gates[1].left_track_limit = -2.0f;
  const Line line = line_of(t);
  EXPECT_EQ(line.track_limits_at(5.0f), (Limits{-4.0f, 6.0f}));
  EXPECT_EQ(line.track_limits_at(-5.0f), (Limits{-6.0f, 6.0f}));
  EXPECT_EQ(line.track_limits_at(50.0f), (Limits{-2.0f, 6.0f}));
}

TEST(Line, ProjectTakesTheEarlierSegmentOnATieAndKeepsToItsHint) {
  const Line chain = line_of(test::straight_chain({0.0f, 10.0f, 20.0f}));
  const LineProjection on_point = chain.project({10.0f, 3.0f, 0.0f}, std::nullopt);
  EXPECT_EQ(on_point.slot, 0u);
  EXPECT_EQ(on_point.arc, 10.0f);
  EXPECT_EQ(on_point.offset, 0.0f);
  const LineProjection beside = chain.project({10.0f, 0.0f, -3.0f}, std::nullopt);
  EXPECT_EQ(beside.slot, 0u);
  EXPECT_EQ(beside.arc, 10.0f);
  EXPECT_EQ(beside.offset, -3.0f);
  EXPECT_EQ(chain.project({14.0f, 0.0f, 2.0f}, std::nullopt).slot, 1u);
  EXPECT_EQ(chain.arc({14.0f, 0.0f, 2.0f}), 14.0f);
  EXPECT_EQ(chain.project({40.0f, 0.0f, 0.0f}, std::nullopt).arc, 20.0f);

  // With a hint only segments h - 2 .. h + 5 are searched.
  const Line loop = line_of(test::square_loop(250.0f, 25));
  const Vec3 far{250.0f, 0.0f, 125.0f};  // slot 37.5
  EXPECT_EQ(loop.project(far, std::nullopt).arc, 375.0f);
  EXPECT_EQ(loop.project(far, 35).arc, 375.0f);
  EXPECT_EQ(loop.project(far, 40).slot, 38u);  // 38 .. 45
  EXPECT_EQ(loop.project(far, 40).arc, 380.0f);
  EXPECT_EQ(loop.project(far, 31).slot, 36u);  // 29 .. 36: the window's last segment
  EXPECT_EQ(loop.project(far, 31).arc, 370.0f);
  EXPECT_EQ(loop.project(far, 42).slot, 40u);
  // Round the loop's end: hint 1 searches 99, 0 .. 6.
  EXPECT_EQ(loop.project({0.0f, 0.0f, 3.0f}, 1).slot, 99u);
  EXPECT_EQ(loop.project({0.0f, 0.0f, 3.0f}, 1).arc, 997.0f);
  EXPECT_EQ(loop.project({0.0f, 0.0f, 3.0f}, 101).arc, 997.0f);  // hints wrap too

  const Line long_chain = line_of(test::straight_chain({0.0f, 10.0f, 20.0f, 30.0f, 40.0f, 50.0f, 60.0f, 70.0f, 80.0f, 90.0f}));
  EXPECT_EQ(long_chain.project({85.0f, 0.0f, 0.0f}, 0).arc, 60.0f);  // segments 0 .. 5
  EXPECT_EQ(long_chain.project({85.0f, 0.0f, 0.0f}, 7).arc, 85.0f);  // segments 5 .. 8
  EXPECT_EQ(long_chain.project({85.0f, 0.0f, 0.0f}, 500).arc, 0.0f);  // nothing to search
  EXPECT_EQ(long_chain.project({85.0f, 0.0f, 0.0f}, 500).slot, 0u);

  const ResetTarget target = loop.reset_target({260.0f, 0.0f, 125.0f});
  EXPECT_EQ(target.position, (Vec3{250.0f, 0.0f, 125.0f}));
  EXPECT_EQ(target.direction, (Vec3{0.0f, 0.0f, 1.0f}));
}

TEST(Line, OnTrackNeedsMoreThanHalfThePointsBetweenTheEdges) {
  const Line chain = line_of(test::straight_chain({0.0f, 10.0f, 20.0f}));
  const std::vector<Vec3> two_in{{1.0f, 0.0f, 0.0f}, {2.0f, 0.0f, 5.9f}, {3.0f, 0.0f, 6.0f}, {4.0f, 0.0f, -7.0f}};
  EXPECT_FALSE(chain.on_track(two_in, std::nullopt));
  const std::vector<Vec3> three_in{{1.0f, 0.0f, 0.0f}, {2.0f, 0.0f, 5.9f}, {3.0f, 0.0f, -5.9f}, {4.0f, 0.0f, -7.0f}};
  EXPECT_TRUE(chain.on_track(three_in, std::nullopt));
  EXPECT_FALSE(chain.on_track({}, std::nullopt));
}

TEST(Line, CurveMirrorsTheMissingNeighbourOfAnEnd) {
  // Evenly spaced points: the mirrored neighbour before the first point continues the spacing,
  // so the smoothed line stays on the straight one.
  const Line chain = line_of(test::straight_chain({0.0f, 10.0f, 20.0f, 30.0f}));
  EXPECT_EQ(chain.curve(5.0f).position, (Vec3{5.0f, 0.0f, 0.0f}));
  EXPECT_EQ(chain.curve(5.0f).normal, (Vec3{0.0f, 0.0f, 1.0f}));
  EXPECT_EQ(chain.curve(25.0f).position, (Vec3{25.0f, 0.0f, 0.0f}));
  EXPECT_EQ(chain.curve(-5.0f).position, chain.at(-5.0f).position);
  const Line two = line_of(test::straight_chain({0.0f, 10.0f}));
  EXPECT_EQ(two.curve(4.0f).position, two.at(4.0f).position);

  // Halfway along the segment before a corner: (-A + 9B + 9C - D) / 16 for A = (230, 0),
  // B = (240, 0), C = (250, 0), D = (250, 10), and the left-hand normal of the tangent
  // (11.25, -1.25).
  const Line loop = line_of(test::square_loop(250.0f, 25));
  const CurvePoint bend = loop.curve(245.0f);
  EXPECT_FLOAT_EQ(bend.position[0], 245.625f);
  EXPECT_FLOAT_EQ(bend.position[2], -0.625f);
  const float length = std::sqrt(11.25f * 11.25f + 1.25f * 1.25f);
  EXPECT_FLOAT_EQ(bend.normal[0], 1.25f / length);
  EXPECT_FLOAT_EQ(bend.normal[2], 11.25f / length);
}

TEST(Line, LocateInWindow) {
  const Line chain = line_of(test::straight_chain({0.0f, 10.0f, 20.0f, 30.0f}));
  const auto inside = chain.locate_in_window(1, false, 14.0f, 2.0f);
  ASSERT_TRUE(inside);
  EXPECT_EQ(inside->arc, 14.0f);
  EXPECT_EQ(inside->offset, 2.0f);
  EXPECT_EQ(chain.locate_in_window(1, true, 14.0f, -20.0f)->offset, -20.0f);
  EXPECT_FALSE(chain.locate_in_window(1, false, 35.0f, 0.0f));
  EXPECT_FALSE(chain.locate_in_window(4, false, 14.0f, 0.0f));
  EXPECT_FALSE(chain.locate_in_window(50, false, 14.0f, 0.0f));

  // A loop's window runs over its end, and the closing segment ends at the length.
  const Line loop = line_of(test::square_loop(250.0f, 25));
  const auto closing = loop.locate_in_window(0, false, -1.0f, 4.0f);
  ASSERT_TRUE(closing);
  EXPECT_EQ(closing->arc, 996.0f);
  EXPECT_EQ(closing->offset, 1.0f);
  // The window only knows its own 32 segments: from slot 50 the point lies beyond the end of
  // the top side's last segment.
  const auto far = loop.locate_in_window(50, false, 0.0f, 4.0f);
  ASSERT_TRUE(far);
  EXPECT_EQ(far->arc, 750.0f);
  EXPECT_EQ(far->offset, -246.0f);
}

TEST(Line, LoadRouteReadsTheSubroutesTrack) {
  quor_fixtures::TempDir root;
  auto reverse = quor_fixtures::ai::oval(4, 20.0f, 20.0f, 1);
  reverse.name = "reverse";
  std::reverse(reverse.gates.begin(), reverse.gates.end());
  const auto bytes = quor_fixtures::ai::write({quor_fixtures::ai::oval(32, 100.0f, 50.0f, 4), reverse});
  const auto route = route::Route::default_route();
  root.write(route.file("ai_track.xml"), std::string(bytes.begin(), bytes.end()));
  const auto line = Line::load_route(root.path(), route);
  ASSERT_TRUE(line) << line.error();
  EXPECT_EQ(line->slots(), 32u);
  EXPECT_FALSE(line->open());
  const auto other = Line::load_route(root.path(), *route.with_subroute(1));
  ASSERT_TRUE(other) << other.error();
  EXPECT_EQ(other->slots(), 4u);

  const auto missing = Line::load_route(root.path(), *route::Route::make("tracks/asia/tokyo/route_0"));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().rfind("tracks/asia/tokyo/route_0/ai_track.xml: ", 0), 0u) << missing.error();
  root.write(route.file("ai_track.xml"), "not binary xml");
  EXPECT_EQ(Line::load_route(root.path(), route).error().rfind(route.file("ai_track.xml") + ": at 0x", 0), 0u);
  const auto empty_track = quor_fixtures::binxml::write(quor_fixtures::binxml::Element{"ai_track_data", {{"version_major", "3"}}, std::nullopt, {}});
  root.write(route.file("ai_track.xml"), std::string(empty_track.begin(), empty_track.end()));
  EXPECT_EQ(Line::load_route(root.path(), route).error(), route.file("ai_track.xml") + ": at 0x0: AI track absent");
}

}  // namespace
}  // namespace quor_tools::ai_driver
