#pragma once

#include <bit>
#include <cstdint>
#include <cstring>
#include <expected>
#include <span>
#include <string_view>
#include <utility>

#include "quor_base/result.hpp"
#include "quor_formats/core/bytes.hpp"
#include "quor_formats/core/error.hpp"

namespace quor_formats {



// Checks that `length` bytes starting at `offset` lie before `end` (overflow included). The
// refusal is "range exceeds enclosing boundary" at `offset`, the first byte the length covers.
[[nodiscard]] constexpr Result<std::uint64_t> checked_end(std::uint64_t offset, std::uint64_t length,
                                                          std::uint64_t end) noexcept {
  if (offset > end || length > end - offset) return fail(offset, range_exceeded);
  return offset + length;
}

// A bounded reader over a buffer: every read checks that it stays before the end of the
// enclosing range, which is the end of the buffer or the end a record declared. Reads advance
// the cursor only when they succeed.
class Cursor {
 public:
  explicit Cursor(Bytes buffer) noexcept : buffer_(buffer), offset_(0), end_(buffer.size()) {}

  // A cursor over [offset, end) of the buffer; `end` beyond the buffer is a caller fault and is
  // cut to the buffer.
  Cursor(Bytes buffer, std::uint64_t offset, std::uint64_t end) noexcept
      : buffer_(buffer), offset_(offset), end_(end < buffer.size() ? end : buffer.size()) {}

  std::uint64_t offset() const noexcept { return offset_; }
  std::uint64_t end() const noexcept { return end_; }
  std::uint64_t remaining() const noexcept { return offset_ < end_ ? end_ - offset_ : 0; }
  bool at_end() const noexcept { return offset_ >= end_; }
  Bytes buffer() const noexcept { return buffer_; }

  [[nodiscard]] Result<std::uint8_t> u8() noexcept { return fixed<std::uint8_t, std::endian::little>(); }
  [[nodiscard]] Result<std::uint16_t> u16_le() noexcept { return fixed<std::uint16_t, std::endian::little>(); }
  [[nodiscard]] Result<std::uint16_t> u16_be() noexcept { return fixed<std::uint16_t, std::endian::big>(); }
  [[nodiscard]] Result<std::uint32_t> u32_le() noexcept { return fixed<std::uint32_t, std::endian::little>(); }
  [[nodiscard]] Result<std::uint32_t> u32_be() noexcept { return fixed<std::uint32_t, std::endian::big>(); }
  [[nodiscard]] Result<std::uint64_t> u64_le() noexcept { return fixed<std::uint64_t, std::endian::little>(); }
  [[nodiscard]] Result<std::uint64_t> u64_be() noexcept { return fixed<std::uint64_t, std::endian::big>(); }
  [[nodiscard]] Result<std::int16_t> i16_le() noexcept { return fixed<std::int16_t, std::endian::little>(); }
  [[nodiscard]] Result<std::int16_t> i16_be() noexcept { return fixed<std::int16_t, std::endian::big>(); }
  [[nodiscard]] Result<std::int32_t> i32_le() noexcept { return fixed<std::int32_t, std::endian::little>(); }
  [[nodiscard]] Result<std::int32_t> i32_be() noexcept { return fixed<std::int32_t, std::endian::big>(); }
  [[nodiscard]] Result<float> f32_le() noexcept { return fixed<float, std::endian::little>(); }
  [[nodiscard]] Result<float> f32_be() noexcept { return fixed<float, std::endian::big>(); }

  // The next `length` bytes as a view into the buffer.
  [[nodiscard]] Result<Bytes> bytes(std::uint64_t length) noexcept {
    QUOR_TRY(const auto stop, checked_end(offset_, length, end_));
    const Bytes out = buffer_.subspan(static_cast<std::size_t>(offset_), static_cast<std::size_t>(length));
    offset_ = stop;
    return out;
  }

  // The next `length` bytes as text viewed in place (no validation).
  [[nodiscard]] Result<std::string_view> text(std::uint64_t length) noexcept {
    QUOR_TRY(const auto view, bytes(length));
    return std::string_view(reinterpret_cast<const char*>(view.data()), view.size());
  }

  // A cursor over the next `length` bytes, whose reads cannot pass their end; this cursor moves
  // past them.
  [[nodiscard]] Result<Cursor> sub(std::uint64_t length) noexcept {
    QUOR_TRY(const auto stop, checked_end(offset_, length, end_));
    Cursor inner(buffer_, offset_, stop);
    offset_ = stop;
    return inner;
  }

  [[nodiscard]] Result<void> skip(std::uint64_t length) noexcept {
    QUOR_TRY(const auto stop, checked_end(offset_, length, end_));
    offset_ = stop;
    return {};
  }

  // Moves to an absolute offset at most the end.
  [[nodiscard]] Result<void> seek(std::uint64_t offset) noexcept {
    if (offset > end_) return fail(offset, range_exceeded);
    offset_ = offset;
    return {};
  }

 private:
  // The loader sees the buffer only up to the enclosing end, so it refuses a value that passes
  // that end with the same error at the same offset as checked_end.
  template <class T, std::endian Order>
  [[nodiscard]] Result<T> fixed() noexcept {
    auto value = detail::load<T, Order>(buffer_.first(static_cast<std::size_t>(end_)), offset_);
    if (value) offset_ += sizeof(T);
    return value;
  }

  Bytes buffer_;
  std::uint64_t offset_;
  std::uint64_t end_;
};

}  // namespace quor_formats
