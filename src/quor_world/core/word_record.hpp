#pragma once

#include <algorithm>
#include <array>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <span>

#include "quor_world/core/vector.hpp"

// Named fields of the physics world's fixed word records (body records, constructor settings,
// contact records, solver rows). A record is an array of 32-bit words with floats stored as their
// bit patterns; each record kind has one layout header that names every range it uses as a field
// below, checks at compile time that the ranges fit the record and do not overlap, and is the only
// place where word positions are spelled as numbers. Modules read and write through `get` and
// `set`, which pick the word type from the field: a `Float` reads as float, a `Vector` as four
// lanes, a `Byte` as one byte of its word (byte 0 is the low byte). Every field also converts to the
// position of its first word, so links and counts read as `record[field]` and raw words stay
// reachable for bit-exact copies.
namespace quor_world::word_record {

// A range of bytes of a record, for the layout checks: [begin, end), which must start on a
// multiple of `alignment`. These checks are the one proof of every record layout of the world:
// the word records below and the byte-addressed car image (quor_world/vehicle/image/).
struct Extent {
  std::size_t begin = 0;
  std::size_t end = 0;
  std::size_t alignment = 1;
};

// The field kinds; a layout header takes them all with `using namespace word_record::kinds`.
inline namespace kinds {

// The common part of the field kinds: `count` words from word `at`. A field converts to the
// position of its first word.
template <std::size_t N>
struct Run {
  std::size_t at;
  static constexpr std::size_t count = N;
  constexpr operator std::size_t() const noexcept { return at; }
  constexpr std::size_t end() const noexcept { return at + count; }
  constexpr Extent extent() const noexcept { return {4 * at, 4 * (at + count)}; }
};

// One u32 word.
struct Word : Run<1> {};

// One f32 word.
struct Float : Run<1> {};

// Byte `byte` (0 = low) of word `at`.
struct Byte {
  std::size_t at;
  unsigned byte;
  static constexpr std::size_t count = 1;
  constexpr operator std::size_t() const noexcept { return at; }
  constexpr Extent extent() const noexcept { return {4 * at + byte, 4 * at + byte + 1}; }
};

// Four f32 words: x, y, z, w.
struct Vector : Run<4> {
  constexpr Float lane(std::size_t k) const noexcept { return {{at + k}}; }
};

// Sixteen f32 words: a 4x4 matrix stored row by row.
struct Matrix : Run<16> {
  constexpr Vector row(std::size_t i) const noexcept { return {{at + 4 * i}}; }
  constexpr Float element(std::size_t i, std::size_t j) const noexcept { return {{at + 4 * i + j}}; }
};

// N consecutive f32 words (per-axis values and the like).
template <std::size_t N>
struct Floats : Run<N> {
  constexpr Float operator[](std::size_t k) const noexcept { return {{this->at + k}}; }
};

// N consecutive words taken as raw bits (blocks that are checked, cleared or copied whole).
template <std::size_t N>
struct Words : Run<N> {
  constexpr Word operator[](std::size_t k) const noexcept { return {{this->at + k}}; }
};

}  // namespace kinds

// Layout checks: every extent lies within a record of `words` words (or of `bytes` bytes), sits
// on its alignment, and no two share a byte.
template <std::size_t N>
constexpr bool fits_bytes(const std::array<Extent, N>& extents, std::size_t bytes) {
  return std::all_of(extents.begin(), extents.end(), [bytes](const Extent& e) {
    return e.begin < e.end && e.end <= bytes && e.alignment != 0 && e.begin % e.alignment == 0;
  });
}
template <std::size_t N>
constexpr bool fits(const std::array<Extent, N>& extents, std::size_t words) {
  return fits_bytes(extents, 4 * words);
}
// Sorted by where they begin, two extents share a byte only if two neighbours do.
template <std::size_t N>
constexpr bool disjoint(std::array<Extent, N> extents) {
  std::sort(extents.begin(), extents.end(), [](const Extent& a, const Extent& b) { return a.begin < b.begin; });
  for (std::size_t i = 0; i + 1 < N; ++i) {
    if (extents[i].end > extents[i + 1].begin) return false;
  }
  return true;
}
template <class... Fields>
constexpr std::array<Extent, sizeof...(Fields)> extents(const Fields&... fields) {
  return {fields.extent()...};
}

// Typed accessors over any record that views as words (a std::array or a std::span of u32).
template <class R>
concept Readable = std::convertible_to<const R&, std::span<const std::uint32_t>>;
template <class R>
concept Writable = std::convertible_to<R&, std::span<std::uint32_t>>;

template <Readable R>
std::uint32_t get(const R& r, Word f) {
  const std::span<const std::uint32_t> w(r);
  QUOR_ASSERT(f.at < w.size());
  return w[f.at];
}
template <Readable R>
float get(const R& r, Float f) {
  return load_f32(r, f.at);
}
template <Readable R>
std::uint8_t get(const R& r, Byte f) {
  const std::span<const std::uint32_t> w(r);
  QUOR_ASSERT(f.at < w.size() && f.byte < 4);
  return static_cast<std::uint8_t>(w[f.at] >> (8 * f.byte));
}
template <Readable R>
Vec4 get(const R& r, Vector f) {
  return load_vec(r, f.at);
}
template <Readable R>
Mat4 get(const R& r, Matrix f) {
  return load_mat(r, f.at);
}

template <Writable R>
void set(R& r, Word f, std::uint32_t value) {
  const std::span<std::uint32_t> w(r);
  QUOR_ASSERT(f.at < w.size());
  w[f.at] = value;
}
template <Writable R>
void set(R& r, Float f, float value) {
  store_f32(r, f.at, value);
}
template <Writable R>
void set(R& r, Byte f, std::uint8_t value) {
  const std::span<std::uint32_t> w(r);
  QUOR_ASSERT(f.at < w.size() && f.byte < 4);
  const unsigned shift = 8 * f.byte;
  w[f.at] = (w[f.at] & ~(0xFFu << shift)) | (static_cast<std::uint32_t>(value) << shift);
}
template <Writable R>
void set(R& r, Vector f, const Vec4& value) {
  store_vec(r, f.at, value);
}
template <Writable R>
void set(R& r, Matrix f, const Mat4& value) {
  store_mat(r, f.at, value);
}

// The raw words of a field, for checks, clearing and bit-exact copies; writable when the record is.
template <class Record, class Field>
auto words(Record& r, const Field& f) {
  auto all = std::span(r);
  QUOR_ASSERT(f.at + Field::count <= all.size());
  return all.subspan(f.at, Field::count);
}

}  // namespace quor_world::word_record
