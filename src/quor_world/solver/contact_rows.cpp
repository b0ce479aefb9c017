#include "quor_world/solver/contact_rows.hpp"

#include <bit>
#include <cmath>
#include <cstring>

#include "quor_base/result.hpp"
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
  std::memcpy(row.data() + field.word(), &value, sizeof value);
}

// The angular part of a row's Jacobian, scaled when the body and the contact allow it. Lane 3 of
// `angular` is zero, so it becomes 0 · s, the scale's zero.
Lanes torque_scaled(Lanes angular, bool allowed, float normal_y, const Input& in) {
  if (!allowed || !(std::fabs(normal_y) < in.torque_normal_limit)) return angular;
  return angular * splat(in.torque_scale);
}

// The first body of a batch not open: no body has that index (there are at most `max_bodies`), so
// a row's body never continues it, and the batch test is the body test alone.
constexpr std::uint32_t closed = 0xFFFFFFFFu;
static_assert(max_bodies < closed);

// The open batch of one category and the bodies of its first row, kept by the fill while the rows
// are made and handed to the output once they all are.
struct Open {
  std::uint64_t start;
  std::uint64_t count;
  std::uint32_t first_a;  // `closed` while none is open
  std::uint32_t first_b;

  bool open() const noexcept { return first_a != closed; }
};

// Opens or continues `batch` for a row at `index` of `rows` coupling (a, b); a batch on other
// bodies is closed first, its length written on its first row.
template <bool two>
[[gnu::always_inline]] inline void track_batch(Open& batch, CompactRow* rows, std::uint64_t index, std::uint32_t a,
                                               std::uint32_t b) {
  if (batch.first_a == a && (!two || batch.first_b == b)) [[likely]] {
    ++batch.count;
    return;
  }
  if (batch.open()) rows[batch.start][word::batch_length] = static_cast<std::uint32_t>(batch.count);
  batch = Open{index, 1, a, b};
}

using Seeds = std::array<std::uint32_t, 2048>;

// |v| from its squared length `s`, a positive normal number, seeded from `seeds`
// (spawn::reciprocal_sqrt_table()), which a loop takes once. Inline in the loop: a call would cost
// more than the arithmetic.
[[gnu::always_inline]] inline float rooted(float s, const Seeds& seeds) {
  const float r = spawn::reciprocal_sqrt_seed(s, seeds);
  const float y = s * r;
  return y + (0.5f * y) * (1.0f - y * r);
}

// Whether `length` refuses a vector of squared length `s`: one that is not finite or is subnormal.
[[gnu::always_inline]] inline bool unmeasurable(float s) { return s != 0.0f && !normal(s); }

// |v| as `length` gives it.
[[gnu::always_inline]] inline Result<float> seeded_length(Vec4 v, const Seeds& seeds) {
  const float s = length_squared(v);
  if (s == 0.0f) return 0.0f;
  if (unmeasurable(s)) return fail("unsupported contact vector length");
  return rooted(s, seeds);
}

struct Manifold {
  Lanes normal_sum{};
  Lanes point_sum{};
  float friction_sum = 0.0f;
  std::uint32_t count = 0;
};

// The bias, compliance and bounds of a row lie in one run of four words, written and tested whole.
constexpr word_record::Vector bias_to_upper{word_record::at_word(word::bias.word())};
static_assert(word::compliance.word() == word::bias.word() + 1 && word::lower.word() == word::bias.word() + 2 &&
              word::upper.word() == word::bias.word() + 3);

// An index no body or material has: the second body of a one-body contact's speed, and the
// pair and bodies found before the first contact.
constexpr std::uint64_t none = ~std::uint64_t{0};

// What the rows of an island are made with and of, and what they leave behind, for one fill.
struct Fill {
  Fill(const Input& settings, const Operands& ops, const Lists& lists, Output& output)
      : in(settings),
        seeds(spawn::reciprocal_sqrt_table()),
        bodies(ops.bodies),
        materials(ops.materials),
        rows{lists[0].data(), lists[1].data(), lists[2].data(), lists[3].data()},
        first(ops.first),
        references(ops.references.data()),
        out(output) {
    for (std::size_t category = 0; category < 4; ++category) {
      open[category].first_a = closed;
      open[category].start = 0;
      open[category].count = 0;
      written[category] = 0;
    }
  }

