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
    std::copy_n(h.four_cc->begin(), std::min<std::size_t>(4, h.four_cc->size()), out.begin() + 84);
  } else {
    put(80, 0x41);
    put(88, 32);
    put(92, h.red_mask);
  }
  std::copy(body.begin(), body.end(), out.begin() + 128);
  return out;
}

}  // namespace quor_fixtures::dds
