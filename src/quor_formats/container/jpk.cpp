/*
 * Checks a JPAK archive held in memory and builds an index of it without copying names or
 * payloads. The 32-byte header is read first, then the table size is checked, and only then are
 * the 32-byte entries read in order. The first fault ends the read with its offset. Entry names
 * point into the buffer, so it must outlive the index.
 */
#include "quor_formats/container/jpk.hpp"

#include <algorithm>
#include <cstring>

#include "quor_base/result.hpp"
#include "quor_formats/core/cursor.hpp"

namespace quor_formats::jpk {
namespace {

constexpr std::uint32_t max_entries = 100'000;
constexpr std::uint64_t header_size = 32;
constexpr std::uint64_t entry_size = 32;
constexpr std::uint64_t max_name = 4096;

}  // namespace

std::expected<Index, Error> inspect(std::span<const std::uint8_t> buffer) {
  const std::uint64_t length = buffer.size();
  if (length < 4) return fail(0, range_exceeded);
  if (std::memcmp(buffer.data(), "JPAK", 4) != 0) return fail(0, "expected JPAK magic");
  Cursor header(buffer, 4, length);
  QUOR_TRY(const auto variant, header.u32_le());
  if (variant != 0) return fail(4, "unsupported JPAK header variant");
  QUOR_TRY(const auto count, header.u32_le());
  Index index;
  for (auto& word : index.header_words) {
    QUOR_TRY(const auto value, header.u32_le());
    word = value;
  }
  // The seven header words read so far end at byte 32, so the subtraction cannot wrap. A 73-byte
  // file has room for (73 - 32) / 32 = 1 entry. Checking this before the reserve keeps a false
  // count from causing a huge allocation.
  if (count > max_entries || (length - header_size) / entry_size < count) {
    return fail(8, "entry table cannot fit file or exceeds inspector limit");
  }
  index.count = count;

  const std::uint64_t table_end = header_size + entry_size * count;
  index.entries.reserve(count);
  Cursor table(buffer, header_size, table_end);
  for (std::uint32_t i = 0; i < count; ++i) {
    QUOR_TRY(const auto name_offset, table.u32_le());
    QUOR_TRY(const auto declared, table.u32_le());
    QUOR_TRY(const auto payload_offset, table.u32_le());
    QUOR_TRY(const auto payload_length, table.u32_le());
    Entry entry;
    for (auto& word : entry.words) {
      QUOR_TRY(const auto value, table.u32_le());
      word = value;
    }

    const std::uint64_t name = name_offset;
    // An offset equal to the length passes both tests; the scan range is then empty and the name
    // is refused as unterminated.
    if (name < table_end) return fail(name, "entry name overlaps header or table");
    if (name > length) return fail(name, "entry name offset exceeds file");
    // The zero byte may stand at most `max_name` bytes after the name's first byte.
    const std::uint64_t scan_end = std::min(length, name + max_name + 1);
    const auto* first = buffer.data() + name;
    const auto* last = buffer.data() + scan_end;
    const auto* zero = std::find(first, last, std::uint8_t{0});
    if (zero == last) return fail(name, "entry name exceeds 4096 bytes or is not NUL terminated");
    entry.name = std::string_view(reinterpret_cast<const char*>(first), static_cast<std::size_t>(zero - first));

    const std::uint64_t start = payload_offset;
    // An empty payload covers no bytes, so its offset may lie even in the header.
    if (start < table_end && payload_length != 0) return fail(start, "entry payload overlaps header or table");
    QUOR_TRY(const auto end, checked_end(start, payload_length, length));
    entry.start = start;
    entry.end = end;
    entry.declared_size = declared;
    index.entries.push_back(entry);
  }
  return index;
}

}  // namespace quor_formats::jpk
