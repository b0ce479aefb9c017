/*
 * Launches a car's panels as separate rounded boxes and helps them come to rest afterwards. Node
 * bounds are measured from the car's scene and filtered by size; a launch then takes one panel's
 * bounds and the car body's state, and yields a description, a pose and velocities. Settling works
 * on the records of the physics world: it skips panels that are asleep, fast or off the ground,
 * stops the travel of those standing on end and pushes the others over. The time each panel has
 * been pushed is kept by the caller between calls and limits the help.
 */
#include "quor_tools/vehicle/loose/loose_panel.hpp"

#include <algorithm>
#include <cmath>
#include <compare>
#include <variant>

#include "quor_base/result.hpp"
#include "quor_tools/track/dynamic_props/bodies.hpp"
#include "quor_tools/track/dynamic_props/prop_world.hpp"
#include "quor_world/core/word_record.hpp"

namespace quor_tools::loose_panel {

namespace {

namespace bodies = dynamic_props::bodies;
namespace layout = quor_world::body_record;
using quor_world::word_record::get;
using quor_world::word_record::set;

// A panel thinner than a centimetre is launched as one a centimetre thick.
constexpr float min_half_extent = 0.005f;
constexpr float max_corner_radius = 0.2f;

// Settling: how long a panel is helped, how close to the road it must lie, and the speeds below
// which a panel counts as coming to rest, standing on end or lying.
constexpr float settle_limit = 20.0f;
constexpr float resting_gap = 0.05f;
// The cosine is that between the longest axis and the vertical, so about 20 degrees of lean still
// counts as standing.
constexpr float upright_cosine = 0.94f;
constexpr float upright_angular = 0.1f;
constexpr float upright_linear = 1.0f;
constexpr float lying_angular = 1.5f;
constexpr float lying_linear = 4.0f;
constexpr float min_tilt_length = 0.0001f;
constexpr float max_tilt_speed = 3.0f;
// Multiplied by the step and added to the velocity, so a step of 0.02 adds a speed of 0.8.
constexpr float tip_push = 40.0f;

float length3(const Vec4& v) { return std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z); }
bool finite3(const Vec4& v) { return quor_world::finite(v.x) && quor_world::finite(v.y) && quor_world::finite(v.z); }
// Clears the fourth component, so that position rows and stored vectors can be added without
// carrying it along.
Vec4 direction(const Vec4& v) { return {v.x, v.y, v.z, 0.0f}; }

// The body rotation applied to a body-frame direction.
Vec4 rotate(const Mat4& pose, const Vec4& v) {
  return direction(pose[0]) * v.x + direction(pose[1]) * v.y + direction(pose[2]) * v.z;
}

}  // namespace

// Drops everything up to the first underscore and looks up the rest whole, so underscores inside a
// panel's name survive. A node without an underscore, or with an unknown rest, belongs to no
// panel.
std::optional<std::size_t> panel_of(std::string_view node) {
  const std::size_t cut = node.find('_');
  if (cut == std::string_view::npos) return std::nullopt;
  const std::string_view rest = node.substr(cut + 1);
  const auto* found = std::find(panel_names.begin(), panel_names.end(), rest);
  if (found == panel_names.end()) return std::nullopt;
  return static_cast<std::size_t>(found - panel_names.begin());
}

std::expected<PanelNodes, std::string> PanelNodes::read(const std::filesystem::path& car_folder,
                                                        std::string_view car_name) {
  QUOR_TRY(const auto scene, part_bounds::read_scene(car_folder, car_name));
  auto nodes = from_scene(scene);
  // The scene's refusal after the file's name, as its read's own refusals have it.
  if (!nodes) return std::unexpected(part_bounds::scene_path(car_folder, car_name).string() + ": " + nodes.error());
  return nodes;
}

std::expected<PanelNodes, std::string> PanelNodes::from_scene(std::span<const std::uint8_t> scene) {
  QUOR_TRY(const auto bounds, part_bounds::measure(scene, panel_names.size(), panel_of));
  PanelNodes out;
  for (std::size_t k = 0; k < panel_names.size(); ++k) {
    const part_bounds::Point size = bounds[k].size();
    // Written so that a size that is not a number fails too: a panel no draw named has -inf.
    const bool fits = std::all_of(size.begin(), size.end(), [](float s) { return s >= 0.0f && s <= max_panel_size; });
    // A panel that does not fit is left out without an error here; launching it later reports the
    // missing bounds. A size of exactly zero is kept, because the launch gives it a minimum
    // thickness.
    if (fits) out.panels.emplace(panel_names[k], bounds[k]);
  }
  return out;
}

