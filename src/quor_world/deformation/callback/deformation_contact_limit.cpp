/*
 * Limits how much impulse one side of a contact may put through a deforming body, from the
 * lattice's strength at the contact and speeds remembered in its region. `calculate_side_in`
 * validates, records the approach speed in the region's history, and leaves early with a neutral
 * cap while limits are off or the history's peak is under the threshold. Otherwise it averages
 * nearby node strengths into a cap, divides that by the highest `lookup` value stored and scales
 * the impulse by the result. The region carries state from call to call, so the order of contacts
 * matters.
 */
#include "quor_world/deformation/callback/deformation_contact_limit.hpp"

#include <algorithm>
#include <cmath>

#include "quor_base/text/convert.hpp"
#include "quor_base/result.hpp"
#include "quor_world/collision/contact_inverse.hpp"
#include "quor_world/deformation/lattice_region.hpp"

namespace quor_world::deformation_contact_limit {

namespace {

namespace lr = lattice_region;
namespace br = body_record;
using word_record::get;
using word_record::set;

constexpr std::string_view invalid = "invalid static deformation contact limit";

bool bounded(float v) { return finite(v) && std::abs(v) <= 1000000.0f; }

std::optional<Error> check_grid(std::span<const std::uint32_t> region, std::uint32_t& count) {
  count = 1;
  for (std::size_t k = 0; k < 3; ++k) {
    const std::uint32_t n = get(region, lr::node_counts[k]);
    if (n < 2 || n > lr::max_axis_nodes) return Error{"invalid contact limit grid"};
    count *= n;
  }
  if (!(get(region, lr::spacing) > 0.0f) || count > lr::max_nodes) return Error{"invalid contact limit grid"};
  if (!finite(get(region, lr::origin))) return Error{"invalid contact limit nodes"};
  for (std::size_t k = 0; k < count; ++k) {
    if (!finite(get(region, lr::node_field(k, lr::node::position))) ||
        !finite(get(region, lr::node_field(k, lr::node::strength)))) {
      return Error{"invalid contact limit nodes"};
    }
  }
  return std::nullopt;
}

// Marks this side's ratio neutral and leaves the other side's as it was, so the two sides of a
// contact can be worked one after the other.
Limited unlimited(Row r, bool second) {
  set(r, row::ratios[second ? 1 : 0], neutral_cap);
  return Limited{r, neutral_cap};
}

}  // namespace

bool is_static(const Row& r) noexcept { return get(r, row::static_world) != 0 || get(r, row::second_body) == 0; }

std::pair<double, float> lookup(const Parameters& p, float speed) noexcept {
  const float x = speed * 2.232f;
  const auto table = [&](std::size_t i) { return static_cast<double>(get(p, parameter::lookup_table[i])); };
  double value = 0.0;
  if (x < 0.0f) {
    value = table(0);
  } else if (x >= 150.0f) {
    value = table(15);
  } else {
    // Table entries stand 10 apart in x. A speed of 10 gives x = 22.32, i = 2 and f = 0.232, so
    // the value is 0.768 of entry 2 plus 0.232 of entry 3. The limit of 14 keeps i + 1 at no more
    // than 15, the last entry.
    const std::size_t i = std::min<std::size_t>(quor_base::saturating_cast<std::size_t>(std::floor(x * 0.1f)), 14);
    const double f = (static_cast<double>(x) - 10.0 * static_cast<double>(i)) * 0.1;
    value = (1.0 - f) * table(i) + f * table(i + 1);
  }
  const float scale = get(p, parameter::lookup_scale);
  return {value * static_cast<double>(scale), scale};
}

// Checks the row, body and parameters on each call, but scans the grid once per cache, keeping a
// failure as well as the node count. A cache must therefore not outlive a change to the grid, node
// positions or strengths it was filled from.
Result<std::uint32_t> validate_cached(std::span<const std::uint32_t> region, Cache& cache, const br::Record& body,
                                      const Vec4& reference, const Row& r, const Parameters& p) {
  if (region.size() != lr::words_in_region || get(r, row::static_world) > 1 || get(r, row::owner_token) != 0 ||
      get(r, row::second_body) != 0 || get(region, lr::history_index) > 9 ||
      bits(get(p, parameter::neutral)) != bits(neutral_cap)) {
    return fail(invalid);
  }
  for (std::size_t w = 0; w < 23; ++w) {
    if (w == parameter::neutral.word()) continue;
    if (!bounded(from_bits(p[w]))) return fail(invalid);
  }
  const float mass = get(body, br::mass);
  bool ok = finite(reference) && finite(get(r, row::point)) && finite(get(r, row::normal)) && mass > 0.0f &&
            finite(mass) && mass <= 10000.0f && finite(get(region, lr::lookup_maximum)) &&
            finite(get(region, lr::lookup_speed)) && finite(from_bits(get(region, lr::lookup_source))) &&
            finite(get(region, lr::spacing)) && finite(get(r, row::impulse));
  for (std::size_t k = 0; k < 10; ++k) ok = ok && finite(get(region, lr::history[k]));
  for (std::size_t k = 0; k < 4; ++k) ok = ok && finite(get(region, lr::thresholds[k]));
  if (!ok) return fail(invalid);

  if (!cache.verdict) {
    std::uint32_t count = 0;
    if (const auto error = check_grid(region, count)) {
      cache.verdict = *error;
    } else {
      cache.verdict = count;
    }
  }
  if (const auto* error = std::get_if<Error>(&*cache.verdict)) return std::unexpected(*error);
  return std::get<std::uint32_t>(*cache.verdict);
}

Result<Limited> calculate_side_in(std::span<std::uint32_t> region, Cache& cache, const br::Record& body,
                                  const Vec4& reference, const Row& given, const Parameters& p, const Side& side) {
  Row r = given;
  const bool stat = is_static(given);
  // Validation demands zero owner fields, so a peer row has them cleared in the copy, and comes
  // back so. `stat` is taken beforehand, as the cleared copy would pass for static.
  if (!(stat && !side.second)) {
    set(r, row::owner_token, 0u);
    set(r, row::second_body, 0u);
  }
  QUOR_TRY(const std::uint32_t count, validate_cached(region, cache, body, reference, r, p));

  if (stat && side.second) return fail("second-body deformation side requires a peer");
  const bool has_peer = !stat;
  if (has_peer) {
    const bool ok = side.peer && finite(get(*side.peer, br::mass)) && finite(get(region, lr::peer_factors[0])) &&
                    finite(get(region, lr::peer_factors[1])) && finite(side.peer_reference) &&
                    finite(get(*side.peer, br::angular_velocity)) && finite(get(*side.peer, br::prediction_move));
    if (!ok) return fail("invalid deformation contact peer");
  }

  // The approach speed at the contact from the bodies' turning.
  const Vec4 point = get(r, row::point);
  const Vec4 normal = get(r, row::normal);
  const auto turning = [&](const br::Record& b, const Vec4& ref) {
    const Vec4 arm{point.x - ref.x, point.y - ref.y, point.z - ref.z, 1.0f - ref.w};
    return cross(get(b, br::angular_velocity), arm);
  };
  const Vec4 v = turning(body, reference);
  const Vec4 v_peer = has_peer ? turning(*side.peer, side.peer_reference) : Vec4{};
  const Vec4 e = !has_peer ? -v : (side.second ? v - v_peer : v_peer - v);
  float t = std::abs(dot(normal, e));
  const float slow = get(p, parameter::slow_mass);
  if (get(body, br::mass) < slow || (has_peer && get(*side.peer, br::mass) < slow)) {
    t = std::min(t, get(p, parameter::history_cap));
  }
  // Recorded before the early returns below, so a contact that goes unlimited still counts for
  // later ones. The slot is raised to the larger speed and not advanced here.
  const std::uint32_t slot = get(region, lr::history_index);
  set(region, lr::history[slot], std::max(get(region, lr::history[slot]), t));

  if (get(region, lr::limits_armed) == 0 || get(region, lr::limits_held) != 0 || (get(p, parameter::flags) & 1u) != 0) {
    return unlimited(r, side.second);
  }

  QUOR_TRY(const auto inverse, contact_inverse::calculate(get(body, br::published_pose)));
  const Mat4& m = inverse.pose;
  const Vec4 s = m[0] * point.x + m[1] * point.y + m[2] * point.z + m[3];

  float h = get(region, lr::history[0]);
  for (std::size_t k = 1; k < 10; ++k) h = std::max(h, get(region, lr::history[k]));
  const float spacing = get(region, lr::spacing);
  const Vec4 origin = get(region, lr::origin);
  const std::uint32_t nx = get(region, lr::node_counts[0]);
  const std::uint32_t nz = get(region, lr::node_counts[2]);
  // Picks one of four thresholds by the half of the grid in x and z. With 5 nodes at spacing 0.5
  // the middle is 0.5 * 4 / 2 = 1.0, so an offset of 1.3 gives 1; a 1 on both axes gives index 3.
  const std::size_t xc = spacing * static_cast<float>(nx - 1) / 2.0f < s.x - origin.x ? 1 : 0;
  const std::size_t zc = spacing * static_cast<float>(nz - 1) / 2.0f < s.z - origin.z ? 1 : 0;
  if (h < get(region, lr::thresholds[2 * zc + xc]) * get(p, parameter::threshold_scale)) return unlimited(r, side.second);

  // The strength at the contact: nodes within one spacing weighted by their closeness, else the
  // nearest node inside the strength boxes.
  float a = 0.0f, w = 0.0f;
  const float reach = spacing * spacing;
  std::optional<std::pair<float, float>> nearest;  // (squared distance, weight)
  for (std::size_t k = 0; k < count; ++k) {
    const float weight = get(region, lr::node_field(k, lr::node::strength));
    if (weight == 0.0f) continue;
    const float d = length_squared(s - get(region, lr::node_field(k, lr::node::position)));
    if (d < reach) {
      // With spacing 2, `reach` is 4: strengths 10 and 20 at squared distances 1 and 3 weigh 3 and
      // 1, giving (30 + 20) / 4 = 12.5.
      a += weight * (reach - d);
      w += reach - d;
    }
    if (!nearest || d < nearest->first) nearest = std::pair{d, weight};
  }
  const float y = w > 0.0f ? a / w : (nearest ? nearest->second : 0.0f);
  float cap = neutral_cap;
  // A greater strength gives a smaller cap: mass 1,200, strength 10 and gain 0.5 make 60. With no
  // strength found the cap stays neutral.
  if (y > 0.0f) cap = get(body, br::mass) / y * get(p, parameter::cap_gain);
  if (cap == neutral_cap) return unlimited(r, side.second);

  const float speed = std::abs(dot(normal, has_peer ? v - v_peer : v));
  const double g = lookup(p, speed).first;
  // The stored maximum is only raised here, together with the speed and source that set it, so
  // later contacts are divided by the largest value so far.
  if (g > static_cast<double>(get(region, lr::lookup_maximum))) {
    set(region, lr::lookup_maximum, quor_base::round_to_f32(g));
    set(region, lr::lookup_copy, get(region, lr::lookup_source));
    set(region, lr::lookup_speed, speed);
  }
  const float maximum = get(region, lr::lookup_maximum);
  float ratio = maximum == 0.0f ? neutral_cap : cap / maximum;

  Vec4 pushing = get(body, br::prediction_move);
  if (has_peer) pushing = pushing - get(*side.peer, br::prediction_move);
  float along = dot(normal, pushing);
  if (side.second) along = -along;
  // A negative product is cut to 0, so the motion can add to the impulse but not reduce it.
  const float extra = std::max(get(p, parameter::extra_gain) * along, 0.0f);
  if (has_peer && ratio != neutral_cap) {
    if (side.peer_kind == PeerKind::deforming) {
      ratio *= get(region, lr::peer_factors[0]);
      set(r, row::solver_flag, std::uint8_t{1});
    } else {
      ratio *= get(region, lr::peer_factors[1]);
    }
  }
  // With impulse 100, extra 20 and ratio 0.5 the cap is 60; a neutral ratio is passed on as the
  // cap itself.
  const float side_cap = ratio == neutral_cap ? ratio : (get(r, row::impulse) + extra) * ratio;
  // A failure here returns no row, but the history and lookup maximum already stored in the region
  // stay.
  if (!finite(ratio) || !finite(side_cap)) return fail("nonfinite static deformation cap");
  set(r, row::ratios[side.second ? 1 : 0], ratio);
  return Limited{r, side_cap};
}

}  // namespace quor_world::deformation_contact_limit
