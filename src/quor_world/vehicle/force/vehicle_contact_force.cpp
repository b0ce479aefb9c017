/*
 * Turns a wheel's 1-based token into its table entry, token 3 reading table[2], and a failed entry
 * into an error.
 */
#include "quor_world/vehicle/force/vehicle_contact_force.hpp"

namespace quor_world::vehicle_contact_force {

Result<Entry> apply(std::uint32_t token, Table table) {
  if (token == 0) return Entry{};
  if (token > table.size()) return fail("unknown source mechanics token");
  const Entry& entry = table[token - 1];
  if (entry.kind == failed) return fail(entry.message);
  return entry;
}

}  // namespace quor_world::vehicle_contact_force
