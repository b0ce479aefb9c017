/*
 * Reads a tree placement file in one forward pass, refusing it at the first inconsistency. The
 * header is checked first, then the entry and name table is opened, and each entry's instance run
 * is read in table order. Two running values, the instance index and the byte position, state
 * where the next run must begin, so gaps, overlaps and reordering are all refused.
 */
#include "quor_formats/scene/tree_placements.hpp"

#include <algorithm>
#include <limits>
#include <utility>

#include "quor_base/result.hpp"

namespace quor_formats::tree_placements {
namespace {

constexpr std::string_view nonfinite = "nonfinite tree placement value";

using placement_table::word;

}  // namespace

Result<Bounds> bounds(Bytes bytes, std::uint64_t offset) {
  QUOR_TRY(const Bounds b, placement_table::finite_floats<6>(bytes, offset, nonfinite));
  // Equal bounds pass. The floats must already be known finite, because a NaN would make this
  // comparison false and slip through.
  for (std::size_t axis = 0; axis < 3; ++axis) {
    if (b[axis] > b[axis + 3]) return fail(offset, "inverted tree bounds");
  }
  return b;
}

Result<std::array<float, 12>> floats(Bytes bytes, std::uint64_t offset) {
  return placement_table::finite_floats<12>(bytes, offset, nonfinite);
}

Result<Placements> read(Bytes bytes) {
  const std::uint64_t length = bytes.size();
  Placements out;
  QUOR_TRY(out.bounds, bounds(bytes, header_bounds_at));
  QUOR_TRY(out.total, load_u32_le(bytes, header_total_at));
  // The two reads above cover bytes 0 to 27; this covers the other two header words before they
  // are read unchecked. A 30-byte file fails here.
  if (length < header_size) return fail(header_count_at, range_exceeded);
  const std::uint32_t table_at = word(bytes, header_table_at);
  const std::uint32_t count = word(bytes, header_count_at);
  if (table_at != header_size || out.total > max_instances || count == 0 || count > max_prototypes) {
    return fail(header_total_at, "unsupported tree placement header/counts");
  }
  static_assert(entry_name_at == 0);
  QUOR_TRY(placement_table::Table table,
           placement_table::Table::open(bytes, header_size, entry_size, count,
                                        {"tree name table outside file", "tree name offset outside table",
                                         "tree name lacks bounded terminator", "tree name empty or duplicated"}));
  out.prototypes.reserve(count);
  std::uint64_t index = 0;
  std::uint64_t at = table.end();
  for (std::uint64_t k = 0; k < count; ++k) {
    const std::uint64_t entry = table.entry(k);
    Prototype prototype;
    QUOR_TRY(prototype.name, table.name(k));
    QUOR_TRY(prototype.bounds, bounds(bytes, entry + entry_bounds_at));

    const std::uint32_t instances = word(bytes, entry + entry_count_at);
    prototype.first = word(bytes, entry + entry_first_at);
    // If the first entry has 2 instances starting at byte 84, the second must give first index 2
    // and offset 84 + 2 * 52 = 188.
    if (prototype.first != index || word(bytes, entry + entry_count_again_at) != instances ||
        word(bytes, entry + entry_offset_at) != at) {
      return fail(entry, "tree instance ranges not contiguous or stored count differs");
    }
    if (index + instances > std::numeric_limits<std::uint32_t>::max()) {
      return fail(entry, "tree instance total overflow");
    }
    // at stays within the file and instances within u32, so the end fits in 64 bits.
    const std::uint64_t end = at + instance_size * instances;
    // Must precede the reserve below, so that a huge stored count cannot request more memory than
    // the file's own size justifies.
    if (end > table.names_at()) return fail(at, range_exceeded);
    prototype.value = word(bytes, entry + entry_value_at);

    prototype.instances.reserve(instances);
    // Leaves at on the byte where the next entry's run has to start.
    for (; at < end; at += instance_size) {
      QUOR_TRY(const auto f, floats(bytes, at));
      // The 13th value ends at byte 52 of the record, inside the run already checked, so the
      // fallback is not expected to be used.
      prototype.instances.push_back(
          {placement_table::matrix(f), load_f32_le(bytes, at + instance_value_at).value_or(0.0f)});
    }
    index += instances;
    out.prototypes.push_back(std::move(prototype));
  }
  // The header's total can only be compared once every run is counted. The second test refuses
  // spare bytes between the last instance and the names.
  if (index != out.total || at != table.names_at()) {
    return fail(header_total_at, "tree totals differ from table boundaries");
  }
  return out;
}

}  // namespace quor_formats::tree_placements