std::expected<Launch, std::string> spawn(const PanelNodes& nodes, std::string_view panel, const BodyState& body) {
  return spawn(nodes, panel, body, nullptr);
}

std::expected<Launch, std::string> spawn(const PanelNodes& nodes, std::string_view panel, const BodyState& body,
                                         dynamic_props::PanelPieces* pieces) {
  const auto found = nodes.panels.find(panel);
  if (found == nodes.panels.end()) return std::unexpected(std::string("loose panel without node bounds"));
  const Bounds& b = found->second;

  dynamic_props::Vec3 half{};
  Vec4 middle{};
  for (std::size_t axis = 0; axis < 3; ++axis) {
    // A panel 0.002 thick has a half extent of 0.001, raised here to 0.005. The middle comes from
    // the measured bounds, so the added thickness is shared by both sides.
    half[axis] = std::max((b.maximum[axis] - b.minimum[axis]) / 2.0f, min_half_extent);
    middle[axis] = (b.minimum[axis] + b.maximum[axis]) / 2.0f;
  }
  // At most half the smallest half extent, which keeps the inner box above zero on each axis. For
  // a half extent of 0.005 the radius is 0.0025 and the inner size 0.005, and a radius on both
  // sides brings back the full 0.01.
  const float radius = std::min(0.5f * std::min({half[0], half[1], half[2]}), max_corner_radius);
  const dynamic_props::Vec3 size{2.0f * (half[0] - radius), 2.0f * (half[1] - radius), 2.0f * (half[2] - radius)};
  // The volume is that of the full box with its corners unrounded, and the cap keeps a large panel
  // from outweighing its share of the car.
  const float mass = std::min(8.0f * half[0] * half[1] * half[2] * part_density, max_mass_share * body.mass);

  const Vec4 local = middle + direction(body.offset);
  const Vec4 centre = direction(body.pose[3]) + rotate(body.pose, local);
  Mat4 pose = body.pose;
  // The panel keeps the car's rotation and takes its own centre as position.
  pose[3] = {centre.x, centre.y, centre.z, 1.0f};

  const float coefficient = panel.starts_with("wing_mirror") ? 0.5f : 0.2f;
  const dynamic_props::Matrix placed = bodies::matrix(pose);
  std::shared_ptr<const dynamic_props::PieceSpec> description;
  if (pieces != nullptr) {
    QUOR_TRY(description, pieces->piece(size, radius, mass, coefficient));
  } else {
    QUOR_TRY(auto made, dynamic_props::PieceSpec::loose_panel(size, placed, radius, mass, coefficient));
    description = std::make_shared<const dynamic_props::PieceSpec>(std::move(made));
  }

  // A point of a turning body moves with the body's velocity plus the spin crossed with its arm
  // from the centre of mass. With a spin of 2 about y and an arm of 1 along x, the panel gains -2
  // along z.
  const Vec4 velocity =
      direction(body.velocity) + quor_world::cross(body.angular_velocity, centre - direction(body.centre_of_mass));
  const Vec4 angular = direction(body.angular_velocity);
  if (!finite3(velocity) || !finite3(angular)) return std::unexpected(std::string("nonfinite loose panel launch"));
  return Launch{std::move(description), placed, velocity, angular};
}

