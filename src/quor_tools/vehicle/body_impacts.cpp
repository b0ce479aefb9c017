/*
 * Turns solver contact records into a list of impacts seen from one body, then gives the push
 * direction of an impact and its form for the damage model. Both ways of collecting, over all
 * records or over chosen indices, run the same loop and differ only in how a loop position maps to
 * a record index. The normal is stored as the record has it, and the side flag kept beside it lets
 * the direction be worked out later.
 */
#include "quor_tools/vehicle/body_impacts.hpp"

#include "quor_world/step/contact_record.hpp"

namespace quor_tools::body_impacts {

namespace cr = quor_world::contact_record;
using quor_world::word_record::get;

std::vector<Impact> collect(std::span<const quor_world::contact_groups::ContactRecord> records, std::uint32_t body) {
  std::vector<Impact> out;
  collect_into(records, body, out);
  return out;
}

namespace {

// The impacts among the records at the indices `index(0)` to `index(count - 1)`, in that order.
template <class Index>
void collect_at(std::span<const quor_world::contact_groups::ContactRecord> records, std::size_t count, Index index,
                std::uint32_t body, std::vector<Impact>& out) {
  // Old entries go but the vector keeps its capacity, so a caller that reuses it avoids most
  // allocations.
  out.clear();
  for (std::size_t at = 0; at < count; ++at) {
    const std::size_t k = index(at);
    const auto& r = records[k];
    const bool first = get(r, cr::shape_a) == body;
    const bool second = get(r, cr::shape_b) == body;
    // Equal flags mean the body is on neither side or on both, and neither case is an impact. Past
    // this line exactly one is true, so `first` alone decides the side.
    if (first == second) continue;
    Impact impact;
    impact.record = k;
    impact.point = get(r, cr::point);
    impact.normal = get(r, cr::normal);
    impact.strength = get(r, cr::impulse);
    // The record's two per-side words, side A's first: the body's own side picks its value.
    impact.party = first ? get(r, cr::depth) : get(r, cr::limit);
    impact.second = second;
    impact.other = first ? get(r, cr::shape_b) : get(r, cr::shape_a);
    out.push_back(impact);
  }
}

}  // namespace

void collect_into(std::span<const quor_world::contact_groups::ContactRecord> records, std::uint32_t body,
                  std::vector<Impact>& out) {
  collect_at(records, records.size(), [](std::size_t k) { return k; }, body, out);
}

// Indices are used as given: each must be below records.size(), and a repeated index yields a
// repeated impact.
void collect_into(std::span<const quor_world::contact_groups::ContactRecord> records,
                  std::span<const std::uint32_t> indices, std::uint32_t body, std::vector<Impact>& out) {
  collect_at(records, indices.size(), [&](std::size_t at) { return static_cast<std::size_t>(indices[at]); }, body,
             out);
}

// For a stored normal of (0, 0, -1), side A is pushed along -z and side B along +z.
quor_world::Vec4 push(const Impact& impact) { return impact.second ? -impact.normal : impact.normal; }

quor_world::body_impact::Impact world_impact(const Impact& impact, float delta) {
  quor_world::body_impact::Impact out;
  out.point = impact.point;
  // This is the record's own normal, not the result of push(), so it is the same for both sides.
  out.vector = impact.normal;
  out.strength = impact.strength;
  out.spread = delta;
  out.first_tag = 0;
  // The tag carries the float's bit pattern, not its value converted to an integer.
  out.second_tag = quor_world::bits(impact.party);
  return out;
}

}  // namespace quor_tools::body_impacts
