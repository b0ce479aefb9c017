/*
 * Moves a lattice's nodes by a set of pushes, relaxes its edges and settles the result. Both
 * public entry points into kept storage run one template, which either copies the input's nodes or
 * takes them over. The run validates first, fills the output with the unmoved state, and returns
 * early when no push would matter. Otherwise each pass applies pushes, optional clipping, edge
 * corrections to velocities, then velocities to positions. Centring and settling follow once,
 * after the last pass. The scratch carries only storage between calls, since each list is refilled
 * before it is read.
 */
#include "quor_world/deformation/impact/deformation_impact.hpp"

#include <type_traits>

#include <algorithm>
#include <cmath>
#include <optional>
#include <vector>

#include "quor_base/result.hpp"
#include "quor_world/deformation/lattice_region.hpp"
#include "quor_world/core/scratch.hpp"
#include "quor_world/core/spawn.hpp"
#include "quor_world/deformation/refined_estimate.hpp"

namespace quor_world::deformation_impact {

namespace {


// Every index and count is checked here once, so the run can index nodes by push and edge without
// further bounds tests.
Result<void> validate(const Input& in) {
  constexpr std::string_view invalid = "invalid deformation impact input";
  if (!lattice_region::counts_fit(in.nx, in.ny, in.nz)) return fail(invalid);
  if (in.nodes.size() != node_count || in.edges.size() > max_edges || in.pushes.size() > max_pushes) {
    return fail(invalid);
  }
  if (in.settle_mode > 2 || in.pass_count < 1 || in.pass_count > max_passes || in.passes > max_passes) {
    return fail(invalid);
  }
  // Written as negated comparisons so that a not-a-number, for which every comparison is false, is
  // refused too.
  if (!(in.spacing > 0.0f) || !(std::abs(in.over_displacement) <= 100.0f)) return fail(invalid);
  for (const float v : {in.spacing, in.settle_offset, in.settle_gain, in.displacement_threshold, in.over_displacement,
                        in.step, in.damping, in.carry}) {
    if (!finite(v)) return fail(invalid);
  }
  if (!finite(in.reference)) return fail(invalid);
  for (const Node& n : in.nodes) {
    if (!finite(n.position) || !finite(n.rest) || !finite(n.range) || !finite(n.weight)) return fail(invalid);
    for (std::size_t k = 0; k < 4; ++k) {
      if (n.range[k] < 0.0f) return fail(invalid);
    }
  }
  // The lattice's node count rounded up to whole groups of four, as the passes integrate it: 3 x 3
  // x 3 gives 27 nodes and 28 here. Velocities past that point may hold anything.
  const std::size_t extended = std::min<std::size_t>((std::size_t{in.nx} * in.ny * in.nz + 3) / 4 * 4, node_count);
  for (std::size_t i = 0; i < extended; ++i) {
    if (!finite(in.nodes[i].velocity)) return fail(invalid);
  }
  for (const Edge& e : in.edges) {
    if (e.first >= node_count || e.second >= node_count || !finite(e.rest_length)) return fail(invalid);
  }
  for (const Record& p : in.pushes) {
    if (p.index >= node_count || !finite(p.direction) || !finite(p.node) || !finite(p.push)) return fail(invalid);
  }
  return {};
}

float dot3(const Vec4& a, const Vec4& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }

}  // namespace

void clip(Node& n) noexcept {
  for (std::size_t k = 0; k < 4; ++k) {
    n.position[k] = std::min(std::max(n.position[k], n.rest[k] - n.range[k]), n.rest[k] + n.range[k]);
  }
}

Vec4 mean(const Vec4& sum, float count) noexcept { return sum * refined_estimate::reciprocal(count); }

Result<Output> calculate(const Input& in) {
  Output out;
  Scratch scratch;
  QUOR_TRY(calculate_into(in, out, scratch));
  return out;
}

// The run on a copy of the input's nodes or, `in_place`, on the nodes themselves, taken over as
// the output's: every read of an input node before the passes reads the same values there, and
// the one after them reads the positions kept before.
template <bool in_place>
Result<void> run(std::conditional_t<in_place, Input&, const Input&> in, Output& out, Scratch& scratch) {
  // Must come before the swap below, so that a refused input still has its own nodes.
  QUOR_TRY(validate(in));
  const std::size_t used = std::size_t{in.nx} * in.ny * in.nz;
  const std::size_t extended = std::min<std::size_t>((used + 3) / 4 * 4, node_count);

  if constexpr (in_place) {
    out.nodes.swap(in.nodes);
  } else {
    out.nodes.assign(in.nodes.begin(), in.nodes.end());
  }
  // After the swap `in.nodes` holds the output's old list, so the incoming nodes have to be read
  // through this name in both forms.
  const std::vector<Node>& given = in_place ? out.nodes : in.nodes;
  out.lengths.clear();
  out.reference = in.reference;
  out.passes = in.passes;
  out.changed = in.changed;
  out.lengths.reserve(in.edges.size());
  for (const Edge& e : in.edges) out.lengths.push_back(e.rest_length);
  if (in.pushes.empty()) return {};

  Vec4 sum{};
  std::uint32_t present = 0;
  for (std::size_t i = 0; i < used; ++i) {
    if (given[i].weight != 0.0f) {
      sum = sum + given[i].position;
      ++present;
    }
  }
  // Without a present node there is no count to divide by, so this returns before the mean is
  // taken.
  if (present == 0) {
    out.passes = in.pass_count;
    return {};
  }
  const float k = static_cast<float>(present);
  const Vec4 before_mean = mean(sum, k);

  // A node already displaced past the threshold takes its push scaled.
  const float threshold_squared = in.displacement_threshold * in.displacement_threshold;
  std::vector<float>& amounts = scratch.amounts;
  amounts.clear();
  amounts.reserve(in.pushes.size());
  bool any = false;
  // Amounts are fixed from the positions before any pass, so two pushes on one node see the same
  // displacement. With a threshold of 0.2 and a factor of 0.5, a node 0.3 from rest compares 0.09
  // with 0.04 and its push of 0.4 becomes 0.2.
  for (const Record& p : in.pushes) {
    const Node& n = given[p.index];
    const float dx = n.position.x - n.rest.x;
    const float dy = n.position.y - n.rest.y;
    const float dz = n.position.z - n.rest.z;
    float amount = p.push;
    if (dx * dx + dy * dy + dz * dz >= threshold_squared) amount *= in.over_displacement;
    amounts.push_back(amount);
    // One amount above the limit lets the whole set through, smaller ones included.
    any = any || amount > 0.001f;
  }
  if (!any) {
    out.passes = in.pass_count;
    return {};
  }

  std::vector<Node>& nodes = out.nodes;
  std::vector<Vec4>& before = scratch.before;
  if constexpr (in_place) {
    before.clear();
    before.reserve(used);
    for (std::size_t i = 0; i < used; ++i) before.push_back(nodes[i].position);
  }

  const float passes = static_cast<float>(in.pass_count);
  // Only whole groups of four edges relax.
  const std::size_t relaxed = in.edges.size() / 4 * 4;
  for (std::uint32_t i = 1; i <= in.pass_count; ++i) {
    // The factor 1 - c / passes equals i / pass_count, so the last pass asks for all that remains.
    // An amount of 0.4 over four passes, with nothing else moving the node, moves it 0.1, 0.15,
    // 0.1125 and 0.0375.
    const float c = static_cast<float>(in.pass_count - i);
    for (std::size_t j = 0; j < in.pushes.size(); ++j) {
      const Record& p = in.pushes[j];
      Node& n = nodes[p.index];
      const float achieved = dot3(p.direction, n.position - p.node);
      // Progress is measured from the position recorded with the push, so motion from edges and
      // other pushes counts towards it. The minimum caps a step at the full amount when the node
      // lies behind that position, and a node already past its goal is not drawn back.
      const float move = std::min(amounts[j], (amounts[j] - achieved) * (1.0f - c / passes));
      if (move > 0.0f) n.position = n.position + p.direction * move;
    }
    // Clipping follows the pushes but precedes the integration, which can carry a node out of its
    // range again within the same pass.
    if (in.clip) {
      for (std::size_t n = 0; n < used; ++n) clip(nodes[n]);
    }
    // Positions stay fixed during this loop and only velocities gather corrections, so each edge
    // sees the same geometry whatever its place in the list. Eleven edges relax as eight.
    for (std::size_t e = 0; e < relaxed; ++e) {
      const Edge& edge = in.edges[e];
      const Vec4 d = nodes[edge.second].position - nodes[edge.first].position;
      const float squared = d.x * d.x + d.y * d.y + d.z * d.z;
      // Two nodes at one place (the closing edges join a node to itself) have no direction to
      // pull along; the estimates would turn 0 × ∞ into a not-a-number.
      if (squared == 0.0f) continue;
      // Here r serves as one over the length and len as the length. For d = (2, 0, 0) and a rest
      // length of 1, r is about 0.5 and the correction about -1 in x, which draws the two nodes
      // together.
      const float r = spawn::reference_seed(0, squared);
      const float len = spawn::reference_seed(1, r);
      const Vec4 correction = d * (edge.rest_length - len) * r;
      nodes[edge.first].velocity = nodes[edge.first].velocity - correction;
      nodes[edge.second].velocity = nodes[edge.second].velocity + correction;
    }
    for (std::size_t n = 0; n < extended; ++n) {
      Node& node = nodes[n];
      node.position.x += node.velocity.x * in.step;
      node.position.y += node.velocity.y * in.step;
      node.position.z += node.velocity.z * in.step;
      node.velocity = node.velocity * in.damping;
    }
  }

  // Keep the lattice's centre: what the pushes moved as a whole goes to the reference point.
  Vec4 after{};
  // Runs before the centring, so the carried velocity includes the motion common to all nodes. It
  // replaces what the passes left in a present node; an absent node keeps its own.
  for (std::size_t i = 0; i < used; ++i) {
    if (nodes[i].weight != 0.0f) {
      const Vec4& was = in_place ? before[i] : in.nodes[i].position;
      nodes[i].velocity = (nodes[i].position - was) * in.carry;
      after = after + nodes[i].position;
    }
  }
  // One of eight nodes pushed 0.4 along -z gives a mean shift of -0.05, so every lattice node and
  // the reference gain 0.05. The same count k serves both means because no pass changes a weight.
  const Vec4 moved = mean(after, k) - before_mean;
  for (std::size_t i = 0; i < used; ++i) {
    nodes[i].position.x -= moved.x;
    nodes[i].position.y -= moved.y;
    nodes[i].position.z -= moved.z;
  }
  out.reference.x -= moved.x;
  out.reference.y -= moved.y;
  out.reference.z -= moved.z;

  deformation_settle::Input& settle = scratch.settle;
  settle.nodes.clear();
  settle.nodes.reserve(node_count);
  for (const Node& n : nodes) settle.nodes.push_back({n.position, n.rest, n.range});
  // In place the input's edges are lent to the settle for its call rather than copied.
  if constexpr (!in_place) settle.edges.assign(in.edges.begin(), in.edges.end());
  settle.nx = in.nx;
  settle.ny = in.ny;
  settle.nz = in.nz;
  settle.spacing = in.spacing;
  settle.mode = in.settle_mode;
  settle.strain_offset = in.settle_offset;
  settle.strain_gain = in.settle_gain;
  deformation_settle::Output& settled = scratch.settled;
  {
    // The loan is scoped to this block, so it also ends when the settle fails and the function
    // returns early.
    std::optional<quor_world::scratch::Lent<std::vector<Edge>>> lent;
    if constexpr (in_place) lent.emplace(in.edges, settle.edges);
    QUOR_TRY(deformation_settle::calculate_into(settle, settled, scratch.settling));
  }
  for (std::size_t i = 0; i < std::min(nodes.size(), settled.positions.size()); ++i) {
    nodes[i].position = settled.positions[i];
  }
  // The settled lengths become the output's; the output's old list is the next settle's room.
  out.lengths.swap(settled.rest_lengths);
  // Zero passes with the changed mark set tells a dent from the early returns, which leave the
  // mark as given.
  out.changed = true;
  out.passes = 0;

  // This check comes after the output is filled, so a failure here leaves `out` overwritten and,
  // in place, the input's nodes already taken.
  bool ok = finite(out.reference);
  for (std::size_t n = 0; n < extended; ++n) ok = ok && finite(nodes[n].velocity);
  if (!ok) return fail("nonfinite deformation impact output");
  return {};
}

Result<void> calculate_into(const Input& in, Output& out, Scratch& scratch) { return run<false>(in, out, scratch); }

Result<void> calculate_in_place(Input& in, Output& out, Scratch& scratch) { return run<true>(in, out, scratch); }

}  // namespace quor_world::deformation_impact
