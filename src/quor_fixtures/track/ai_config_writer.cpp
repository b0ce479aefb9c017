/*
 * Turns plain descriptions into element trees, one builder per kind of AI file, and then feeds the
 * builders with the sample installation's values. The builders nest: small ones return elements
 * that larger ones move into their children, and each root is returned as a tree, not as bytes.
 * Nothing is checked on the way, so names, references and counts appear as the caller gave them.
 * The three value and mapping tables are built once and shared by reference, while the sample
 * trees are built anew on each call.
 */
#include "quor_fixtures/track/ai_config_writer.hpp"

#include <tuple>

#include "quor_base/text/text.hpp"

namespace quor_fixtures::ai {
namespace {

std::string number(float value) { return quor_base::text::plain(value); }

// Covers the elements that carry no text of their own. The "limit" elements in mapping_set() are
// built directly instead, because their value is the element's text.
binxml::Element element(std::string name, Attributes attributes, std::vector<binxml::Element> children = {}) {
  return {std::move(name), std::move(attributes), std::nullopt, std::move(children)};
}

}  // namespace

// An empty list still gives the "grip_performances" element, just without children. Tables and
// points keep the order given and are not sorted by grip or speed.
binxml::Element grip_performances(const std::vector<GripTable>& tables) {
  std::vector<binxml::Element> out;
  for (const GripTable& table : tables) {
    std::vector<binxml::Element> points;
    for (const auto& [speed, distance] : table.speed_distance) {
      points.push_back(element("speed_distance", {{"speed", number(speed)}, {"distance", number(distance)}}));
    }
    out.push_back(element("grip_performance", {{"grip", number(table.grip)}}, std::move(points)));
  }
  return element("grip_performances", {}, std::move(out));
}

binxml::Element vehicle_statistics(const std::vector<Statistics>& types) {
  std::vector<binxml::Element> out;
  for (const Statistics& type : types) {
    // grip_performances() gives its element the same name each time, so only the wrapper around it
    // tells the brake, cruise and accelerate tables apart. Swapping two of these calls would still
    // give a well-formed tree, with the distances under the wrong heading.
    out.push_back(element(
        "vehicle_type", {{"name", type.name}},
        {element("all_grip_performances", {},
                 {element("brake_grip_performances", {}, {grip_performances(type.brake)}),
                  element("cruise_grip_performances", {}, {grip_performances(type.cruise)}),
                  element("accelerate_grip_performances", {}, {grip_performances(type.accelerate)})})}));
  }
  return element("ai_vehicle_data", {}, {element("vehicle_types", {}, std::move(out))});
}

// The values come first and the nested sections after them, whatever the caller's intent. The
// sections are taken by value so that their subtrees can be moved into place; the values are only
// read, which lets the shared sample tables be passed in directly.
binxml::Element section(std::string name, const std::vector<Value>& values, std::vector<binxml::Element> sections) {
  std::vector<binxml::Element> children;
  // The kind becomes the attribute's name and the text its value, so {"raGenerateRandomOffsets",
  // "true", "bool"} gives <raGenerateRandomOffsets bool="true"/>. The text is not checked against
  // the kind.
  for (const Value& v : values) children.push_back(element(v.name, {{v.kind, v.text}}));
  for (auto& s : sections) children.push_back(std::move(s));
  return element(std::move(name), {}, std::move(children));
}

binxml::Element driver_config(std::vector<binxml::Element> sections) {
  return element("ai_driver_config", {}, std::move(sections));
}

binxml::Element vehicle_config(const std::vector<std::pair<std::string, std::vector<Value>>>& types) {
  std::vector<binxml::Element> out;
  for (const auto& [name, values] : types) {
    binxml::Element type = section("vehicle_type", values);
    // section() makes an element without attributes, so the type's name is added afterwards and is
    // its only attribute. Every type shares the element name "vehicle_type" and is told apart by
    // this attribute alone.
    type.attributes.emplace_back("name", name);
    out.push_back(std::move(type));
  }
  return element("ai_vehicle_config", {}, {element("vehicle_types", {}, std::move(out))});
}

binxml::Element mapping_set(std::string name, const std::vector<Mapping>& mappings) {
  std::vector<binxml::Element> out;
  for (const Mapping& m : mappings) {
    std::vector<binxml::Element> limits;
    for (const auto& [difficulty, characteristic, value] : m.limits) {
      // A limit is a point and its result: difficulty and characteristic value are attributes, and
      // the value at that point is the text. The array's order therefore matters, as {1, 0, 0.6}
      // means 0.6 at difficulty 1 and characteristic value 0.
      limits.push_back({"limit",
                        {{"difficulty", number(difficulty)}, {"characteristic_value", number(characteristic)}},
                        number(value),
                        {}});
    }
    // An empty `declared` writes the true count, so four limits give num_limits "4"; setting it to
    // 5 writes "5" above the same four elements. The count is read from m.limits because `limits`
    // is moved from in this same call, and the order in which the arguments are initialised is not
    // fixed.
    out.push_back(element("mapping",
                          {{"num_limits", std::to_string(m.declared.value_or(m.limits.size()))},
                           {"characteristic", m.characteristic},
                           {"value", number(m.value)},
                           {"ai_variable", m.variable}},
                          std::move(limits)));
  }
  return element(std::move(name), {}, std::move(out));
}

binxml::Element parameter_mappings(std::vector<binxml::Element> sets) {
  return element("driver_parameter_mappings", {}, std::move(sets));
}

// Within a set the children always run in the order disciplines, manager, conveyer belt, events,
// triggers, however the description was filled in.
binxml::Element choreographer(const std::vector<ChoreographerSet>& sets) {
  std::vector<binxml::Element> out;
  for (const ChoreographerSet& set : sets) {
    std::vector<binxml::Element> children;
    for (const std::string& name : set.disciplines) children.push_back(element("discipline", {{"name", name}}));
    // An unset optional leaves the element out altogether, while a set but empty attribute list
    // still writes a bare element. The conveyer belt and an event's two parts follow the same
    // rule.
    if (set.manager) children.push_back(element("manager", *set.manager));
    if (set.conveyer_belt) children.push_back(element("conveyer_belt", *set.conveyer_belt));
    for (const ChoreographerEvent& e : set.events) {
      std::vector<binxml::Element> parts;
      if (e.common) parts.push_back(element("common", *e.common));
      // The event's type serves twice, as this child's element name and as the "type" attribute
      // below, so the two cannot disagree.
      if (e.detail) parts.push_back(element(e.type, *e.detail));
      children.push_back(element("event", {{"type", e.type}, {"name", e.name}}, std::move(parts)));
    }
    for (const ChoreographerTrigger& t : set.triggers) {
      std::vector<binxml::Element> parts;
      // The same element name "event" has two roles: directly under the set it defines an event,
      // and under a trigger it only refers to one by name. The names are not looked up here, so
      // the caller has to keep them matching.
      for (const std::string& name : t.events) parts.push_back(element("event", {{"name", name}}));
      for (const Attributes& position : t.positions) parts.push_back(element("position", position));
      Attributes attributes{{"name", t.name}};
      // The caller's attributes follow "name" and are appended without merging, so they should not
      // hold a "name" of their own.
      attributes.insert(attributes.end(), t.attributes.begin(), t.attributes.end());
      children.push_back(element("trigger", std::move(attributes), std::move(parts)));
    }
    out.push_back(element("set", {}, std::move(children)));
  }
  return element("ai_choreographer", {}, std::move(out));
}

// Users are written before params, and both are direct children of the "config". The params apply
// to no particular user, as nothing in the tree links one to the other.
binxml::Element catch_up(const std::vector<CatchUpConfig>& configs) {
  std::vector<binxml::Element> out;
  for (const CatchUpConfig& config : configs) {
    std::vector<binxml::Element> children;
    for (const std::string& user : config.users) children.push_back(element("user", {{"name", user}}));
    for (const Attributes& param : config.params) children.push_back(element("param", param));
    out.push_back(element("config", {}, std::move(children)));
  }
  return element("catch_up", {}, std::move(out));
}

// The table is built on the first call and lives until the program ends, so the reference stays
// valid. Callers that want a variant copy the vector and change the copy. The texts are written as
// they stand here, without going through number(). Entries with two strings take the default kind
// "float"; raGenerateRandomOffsets is the one that names another.
const std::vector<Value>& sample_driver_values() {
  static const std::vector<Value> values{
      {"laDistMin", "8"},
      {"laDistMax", "40"},
      {"laAngleMin", "0.02"},
      {"laAngleMax", "0.2"},
      {"laSpeedMin", "10"},
      {"laSpeedMax", "60"},
      {"laStepMax", "2"},
      {"laStepProportion", "0.2"},
      {"laDistExtraMin", "4"},
      {"laSpeedExtraMin", "2"},
      {"thTargetSmall", "0.3"},
      {"thTargetMedium", "0.7"},
      {"thTargetSpeedSmall", "1"},
      {"thTargetSpeedBig", "5"},
      {"thTargetMoveSpeed", "4"},
      {"thCornerLiftMin", "0.5"},
      {"thBrakeLineSpeedDrop", "2"},
      {"tgOffsetSpeedFactor", "0.9"},
      {"tgOffsetMaxForSpeed", "4"},
      {"raGenerateRandomOffsets", "true", "bool"},
      {"raOffsetMergeFactor", "1"},
      {"raOffsetMergeFactorCornering", "0.5"},
      {"raOffsetMergeFactorAlone", "2"},
      {"raAloneDistanceOn", "60"},
      {"raAloneDistanceOff", "40"},
      {"raOffsetGenerateTime", "5"},
      {"crMaxTrackCurvature", "0.02"},
      {"stProportionRabbitWhenInAir", "0.3"},
      {"thFollowSmall", "0.4"},
      {"thFollowMedium", "0.8"},
      {"thFollowDistBig", "30"},
      {"thFollowDistMedium", "15"},
      {"thFollowDistSmall", "5"},
      {"thFollowSpeedSmall", "2"},
      {"thFollowSpeedMedium", "5"},
      {"brFollowSpeedBrake", "0.5"},
      {"rtRetirementSpeed", "8"},
  };
  return values;
}

// Built once and shared like the driver values. Every entry here leaves the kind at its default,
// so each is written as a "float" attribute.
const std::vector<Value>& sample_vehicle_values() {
  static const std::vector<Value> values{
      {"stAngVelFactor", "0.1"},
      {"stAngleFactorMin", "1"},
      {"throttleSlideLiftStartAngle", "0.2"},
      {"throttleSlideLiftEndAngle", "0.5"},
      {"throttleSlideLiftMin", "0.3"},
      {"brakeCruiseExponent", "1.5"},
      {"pidProportionalGain", "0.5"},
      {"pidIntegralGain", "0.1"},
      {"pidDerivativeGain", "0.05"},
      {"pidProportionalLimit", "2"},
      {"pidIntegralLimit", "1"},
      {"pidDerivativeLimit", "1"},
      {"pidOutputLimit", "3"},
      {"brakeBufferZone", "1"},
      {"brakeExtraPrediction", "1.2"},
      {"mistakeEntrySpinRearGrip", "0.5"},
      {"mistakePowerSpinRearGrip", "0.6"},
      {"mistakeBrakeLockGrip", "0.7"},
      {"racingGripMultiplier", "1"},
      {"crashFrontGrip", "0.8"},
      {"crashRearGrip", "0.4"},
      {"crashMinSpeed", "15"},
      {"driftStAngVelFactor", "0.15"},
      {"driftAngleRangeMin", "10"},
      {"driftAngleRangeMax", "40"},
      {"driftAngleMax", "60"},
      {"driftMinGrip", "0.6"},
      {"driftMaxGrip", "1"},
      {"driftStartAngle", "15"},
      {"driftEndAngle", "5"},
      {"driftMergeFactor", "1"},
      {"driftSpeedMin", "12"},
      {"driftGripFront", "1.1"},
  };
  return values;
}

// Each mapping from its value at the easiest and at the hardest difficulty, the same for every
// characteristic value; the ones without a pair keep 1 throughout.
const std::vector<Mapping>& sample_mappings() {
  // The lambda is called on the spot, so the list can be filled by a loop and still be const and
  // built only once.
  static const std::vector<Mapping> mappings = [] {
    // Each row holds the variable, its value at difficulty 0 and its value at difficulty 1. The
    // second need not be larger: corner_speed_in_ratio falls from 0.9 to 0.6.
    const std::vector<std::tuple<std::string, float, float>> ends{
        {"steering_speed", 2.0f, 3.0f},
        {"brake_on_speed", 4.0f, 6.0f},
        {"brake_off_speed", 5.0f, 8.0f},
        {"throttle_on_speed", 3.0f, 5.0f},
        {"throttle_off_speed", 4.0f, 6.0f},
        {"corner_speed_in_ratio", 0.9f, 0.6f},
        {"corner_brake_distance_factor", 1.2f, 1.0f},
        {"throttle_confidence", 0.8f, 1.0f},
        {"throttle_corner_lift_start_angle", 1.0f, 1.0f},
        {"throttle_corner_lift_end_angle", 1.0f, 1.0f},
        {"alongside_front_projection_on_distance", 1.0f, 1.0f},
        {"alongside_front_projection_off_distance", 1.0f, 1.0f},
        {"alongside_rear_projection_on_distance", 1.0f, 1.0f},
        {"alongside_rear_projection_off_distance", 1.0f, 1.0f},
        {"alongside_min_space_to_leave_distance", 1.0f, 1.0f},
        {"alongside_max_space_to_leave_distance", 1.0f, 1.0f},
        {"alongside_yield_distance", 1.0f, 1.0f},
        {"alongside_yield_max_brake", 1.0f, 1.0f},
        {"alongside_yield_min_speed_diff", 1.0f, 1.0f},
        {"alongside_yield_max_speed_diff", 1.0f, 1.0f},
        {"alongside_yield_follow_distance", 1.0f, 1.0f},
        {"alongside_yield_extra_respect_distance", 1.0f, 1.0f},
        {"safe_separation_distance_small", 1.0f, 1.0f},
        {"safe_separation_distance_large", 1.0f, 1.0f},
        {"brake_for_vehicle_prediction_ratio", 1.0f, 1.0f},
        {"brake_for_vehicle_cruise_speed", 1.0f, 1.0f},
        {"driver_view_angle", 60.0f, 90.0f},
        {"braking_buffer_distance", 1.0f, 1.0f},
        {"deviation_from_racing_line_small", 1.0f, 1.0f},
        {"deviation_from_racing_line_large", 1.0f, 1.0f},
        {"mistake_probability", 0.2f, 0.02f},
        {"mistake_brake_heavy_factor", 1.0f, 1.0f},
        {"mistake_brake_light_factor", 1.0f, 1.0f},
        {"mistake_brake_late_factor", 1.0f, 1.0f},
        {"mistake_brake_early_factor", 1.0f, 1.0f},
        {"mistake_brake_spin_factor", 1.0f, 1.0f},
        {"mistake_powerout_spin_factor", 1.0f, 1.0f},
        {"damage_retirement_ratio", 1.0f, 1.0f},
        {"drift_skill", 1.0f, 1.0f},
        {"drift_position", 1.0f, 1.0f},
    };
    std::vector<Mapping> out;
    for (const auto& [variable, easy, hard] : ends) {
      // The four limits are the corners of the square spanned by difficulty and characteristic
      // value. For mistake_probability both corners at difficulty 0 hold 0.2 and both at
      // difficulty 1 hold 0.02, so the characteristic makes no difference. The mapping's own value
      // is the easy one, and the unset `declared` makes num_limits 4.
      out.push_back({variable, "skill", easy, {{0.0f, 0.0f, easy}, {0.0f, 1.0f, easy}, {1.0f, 0.0f, hard}, {1.0f, 1.0f, hard}}, std::nullopt});
    }
    return out;
  }();
  return mappings;
}

binxml::Element sample_vehicle_statistics() {
  // Braking and cruising distances that grow with speed and shrink with grip.
  const auto tables = [](float scale) {
    // Only the distances are scaled; the grips and speeds stay put, so the tables for all three
    // uses share the same grid. At grip 1 and speed 30, a scale of 1.6 gives 56 * 1.6 = 89.6.
    return std::vector<GripTable>{
        {0.8f, {{10.0f, 12.0f * scale}, {30.0f, 70.0f * scale}, {60.0f, 240.0f * scale}}},
        {1.0f, {{10.0f, 10.0f * scale}, {30.0f, 56.0f * scale}, {60.0f, 200.0f * scale}}},
        {1.2f, {{10.0f, 8.0f * scale}, {30.0f, 47.0f * scale}, {60.0f, 170.0f * scale}}},
    };
  };
  // The scales follow the field order brake, cruise, accelerate. At grip 1 and speed 60 they give
  // distances of 200, 320 and 160.
  return vehicle_statistics({{sample_statistics_name, tables(1.0f), tables(1.6f), tables(0.8f)}});
}

// The "behaviour" section is nested inside "default" and lands after all the plain driver values.
// Its switches have to spell out the kind "bool", since they would otherwise be written as "float"
// attributes.
binxml::Element sample_driver_config() {
  // The base section, and the switches a race runs with: race starts and controlled stops on,
  // drifting off.
  return driver_config({section("default", sample_driver_values(),
                                {section("behaviour", {{"behaviour_race_start", "true", "bool"},
                                                       {"behaviour_controlled_stop", "true", "bool"},
                                                       {"behaviour_drift", "false", "bool"}})})});
}

// The second type lists just the two keys in which it differs: a grip multiplier of 1.05 against
// 1, and a crash speed of 18 against 15. Nothing is merged here, so its element holds those two
// children and no others.
binxml::Element sample_vehicle_config() {
  // The sample car's type grips a little harder than the default.
  return vehicle_config({{"default", sample_vehicle_values()},
                         {sample_vehicle_type, {{"racingGripMultiplier", "1.05"}, {"crashMinSpeed", "18"}}}});
}

binxml::Element sample_parameter_mappings() { return parameter_mappings({mapping_set("default", sample_mappings())}); }

binxml::Element sample_choreographer() {
  // One set for every discipline: an occasional late-braking mistake by a car just ahead of the
  // player, and a blown tyre late in the race on a car at the back.
  ChoreographerSet set;
  set.disciplines = {"default"};
  set.manager = Attributes{{"enable", "true"}, {"lapping_yield_distance", "60"}};
  // The fields are name, type, common and detail. The first event therefore gets a "common" and a
  // "mistake" child, while the second has no detail and gets only "common".
  set.events = {
      {"late_braker", "mistake", Attributes{{"min_speed", "15"}, {"message_type", "brake_lock"}},
       Attributes{{"name", "brake_late"}, {"timeout", "4"}}},
      {"puncture", "blow_tyre", Attributes{{"min_speed", "20"}, {"tyre_smoke", "1"}, {"message_type", "blow_tyre"}},
       std::nullopt},
  };
  // The names in the third field must match events defined above, so renaming an event means
  // changing it here too. Only the second trigger has a position; the first passes an empty list
  // and gets no "position" child.
  set.triggers = {
      {"ahead_of_player", {{"priority", "1"}, {"chance", "0.5"}, {"max_events", "3"}, {"min_event_separation", "30"}},
       {"late_braker"}, {}},
      {"back_marker", {{"priority", "2"}, {"min_race_distance", "3000"}, {"chance", "0.2"}, {"max_distance_ahead", "400"}},
       {"puncture"}, {Attributes{{"index", "-1"}}}},
  };
  return choreographer({set});
}

// One configuration with a single user. Its settings are split over four attribute lists, and each
// list becomes a "param" element of its own, so moving a pair to another list changes the tree.
binxml::Element sample_catch_up() {
  return catch_up({{{"rd_2_star"},
                    {{{"enabled", "true"}, {"minDistance", "20"}, {"maxDistance", "200"}},
                     {{"powerAtMinDistance", "1"}, {"powerAtMaxDistance", "0.9"}, {"minSpeed", "5"}},
                     {{"reverseEnabled", "true"}, {"reverseMinDistance", "30"}, {"reverseMaxDistance", "300"}},
                     {{"reversePowerAtMinDistance", "1"}, {"reversePowerAtMaxDistance", "1.1"},
                      {"minRaceDistance", "100"}}}}});
}

}  // namespace quor_fixtures::ai
