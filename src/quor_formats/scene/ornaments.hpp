#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "quor_formats/core/bytes.hpp"
#include "quor_formats/scene/placement_table.hpp"

// A track's "ornaments.bin" (little-endian), the twin of the tree placements with its own header
// and record sizes: a 40-byte header, a table of named prototypes that reserve runs of instance
// indices and store up to that many instance records after the table, then the NUL-terminated
// names. An accepted file accounts for all its instances and names.
namespace quor_formats::ornaments {

// Header fields and record sizes.
inline constexpr std::uint64_t header_zero_at = 0;
inline constexpr std::uint64_t header_bounds_at = 4;
inline constexpr std::uint64_t header_total_at = 28;
inline constexpr std::uint64_t header_table_at = 32;
inline constexpr std::uint64_t header_count_at = 36;
inline constexpr std::uint64_t header_size = 40;
inline constexpr std::uint64_t entry_size = 52;
inline constexpr std::uint64_t instance_size = 56;
inline constexpr std::uint64_t instance_extra_at = 48;  // after the twelve floats

// Prototype entry fields; the last four bytes are not read.
inline constexpr std::uint64_t entry_name_at = 0;
inline constexpr std::uint64_t entry_bounds_at = 4;
inline constexpr std::uint64_t entry_reserved_at = 28;
inline constexpr std::uint64_t entry_first_at = 32;
inline constexpr std::uint64_t entry_offset_at = 36;
inline constexpr std::uint64_t entry_stored_at = 40;
inline constexpr std::uint64_t entry_value_at = 44;
static_assert(header_total_at == header_bounds_at + 24 && header_count_at + 4 == header_size);
static_assert(entry_reserved_at == entry_bounds_at + 24 && entry_value_at + 8 == entry_size);
static_assert(instance_extra_at + 8 == instance_size);

inline constexpr std::uint32_t max_instances = 1'000'000;
inline constexpr std::uint32_t max_prototypes = 100'000;

// Minimum x, y, z then maximum x, y, z; finite, but a minimum may lie above its maximum.
using Bounds = std::array<float, 6>;

struct Prototype {
  std::string name;  // the name's bytes
  Bounds bounds{};
  std::uint32_t first = 0;     // index of its first instance among all reserved instances
  std::uint32_t reserved = 0;  // instance indices it takes in the total
  std::uint32_t stored = 0;    // instance records it has, at most `reserved`
  std::uint32_t value = 0;     // the entry's word at 44, as read
  std::vector<placement_table::Matrix> instances;
  std::vector<std::array<std::uint32_t, 2>> extras;  // each instance's last eight bytes, as read

  bool operator==(const Prototype&) const = default;
};

struct Ornaments {
  Bounds bounds{};
  std::uint32_t total = 0;
  std::vector<Prototype> prototypes;  // in table order
  // The string pool: the bytes from the name table to the end, and where it starts in the file.
  // Offsets into it (names, a prototype's class at `value`) are file offsets.
  std::string pool;
  std::uint64_t pool_at = 0;

  // The NUL-terminated text at file offset `offset` in the pool; empty outside it.
  std::string pool_text(std::uint64_t offset) const;
};

[[nodiscard]] Result<Ornaments> read(Bytes bytes);

// N finite floats at the offset (N is 6 for bounds, 12 for an instance): "nonfinite ornament
// value" at the offset.
template <std::size_t N>
[[nodiscard]] Result<std::array<float, N>> floats(Bytes bytes, std::uint64_t offset) {
  return placement_table::finite_floats<N>(bytes, offset, "nonfinite ornament value");
}

}  // namespace quor_formats::ornaments
