#pragma once

#include <bit>
#include <cstdint>
#include <cstring>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "quor_base/assert.hpp"

namespace quor_fixtures {

// Builds a byte buffer field by field, in either byte order, for the format writers and for
// hand-written fixtures. Offsets are positions in the buffer, so a writer can leave a size
// field and fill it once the record's end is known.
class ByteWriter {
 public:
  std::size_t size() const { return bytes_.size(); }
  const std::vector<std::uint8_t>& bytes() const& { return bytes_; }
  std::vector<std::uint8_t> take() && { return std::move(bytes_); }

  ByteWriter& u8(std::uint8_t v) { return put<std::endian::little>(v); }
  ByteWriter& u16_le(std::uint16_t v) { return put<std::endian::little>(v); }
  ByteWriter& u16_be(std::uint16_t v) { return put<std::endian::big>(v); }
  ByteWriter& u32_le(std::uint32_t v) { return put<std::endian::little>(v); }
  ByteWriter& u32_be(std::uint32_t v) { return put<std::endian::big>(v); }
  ByteWriter& u64_le(std::uint64_t v) { return put<std::endian::little>(v); }
  ByteWriter& u64_be(std::uint64_t v) { return put<std::endian::big>(v); }
  ByteWriter& i32_le(std::int32_t v) { return put<std::endian::little>(v); }
  ByteWriter& i32_be(std::int32_t v) { return put<std::endian::big>(v); }
  ByteWriter& f32_le(float v) { return put<std::endian::little>(v); }
  ByteWriter& f32_be(float v) { return put<std::endian::big>(v); }

  ByteWriter& raw(std::span<const std::uint8_t> data) {
    bytes_.insert(bytes_.end(), data.begin(), data.end());
    return *this;
  }
  ByteWriter& text(std::string_view s) {
    bytes_.insert(bytes_.end(), s.begin(), s.end());
    return *this;
  }
  ByteWriter& fill(std::size_t count, std::uint8_t value = 0) {
    bytes_.insert(bytes_.end(), count, value);
    return *this;
  }

  // Overwrites four bytes at `offset` (already written), for sizes known only later.
  ByteWriter& patch_u32_le(std::size_t offset, std::uint32_t v) { return patch<std::endian::little>(offset, v); }
  ByteWriter& patch_u32_be(std::size_t offset, std::uint32_t v) { return patch<std::endian::big>(offset, v); }

 private:
  template <std::endian Order, class T>
  static void encode(T v, std::uint8_t* out) {
    std::memcpy(out, &v, sizeof(T));
    if constexpr (Order != std::endian::native) {
      for (std::size_t i = 0; i < sizeof(T) / 2; ++i) {
        const std::uint8_t t = out[i];
        out[i] = out[sizeof(T) - 1 - i];
        out[sizeof(T) - 1 - i] = t;
      }
    }
  }
  template <std::endian Order, class T>
  ByteWriter& put(T v) {
    std::uint8_t raw[sizeof(T)];
    encode<Order>(v, raw);
    bytes_.insert(bytes_.end(), raw, raw + sizeof(T));
    return *this;
  }
  template <std::endian Order, class T>
  ByteWriter& patch(std::size_t offset, T v) {
    QUOR_ASSERT(offset <= bytes_.size() && sizeof(T) <= bytes_.size() - offset);
    encode<Order>(v, bytes_.data() + offset);
    return *this;
  }

  std::vector<std::uint8_t> bytes_;
};

}  // namespace quor_fixtures
