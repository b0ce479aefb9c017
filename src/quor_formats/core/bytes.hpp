#pragma once

// The one byte loader of the readers: fixed-width values at an offset of a buffer, the byte
// order in the function's name, every load range-checked. A load that passes the end of the
// buffer is refused with "range exceeds enclosing boundary" at the offset asked for. Readers
// that walk a buffer in order use the bounded cursor (cursor.hpp) instead.
#include <bit>
#include <cstdint>
#include <cstring>
#include <expected>
#include <span>

#include "quor_formats/core/error.hpp"

namespace quor_formats {

using Bytes = std::span<const std::uint8_t>;

namespace detail {
template <class T, std::endian Order>
[[nodiscard]] Result<T> load(Bytes bytes, std::uint64_t offset) noexcept {
  if (offset > bytes.size() || sizeof(T) > bytes.size() - offset) return fail(offset, range_exceeded);
  std::uint8_t raw[sizeof(T)];
  std::memcpy(raw, bytes.data() + offset, sizeof(T));
  if constexpr (Order != std::endian::native) {
    for (std::size_t i = 0; i < sizeof(T) / 2; ++i) {
      const std::uint8_t t = raw[i];
      raw[i] = raw[sizeof(T) - 1 - i];
      raw[sizeof(T) - 1 - i] = t;
    }
  }
  T value;
  std::memcpy(&value, raw, sizeof(T));
  return value;
}
}  // namespace detail

[[nodiscard]] inline Result<std::uint8_t> load_u8(Bytes b, std::uint64_t at) noexcept {
  return detail::load<std::uint8_t, std::endian::little>(b, at);
}
[[nodiscard]] inline Result<std::uint16_t> load_u16_le(Bytes b, std::uint64_t at) noexcept {
  return detail::load<std::uint16_t, std::endian::little>(b, at);
}
[[nodiscard]] inline Result<std::uint16_t> load_u16_be(Bytes b, std::uint64_t at) noexcept {
  return detail::load<std::uint16_t, std::endian::big>(b, at);
}
[[nodiscard]] inline Result<std::int16_t> load_i16_le(Bytes b, std::uint64_t at) noexcept {
  return detail::load<std::int16_t, std::endian::little>(b, at);
}
[[nodiscard]] inline Result<std::int16_t> load_i16_be(Bytes b, std::uint64_t at) noexcept {
  return detail::load<std::int16_t, std::endian::big>(b, at);
}
[[nodiscard]] inline Result<std::uint32_t> load_u32_le(Bytes b, std::uint64_t at) noexcept {
  return detail::load<std::uint32_t, std::endian::little>(b, at);
}
[[nodiscard]] inline Result<std::uint32_t> load_u32_be(Bytes b, std::uint64_t at) noexcept {
  return detail::load<std::uint32_t, std::endian::big>(b, at);
}
[[nodiscard]] inline Result<std::int32_t> load_i32_le(Bytes b, std::uint64_t at) noexcept {
  return detail::load<std::int32_t, std::endian::little>(b, at);
}
[[nodiscard]] inline Result<std::int32_t> load_i32_be(Bytes b, std::uint64_t at) noexcept {
  return detail::load<std::int32_t, std::endian::big>(b, at);
}
[[nodiscard]] inline Result<std::uint64_t> load_u64_le(Bytes b, std::uint64_t at) noexcept {
  return detail::load<std::uint64_t, std::endian::little>(b, at);
}
[[nodiscard]] inline Result<std::uint64_t> load_u64_be(Bytes b, std::uint64_t at) noexcept {
  return detail::load<std::uint64_t, std::endian::big>(b, at);
}
[[nodiscard]] inline Result<float> load_f32_le(Bytes b, std::uint64_t at) noexcept {
  return detail::load<float, std::endian::little>(b, at);
}
[[nodiscard]] inline Result<float> load_f32_be(Bytes b, std::uint64_t at) noexcept {
  return detail::load<float, std::endian::big>(b, at);
}

}  // namespace quor_formats
