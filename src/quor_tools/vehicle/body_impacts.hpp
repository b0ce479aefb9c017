#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "quor_world/damage/body_impact.hpp"
#include "quor_world/step/contact_groups.hpp"

// The impacts a body takes from the solver's contact records of one tick: one per record that
// has the body on exactly one side.
namespace quor_tools::body_impacts {

struct Impact {
  std::size_t record = 0;     // index into the contact list
  quor_world::Vec4 point{};   // world
  quor_world::Vec4 normal{};  // from side B towards side A
  float strength = 0.0f;      // the applied normal impulse (the record's links are no strengths)
  float party = 0.0f;         // the body's own side's value: word 12 for side A, word 13 for side B
  bool second = false;        // the body is side B
  std::uint32_t other = 0;    // the other side's body id
};

// The impacts of the body with 1-based id `body` (the record's shape ids), in record order.
std::vector<Impact> collect(std::span<const quor_world::contact_groups::ContactRecord> records, std::uint32_t body);
// The same into `out`, emptied first, for a caller that keeps the list from call to call.
void collect_into(std::span<const quor_world::contact_groups::ContactRecord> records, std::uint32_t body,
                  std::vector<Impact>& out);
// The same looking only at the records at `indices`, in their order (each impact still names its
// index in `records`): for a caller that knows every record naming the body is among them, the
// impacts of the whole list.
void collect_into(std::span<const quor_world::contact_groups::ContactRecord> records,
                  std::span<const std::uint32_t> indices, std::uint32_t body, std::vector<Impact>& out);

// The direction the impact pushes its body: a record's normal points from side B towards side A,
// so side A is pushed along it and side B, the second car of a car pair, against it. The hit
// zones of the body are judged by this direction, whichever side of the record the body is on.
quor_world::Vec4 push(const Impact& impact);

// The impact as the body impact model takes it, spread over one step of `delta` seconds.
quor_world::body_impact::Impact world_impact(const Impact& impact, float delta);

}  // namespace quor_tools::body_impacts
