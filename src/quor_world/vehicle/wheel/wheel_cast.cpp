#include "quor_world/vehicle/wheel/wheel_cast.hpp"

#include "quor_base/result.hpp"
#include "quor_formats/collision/surface.hpp"

namespace quor_world::wheel_cast {

Result<Slot> TrackCast::cast(std::size_t wheel, const contact_ray::Segment& segment) {
  candidate_grid::Reuse fresh;
  candidate_grid::Reuse& reuse = memory_ != nullptr && wheel < memory_->size() ? (*memory_)[wheel] : fresh;
  QUOR_TRY(const packed_world::QueryResult hit,
           packed_world::query_sequential(grid_, shapes_.size(), shapes_, segment.start, segment.end, hint_, reuse));
  Slot slot;
  slot.present = true;
  if (!hit.found) return slot;
  const std::optional<std::size_t> index = quor_formats::surface::packed_index(surfaces_.codes, hit.material);
  if (!index || *index >= surfaces_.entries.size()) return fail("surface table absent");
  const contact_material::Mechanics& mechanics = surfaces_.entries[*index];
  if (mechanics.kind == contact_material::no_mechanics) return fail("missing source mechanics");
  slot.outcome = Outcome::hit;
  slot.normal = hit.normal;
  slot.fraction = hit.fraction;
  slot.mechanics = mechanics;
  slot.entry = static_cast<std::uint32_t>(*index + 1);
  // Shape list entry 0 is the car body and entry k the wheel contact shape of track part k, so
  // the 1-based token of part k is k + 1.
  slot.shape_token = hit.shape + 1;
  return slot;
}

}  // namespace quor_world::wheel_cast
