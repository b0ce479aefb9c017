#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace quor_formats {

// The one error of every reader of the source game's files: the fixed message of the check
// that failed and the byte offset, within the reader's buffer, of what failed it. Messages are
// string literals; the offset carries everything that varies.
struct Error {
  std::uint64_t offset = 0;
  std::string_view message;

  // "at 0x1c: node ID absent from schema"
  std::string text() const;
  // Error { offset: 28, message: "node ID absent from schema" }
  std::string debug() const;

  bool operator==(const Error&) const = default;
};

template <class T>
using Result = std::expected<T, Error>;

// Shorthand for a refusal at a byte offset: `return fail(offset, "bad magic");`
inline std::unexpected<Error> fail(std::uint64_t offset, std::string_view message) {
  return std::unexpected(Error{offset, message});
}

// A refusal of content already parsed out of its bytes (a tree's elements, a text's fields),
// which names no byte of the buffer: `return fail("invalid collision coordinate");`
inline std::unexpected<Error> fail(std::string_view message) { return fail(0, message); }

// The message of a fixed-width read or a declared length that passes the enclosing end.
inline constexpr std::string_view range_exceeded = "range exceeds enclosing boundary";

}  // namespace quor_formats