bool settle(const dynamic_props::PropWorld& props, quor_world::grouped_physical_frame::Output& world,
            SettleTimes& times, const GroundQuery& ground, float step) {
  bool woke = false;
  std::vector<quor_world::body_record::Record>& records = world.groups.bodies;
  for (const dynamic_props::LooseWheel& loose : props.loose) {
    if (!loose.panel || !loose.description || loose.body >= records.size() || loose.description->shapes.empty()) continue;
    const auto* box = std::get_if<dynamic_props::Box>(&loose.description->shapes.front().primitive);
    if (box == nullptr) continue;
    quor_world::body_record::Record& record = records[loose.body];
    const auto known = times.find(loose.body);
    // Time is counted where a push is given, so the limit is on help received and not on the
    // panel's age.
    if (bodies::asleep(record) || (known != times.end() && known->second >= settle_limit)) continue;

    // The half extents with the rounded edge, and the panel's longest axis.
    const float margin = loose.description->shapes.front().margin;
    const std::array<float, 3> half{box->size[0] / 2.0f + margin, box->size[1] / 2.0f + margin,
                                    box->size[2] / 2.0f + margin};
    std::size_t longest = 0;
    for (std::size_t axis = 1; axis < 3; ++axis) {
      if (half[axis] > half[longest]) longest = axis;
    }
    const Mat4 pose = bodies::pose(record);
    const Vec4 u = direction(pose[longest]);
    const bool upright = std::abs(u.y) >= upright_cosine;

    Vec4 velocity = get(record, layout::linear_velocity);
    Vec4 angular = get(record, layout::angular_velocity);
    const float linear_speed = length3(velocity);
    const float angular_speed = length3(angular);
    // Standing panels must be much slower than lying ones to be treated as resting. A speed that
    // is not a number fails these comparisons, and the panel is left alone.
    const bool slow = upright ? angular_speed < upright_angular && linear_speed < upright_linear
                              : angular_speed <= lying_angular && linear_speed <= lying_linear;
    if (!slow) continue;

    std::array<Vec4, 8> corners{};
    std::size_t lowest = 0;
    for (std::size_t k = 0; k < 8; ++k) {
      Vec4 corner = direction(pose[3]);
      for (std::size_t axis = 0; axis < 3; ++axis) {
        // Bit number axis of k picks the side: k = 5 is the corner at plus x, minus y and plus z
        // in the panel's own axes.
        const float reach = (k >> axis) & 1u ? half[axis] : -half[axis];
        corner = corner + direction(pose[axis]) * reach;
      }
      corners[k] = corner;
      if (corner.y < corners[lowest].y) lowest = k;
    }
    // The ground is asked once, under the lowest corner, and that height serves for all eight
    // corners below.
    const std::optional<float> road = ground(corners[lowest]);
    if (!road || corners[lowest].y - *road > resting_gap) continue;

    if (upright) {
      set(record, layout::linear_velocity, Vec4{});
      // The spin is left as it was, and no settling time is charged.
      continue;
    }

    // Tip the panel over the edge it rests on, about the horizontal axis across its longest one.
    const float sign = u.y < 0.0f ? -1.0f : 1.0f;
    // A horizontal direction at right angles to the longest axis, along which the push acts. The
    // sign makes both ends of the axis give the same answer: (0.6, 0.8, 0) and its opposite both
    // lead to plus z.
    Vec4 tilt{-sign * u.z, 0.0f, sign * u.x, 0.0f};
    const float tilt_length = length3(tilt);
    // Guards the division that follows. A unit axis that got past the upright test has a
    // horizontal length of at least 0.34, so this catches a degenerate axis.
    if (tilt_length < min_tilt_length) continue;
    tilt = tilt * (1.0f / tilt_length);
    // Negated so that a result that is not a number skips the panel as well. One already moving at
    // 3 or more along the push gets no more.
    if (!(quor_world::dot(velocity, tilt) < max_tilt_speed)) continue;

    const Vec4 centre = direction(get(record, layout::centre_of_mass));
    std::optional<Vec4> pivot;
    float best = 0.0f;
    for (const Vec4& corner : corners) {
      if (!(corner.y - *road < resting_gap)) continue;
      const Vec4 d = corner - centre;
      // Signed horizontal distance of the corner from the centre, measured along the longest axis
      // towards its raised end. The smallest value therefore picks the touching corner nearest the
      // lower end; with the push along plus z it is simply d.x.
      const float lever = tilt.z * d.x - tilt.x * d.z;
      // The total order gives a definite answer for odd values too, and equal levers keep the
      // earlier corner.
      if (!pivot || std::strong_order(lever, best) < 0) {
        pivot = d;
        best = lever;
      }
    }
    // A gap of exactly 0.05 passes the test on the lowest corner but not the strict one in the
    // loop, which leaves no pivot.
    if (!pivot) continue;

    times[loose.body] += step;
    if (bodies::asleep(record)) {
      quor_world::grouped_physical_frame::wake(world, static_cast<std::uint32_t>(loose.body));
      woke = true;
    }
    quor_world::body_record::Record& moved = records[loose.body];
    const Vec4 push{tip_push * step * tilt.x, step * std::abs(tilt.y), tip_push * step * tilt.z, 0.0f};
    velocity = get(moved, layout::linear_velocity) + push;
    // The spin changes directly, with neither mass nor inertia in it. A pivot of (-0.5, -0.1, 0)
    // and a push of 0.8 along z have the cross product (-0.08, 0.4, 0), so the spin changes by
    // (0.08, -0.4, 0).
    angular = get(moved, layout::angular_velocity) - quor_world::cross(*pivot, push);
    set(moved, layout::linear_velocity, velocity);
    set(moved, layout::angular_velocity, angular);
  }
  return woke;
}

}  // namespace quor_tools::loose_panel
