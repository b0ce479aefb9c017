#pragma once

#include <cstdint>
#include <expected>
#include <map>
#include <span>
#include <vector>

#include "quor_formats/collision/collision.hpp"
#include "quor_formats/core/error.hpp"

// The route's CQTC collision trees (boundary walls, reset lines): the wide kind of quantised
// triangle tree, with up to 65,535 vertices, 24-bit node entries and 7-byte triangle records.
namespace quor_formats::cqtc {

struct Chunk {
  std::vector<std::uint32_t> materials;
  std::vector<collision::Point> vertices;
  std::vector<collision::Triangle> triangles;
  std::vector<std::uint32_t> nodes;  // the 24-bit entries
  std::span<const std::uint8_t> vertex_section;  // views the caller's input
  collision::Point bounds_min{};
  collision::Point bounds_max{};
  // Leaf-list offset within the leaf section to the list's triangle indices.
  std::map<std::uint32_t, std::vector<std::uint32_t>> leaves;
};

inline constexpr std::uint64_t max_source_bytes = 2'097'152;

[[nodiscard]] Result<Chunk> read(std::span<const std::uint8_t> input);

// The first three bytes as a big-endian 24-bit value; the caller guarantees them.
std::uint32_t be24(std::span<const std::uint8_t> bytes) noexcept;

}  // namespace quor_formats::cqtc
