/*
 * Lays out the ornaments file in two passes: the first adds up the counts so that the offsets are
 * known, the second writes header, table, instances and names in one forward run. No offset is
 * patched afterwards, so the size constants must match what is written.
 */
#include "quor_fixtures/scene/ornaments_writer.hpp"

#include "quor_fixtures/core/bytes.hpp"

namespace quor_fixtures::ornaments {

std::vector<std::uint8_t> write(const File& file) {
  // Sizes in bytes: header 4 + 24 + 12, table entry 4 + 24 + 24, instance 12 floats and 2
  // integers. A field added to any of them needs its constant changed too.
  constexpr std::uint32_t header = 40;
  constexpr std::uint32_t entry = 52;
  constexpr std::uint32_t instance = 56;
  std::uint32_t total = 0;
  std::uint32_t stored = 0;
  for (const Prototype& p : file.prototypes) {
    const auto n = static_cast<std::uint32_t>(p.instances.size());
    total += p.reserved.value_or(n);
    stored += n;
  }
  const auto count = static_cast<std::uint32_t>(file.prototypes.size());
  const std::uint32_t instances_at = header + entry * count;
  std::uint32_t name_at = instances_at + instance * stored;

  ByteWriter out;
  out.u32_le(0);
  for (const float b : file.bounds) out.f32_le(b);
  out.u32_le(total).u32_le(header).u32_le(count);
  std::uint32_t first = 0;
  std::uint32_t at = instances_at;
  for (const Prototype& p : file.prototypes) {
    const auto n = static_cast<std::uint32_t>(p.instances.size());
    const std::uint32_t reserved = p.reserved.value_or(n);
    out.u32_le(name_at);
    for (const float b : p.bounds) out.f32_le(b);
    out.u32_le(reserved).u32_le(first).u32_le(at).u32_le(n).u32_le(p.value).u32_le(0);
    // The index advances by the reserved count, the offset by the stored one. With two prototypes,
    // the first reserving 5 and storing 2, the second entry has index 5 and offset 144 + 2 * 56 =
    // 256.
    first += reserved;
    at += instance * n;
    // The extra byte is the terminating zero written after each name.
    name_at += static_cast<std::uint32_t>(p.name.size()) + 1;
  }
  for (const Prototype& p : file.prototypes) {
    for (const Instance& i : p.instances) {
      for (const float f : i.floats) out.f32_le(f);
      out.u32_le(i.extra[0]).u32_le(i.extra[1]);
    }
  }
  for (const Prototype& p : file.prototypes) out.text(p.name).u8(0);
  return std::move(out).take();
}

}  // namespace quor_fixtures::ornaments