  const Input& in;
  const Seeds& seeds;
  std::span<const Body> bodies;
  std::span<const Material> materials;
  std::array<CompactRow*, 4> rows;
  // Where the lists lie in the caller's table, for rows written whole.
  std::array<std::uint64_t, 4> first;
  std::optional<std::uint64_t>* references;
  Output& out;
  // Only what is read before it is written is set: cleared whole, the state took a string store,
  // slow to start for an island of a few rows.
  std::array<Open, 4> open;
  std::array<std::uint64_t, 4> written;
  // The material of the previous contact's pair: a run of contacts on the same two materials
  // (nearly every island's) finds it once, with what it decides of the rows.
  const Material* pair = nullptr;
  // The mixture carried in, until a contact mixes a pair: then the output's.
  const Material* mixture = nullptr;
  std::uint64_t pair_a = none;
  std::uint64_t pair_b = none;
  bool softens = true;   // any stiffness or damping
  bool bounces = false;  // a restitution and its threshold speed
  // The relative speed of the bodies last measured: the contacts of a manifold share their bodies,
  // and with them the speed, which is measured and tested once for them all.
  std::uint64_t measured_a = none;
  std::uint64_t measured_b = none;
  float squared_speed = 0.0f;
  // The softness that speed gives the pair's material, once found for them: whether any applies,
  // and the compliance and bias factor it gives.
  bool softened = false;
  bool soft = false;
  float soft_compliance = 0.0f;
  float soft_bias_factor = 0.0f;
  // The compliance a row written whole keeps, of the pair's material and of the softness: the
  // default one when that is not positive.
  float kept_compliance = 0.0f;
  float soft_kept_compliance = 0.0f;
};

// The material of the pair of `c`. The same two materials as the previous contact give what they
// gave it: their own record, or the mixture, which stays as it was unless a new pair is mixed.
[[gnu::always_inline]] inline Result<void> find_material(Fill& f, const Contact& c) {
  Output& out = f.out;
  if (c.material_a == c.material_b) {
    f.pair = &f.materials[c.material_a];
  } else if (out.material_pair &&
             ((out.material_pair->first == c.material_a && out.material_pair->second == c.material_b) ||
              (out.material_pair->first == c.material_b && out.material_pair->second == c.material_a))) {
    f.pair = f.mixture;
  } else {
    QUOR_TRY(auto m, mix(f.materials[c.material_a], f.materials[c.material_b], *f.mixture));
    out.mixed_material = m;
    out.material_pair = MaterialPair{c.material_a, c.material_b};
    out.mixed = 1;
    f.mixture = &out.mixed_material;
    f.pair = &out.mixed_material;
  }
  f.pair_a = c.material_a;
  f.pair_b = c.material_b;
  f.softened = false;
  const Material& p = *f.pair;
  // m6 to m9 not all zero (a NaN is not zero), tested as one four-lane compare.
  static_assert(m::rest_damping == m::rest_stiffness + 1 && m::speed_stiffness == m::rest_stiffness + 2 &&
                m::speed_damping == m::rest_stiffness + 3);
  Lanes softness_terms;
  std::memcpy(&softness_terms, &p[m::rest_stiffness], sizeof softness_terms);
  f.softens = !lanes::finite_lanes(std::bit_cast<Bits>(softness_terms != Lanes{}));
  f.bounces = p[m::restitution_speed] >= 0.0f && p[m::restitution] > 0.0f;
  f.kept_compliance = p[m::compliance] > 0.0f ? p[m::compliance] : f.in.default_compliance;
  return {};
}

