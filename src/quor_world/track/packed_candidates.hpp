#pragma once

#include <array>
#include <bitset>
#include <cstdint>
#include <vector>

#include "quor_world/core/error.hpp"
#include "quor_world/track/packed_query.hpp"
#include "quor_world/core/vector.hpp"

// The triangles of a packed mesh that overlap a query box: the mesh's quadtree is walked under
// the box and each listed triangle is tested against it with a separating-axis test, once.
namespace quor_world::packed_candidates {

inline constexpr std::size_t max_budget = 32768;
inline constexpr std::size_t bitmap_size = 4096;

struct QueryBox {
  Vec4 min{};  // w = 1
  Vec4 max{};  // w = 1
};

// All eight values finite with magnitude at most 1,000,000, both w exactly 1, min ≤ max on x, y, z.
bool bounds_valid(const QueryBox& box);

// The mesh is well formed: at least one node, at most 32768 triangles, fewer than 65536 vertices,
// finite bounds and vertices, and bounds with min strictly below max on each axis.
bool structure_valid(const packed_query::Mesh& mesh);

enum class Structure : std::uint8_t {
  malformed = 0,  // refused
  trusted = 1,    // validated when the mesh was built
  validate = 2,   // validated by this call
};

struct Collected {
  std::vector<std::uint64_t> overlapping;  // at most the budget
  std::vector<std::uint64_t> visited;      // for deduplication, at most the budget
  std::bitset<bitmap_size> visited_bits;   // triangle indices below 4096
};

// Meshes above 1024 vertices are refused unless `allow_large` is set.
[[nodiscard]] Result<Collected> collect_set(const packed_query::Mesh& mesh, const QueryBox& box, std::uint64_t budget,
                                            std::uint8_t structure, bool allow_large);
// As `collect_set`, into `out`, whose lists are cleared and keep their room, so that a caller that
// keeps one `Collected` from call to call asks nothing of the heap once the lists have grown.
[[nodiscard]] Result<void> collect_into(const packed_query::Mesh& mesh, const QueryBox& box, std::uint64_t budget,
                                        std::uint8_t structure, bool allow_large, Collected& out);

// Whether the triangle (points with w = 1) touches the box centre ± half, all comparisons
// inclusive. A degenerate triangle never does.
bool overlaps(const std::array<Vec4, 3>& triangle, const Vec4& centre, const Vec4& half);

// (A − B) × (A − C) scaled to unit length with one refinement of the table estimate; w = 0 × r.
// The squared length must already be known to be non-zero.
Vec4 face_normal(const Vec4& a, const Vec4& b, const Vec4& c);

}  // namespace quor_world::packed_candidates
