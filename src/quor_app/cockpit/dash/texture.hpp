#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "quor_app/core/result.hpp"
#include "quor_formats/container/pssg.hpp"

// The interior's textures as plain pixels for the dash: colour textures as RGBA 8-bit and the
// bar displays' one-byte masks.
namespace quor_app::dash {

struct Pixels {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> bytes;  // RGBA: 4 a texel; a mask: 1 a texel; rows as stored
  bool operator==(const Pixels&) const = default;
};

// The first level of texture `id` as RGBA 8-bit: "dash texture missing" or "dash texture
// undecodable".
[[nodiscard]] Result<Pixels> rgba(const quor_formats::pssg::Tree& tree, std::string_view id);

// The "u8" mask texture `id`, one byte a texel.
[[nodiscard]] Result<Pixels> r8(const quor_formats::pssg::Tree& tree, std::string_view id);

}  // namespace quor_app::dash
