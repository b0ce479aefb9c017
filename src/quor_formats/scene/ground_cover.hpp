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
// After the triangles, per vertex its twelve cover weights as 4-bit values: type 1 in the low
// half of the first byte, type 2 in its high half, and so on.
inline constexpr std::uint64_t weights_size = 6;
inline constexpr std::size_t cover_types = 12;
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
  std::vector<std::array<float, cover_types>> weights;  // per vertex, type 1 to 12, each 0 to 1 (the stored value / 15)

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

// The patches of "grass.grs": a u32 count, then each patch's head, its vertices, its triangles
// and its vertices' cover weights, with nothing after the last.
[[nodiscard]] Result<std::vector<Patch>> read_patches(Bytes bytes);

// A cover type is a "DATABLOCK" node whose "renderType" is "GroundCover": "typeNumber" (1 to 12,
// each at most once), an optional "userData" (the second user-data number, 0 when absent),
// "elementCount" sprites (1 to `max_sprites`) of "stride" bytes (at least `sprite_size`) of
// "dataType" "float", in the raw "DATABLOCKDATA" child that holds them all. A sprite's floats,
// big-endian: four corners (x, y), their four texture coordinates (s, t), then the five user-data
// numbers; each finite. Other data blocks are not cover types.
inline constexpr std::uint32_t max_sprites = 65'536;
inline constexpr std::uint32_t sprite_floats = 21;
inline constexpr std::uint32_t sprite_size = 4 * sprite_floats;

// The cover types of "ground_cover.pssg", sorted by type number; errors at the offset of the node
// at fault.
[[nodiscard]] Result<std::vector<CoverType>> read_types(const pssg::Tree& tree);

}  // namespace quor_formats::ground_cover
