#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>

#include "quor_app/core/result.hpp"
#include "quor_engine/assets/image.hpp"

namespace quor_formats::texture {
struct Texture;
}
namespace quor_engine::tasks {
class ComputePool;
}

// The sky's environment bake: the dome's triangles and one of its textures projected on the CPU
// into a small cube for image-based light. Every texel of every face casts a ray from the dome's
// centre against the sky triangles and samples the texture where it hits, toned as the dome is;
// directions the sky does not cover take a fixed ground colour. Too many holes above the
// horizon refuse the bake rather than light the scene with ground.
namespace quor_app::sky_environment {

// One sky triangle in units of 20,000 (the dome's radius): its corners' texture coordinates,
// its first corner and the edges from it to the second and third corners.
struct Triangle {
  std::array<std::array<float, 2>, 3> uv{};
  std::array<float, 3> origin{};
  std::array<float, 3> edge1{};
  std::array<float, 3> edge2{};
};

struct Tone {
  float scale = 1.0f;
  float exponent = 1.0f;
};

// The limits of the inputs.
inline constexpr std::uint32_t max_size = 1024;
inline constexpr std::size_t max_vertices = 4096;
inline constexpr std::size_t max_indices = 6144;
inline constexpr std::uint32_t max_texture_side = 16384;

// The colour of a direction the sky leaves uncovered.
inline constexpr std::array<std::uint8_t, 4> ground_fill{67, 63, 52, 255};

inline constexpr std::string_view unsupported = "unsupported sky projection inputs";
inline constexpr std::string_view excessive_holes = "source sky leaves excessive upper-hemisphere holes";

// The cube and what the rays found.
struct Baked {
  quor_engine::image::Image image;  // n x n, 6 layers, sRGB RGBA8, a cube kept on the CPU too
  std::uint64_t hits = 0;            // texels whose ray met the sky
  std::uint64_t upper_misses = 0;    // texels without a hit whose direction points up
};

// The bake without its trace record: refuses inputs outside the limits and skies with more
// upper-hemisphere misses than n x n / 100. With a pool the rows are shared among its threads;
// the bytes are the same either way.
[[nodiscard]] Result<Baked> bake(std::span<const std::array<float, 3>> positions,
                                 std::span<const std::array<float, 2>> uvs, std::span<const std::uint16_t> indices,
                                 const quor_formats::texture::Texture& texture, Tone tone, std::uint32_t n,
                                 quor_engine::tasks::ComputePool* pool = nullptr);

// "source_sky_ibl cube={n} faces=6 source_hits={} upper_misses={} lower_fill=authored-ground
// radiometry=authored".
std::string line(const Baked& baked);

// The bake on the process's compute pool (one thread without one), printing its line on success.
[[nodiscard]] Result<quor_engine::image::Image> bake_sized(std::span<const std::array<float, 3>> positions,
                                                           std::span<const std::array<float, 2>> uvs,
                                                           std::span<const std::uint16_t> indices,
                                                           const quor_formats::texture::Texture& texture, Tone tone,
                                                           std::uint32_t n);

// The unit direction of a texel centre of face `face` (0..5: +x, -x, +y, -y, -z, +z).
std::array<float, 3> direction(std::uint32_t face, std::uint32_t row, std::uint32_t column, std::uint32_t n);

// The linear value of an sRGB byte, and the sRGB byte of a linear value (clamped, rounded half
// away from zero).
float linear(std::uint8_t value);
std::uint8_t encode(float linear);

}  // namespace quor_app::sky_environment
