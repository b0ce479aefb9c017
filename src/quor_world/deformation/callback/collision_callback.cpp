/*
 * Takes a collision's contacts through reduction, preparation and impact production. calculate_in
 * does the work on buffers the caller owns, and the calculate overloads wrap it with fresh ones.
 * The preparation gets a copy of the producer's lattice to settle; if it reports an activation,
 * the settled positions and lengths go back into the producer's input before the producer runs.
 */
#include "quor_world/deformation/callback/collision_callback.hpp"

#include <algorithm>
#include <utility>
#include <vector>

#include "quor_base/result.hpp"
#include "quor_world/collision/contact_inverse.hpp"

namespace quor_world::collision_callback {

// Returns false, with out untouched, when there are no contacts or a skip flag is set. Otherwise
// it changes in as it goes, so an error from the producer can leave in and out partly updated.
Result<bool> calculate_in(Input& in, Output& out, Work& work, const deformation_settle::Service& settle_step) {
  const auto& contacts = in.producer.contacts;
  if (contacts.empty() || in.skip || in.skip_again) return false;

  std::vector<contact_reduction::Record>& records = work.records;
  // Clearing keeps the capacity, so a Work reused between calls can avoid new allocations.
  records.clear();
  records.reserve(contacts.size());
  for (const auto& c : contacts) records.push_back({c.position, c.normal, c.load, std::uint8_t{c.flipped}});
  QUOR_TRY(const auto reduced, contact_reduction::reduce(records));
  QUOR_TRY(const auto inverse, contact_inverse::calculate(in.producer.generation.pose));

  // The preparation settles the lattice as it stands; the settle's own parameters are the ones
  // the producer's relaxation settles with.
  contact_preparation::Input& preparation = in.preparation;
  auto& settle = preparation.settle;
  // Nodes and edges are refilled in the producer's order, which lets the results be matched by
  // index below.
  settle.nodes.clear();
  settle.nodes.reserve(in.producer.nodes.size());
  for (const auto& n : in.producer.nodes) settle.nodes.push_back({n.position, n.rest, n.range});
  settle.edges.assign(in.producer.edges.begin(), in.producer.edges.end());
  settle.nx = in.producer.nx;
  settle.ny = in.producer.ny;
  settle.nz = in.producer.nz;
  settle.spacing = in.producer.generation.spacing;
  settle.mode = in.producer.relaxation.settle_mode;
  settle.strain_offset = in.producer.relaxation.settle_offset;
  settle.strain_gain = in.producer.relaxation.settle_gain;
  preparation.normal = reduced.second;
  preparation.point = {reduced.first.x, reduced.first.y, reduced.first.z};
  preparation.transform = inverse.pose;
  QUOR_TRY(auto prepared, contact_preparation::calculate_in(preparation, settle_step, work.settled, work.settling));

  impact_producer::Input& producer = in.producer;
  // Without an activation the marker passes through unchanged. The reset keeps a reused out from
  // showing an earlier call's activation.
  out.activation_marker = in.activation_marker;
  out.activated = false;
  out.activation.reset();
  if (auto* activated = std::get_if<contact_preparation::Activated>(&prepared)) {
    const auto& positions = work.settled.positions;
    // The loop stops at the shorter list, so neither is indexed past its end.
    for (std::size_t i = 0; i < std::min(producer.nodes.size(), positions.size()); ++i) {
      producer.nodes[i].position = positions[i];
    }
    const auto& lengths = work.settled.rest_lengths;
    for (std::size_t i = 0; i < std::min(producer.edges.size(), lengths.size()); ++i) {
      producer.edges[i].rest_length = lengths[i];
    }
    producer.generation.change_flags.fill(1);
    out.activation_marker = 1;
    out.activated = true;
    out.activation = Activation{activated->point, activated->direction, activated->ratio, activated->ratio_again};
  }
  // The producer runs with or without an activation; only its lattice input differs.
  QUOR_TRY(impact_producer::calculate_in(producer, out.producer, work.producer));
  return true;
}

Result<std::optional<Output>> calculate(const Input& input) { return calculate(input, deformation_settle::standard()); }

Result<std::optional<Output>> calculate(const Input& in, const deformation_settle::Service& settle) {
  Input copy = in;
  // The move selects the rvalue overload; passing copy as an lvalue would call this function again
  // without end. The caller's input stays unchanged because the work is done on the copy.
  return calculate(std::move(copy), settle);
}

Result<std::optional<Output>> calculate(Input&& input) {
  return calculate(std::move(input), deformation_settle::standard());
}

Result<std::optional<Output>> calculate(Input&& in, const deformation_settle::Service& settle) {
  Output out;
  Work work;
  QUOR_TRY(const bool ran, calculate_in(in, out, work, settle));
  // An empty optional means the step was skipped, as distinct from an error.
  if (!ran) return std::optional<Output>{};
  return std::optional<Output>{std::move(out)};
}

}  // namespace quor_world::collision_callback
