/*
 * Runs the impact stages in a fixed order, each fed from the results before it: generation,
 * contact frame, body kick, deformation, then response. The sequence is written twice, once in
 * run, which builds fresh stage inputs by copying or moving, and once in calculate_in, which
 * refills the inputs kept in Work and lends them the caller's lists. Both must pass the same
 * values to the stages, so a change to one belongs in the other too. describe_response is shared
 * and has to come after the deformation, because it reads the dented positions.
 */
#include "quor_world/deformation/impact/impact_producer.hpp"

#include <type_traits>
#include <utility>

#include "quor_base/result.hpp"
#include "quor_world/core/scratch.hpp"

namespace quor_world::impact_producer {

namespace {

// The response's input but for its magnitudes: the dented nodes' positions, the generated
// records and the contacts, filled into lists that keep their room.
void describe_response(const Input& in, const impact_generation::Output& generated,
                       const deformation_impact::Output& deformed, impact_response::Input& response) {
  // This is the velocity given to generation, from before the kick.
  response.direction = in.generation.body_velocity;
  response.base = in.response.base;
  response.points.clear();
  response.points.reserve(deformed.nodes.size());
  for (const auto& n : deformed.nodes) response.points.push_back(n.position);
  response.records.clear();
  response.records.reserve(generated.records.size());
  // The push distance is left out here; it goes to the deformation, while the weight goes to the
  // response.
  for (const auto& r : generated.records) {
    response.records.push_back({r.direction, r.node, r.weight, r.node_index, r.contact_index});
  }
  response.contacts.clear();
  response.contacts.reserve(in.contacts.size());
  // The response chooses its push among the contacts' normals: a contact with the static world
  // has no other velocity, yet its normal says as well as any which way the body is pushed.
  for (const auto& c : in.contacts) {
    // Inactive contacts are copied too, since a record's contact_index and the magnitudes, one per
    // contact, count positions in the full list.
    response.contacts.push_back({c.normal, c.approach_allowance, c.load, std::uint8_t{c.active},
                                 std::uint8_t{c.flipped}});
  }
  response.depth_scale = in.response.depth_scale;
  response.push_gain = in.response.push_gain;
  response.pushed = in.response.pushed;
  response.ignore_depths = in.response.ignore_depths;
}

// The pipeline on `in`. Owned, the input's strengths, lattice and magnitudes go to the stages that
// last read them instead of copies; the contacts are read to the end and stay.
template <bool owned>
Result<Output> run(std::conditional_t<owned, Input&, const Input&> in) {
  // decltype(auto) keeps the reference, so the list is copied or moved where the stage input is
  // built and not in here.
  const auto give = [](auto& list) -> decltype(auto) {
    if constexpr (owned) {
      return std::move(list);
    } else {
      return std::as_const(list);
    }
  };
  // The contacts are copied even from an owned input because describe_response reads them at the
  // end. The nodes are converted now, before the deformation input below may take the list; a
  // weight of exactly 0 marks a node as absent.
  impact_generation::Input generation{give(in.strengths), {}, in.contacts, in.nx, in.ny, in.nz, in.generation};
  generation.nodes.reserve(in.nodes.size());
  for (const auto& n : in.nodes) generation.nodes.push_back({n.position, n.weight});
  QUOR_TRY(auto generated, impact_generation::calculate(generation));
  QUOR_TRY(const Mat4 frame, impact_generation::contact_frame(in.generation.pose, in.generation.frame_offset));

  // The generation pose replaces the body's own, so both stages work from one pose. Validation
  // comes before the check for records, so a bad body is refused even when nothing is pushed.
  impact_body::Body body = in.body;
  body.pose = in.generation.pose;
  if (const auto error = impact_body::validate(body)) return std::unexpected(*error);

  // Without records there is no kick, and the body's own state is passed through as the result.
  impact_body::Output kicked{body.angular_velocity, body.linear_velocity, body.impacts, body.carried, body.seed};
  std::vector<deformation_impact::Record> pushes;
  if (!generated.records.empty()) {
    QUOR_TRY(kicked, impact_body::calculate(body));
    pushes.reserve(generated.records.size());
    for (const auto& r : generated.records) pushes.push_back({r.direction, r.node, r.node_index, r.push});
  }

  const Relaxation& x = in.relaxation;
  // The values are matched to members by position, so their order must follow the declaration of
  // deformation_impact::Input. The deformation runs even with no pushes. Of the five change flags
  // it gets the first, which may be set on arrival as well as by damage.
  deformation_impact::Input impact{give(in.nodes),  give(in.edges),
                                   std::move(pushes), in.nx,
                                   in.ny,           in.nz,
                                   x.reference,     in.generation.spacing,
                                   x.settle_mode,   x.settle_offset,
                                   x.settle_gain,   x.displacement_threshold,
                                   1.0f,            x.step,
                                   x.damping,       x.carry,
                                   x.pass_count,    x.passes,
                                   x.clip,          generated.change_flags[0] != 0};
  QUOR_TRY(auto deformed, deformation_impact::calculate(impact));

  impact_response::Input response;
  response.magnitudes = give(in.response.magnitudes);
  describe_response(in, generated, deformed, response);
  QUOR_TRY(auto responded, impact_response::calculate(response));

  return Output{std::move(generated), kicked, std::move(deformed), std::move(responded), frame};
}

using scratch::Lent;

}  // namespace

// A failure in a later stage leaves the output mixed: finished stages hold this run's results and
// the rest what was there before.
Result<void> calculate_in(Input& in, Output& out, Work& work) {
  impact_generation::Input& generation = work.generation;
  {
    // The block ends the loans as soon as generation is done or has failed; the contacts must be
    // back in the input before describe_response reads them.
    const Lent strengths(in.strengths, generation.strengths);
    const Lent contacts(in.contacts, generation.contacts);
    generation.nx = in.nx;
    generation.ny = in.ny;
    generation.nz = in.nz;
    generation.parameters = in.generation;
    generation.nodes.clear();
    generation.nodes.reserve(in.nodes.size());
    for (const auto& n : in.nodes) generation.nodes.push_back({n.position, n.weight});
    QUOR_TRY(impact_generation::calculate_into(generation, out.generation));
  }
  const auto& generated = out.generation;
  QUOR_TRY(out.contact_frame, impact_generation::contact_frame(in.generation.pose, in.generation.frame_offset));

  impact_body::Body body = in.body;
  body.pose = in.generation.pose;
  if (const auto error = impact_body::validate(body)) return std::unexpected(*error);

  out.body = impact_body::Output{body.angular_velocity, body.linear_velocity, body.impacts, body.carried, body.seed};
  deformation_impact::Input& impact = work.impact;
  // Work outlives the run, so the last run's pushes would otherwise be applied again when this one
  // makes no records.
  impact.pushes.clear();
  if (!generated.records.empty()) {
    QUOR_TRY(out.body, impact_body::calculate(body));
    impact.pushes.reserve(generated.records.size());
    for (const auto& r : generated.records) impact.pushes.push_back({r.direction, r.node, r.node_index, r.push});
  }

  {
    const Lent nodes(in.nodes, impact.nodes);
    const Lent edges(in.edges, impact.edges);
    const Relaxation& x = in.relaxation;
    // Settings from the previous run are still in this input, so a member left unassigned here
    // would silently keep its old value.
    impact.nx = in.nx;
    impact.ny = in.ny;
    impact.nz = in.nz;
    impact.reference = x.reference;
    impact.spacing = in.generation.spacing;
    impact.settle_mode = x.settle_mode;
    impact.settle_offset = x.settle_offset;
    impact.settle_gain = x.settle_gain;
    impact.displacement_threshold = x.displacement_threshold;
    impact.over_displacement = 1.0f;
    impact.step = x.step;
    impact.damping = x.damping;
    impact.carry = x.carry;
    impact.pass_count = x.pass_count;
    impact.passes = x.passes;
    impact.clip = x.clip;
    impact.changed = generated.change_flags[0] != 0;
    // The deformation takes the lattice's nodes over as its output's rather than copying them:
    // nothing after it reads the input's.
    QUOR_TRY(deformation_impact::calculate_in_place(impact, out.deformation, work.denting));
  }
  // The dented positions must be read from the output, as the input's node list no longer holds
  // this lattice.
  const auto& deformed = out.deformation;

  impact_response::Input& response = work.response;
  // This loan lasts until the function returns, since the response is the last stage to read the
  // magnitudes.
  const Lent magnitudes(in.response.magnitudes, response.magnitudes);
  describe_response(in, generated, deformed, response);
  QUOR_TRY(impact_response::calculate_into(response, out.response));
  return {};
}

Result<Output> calculate(const Input& in) { return run<false>(in); }

// The strengths are moved out before generation checks anything, so the input is used up even when
// the run is refused.
Result<Output> calculate(Input&& in) { return run<true>(in); }

}  // namespace quor_world::impact_producer
