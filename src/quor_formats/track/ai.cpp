/*
 * Turns parsed AI documents into tracks with gates, links and brake lines, and into brake lines
 * per vehicle class. Elements are handled as indices into the document's element list, and the
 * helpers from reading look up children and attributes. Gates are read before links and brake
 * lines, because both refer to gates by position and are checked against the gate count. A failure
 * in any step ends the read, mostly with the index of the element at fault.
 */
#include "quor_formats/track/ai.hpp"

#include <algorithm>

#include "quor_base/result.hpp"
#include "quor_formats/track/ai_reading.hpp"

namespace quor_formats::ai {
namespace {

using namespace reading;

// Racing-line kinds a "racing_line" waypoint may carry that this reader passes over; any other
// kind beside "optimal" is refused.
constexpr std::array<std::string_view, 7> skipped_kinds{"retirement", "overtake", "left", "right",
                                                        "traffic",    "drift",    "start"};

// The root is the first element, so its index is 0 whenever there is one.
Result<std::size_t> root(const Document& document) {
  if (document.elements.empty()) return fail(0, "AI element absent");
  return 0;
}

// The lateral values of one gate: its racing line of the asked kind when it has one, and its
// ordinary waypoints' lengths by type.
Result<Gate> gate(const Document& document, std::size_t index, std::string_view kind) {
  QUOR_TRY(const std::size_t list, only(document, index, "waypoints"));
  QUOR_TRY(const std::vector<std::size_t> waypoints, named(document, list, "waypoint"));
  // Kept apart from lengths so that the line of the asked kind and the optimal one can both be
  // present in a gate without counting as duplicates.
  std::optional<float> kind_line;
  std::vector<std::pair<std::string_view, float>> lengths;
  for (std::size_t waypoint : waypoints) {
    const Element& w = document.elements[waypoint];
    QUOR_TRY(const std::string_view type, attr(w, "type"));
    if (type == "racing_line") {
      QUOR_TRY(const std::vector<std::size_t> lines, named(document, waypoint, "racing_line"));
      std::vector<std::string_view> kinds;
      kinds.reserve(lines.size());
      for (std::size_t line : lines) {
        QUOR_TRY(const std::string_view line_kind, attr(document.elements[line], "type"));
        kinds.push_back(line_kind);
      }
      // Applies only when the waypoint carries that single kind. Asked for "drift", a waypoint
      // with just a drift line supplies the length, while one with drift and left falls through
      // and is passed over below. For "optimal" this branch is skipped, as the ordinary path
      // stores that line.
      if (kind != "optimal" && kinds.size() == 1 && kinds[0] == kind) {
        if (kind_line) return fail(waypoint, "duplicate AI racing line kind");
        QUOR_TRY(const std::string_view length, attr(w, "length"));
        QUOR_TRY(kind_line, number(length));
        continue;
      }
      // True for an empty list as well, so a racing_line waypoint without any racing lines is
      // stored like an optimal one.
      const bool optimal = std::ranges::all_of(kinds, [](std::string_view k) { return k == "optimal"; });
      if (!optimal) {
        // Every kind must be on the list. A waypoint mixing "optimal" with "left" is neither all
        // optimal nor all skipped, and is refused.
        const bool passed_over = std::ranges::all_of(
            kinds, [](std::string_view k) { return std::ranges::find(skipped_kinds, k) != skipped_kinds.end(); });
        if (passed_over) continue;
        return fail(waypoint, "only optimal AI racing lines supported");
      }
    }
    // Waypoint types that are not used below get here too, so they also need a length that parses
    // and may not repeat within the gate.
    QUOR_TRY(const std::string_view length_text, attr(w, "length"));
    QUOR_TRY(const float length, number(length_text));
    if (std::ranges::any_of(lengths, [&](const auto& stored) { return stored.first == type; })) {
      return fail(waypoint, "duplicate AI waypoint type");
    }
    lengths.emplace_back(type, length);
  }

  Gate out;
  QUOR_TRY(const std::size_t position, only(document, index, "position"));
  QUOR_TRY(out.position, vector(document, position));
  QUOR_TRY(const std::size_t normal, only(document, index, "normal"));
  QUOR_TRY(out.normal, vector(document, normal));

  // Returns an optional so that a stored length of 0 stays distinct from a type the gate does not
  // have.
  const auto stored = [&](std::string_view type) -> std::optional<float> {
    for (const auto& [name, length] : lengths) {
      if (name == type) return length;
    }
    return std::nullopt;
  };
  // A gate without a line of the asked kind falls back to its optimal one. When the asked kind is
  // present, the optimal line may be missing.
  const std::optional<float> racing_line = kind_line ? kind_line : stored("racing_line");
  const auto left_track = stored("left_track_limit");
  const auto right_track = stored("right_track_limit");
  const auto left_racing = stored("left_racing_limit");
  const auto right_racing = stored("right_racing_limit");
  if (!racing_line || !left_track || !right_track || !left_racing || !right_racing) {
    return fail(index, "AI waypoint absent");
  }
  out.racing_line = *racing_line;
  out.left_track_limit = *left_track;
  out.right_track_limit = *right_track;
  out.left_racing_limit = *left_racing;
  out.right_racing_limit = *right_racing;
  return out;
}

// The "vehicle_track" of a track name under the root of "ai_vehicle_track.xml", or none.
Result<std::optional<std::size_t>> vehicle_track(const Document& document, std::string_view name) {
  // A wrong root name is an error, whereas a track name that is not found is an ordinary empty
  // result, which the callers turn into their own empty answers.
  QUOR_TRY(const std::size_t top, root(document));
  if (document.elements[top].name != "vehicle_type_track_data") return fail(0, "unsupported AI vehicle track data");
  return keyed(document, top, "vehicle_track", name);
}

}  // namespace

// The element must be the index of a brake data element in this document; it is used without a
// bounds check.
Result<BrakeData> brake_data(const Document& document, std::size_t element) {
  const Element& e = document.elements[element];
  const auto required = [&](std::string_view name) -> Result<float> {
    QUOR_TRY(const std::string_view text, attr(e, name));
    return number(text);
  };
  const auto or_default = [&](std::string_view name, float fallback) -> Result<float> {
    const auto text = optional(e, name);
    // Only a missing attribute takes the fallback. Text that is present goes through number, so a
    // malformed value is not quietly replaced.
    if (!text) return fallback;
    return number(*text);
  };
  BrakeData out;
  QUOR_TRY(out.max_speed, required("max_speed"));
  QUOR_TRY(out.min_speed, required("min_speed"));
  // The default depends on max_speed, which therefore has to be read first: a max_speed of 50
  // gives a drift speed of 45.
  QUOR_TRY(out.drift_speed, or_default("drift_speed", out.max_speed - 5.0f));
  QUOR_TRY(out.distance_modifier, required("distance_modifier"));
  QUOR_TRY(out.hold_time, or_default("hold_time", -1.0f));
  return out;
}

Result<Track> track_named(const Document& document, std::string_view name, std::string_view kind) {
  QUOR_TRY(const std::size_t top, root(document));
  const Element& r = document.elements[top];
  if (r.name != "ai_track_data") return fail(0, "unsupported AI track data");
  QUOR_TRY(const std::string_view version, attr(r, "version_major"));
  // The version is compared as text, so "03" or "3.0" is refused as well.
  if (version != "3") return fail(0, "unsupported AI track data");
  QUOR_TRY(const std::optional<std::size_t> found, keyed(document, top, "track", name));
  if (!found) return fail(0, "AI track absent");
  const std::size_t track = *found;

  Track out;
  QUOR_TRY(const std::size_t gate_list, only(document, track, "gates"));
  QUOR_TRY(const std::vector<std::size_t> gates, records(document, gate_list, "num_gates", "gate"));
  out.gates.reserve(gates.size());
  // A gate's position in this list becomes the number that links and brake lines refer to, so the
  // order given by records must be kept.
  for (std::size_t index : gates) {
    QUOR_TRY(Gate g, gate(document, index, kind));
    out.gates.push_back(g);
  }

  QUOR_TRY(const std::size_t link_list, only(document, track, "links"));
  QUOR_TRY(const std::vector<std::size_t> links, records(document, link_list, "num_links", "link"));
  out.links.reserve(links.size());
  for (std::size_t index : links) {
    const Element& link = document.elements[index];
    QUOR_TRY(const std::size_t from, integer(link, "from_gate"));
    QUOR_TRY(const std::size_t to, integer(link, "to_gate"));
    // Gate numbers start at 0: with 10 gates, 9 is the last valid one and 10 is refused. Users of
    // the track can then index gates by a link's ends.
    if (from >= out.gates.size() || to >= out.gates.size()) return fail(index, "AI link gate out of bounds");
    out.links.push_back({from, to});
  }

  QUOR_TRY(const std::size_t brake_list, only(document, track, "brake_lines"));
  QUOR_TRY(const std::vector<std::size_t> brakes,
           records(document, brake_list, "num_brake_lines", "brake_line"));
  out.brake_lines.reserve(brakes.size());
  for (std::size_t index : brakes) {
    QUOR_TRY(const std::size_t gate_id, integer(document.elements[index], "gate_id"));
    if (gate_id >= out.gates.size()) return fail(index, "AI brake line gate out of bounds");
    QUOR_TRY(const std::size_t data, only(document, index, "brake_data"));
    QUOR_TRY(const BrakeData brake, brake_data(document, data));
    // Brake lines are stored as pairs in list order, so several for the same gate are all kept.
    out.brake_lines.emplace_back(gate_id, brake);
  }
  return out;
}

Result<std::vector<std::string>> class_names_on(const Document& document, std::string_view name) {
  QUOR_TRY(const std::optional<std::size_t> track, vehicle_track(document, name));
  std::vector<std::string> out;
  // An unknown track gives an empty list, the same answer as a track that lists no vehicle types.
  if (!track) return out;
  QUOR_TRY(const std::size_t types, only(document, *track, "vehicle_types"));
  QUOR_TRY(const std::vector<std::size_t> classes, named(document, types, "vehicle_type"));
  out.reserve(classes.size());
  for (std::size_t index : classes) {
    QUOR_TRY(const std::string_view class_name, attr(document.elements[index], "name"));
    // Copies the name out of the document, so the result does not depend on the document's
    // lifetime.
    out.emplace_back(class_name);
  }
  return out;
}

Result<std::optional<ClassBrakeLines>> class_brake_lines_on(const Document& document, std::string_view name,
                                                            std::string_view class_name) {
  QUOR_TRY(const std::optional<std::size_t> track, vehicle_track(document, name));
  // A missing track and a missing class both give an empty optional, so callers cannot tell the
  // two apart. A class that is found but lacks its data is an error.
  if (!track) return std::nullopt;
  QUOR_TRY(const std::size_t types, only(document, *track, "vehicle_types"));
  QUOR_TRY(const std::optional<std::size_t> vehicle, keyed(document, types, "vehicle_type", class_name));
  if (!vehicle) return std::nullopt;
  QUOR_TRY(const std::size_t list, only(document, *vehicle, "brake_lines"));
  QUOR_TRY(const std::vector<Numbered> lines, records_by_id(document, list));
  // records_by_id bounds every id, so the list's length is bounded too.
  ClassBrakeLines out(lines.back().id + 1);
  // Each record goes to the slot of its id, not of its place in the list: ids 0, 1 and 2 fill
  // three slots, and an id that does not occur would leave its slot as constructed.
  for (const Numbered& line : lines) {
    QUOR_TRY(const std::size_t data, only(document, line.element, "brake_data"));
    QUOR_TRY(out[line.id], brake_data(document, data));
  }
  return out;
}

}  // namespace quor_formats::ai
