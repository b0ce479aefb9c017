/*
 * Fills the record word by word. source_of() first maps a repeated offset to the one it copies,
 * and the value is then chosen by that source, so both places get the same word.
 */
#include "quor_fixtures/vehicle/deformation_record.hpp"

#include <bit>

#include "quor_fixtures/core/bytes.hpp"

namespace quor_fixtures::deformation_record {

namespace {

// The record offset a repeated value is copied from, or `at` itself.
std::uint32_t source_of(std::uint32_t at) {
  if (at == 100) return 12;
  if (at == 104) return 24;
  if (at == 180) return 28;
  if (at >= 184 && at < 248) return 32 + (at - 184);
  if (at == 248) return 96;
  return at;
}

}  // namespace

std::vector<std::uint8_t> df01(std::uint32_t flag) {
  ByteWriter w;
  w.text("DF01");
  for (std::uint32_t at = 4; at < 252; at += 4) {
    const std::uint32_t source = source_of(at);
    if (source == 24) {
      w.u32_le(0x7F7FFFFFu);
    } else if (source == 96 || source == 172) {
      w.u32_le(flag);
    } else if (source == 160) {
      w.u32_le(0u);
    } else if (source == 156) {
      w.u32_le(40u);
    } else {
      // Offset 12 gives 12 / 8 + 0.5 = 2, and so does offset 100, whose source is 12.
      w.u32_le(std::bit_cast<std::uint32_t>(static_cast<float>(source) / 8.0f + 0.5f));
    }
  }
  return std::move(w).take();
}

}  // namespace quor_fixtures::deformation_record
