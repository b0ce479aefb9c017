/*
 * Serialises an archive in one pass by working out the name and payload offsets beforehand.
 */
#include "quor_fixtures/container/jpk_writer.hpp"

#include "quor_fixtures/core/bytes.hpp"

namespace quor_fixtures::jpk {

std::vector<std::uint8_t> write(const Archive& archive) {
  const auto count = static_cast<std::uint32_t>(archive.entries.size());
  // Header and entry records take 32 bytes each. Two entries named "a" and "bc" put the names at
  // 96 and the first payload at 96 + 2 + 3 = 101, without alignment.
  std::uint32_t names_end = 32 + 32 * count;
  for (const auto& entry : archive.entries) names_end += static_cast<std::uint32_t>(entry.name.size() + 1);

  ByteWriter out;
  out.text("JPAK").u32_le(0).u32_le(count);
  for (const auto word : archive.header_words) out.u32_le(word);
  std::uint32_t name = 32 + 32 * count;
  std::uint32_t payload = names_end;
  for (const auto& entry : archive.entries) {
    const auto length = static_cast<std::uint32_t>(entry.payload.size());
    // A declared size changes only this field; the offsets advance by the real length.
    out.u32_le(name).u32_le(entry.declared_size.value_or(length)).u32_le(payload).u32_le(length);
    for (const auto word : entry.words) out.u32_le(word);
    name += static_cast<std::uint32_t>(entry.name.size() + 1);
    payload += length;
  }
  for (const auto& entry : archive.entries) out.text(entry.name).u8(0);
  for (const auto& entry : archive.entries) out.raw(entry.payload);
  return std::move(out).take();
}

}  // namespace quor_fixtures::jpk
