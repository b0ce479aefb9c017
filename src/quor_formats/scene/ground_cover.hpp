#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "quor_formats/core/bytes.hpp"

namespace quor_formats::binxml {
struct Document;
}
namespace quor_formats::pssg {
class Tree;
}

// A track's ground cover (grass): the draw distances of its detail levels ("ground_cover.xml",
// binary XML), the grass patches ("grass.grs", little-endian) and the cover types with their
// sprites ("ground_cover.pssg").
namespace quor_formats::ground_cover {

inline constexpr std::size_t max_patch_bytes = 67'108'864;
inline constexpr std::uint32_t max_patches = 100'000;
inline constexpr std::uint32_t max_vertices = 65'536;
inline constexpr std::uint32_t max_triangles = 1'000'000;

// Patch head fields, from the patch's start.
inline constexpr std::uint64_t patch_bounds_at = 0;  // 6 x f32
inline constexpr std::uint64_t patch_vertices_at = 24;
inline constexpr std::uint64_t patch_triangles_at = 28;
inline constexpr std::uint64_t patch_head_size = 32;
inline constexpr std::uint64_t vertex_size = 12;   // 3 x f32
inline constexpr std::uint64_t triangle_size = 6;  // 3 x u16
static_assert(patch_vertices_at == patch_bounds_at + 24 && patch_triangles_at + 4 == patch_head_size);

// Metres, and the share of the draw distance where fading starts.
struct Distances {
  float lod0 = 150.0f;
  float lod1 = 40.0f;
  float lod2 = 20.0f;
  float lod3 = 10.0f;
  float fade_start = 0.7f;

  bool operator==(const Distances&) const = default;
};

struct Patch {
  std::array<float, 6> bounds{};  // minimum x, y, z, maximum x, y, z; finite
  std::vector<std::array<float, 3>> positions;
  std::vector<std::array<std::uint16_t, 3>> triangles;  // each index below the vertex count

  bool operator==(const Patch&) const = default;
};

// One corner quad of a cover type's sprite sheet with its user data: [0] weight, [1] and [2] the
// height-factor range, [3] and [4] the width-factor range.
struct Sprite {
  std::array<std::array<float, 2>, 4> corners{};
  std::array<std::array<float, 2>, 4> texture{};
  std::array<float, 5> user{};
};

struct CoverType {
  std::vector<Sprite> sprites;
  std::uint32_t number = 0;  // 1 to 12
  std::uint32_t second = 0;  // the second user-data number, 0 when absent
};

// The first "drawdistances" element: every attribute a finite, non-negative number ("invalid
// ground cover distance"); "fadestart", "lod0" to "lod3" taken, others checked and ignored.
// Errors have offset 0.
[[nodiscard]] Result<Distances> read_distances(const binxml::Document& document);

// The patches of "grass.grs": a u32 count, then each patch's head, its vertices and its
// triangles, with nothing after the last.
[[nodiscard]] Result<std::vector<Patch>> read_patches(Bytes bytes);

// The cover types of "ground_cover.pssg", sorted by type number. Not read yet: the ground-detail
// presentation fixes the data blocks it needs; until then this fails with
// "ground cover type reader not built" at 0.
[[nodiscard]] Result<std::vector<CoverType>> read_types(const pssg::Tree& tree);

}  // namespace quor_formats::ground_cover
