#pragma once

#include <algorithm>
#include <array>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <type_traits>
#include <utility>

#include "quor_base/assert.hpp"
#include "quor_world/core/vector.hpp"

// The one layout library of the physics world's fixed records: the word records (body records,
// constructor settings, contact records, solver rows, deformation records) and the car's
// byte-addressed Standard image alike. A record is an array of 32-bit little-endian words with
// floats stored as their bit patterns. A field is a byte offset and a type: `Field<float>` reads
// as a float, `Field<Vec4>` as four lanes, `Field<std::uint8_t>` as one byte of its word (the
// byte at offset 4w is the low byte of word w), a `Field<E>` of a u32 enum as that enum. The word
// records' kinds (`Word`, `Float`, `Vector`, `Matrix`, `Byte`, `Floats`, `Words`) are the fields
// that sit on whole words, placed with `at_word`. Each record kind has one layout header that names
// every range it uses, proves at compile time that they fit the record and do not overlap
// (`fits`, `disjoint`), and is the only place where positions are spelled as numbers. Modules read
// and write through `get` and `set`, on a record of words or on a view of one. A field also
// converts to the position of the word it starts in, so links and counts read as `record[field]`
// and raw words stay reachable for bit-exact copies.
namespace quor_world::word_record {

// A range of bytes of a record, for the layout checks: [begin, end), which must start on a
// multiple of `alignment`. These checks are the one proof of every record layout of the world.
struct Extent {
  std::size_t begin = 0;
  std::size_t end = 0;
  std::size_t alignment = 1;
};

// What a field's offset counts from: the record itself, unless a layout names a block inside one
// (the car image's scratch, wheel, suspension and handling blocks).
struct Whole {};

// A state word: a whole u32 word that holds one of an enum's named values.
template <class T>
concept StateWord = std::is_enum_v<T> && std::same_as<std::underlying_type_t<T>, std::uint32_t>;

template <class T>
concept Scalar = std::same_as<T, float> || std::same_as<T, std::uint32_t> || std::same_as<T, std::int32_t> ||
    std::same_as<T, std::uint16_t> || std::same_as<T, std::uint8_t> || std::same_as<T, Vec4> ||
    std::same_as<T, Mat4> || StateWord<T>;

template <Scalar T>
inline constexpr std::uint32_t width = std::same_as<T, Mat4> ? 64u : static_cast<std::uint32_t>(sizeof(T));
// Words, vectors and matrices sit on word boundaries, half-words on even bytes.
template <Scalar T>
inline constexpr std::uint32_t alignment = sizeof(T) >= 4 ? 4u : static_cast<std::uint32_t>(sizeof(T));

// The byte offset of byte `byte` of word `word`: how the word records place their fields.
constexpr std::uint32_t at_word(std::size_t word, unsigned byte = 0) noexcept {
  return static_cast<std::uint32_t>(4 * word + byte);
}

template <Scalar T, class Block = Whole>
struct Field {
  using value_type = T;
  using block = Block;
  std::uint32_t offset = 0;
  // The words it covers (a byte or half-word counts its word).
  static constexpr std::size_t count = (width<T> + 3) / 4;

  constexpr std::uint32_t end() const noexcept { return offset + width<T>; }
  // The bytes it covers, for the layout proofs below.
  constexpr Extent extent() const noexcept { return {offset, end(), alignment<T>}; }
  // The word it lies in, one past its last word, and its byte within that word (0 = low).
  constexpr std::size_t word() const noexcept { return offset / 4; }
  constexpr std::size_t word_end() const noexcept { return word() + count; }
  constexpr unsigned byte() const noexcept { return offset % 4; }
  constexpr operator std::size_t() const noexcept { return word(); }

  // Lane k of a vector; row i and element (i, j) of a matrix stored row by row.
  constexpr Field<float, Block> lane(std::size_t k) const noexcept requires std::same_as<T, Vec4> {
    return {static_cast<std::uint32_t>(offset + 4 * k)};
  }
  constexpr Field<Vec4, Block> row(std::size_t i) const noexcept requires std::same_as<T, Mat4> {
    return {static_cast<std::uint32_t>(offset + 16 * i)};
  }
  constexpr Field<float, Block> element(std::size_t i, std::size_t j) const noexcept requires std::same_as<T, Mat4> {
    return {static_cast<std::uint32_t>(offset + 16 * i + 4 * j)};
  }
};

// N consecutive fields of one type.
template <Scalar T, std::size_t N, class Block = Whole>
struct Range {
  using value_type = T;
  using block = Block;
  static constexpr std::size_t size = N;
  static constexpr std::size_t count = (N * width<T> + 3) / 4;
  std::uint32_t offset = 0;

