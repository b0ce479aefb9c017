#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "quor_formats/core/bytes.hpp"
#include "quor_formats/scene/placement_table.hpp"

// A track's "trees.bin" (little-endian): a 36-byte header with the bounds of all trees, a table
// of named prototypes with their bounds and the runs of placed instances that follow the table,
// then the NUL-terminated names. Every count, offset and run is checked against the file and
// against each other, so an accepted file accounts for all its instances and names.
namespace quor_formats::tree_placements {

// Header fields and record sizes.
inline constexpr std::uint64_t header_bounds_at = 0;
inline constexpr std::uint64_t header_total_at = 24;
inline constexpr std::uint64_t header_table_at = 28;
inline constexpr std::uint64_t header_count_at = 32;
inline constexpr std::uint64_t header_size = 36;
inline constexpr std::uint64_t entry_size = 48;
inline constexpr std::uint64_t instance_size = 52;
inline constexpr std::uint64_t instance_value_at = 48;  // after the twelve floats

// Prototype entry fields.
inline constexpr std::uint64_t entry_name_at = 0;
inline constexpr std::uint64_t entry_bounds_at = 4;
inline constexpr std::uint64_t entry_count_at = 28;
inline constexpr std::uint64_t entry_first_at = 32;
inline constexpr std::uint64_t entry_offset_at = 36;
inline constexpr std::uint64_t entry_count_again_at = 40;
inline constexpr std::uint64_t entry_value_at = 44;
static_assert(entry_bounds_at == entry_name_at + 4 && entry_count_at == entry_bounds_at + 24 &&
              entry_value_at + 4 == entry_size);

inline constexpr std::uint32_t max_instances = 1'000'000;
inline constexpr std::uint32_t max_prototypes = 100'000;

// Minimum x, y, z then maximum x, y, z.
using Bounds = std::array<float, 6>;

struct Instance {
  placement_table::Matrix transform{};
  float value = 0.0f;  // the record's 13th value, as read (not checked)

  bool operator==(const Instance&) const = default;
};

struct Prototype {
  std::string name;  // the name's bytes
  Bounds bounds{};
  std::uint32_t first = 0;  // index of its first instance among all instances
  std::uint32_t value = 0;  // the entry's last word, as read
  std::vector<Instance> instances;

  bool operator==(const Prototype&) const = default;
};

struct Placements {
  Bounds bounds{};
  std::uint32_t total = 0;
  std::vector<Prototype> prototypes;  // in table order
};

[[nodiscard]] Result<Placements> read(Bytes bytes);

// Six finite floats at the offset with each minimum at most its maximum: "nonfinite tree
// placement value" or "inverted tree bounds" at the offset.
[[nodiscard]] Result<Bounds> bounds(Bytes bytes, std::uint64_t offset);
// The twelve finite floats of an instance: "nonfinite tree placement value" at the offset.
[[nodiscard]] Result<std::array<float, 12>> floats(Bytes bytes, std::uint64_t offset);

}  // namespace quor_formats::tree_placements
