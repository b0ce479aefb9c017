/*
 * Turns parsed binxml documents into grip tables, config sections and difficulty mappings. The
 * readers statistics, config and mappings check the root's name first, then walk down by element
 * index with the shared reading helpers and copy what they find into results that own their
 * strings. A failure at any step goes straight back to the caller, so no partly filled result gets
 * out. Mapping::evaluate works later on such a result alone and needs no document.
 */
#include "quor_formats/track/ai_config.hpp"

#include <algorithm>
#include <array>

#include "quor_base/result.hpp"
#include "quor_formats/track/ai_reading.hpp"

namespace quor_formats::ai {
namespace {

using namespace reading;

// The root is element 0, so success yields 0. The empty check has to come first because
// elements[0] is read right after it.
Result<std::size_t> root_named(const Document& document, std::string_view name, std::string_view refusal) {
  if (document.elements.empty()) return fail(0, "AI element absent");
  if (document.elements[0].name != name) return fail(0, refusal);
  return 0;
}

Result<float> number_attr(const Element& element, std::string_view name) {
  QUOR_TRY(const std::string_view text, attr(element, name));
  return number(text);
}

}  // namespace

Result<std::vector<GripTable>> grip_tables(const Document& document, std::size_t element) {
  QUOR_TRY(const std::size_t list, only(document, element, "grip_performances"));
  QUOR_TRY(const std::vector<std::size_t> tables, named(document, list, "grip_performance"));
  std::vector<GripTable> out;
  out.reserve(tables.size());
  for (std::size_t index : tables) {
    GripTable table;
    QUOR_TRY(table.grip, number_attr(document.elements[index], "grip"));
    QUOR_TRY(const std::vector<std::size_t> pairs, named(document, index, "speed_distance"));
    // There is no pair to blame here, so the failure names the table itself.
    if (pairs.empty()) return fail(index, "AI speed table must increase");
    table.speed_distance.reserve(pairs.size());
    for (std::size_t pair : pairs) {
      SpeedDistance point;
      QUOR_TRY(point.speed, number_attr(document.elements[pair], "speed"));
      QUOR_TRY(point.distance, number_attr(document.elements[pair], "distance"));
      // The negated comparison refuses equal speeds as well as falling ones: after 10 and 20,
      // another 20 fails because 20 > 20 is false.
      if (!table.speed_distance.empty() && !(point.speed > table.speed_distance.back().speed)) {
        return fail(pair, "AI speed table must increase");
      }
      table.speed_distance.push_back(point);
    }
    // Grips are compared after the table's pairs are read, so a bad pair is reported before a bad
    // grip.
    if (!out.empty() && !(table.grip > out.back().grip)) return fail(index, "AI grip tables must increase");
    out.push_back(std::move(table));
  }
  if (out.empty()) return fail(list, "AI grip tables must increase");
  return out;
}

Result<VehicleStatistics> statistics(const Document& document, std::string_view name) {
  QUOR_TRY(const std::size_t top, root_named(document, "ai_vehicle_data", "unsupported AI vehicle statistics"));
  QUOR_TRY(const std::size_t types, only(document, top, "vehicle_types"));
  QUOR_TRY(const std::optional<std::size_t> type, keyed(document, types, "vehicle_type", name));
  // keyed gives an empty optional for an unknown name, which becomes a failure here.
  if (!type) return fail(0, "AI vehicle statistics absent for car");
  QUOR_TRY(const std::size_t all, only(document, *type, "all_grip_performances"));
  VehicleStatistics out;
  QUOR_TRY(const std::size_t brake, only(document, all, "brake_grip_performances"));
  QUOR_TRY(out.brake, grip_tables(document, brake));
  QUOR_TRY(const std::size_t cruise, only(document, all, "cruise_grip_performances"));
  QUOR_TRY(out.cruise, grip_tables(document, cruise));
  QUOR_TRY(const std::size_t accelerate, only(document, all, "accelerate_grip_performances"));
  QUOR_TRY(out.accelerate, grip_tables(document, accelerate));
  return out;
}

Result<ConfigSection> config(const Document& document, std::string_view root, std::span<const ConfigStep> path) {
  // The cursor of the walk: each step replaces it with the index of the child it reached.
  QUOR_TRY(std::size_t at, root_named(document, root, "unexpected AI config root"));
  for (const ConfigStep& step : path) {
    if (step.key) {
      QUOR_TRY(const std::optional<std::size_t> found, keyed(document, at, step.child, *step.key));
      if (!found) return fail(at, "AI config section absent");
      at = *found;
    } else {
      QUOR_TRY(at, only(document, at, step.child));
    }
  }
  ConfigSection out;
  // This loop goes over the children directly, without named, so it has to check each index
  // itself.
  for (std::size_t index : document.elements[at].children) {
    if (index >= document.elements.size()) return fail(index, "AI element absent");
    const Element& child = document.elements[index];
    float value = 0.0f;
    // The first attribute present decides. A malformed "float" fails the whole read and does not
    // fall back to an "int" beside it.
    if (const auto text = optional(child, "float")) {
      QUOR_TRY(value, number(*text));
    } else if (const auto whole = optional(child, "int")) {
      // An "int" is read as a number like a "float", so it may hold a fraction.
      QUOR_TRY(value, number(*whole));
    } else if (const auto flag_text = optional(child, "bool")) {
      if (*flag_text == "true") {
        value = 1.0f;
      } else if (*flag_text == "false") {
        value = 0.0f;
      } else {
        return fail(index, "invalid AI config bool");
      }
    } else {
      continue;
    }
    // Plain insertion would keep the first value; with "a" given as 1.5 and then 2.5, the section
    // must end up with 2.5.
    out.insert_or_assign(std::string(child.name), value);
  }
  return out;
}

Result<MappingSet> mappings(const Document& document, std::string_view set) {
  QUOR_TRY(const std::size_t top,
           root_named(document, "driver_parameter_mappings", "unsupported AI parameter mappings"));
  QUOR_TRY(const std::size_t list, only(document, top, set));
  QUOR_TRY(const std::vector<std::size_t> entries, named(document, list, "mapping"));
  MappingSet out;
  for (std::size_t index : entries) {
    const Element& element = document.elements[index];
    Mapping mapping;
    QUOR_TRY(const std::vector<std::size_t> limits, named(document, index, "limit"));
    mapping.limits.reserve(limits.size());
    for (std::size_t l : limits) {
      const Element& limit = document.elements[l];
      Limit point;
      QUOR_TRY(point.difficulty, number_attr(limit, "difficulty"));
      QUOR_TRY(point.characteristic, number_attr(limit, "characteristic_value"));
      // A limit without text is read as empty text, which number refuses, so it cannot pass as
      // zero.
      QUOR_TRY(point.value, number(limit.text.value_or(std::string_view{})));
      mapping.limits.push_back(point);
    }
    QUOR_TRY(const std::size_t declared, integer(element, "num_limits"));
    if (declared != mapping.limits.size()) return fail(index, "AI mapping limit count mismatch");
    QUOR_TRY(const std::string_view characteristic, attr(element, "characteristic"));
    mapping.characteristic = std::string(characteristic);
    QUOR_TRY(mapping.value, number_attr(element, "value"));
    QUOR_TRY(const std::string_view variable, attr(element, "ai_variable"));
    // Unlike config, a repeated name is refused here; emplace alone would silently keep the first
    // mapping.
    if (out.contains(variable)) return fail(index, "duplicate AI mapping");
    out.emplace(std::string(variable), std::move(mapping));
  }
  return out;
}

// With corner values 1, 3, 5 and 7, the point (0.25, 0) gives low = 1 and high = 5, so the result
// is 1 + 0.25 * 4 = 2.
float Mapping::evaluate(float difficulty, float characteristic_value) const noexcept {
  // The first limit at each corner of the unit square counts; limits elsewhere are kept but
  // never used.
  constexpr std::array<std::array<float, 2>, 4> corners{{{0.0f, 0.0f}, {0.0f, 1.0f}, {1.0f, 0.0f}, {1.0f, 1.0f}}};
  std::array<float, 4> v{};
  for (std::size_t k = 0; k < corners.size(); ++k) {
    const auto found = std::ranges::find_if(limits, [&](const Limit& l) {
      // The comparison is exact, so a limit at 0.999 does not count as a corner.
      return l.difficulty == corners[k][0] && l.characteristic == corners[k][1];
    });
    if (found == limits.end()) return value;
    v[k] = found->value;
  }
  // Clamping prevents extrapolation: a difficulty of 2 gives the same result as 1.
  const float d = std::clamp(difficulty, 0.0f, 1.0f);
  const float c = std::clamp(characteristic_value, 0.0f, 1.0f);
  // v follows the order of corners, so v[0] and v[1] belong to difficulty 0, v[2] and v[3] to
  // difficulty 1. Each pair is blended along the characteristic first, then the two results along
  // the difficulty.
  const float low = v[0] + c * (v[1] - v[0]);
  const float high = v[2] + c * (v[3] - v[2]);
  return low + d * (high - low);
}

}  // namespace quor_formats::ai
