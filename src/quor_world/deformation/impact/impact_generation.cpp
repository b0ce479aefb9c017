/*
 * Works out what a set of solved contacts does to a body's lattice: which nodes are pushed, how
 * much strength they lose, and a timing value. calculate_into refuses bad input before it touches
 * the output, gets the inverse body frame from contact_frame, then walks the contacts in list
 * order and tests the lattice nodes against those that count. The contacts share one output:
 * strength losses add up and the record list has a common cap, so their order matters once it
 * fills. Lattice geometry is measured in the body frame, while speeds and timing use the
 * world-space normal.
 */
#include "quor_world/deformation/impact/impact_generation.hpp"

#include <algorithm>
#include <cmath>

#include "quor_base/text/convert.hpp"
#include "quor_base/result.hpp"
#include "quor_world/deformation/lattice_region.hpp"
#include "quor_world/deformation/refined_estimate.hpp"

namespace quor_world::impact_generation {

namespace {

float dot3(const Vec4& a, const Vec4& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }

bool valid(const Input& in) {
  const Parameters& p = in.parameters;
  if (!lattice_region::counts_fit(in.nx, in.ny, in.nz)) return false;
  if (in.strengths.size() != node_count || in.nodes.size() != node_count) return false;
  if (in.contacts.empty() || in.contacts.size() > max_contacts) return false;
  if (std::any_of(p.change_flags.begin(), p.change_flags.end(), [](std::uint8_t f) { return f > 1; })) return false;
  for (const float v : {p.spacing, p.time_bound, p.initial_timing, p.zone_demand, p.world_resistance, p.sharing,
                        p.damage_radius, p.push_radius, p.falloff, p.damage_speed_threshold, p.damage_scale,
                        p.normal_retention}) {
    if (!finite(v)) return false;
  }
  // The load of a static contact is divided by world_resistance, and weight_scale divides by the
  // other three, so none of them may be 0.
  if (!(p.spacing > 0.0f) || !(p.world_resistance > 0.0f) || !(p.push_radius > 0.0f) || !(p.falloff > 0.0f)) {
    return false;
  }
  if (!finite(p.origin) || !finite(p.pose) || !finite(p.frame_offset) || !finite(p.travel) || !finite(p.body_velocity)) {
    return false;
  }
  const auto all_finite = [](const auto& values) {
    return std::all_of(values.begin(), values.end(), [](float v) { return finite(v); });
  };
  if (!all_finite(p.quadrant_factors) || !all_finite(p.zone_limits)) return false;
  for (const Node& n : in.nodes) {
    if (!finite(n.position) || !finite(n.presence)) return false;
  }
  for (const Contact& c : in.contacts) {
    const bool pair = (c.kind & 1u) != 0;
    if (!finite(c.position) || !finite(c.normal) || !finite(c.approach_allowance) || !finite(c.load) ||
        !finite(c.first_resistance) || !finite(c.second_resistance)) {
      return false;
    }
    if (pair && !finite(c.other_velocity)) return false;
    if (c.flipped && !pair) return false;
    // Skipped contacts may carry any finite resistances. For the rest, the body's own side is a
    // divisor and must be above 0, but a pair's other side may be 0: the total depth is then
    // infinite and the shared depth comes out as 0.
    if (c.active && c.load > 0.0f) {
      const float own = c.flipped ? c.second_resistance : c.first_resistance;
      const float other = c.flipped ? c.first_resistance : c.second_resistance;
      if (!(own > 0.0f)) return false;
      if (pair && other < 0.0f) return false;
    }
  }
  return true;
}

// A strength loss as a whole number of strength steps, when it is representable.
bool representable(float loss) { return finite(loss) && loss >= -2147483648.0f && loss < 2147483648.0f; }

}  // namespace

float root(float x) noexcept { return refined_estimate::root(x); }

Vec4 transform(const Mat4& f, const Vec4& v) noexcept { return f[0] * v.x + f[1] * v.y + f[2] * v.z + f[3] * v.w; }

// Transposes the axes instead of solving for an inverse, which holds only for perpendicular unit
// axes. The offset needs w = 0, or the body position would count twice. With axes (0,0,-1),
// (0,1,0), (1,0,0), position (10,0,0) and offset (0,0,1), the centre is (11,0,0), and that world
// point maps to the origin.
Result<Mat4> contact_frame(const Pose& pose, const Vec4& o) {
  if (!finite(pose) || !finite(o)) return fail("invalid contact frame input");
  const Vec4 &a = pose[0], &b = pose[1], &c = pose[2], &t = pose[3];
  const Vec4 moved = a * o.x + b * o.y + c * o.z + t * o.w;
  const Vec4 centre{t.x + moved.x, t.y + moved.y, t.z + moved.z, 0.0f};
  const Mat4 frame{{Vec4{a.x, b.x, c.x, 0.0f}, Vec4{a.y, b.y, c.y, 0.0f}, Vec4{a.z, b.z, c.z, 0.0f},
                    Vec4{-dot3(a, centre), -dot3(b, centre), -dot3(c, centre), 1.0f}}};
  for (std::size_t i = 0; i < 4; ++i) {
    if (!finite(frame[i].x) || !finite(frame[i].y) || !finite(frame[i].z)) return fail("nonfinite contact frame");
  }
  return frame;
}

Result<Output> calculate(const Input& in) {
  Output out;
  QUOR_TRY(calculate_into(in, out));
  return out;
}

Result<void> calculate_into(const Input& in, Output& out) {
  if (!valid(in)) return fail("invalid contact-to-record input");
  const Parameters& p = in.parameters;
  QUOR_TRY(const Mat4 frame, contact_frame(p.pose, p.frame_offset));

  float zone_limit = p.zone_limits[0];
  for (const float z : p.zone_limits) {
    if (z > zone_limit) zone_limit = z;
  }
  const float spacing_squared = p.spacing * p.spacing;
  // Both radii are compared with squared distances, so the parameters count squared spacings:
  // spacing 0.5 and push_radius 4 give 1, a reach of two spacings.
  const float push_radius = spacing_squared * p.push_radius;
  const float damage_radius = spacing_squared * p.damage_radius;
  const float weight_scale = 1.0f / (spacing_squared * p.push_radius * p.falloff);
  const float half_width = p.spacing * static_cast<float>(in.nx - 1) / 2.0f;
  const float half_depth = p.spacing * static_cast<float>(in.nz - 1) / 2.0f;
  const float retention = 1.0f - p.normal_retention;
  const std::size_t used = std::size_t{in.nx} * in.ny * in.nz;

  // Failures from here on leave the output partly written.
  out.records.clear();
  out.records.reserve(max_records);
  out.strengths.assign(in.strengths.begin(), in.strengths.end());
  out.timing = p.initial_timing;
  out.change_flags = p.change_flags;
  for (std::size_t k = 0; k < in.contacts.size(); ++k) {
    const Contact& c = in.contacts[k];
    if (!c.active || !(c.load > 0.0f)) continue;
    const bool pair = (c.kind & 1u) != 0;
    // The frame's translation is scaled by w, so positions must come with w = 1 and normals with w
    // = 0.
    const Vec4 p_body = transform(frame, c.position);
    Vec4 n = transform(frame, c.normal);
    Vec4 nw = c.normal;
    if (c.flipped) {
      n = -n;
      nw = -nw;
    }
    // Adds 2 past the middle in z and 1 past it in x; a point exactly on the middle stays in the
    // lower half.
    const std::size_t quadrant =
        2 * std::size_t{p_body.z - p.origin.z > half_depth} + std::size_t{p_body.x - p.origin.x > half_width};
    const float factor = p.quadrant_factors[quadrant];

    // Pushes along the body's length only go inwards, and never lift the body.
    if ((p_body.x < -0.3f && n.x < 0.0f) || (p_body.x > 0.3f && n.x > 0.0f)) n.x = 0.0f;
    if ((p_body.z < -0.3f && n.z < 0.0f) || (p_body.z > 0.3f && n.z > 0.0f)) n.z = 0.0f;
    // The trimmed normal is not rescaled. It can even become zero, and the contact then still
    // makes records, with a zero direction.
    if (n.y > 0.0f) n.y = 0.0f;

    const Vec4 relative = pair ? p.body_velocity - c.other_velocity : p.body_velocity;
    const float approach = c.approach_allowance + std::max(0.0f, dot(relative, nw));

    const float own = c.flipped ? c.second_resistance : c.first_resistance;
    const float other = c.flipped ? c.first_resistance : (pair ? c.second_resistance : p.world_resistance);
    float depth = c.load / own;
    const float total = c.load / own + c.load / other;
    // Scales the body's share down when both sides together would exceed the allowed approach.
    // Load 2 against resistances 1 and 2 gives depth 2 of a total 3; with sharing * approach at
    // 1.5 the depth becomes 1.
    if (p.sharing * approach < total) depth = depth * p.sharing * approach / total;

    const float a = dot(p.travel, nw);
    if (p.initial_timing != -1.0f) {
      out.timing = 2.0f;
    } else if (a < 0.0f) {
      const float t = std::min(std::max(-approach / a, 0.0f), p.time_bound);
      out.timing = std::max(out.timing, t);
    }

    // With a unit normal, normal_retention 1 counts the whole travel and 0 just the part that
    // slides along the surface.
    const float speed = root(length_squared(p.travel - nw * a * retention));
    const float loss = p.damage_scale * speed * 255.0f;

    for (std::size_t i = 0; i < used; ++i) {
      const Node& node = in.nodes[i];
      if (node.presence == 0.0f) continue;
      const Vec4 d{node.position.x - p_body.x, node.position.y - p_body.y, node.position.z - p_body.z, 0.0f};
      const float s = dot(d, n);
      // Capping s at the depth makes r2 the squared distance to a line that ends at the contact's
      // full depth but runs on without limit behind it. At depth 1, a node 1.5 along n gets b = 1,
      // r2 = 0.25 and push 0; one 0.5 behind gets r2 = 0 and the full push.
      const float b = std::min(depth, s);
      const float r2 = length_squared(d - n * b);
      if (r2 < push_radius && p.zone_demand * factor <= zone_limit) {
        // Ends this contact's node loop before the damage test below, so the node that finds the
        // list full is not damaged by it. Later contacts still run and can update the timing.
        if (out.records.size() == max_records) break;
        const float w = std::min(std::max(2.0f - r2 * weight_scale, 0.0f), 1.0f);
        out.records.push_back(Record{n, node.position, std::min(depth - std::max(b, 0.0f), depth) * w, w,
                                     static_cast<std::uint16_t>(i), static_cast<std::uint16_t>(k)});
      }
      if (speed > p.damage_speed_threshold && r2 < damage_radius && b < 0.1f) {
        if (!representable(loss)) return fail("damage conversion outside bounded i32 domain");
        const auto steps = quor_base::saturating_cast<std::int64_t>(loss);
        // Subtracting in 64 bits cannot wrap: strength 100 less 765 steps is -665, which clamps to
        // 0.
        const std::int64_t lowered = std::clamp<std::int64_t>(std::int64_t{out.strengths[i]} - steps, 0, 255);
        if (lowered != out.strengths[i]) {
          out.strengths[i] = static_cast<std::uint8_t>(lowered);
          out.change_flags.fill(1);
        }
      }
    }
  }

  // Finite input can still overflow on the way, as a spacing of 1e20 does when squared, so the
  // results are checked again.
  bool ok = finite(out.timing);
  for (const Record& r : out.records) {
    ok = ok && finite(r.direction) && finite(r.node) && finite(r.push) && finite(r.weight);
  }
  if (!ok) return fail("nonfinite contact-generation result");
  return {};
}

}  // namespace quor_world::impact_generation
