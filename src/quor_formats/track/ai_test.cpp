/*
 * Checks the reader of AI tracks, the shared text helpers and the brake lines of vehicle classes.
 * Most tests start from a small valid tree, change it in one or a few places, parse it and compare
 * either the values read or the exact error. Trees are changed before parsing, and expected
 * offsets are looked up in the parsed result, so they take added and removed elements into
 * account. The path helpers and the numbers given to nth depend on the order in which the fixture
 * writer lays out its elements.
 */
#include "quor_formats/track/ai.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "quor_base/text/text.hpp"
#include "quor_fixtures/track/ai_track_writer.hpp"
#include "quor_formats/testing/ai_documents.hpp"
#include "quor_formats/testing/print.hpp"
#include "quor_formats/track/ai_reading.hpp"

namespace quor_formats::ai {
namespace {

namespace writer = quor_fixtures::ai;
using namespace quor_formats::test;

// Three gates in a closed loop with one brake line: the smallest track every list of which
// holds a record.
writer::Track three_gates() {
  writer::Track t;
  for (int k = 0; k < 3; ++k) {
    writer::Gate g;
    g.position = {10.0f * static_cast<float>(k), 1.0f, 0.0f};
    g.racing_line = 0.5f * static_cast<float>(k);
    t.gates.push_back(g);
  }
  // The last link leads back to gate 0 and closes the loop.
  t.links = {{0, 1}, {1, 2}, {2, 0}};
  // The first number is the gate that the brake line belongs to.
  t.brake_lines = {{1, writer::Brake{}}};
  return t;
}

// Builds a new tree on each call, so a test can change its copy freely.
Tree tree() { return writer::document({three_gates()}); }

// Paths into the written tree.
Tree& track_of(Tree& root) { return root.children[0]; }
// These helpers go by position and hold only while a track's children stay in the order gates,
// links, brake lines. They return references into the tree, so edits made through them change the
// tree itself.
Tree& gates_of(Tree& root) { return track_of(root).children[0]; }
Tree& gate_of(Tree& root, std::size_t k) { return gates_of(root).children[k]; }
// A gate's first child is its waypoint list; the position and the normal follow as children 1 and
// 2.
Tree& waypoint_of(Tree& root, std::size_t gate, std::size_t k) { return gate_of(root, gate).children[0].children[k]; }
Tree& links_of(Tree& root) { return track_of(root).children[1]; }
Tree& brakes_of(Tree& root) { return track_of(root).children[2]; }

// Reads the unchanged track and looks closely at gate 2, whose position and racing line are not
// the zeros a default would give.
TEST(AiTrack, ReadsGatesLinksAndBrakeLines) {
  const Parsed p = parse(tree());
  const auto track = track_named(p.document, "default", "optimal");
  ASSERT_TRUE(track) << track.error().text();
  ASSERT_EQ(track->gates.size(), 3u);
  // Gate 2 lies at 10 * 2 = 20 along the first axis, and its racing line is 0.5 * 2 = 1.
  EXPECT_EQ(track->gates[2].position, (std::array<float, 3>{20.0f, 1.0f, 0.0f}));
  EXPECT_EQ(track->gates[2].normal, (std::array<float, 3>{1.0f, 0.0f, 0.0f}));
  EXPECT_EQ(track->gates[2].racing_line, 1.0f);
  EXPECT_EQ(track->gates[2].left_track_limit, -6.0f);
  EXPECT_EQ(track->gates[2].right_track_limit, 6.0f);
  EXPECT_EQ(track->gates[2].left_racing_limit, -5.0f);
  EXPECT_EQ(track->gates[2].right_racing_limit, 5.0f);
  EXPECT_EQ(track->links, (std::vector<Link>{{0, 1}, {1, 2}, {2, 0}}));
  ASSERT_EQ(track->brake_lines.size(), 1u);
  EXPECT_EQ(track->brake_lines[0].first, 1u);
  // No drift_speed and no hold_time: max_speed - 5 and -1.
  EXPECT_EQ(track->brake_lines[0].second, (BrakeData{30.0f, 10.0f, 25.0f, 1.0f, -1.0f}));
}

// Shows what the reader tolerates: blanks and repeated "f" around a number, and a waypoint type it
// does not know.
TEST(AiTrack, NumbersWithTrailingFAndOtherWaypointTypes) {
  Tree root = tree();
  set(waypoint_of(root, 0, 0), "length", " 12.5ff ");
  // The added "pit" waypoint must not make the read fail or disturb the gate's other values.
  gate_of(root, 0).children[0].children.push_back({"waypoint", {{"type", "pit"}, {"length", "3"}}, std::nullopt, {}});
  set(brakes_of(root).children[0].children[0], "drift_speed", "7f");
  set(brakes_of(root).children[0].children[0], "hold_time", "2.5");
  const Parsed p = parse(root);
  const auto track = track_named(p.document, "default", "optimal");
  ASSERT_TRUE(track) << track.error().text();
  EXPECT_EQ(track->gates[0].racing_line, 12.5f);
  // A "drift_speed" that is present replaces the one derived from the maximum speed.
  EXPECT_EQ(track->brake_lines[0].second.drift_speed, 7.0f);
  EXPECT_EQ(track->brake_lines[0].second.hold_time, 2.5f);
}

// A racing line is asked for by kind, and a gate without that kind uses its ordinary line. The
// same tree is read first with a duplicate in it, then without.
TEST(AiTrack, RacingLineKinds) {
  Tree root = tree();
  // Gate 0 carries a drift line; gate 1 a waypoint of kinds the reader passes over beside its
  // ordinary racing line.
  gate_of(root, 0).children[0].children.push_back(racing_line_waypoint({"drift"}, 3.0f));
  gate_of(root, 1).children[0].children.push_back(racing_line_waypoint({"overtake", "traffic"}));
  gate_of(root, 1).children[0].children.push_back(racing_line_waypoint({"optimal"}, 9.0f));
  // An all-optimal racing-line waypoint is an ordinary one: it would be a second "racing_line".
  const Parsed doubled = parse(root);
  // Each gate starts with five waypoints. Gate 0 has gained one and holds 0 to 5, so the second
  // waypoint added to gate 1 is number 6 + 6 = 12, the same as 5 + 6 + 1.
  EXPECT_EQ(track_named(doubled.document, "default", "drift").error(),
            (Error{nth(doubled.document, "waypoint", 5 + 6 + 1), "duplicate AI waypoint type"}));

  // Removes the second ordinary line but leaves the overtake and traffic waypoint, which must be
  // passed over.
  gate_of(root, 1).children[0].children.pop_back();
  const Parsed p = parse(root);
  const auto drift = track_named(p.document, "default", "drift");
  ASSERT_TRUE(drift) << drift.error().text();
  // Gate 0 has its own drift line, 3. Gate 1 has none and keeps its ordinary 0.5, so the fallback
  // is decided gate by gate.
  EXPECT_EQ(drift->gates[0].racing_line, 3.0f);
  EXPECT_EQ(drift->gates[1].racing_line, 0.5f);
  const auto optimal = track_named(p.document, "default", "optimal");
  ASSERT_TRUE(optimal) << optimal.error().text();
  // Asked for the optimal line, gate 0 gives its ordinary 0 and ignores the drift line beside it.
  EXPECT_EQ(optimal->gates[0].racing_line, 0.0f);
  // A kind no gate has falls back to the optimal line everywhere.
  const auto start = track_named(p.document, "default", "start");
  ASSERT_TRUE(start);
  EXPECT_EQ(start->gates, optimal->gates);

  const Parsed plain = parse(tree());
  // With no drift waypoint at all, both kinds give the same gates.
  EXPECT_EQ(track_named(plain.document, "default", "drift")->gates,
            track_named(plain.document, "default", "optimal")->gates);
}

// Each row spoils the valid three-gate track in one place; `at` finds the element the offset
// must name (none: offset 0).
struct Refusal {
  std::string what;
  // Runs on a new tree before it is parsed.
  std::function<void(Tree&)> spoil;
  std::string_view message;
  // Runs on the parsed document after the change, so it counts elements as the reader saw them.
  std::function<std::size_t(const binxml::Document&)> at;
  // The last two members have defaults, so a row gives them only when it asks for another line
  // kind or track name.
  std::string kind = "optimal";
  std::string name = "default";
};

// The name and number are captured by copy, because the returned function is called after this one
// has ended.
std::function<std::size_t(const binxml::Document&)> element(std::string name, std::size_t k = 0) {
  return [name, k](const binxml::Document& d) { return nth(d, name, k); };
}

// Where a label starts with a helper's name, the row tests that helper through the track reader,
// which shows that its error arrives unchanged.
TEST(AiTrack, RefusalsOfTheSharedHelpersAndTheReader) {
  const std::vector<Refusal> table{
      {"root name", [](Tree& r) { r.name = "ai_data"; }, "unsupported AI track data", nullptr},
      {"no version", [](Tree& r) { erase(r, "version_major"); }, "required AI attribute absent", nullptr},
      {"version 3.0", [](Tree& r) { set(r, "version_major", "3.0"); }, "unsupported AI track data", nullptr},
      {"track absent", [](Tree&) {}, "AI track absent", nullptr, "optimal", "reverse"},
      {"keyed: nameless track first",
       [](Tree& r) { r.children.insert(r.children.begin(), Tree{"track", {}, std::nullopt, {}}); },
       "required AI attribute absent", nullptr},
      {"only: two gate lists", [](Tree& r) { track_of(r).children.push_back(gates_of(r)); },
       "expected one AI child element", element("track")},
      {"only: no link list", [](Tree& r) { track_of(r).children.erase(track_of(r).children.begin() + 1); },
       "expected one AI child element", element("track")},
      {"records: count above", [](Tree& r) { set(gates_of(r), "num_gates", "4"); }, "AI record count mismatch",
       element("gates")},
      {"records: none", [](Tree& r) {
         set(gates_of(r), "num_gates", "0");
         // The count and the children now agree at zero, so what is refused is the emptiness of
         // the list, not a mismatch.
         gates_of(r).children.clear();
       },
       "AI record count mismatch", element("gates")},
      {"records: ids 0, 2", [](Tree& r) { set(gate_of(r, 1), "id", "2"); }, "AI IDs must follow declared order",
       element("gate", 1)},
      {"integer: blank before", [](Tree& r) { set(gates_of(r), "num_gates", " 3"); }, "invalid AI integer", nullptr},
      {"integer: sign alone", [](Tree& r) { set(links_of(r), "num_links", "+"); }, "invalid AI integer", nullptr},
      {"integer: minus", [](Tree& r) { set(links_of(r).children[0], "from_gate", "-0"); }, "invalid AI integer",
       nullptr},
      {"integer: overflow",
       [](Tree& r) { set(links_of(r).children[0], "to_gate", "99999999999999999999999"); }, "invalid AI integer",
       nullptr},
      {"integer: absent", [](Tree& r) { erase(links_of(r).children[0], "to_gate"); },
       "required AI attribute absent", nullptr},
      {"attr: waypoint type", [](Tree& r) { erase(waypoint_of(r, 1, 2), "type"); }, "required AI attribute absent",
       nullptr},
      {"number: inf", [](Tree& r) { set(waypoint_of(r, 1, 2), "length", "inf"); }, "invalid AI float", nullptr},
      {"number: nan", [](Tree& r) { set(waypoint_of(r, 1, 2), "length", "nan"); }, "invalid AI float", nullptr},
      {"number: only f", [](Tree& r) { set(waypoint_of(r, 1, 2), "length", "f"); }, "invalid AI float", nullptr},
      {"vector: no format", [](Tree& r) { erase(gate_of(r, 2).children[1], "format"); },
       "required AI attribute absent", nullptr},
      {"vector: float4", [](Tree& r) { set(gate_of(r, 2).children[1], "format", "float4"); }, "expected AI float3",
       element("position", 2)},
      {"vector: two numbers", [](Tree& r) { gate_of(r, 2).children[2].text = "1 0"; },
       "expected three AI coordinates", element("normal", 2)},
      {"vector: no text", [](Tree& r) { gate_of(r, 2).children[2].text.reset(); }, "expected three AI coordinates",
       element("normal", 2)},
      {"vector: bad number", [](Tree& r) { gate_of(r, 2).children[2].text = "1 x 0"; }, "invalid AI float",
       nullptr},
      {"duplicate waypoint type",
       [](Tree& r) { gate_of(r, 1).children[0].children.push_back(waypoint_of(r, 1, 3)); },
       "duplicate AI waypoint type", element("waypoint", 5 + 5)},
      {"waypoint absent", [](Tree& r) {
         auto& w = gate_of(r, 1).children[0].children;
         // Removes the last of the five waypoints of gate 1. Nothing is left to point at, so the
         // failure names the gate.
         w.erase(w.begin() + 4);
       },
       "AI waypoint absent", element("gate", 1)},
      {"optimal beside drift",
       [](Tree& r) { gate_of(r, 0).children[0].children.push_back(racing_line_waypoint({"optimal", "drift"})); },
       "only optimal AI racing lines supported", element("waypoint", 5)},
      {"unknown line kind",
       [](Tree& r) { gate_of(r, 0).children[0].children.push_back(racing_line_waypoint({"pit"})); },
       "only optimal AI racing lines supported", element("waypoint", 5)},
      {"racing-line kind twice",
       [](Tree& r) {
         // Gates 0 and 1 hold ten waypoints and gate 2 its own five, so the two added here are
         // numbers 15 and 16. The second is the one reported, at 5 + 5 + 6.
         gate_of(r, 2).children[0].children.push_back(racing_line_waypoint({"drift"}));
         gate_of(r, 2).children[0].children.push_back(racing_line_waypoint({"drift"}));
       },
       "duplicate AI racing line kind", element("waypoint", 5 + 5 + 6), "drift"},
      {"only skipped kinds as the racing line",
       [](Tree& r) {
         auto& w = gate_of(r, 0).children[0].children;
         // Takes the place of the gate's ordinary racing line. The read fails even though it asks
         // for drift, a kind this waypoint lists, because the gate has no ordinary line any more.
         w[0] = racing_line_waypoint({"drift", "start"});
       },
       "AI waypoint absent", element("gate", 0), "drift"},
      {"link gate", [](Tree& r) { set(links_of(r).children[2], "to_gate", "3"); }, "AI link gate out of bounds",
       element("link", 2)},
      {"brake line gate", [](Tree& r) { set(brakes_of(r).children[0], "gate_id", "3"); },
       "AI brake line gate out of bounds", element("brake_line")},
      {"brake data twice",
       [](Tree& r) { brakes_of(r).children[0].children.push_back(brakes_of(r).children[0].children[0]); },
       "expected one AI child element", element("brake_line")},
      {"brake data max_speed", [](Tree& r) { erase(brakes_of(r).children[0].children[0], "max_speed"); },
       "required AI attribute absent", nullptr},
      {"brake data hold_time", [](Tree& r) { set(brakes_of(r).children[0].children[0], "hold_time", "x"); },
       "invalid AI float", nullptr},
  };
  for (const Refusal& row : table) {
    // Each row gets its own tree, so one row's damage cannot reach the next.
    Tree root = tree();
    row.spoil(root);
    const Parsed p = parse(root);
    const auto read = track_named(p.document, row.name, row.kind);
    // Stops the test if the read succeeded, since there would be no error to compare below.
    ASSERT_FALSE(read) << row.what;
    const std::uint64_t offset = row.at ? row.at(p.document) : 0;
    EXPECT_EQ(read.error(), (Error{offset, row.message})) << row.what;
  }
  // An empty document has no root to check, so the failure is about the missing element and not
  // the unsupported data.
  EXPECT_EQ(track_named(binxml::Document{}, "default", "optimal").error(), (Error{0, "AI element absent"}));
}

// Calls the text converters directly, including the ones that take plain text and that the table
// above does not name.
TEST(AiTrack, TextHelpers) {
  using namespace reading;
  EXPECT_EQ(number("1.5f"), 1.5f);
  // The tab and the blank are trimmed and the exponent is read: -2 * 10 = -20.
  EXPECT_EQ(number("\t-2e1 "), -20.0f);
  EXPECT_EQ(whole_signed(" -12 "), -12);
  // The largest 32-bit unsigned value, with the optional plus sign.
  EXPECT_EQ(whole_unsigned("+4294967295"), 4294967295u);
  EXPECT_EQ(flag("true"), true);
  EXPECT_EQ(flag("0"), false);
  // The numbers sit just outside their types: 1e39 is above the largest float, about 3.4e38, and
  // 2147483648 is one more than a signed 32-bit integer can hold. Flags are refused for a blank or
  // for capitals.
  const std::vector<std::pair<Error, Error>> refusals{
      {number("1e39").error(), Error{0, "invalid AI float"}},
      {number("").error(), Error{0, "invalid AI float"}},
      {whole_signed("2147483648").error(), Error{0, "invalid AI integer"}},
      {whole_unsigned("-1").error(), Error{0, "invalid AI integer"}},
      {whole_signed("1 2").error(), Error{0, "invalid AI integer"}},
      {flag(" 1").error(), Error{0, "invalid AI bool"}},
      {flag("TRUE").error(), Error{0, "invalid AI bool"}},
      {flag("yes").error(), Error{0, "invalid AI bool"}},
  };
  for (const auto& [got, want] : refusals) EXPECT_EQ(got, want);
}

// Builds one track with the classes "slow" and "fast", where "fast" gets a brake line for each
// given id. "slow" is written first and holds one brake line, so those of "fast" are counted from
// 1.
Tree vehicle_tree(std::vector<std::size_t> ids) {
  writer::VehicleClass fast{"fast", {}};
  for (std::size_t id : ids) {
    writer::Brake brake;
    // The speed repeats the id, so a record stored in the wrong slot would give itself away.
    brake.max_speed = static_cast<float>(id);
    fast.brake_lines.emplace_back(id, brake);
  }
  return writer::vehicle_document({writer::VehicleTrack{"default", {writer::VehicleClass{"slow", {{0, {}}}}, fast}}});
}

// Covers lookup by track and class, the layout of the list by id, and the refusals of bad ids,
// roots and counts.
TEST(AiVehicleTrack, ClassNamesAndBrakeLinesById) {
  const Parsed p = parse(vehicle_tree({3, 7}));
  EXPECT_EQ(class_names_on(p.document, "default"), (std::vector<std::string>{"slow", "fast"}));
  // An unknown track gives an empty list of names, not an error.
  EXPECT_EQ(class_names_on(p.document, "reverse"), std::vector<std::string>{});
  const auto lines = class_brake_lines_on(p.document, "default", "fast");
  ASSERT_TRUE(lines) << lines.error().text();
  ASSERT_TRUE(lines->has_value());
  const ClassBrakeLines& list = **lines;
  // Ids 3 and 7 make a list of 8 slots, 0 to 7, in which the other six are empty. A caller can
  // look up an id directly but has to check that its slot is filled.
  ASSERT_EQ(list.size(), 8u);
  for (std::size_t id = 0; id < 8; ++id) EXPECT_EQ(list[id].has_value(), id == 3 || id == 7) << id;
  EXPECT_EQ(list[7]->max_speed, 7.0f);
  // The maximum speed 7 less 5.
  EXPECT_EQ(list[7]->drift_speed, 2.0f);
  // An unknown class or track is a successful read without a list; value() would throw or fail
  // here if it were an error.
  EXPECT_FALSE(class_brake_lines_on(p.document, "default", "medium").value().has_value());
  EXPECT_FALSE(class_brake_lines_on(p.document, "reverse", "fast").value().has_value());

  const Parsed falling = parse(vehicle_tree({7, 3}));
  // The line of "slow" is number 0 and id 7 is number 1, so the falling id 3 is number 2.
  EXPECT_EQ(class_brake_lines_on(falling.document, "default", "fast").error(),
            (Error{nth(falling.document, "brake_line", 2), "AI IDs must increase"}));
  const Parsed repeated = parse(vehicle_tree({3, 3}));
  // A repeated id is refused like a falling one, so two records cannot compete for the same slot.
  EXPECT_EQ(class_brake_lines_on(repeated.document, "default", "fast").error(),
            (Error{nth(repeated.document, "brake_line", 2), "AI IDs must increase"}));
  // The list is as long as its last id: ids are bounded before it is made.
  const Parsed last = parse(vehicle_tree({reading::max_record_id}));
  // The largest allowed id, 65535, gives 65536 slots because slot 0 counts too.
  EXPECT_EQ(class_brake_lines_on(last.document, "default", "fast").value()->size(), reading::max_record_id + 1);
  const Parsed huge = parse(vehicle_tree({reading::max_record_id + 1}));
  // One more than the limit is refused at its own element, the first brake line of "fast".
  EXPECT_EQ(class_brake_lines_on(huge.document, "default", "fast").error(),
            (Error{nth(huge.document, "brake_line", 1), "AI ID out of range"}));

  Tree wrong = vehicle_tree({1});
  wrong.name = "vehicle_track_data";
  const Parsed w = parse(wrong);
  // Both readers check the root, so each is tried on the wrongly named one.
  EXPECT_EQ(class_names_on(w.document, "default").error(), (Error{0, "unsupported AI vehicle track data"}));
  EXPECT_EQ(class_brake_lines_on(w.document, "default", "fast").error(),
            (Error{0, "unsupported AI vehicle track data"}));
  Tree uncounted = vehicle_tree({1, 2});
  set(uncounted.children[0].children[0].children[1].children[0], "num_brake_lines", "3");
  const Parsed u = parse(uncounted);
  // Two brake lines are written but three declared. The failure names the list of "fast", number 1
  // after that of "slow".
  EXPECT_EQ(class_brake_lines_on(u.document, "default", "fast").error(),
            (Error{nth(u.document, "brake_lines", 1), "AI record count mismatch"}));
}

}  // namespace
}  // namespace quor_formats::ai
