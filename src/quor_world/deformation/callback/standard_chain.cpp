/*
 * Builds the input of the collision callback from the handed contacts, nodes, edges and words and
 * from the record's limit block, runs it and writes the outcome to a report. Standard::run lends
 * run_into a fresh work area; a caller that keeps its own lets lists be reused between calls.
 * Responses start as the contacts' own loads and are replaced once the callback has run, while an
 * impact and a deformation are added when it made generation records or was activated.
 */
#include "quor_world/deformation/callback/standard_chain.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <utility>

#include "quor_base/result.hpp"
#include "quor_world/deformation/callback/collision_callback.hpp"

namespace quor_world::standard_chain {

namespace {

namespace dcs = deformation_callback_state;
using dcs::HandedWord;

// A handed word by its byte offset; 0 when it was not handed (the offsets used here always are).
std::uint32_t word_at(const std::vector<HandedWord>& words, std::uint32_t byte) {
  const auto it = std::find_if(words.begin(), words.end(), [&](const HandedWord& w) { return w.byte == byte; });
  return it == words.end() ? 0u : it->value;
}
float value_at(const std::vector<HandedWord>& words, std::uint32_t byte) {
  return std::bit_cast<float>(word_at(words, byte));
}
Vec4 vector_at(const std::vector<HandedWord>& words, std::uint32_t byte) {
  return {value_at(words, byte), value_at(words, byte + 4), value_at(words, byte + 8), value_at(words, byte + 12)};
}
Vec4 node_vector(std::span<const std::uint32_t, dcs::node_values> node, std::size_t at) {
  // Counts in words, not in bytes as vector_at does, and at + 3 must stay inside the node.
  return {std::bit_cast<float>(node[at]), std::bit_cast<float>(node[at + 1]), std::bit_cast<float>(node[at + 2]),
          std::bit_cast<float>(node[at + 3])};
}

// The limit block's words are the parameter record's values from its fifth byte on.
float limit_value(const registration_parameters::Blocks& b, std::uint32_t record_offset) {
  // Takes an offset of 4 or more in steps of 4: offset 8 is word (8 - 4) / 4 = 1. Below 4 the
  // unsigned subtraction wraps far past the block.
  return std::bit_cast<float>(b.limit[(record_offset - 4) / 4]);
}
// A parameter that must be above 0 for the stage that reads it: its magnitude, or 1 for none.
float above_zero(float v) { return std::isfinite(v) && v != 0.0f ? std::fabs(v) : 1.0f; }

// Image and body words the chain reads (byte offsets, as handed).
constexpr std::uint32_t node_counts_byte = 50964;
// The three words after the spacing, up to the origin at 50992, are read with it as the lattice
// scalars.
constexpr std::uint32_t spacing_byte = 50976;
constexpr std::uint32_t origin_byte = 50992;
constexpr std::uint32_t travel_byte = 2848;
constexpr std::uint32_t frame_offset_byte = 5680;
constexpr std::uint32_t quarter_strain_byte = 51124;
constexpr std::uint32_t strain_ring_byte = 51140;
constexpr std::uint32_t state_byte = 51184;
constexpr std::uint32_t state_flag_byte = 51188;
constexpr std::uint32_t marker_byte = 51072;
constexpr std::uint32_t lattice_word_byte = 51024;
constexpr std::uint32_t pair_byte = 688;
constexpr std::uint32_t last_byte = 736;
constexpr std::uint32_t body_pose_byte = 464;  // the body's own origin frame, four rows
constexpr std::uint32_t body_angular_byte = 528;
constexpr std::uint32_t body_linear_byte = 544;
constexpr std::uint32_t body_centre_byte = 448;
constexpr std::uint32_t body_mass_byte = 1008;

// The callback's input as a fresh one has it, but for the room of its lists, which is kept.
void renew(collision_callback::Input& cb) {
  // Swapping hands the old buffers to the fresh input and clear() keeps their capacity; every
  // field not swapped here falls back to its default when fresh is moved in.
  collision_callback::Input fresh;
  auto& p = fresh.producer;
  p.contacts.swap(cb.producer.contacts);
  p.strengths.swap(cb.producer.strengths);
  p.nodes.swap(cb.producer.nodes);
  p.edges.swap(cb.producer.edges);
  p.contacts.clear();
  p.strengths.clear();
  p.nodes.clear();
  p.edges.clear();
  // The list is carried over when there is one, leaving the optional engaged but empty.
  if (cb.producer.response.magnitudes) {
    p.response.magnitudes.emplace().swap(*cb.producer.response.magnitudes);
    p.response.magnitudes->clear();
  }
  auto& settle = fresh.preparation.settle;
  settle.nodes.swap(cb.preparation.settle.nodes);
  settle.edges.swap(cb.preparation.settle.edges);
  settle.nodes.clear();
  settle.edges.clear();
  cb = std::move(fresh);
}

}  // namespace

Result<dcs::Report> Standard::run(const dcs::CallbackInput& in) const {
  dcs::Report report;
  dcs::ChainWork work;
  QUOR_TRY(run_into(in, report, work));
  return report;
}

Result<void> Standard::run_into(const dcs::CallbackInput& in, dcs::Report& report, dcs::ChainWork& work) const {
  const auto& b = blocks_;
  // A deformation's lists wait in the work area while the report has none.
  if (report.deformation) {
    work.spare = std::move(*report.deformation);
    // A moved-from optional still holds a value, so it has to be reset by hand.
    report.deformation.reset();
  }
  report.impact.reset();
  // The record's sixth value onward switches the chain: 0 leaves every contact to the solver.
  if (!report.responses) report.responses.emplace();
  // The loads are in the report before the chain can stop or fail, so a return ahead of the
  // callback's results leaves each contact its own load.
  report.responses->assign(in.contacts.size(), 0.0f);
  for (std::size_t i = 0; i < in.contacts.size(); ++i) report.responses->at(i) = in.contacts[i].load;
  // Word (96 - 4) / 4 = 23, compared as raw bits.
  if (b.limit[(96 - 4) / 4] == 0) return {};

  collision_callback::Input& cb = work.callback;
  renew(cb);
  auto& p = cb.producer;
  p.contacts.assign(in.contacts.begin(), in.contacts.end());
  const float own_resistance = above_zero(limit_value(b, 8));
  for (auto& c : p.contacts) {
    c.first_resistance = own_resistance;
    // Kind 1 gets the owner's own resistance on its second side as well; any other kind gets 0.
    c.second_resistance = c.kind == 1 ? own_resistance : 0.0f;
  }
  p.strengths.assign(in.node_bytes.begin(), in.node_bytes.end());
  p.nodes.reserve(in.nodes.size());
  for (std::size_t k = 0; k < in.nodes.size(); ++k) {
    const auto n = in.nodes[k];
    deformation_impact::Node node;
    node.position = node_vector(n, 0);
    node.rest = node_vector(n, 4);
    const Vec4 c = node_vector(n, 8);
    // Signs are dropped, so a handed -0.2 and 0.2 give the same range.
    node.range = {std::fabs(c.x), std::fabs(c.y), std::fabs(c.z), 0.0f};
    node.velocity = node_vector(n, 12);
    node.weight = std::bit_cast<float>(n[16]);
    p.nodes.push_back(node);
  }
  p.edges.reserve(in.edges.size());
  for (std::size_t i = 0; i < in.edges.size(); ++i) {
    const dcs::Edge e = in.edges[i];
    p.edges.push_back({e.first, e.second, e.rest});
  }
  p.nx = word_at(in.image_words, node_counts_byte);
  p.ny = word_at(in.image_words, node_counts_byte + 4);
  p.nz = word_at(in.image_words, node_counts_byte + 8);

  auto& g = p.generation;
  g.spacing = value_at(in.image_words, spacing_byte);
  g.time_bound = limit_value(b, 4);
  g.zone_demand = limit_value(b, 8);
  g.world_resistance = above_zero(limit_value(b, 12));
  g.sharing = limit_value(b, 16);
  g.damage_radius = limit_value(b, 20);
  g.push_radius = above_zero(limit_value(b, 28));
  g.falloff = above_zero(limit_value(b, 32));
  g.damage_speed_threshold = limit_value(b, 36);
  g.damage_scale = limit_value(b, 40);
  // Keeps the fractional part: 2.25 gives 0.25, -0.25 gives 0.75 and a whole 1.0 gives 0, not 1.
  g.normal_retention = std::clamp(limit_value(b, 44) - std::floor(limit_value(b, 44)), 0.0f, 1.0f);
  g.origin = vector_at(in.image_words, origin_byte);
  for (std::uint32_t r = 0; r < 4; ++r) g.pose[r] = vector_at(in.body_words, body_pose_byte + 16 * r);
  g.frame_offset = vector_at(in.image_words, frame_offset_byte);
  g.frame_offset.w = 0.0f;
  g.travel = vector_at(in.image_words, travel_byte);
  g.body_velocity = vector_at(in.body_words, body_linear_byte);
  // The handed strain is added to 1, so 0 leaves the factor at 1 and 0.2 makes it 1.2.
  for (std::size_t i = 0; i < 4; ++i) g.quadrant_factors[i] = 1.0f + value_at(in.image_words, quarter_strain_byte + 4 * i);
  // No zone holds a contact back unless the record gives it a limit.
  g.zone_limits.fill(limit_value(b, 24));

  auto& body = p.body;
  // Taken from the generation settings, which must be filled by now.
  body.pose = g.pose;
  body.angular_velocity = vector_at(in.body_words, body_angular_byte);
  body.linear_velocity = g.body_velocity;
  body.centre_of_mass = vector_at(in.body_words, body_centre_byte);
  // The centre of mass stands in for the contact point, whatever the contacts are.
  body.contact_point = body.centre_of_mass;
  body.local_axis = {0.0f, 1.0f, 0.0f, 0.0f};
  for (std::size_t i = 0; i < 10; ++i) body.impacts[i] = value_at(in.image_words, strain_ring_byte + 4 * i);
  body.mass = above_zero(value_at(in.body_words, body_mass_byte));
  body.gain = 0.0f;
  body.span = above_zero(limit_value(b, 48));
  body.threshold = limit_value(b, 52);
  body.speed_limit = limit_value(b, 24);
  // The seed after the run goes back out as the deformation's generator.
  body.seed = in.generator;

  auto& r = p.relaxation;
  r.reference = g.origin;
  r.settle_offset = limit_value(b, 56);
  r.settle_gain = limit_value(b, 60);
  r.displacement_threshold = std::fabs(limit_value(b, 64));
  r.step = std::clamp(limit_value(b, 68) - std::floor(limit_value(b, 68)), 0.0f, 1.0f);
  r.damping = std::clamp(limit_value(b, 72) - std::floor(limit_value(b, 72)), 0.0f, 1.0f);
  r.carry = 0.0f;
  r.pass_count = 1;
  r.clip = true;

  auto& resp = p.response;
  if (!resp.magnitudes) resp.magnitudes.emplace();
  resp.magnitudes->assign(report.responses->begin(), report.responses->end());
  resp.depth_scale = limit_value(b, 76);
  resp.push_gain = limit_value(b, 80);

  auto& prep = cb.preparation;
  Vec4 relative = g.body_velocity;
  // The first contact alone decides the relative velocity. With a kind 1 contact, a body at 10 and
  // the other at 4 along x meet at 6; otherwise the body's own velocity is used.
  if (!in.contacts.empty() && in.contacts[0].kind == 1) relative = relative - in.contacts[0].other_velocity;
  relative.w = 0.0f;
  prep.velocity = relative;
  prep.impact_speed = std::sqrt(relative.x * relative.x + relative.y * relative.y + relative.z * relative.z);
  // The curve is the words at offsets 32 to 92, as they stand. The settings around it read those
  // same words one by one, some through above_zero or as a fraction, so a change to one of them
  // also moves a curve point.
  for (std::size_t i = 0; i < 16; ++i) prep.speed_curve[i] = limit_value(b, 32 + 4 * static_cast<std::uint32_t>(i));
  prep.factor_a = body.mass;
  prep.factor_b = above_zero(limit_value(b, 84));
  prep.factor_c = above_zero(limit_value(b, 88));
  prep.divisor = above_zero(limit_value(b, 92));
  prep.curve_gain = 1.0f;

  // A callback that did not run leaves the loads as responses and adds no impact or deformation;
  // one that ran without magnitudes gives zeros instead.
  QUOR_TRY(const bool ran, collision_callback::calculate_in(cb, work.called, work.calling));
  if (!ran) return {};
  const auto& out = work.called;
  if (out.producer.response.magnitudes) {
    report.responses->assign(out.producer.response.magnitudes->begin(), out.producer.response.magnitudes->end());
  } else {
    report.responses->assign(in.contacts.size(), 0.0f);
  }
  if (out.producer.generation.records.empty() && !out.activated) return {};

  dcs::Impact impact;
  impact.value = static_cast<std::uint32_t>(out.producer.generation.records.size());
  const Vec4 push = out.producer.response.push;
  // Floats are stored by their bit patterns, so a reader has to cast them back rather than convert
  // them.
  impact.words = {std::bit_cast<std::uint32_t>(push.x), std::bit_cast<std::uint32_t>(push.y),
                  std::bit_cast<std::uint32_t>(push.z), std::bit_cast<std::uint32_t>(push.w),
                  std::bit_cast<std::uint32_t>(out.producer.generation.timing), in.owner,
                  static_cast<std::uint32_t>(in.contacts.size()), out.producer.response.pushed};
  report.impact = impact;

  // Takes the spare lists back for their room. They may still hold an earlier deformation, hence
  // the clearing.
  dcs::Deformation& d = report.deformation.emplace(std::move(work.spare));
  d.nodes.clear();
  d.edge_rest.clear();
  const auto& strengths = out.producer.generation.strengths;
  // Zeroed first, so a shorter input leaves 0 in the tail; a longer one is cut at the array's
  // size.
  d.node_bytes.fill(0);
  std::copy_n(in.node_bytes.begin(), std::min(in.node_bytes.size(), d.node_bytes.size()), d.node_bytes.begin());
  (void)strengths;
  d.state = std::bit_cast<std::int32_t>(word_at(in.image_words, state_byte));
  d.state_byte = static_cast<std::uint8_t>(word_at(in.image_words, state_flag_byte));
  d.word = word_at(in.image_words, marker_byte);
  // The nodes move; their second vectors belong to settling and stay as they were.
  const auto& moved = out.producer.deformation.nodes;
  d.nodes.reserve(std::min(moved.size(), in.nodes.size()));
  d.edge_rest.reserve(in.edges.size());
  // Stops at the shorter list, as both are indexed by k.
  for (std::size_t k = 0; k < std::min(moved.size(), in.nodes.size()); ++k) {
    d.nodes.push_back({moved[k].position, node_vector(in.nodes[k], 12)});
  }
  for (std::size_t i = 0; i < in.edges.size(); ++i) d.edge_rest.push_back(in.edges[i].rest);
  for (std::uint32_t i = 0; i < 4; ++i) d.lattice_scalars[i] = word_at(in.image_words, spacing_byte + 4 * i);
  d.lattice_word = word_at(in.image_words, lattice_word_byte);
  // The low 8 bits of the state: 0x102 gives 2.
  d.state_low = static_cast<std::uint8_t>(d.state);
  d.pair = {word_at(in.image_words, pair_byte), word_at(in.image_words, pair_byte + 4)};
  d.last = word_at(in.image_words, last_byte);
  d.count = out.producer.generation.records.size();
  d.generator = out.producer.body.seed;
  return {};
}

}  // namespace quor_world::standard_chain