// The twist and two tangent rows of the manifold `last` ends, bounded by its last normal row.
// `faults` gets the top bit of each value written that is not finite.
template <bool whole, bool two>
[[gnu::always_inline]] inline Result<void> friction_rows(Fill& f, const Manifold& manifold, Bits& faults,
                                                         const Contact& last, std::uint64_t last_normal_row) {
  constexpr Category category = two ? two_body_friction : one_body_friction;
  const Input& in = f.in;
  const Body& a = f.bodies[last.body_a];
  const Body& b = f.bodies[two ? last.body_b : last.body_a];

  QUOR_TRY(const auto l, seeded_length(vec(manifold.normal_sum), f.seeds));
  const Lanes n = l > 9.9999997e-05f ? manifold.normal_sum * splat(1.0f / l) : Lanes{0.0f, 1.0f, 0.0f, 0.0f};

  // The tangent is the chosen axis crossed with the normal; every lane is finite here, so the
  // order of each product's factors cannot show.
  const bool vertical = std::fabs(n[1]) > 0.70700002f;
  const Lanes axis = vertical ? Lanes{1.0f, 0.0f, 0.0f, 0.0f} : Lanes{0.0f, 1.0f, 0.0f, 0.0f};
  const Lanes t = cross(axis, n);
  const float q = (t[0] * t[0] + t[1] * t[1]) + t[2] * t[2];
  if (!normal(q)) return fail("degenerate contact tangent");
  const float r = spawn::reciprocal_sqrt_seed(q, f.seeds);  // a sum of squares, normal
  const float rr = r + (r * 0.5f) * (1.0f - r * (q * r));
  const Lanes t1 = t * splat(rr);
  const Lanes t2 = cross(t1, n);

  const float mu = static_cast<float>(static_cast<double>(manifold.friction_sum) /
                                      static_cast<double>(manifold.count));
  const Lanes centroid = manifold.point_sum * splat(1.0f / static_cast<float>(manifold.count));
  const Lanes ra = centroid - lanes::of(a.position);
  const Lanes rb = two ? centroid - lanes::of(b.position) : Lanes{};
  // The tangent rows' angular parts are scaled, body by body, as `torque_scaled` decides for them
  // all from the manifold's normal.
  const bool steep = std::fabs(n[1]) < in.torque_normal_limit;
  const bool scale_a = a.torque_scaled() && last.torque_scaled_a == 1 && steep;
  const bool scale_b = two && b.torque_scaled() && last.torque_scaled_b == 1 && steep;
  const Lanes torque_scale = splat(in.torque_scale);
  constexpr Category normals = two ? two_body_normal : one_body_normal;
  const std::uint64_t resolved = f.first[normals] + last_normal_row;
  const std::uint32_t reference = whole ? static_cast<std::uint32_t>(resolved)
                                        : packed_reference(static_cast<std::uint32_t>(last_normal_row), two);
  const auto body_a = static_cast<std::uint32_t>(last.body_a);
  const auto body_b = static_cast<std::uint32_t>(last.body_b);

  // The bounds: ±mu, but a wall may only hold the body back, never pull it into the wall's plane
  // from the other side.
  // Every bound is ±mu, zero or ±2mu: the bounds are finite when mu is and, on a wall, 2mu.
  // A row written whole has its bias (0), compliance and bounds as one vector, the same for the
  // three rows but on a wall.
  std::array<float, 3> lower{-mu, -mu, -mu};
  std::array<float, 3> upper{mu, mu, mu};
  const Lanes terms{0.0f, in.default_compliance, -mu, mu};
  Lanes last_terms = terms;
  std::uint32_t bound_faults = nonfinite_top_bit(bits(mu));
  if (!two && a.wall_guard() && std::fabs(n[1]) <= 0.70700002f) {
    const float twice = 2.0f * mu;
    bound_faults |= nonfinite_top_bit(bits(twice));
    if (t2[1] < 0.0f) {
      lower[2] = 0.0f;
      upper[2] = twice;
    } else {
      lower[2] = -twice;
      upper[2] = 0.0f;
    }
    last_terms[2] = lower[2];
    last_terms[3] = upper[2];
  }

  CompactRow* rows = f.rows[category];
  std::uint64_t index = f.written[category];
  std::optional<std::uint64_t>* const references = whole ? f.references + f.first[category] + index : nullptr;
  // Every value written is tested, as it is written.
  Bits bad = nonfinite_top_bits(n);
  bad[0] |= bound_faults;
  // The first row opens or continues a batch on these bodies; the other two, on the same bodies,
  // continue it.
  track_batch<two>(f.open[category], rows, index, body_a, body_b);
  f.open[category].count += 2;
#pragma GCC unroll 3
  for (std::size_t kind = 0; kind < 3; ++kind, ++index) {
    CompactRow& row = rows[index];
    if (kind == 0) {
      put(row, word::linear_a, Lanes{});
      put(row, word::angular_a, n);
      if constexpr (two) {
        put(row, word::linear_b, Lanes{});
        put(row, word::angular_b, -n);
      }
    } else {
      const Lanes tangent = kind == 1 ? t1 : t2;
      put(row, word::linear_a, tangent);
      const Lanes turned_a = cross(ra, tangent);
      const Lanes ta = scale_a ? turned_a * torque_scale : turned_a;
      put(row, word::angular_a, ta);
      bad |= nonfinite_top_bits(tangent) | nonfinite_top_bits(ta);
      if constexpr (two) {
        Lanes minus = -tangent;
        if (kind == 2) minus[3] = -0.0f;
        put(row, word::linear_b, minus);
        const Lanes turned_b = cross(tangent, rb);
        const Lanes tb = scale_b ? turned_b * torque_scale : turned_b;
        put(row, word::angular_b, tb);
        bad |= nonfinite_top_bits(tb);
      }
    }
    set(row, word::impulse, 0.0f);
    if constexpr (whole) {
      put(row, bias_to_upper, kind == 2 ? last_terms : terms);
    } else {
      set(row, word::lower, lower[kind]);
      set(row, word::upper, upper[kind]);
    }
    row[word::body_a] = body_a;
    if constexpr (two || whole) row[word::body_b] = two ? body_b : 0xFFFFFFFFu;
    row[word::reference] = reference;
    if constexpr (whole) {
      row[word::batch_length] = 0;
      references[kind] = resolved;
    }
  }
  faults |= bad;
  f.written[category] = index;
  return {};
}

