/*
 * Builds DDS byte buffers in memory, with header fields written little-endian at fixed offsets
 * into a zeroed 128-byte block. bc3_levels makes only level data, which a caller can hand to file
 * as the body. override_envelope makes its own texels, lets file lay out the basic header, and
 * then fills in the fields file leaves at zero.
 */
#include "quor_fixtures/render/dds_writer.hpp"

#include <algorithm>
#include <cstring>

namespace quor_fixtures::dds {

std::vector<std::uint8_t> file(const Header& h, const std::vector<std::uint8_t>& body) {
  std::vector<std::uint8_t> out(128 + body.size(), 0);
  auto put = [&](std::size_t at, std::uint32_t v) {
    for (std::size_t i = 0; i < 4; ++i) out[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
  };
  std::memcpy(out.data(), "DDS ", 4);
  put(4, 124);
  put(12, h.height);
  put(16, h.width);
  put(28, h.levels);
  put(76, 32);
  if (h.four_cc) {
    put(80, 0x4);
    // A code shorter than four characters leaves the rest of the field zero; a longer one is cut
    // to four.
    std::copy_n(h.four_cc->begin(), std::min<std::size_t>(4, h.four_cc->size()), out.begin() + 84);
  } else {
    put(80, 0x41);
    put(88, 32);
    put(92, h.red_mask);
  }
  std::copy(body.begin(), body.end(), out.begin() + 128);
  return out;
}

std::vector<std::uint8_t> bc3_levels(std::uint32_t width, std::uint32_t height, std::uint32_t levels,
                                     const BlockColour& colour, std::uint8_t alpha) {
  std::vector<std::uint8_t> out;
  for (std::uint32_t level = 0; level < levels; ++level) {
    // Each side halves on its own and stops at 1, so 8 x 2 at level 2 is 2 x 1 and still yields
    // one block. The shift needs `level` below 32.
    const std::uint32_t w = std::max<std::uint32_t>(1, width >> level);
    const std::uint32_t h = std::max<std::uint32_t>(1, height >> level);
    for (std::uint32_t by = 0; by < (h + 3) / 4; ++by) {
      for (std::uint32_t bx = 0; bx < (w + 3) / 4; ++bx) {
        const auto rgb = colour(level, bx, by);
        // Pure red (255, 0, 0) becomes 31 << 11 = 0xF800, stored low byte first as 00 F8.
        const auto c = static_cast<std::uint16_t>((rgb[0] >> 3) << 11 | (rgb[1] >> 2) << 5 | (rgb[2] >> 3));
        // Both alpha end points the same: every index reads `alpha`; both colour end points the
        // same: every texel reads `c`.
        const std::uint8_t block[16] = {alpha, alpha, 0, 0, 0, 0, 0, 0, static_cast<std::uint8_t>(c & 0xFF),
                                        static_cast<std::uint8_t>(c >> 8), static_cast<std::uint8_t>(c & 0xFF),
                                        static_cast<std::uint8_t>(c >> 8), 0, 0, 0, 0};
        out.insert(out.end(), std::begin(block), std::end(block));
      }
    }
  }
  return out;
}

std::vector<std::uint8_t> override_envelope(std::uint32_t width, std::uint32_t height,
                                            std::array<std::uint8_t, 4> bgra) {
  // Counts the levels down to 1 x 1 by the larger side: 16 x 4 gives 5, since 16 >> 4 is 1 and 16
  // >> 5 is 0.
  std::uint32_t mips = 1;
  while ((std::max(width, height) >> mips) != 0) ++mips;
  std::vector<std::uint8_t> body;
  for (std::uint32_t level = 0; level < mips; ++level) {
    const std::size_t texels = std::size_t{std::max<std::uint32_t>(1, width >> level)} * std::max<std::uint32_t>(1, height >> level);
    for (std::size_t i = 0; i < texels; ++i) body.insert(body.end(), bgra.begin(), bgra.end());
  }
  std::vector<std::uint8_t> out = file({width, height, mips, std::nullopt, 0x00FF0000u}, body);
  auto put = [&](std::size_t at, std::uint32_t v) {
    for (std::size_t i = 0; i < 4; ++i) out[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
  };
  // Must follow the call to file, which creates the buffer these offsets index.
  put(8, 0x2100F);
  put(20, width * 4);
  put(96, 0x0000FF00u);
  put(100, 0x000000FFu);
  put(104, 0xFF000000u);
  put(108, 0x401008);
  return out;
}

}  // namespace quor_fixtures::dds
