/*
 * Reads pacing settings out of a parsed document in two independent passes, one for choreographer
 * sets and one for catch-up configurations. Both check the root element, pick one child by a key
 * and fill structs that already hold their defaults, so an absent attribute leaves its field
 * alone. The first failure ends the read and is handed up to the caller, and no partial result is
 * returned. Within a set the events must be read first, because triggers store positions in the
 * finished event list. Triggers are sorted only at the end, which leaves those positions valid.
 */
#include "quor_formats/track/ai_choreographer.hpp"

#include <algorithm>

#include "quor_base/result.hpp"
#include "quor_formats/track/ai_reading.hpp"

namespace quor_formats::ai {
namespace {

using namespace reading;

// Optional attributes: absent gives the default, present must read.
Result<float> or_number(const Element& e, std::string_view name, float fallback) {
  // Absence and a bad value are kept apart here: no attribute yields the fallback, while text that
  // does not parse is a failure and never falls back. The three helpers below follow the same
  // pattern for their types.
  const auto text = optional(e, name);
  if (!text) return fallback;
  return number(*text);
}

Result<bool> or_flag(const Element& e, std::string_view name, bool fallback) {
  const auto text = optional(e, name);
  if (!text) return fallback;
  return flag(*text);
}

// A negative text such as "-2" is refused instead of wrapping round to a huge count.
Result<std::uint32_t> or_unsigned(const Element& e, std::string_view name, std::uint32_t fallback) {
  const auto text = optional(e, name);
  if (!text) return fallback;
  return whole_unsigned(*text);
}

Result<std::int32_t> or_signed(const Element& e, std::string_view name, std::int32_t fallback) {
  const auto text = optional(e, name);
  if (!text) return fallback;
  return whole_signed(*text);
}

// A catch-up parameter a "param" attribute of that name sets.
template <class T>
struct Param {
  std::string_view name;
  // Pointer to the member to write, so one lookup loop can serve many fields. The field type T
  // also decides the parser, which is why floats and bools need separate tables.
  T CatchUp::* field;
};

// The single child of that name, or none when there are none or several.
Result<std::optional<std::size_t>> single(const Document& document, std::size_t parent, std::string_view name) {
  // Two elements of the same name count as absent and do not fail, so a set with two "manager"
  // elements gets the default manager. Use only() instead where a missing or repeated child must
  // be an error.
  QUOR_TRY(const std::vector<std::size_t> found, named(document, parent, name));
  if (found.size() != 1) return std::nullopt;
  return found[0];
}

// Each field is passed as its own fallback, so the defaults live in the struct alone. A new
// setting needs a member with an initialiser there and one line here.
Result<Manager> manager(const Document& document, std::size_t set) {
  Manager m;
  QUOR_TRY(const std::optional<std::size_t> found, single(document, set, "manager"));
  // A set without a manager element is valid and gets the struct's defaults.
  if (!found) return m;
  const Element& e = document.elements[*found];
  QUOR_TRY(m.enable, or_flag(e, "enable", m.enable));
  QUOR_TRY(m.remove_unsafe_retires, or_flag(e, "remove_unsafe_retires", m.remove_unsafe_retires));
  QUOR_TRY(m.removal_distance_crow, or_number(e, "removal_distance_crow", m.removal_distance_crow));
  QUOR_TRY(m.removal_distance_track, or_number(e, "removal_distance_track", m.removal_distance_track));
  QUOR_TRY(m.lapping_yield_distance, or_number(e, "lapping_yield_distance", m.lapping_yield_distance));
  QUOR_TRY(m.team_mate_yield_distance, or_number(e, "team_mate_yield_distance", m.team_mate_yield_distance));
  QUOR_TRY(m.race_start_distance_1, or_number(e, "race_start_distance_1", m.race_start_distance_1));
  QUOR_TRY(m.race_start_distance_2, or_number(e, "race_start_distance_2", m.race_start_distance_2));
  QUOR_TRY(m.race_start_factor_1, or_number(e, "race_start_factor_1", m.race_start_factor_1));
  QUOR_TRY(m.race_start_factor_2, or_number(e, "race_start_factor_2", m.race_start_factor_2));
  QUOR_TRY(m.min_distance_offline, or_number(e, "min_distance_offline", m.min_distance_offline));
  QUOR_TRY(m.max_distance_offline, or_number(e, "max_distance_offline", m.max_distance_offline));
  QUOR_TRY(m.max_assist_inside, or_number(e, "max_assist_inside", m.max_assist_inside));
  QUOR_TRY(m.max_assist_outside, or_number(e, "max_assist_outside", m.max_assist_outside));
  QUOR_TRY(m.min_curve_offline, or_number(e, "min_curve_offline", m.min_curve_offline));
  // This switch starts out true, unlike the other flags here, so a set has to give a false value
  // to turn it off.
  QUOR_TRY(m.fast_higher_classes, or_flag(e, "fast_higher_classes", m.fast_higher_classes));
  return m;
}

Result<ConveyerBelt> conveyer_belt(const Document& document, std::size_t set) {
  ConveyerBelt b;
  QUOR_TRY(const std::optional<std::size_t> found, single(document, set, "conveyer_belt"));
  if (!found) return b;
  const Element& e = document.elements[*found];
  // Set before the attributes are read, so an element without attributes still differs from an
  // absent one although the other fields are equal.
  b.present = true;
  QUOR_TRY(b.min_grid_size, or_unsigned(e, "min_grid_size", b.min_grid_size));
  QUOR_TRY(b.forwards_multiple, or_number(e, "forwards_multiple", b.forwards_multiple));
  QUOR_TRY(b.backwards_multiple, or_number(e, "backwards_multiple", b.backwards_multiple));
  QUOR_TRY(b.max_sleep_distance, or_number(e, "max_sleep_distance", b.max_sleep_distance));
  QUOR_TRY(b.min_forwards_place, or_unsigned(e, "min_forwards_place", b.min_forwards_place));
  QUOR_TRY(b.max_forwards_place, or_unsigned(e, "max_forwards_place", b.max_forwards_place));
  QUOR_TRY(b.min_backwards_place, or_unsigned(e, "min_backwards_place", b.min_backwards_place));
  QUOR_TRY(b.max_backwards_place, or_unsigned(e, "max_backwards_place", b.max_backwards_place));
  return b;
}

// Builds one event from up to three elements: the event itself for type and name, an optional
// "common" child for shared settings, and a child named after the type for details. The variant
// member records which type was read.
Result<Event> event(const Document& document, std::size_t index) {
  const Element& e = document.elements[index];
  Event out;
  QUOR_TRY(const std::optional<std::size_t> common, single(document, index, "common"));
  if (common) {
    const Element& c = document.elements[*common];
    QUOR_TRY(out.min_speed, or_number(c, "min_speed", out.min_speed));
    QUOR_TRY(out.tyre_smoke, or_flag(c, "tyre_smoke", out.tyre_smoke));
    if (const auto type = optional(c, "message_type")) {
      const auto found = std::ranges::find(message_types, *type);
      // Numbers start at 1 because 0 means no message: "brake_lock" is at position 6 and becomes
      // 7. An unlisted type leaves 0 without failing, unlike an unlisted mistake name below. The
      // seven entries fit the 8-bit field easily, but reordering the list would renumber the
      // messages.
      if (found != message_types.end()) out.message_type = static_cast<std::uint8_t>(1 + (found - message_types.begin()));
    }
  }
  QUOR_TRY(const std::string_view type, attr(e, "type"));
  if (type == "mistake") {
    // A mistake cannot do without its detail element, since the name in it selects the kind. None
    // or several is therefore a failure, where blow_engine below accepts a missing child.
    QUOR_TRY(const std::size_t child, only(document, index, "mistake"));
    const Element& m = document.elements[child];
    QUOR_TRY(const std::string_view name, attr(m, "name"));
    const auto found = std::ranges::find(mistakes, name);
    // The failure points at the detail element that holds the name, not at the event around it.
    if (found == mistakes.end()) return fail(child, "unknown choreographer mistake");
    Mistake mistake;
    // The kind is the zero-based position in the list, so "brake_late" gives 2. There is no offset
    // of 1 here, in contrast to the message type.
    mistake.kind = static_cast<std::size_t>(found - mistakes.begin());
    QUOR_TRY(mistake.timeout, or_number(m, "timeout", mistake.timeout));
    out.kind = mistake;
  } else if (type == "blow_tyre") {
    out.kind = BlowTyre{};
  } else if (type == "blow_engine") {
    BlowEngine blow;
    // The detail child is optional, and without exactly one of them both damage values stay 0.
    QUOR_TRY(const std::optional<std::size_t> child, single(document, index, "blow_engine"));
    if (child) {
      const Element& b = document.elements[*child];
      QUOR_TRY(blow.radiator_damage, or_number(b, "radiator_damage", blow.radiator_damage));
      QUOR_TRY(blow.engine_damage, or_number(b, "engine_damage", blow.engine_damage));
    }
    out.kind = blow;
  } else {
    // The type decides how the rest is read, so an unlisted one fails instead of leaving the
    // variant at its default, which would pass for a mistake of kind 0.
    return fail(index, "unknown choreographer event type");
  }
  QUOR_TRY(const std::string_view name, attr(e, "name"));
  out.name = std::string(name);
  return out;
}

// Resolves event names to positions in `events`, which must already hold every event of the set
// and must not be reordered afterwards. The search takes the first match, so of two events with
// the same name only the earlier can be reached.
Result<Trigger> trigger(const Document& document, std::size_t index, const std::vector<Event>& events) {
  const Element& e = document.elements[index];
  Trigger out;
  QUOR_TRY(const std::vector<std::size_t> named_events, named(document, index, "event"));
  for (std::size_t child : named_events) {
    QUOR_TRY(const std::string_view name, attr(document.elements[child], "name"));
    const auto found = std::ranges::find_if(events, [&](const Event& ev) { return ev.name == name; });
    // The offset is that of the reference inside the trigger, which tells apart several references
    // in one trigger.
    if (found == events.end()) return fail(child, "trigger names an unknown event");
    // Positions keep the order in which the trigger lists them, and a name listed twice is stored
    // twice.
    out.events.push_back(static_cast<std::size_t>(found - events.begin()));
  }
  QUOR_TRY(const std::vector<std::size_t> positions, named(document, index, "position"));
  for (std::size_t child : positions) {
    const Element& p = document.elements[child];
    TriggerPosition position;
    // The index is required, so it goes through attr() and not through a helper with a fallback.
    // It is signed, and -1 is accepted.
    QUOR_TRY(const std::string_view text, attr(p, "index"));
    QUOR_TRY(position.index, whole_signed(text));
    QUOR_TRY(position.chance, or_number(p, "chance", position.chance));
    out.positions.push_back(position);
  }
  QUOR_TRY(const std::string_view name, attr(e, "name"));
  out.name = std::string(name);
  QUOR_TRY(out.priority, or_signed(e, "priority", out.priority));
  QUOR_TRY(out.min_distance, or_number(e, "min_distance", out.min_distance));
  QUOR_TRY(out.max_distance, or_number(e, "max_distance", out.max_distance));
  QUOR_TRY(out.min_race_distance, or_number(e, "min_race_distance", out.min_race_distance));
  QUOR_TRY(out.min_event_separation, or_number(e, "min_event_separation", out.min_event_separation));
  QUOR_TRY(out.min_time, or_number(e, "min_time", out.min_time));
  QUOR_TRY(out.min_distance_ahead, or_number(e, "min_distance_ahead", out.min_distance_ahead));
  QUOR_TRY(out.max_distance_ahead, or_number(e, "max_distance_ahead", out.max_distance_ahead));
  QUOR_TRY(out.max_events, or_unsigned(e, "max_events", out.max_events));
  QUOR_TRY(out.chance, or_number(e, "chance", out.chance));
  QUOR_TRY(out.select_closest, or_flag(e, "select_closest", out.select_closest));
  QUOR_TRY(out.affect_higher_classes, or_flag(e, "affect_higher_classes", out.affect_higher_classes));
  QUOR_TRY(out.use_time_limit, or_flag(e, "use_time_limit", out.use_time_limit));
  return out;
}

// The first "set" whose "discipline" children name `discipline`, or none.
Result<std::optional<std::size_t>> set_for(const Document& document, std::string_view discipline) {
  // Element 0 is the document's root, whose name the caller has checked before this search.
  QUOR_TRY(const std::vector<std::size_t> sets, named(document, 0, "set"));
  for (std::size_t set : sets) {
    QUOR_TRY(const std::optional<std::size_t> found, keyed(document, set, "discipline", discipline));
    // The match is only tested for presence. What is returned is the index of the set, not that of
    // the child that matched.
    if (found) return set;
  }
  return std::nullopt;
}

}  // namespace

// Picks a set, then reads manager, belt, events and triggers from that set alone. Settings are not
// merged with the default set, so a discipline with its own set takes struct defaults for whatever
// that set leaves out.
Result<Choreographer> choreographer(const Document& document, std::string_view discipline) {
  // Must come before the name check, which reads element 0.
  if (document.elements.empty()) return fail(0, "AI element absent");
  if (document.elements[0].name != "ai_choreographer") return fail(0, "unexpected choreographer root");
  QUOR_TRY(std::optional<std::size_t> set, set_for(document, discipline));
  if (!set) {
    // The default set is consulted only when no set names the discipline. A failure during the
    // first search is returned at once and does not lead here.
    QUOR_TRY(set, set_for(document, "default"));
  }
  if (!set) return fail(0, "choreographer set absent");

  Choreographer out;
  QUOR_TRY(out.manager, manager(document, *set));
  QUOR_TRY(out.conveyer_belt, conveyer_belt(document, *set));
  // Every event is read before any trigger, so a trigger may name an event given after it.
  QUOR_TRY(const std::vector<std::size_t> events, named(document, *set, "event"));
  out.events.reserve(events.size());
  for (std::size_t index : events) {
    QUOR_TRY(Event e, event(document, index));
    out.events.push_back(std::move(e));
  }
  QUOR_TRY(const std::vector<std::size_t> triggers, named(document, *set, "trigger"));
  out.triggers.reserve(triggers.size());
  for (std::size_t index : triggers) {
    // out.events is complete and keeps file order from here on, as the trigger's stored positions
    // depend on it.
    QUOR_TRY(Trigger t, trigger(document, index, out.events));
    out.triggers.push_back(std::move(t));
  }
  // Smaller numbers come first, and the sort must be stable to keep file order among equals:
  // priorities 5, 1, 5 for a, b, c become b, a, c.
  std::ranges::stable_sort(out.triggers, {}, &Trigger::priority);
  return out;
}

// Takes the first configuration that lists the user, then applies its "param" elements in turn to
// a default CatchUp.
Result<std::optional<CatchUp>> catch_up(const Document& document, std::string_view user) {
  if (document.elements.empty()) return fail(0, "AI element absent");
  if (document.elements[0].name != "catch_up") return fail(0, "unexpected catch-up root");
  QUOR_TRY(const std::vector<std::size_t> configs, named(document, 0, "config"));
  std::optional<std::size_t> chosen;
  for (std::size_t config : configs) {
    QUOR_TRY(const std::optional<std::size_t> found, keyed(document, config, "user", user));
    if (found) {
      chosen = config;
      break;
    }
  }
  // An unlisted user is a successful read with no value, so callers must test the result and the
  // optional separately. There is no default configuration to fall back on.
  if (!chosen) return std::nullopt;

  // Attribute names are matched exactly, including case. A parameter missing from both tables is
  // skipped in silence, so a new member also needs an entry here or among the switches.
  static constexpr std::array<Param<float>, 10> numbers{{
      {"minDistance", &CatchUp::minDistance},
      {"maxDistance", &CatchUp::maxDistance},
      {"powerAtMinDistance", &CatchUp::powerAtMinDistance},
      {"powerAtMaxDistance", &CatchUp::powerAtMaxDistance},
      {"minSpeed", &CatchUp::minSpeed},
      {"minRaceDistance", &CatchUp::minRaceDistance},
      {"reverseMinDistance", &CatchUp::reverseMinDistance},
      {"reverseMaxDistance", &CatchUp::reverseMaxDistance},
      {"reversePowerAtMinDistance", &CatchUp::reversePowerAtMinDistance},
      {"reversePowerAtMaxDistance", &CatchUp::reversePowerAtMaxDistance},
  }};
  static constexpr std::array<Param<bool>, 5> switches{{
      {"enabled", &CatchUp::enabled},
      {"playerCatchup", &CatchUp::playerCatchup},
      {"higherClass", &CatchUp::higherClass},
      {"useLeadForMaxDistance", &CatchUp::useLeadForMaxDistance},
      {"reverseEnabled", &CatchUp::reverseEnabled},
  }};

  CatchUp out;
  QUOR_TRY(const std::vector<std::size_t> params, named(document, *chosen, "param"));
  for (std::size_t index : params) {
    // One element may carry several parameters, and the same parameter may recur in later
    // elements. Each assignment overwrites the last, so minDistance 20 followed by 25 ends as 25.
    for (const auto& [name, value] : document.elements[index].attributes) {
      if (const auto n = std::ranges::find(numbers, name, &Param<float>::name); n != numbers.end()) {
        QUOR_TRY(out.*(n->field), number(value));
      } else if (const auto s = std::ranges::find(switches, name, &Param<bool>::name); s != switches.end()) {
        QUOR_TRY(out.*(s->field), flag(value));
      }
    }
  }
  return out;
}

}  // namespace quor_formats::ai
