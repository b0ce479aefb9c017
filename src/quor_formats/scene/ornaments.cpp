/*
 * Parses an ornament file front to back and returns either the complete Ornaments or the first
 * error with its offset. After the header checks, read opens the shared prototype table and walks
 * its entries with two running positions: index counts reserved instances and at is the byte where
 * the next instance record must start. Each entry has to continue where the one before it ended,
 * and both positions must finish on the header's total and the start of the names. The tail of the
 * file is copied, so pool_text works without the input.
 */
#include "quor_formats/scene/ornaments.hpp"

#include <algorithm>
#include <limits>
#include <string_view>
#include <utility>

#include "quor_base/result.hpp"

namespace quor_formats::ornaments {
namespace {

constexpr std::string_view unsupported_header = "unsupported ornament header";

using placement_table::word;

}  // namespace

Result<Ornaments> read(Bytes bytes) {
  const std::uint64_t length = bytes.size();
  QUOR_TRY(const std::uint32_t zero, load_u32_le(bytes, header_zero_at));
  if (zero != 0) return fail(header_zero_at, unsupported_header);
  // word turns a failed read into 0, so the length is checked before it is used; this also covers
  // the total at 28, which lies before this word.
  if (length < header_table_at + 4) return fail(header_table_at, range_exceeded);
  if (word(bytes, header_table_at) != header_size) return fail(header_zero_at, unsupported_header);
  Ornaments out;
  QUOR_TRY(out.bounds, floats<6>(bytes, header_bounds_at));
  out.total = word(bytes, header_total_at);
  QUOR_TRY(const std::uint32_t count, load_u32_le(bytes, header_count_at));
  if (count == 0 || count > max_prototypes || out.total > max_instances) {
    return fail(header_total_at, "ornament count limit exceeded");
  }
  // Table takes the first word of an entry as its name offset.
  static_assert(entry_name_at == 0);
  QUOR_TRY(
      placement_table::Table table,
      placement_table::Table::open(bytes, header_size, entry_size, count,
                                   {"ornament name table outside file", "ornament name offset invalid",
                                    "ornament name lacks bounded terminator", "ornament name empty or duplicated"}));
  out.prototypes.reserve(count);
  std::uint64_t index = 0;
  std::uint64_t at = table.end();
  for (std::uint64_t k = 0; k < count; ++k) {
    const std::uint64_t entry = table.entry(k);
    Prototype prototype;
    // Call this once per entry: the table remembers each name, so a second call would report a
    // duplicate.
    QUOR_TRY(prototype.name, table.name(k));
    QUOR_TRY(prototype.bounds, floats<6>(bytes, entry + entry_bounds_at));

    prototype.reserved = word(bytes, entry + entry_reserved_at);
    prototype.first = word(bytes, entry + entry_first_at);
    prototype.stored = word(bytes, entry + entry_stored_at);
    if (prototype.first != index || prototype.stored > prototype.reserved ||
        word(bytes, entry + entry_offset_at) != at) {
      return fail(entry, "ornament ranges not contiguous or exceed total");
    }
    // index has 64 bits, so the sum cannot wrap before it is compared.
    if (index + prototype.reserved > std::numeric_limits<std::uint32_t>::max()) {
      return fail(entry, "ornament instance count overflow");
    }
    // at stays within the file and stored within u32, so the end fits in 64 bits.
    const std::uint64_t end = at + instance_size * prototype.stored;
    if (end > table.names_at()) return fail(at, range_exceeded);
    prototype.value = word(bytes, entry + entry_value_at);

    // By now the records are known to fit in the file, which bounds this allocation.
    prototype.instances.reserve(prototype.stored);
    prototype.extras.reserve(prototype.stored);
    for (; at < end; at += instance_size) {
      QUOR_TRY(const auto f, floats<12>(bytes, at));
      prototype.instances.push_back(placement_table::matrix(f));
      prototype.extras.push_back({word(bytes, at + instance_extra_at), word(bytes, at + instance_extra_at + 4)});
    }
    // Indices advance by the reserved count, while at has advanced by the stored one.
    index += prototype.reserved;
    out.prototypes.push_back(std::move(prototype));
  }
  if (index != out.total || at != table.names_at()) {
    return fail(header_total_at, "ornament totals do not match table boundaries");
  }
  out.pool_at = table.names_at();
  out.pool.assign(reinterpret_cast<const char*>(bytes.data()) + out.pool_at, length - out.pool_at);
  return out;
}

std::string Ornaments::pool_text(std::uint64_t offset) const {
  // Comparing the difference, after ruling out smaller offsets, avoids wrap-around for huge
  // offsets.
  if (offset < pool_at || offset - pool_at >= pool.size()) return {};
  const std::string_view rest = std::string_view(pool).substr(offset - pool_at);
  return std::string(rest.substr(0, rest.find('\0')));
}

}  // namespace quor_formats::ornaments