// The normal row of `c`, and the friction rows of its manifold when it ends one. `two_bodies`: the
// fill may meet a contact between two bodies; in a fill that meets none every speed is a one-body
// speed, told apart by its first body alone.
template <bool whole, bool two, bool two_bodies = two>
[[gnu::always_inline]] inline Result<void> contact_rows_of(Fill& f, Manifold& manifold, Bits& faults,
                                                           const Contact& c) {
  constexpr Category category = two ? two_body_normal : one_body_normal;
  const Input& in = f.in;
  const float k = in.k;
  const float q = in.mass_scale;
  const std::uint64_t index = f.written[category];
  const auto body_a = static_cast<std::uint32_t>(c.body_a);
  const auto body_b = static_cast<std::uint32_t>(c.body_b);
  track_batch<two>(f.open[category], f.rows[category], index, body_a, body_b);

  if (c.material_a != f.pair_a || c.material_b != f.pair_b) [[unlikely]] {
    if (auto found = find_material(f, c); !found) return found;
  }
  const Material& material = *f.pair;

  const Body& a = f.bodies[c.body_a];
  const Body& b = f.bodies[two ? c.body_b : c.body_a];

  // Softness. A contact that is not rigid has its relative speed measured, and refused when that
  // cannot be, whether or not its material softens by it; the same bodies give the same speed.
  float compliance = material[m::compliance];
  float bias_factor = in.default_bias_factor;
  float kept_whole = f.kept_compliance;
  if (c.rigid != 1) {
    const std::uint64_t speed_b = two ? c.body_b : none;
    if (c.body_a != f.measured_a || (two_bodies && speed_b != f.measured_b)) [[unlikely]] {
      const float s = length_squared(two ? a.linear_velocity - b.linear_velocity : a.linear_velocity);
      if (unmeasurable(s)) return fail("unsupported contact vector length");
      f.measured_a = c.body_a;
      f.measured_b = speed_b;
      f.squared_speed = s;
      f.softened = false;
    }
    // Without stiffness or damping at either end the interpolated terms are zeros (every word is
    // finite, so the speed fraction is), and so are their products with the finite mass scale:
    // no softness applies, whatever the speed.
    // The same speed and material give the same softness: it is worked out once for a run of
    // contacts on the same bodies and pair.
    if (f.softens) {
      if (!f.softened) {
        const float l = f.squared_speed == 0.0f ? 0.0f : rooted(f.squared_speed, f.seeds);
        float stiffness = material[m::speed_stiffness];
        float damping = material[m::speed_damping];
        if (l < material[m::full_speed]) {
          const float fraction = l / material[m::full_speed];
          stiffness =
              material[m::rest_stiffness] + (material[m::speed_stiffness] - material[m::rest_stiffness]) * fraction;
          damping = material[m::rest_damping] + (material[m::speed_damping] - material[m::rest_damping]) * fraction;
        }
        const float dd = q * damping;
        const float ss = q * stiffness;
        f.soft = !(dd == unbounded || ss == unbounded || (dd == 0.0f && ss == 0.0f));
        if (f.soft) {
          const float s_prime = (1.0f / k) * ss;
          f.soft_compliance = 1.0f / (dd + s_prime);
          f.soft_bias_factor = s_prime * f.soft_compliance;
          f.soft_kept_compliance = f.soft_compliance > 0.0f ? f.soft_compliance : in.default_compliance;
        }
        f.softened = true;
      }
      if (f.soft) {
        compliance = f.soft_compliance;
        bias_factor = f.soft_bias_factor;
        kept_whole = f.soft_kept_compliance;
      }
    }
  }

  // Jacobian. Every value written is tested, as it is written; of the words a row keeps from
  // the table only the compliance is tested with them, read before the row is written (a row
  // written whole takes the default compliance, which the caller found finite).
  CompactRow& row = f.rows[category][index];
  const float kept_compliance =
      whole ? kept_whole : compliance > 0.0f ? compliance : get(row, word::compliance);
  const Lanes normal = lanes::of(c.normal);
  const Lanes point = lanes::of(c.point);
  const Lanes ang_a = torque_scaled(cross(point - lanes::of(a.position), normal),
                                    a.torque_scaled() && c.torque_scaled_a == 1, c.normal.y, in);
  put(row, word::linear_a, normal);
  put(row, word::angular_a, ang_a);
  // The normal is written as it came: it was found finite with the contact's other values, before
  // any row when nothing was checked and by the caller otherwise, and the contacts are not written.
  Bits bad = nonfinite_top_bits(ang_a);
  Lanes ang_b{};
  if constexpr (two) {
    put(row, word::linear_b, -normal);
    ang_b = torque_scaled(cross(normal, point - lanes::of(b.position)), b.torque_scaled() && c.torque_scaled_b == 1,
                          c.normal.y, in);
    put(row, word::angular_b, ang_b);
    bad |= nonfinite_top_bits(ang_b);
  }

  // Target: penetration bias, or the restitution bounce when that is larger.
  const float excess = c.depth - in.penetration_allowance;
  float bias = (k * bias_factor) * (excess > 0.0f ? excess : 0.0f);
  if (c.rigid == 1 && bias > material[m::bias_cap]) bias = material[m::bias_cap];
  if (f.bounces) {
    float vn = dot(a.angular_velocity, vec(ang_a)) + dot(a.linear_velocity, c.normal);
    if constexpr (two) vn = (vn - dot(b.linear_velocity, c.normal)) + dot(b.angular_velocity, vec(ang_b));
    const float bounce = 0.0f - vn * material[m::restitution];
    if (material[m::restitution_speed] < -vn && bounce > bias) bias = bounce;
  }
  const float upper = c.limit != unbounded ? q * (k * c.limit) : unbounded;
  // The compliance a row keeps from the table goes back as it was read.
  const Lanes terms{bias, kept_compliance, 0.0f, upper};
  put(row, bias_to_upper, terms);
  bad |= nonfinite_top_bits(terms);
  set(row, word::impulse, 0.0f);
  row[word::body_a] = body_a;
  if constexpr (two || whole) row[word::body_b] = two ? body_b : 0xFFFFFFFFu;
  if constexpr (whole) {
    row[word::reference] = 0;
    row[word::batch_length] = 0;
  }
  faults |= bad;
  f.written[category] = index + 1;

  manifold.normal_sum = manifold.normal_sum + normal;
  manifold.point_sum = manifold.point_sum + point;
  manifold.friction_sum = manifold.friction_sum + material[m::friction];
  manifold.count += 1;
  if (c.group_end == 1) {
    if (auto done = friction_rows<whole, two>(f, manifold, faults, c, index); !done) return done;
    manifold = Manifold{};
  }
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

// The one setting every caller leaves to the contact rows.
bool valid_k(const Input& in) { return finite(in.k) & (in.k > 0.0f); }

// The checks of what the caller has not found valid already, when that is less than all but k.
Result<void> check(const Input& in, const Operands& ops, const Lists& rows, Checked checked) {
  // Each category gets one normal row per contact and three friction rows per manifold.
  std::array<std::size_t, 4> needed{};
  for (const Contact& c : ops.contacts) {
    const bool two = c.two_body == 1;
    needed[two ? two_body_normal : one_body_normal] += 1;
    if (c.group_end == 1) needed[two ? two_body_friction : one_body_friction] += 3;
  }
  for (std::size_t category = 0; category < 4; ++category) {
    if (rows[category].size() < needed[category]) return fail("invalid contact row input");
  }
  const std::size_t contacts = ops.contacts.size();
  const std::span<const Body> bodies = ops.bodies;
  const std::span<const Material> materials = ops.materials;
  // These checks give one refusal, so they are summed rather than chained.
  bool ok = valid_k(in) & (contacts <= max_contacts) & !bodies.empty() & (bodies.size() <= max_bodies) &
            !materials.empty() & (materials.size() <= max_materials) &
            (ops.order.empty() || ops.order.size() == contacts);
  for (const std::size_t i : ops.order) ok = ok & (i < contacts);
  for (const float v : {in.default_bias_factor, in.penetration_allowance, in.mass_scale, in.torque_scale,
                        in.torque_normal_limit}) {
    ok = ok & finite(v);
  }
  for (const float v : ops.mixture != nullptr ? *ops.mixture : in.mixed_material) ok = ok & finite(v);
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
  return {};
}

// The rows and operands of `in` are not read: `lists` and `ops` stand in for them, each list
// holding at least the rows its category gets. `whole`: the rows are written whole (`ops.references`
// given).
// `two_bodies`: some contact may be between two bodies. Each such contact has a row in the two-body
// normal list, so with that list empty there is none, and the fill has only the one-body rows' code;
// it is chosen only with an `order` given, as the step always gives one.
template <bool whole, bool two_bodies = true>
Result<void> fill(const Input& in, const Operands& ops, const Lists& lists, Output& out) {
  out.material_pair = in.material_pair;
  out.mixed = 0;
  if (ops.mixture == nullptr) out.mixed_material = in.mixed_material;
  Fill f(in, ops, lists, out);
  f.mixture = ops.mixture != nullptr ? ops.mixture : &out.mixed_material;
  // The sums of the manifold being made and the faults of the rows, apart from the rest so that
  // they stay in registers.
  Manifold manifold;
  Bits faults{};
  // Taken once: the rows' stores may write anything, so the spans would be read again for each
  // contact.
  const Contact* const contacts = ops.contacts.data();
  const std::size_t* const order = ops.order.empty() ? nullptr : ops.order.data();
  const std::size_t count = ops.contacts.size();
  for (std::size_t n = 0; n < count; ++n) {
    // The one-body fill always has an order, so its loop does not test for one.
    const Contact& c = !two_bodies || order != nullptr ? contacts[order[n]] : contacts[n];
    if (auto made = two_bodies && c.two_body == 1 ? contact_rows_of<whole, two_bodies>(f, manifold, faults, c)
                                                   : contact_rows_of<whole, false, two_bodies>(f, manifold, faults, c);
        !made) {
      return made;
    }
  }
  // Rows written whole carry their open batches' lengths, and the output does not repeat what the
  // rows say.
  for (std::size_t category = 0; category < 4; ++category) {
    const Open& open = f.open[category];
    if constexpr (whole) {
      if (open.open()) f.rows[category][open.start][word::batch_length] = static_cast<std::uint32_t>(open.count);
    } else {
      out.batches[category] = Batch{open.open(), open.start, open.count};
    }
  }
  if constexpr (!whole) out.written = f.written;

  // Each row's Jacobian, target and bounds were tested as they were written, and no later write
  // reaches them. The fault is reported only once every contact has been turned into rows, after
  // any other fault.
  if (!lanes::finite_lanes(faults)) return fail("nonfinite constructed row");
  return {};
}

// The fill after the checks of what the caller has not found valid.
[[gnu::noinline]] Result<void> checked_fill(const Input& settings, const Operands& ops, const Lists& rows,
                                            Output& out, Checked checked) {
  QUOR_TRY(check(settings, ops, rows, checked));
  return ops.references.empty() ? fill<false>(settings, ops, rows, out) : fill<true>(settings, ops, rows, out);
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
  const Lists spans{out->rows[0], out->rows[1], out->rows[2], out->rows[3]};
  QUOR_TRY(check(in, operands(in), spans, Checked::nothing));
  if (auto done = fill<false>(in, operands(in), spans, *out); !done) {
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
  // A caller that has checked all but k needs only k's check, made here rather than by a call: this
  // function is then only that test and a call of the fill.
  if (checked != Checked::all_but_k) return checked_fill(settings, ops, rows, out, checked);
  if (!valid_k(settings)) return fail("invalid contact row input");
  if (ops.references.empty()) return fill<false>(settings, ops, rows, out);
  if (rows[two_body_normal].empty() && !ops.order.empty()) return fill<true, false>(settings, ops, rows, out);
  return fill<true>(settings, ops, rows, out);
}

}  // namespace quor_world::contact_rows
