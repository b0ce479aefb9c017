/*
 * Works out every offset by arithmetic before writing a byte, then appends the data in one forward
 * pass, so the table can point at instances and names that follow it. The three writing loops must
 * visit the prototypes in the same order, because only position ties a table entry to its
 * instances and name.
 */
#include "quor_fixtures/scene/tree_placements_writer.hpp"

#include <cmath>

#include "quor_fixtures/core/bytes.hpp"

namespace quor_fixtures::tree_placements {

std::vector<std::uint8_t> write(const File& file) {
  // These sizes must match what the loops emit: six floats and three integers make the 36-byte
  // header.
  constexpr std::uint32_t header = 36;
  constexpr std::uint32_t entry = 48;
  constexpr std::uint32_t instance = 52;
  std::uint32_t total = 0;
  for (const Prototype& p : file.prototypes) total += static_cast<std::uint32_t>(p.instances.size());
  const auto count = static_cast<std::uint32_t>(file.prototypes.size());
  // Two prototypes with three instances in all put the instances at 36 + 48 * 2 = 132 and the
  // first name at 132 + 52 * 3 = 288.
  const std::uint32_t instances_at = header + entry * count;
  std::uint32_t name_at = instances_at + instance * total;

  ByteWriter out;
  for (const float b : file.bounds) out.f32_le(b);
  out.u32_le(total).u32_le(header).u32_le(count);
  std::uint32_t first = 0;
  for (const Prototype& p : file.prototypes) {
    const auto n = static_cast<std::uint32_t>(p.instances.size());
    out.u32_le(name_at);
    for (const float b : p.bounds) out.f32_le(b);
    out.u32_le(n).u32_le(first).u32_le(instances_at + instance * first).u32_le(n).u32_le(p.value);
    first += n;
    // The extra byte is the zero written after each name.
    name_at += static_cast<std::uint32_t>(p.name.size()) + 1;
  }
  for (const Prototype& p : file.prototypes) {
    for (const Instance& i : p.instances) {
      for (const float f : i.floats) out.f32_le(f);
      out.f32_le(i.value);
    }
  }
  for (const Prototype& p : file.prototypes) out.text(p.name).u8(0);
  return std::move(out).take();
}

Instance placed(float x, float y, float z, float yaw, float value) {
  const float c = std::cos(yaw);
  const float s = std::sin(yaw);
  return {{c, 0.0f, -s, 0.0f, 1.0f, 0.0f, s, 0.0f, c, x, y, z}, value};
}

}  // namespace quor_fixtures::tree_placements
