#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>

#include "quor_engine/assets/image.hpp"

// The common path from a source-game DDS image to an engine image. This build uploads block-
// compressed data as it is (the native path); the fall-back paths for devices without BC
// support, and the start-up systems that choose and apply them, are not built yet.
namespace quor_app::texture_upload {

// Reads a DDS file: BC1, BC2 or BC3 ("DXT1", "DXT3", "DXT5") or 32-bit BGRA/RGBA colour, with
// its mip chain, as an sRGB or a linear image. Refuses a short or unknown header, a size of 0 and
// a level chain longer than the bytes that follow, with the reason.
[[nodiscard]] std::expected<quor_engine::image::Image, std::string> image_with_color_space(
    std::span<const std::uint8_t> dds, const quor_engine::image::ImageSampler& sampler, bool srgb);

}  // namespace quor_app::texture_upload
