#include "quor_world/solver/contact_rows.hpp"

#include <cmath>
#include <cstring>

#include "quor_world/core/lanes.hpp"
#include "quor_world/core/spawn.hpp"

namespace quor_world::contact_rows {

namespace word = main_contact_response::word;
namespace m = material_record;

namespace {

using word_record::get;
using word_record::set;

float mixed(float a, float b) { return a == b ? a : std::sqrt(a * b); }
float mixed_zero_aware(float a, float b) {
  if (a == b) return a;
  if (a == 0.0f) return b;
  if (b == 0.0f) return a;
  return std::sqrt(a * b);
}

using lanes::all_finite;

using Lists = std::array<std::span<CompactRow>, 4>;

using lanes::Lanes;
using lanes::nonfinite_top_bits;
using lanes::splat;
using lanes::Bits;
using lanes::vec;
using lanes::cross;

// A vector of a row written whole, so that it is read back whole without waiting on four
// separate stores.
void put(CompactRow& row, word_record::Vector field, Lanes value) {
  std::memcpy(row.data() + field.at, &value, sizeof value);
}

// The angular part of a row's Jacobian, scaled when the body and the contact allow it. Lane 3 of
// `angular` is zero, so it becomes 0 · s, the scale's zero.
Lanes torque_scaled(Lanes angular, bool allowed, float normal_y, const Input& in) {
  if (!allowed || !(std::fabs(normal_y) < in.torque_normal_limit)) return angular;
  return angular * splat(in.torque_scale);
}

// The open batch of each category and the bodies of its first row, kept here rather than read
// back from the row.
struct Batches {
  std::array<std::uint32_t, 4> first_a{};
  std::array<std::uint32_t, 4> first_b{};
};

// Opens or continues the batch of `category` for a row at `index` coupling (a, b).
void track_batch(Output& out, Batches& kept, const Lists& lists, Category category, std::uint64_t index,
                 std::uint32_t a, std::uint32_t b, bool two_body) {
  Batch& batch = out.batches[category];
  if (batch.open) {
    if (kept.first_a[category] != a || (two_body && kept.first_b[category] != b)) {
      lists[category][batch.start][word::batch_length] = static_cast<std::uint32_t>(batch.count);
      batch.start = index;
      batch.count = 0;
      kept.first_a[category] = a;
      kept.first_b[category] = b;
    }
  } else {
    batch = Batch{true, index, 0};
    kept.first_a[category] = a;
    kept.first_b[category] = b;
  }
  ++batch.count;
}

using Seeds = std::array<std::uint32_t, 2048>;

// |v| as `length` gives it, seeded from `seeds` (spawn::reciprocal_sqrt_table()), which a loop
// takes once. Inline in the loop: a call would cost more than the arithmetic.
[[gnu::always_inline]] inline Result<float> seeded_length(Vec4 v, const Seeds& seeds) {
  const float s = length_squared(v);
  if (s == 0.0f) return 0.0f;
  if (!normal(s)) return fail("unsupported contact vector length");
  // A sum of squares, neither zero nor subnormal: a positive normal number.
  const float r = spawn::reciprocal_sqrt_seed(s, seeds);
  const float y = s * r;
  return y + (0.5f * y) * (1.0f - y * r);
}

struct Manifold {
  Lanes normal_sum{};
  Lanes point_sum{};
  float friction_sum = 0.0f;
  std::uint32_t count = 0;
};

// `faults` gets the top bit of each value written here that is not finite.
Result<void> friction_rows(Output& out, Batches& kept, const Lists& lists, const Input& in, const Seeds& seeds,
                           std::span<const Body> bodies, const Manifold& manifold, const Contact& last,
                           std::uint64_t last_normal_row, Bits& faults) {
  const bool two = last.two_body == 1;
  const Category category = two ? two_body_friction : one_body_friction;
  const Body& a = bodies[last.body_a];
  const Body* b = two ? &bodies[last.body_b] : nullptr;

  const auto l = seeded_length(vec(manifold.normal_sum), seeds);
  if (!l) return std::unexpected(l.error());
  const Lanes n = *l > 9.9999997e-05f ? manifold.normal_sum * splat(1.0f / *l) : Lanes{0.0f, 1.0f, 0.0f, 0.0f};

  // The tangent is the chosen axis crossed with the normal; every lane is finite here, so the
  // order of each product's factors cannot show.
  const bool vertical = std::fabs(n[1]) > 0.70700002f;
  const Lanes axis = vertical ? Lanes{1.0f, 0.0f, 0.0f, 0.0f} : Lanes{0.0f, 1.0f, 0.0f, 0.0f};
  const Lanes t = cross(axis, n);
  const float q = (t[0] * t[0] + t[1] * t[1]) + t[2] * t[2];
  if (!normal(q)) return fail("degenerate contact tangent");
  const float r = spawn::reciprocal_sqrt_seed(q, seeds);  // a sum of squares, normal
  const float rr = r + (r * 0.5f) * (1.0f - r * (q * r));
  const Lanes t1 = t * splat(rr);
  const Lanes t2 = cross(t1, n);

  const float mu = static_cast<float>(static_cast<double>(manifold.friction_sum) /
                                      static_cast<double>(manifold.count));
  const Lanes centroid = manifold.point_sum * splat(1.0f / static_cast<float>(manifold.count));
  const Lanes ra = centroid - lanes::of(a.position);
  const Lanes rb = two ? centroid - lanes::of(b->position) : Lanes{};
  const bool scale_a = a.torque_scaled() && last.torque_scaled_a == 1;
  const bool scale_b = two && b->torque_scaled() && last.torque_scaled_b == 1;
  const std::uint32_t reference = packed_reference(static_cast<std::uint32_t>(last_normal_row), two);
  const auto body_a = static_cast<std::uint32_t>(last.body_a);
  const auto body_b = static_cast<std::uint32_t>(last.body_b);

  // The bounds: ±mu, but a wall may only hold the body back, never pull it into the wall's plane
  // from the other side.
  std::array<float, 3> lower{-mu, -mu, -mu};
  std::array<float, 3> upper{mu, mu, mu};
  if (!two && a.wall_guard() && std::fabs(n[1]) <= 0.70700002f) {
    const float twice = 2.0f * mu;
    if (t2[1] < 0.0f) {
      lower[2] = 0.0f;
      upper[2] = twice;
    } else {
      lower[2] = -twice;
      upper[2] = 0.0f;
    }
  }

  const std::span<CompactRow> rows = lists[category];
  std::uint64_t index = out.written[category];
  // Every value written is tested, as it is written.
  Bits bad = nonfinite_top_bits(n);
  // The first row opens or continues a batch on these bodies; the other two, on the same bodies,
  // continue it.
  track_batch(out, kept, lists, category, index, body_a, body_b, two);
  out.batches[category].count += 2;
  for (std::size_t kind = 0; kind < 3; ++kind, ++index) {
    CompactRow& row = rows[index];
    if (kind == 0) {
      put(row, word::linear_a, Lanes{});
      put(row, word::angular_a, n);
      if (two) {
        put(row, word::linear_b, Lanes{});
        put(row, word::angular_b, -n);
      }
    } else {
      const Lanes tangent = kind == 1 ? t1 : t2;
      put(row, word::linear_a, tangent);
      const Lanes ta = torque_scaled(cross(ra, tangent), scale_a, n[1], in);
      put(row, word::angular_a, ta);
      bad |= nonfinite_top_bits(tangent) | nonfinite_top_bits(ta);
      if (two) {
        Lanes minus = -tangent;
        if (kind == 2) minus[3] = -0.0f;
        put(row, word::linear_b, minus);
        const Lanes tb = torque_scaled(cross(tangent, rb), scale_b, n[1], in);
        put(row, word::angular_b, tb);
        bad |= nonfinite_top_bits(tb);
      }
    }
    set(row, word::impulse, 0.0f);
    set(row, word::lower, lower[kind]);
    set(row, word::upper, upper[kind]);
    bad[0] |= nonfinite_top_bit(bits(lower[kind])) | nonfinite_top_bit(bits(upper[kind]));
    row[word::body_a] = body_a;
    if (two) row[word::body_b] = body_b;
    row[word::reference] = reference;
  }
  faults |= bad;
  out.written[category] = index;
  return {};
}

}  // namespace

Result<float> length(Vec4 v) { return seeded_length(v, spawn::reciprocal_sqrt_table()); }

Result<Material> mix(const Material& a, const Material& b, const Material& carried) {
  Material mixture = carried;
  for (std::size_t i = m::first_rooted; i <= m::last_rooted; ++i) mixture[i] = mixed(a[i], b[i]);
  // Softness terms are mixed for every pair: a pair with none on either side gets none, rather
  // than whatever the previously mixed pair had.
  for (std::size_t i = m::first_soft; i <= m::last_soft; ++i) mixture[i] = mixed_zero_aware(a[i], b[i]);
  if (a[m::pair_first] > 0.0f) {
    mixture[m::pair_first] = a[m::pair_first];
    mixture[m::pair_second] = a[m::pair_second];
  } else if (b[m::pair_first] > 0.0f) {
    mixture[m::pair_first] = b[m::pair_first];
    mixture[m::pair_second] = b[m::pair_second];
  } else {
    mixture[m::pair_first] = 0.0f;
  }
  for (std::size_t i = m::first_rooted; i <= m::last_soft; ++i) {
    if (!finite(mixture[i])) return fail("invalid material mixture");
  }
  return mixture;
}

namespace {

// The rows and operands of `in` are not read: `lists` and `ops` stand in for them, each list
// holding at least the rows its category gets.
Result<void> fill(const Input& in, const Operands& ops, const Lists& lists, Output& out, Checked checked) {
  const std::size_t contacts = ops.contacts.size();
  const std::span<const Body> bodies = ops.bodies;
  const std::span<const Material> materials = ops.materials;
  // These checks give one refusal, so they are summed rather than chained.
  bool ok = finite(in.k) & (in.k > 0.0f);
  if (checked != Checked::all_but_k) {
    ok = ok & (contacts <= max_contacts) & !bodies.empty() & (bodies.size() <= max_bodies) & !materials.empty() &
         (materials.size() <= max_materials) & (ops.order.empty() || ops.order.size() == contacts);
    for (const std::size_t i : ops.order) ok = ok & (i < contacts);
    for (const float v : {in.default_bias_factor, in.penetration_allowance, in.mass_scale, in.torque_scale,
                          in.torque_normal_limit}) {
      ok = ok & finite(v);
    }
    for (const float v : in.mixed_material) ok = ok & finite(v);
  }
  if (checked == Checked::nothing) {
    for (const auto& m : materials) ok = ok && all_finite(m);
    for (const auto& b : bodies) {
      ok = ok && finite(b.position) && finite(b.angular_velocity) && finite(b.linear_velocity);
    }
    if (ok && in.material_pair) {
      ok = in.material_pair->first < materials.size() && in.material_pair->second < materials.size();
    }
  }
  if (!ok) return fail("invalid contact row input");
  for (const Contact& c : checked != Checked::nothing ? std::span<const Contact>{} : ops.contacts) {
    if (c.body_a >= bodies.size() || c.body_b >= bodies.size() || c.material_a >= materials.size() ||
        c.material_b >= materials.size() || !finite(c.point) || !finite(c.normal) || !finite(c.depth) ||
        !finite(c.limit)) {
      return fail("invalid contact row operand");
    }
  }

  out.material_pair = in.material_pair;
  out.mixed_material = in.mixed_material;
  const float k = in.k;
  const float q = in.mass_scale;
  const Seeds& seeds = spawn::reciprocal_sqrt_table();
  Manifold manifold;
  Batches kept;
  Bits faults{};
  // The material of the previous contact's pair: a run of contacts on the same two materials
  // (nearly every island's) finds it once.
  const Material* pair = nullptr;
  std::uint64_t pair_a = 0;
  std::uint64_t pair_b = 0;
  // Whether the pair's material has any stiffness or damping.
  bool softens = true;

  for (std::size_t n = 0; n < contacts; ++n) {
    const Contact& c = ops.order.empty() ? ops.contacts[n] : ops.contacts[ops.order[n]];
    const bool two = c.two_body == 1;
    const Category category = two ? two_body_normal : one_body_normal;
    const std::uint64_t index = out.written[category];
    const auto body_a = static_cast<std::uint32_t>(c.body_a);
    const auto body_b = static_cast<std::uint32_t>(c.body_b);
    track_batch(out, kept, lists, category, index, body_a, body_b, two);

    // Material of the pair. The same two materials as the previous contact give what they gave
    // it: their own record, or the mixture, which stays as it was unless a new pair is mixed.
    if (pair == nullptr || c.material_a != pair_a || c.material_b != pair_b) {
      if (c.material_a == c.material_b) {
        pair = &materials[c.material_a];
      } else if (out.material_pair && ((out.material_pair->first == c.material_a &&
                                        out.material_pair->second == c.material_b) ||
                                       (out.material_pair->first == c.material_b &&
                                        out.material_pair->second == c.material_a))) {
        pair = &out.mixed_material;
      } else {
        auto m = mix(materials[c.material_a], materials[c.material_b], out.mixed_material);
        if (!m) return std::unexpected(m.error());
        out.mixed_material = *m;
        out.material_pair = MaterialPair{c.material_a, c.material_b};
        pair = &out.mixed_material;
      }
      pair_a = c.material_a;
      pair_b = c.material_b;
      const Material& p = *pair;
      softens = !(p[m::rest_stiffness] == 0.0f && p[m::speed_stiffness] == 0.0f && p[m::rest_damping] == 0.0f &&
                  p[m::speed_damping] == 0.0f);
    }
    const Material& material = *pair;

    const Body& a = bodies[c.body_a];
    const Body* b = two ? &bodies[c.body_b] : nullptr;

    // Softness.
    float compliance = material[m::compliance];
    float bias_factor = in.default_bias_factor;
    if (c.rigid != 1 && !softens) {
      // Without stiffness or damping at either end the interpolated terms are zeros (every word is
      // finite, so the speed fraction is), and so are their products with the finite mass scale:
      // no softness applies, whatever the speed. Only its refusal is left of the speed's length.
      const float s = length_squared(two ? a.linear_velocity - b->linear_velocity : a.linear_velocity);
      if (s != 0.0f && !normal(s)) return fail("unsupported contact vector length");
    } else if (c.rigid != 1) {
      const auto l = seeded_length(two ? a.linear_velocity - b->linear_velocity : a.linear_velocity, seeds);
      if (!l) return std::unexpected(l.error());
      float stiffness = material[m::speed_stiffness];
      float damping = material[m::speed_damping];
      if (*l < material[m::full_speed]) {
        const float f = *l / material[m::full_speed];
        stiffness = material[m::rest_stiffness] + (material[m::speed_stiffness] - material[m::rest_stiffness]) * f;
        damping = material[m::rest_damping] + (material[m::speed_damping] - material[m::rest_damping]) * f;
      }
      const float dd = q * damping;
      const float ss = q * stiffness;
      if (!(dd == unbounded || ss == unbounded || (dd == 0.0f && ss == 0.0f))) {
        const float s_prime = (1.0f / k) * ss;
        compliance = 1.0f / (dd + s_prime);
        bias_factor = s_prime * compliance;
      }
    }

    // Jacobian. Every value written is tested, as it is written; of the words a row keeps from
    // the table only the compliance is tested with them, read before the row is written.
    CompactRow& row = lists[category][index];
    const float kept_compliance = compliance > 0.0f ? compliance : get(row, word::compliance);
    const Lanes normal = lanes::of(c.normal);
    const Lanes point = lanes::of(c.point);
    const Lanes ang_a = torque_scaled(cross(point - lanes::of(a.position), normal),
                                      a.torque_scaled() && c.torque_scaled_a == 1, c.normal.y, in);
    put(row, word::linear_a, normal);
    put(row, word::angular_a, ang_a);
    row[word::body_a] = body_a;
    set(row, word::impulse, 0.0f);
    // The normal is written as it came: it was found finite with the contact's other values, above
    // when nothing was checked and by the caller otherwise, and the contacts are not written.
    Bits bad = nonfinite_top_bits(ang_a);
    Lanes ang_b{};
    if (two) {
      put(row, word::linear_b, -normal);
      ang_b = torque_scaled(cross(normal, point - lanes::of(b->position)), b->torque_scaled() && c.torque_scaled_b == 1,
                            c.normal.y, in);
      put(row, word::angular_b, ang_b);
      row[word::body_b] = body_b;
      bad |= nonfinite_top_bits(ang_b);
    }

    // Target: penetration bias, or the restitution bounce when that is larger.
    const float excess = c.depth - in.penetration_allowance;
    float bias = (k * bias_factor) * (excess > 0.0f ? excess : 0.0f);
    if (c.rigid == 1 && bias > material[m::bias_cap]) bias = material[m::bias_cap];
    if (compliance > 0.0f) set(row, word::compliance, compliance);
    if (material[m::restitution_speed] >= 0.0f && material[m::restitution] > 0.0f) {
      float vn = dot(a.angular_velocity, vec(ang_a)) + dot(a.linear_velocity, c.normal);
      if (two) vn = (vn - dot(b->linear_velocity, c.normal)) + dot(b->angular_velocity, vec(ang_b));
      const float bounce = 0.0f - vn * material[m::restitution];
      if (material[m::restitution_speed] < -vn && bounce > bias) bias = bounce;
    }
    set(row, word::bias, bias);
    set(row, word::lower, 0.0f);
    float upper = unbounded;
    if (c.limit != unbounded) {
      upper = q * (k * c.limit);
    }
    set(row, word::upper, upper);
    bad[0] |= nonfinite_top_bit(bits(bias)) | nonfinite_top_bit(bits(upper)) |
              nonfinite_top_bit(bits(kept_compliance));
    faults |= bad;
    out.written[category] = index + 1;

    manifold.normal_sum = manifold.normal_sum + normal;
    manifold.point_sum = manifold.point_sum + point;
    manifold.friction_sum = manifold.friction_sum + material[m::friction];
    manifold.count += 1;
    if (c.group_end == 1) {
      if (auto done = friction_rows(out, kept, lists, in, seeds, bodies, manifold, c, index, faults); !done) {
        return std::unexpected(done.error());
      }
      manifold = Manifold{};
    }
  }

  // Each row's Jacobian, target and bounds were tested as they were written, and no later write
  // reaches them. The fault is reported only once every contact has been turned into rows, after
  // any other fault.
  if (!lanes::finite_lanes(faults)) return fail("nonfinite constructed row");
  return {};
}

Operands operands(const Input& in) { return Operands{in.bodies, in.materials, in.contacts, {}}; }

Result<Output> build(const Input& in, std::array<std::vector<CompactRow>, 4> lists) {
  const std::size_t n = in.contacts.empty() ? 1 : in.contacts.size();
  if (lists[one_body_normal].size() != n || lists[one_body_friction].size() != 3 * n ||
      lists[two_body_normal].size() != n || lists[two_body_friction].size() != 3 * n) {
    return fail("invalid contact row input");
  }
  Result<Output> out{std::in_place};
  out->rows = std::move(lists);
  if (auto done = fill(in, operands(in), Lists{out->rows[0], out->rows[1], out->rows[2], out->rows[3]}, *out,
                       Checked::nothing);
      !done) {
    return std::unexpected(done.error());
  }
  return out;
}

}  // namespace

Result<Output> calculate(const Input& input) { return build(input, input.rows); }

Result<Output> calculate(Input&& input) {
  auto lists = std::move(input.rows);
  return build(input, std::move(lists));
}

Result<Output> calculate_into(const Input& input, const std::array<std::span<CompactRow>, 4>& rows,
                              Checked checked) {
  // Built in place in the result, which is large enough for a copy to show.
  Result<Output> out{std::in_place};
  if (auto done = calculate_into(input, operands(input), rows, *out, checked); !done) {
    return std::unexpected(done.error());
  }
  return out;
}

Result<void> calculate_into(const Input& settings, const Operands& ops,
                            const std::array<std::span<CompactRow>, 4>& rows, Output& out, Checked checked) {
  // Each category gets one normal row per contact and three friction rows per manifold. A caller
  // that sized the lists from its own count of these contacts has no need of this count.
  if (checked != Checked::all_but_k) {
    std::array<std::size_t, 4> needed{};
    for (const Contact& c : ops.contacts) {
      const bool two = c.two_body == 1;
      needed[two ? two_body_normal : one_body_normal] += 1;
      if (c.group_end == 1) needed[two ? two_body_friction : one_body_friction] += 3;
    }
    for (std::size_t category = 0; category < 4; ++category) {
      if (rows[category].size() < needed[category]) return fail("invalid contact row input");
    }
  }
  out.written = {};
  // Field by field: cleared whole, the batches took a string store, slow to start for so few words.
  for (Batch& batch : out.batches) {
    batch.open = false;
    batch.start = 0;
    batch.count = 0;
  }
  return fill(settings, ops, rows, out, checked);
}

}  // namespace quor_world::contact_rows
