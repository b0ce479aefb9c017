#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "quor_app/core/result.hpp"

// Surface colour overrides (experimental, off by default): private derivatives of the track
// surface textures at twice or four times their size replace the installed textures' colour,
// while the installed texture's alpha, which the surface material reads as its layer mask, is put
// back into every level of the override. The manifest, its rows and its bounds are the texture
// override mechanism's; this module gives it the contract tag and the alpha transform.
namespace quor_app::surface_rgb {

inline constexpr std::string_view contract = "QUOR_SURFACE_RGB_OVERRIDES_V1";

inline constexpr std::string_view not_2x_or_4x = "surface RGB override requires exact 2x or 4x source dimensions";
inline constexpr std::string_view mip_mismatch = "surface source alpha mip dimensions differ";

// One level of the source's alpha, row-major.
struct Alpha {
  std::vector<std::uint8_t> bytes;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool operator==(const Alpha&) const = default;
};

// 1 for an override exactly twice the source in both sides, 2 for exactly four times; none
// otherwise.
std::optional<std::uint32_t> scale_shift(std::uint32_t source_width, std::uint32_t source_height,
                                         std::uint32_t override_width, std::uint32_t override_height) noexcept;

// The chain completed down to 1 x 1: each level added is the rounded mean of the 2 x 2 (or, on
// a side of 1, 2 x 1 or 1 x 2) values below it.
void complete_chain(std::vector<Alpha>& chain);

// `level` enlarged `factor` times (a power of two) with bilinear filtering that wraps at the
// edges, in exact integer weights: target pixel (i, j) samples ((i + 0.5) / f - 0.5,
// (j + 0.5) / f - 0.5).
Alpha enlarge(const Alpha& level, std::uint32_t factor);

// Gives the override (an opaque BGRA8 DDS with its full chain, as the override validation
// accepts it) the alpha of `source` (a classic BC3 DDS) in every level, its colour bytes left as
// they are, and prints "surface_rgb source_alpha_mips=..." on success. Refusals: the validation's
// message, "surface source alpha: " with the decoder's, `not_2x_or_4x`, `mip_mismatch`.
[[nodiscard]] Result<> retain_alpha(std::span<const std::uint8_t> source, std::vector<std::uint8_t>& override_dds);

// Replaces the `textures` the manifest lists (among `overridable`) by their overrides with the
// installed alpha retained, through the texture override mechanism confined to `directory`.
// The first failure is the error and leaves `textures` as it was.
[[nodiscard]] Result<> apply(const std::filesystem::path& manifest, const std::filesystem::path& directory,
                             std::map<std::string, std::vector<std::uint8_t>>& textures,
                             const std::set<std::string>& overridable);
// The same inside the private data directory.
[[nodiscard]] Result<> apply(const std::filesystem::path& manifest,
                             std::map<std::string, std::vector<std::uint8_t>>& textures,
                             const std::set<std::string>& overridable);

}  // namespace quor_app::surface_rgb
