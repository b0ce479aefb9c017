#pragma once

// Copies of a file with one word replaced, for tables of corruptions in reader tests.
#include <bit>
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "quor_fixtures/core/bytes.hpp"

namespace quor_formats::testing {

inline std::vector<std::uint8_t> with_u32_le(std::vector<std::uint8_t> bytes, std::size_t offset, std::uint32_t value) {
  quor_fixtures::ByteWriter w;
  w.raw(bytes);
  w.patch_u32_le(offset, value);
  return std::move(w).take();
}

inline std::vector<std::uint8_t> with_f32_le(std::vector<std::uint8_t> bytes, std::size_t offset, float value) {
  return with_u32_le(std::move(bytes), offset, std::bit_cast<std::uint32_t>(value));
}

}  // namespace quor_formats::testing
