/*
 * Builds small progress trees with the fixture writer, encodes them as binary XML, parses the
 * bytes back and checks what progress::read makes of the document. Accepted inputs are compared
 * field by field. For refused inputs, one valid circuit is spoiled in a single way per table row,
 * and both the message and the element it blames are checked. The tree accessors go by the
 * position of a section under the root, so a test that reorders or replaces sections must take
 * care which accessors it still uses.
 */
#include "quor_formats/track/progress.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "quor_fixtures/track/progress_writer.hpp"

namespace quor_formats::progress {
namespace {

namespace bx = quor_fixtures::binxml;
namespace fx = quor_fixtures::progress;

// Keeps the encoded bytes beside the document parsed from them, so that anything in the document
// that refers to the bytes stays valid as long as this value lives.
struct Parsed {
  std::vector<std::uint8_t> bytes;
  binxml::Document document;
};

// Encodes the tree and parses it again, so the tests read a document that has been through the
// real container format. A container failure is recorded but does not stop the test: the document
// then stays empty, and the caller's own checks fail after it.
Parsed parse(const bx::Element& root) {
  Parsed p;
  // The bytes are put in their final place before they are parsed. Moving a vector hands over its
  // buffer, so returning p leaves the parsed storage where it was.
  p.bytes = bx::write(root);
  auto document = binxml::read(p.bytes);
  EXPECT_TRUE(document) << document.error().text();
  if (document) p.document = std::move(*document);
  return p;
}

// The index of the n-th element (from 0) of that name in document order.
std::size_t index_of(const binxml::Document& document, std::string_view name, std::size_t n = 0) {
  for (std::size_t k = 0; k < document.elements.size(); ++k) {
    // The name is compared first, so n only counts down on a match. With "gate" and n = 1, the
    // first gate sees 1, fails the test and leaves 0, and the second gate sees 0 and is returned.
    // "gates" does not count, as the whole name must match.
    if (document.elements[k].name == name && n-- == 0) return k;
  }
  // A wrong name in a test must not pass quietly. The 0 returned after it is also the root's
  // index, so without this failure it could match an error about the root.
  ADD_FAILURE() << "no " << name;
  return 0;
}

// A small circuit: four gates 25 m apart on a 100 m lap, a forward route with the finish on
// gate 0 and a time split on gate 2.
fx::Progress circuit() {
  // The gates and points come out at 0, 25, 50 and 75 m. The last one stays short of 100 m because
  // a circuit's length is not a distance on it.
  fx::Progress p = fx::straight(4, 25.0f, "circuit");
  // The fixture's splits give the kind first and the gate second, while Split holds the gate
  // first.
  p.routes = {{"forwards", {{"finish", 0}, {"time", 2}}}};
  return p;
}

// Children of the tree's root by section: 0 track, 1 gates, 2 routes, 3 points.
bx::Element& gate_of(bx::Element& root, std::size_t k) { return root.children[1].children[k]; }
bx::Element& point_of(bx::Element& root, std::size_t k) { return root.children[3].children[k]; }
// On the tree of circuit(), route 0 and k = 1 give the time split on gate 2, which the split cases
// below change.
bx::Element& split_of(bx::Element& root, std::size_t route, std::size_t k) {
  return root.children[2].children[route].children[k];
}

// Overwrites the first attribute of that name, or appends one if there is none, so a case gets its
// value whether or not the fixture writes the attribute. Overwriting also keeps the name from
// appearing twice.
void set(bx::Element& e, const std::string& name, const std::string& value) {
  for (auto& [n, v] : e.attributes) {
    if (n == name) {
      v = value;
      return;
    }
  }
  e.attributes.emplace_back(name, value);
}

// Removes the attribute altogether, which is a different input from an empty value: the reader is
// expected to report it as absent.
void drop(bx::Element& e, const std::string& name) {
  std::erase_if(e.attributes, [&](const auto& a) { return a.first == name; });
}

// The plain accepted case. The distances are whole numbers that a float holds exactly, so exact
// comparison is sound here.
TEST(Progress, ReadsACircuit) {
  const Parsed p = parse(fx::document(circuit()));
  const auto read = progress::read(p.document);
  ASSERT_TRUE(read) << read.error().text();
  EXPECT_EQ(read->kind, Kind::circuit);
  EXPECT_EQ(read->total_distance, 100.0f);
  ASSERT_EQ(read->gates.size(), 4u);
  // The ends lie 5 m to either side of the centre line, with left at the negative z.
  EXPECT_EQ(read->gates[2], (Gate{50.0f, {50.0f, 0.0f, -5.0f}, {50.0f, 0.0f, 5.0f}}));
  ASSERT_EQ(read->points.size(), 4u);
  EXPECT_EQ(read->points[3], (Point{75.0f, {75.0f, 0.0f, 0.0f}}));
  ASSERT_EQ(read->routes.size(), 1u);
  EXPECT_FALSE(read->routes[0].reverse);
  EXPECT_EQ(read->routes[0].splits, (std::vector<Split>{{0, SplitKind::finish}, {2, SplitKind::time}}));
}

// Covers what a road run may have and a circuit may not: a gate at the full length and a reverse
// route. It also covers the start and speed kinds of split.
TEST(Progress, ReadsARoadRunWithReverseRoutesAndSectionsInAnyOrder) {
  fx::Progress run = fx::straight(5, 20.0f, "point_to_point");
  // Both get the same value, so the last gate lies exactly at the length.
  run.gates.back().distance = run.total_distance = 80.0f;  // the end of a road run is on it
  run.routes = {{"forwards", {{"start", 0}, {"speed", 2}, {"finish", 4}}}, {"reverse", {{"start", 4}, {"finish", 0}}}};
  bx::Element root = fx::document(run);
  // Puts the points first and the track last, so the gates and points come before the length they
  // are checked against. A reader that checked distances as it met them would have no length yet.
  std::swap(root.children[0], root.children[3]);
  const Parsed p = parse(root);
  const auto read = progress::read(p.document);
  ASSERT_TRUE(read) << read.error().text();
  EXPECT_EQ(read->kind, Kind::point_to_point);
  EXPECT_EQ(read->gates.back().distance, 80.0f);
  ASSERT_EQ(read->routes.size(), 2u);
  EXPECT_TRUE(read->routes[1].reverse);
  EXPECT_EQ(read->routes[0].splits[1], (Split{2, SplitKind::speed}));
  // Gate indices are the same for both directions: the reverse route starts at gate 4 and finishes
  // at gate 0, with no renumbering.
  EXPECT_EQ(read->routes[1].splits[0], (Split{4, SplitKind::start}));
}

// Each row makes one change to a valid circuit, so the expected message can only come from that
// change. Some rows sit right at a limit: split gate 4 is one past gates 0 to 3,
// 18446744073709551616 is 2 to the power 64, and gate 2 at 20 m falls behind gate 1 at 25 m. The
// split gate "+12" is a readable number, so it is refused for its bounds and not as an invalid
// integer.
TEST(Progress, Refusals) {
  using Spoil = std::function<void(bx::Element&)>;
  // Where the failure points: the n-th element of a name, or the document (0).
  struct At {
    // Looked up in the document after the change, so a row that renames an element uses the new
    // name, as with "lines".
    std::string name;
    // Counts elements of that name only, over the whole document. Gate 2 renamed to "point" is
    // therefore point 0, since the gates come before the points, and the "right" of gate 1 is
    // number 1.
    std::size_t n = 0;
  };
  const struct {
    const char* what;
    // Changes the tree in place before it is encoded, so the change must be something the
    // container format can still carry.
    Spoil spoil;
    std::string message;
    At at;
  } cases[] = {
      {"another root", [](bx::Element& r) { r.name = "progress"; }, "unexpected progress element", {"progress"}},
      {"no version",
       [](bx::Element& r) { drop(r, "exporter_version"); },
       "required progress attribute absent",
       {"progress_track_data"}},
      {"version 2.1",
       [](bx::Element& r) { set(r, "exporter_version", "2.1.0"); },
       "unsupported progress exporter version",
       {"progress_track_data"}},
      {"three sections",
       [](bx::Element& r) { r.children.pop_back(); },
       "unsupported progress root structure",
       {"progress_track_data"}},
      {"an unknown section",
       [](bx::Element& r) { r.children[3].name = "lines"; },
       "unknown progress section",
       {"lines"}},
      {"a second track",
       [](bx::Element& r) { r.children[3] = r.children[0]; },
       "duplicate progress section",
       {"track", 1}},
      {"a track with a child",
       [](bx::Element& r) { r.children[0].children.push_back(fx::float3("left", {})); },
       "progress track must be leaf",
       {"track"}},
      {"track type oval",
       [](bx::Element& r) { set(r.children[0], "type", "oval"); },
       "unknown progress track type",
       {"track"}},
      {"zero length",
       [](bx::Element& r) { set(r.children[0], "total_distance", "0"); },
       "progress distance must be positive",
       {"track"}},
      {"length nan",
       [](bx::Element& r) { set(r.children[0], "total_distance", "nan"); },
       "nonfinite progress float",
       {"track"}},
      {"length 1e",
       [](bx::Element& r) { set(r.children[0], "total_distance", "1e"); },
       "invalid progress float",
       {"track"}},
      {"length with a blank",
       [](bx::Element& r) { set(r.children[0], "total_distance", " 100"); },
       "invalid progress float",
       {"track"}},
      {"num_gates 3 for 4",
       [](bx::Element& r) { set(r.children[1], "num_gates", "3"); },
       "progress record count mismatch",
       {"gates"}},
      {"num_gates -4",
       [](bx::Element& r) { set(r.children[1], "num_gates", "-4"); },
       "invalid progress integer",
       {"gates"}},
      {"num_gates +",
       [](bx::Element& r) { set(r.children[1], "num_gates", "+"); },
       "invalid progress integer",
       {"gates"}},
      {"num_gates beyond 64 bits",
       [](bx::Element& r) { set(r.children[1], "num_gates", "18446744073709551616"); },
       "invalid progress integer",
       {"gates"}},
      {"gate ids 0, 2, 1",
       [](bx::Element& r) { set(gate_of(r, 1), "id", "2"); },
       "progress IDs must follow declared order",
       {"gate", 1}},
      {"a point among the gates",
       [](bx::Element& r) { gate_of(r, 2).name = "point"; },
       "unexpected progress element",
       {"point"}},
      {"a gate with one end",
       [](bx::Element& r) { gate_of(r, 1).children.pop_back(); },
       "progress gate endpoint count",
       {"gate", 1}},
      {"right before left",
       [](bx::Element& r) { std::swap(gate_of(r, 1).children[0], gate_of(r, 1).children[1]); },
       "unexpected progress element",
       {"right", 1}},
      {"a gate of one point",
       [](bx::Element& r) {
         // This is where the left end of gate 3 already lies, so the two ends coincide and the
         // gate has no width.
         gate_of(r, 3).children[1] = fx::float3("right", {75.0f, 0.0f, -5.0f});
       },
       "degenerate progress gate",
       {"gate", 3}},
      {"no format",
       [](bx::Element& r) { gate_of(r, 0).children[0].attributes.clear(); },
       "required progress attribute absent",
       {"left"}},
      {"format float4",
       [](bx::Element& r) { set(gate_of(r, 0).children[0], "format", "float4"); },
       "expected progress float3 leaf",
       {"left"}},
      {"a vector with a child",
       [](bx::Element& r) { gate_of(r, 0).children[0].children.push_back(fx::float3("x", {})); },
       "expected progress float3 leaf",
       {"left"}},
      {"no coordinates",
       [](bx::Element& r) { gate_of(r, 0).children[0].text.reset(); },
       "progress vector absent",
       {"left"}},
      {"four coordinates",
       [](bx::Element& r) { point_of(r, 1).children[0].text = "1 2 3 4"; },
       "expected three progress coordinates",
       {"position", 1}},
      {"a nan coordinate",
       [](bx::Element& r) { point_of(r, 1).children[0].text = "1 nan 3"; },
       "nonfinite progress float",
       {"position", 1}},
      {"a point with two positions",
       [](bx::Element& r) { point_of(r, 0).children.push_back(fx::float3("position", {})); },
       "progress point position count",
       {"point"}},
      {"gates out of order",
       [](bx::Element& r) { set(gate_of(r, 2), "distance", "20"); },
       "progress distances must increase within circuit length",
       {"gate", 2}},
      {"a negative gate distance",
       [](bx::Element& r) { set(gate_of(r, 0), "distance", "-1"); },
       "progress distances must increase within circuit length",
       {"gate"}},
      {"a circuit gate at its length",
       [](bx::Element& r) { set(gate_of(r, 3), "distance", "100"); },
       "progress distances must increase within circuit length",
       {"gate", 3}},
      {"a point beyond the length",
       [](bx::Element& r) { set(point_of(r, 3), "distance", "101"); },
       "progress distances must increase within circuit length",
       {"point", 3}},
      {"a reverse circuit route",
       [](bx::Element& r) { set(r.children[2].children[0], "direction", "reverse"); },
       "unsupported progress route direction",
       {"route"}},
      {"a route without direction",
       [](bx::Element& r) { drop(r.children[2].children[0], "direction"); },
       "required progress attribute absent",
       {"route"}},
      {"a split with a child",
       [](bx::Element& r) { split_of(r, 0, 1).children.push_back(fx::float3("x", {})); },
       "progress split must be leaf",
       {"split", 1}},
      {"a lap split",
       [](bx::Element& r) { set(split_of(r, 0, 1), "type", "lap"); },
       "unknown progress split kind",
       {"split", 1}},
      {"a split past the gates",
       [](bx::Element& r) { set(split_of(r, 0, 1), "gate", "4"); },
       "progress split gate out of bounds",
       {"split", 1}},
      {"a split gate +12",
       [](bx::Element& r) { set(split_of(r, 0, 1), "gate", "+12"); },
       "progress split gate out of bounds",
       {"split", 1}},
  };
  for (const auto& c : cases) {
    // A fresh tree for each row, so no change carries over into the next.
    bx::Element root = fx::document(circuit());
    c.spoil(root);
    const Parsed p = parse(root);
    const auto read = progress::read(p.document);
    // Stops the test here, because the checks below take the error and a successful result has
    // none.
    ASSERT_FALSE(read) << c.what;
    EXPECT_EQ(read.error().message, c.message) << c.what;
    // The expected index is found by name and not written as a number, so the table does not
    // depend on how many elements the fixture writes. For the root it is 0, the same value that
    // stands for the whole document.
    EXPECT_EQ(read.error().offset, index_of(p.document, c.at.name, c.at.n)) << c.what;
  }
}

// The sign is accepted in both an index and a count, and the values must still hold: 3 is the last
// of four gates, and 4 is the true gate count. A sign with no digits is among the refusals above.
TEST(Progress, IntegersTakeALeadingPlus) {
  bx::Element root = fx::document(circuit());
  set(split_of(root, 0, 1), "gate", "+3");
  set(root.children[1], "num_gates", "+4");
  const Parsed p = parse(root);
  const auto read = progress::read(p.document);
  ASSERT_TRUE(read) << read.error().text();
  EXPECT_EQ(read->routes[0].splits[1].gate, 3u);
}

// Takes the circuit and changes its type, then makes two changes that the refusal table shows a
// circuit rejecting. Only the type makes them acceptable.
TEST(Progress, RoadRunMayEndAtItsLengthAndRunInReverse) {
  fx::Progress run = circuit();
  run.type = "point_to_point";
  // Moves the last gate from 75 m to the full 100 m.
  run.gates.back().distance = 100.0f;
  run.routes[0].direction = "reverse";
  const Parsed p = parse(fx::document(run));
  const auto read = progress::read(p.document);
  ASSERT_TRUE(read) << read.error().text();
  EXPECT_TRUE(read->routes[0].reverse);
}

// With no elements there is not even a root to look at, so the reader must check for that before
// it takes the first element. The whole error is compared, offset included.
TEST(Progress, EmptyDocument) {
  const auto read = progress::read(binxml::Document{});
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error(), (Error{0, "progress element absent"}));
}

}  // namespace
}  // namespace quor_formats::progress
