#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>

#include "quor_engine/assets/image.hpp"

namespace quor_app::texture_upload {

// The DDS file as it is stored (32-bit colour in RGBA order), with no conversion and counting
// nothing: for the audits that measure a texture rather than upload it. Defined beside the
// upload path's own reader (texture_upload.cpp), whose refusals it gives.
[[nodiscard]] std::expected<quor_engine::image::Image, std::string> read_stored(std::span<const std::uint8_t> dds,
                                                                               bool srgb);

}  // namespace quor_app::texture_upload
