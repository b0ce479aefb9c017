/*
 * Turns the hits a car takes into parts that swing loose or come off. Tuning levels come from the
 * car's document once; each hit is then added to per-zone measures by where it landed and which
 * way it pushed, and a step compares those measures with the levels and moves the named parts'
 * states. Hits must be classified before the step that is to judge them, since the step reads the
 * measures as they stand. A part only moves forward, from attached to loose or detached and from
 * loose to detached. Rules within one step see the changes earlier rules made, so their order
 * matters.
 */
#include "quor_tools/vehicle/loose/loose_parts.hpp"

#include <algorithm>
#include <cmath>
#include <utility>

#include "quor_base/file.hpp"
#include "quor_base/text/parse.hpp"
#include "quor_base/text/unicode.hpp"
#include "quor_formats/collision/car_collision.hpp"
#include "quor_formats/container/binxml.hpp"
#include "quor_tools/core/text_error.hpp"

namespace quor_tools::loose_parts {

namespace {

namespace bx = quor_formats::binxml;

// The attributes of the first element of a name.
class Section {
 public:
  // Keeps a pointer into the document, which must outlive the section. Without an element of that
  // name the pointer stays null and every read takes its fallback.
  Section(const bx::Document& document, std::string_view name) {
    for (const auto& element : document.elements) {
      if (element.name == name) {
        element_ = &element;
        break;
      }
    }
  }

  // The attribute's text, trimmed, read as a number.
  std::optional<float> number(std::string_view name) const {
    // A missing element, a missing attribute and text that is no number all give none, so a caller
    // cannot tell them apart.
    if (element_ == nullptr) return std::nullopt;
    const auto text = element_->attribute(name);
    if (!text) return std::nullopt;
    const auto value = quor_base::parse::f32(quor_base::unicode::trim(*text));
    if (!value) return std::nullopt;
    return *value;
  }
  float number_or(std::string_view name, float fallback) const { return number(name).value_or(fallback); }
  bool above(std::string_view name, float bound) const {
    const auto v = number(name);
    // Strictly above: a value equal to the bound, a NaN or an absent attribute is false.
    return v && *v > bound;
  }
  // A switch with its level: on above 0.5; the level only counts when it is on.
  Setting setting(std::string_view flag, std::string_view level) const {
    Setting s;
    s.on = above(flag, 0.5f);
    // A switch that is on but has no level gets 0, so the slightest positive measure passes it.
    if (s.on) s.level = number_or(level, 0.0f);
    return s;
  }

