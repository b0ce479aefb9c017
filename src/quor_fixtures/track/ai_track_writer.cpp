/*
 * Builds the two route documents as element trees, and serialises the track one to bytes in
 * write(). Both share brake_data(), so a brake line's figures look the same in either file. Gates,
 * links and brake lines of a track have no stored id: their place in the vector is the id, and
 * links and brake lines refer to gates by that number. oval() fills in a description whose
 * references are consistent and which can then be altered before it is written.
 */
#include "quor_fixtures/track/ai_track_writer.hpp"

#include <cmath>
#include <numbers>

#include "quor_base/text/text.hpp"

namespace quor_fixtures::ai {
namespace {

std::string number(float value) { return quor_base::text::plain(value); }

// The three components are one text separated by single spaces, with the "format" attribute beside
// it naming the layout.
binxml::Element float3(std::string name, const std::array<float, 3>& v) {
  return {std::move(name), {{"format", "float3"}}, number(v[0]) + " " + number(v[1]) + " " + number(v[2]), {}};
}

binxml::Element waypoint(const std::string& type, float length) {
  return {"waypoint", {{"type", type}, {"length", number(length)}}, std::nullopt, {}};
}

// The elements of a braced list are evaluated from left to right, so the size is read before the
// children are moved away. Putting the move first could write a count of 0. `count` is the name of
// the attribute, not the number.
binxml::Element list(std::string name, std::string count, std::vector<binxml::Element> children) {
  return {std::move(name), {{std::move(count), std::to_string(children.size())}}, std::nullopt, std::move(children)};
}

}  // namespace

binxml::Element brake_data(const Brake& brake) {
  binxml::Element e{"brake_data",
                    {{"max_speed", number(brake.max_speed)},
                     {"min_speed", number(brake.min_speed)},
                     {"distance_modifier", number(brake.distance_modifier)}},
                    std::nullopt,
                    {}};
  // An unset optional leaves its attribute out, which keeps "not given" distinct from a value of
  // 0.
  if (brake.drift_speed) e.attributes.emplace_back("drift_speed", number(*brake.drift_speed));
  if (brake.hold_time) e.attributes.emplace_back("hold_time", number(*brake.hold_time));
  return e;
}

// The id is passed in because a gate does not know its own place. The five waypoints are told
// apart by their "type" attribute, as all have the same element name.
binxml::Element gate(std::size_t id, const Gate& g) {
  binxml::Element waypoints{"waypoints", {}, std::nullopt,
                            {waypoint("racing_line", g.racing_line), waypoint("left_track_limit", g.left_track_limit),
                             waypoint("right_track_limit", g.right_track_limit),
                             waypoint("left_racing_limit", g.left_racing_limit),
                             waypoint("right_racing_limit", g.right_racing_limit)}};
  return {"gate",
          {{"id", std::to_string(id)}},
          std::nullopt,
          {std::move(waypoints), float3("position", g.position), float3("normal", g.normal)}};
}

binxml::Element track(const Track& t) {
  std::vector<binxml::Element> gates;
  // Inserting or removing a gate renumbers those after it, so the gate indices held in links and
  // brake lines must be adjusted along with it.
  for (std::size_t k = 0; k < t.gates.size(); ++k) gates.push_back(gate(k, t.gates[k]));
  std::vector<binxml::Element> links;
  for (std::size_t k = 0; k < t.links.size(); ++k) {
    links.push_back({"link",
                     {{"id", std::to_string(k)},
                      {"from_gate", std::to_string(t.links[k].first)},
                      {"to_gate", std::to_string(t.links[k].second)}},
                     std::nullopt,
                     {}});
  }
  std::vector<binxml::Element> brakes;
  for (std::size_t k = 0; k < t.brake_lines.size(); ++k) {
    // Two numbers that are easy to confuse: "id" is the line's own place in the list, "gate_id"
    // the gate it lies on.
    brakes.push_back({"brake_line",
                      {{"id", std::to_string(k)}, {"gate_id", std::to_string(t.brake_lines[k].first)}},
                      std::nullopt,
                      {brake_data(t.brake_lines[k].second)}});
  }
  return {"track",
          {{"name", t.name}},
          std::nullopt,
          {list("gates", "num_gates", std::move(gates)), list("links", "num_links", std::move(links)),
           list("brake_lines", "num_brake_lines", std::move(brakes))}};
}

binxml::Element document(const std::vector<Track>& tracks) {
  binxml::Element root{"ai_track_data", {{"version_major", "3"}, {"version_minor", "0"}}, std::nullopt, {}};
  for (const Track& t : tracks) root.children.push_back(track(t));
  return root;
}

std::vector<std::uint8_t> write(const std::vector<Track>& tracks) { return binxml::write(document(tracks)); }

Track oval(std::size_t gates, float radius_x, float radius_z, std::size_t brake_lines) {
  Track t;
  for (std::size_t k = 0; k < gates; ++k) {
    // Four gates fall at 0, 90, 180 and 270 degrees: gate 0 at (radius_x, 0, 0) and gate 1 at (0,
    // 0, radius_z), give or take rounding.
    const double angle = 2.0 * std::numbers::pi * static_cast<double>(k) / static_cast<double>(gates);
    const float c = static_cast<float>(std::cos(angle));
    const float s = static_cast<float>(std::sin(angle));
    Gate g;
    g.position = {radius_x * c, 0.0f, radius_z * s};
    // This has length 1 and points at the centre when the radii are equal; on a stretched ellipse
    // it still points inwards, but not exactly at the centre.
    g.normal = {-c, 0.0f, -s};
    t.gates.push_back(g);
    // The remainder closes the loop: with 8 gates, gate 7 links to 0. A single gate links to
    // itself, and with no gates the loop never runs, so there is no division by zero.
    t.links.emplace_back(k, (k + 1) % gates);
  }
  for (std::size_t k = 0; k < brake_lines; ++k) {
    Brake brake;
    brake.max_speed = 40.0f;
    brake.min_speed = 20.0f;
    // Multiplying before dividing spreads the rounding: 4 lines on 10 gates land on 0, 2, 5 and 7,
    // where dividing first would give 0, 2, 4 and 6. With more lines than gates some gates carry
    // several.
    t.brake_lines.emplace_back(k * gates / brake_lines, brake);
  }
  return t;
}

binxml::Element vehicle_document(const std::vector<VehicleTrack>& tracks) {
  binxml::Element root{"vehicle_type_track_data", {}, std::nullopt, {}};
  for (const VehicleTrack& t : tracks) {
    std::vector<binxml::Element> classes;
    for (const VehicleClass& c : t.classes) {
      std::vector<binxml::Element> lines;
      // Here the id comes from the description and not from the position, so a class can list just
      // some of the lines, in any order.
      for (const auto& [id, brake] : c.brake_lines) {
        lines.push_back({"brake_line", {{"id", std::to_string(id)}}, std::nullopt, {brake_data(brake)}});
      }
      classes.push_back({"vehicle_type", {{"name", c.name}}, std::nullopt,
                         {list("brake_lines", "num_brake_lines", std::move(lines))}});
    }
    // Unlike "brake_lines", the "vehicle_types" wrapper carries no count attribute.
    root.children.push_back({"vehicle_track", {{"name", t.name}}, std::nullopt,
                             {{"vehicle_types", {}, std::nullopt, std::move(classes)}}});
  }
  return root;
}

}  // namespace quor_fixtures::ai
