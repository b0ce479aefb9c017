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
// offset, the placement matrix of an instance record and the prototype table with its NUL-terminated
// names, their bounded scan and their duplicate check. Each reader passes its own messages.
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

// The 4 x 4 column-major matrix of an instance's axis columns x, y, z and its position (three
// floats each, in that order): columns (x, 0), (y, 0), (z, 0), (position, 1).
constexpr Matrix matrix(const std::array<float, 12>& f) noexcept {
  return {f[0], f[1], f[2], 0.0f, f[3], f[4], f[5], 0.0f, f[6], f[7], f[8], 0.0f, f[9], f[10], f[11], 1.0f};
}

// The longest name read, without its NUL.
inline constexpr std::size_t max_name_bytes = 4096;

struct Messages {
  std::string_view names_outside;  // the name table not inside the file or before the table's end
  std::string_view name_offset;    // an entry's name offset outside [name table start, file length)
  std::string_view unterminated;   // no NUL within max_name_bytes + 1 bytes or before the end
  std::string_view invalid_name;   // empty, or a name already taken
};

// A table of `count` prototype entries of `entry_size` bytes each from `at`, whose first word is
// the file offset of the entry's NUL-terminated name. The names start at the smallest of those
// offsets, which must lie inside the file and not before the table's end; each name is unique.
class Table {
 public:
  // count is at most a few hundred thousand, so the table's end stays far inside 64 bits.
  [[nodiscard]] static Result<Table> open(Bytes bytes, std::uint64_t at, std::uint64_t entry_size, std::uint32_t count,
                                          const Messages& messages) {
    const std::uint64_t end = at + entry_size * count;
    if (bytes.size() < end) return fail(at, range_exceeded);
    std::uint64_t names = bytes.size();
    for (std::uint64_t k = 0; k < count; ++k) names = std::min<std::uint64_t>(names, word(bytes, at + entry_size * k));
    if (names >= bytes.size() || names < end) return fail(at, messages.names_outside);
    return Table(bytes, at, entry_size, end, names, messages);
  }

  std::uint64_t entry(std::uint64_t k) const noexcept { return at_ + entry_size_ * k; }
  std::uint64_t end() const noexcept { return end_; }
  std::uint64_t names_at() const noexcept { return names_; }

  // The name of entry k: its offset checked (the error at the entry), then the name up to its
  // NUL (the errors at the name).
  [[nodiscard]] Result<std::string> name(std::uint64_t k) {
    const std::uint64_t offset = word(bytes_, entry(k));
    if (offset < names_ || offset >= bytes_.size()) return fail(entry(k), messages_.name_offset);
    const std::uint64_t limit = std::min<std::uint64_t>(bytes_.size(), offset + max_name_bytes + 1);
    const std::string_view window(reinterpret_cast<const char*>(bytes_.data()) + offset,
                                  static_cast<std::size_t>(limit - offset));
    const std::size_t nul = window.find('\0');
    if (nul == std::string_view::npos) return fail(offset, messages_.unterminated);
    const std::string_view name = window.substr(0, nul);
    if (name.empty() || !seen_.insert(name).second) return fail(offset, messages_.invalid_name);
    return std::string(name);
  }

 private:
  Table(Bytes bytes, std::uint64_t at, std::uint64_t entry_size, std::uint64_t end, std::uint64_t names,
        const Messages& messages)
      : bytes_(bytes), at_(at), entry_size_(entry_size), end_(end), names_(names), messages_(messages) {}

  Bytes bytes_;
  std::uint64_t at_;
  std::uint64_t entry_size_;
  std::uint64_t end_;
  std::uint64_t names_;
  Messages messages_;
  std::set<std::string_view> seen_;  // views into the file's bytes
};

}  // namespace quor_formats::placement_table
