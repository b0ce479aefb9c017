/*
 * Settles a lattice in one pass: positions are clamped to their boxes, edge strain is summed at
 * the nodes, integrity is lowered from the mean strain, and new rest lengths are measured. The
 * order matters, because strain and rest lengths are both taken from the clamped positions in
 * `out`, not from the input. Input is validated before `out` is touched, and the results are
 * checked for finiteness at the end.
 */
#include "quor_world/deformation/deformation_settle.hpp"

#include <algorithm>
#include <cmath>

#include "quor_base/result.hpp"
#include "quor_world/deformation/lattice_region.hpp"
#include "quor_world/deformation/refined_estimate.hpp"

namespace quor_world::deformation_settle {

namespace {

// The calls are qualified because a bare `validate` or `calculate` would find the member itself
// and recurse without end.
class Standard final : public Service {
 public:
  Result<void> validate(const Input& input) const override { return deformation_settle::validate(input); }
  Result<Output> calculate(const Input& input) const override { return deformation_settle::calculate(input); }
  Result<void> calculate_into(const Input& input, Output& out, Scratch& scratch) const override {
    return deformation_settle::calculate_into(input, out, scratch);
  }
};


// Uses three lanes only; the fourth holds integrity and must not count as distance.
float distance(const Vec4& a, const Vec4& b) {
  const float dx = a.x - b.x;
  const float dy = a.y - b.y;
  const float dz = a.z - b.z;
  return refined_estimate::root(dx * dx + dy * dy + dz * dz);
}

}  // namespace

Result<void> validate(const Input& in) {
  constexpr std::string_view invalid = "invalid deformation settling input";
  if (!lattice_region::counts_fit(in.nx, in.ny, in.nz)) return fail(invalid);
  if (!(finite(in.spacing) && normal(in.spacing) && in.spacing > 0.0f) || in.mode > 2) return fail(invalid);
  if (!finite(in.strain_offset) || !finite(in.strain_gain)) return fail(invalid);
  if (in.nodes.size() != node_count || in.edges.size() > max_edges) return fail(invalid);
  // All 400 nodes are checked, including those beyond the lattice, since they are copied to the
  // output too.
  for (const Node& n : in.nodes) {
    if (!finite(n.position) || !finite(n.rest) || !finite(n.deviation)) return fail(invalid);
    for (std::size_t k = 0; k < 4; ++k) {
      // A negative deviation would put the box's lower bound above its upper one.
      if (n.deviation[k] < 0.0f) return fail(invalid);
    }
  }
  for (const Edge& e : in.edges) {
    if (e.first >= node_count || e.second >= node_count || !finite(e.rest_length)) return fail(invalid);
  }
  return {};
}

Result<Output> calculate(const Input& in) {
  Output out;
  Scratch scratch;
  QUOR_TRY(calculate_into(in, out, scratch));
  return out;
}

Result<void> calculate_into(const Input& in, Output& out, Scratch& scratch) {
  QUOR_TRY(validate(in));
  // Nodes from `used` on are passed through unclamped; `validate` has bounded the product, so the
  // index stays within the 400.
  const std::size_t used = std::size_t{in.nx} * in.ny * in.nz;

  out.positions.clear();
  out.positions.reserve(node_count);
  for (const Node& n : in.nodes) out.positions.push_back(n.position);
  for (std::size_t i = 0; i < used; ++i) {
    const Node& n = in.nodes[i];
    for (std::size_t k = 0; k < 4; ++k) {
      // With rest 1 and deviation 0.5, a position of 3 becomes 1.5 and one of −2 becomes 0.5. The
      // fourth lane goes through the same clamp.
      out.positions[i][k] = std::min(std::max(n.position[k], n.rest[k] - n.deviation[k]), n.rest[k] + n.deviation[k]);
    }
  }

  std::vector<float>& strain = scratch.strain;
  std::vector<std::uint32_t>& edges_of = scratch.edges_of;
  strain.assign(node_count, 0.0f);
  edges_of.assign(node_count, 0);
  for (const Edge& e : in.edges) {
    const float d = distance(out.positions[e.first], out.positions[e.second]);
    // Strain is measured against the lattice spacing, not the edge's former rest length. With
    // spacing 1, offset 0 and gain 0.1, an edge of length 4 gives 0.1 × 3 = 0.3 to both its ends.
    // An edge within the offset gives a negative share, which offsets strain from others.
    const float s = in.strain_gain * (std::abs(d - in.spacing) - in.strain_offset);
    strain[e.first] += s;
    strain[e.second] += s;
    ++edges_of[e.first];
    ++edges_of[e.second];
  }
  for (std::size_t i = 0; i < used; ++i) {
    float integrity = 1.0f;
    // Three edges with strains 0.3, 0 and 0 average 0.1, for an integrity of 0.9. A node without
    // edges skips the division and keeps 1.
    if (edges_of[i] != 0) integrity = std::max(1.0f - strain[i] / static_cast<float>(edges_of[i]), 0.0f);
    // The minimum with the current value means damage stays: a later settle without strain does
    // not restore it.
    out.positions[i].w = std::min(out.positions[i].w, integrity);
  }

  const float lower = in.spacing * (in.mode == 1 ? 0.1f : 0.2f);
  const float upper = in.spacing * 2.0f;
  out.rest_lengths.clear();
  out.rest_lengths.reserve(in.edges.size());
  for (const Edge& e : in.edges) {
    // For spacing 1, a distance of 4 is stored as 2, and coincident nodes give 0.1 in mode 1 or
    // 0.2 otherwise, so no rest length becomes zero.
    out.rest_lengths.push_back(std::min(std::max(distance(out.positions[e.first], out.positions[e.second]), lower), upper));
  }

  // Finite input can still overflow when distances are squared or strains summed. By now `out` is
  // filled, so a caller must not use it after a failure.
  constexpr std::string_view nonfinite = "nonfinite deformation settling output";
  for (const Vec4& p : out.positions) {
    if (!finite(p)) return fail(nonfinite);
  }
  for (const float r : out.rest_lengths) {
    if (!finite(r)) return fail(nonfinite);
  }
  return {};
}

// The object has no state, so one instance, made at the first call, serves all callers.
const Service& standard() noexcept {
  static const Standard service;
  return service;
}

}  // namespace quor_world::deformation_settle
