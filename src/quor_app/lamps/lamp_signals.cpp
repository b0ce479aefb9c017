/*
 * Looks up a part's lamp receipt across the packages, turns a receipt into the receiver a spawned
 * part carries, and counts receivers in a world resource.
 */
#include "quor_app/lamps/lamp_signals.hpp"

#include "quor_engine/ecs/world.hpp"

namespace quor_app::lamp_signals {

lamp_association::Lookup<lamp_association::Receipt> receipt_in(std::span<const lamp_association::Package> packages,
                                                               const lamp_association::PartView& part) {
  for (const lamp_association::Package& package : packages) {
    auto found = package.receipt(part);
    // An error ends the search just as a receipt does; only an empty answer passes on to the next
    // package.
    if (!found || *found) return found;
  }
  return std::nullopt;
}

namespace runtime {

Receiver Receiver::from_receipt(const lamp_association::Receipt& receipt) {
  return Receiver{receipt.key(), receipt.texture_key, receipt.section.lamp, receipt.section.role, receipt.section.slot};
}

}  // namespace runtime

namespace audit {

std::size_t spawned(quor_engine::ecs::World& world) {
  world.insert_resource_if_absent<Audit>();
  // Incremented before it is returned, so the first call gives 1.
  return ++world.resource_mut<Audit>()->spawned;
}

}  // namespace audit

}  // namespace quor_app::lamp_signals
