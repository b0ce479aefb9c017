#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "quor_formats/vehicle/deformation.hpp"

// A car's deformation source: the deformation and consumer settings of its settings document,
// the player level-of-detail-1 bounds of its high-detail model, and the lattice the deformation
// initialisation builds from them, installed into the car's Standard image when the runtime
// turns deformation on.
namespace quor_tools::source_deformation {

inline constexpr std::size_t document_bound = 16u << 20;
inline constexpr std::size_t model_bound = 256u << 20;
inline constexpr std::size_t lattice_words = 10560;

struct SourceDeformation {
  quor_formats::deformation::Settings settings;
  quor_formats::deformation::ConsumerSettings consumer;
  quor_formats::deformation::Lod1Bounds bounds;
  std::vector<std::uint32_t> lattice;  // 10,560 words
};

// The file's bytes; "deformation source exceeds bound" past `bound`, other failures as the file
// system reports them.
[[nodiscard]] std::expected<std::vector<std::uint8_t>, std::string> read(const std::filesystem::path& path,
                                                                         std::size_t bound);

// "cars/{stem}/{stem}.ned" and "cars/{stem}/{stem}_highLOD.pssg" under the game folder, then the
// lattice. The stem is checked before any file is read.
[[nodiscard]] std::expected<SourceDeformation, std::string> load(const std::filesystem::path& game,
                                                                 std::string_view stem);

// A new Standard image with the lattice installed; the image must be a freshly built car's
// ("unsupported source deformation owner" otherwise).
[[nodiscard]] std::expected<std::vector<std::uint32_t>, std::string> initialize_existing(
    const SourceDeformation& source, std::span<const std::uint32_t> image);

}  // namespace quor_tools::source_deformation