 private:
  const bx::Element* element_ = nullptr;
};

// The car's right is negative x, its left positive x.
enum class Side : std::uint8_t { right, centre, left };

// The weights of one end of the car: a hit on one side puts the whole amount on that side's
// weight and a fifth on the other's; a hit in the centre the whole on both.
void weigh(Measures& m, Side side, Zone left, Zone right, float a) {
  // A hit of 10 on the right puts 2 on the left weight and 10 on the right one; in the centre both
  // get 10.
  m[left] += side == Side::right ? 0.2f * a : a;
  m[right] += side == Side::left ? 0.2f * a : a;
}

}  // namespace

std::expected<Config, std::string> Config::read(const std::filesystem::path& car_folder, std::string_view car_name) {
  const auto bytes = quor_base::file::read(car_folder / (std::string(car_name) + ".ned"), max_document_bytes);
  if (!bytes) return std::unexpected(bytes.error().message());
  const auto document = bx::read(*bytes);
  if (!document) return std::unexpected(document.error().debug());
  return from_ned(*document);
}

std::expected<Config, std::string> Config::from_ned(const bx::Document& document) {
  // The collision mesh is required although just its upper corner is used below: the half extents
  // that classify works with have no fallback.
  QUOR_TRY(const auto mesh, text_error(quor_formats::car_collision::read(document)));

  // None of these sections is required: an absent one leaves its switches off and its numbers at
  // their defaults.
  const Section parts(document, "PARTS");
  const Section window(document, "WINDOW");
  const Section side(document, "SIDE");
  Config c;
  c.bonnet_swings = parts.setting("m_bonnet_swings", "m_bonnet_swing_level");
  c.boot_swings = parts.setting("m_boot_swings", "m_boot_swing_level");
  c.exhaust_swings = parts.setting("m_exhaust_swings", "m_exhaust_swing_level");
  c.exhaust_detaches = parts.setting("m_exhaust_detaches", "m_exhaust_detach_level");
  c.front_doors_swing = parts.setting("m_front_doors_swing", "m_front_doors_swing_level");
  c.rear_doors_swing = parts.setting("m_rear_doors_swing", "m_rear_doors_swing_level");
  c.front_wings_swing = parts.setting("m_front_wings_swing", "m_front_wings_swing_level");
  c.front_wings_detach = parts.setting("m_front_wings_detach", "m_front_wings_detach_level");
  c.rear_wings_swing = parts.setting("m_rear_wings_swing", "m_rear_wings_swing_level");
  c.rear_wings_detach = parts.setting("m_rear_wings_detach", "m_rear_wings_detach_level");
  c.wing_mirrors_detach = parts.setting("m_wing_mirrors_detach", "m_wing_mirrors_detach_level");
  c.front_bumper_detaches = parts.setting("m_front_bumper_detaches", "m_front_bumper_detach_level");
  c.rear_bumper_detaches = parts.setting("m_rear_bumper_detaches", "m_rear_bumper_detach_level");
  c.front_bumper_sides_swing = parts.setting("m_front_bumper_side_swings", "m_front_bumper_side_swing_level");
  c.front_bumper_sides_detach = parts.setting("m_front_bumper_side_detaches", "m_front_bumper_side_detach_level");
  c.rear_bumper_sides_swing = parts.setting("m_rear_bumper_side_swings", "m_rear_bumper_side_swing_level");
  c.rear_bumper_sides_detach = parts.setting("m_rear_bumper_side_detaches", "m_rear_bumper_side_detach_level");
  c.overall_scale = parts.number_or("m_overall_speed_required_scalar", 4.0f);
  // The NaN test comes first because std::min would hand a NaN first argument straight back. A
  // level of 8 becomes 5, 3 stays 3, and an absent attribute keeps the config's own default.
  if (const auto angle = parts.number("m_boot_max_angle")) c.boot_max_angle = std::isnan(*angle) ? 5.0f : std::min(*angle, 5.0f);
  c.exhaust_swing_multiple = parts.number_or("m_exhaust_swing_multiple", 1.0f);
  const auto wheel = parts.number("m_wheel_detach_level");
  // Without a wheel level of its own, a wheel takes twice the bonnet's detach level: 3 there gives
  // 6 here. A written 0 counts as a level and is kept.
  c.wheel_detach_level = wheel ? *wheel : 2.0f * parts.number_or("m_bonnet_detach_level", 0.0f);
  c.crack_cos = window.number_or("crackCosTheta", c.crack_cos);
  c.smash_cos = window.number_or("smashCosTheta", c.smash_cos);
  c.light_cluster_smash = parts.number_or("m_smashLightCluster", c.light_cluster_smash);
  c.front_strong_point = side.number_or("strong_point_front", 0.0f);
  c.rear_strong_point = side.number_or("strong_point_rear", 0.0f);
  c.half_extent_x = mesh.max[0];
  c.half_extent_y = mesh.max[1];
  // The order here is the index order of the config's windows, so it cannot change on its own.
  constexpr std::array<std::string_view, 6> windows{"rearWindow",  "rearLeftWindow",  "rearRightWindow",
                                                    "frontWindow", "frontLeftWindow", "frontRightWindow"};
  for (std::size_t i = 0; i < windows.size(); ++i) {
    const auto v = window.number(windows[i]);
    // Any value but zero marks the window, so 0.3 counts here while it would leave a part's switch
    // off.
    c.windows[i] = v && *v != 0.0f;
  }
  c.disabled = parts.above("m_disableLooseParts", 0.0f);
  c.wing_mirror_moves_with_door = parts.above("m_wing_mirror_move_with_door", 0.5f);
  return c;
}

// Adds one hit of amount `a` at `p` with normal `n`, both in the car's axes. Nothing is cleared,
// so several hits add up in the same measures. A hit falls in one band along z (rear, front or
// between), and may count for the roof besides.
void classify(const Config& config, const Vec4& p, const Vec4& n, bool upside_down, Measures& m, float a) {
  const float w = config.half_extent_x;
  const float h = config.half_extent_y;
  const float front = config.front_strong_point;
  const float rear = config.rear_strong_point;
  using Z = Zone;

  // The roof takes hits within 0.4 of the top whose normal points down by more than 45 degrees
  // (0.7071 is its cosine). With a = 10 and n.y = -0.8 it gains 8.
  if (upside_down && p.y > h - 0.4f && n.y < -0.70710677f) m[Z::roof] += a * -n.y;
  // With a half width of 0.8, x below -0.4 is right and above 0.4 left; exactly 0.4 is still
  // centre.
  const Side side = p.x < -0.5f * w ? Side::right : p.x > 0.5f * w ? Side::left : Side::centre;

  if (p.z < rear) {
    m[Z::rear_bumper] += a;
    m[Z::rear_boot] += a;
    m[Z::rear_exhaust] += a;
    if (side == Side::right) {
      m[Z::rear_right_bumper_corner] += a;
      m[Z::rear_right_corner] += a;
    } else if (side == Side::left) {
      m[Z::rear_left_corner] += a;
      m[Z::rear_left_bumper_corner] += a;
    }
    weigh(m, side, Z::rear_left_weight, Z::rear_right_weight, a);
  } else if (p.z > front) {
    if (side == Side::right) m[Z::front_right_corner] += a;
    if (side == Side::left) m[Z::front_left_corner] += a;
    weigh(m, side, Z::front_left_weight, Z::front_right_weight, a);
    // The push on the front counts just the part of the hit directed backwards: a = 10 with n.z =
    // -0.6 adds 6, while the corners and weights above take the full 10.
    if (n.z < 0.0f) m[Z::front_push] += a * -n.z;
  } else {
    // Between the strong points: the sides take the hits across the car.
    if (side == Side::right && n.x > 0.0f) {
      // The normal must point into the car, which is +x on the right and -x on the left. A centre
      // hit, or one pointing outwards, adds nothing in this band. The side takes the sideways
      // part, the two weights half of the whole amount each.
      m[Z::right_side] += std::fabs(a * n.x);
      m[Z::rear_right_weight] += 0.5f * a;
      m[Z::front_right_weight] += 0.5f * a;
    } else if (side == Side::left && n.x < 0.0f) {
      m[Z::left_side] += std::fabs(a * n.x);
      m[Z::rear_left_weight] += 0.5f * a;
      m[Z::front_left_weight] += 0.5f * a;
    }
  }
}

std::optional<State> Decisions::current(std::string_view part) const {
  // Newest first, so a change made earlier in the same decision hides the state from the lookup,
  // which still holds the state before it. None means the car has no such part.
  for (auto it = changes_.rbegin(); it != changes_.rend(); ++it) {
    if (it->part == part) return it->state;
  }
  return lookup_(part);
}

void Decisions::loosen(std::string_view part, float measure, float threshold) {
  // An unknown part has no state, which never equals attached, so it is ignored here and in
  // detach.
  if (current(part) == State::attached) changes_.push_back({std::string(part), measure, threshold, State::loose});
}

void Decisions::detach(std::string_view part, float measure, float threshold) {
  const auto state = current(part);
  if (state == State::attached || state == State::loose) {
    changes_.push_back({std::string(part), measure, threshold, State::detached});
  }
}

void Decisions::rule(std::string_view part, const Setting& swing, const Setting& detach_setting, float m, float s,
                     float overall) {
  // Detaching is measured against s * overall * level, but loosening has the overall scale on both
  // sides, so for a positive scale it asks just m > s * level. With s = 1, overall = 4 and both
  // levels 10, a part loosens above 10 and detaches above 40.
  const float k = s * overall;
  if (detach_setting.on && m > k * detach_setting.level) {
    detach(part, m, k * detach_setting.level);
    // A measure strong enough to detach ends the rule even if the part was already gone.
    return;
  }
  if (swing.on && m * overall > k * swing.level) loosen(part, m, s * swing.level);
}

void Decisions::wing(std::string_view part, const Setting& swing, const Setting& detach, float m, float s,
                     float overall) {
  rule(part, swing, detach, m, s, overall);
}

void Decisions::corner(std::string_view part, const Setting& swing, const Setting& detach, float m, float s,
                       float overall) {
  rule(part, swing, detach, m, s, overall);
}

// Proposes changes without touching the stored states; the caller applies them. Apart from the
// boot, each rule looks at the current measures alone.
std::vector<Change> decide(const Config& c, const Measures& m, const Measures& sums, const Lookup& lookup, float s) {
  using Z = Zone;
  const float k = s * c.overall_scale;
  Decisions d(lookup);
  const auto loose_or_detached = [&](std::string_view part) {
    const auto state = d.current(part);
    return state == State::loose || state == State::detached;
  };

  if (c.bonnet_swings.on && m[Z::front_push] > k * c.bonnet_swings.level) {
    d.loosen("bonnet", m[Z::front_push], k * c.bonnet_swings.level);
  }
  // The boot needs a hard hit now and enough damage over time. With k = 4 and level 5 a hit must
  // pass 20 and the sum 50, so a first hit of 30 leaves it shut and a second one, making 60, opens
  // it.
  if (c.boot_swings.on && m[Z::rear_boot] > k * c.boot_swings.level &&
      sums[Z::rear_boot] > 2.5f * k * c.boot_swings.level) {
    d.loosen("boot", m[Z::rear_boot], k * c.boot_swings.level);
  }
  // All four names are tried; those the car lacks fall out in loosen and detach.
  for (std::string_view part : {"exhaust", "exhaust_b", "exhaust_bl", "exhaust_br"}) {
    const float e = m[Z::rear_exhaust];
    if (c.exhaust_detaches.on && e > k * c.exhaust_detaches.level) {
      d.detach(part, e, k * c.exhaust_detaches.level);
    } else if (c.exhaust_swings.on && e > k * c.exhaust_swings.level) {
      d.loosen(part, e, k * c.exhaust_swings.level);
    }
  }
  for (const auto& [part, zone] : {std::pair{"door_fr", Z::right_side}, std::pair{"door_fl", Z::left_side}}) {
    const Setting& doors = c.front_doors_swing;
    // A roof measure above a quarter of k frees both front doors whatever their sides took; the
    // change still carries the side's measure. As in rule, a positive overall scale cancels from
    // the side test.
    if (doors.on && (m[zone] * c.overall_scale > k * doors.level || m[Z::roof] > 0.25f * k)) {
      d.loosen(part, m[zone], s * doors.level);
    }
  }
  d.wing("wing_br", c.rear_wings_swing, c.rear_wings_detach, m[Z::rear_right_corner], s, c.overall_scale);
  d.wing("wing_bl", c.rear_wings_swing, c.rear_wings_detach, m[Z::rear_left_corner], s, c.overall_scale);
  d.wing("wing_fr", c.front_wings_swing, c.front_wings_detach, m[Z::front_right_corner], s, c.overall_scale);
  d.wing("wing_fl", c.front_wings_swing, c.front_wings_detach, m[Z::front_left_corner], s, c.overall_scale);
  for (const auto& [part, zone] :
       {std::pair{"wing_mirror_r", Z::front_right_corner}, std::pair{"wing_mirror_l", Z::front_left_corner}}) {
    if (c.wing_mirrors_detach.on && m[zone] > k * c.wing_mirrors_detach.level) {
      d.detach(part, m[zone], k * c.wing_mirrors_detach.level);
    }
  }
  for (const auto& [part, zone] : {std::pair{"door_br", Z::right_side}, std::pair{"door_bl", Z::left_side}}) {
    // Unlike the front doors, the overall scale counts here: with s = 1, overall = 4 and level 10,
    // a rear door needs more than 40 where a front one needs more than 10.
    if (c.rear_doors_swing.on && m[zone] > k * c.rear_doors_swing.level) {
      d.loosen(part, m[zone], k * c.rear_doors_swing.level);
    }
  }

  const float front_corners = m[Z::front_right_corner] + m[Z::front_left_corner];
  // Both corners are added, so 25 and 20 together pass a threshold of 40 that neither reaches
  // alone. The lookup asks whether the car has a middle piece at all, not what state it is in.
  if (c.front_bumper_detaches.on && front_corners > k * c.front_bumper_detaches.level && lookup("bumper_fm")) {
    for (std::string_view part : {"bumper_fl", "bumper_fr", "bumper_fm"}) {
      d.detach(part, front_corners, k * c.front_bumper_detaches.level);
    }
  }
  // The side pieces follow their own corners only while the middle is attached or the car has
  // none.
  if (!loose_or_detached("bumper_fm")) {
    d.corner("bumper_fr", c.front_bumper_sides_swing, c.front_bumper_sides_detach, m[Z::front_right_corner], s,
             c.overall_scale);
    d.corner("bumper_fl", c.front_bumper_sides_swing, c.front_bumper_sides_detach, m[Z::front_left_corner], s,
             c.overall_scale);
  }

  const float rear = m[Z::rear_bumper];
  const Setting& bumper = c.rear_bumper_detaches;
  if (bumper.on && rear > k * bumper.level && d.current("bumper_bm") != State::detached) {
    for (std::string_view part : {"bumper_bl", "bumper_br", "bumper_bm"}) d.detach(part, rear, k * bumper.level);
  } else if (bumper.on && rear > 0.6f * k * bumper.level && d.current("bumper_bm") == State::attached &&
             !(loose_or_detached("bumper_bl") && loose_or_detached("bumper_br"))) {
    d.loosen("bumper_bm", rear, 0.6f * k * bumper.level);
  }
  // Checked after the rules above, so a middle piece loosened or detached just now already keeps
  // the sides from being judged again.
  if (!loose_or_detached("bumper_bm")) {
    d.corner("bumper_br", c.rear_bumper_sides_swing, c.rear_bumper_sides_detach, m[Z::rear_right_bumper_corner], s,
             c.overall_scale);
    d.corner("bumper_bl", c.rear_bumper_sides_swing, c.rear_bumper_sides_detach, m[Z::rear_left_bumper_corner], s,
             c.overall_scale);
  }
  return d.changes();
}

Parts Parts::make(const std::vector<std::string>& names) {
  Parts parts;
  // A repeated name keeps its one entry.
  for (const auto& name : names) parts.states.emplace(name, State::attached);
  return parts;
}

void Parts::step(const Config& config, const Measures& measures, float threshold_scale) {
  // The sums grow even when the step then decides nothing, and they are added before the decision
  // because the boot's test counts the current hit too.
  for (std::size_t i = 0; i < zone_count; ++i) sums.values[i] += measures.values[i];
  changes.clear();
  // The old changes are already cleared, so a disabled car or an unusable scale reports none. A
  // scale of zero would drop every threshold to zero.
  if (!(std::isfinite(threshold_scale) && threshold_scale > 0.0f) || config.disabled) return;
  const Lookup lookup = [this](std::string_view part) -> std::optional<State> {
    const auto it = states.find(part);
    if (it == states.end()) return std::nullopt;
    return it->second;
  };
  // The decision is complete before the first state is written, so the lookup never sees a
  // half-applied step.
  for (auto& change : decide(config, measures, sums, lookup, threshold_scale)) {
    const auto it = states.find(change.part);
    if (it == states.end() || it->second == State::detached || it->second == change.state) continue;
    it->second = change.state;
    // The name is copied before the change is moved away below. This list keeps growing from step
    // to step, while `changes` holds the latest step's alone.
    if (change.state == State::detached) detached.push_back(change.part);
    changes.push_back(std::move(change));
  }
}

}  // namespace quor_tools::loose_parts
