#include "quor_world/deformation/impact/impact_producer.hpp"

#include <type_traits>
#include <utility>

#include "quor_base/result.hpp"

namespace quor_world::impact_producer {

namespace {

// The pipeline on `in`. Owned, the input's strengths, lattice and magnitudes go to the stages that
// last read them instead of copies; the contacts are read to the end and stay.
template <bool owned>
Result<Output> run(std::conditional_t<owned, Input&, const Input&> in) {
  const auto give = [](auto& list) -> decltype(auto) {
    if constexpr (owned) {
      return std::move(list);
    } else {
      return std::as_const(list);
    }
  };
  impact_generation::Input generation{give(in.strengths), {}, in.contacts, in.nx, in.ny, in.nz, in.generation};
  generation.nodes.reserve(in.nodes.size());
  for (const auto& n : in.nodes) generation.nodes.push_back({n.position, n.weight});
  QUOR_TRY(auto generated, impact_generation::calculate(generation));
  QUOR_TRY(const Mat4 frame, impact_generation::contact_frame(in.generation.pose, in.generation.frame_offset));

  impact_body::Body body = in.body;
  body.pose = in.generation.pose;
  if (const auto error = impact_body::validate(body)) return std::unexpected(*error);

  impact_body::Output kicked{body.angular_velocity, body.linear_velocity, body.impacts, body.carried, body.seed};
  std::vector<deformation_impact::Record> pushes;
  if (!generated.records.empty()) {
    QUOR_TRY(kicked, impact_body::calculate(body));
    pushes.reserve(generated.records.size());
    for (const auto& r : generated.records) pushes.push_back({r.direction, r.node, r.node_index, r.push});
  }

  const Relaxation& x = in.relaxation;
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
  response.direction = in.generation.body_velocity;
  response.base = in.response.base;
  response.points.reserve(deformed.nodes.size());
  for (const auto& n : deformed.nodes) response.points.push_back(n.position);
  response.records.reserve(generated.records.size());
  for (const auto& r : generated.records) {
    response.records.push_back({r.direction, r.node, r.weight, r.node_index, r.contact_index});
  }
  response.contacts.reserve(in.contacts.size());
  // The response chooses its push among the contacts' normals: a contact with the static world
  // has no other velocity, yet its normal says as well as any which way the body is pushed.
  for (const auto& c : in.contacts) {
    response.contacts.push_back({c.normal, c.approach_allowance, c.load, std::uint8_t{c.active},
                                 std::uint8_t{c.flipped}});
  }
  response.depth_scale = in.response.depth_scale;
  response.push_gain = in.response.push_gain;
  response.pushed = in.response.pushed;
  response.ignore_depths = in.response.ignore_depths;
  QUOR_TRY(auto responded, impact_response::calculate(response));

  return Output{std::move(generated), kicked, std::move(deformed), std::move(responded), frame};
}

}  // namespace

Result<Output> calculate(const Input& in) { return run<false>(in); }

Result<Output> calculate(Input&& in) { return run<true>(in); }

}  // namespace quor_world::impact_producer
