#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <set>
#include <string>
#include <string_view>

#include "quor_formats/core/bytes.hpp"
#include "quor_formats/core/cursor.hpp"

// What the placement files of trees, ornaments and crowds share: runs of finite floats at an
// offset, the placement matrix of an instance record and the table of NUL-terminated names with
// its bounded scan and its duplicate check. Each reader passes its own messages.
namespace quor_formats::placement_table {

using Matrix = std::array<float, 16>;

// N little-endian floats at `offset`. A run that passes the end of the bytes is the range error
// at `offset`; a value that is infinite or not a number is `nonfinite` at `offset` (the start of
// the run, not the bad value).
template <std::size_t N>
[[nodiscard]] Result<std::array<float, N>> finite_floats(Bytes bytes, std::uint64_t offset,
                                                         std::string_view nonfinite) noexcept {
  Cursor run(bytes, offset, bytes.size());
  if (offset > bytes.size() || run.remaining() < 4 * N) return fail(offset, range_exceeded);
  std::array<float, N> out{};
  for (float& value : out) {
    // The run was checked above, so no single read can fail.
    value = run.f32_le().value_or(0.0f);
    if (!std::isfinite(value)) return fail(offset, nonfinite);
  }
  return out;
}

// The u32 at an offset the caller has already found inside the bytes.
inline std::uint32_t word(Bytes bytes, std::uint64_t at) noexcept { return load_u32_le(bytes, at).value_or(0); }

// Where the names of a prototype table start: the smallest name offset of its `count` entries of
// `entry_size` bytes from `table_at` (each entry's first word; the table lies inside the bytes),
// or the file length when that is smaller.
inline std::uint64_t name_table_start(Bytes bytes, std::uint64_t table_at, std::uint64_t entry_size,
                                      std::uint64_t count) noexcept {
  std::uint64_t start = bytes.size();
  for (std::uint64_t k = 0; k < count; ++k)
    start = std::min<std::uint64_t>(start, word(bytes, table_at + entry_size * k));
  return start;
}

// The 4 x 4 column-major matrix of an instance's axis columns x, y, z and its position (three
// floats each, in that order): columns (x, 0), (y, 0), (z, 0), (position, 1).
constexpr Matrix matrix(const std::array<float, 12>& f) noexcept {
  return {f[0], f[1], f[2], 0.0f, f[3], f[4], f[5], 0.0f, f[6], f[7], f[8], 0.0f, f[9], f[10], f[11], 1.0f};
}

// The longest name read, without its NUL.
inline constexpr std::size_t max_name_bytes = 4096;

struct NameMessages {
  std::string_view unterminated;  // no NUL within max_name_bytes + 1 bytes or before the end
  std::string_view invalid;       // empty, or a name already taken
};

// The names of one file's prototypes, each unique. The set holds views into the file's bytes.
class Names {
 public:
  explicit Names(NameMessages messages) : messages_(messages) {}

  // The name starting at `offset` (inside the bytes), up to its NUL.
  [[nodiscard]] Result<std::string> take(Bytes bytes, std::uint64_t offset) {
    const std::uint64_t limit = std::min<std::uint64_t>(bytes.size(), offset + max_name_bytes + 1);
    const std::string_view window(reinterpret_cast<const char*>(bytes.data()) + offset,
                                  static_cast<std::size_t>(limit - offset));
    const std::size_t nul = window.find('\0');
    if (nul == std::string_view::npos) return fail(offset, messages_.unterminated);
    const std::string_view name = window.substr(0, nul);
    if (name.empty() || !seen_.insert(name).second) return fail(offset, messages_.invalid);
    return std::string(name);
  }

 private:
  NameMessages messages_;
  std::set<std::string_view> seen_;
};

}  // namespace quor_formats::placement_table
