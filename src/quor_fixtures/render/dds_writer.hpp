#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>
#include <vector>

// DDS files as texture packages re-emit them: a 128-byte header (the magic included) and the
// level data, for the upload path's tests.
namespace quor_fixtures::dds {

struct Header {
  std::uint32_t width = 4;
  std::uint32_t height = 4;
  std::uint32_t levels = 1;                 // the header's mip count (0 reads as 1)
  std::optional<std::string_view> four_cc;  // "DXT1", "DXT3", "DXT5"; none: 32-bit colour
  std::uint32_t red_mask = 0x00FF0000u;     // for 32-bit colour: 0x00FF0000 is stored B, G, R, A
};

std::vector<std::uint8_t> file(const Header& header, const std::vector<std::uint8_t>& body);

// The BC3 level data of a `width` x `height` image with `levels` levels, largest first: every
// 4 x 4 block of one colour, `colour(level, block x, block y)` (8 bits a channel, stored as 5:6:5),
// under one alpha.
using BlockColour = std::function<std::array<std::uint8_t, 3>(std::uint32_t, std::uint32_t, std::uint32_t)>;
std::vector<std::uint8_t> bc3_levels(std::uint32_t width, std::uint32_t height, std::uint32_t levels,
                                     const BlockColour& colour, std::uint8_t alpha = 255);

// An uncompressed DDS in the form private texture overrides take: B, G, R, A texels with every
// mip level down to 1 x 1, header flags 0x2100F, pixel format flags 0x41 with the 8:8:8:8 masks,
// caps 0x401008 and a pitch of width x 4; every texel of every level `bgra`.
std::vector<std::uint8_t> override_envelope(std::uint32_t width, std::uint32_t height,
                                            std::array<std::uint8_t, 4> bgra);

}  // namespace quor_fixtures::dds
