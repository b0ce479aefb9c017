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
#include <type_traits>

#include "quor_formats/core/error.hpp"

namespace quor_formats {

using Bytes = std::span<const std::uint8_t>;

namespace detail {
// The unsigned word as wide as T, which the byte swap works on.
template <std::size_t Size>
using Word = std::conditional_t<Size == 1, std::uint8_t,
                                std::conditional_t<Size == 2, std::uint16_t,
                                                   std::conditional_t<Size == 4, std::uint32_t, std::uint64_t>>>;

// One unaligned load, straight into the value's own register kind when the order is native,
// else into a word and one byte swap, so a load in a reader's loop costs about what the memory
// access does. The bound is tested as offset <= size - sizeof(T), whose right side a loop hoists.
template <class T, std::endian Order>
[[nodiscard]] Result<T> load(Bytes bytes, std::uint64_t offset) noexcept {
  static_assert(sizeof(T) == sizeof(Word<sizeof(T)>));
  if (bytes.size() < sizeof(T) || offset > bytes.size() - sizeof(T)) return fail(offset, range_exceeded);
  if constexpr (sizeof(T) == 1 || Order == std::endian::native) {
    T value;
    std::memcpy(&value, bytes.data() + offset, sizeof(T));
    return value;
  } else {
    Word<sizeof(T)> word;
    std::memcpy(&word, bytes.data() + offset, sizeof(T));
    return std::bit_cast<T>(std::byteswap(word));
  }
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

// The packed 24-bit fields of the collision trees, in the low bits of the result.
[[nodiscard]] inline Result<std::uint32_t> load_u24_be(Bytes b, std::uint64_t at) noexcept {
  if (b.size() < 3 || at > b.size() - 3) return fail(at, range_exceeded);
  const std::uint8_t* p = b.data() + at;
  return (std::uint32_t{p[0]} << 16) | (std::uint32_t{p[1]} << 8) | std::uint32_t{p[2]};
}

}  // namespace quor_formats