  constexpr Field<T, Block> operator[](std::size_t i) const {
    QUOR_ASSERT(i < N);
    return {static_cast<std::uint32_t>(offset + i * width<T>)};
  }
  constexpr std::uint32_t end() const noexcept { return static_cast<std::uint32_t>(offset + N * width<T>); }
  constexpr Extent extent() const noexcept { return {offset, end(), alignment<T>}; }
  constexpr std::size_t word() const noexcept { return offset / 4; }
  constexpr std::size_t word_end() const noexcept { return word() + count; }
  constexpr operator std::size_t() const noexcept { return word(); }
};

// The word records' kinds; a layout header takes them all with `using namespace word_record::kinds`.
inline namespace kinds {
using word_record::at_word;
using Word = Field<std::uint32_t>;
using Float = Field<float>;
using Byte = Field<std::uint8_t>;
using Vector = Field<Vec4>;
using Matrix = Field<Mat4>;  // sixteen floats, row by row
// N consecutive f32 words (per-axis values and the like).
template <std::size_t N>
using Floats = Range<float, N>;
// N consecutive words taken as raw bits (blocks that are checked, cleared or copied whole).
template <std::size_t N>
using Words = Range<std::uint32_t, N>;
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
// The extent of one field, for layout tables that list extents.
template <class F>
constexpr Extent extent(const F& field) noexcept {
  return field.extent();
}

// A typed view over whole words (a record, or a block of one whose fields count from `Block`):
// its fields read and write through `get` and `set` as a plain record's do.
template <class W, class Block = Whole>
class BasicView {
 public:
  static constexpr bool writable = !std::is_const_v<W>;

  constexpr explicit BasicView(std::span<W> words) noexcept : words_(words) {}
  template <class Other>
  requires(std::is_const_v<W>&& std::same_as<std::remove_const_t<W>, Other>) constexpr BasicView(
      BasicView<Other, Block> other) noexcept
      : words_(other.words()) {}

  constexpr std::span<W> words() const noexcept { return words_; }
  constexpr std::uint64_t bytes() const noexcept { return std::uint64_t{words_.size()} * 4; }

 private:
  std::span<W> words_;
};

namespace detail {

template <Scalar T>
inline bool fits_at(std::size_t words, std::uint64_t offset) noexcept {
  const std::uint64_t bytes = std::uint64_t{words} * 4;
  return offset % alignment<T> == 0 && offset <= bytes && width<T> <= bytes - offset;
}

template <Scalar T>
inline T read(std::span<const std::uint32_t> w, std::uint32_t offset) {
  const std::size_t word = offset / 4;
  const unsigned shift = 8 * (offset % 4);
  if constexpr (std::same_as<T, float>) {
    return from_bits(w[word]);
  } else if constexpr (std::same_as<T, std::uint32_t>) {
    return w[word];
  } else if constexpr (std::same_as<T, std::int32_t>) {
    return static_cast<std::int32_t>(w[word]);
  } else if constexpr (StateWord<T>) {
    return static_cast<T>(w[word]);
  } else if constexpr (std::same_as<T, std::uint16_t>) {
    return static_cast<std::uint16_t>(w[word] >> shift);
  } else if constexpr (std::same_as<T, std::uint8_t>) {
    return static_cast<std::uint8_t>(w[word] >> shift);
  } else if constexpr (std::same_as<T, Vec4>) {
    return Vec4{from_bits(w[word]), from_bits(w[word + 1]), from_bits(w[word + 2]), from_bits(w[word + 3])};
  } else {
    Mat4 m;
    for (std::size_t i = 0; i < 4; ++i) m.row[i] = read<Vec4>(w, offset + 16 * static_cast<std::uint32_t>(i));
    return m;
  }
}

template <Scalar T>
inline void write(std::span<std::uint32_t> w, std::uint32_t offset, const T& value) {
  const std::size_t word = offset / 4;
  const unsigned shift = 8 * (offset % 4);
  if constexpr (std::same_as<T, float>) {
    w[word] = bits(value);
  } else if constexpr (std::same_as<T, std::uint32_t>) {
    w[word] = value;
  } else if constexpr (std::same_as<T, std::int32_t>) {
    w[word] = static_cast<std::uint32_t>(value);
  } else if constexpr (StateWord<T>) {
    w[word] = std::to_underlying(value);
  } else if constexpr (std::same_as<T, std::uint16_t> || std::same_as<T, std::uint8_t>) {
    const std::uint32_t mask = (std::uint32_t{1} << (8 * sizeof(T))) - 1;
    w[word] = (w[word] & ~(mask << shift)) | (std::uint32_t{value} << shift);
  } else if constexpr (std::same_as<T, Vec4>) {
    for (std::size_t lane = 0; lane < 4; ++lane) w[word + lane] = bits(value[lane]);
  } else {
    for (std::size_t i = 0; i < 4; ++i) write<Vec4>(w, offset + 16 * static_cast<std::uint32_t>(i), value.row[i]);
  }
}

}  // namespace detail

// Typed accessors over any record that views as words (a std::array or a std::span of u32) and
// over a view of a record or of a block of one. A field's offset is a constant of the layout, so
// reading one outside the record is a fault of the program and asserts. On a view the field's
// alignment is asserted too; on a plain word record its layout header has proved it.
template <class R>
concept Readable = std::convertible_to<const R&, std::span<const std::uint32_t>>;
template <class R>
concept Writable = std::convertible_to<R&, std::span<std::uint32_t>>;

template <Readable R, Scalar T>
inline T get(const R& r, Field<T> f) {
  const std::span<const std::uint32_t> w(r);
  QUOR_ASSERT(f.end() <= 4 * w.size());
  return detail::read<T>(w, f.offset);
}
template <Writable R, Scalar T>
inline void set(R& r, Field<T> f, const std::type_identity_t<T>& value) {
  const std::span<std::uint32_t> w(r);
  QUOR_ASSERT(f.end() <= 4 * w.size());
  detail::write<T>(w, f.offset, value);
}
template <class W, class Block, Scalar T>
inline T get(BasicView<W, Block> view, Field<T, Block> f) {
  QUOR_ASSERT(f.offset % alignment<T> == 0 && f.end() <= view.bytes());
  return detail::read<T>(view.words(), f.offset);
}
template <class W, class Block, Scalar T>
requires(!std::is_const_v<W>) inline void set(BasicView<W, Block> view, Field<T, Block> f,
                                      const std::type_identity_t<T>& value) {
  QUOR_ASSERT(f.offset % alignment<T> == 0 && f.end() <= view.bytes());
  detail::write<T>(view.words(), f.offset, value);
}

// A value at an offset taken from data (a link stored in the record, a gear index): nothing when
// it is misaligned or not wholly inside.
template <Scalar T, class W, class Block>
inline std::optional<T> load(BasicView<W, Block> view, std::uint64_t offset) {
  if (!detail::fits_at<T>(view.words().size(), offset)) return std::nullopt;
  return detail::read<T>(view.words(), static_cast<std::uint32_t>(offset));
}
template <Scalar T, class W, class Block>
requires(!std::is_const_v<W>) inline bool store(BasicView<W, Block> view, std::uint64_t offset,
                                        const std::type_identity_t<T>& value) {
  if (!detail::fits_at<T>(view.words().size(), offset)) return false;
  detail::write<T>(view.words(), static_cast<std::uint32_t>(offset), value);
  return true;
}
template <class W, class Block, Scalar T>
requires(!std::is_const_v<W>) inline bool store(BasicView<W, Block> view, std::uint64_t offset, T value) {
  return store<T>(view, offset, value);
}

// The raw words a field lies in, for checks, clearing and bit-exact copies; writable when the
// record is.
template <class Record, class F>
inline auto words(Record& r, const F& f) {
  auto all = std::span(r);
  QUOR_ASSERT(f.word() + F::count <= all.size());
  return all.subspan(f.word(), F::count);
}

// "Finite" is an f32 whose exponent field is not all ones (`quor_world::finite`); these extend it
// to the fields and ranges the stages check before they run.
template <class W, class Block>
inline bool finite(BasicView<W, Block> view, Field<float, Block> field) {
  return quor_world::finite(get(view, field));
}
template <class W, class Block>
inline bool finite(BasicView<W, Block> view, Field<Vec4, Block> field) {
  return quor_world::finite(get(view, field));
}
template <class W, class Block, class T, std::size_t N>
requires(std::same_as<T, float> || std::same_as<T, Vec4>) inline bool finite(BasicView<W, Block> view,
                                                                      Range<T, N, Block> range) {
  for (std::size_t i = 0; i < N; ++i) {
    if (!finite(view, range[i])) return false;
  }
  return true;
}
// Every one of a list of fields.
template <class W, class Block, class... Fields>
inline bool all_finite(BasicView<W, Block> view, const Fields&... fields) {
  return (finite(view, fields) && ...);
}

}  // namespace quor_world::word_record
