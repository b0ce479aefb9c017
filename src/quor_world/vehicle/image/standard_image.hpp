#pragma once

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
#include "quor_world/core/word_record.hpp"

// The car's Standard image: one flat image of 135,168 little-endian bytes (33,792 words) in the
// layout of the source game's vehicle object. Every vehicle stage addresses it by byte offset; the
// first 9,728 bytes (2,432 words) are the prefix on which the vehicle step works. The offsets are
// named once, in image_fields.hpp; this header gives the typed, bounds-checked access to them.
//
// A field's offset is a constant of the layout, so reading one outside the view is a fault of the
// program and asserts. Offsets that come from data (a link stored in the image, a gear index) go
// through `load` and `store`, which answer "not there" instead.
namespace quor_world::standard_image {

inline constexpr std::uint32_t image_bytes = 135168;
inline constexpr std::size_t image_words = image_bytes / 4;
inline constexpr std::uint32_t prefix_bytes = 9728;
inline constexpr std::size_t prefix_words = prefix_bytes / 4;
// The vehicle step's scratch block, which travels with the prefix in the step record.
inline constexpr std::uint32_t scratch_bytes = 688;
inline constexpr std::size_t scratch_words = scratch_bytes / 4;

using Prefix = std::array<std::uint32_t, prefix_words>;
// A prefix where it lies: a step record's own copy, or the first words of an image.
using PrefixWords = std::span<std::uint32_t, prefix_words>;
using ConstPrefixWords = std::span<const std::uint32_t, prefix_words>;
using Scratch = std::array<std::uint32_t, scratch_words>;

// What an offset counts from.
struct ImageBlock {};       // the Standard image, and so its prefix
struct ScratchBlock {};     // the step scratch block
struct WheelBlock {};       // one wheel record (336 bytes)
struct SuspensionBlock {};  // one suspension record (368 bytes)
struct HandlingBlock {};    // the handling block (280 words from byte 52720)

// A state word: a whole u32 word that holds one of an enum's named values.
template <class T>
concept StateWord = std::is_enum_v<T> && std::same_as<std::underlying_type_t<T>, std::uint32_t>;

template <class T>
concept Scalar = std::same_as<T, float> || std::same_as<T, std::uint32_t> || std::same_as<T, std::int32_t> ||
    std::same_as<T, std::uint16_t> || std::same_as<T, std::uint8_t> || std::same_as<T, Vec4> || StateWord<T>;

template <Scalar T>
inline constexpr std::uint32_t width = static_cast<std::uint32_t>(sizeof(T));
// Words and vectors sit on word boundaries, half-words on even bytes.
template <Scalar T>
inline constexpr std::uint32_t alignment = sizeof(T) >= 4 ? 4u : static_cast<std::uint32_t>(sizeof(T));

template <Scalar T, class Block = ImageBlock>
struct Field {
  using value_type = T;
  std::uint32_t offset = 0;
  constexpr std::uint32_t end() const noexcept { return offset + width<T>; }
  // The bytes it covers, for the layout proofs of quor_world/core/word_record.hpp.
  constexpr word_record::Extent extent() const noexcept { return {offset, end(), alignment<T>}; }
};

// N consecutive fields of one type.
template <Scalar T, std::size_t N, class Block = ImageBlock>
struct Range {
  using value_type = T;
  static constexpr std::size_t size = N;
  std::uint32_t offset = 0;

  constexpr Field<T, Block> operator[](std::size_t i) const {
    QUOR_ASSERT(i < N);
    return {static_cast<std::uint32_t>(offset + i * width<T>)};
  }
  constexpr std::uint32_t end() const noexcept { return static_cast<std::uint32_t>(offset + N * width<T>); }
  constexpr word_record::Extent extent() const noexcept { return {offset, end(), alignment<T>}; }
};

// A typed view over whole words: a Standard image, its prefix or a scratch block.
template <class Word, class Block>
class BasicView {
 public:
  static constexpr bool writable = !std::is_const_v<Word>;

  constexpr explicit BasicView(std::span<Word> words) noexcept : words_(words) {}
  template <class Other>
  requires(std::is_const_v<Word>&& std::same_as<std::remove_const_t<Word>, Other>) constexpr BasicView(
      BasicView<Other, Block> other) noexcept
      : words_(other.words()) {}

  constexpr std::span<Word> words() const noexcept { return words_; }
  constexpr std::uint64_t bytes() const noexcept { return std::uint64_t{words_.size()} * 4; }

  template <Scalar T>
  T get(Field<T, Block> field) const {
    QUOR_ASSERT(field.offset % alignment<T> == 0 && field.end() <= bytes());
    return read<T>(field.offset);
  }
  template <Scalar T>
  void set(Field<T, Block> field, T value) const requires writable {
    QUOR_ASSERT(field.offset % alignment<T> == 0 && field.end() <= bytes());
    write<T>(field.offset, value);
  }

  // A value at an offset taken from data: nothing when it is misaligned or not wholly inside.
  template <Scalar T>
  std::optional<T> load(std::uint64_t offset) const {
    if (!fits<T>(offset)) return std::nullopt;
    return read<T>(static_cast<std::uint32_t>(offset));
  }
  template <Scalar T>
  bool store(std::uint64_t offset, T value) const requires writable {
    if (!fits<T>(offset)) return false;
    write<T>(static_cast<std::uint32_t>(offset), value);
    return true;
  }

 private:
  template <Scalar T>
  bool fits(std::uint64_t offset) const noexcept {
    return offset % alignment<T> == 0 && offset <= bytes() && width<T> <= bytes() - offset;
  }

  template <Scalar T>
  T read(std::uint32_t offset) const {
    const std::size_t word = offset / 4;
    const unsigned shift = 8 * (offset % 4);
    if constexpr (std::same_as<T, float>) {
      return from_bits(words_[word]);
    } else if constexpr (std::same_as<T, std::uint32_t>) {
      return words_[word];
    } else if constexpr (std::same_as<T, std::int32_t>) {
      return static_cast<std::int32_t>(words_[word]);
    } else if constexpr (StateWord<T>) {
      return static_cast<T>(words_[word]);
    } else if constexpr (std::same_as<T, std::uint16_t>) {
      return static_cast<std::uint16_t>(words_[word] >> shift);
    } else if constexpr (std::same_as<T, std::uint8_t>) {
      return static_cast<std::uint8_t>(words_[word] >> shift);
    } else {
      return Vec4{from_bits(words_[word]), from_bits(words_[word + 1]), from_bits(words_[word + 2]),
                  from_bits(words_[word + 3])};
    }
  }

  template <Scalar T>
  void write(std::uint32_t offset, T value) const {
    const std::size_t word = offset / 4;
    const unsigned shift = 8 * (offset % 4);
    if constexpr (std::same_as<T, float>) {
      words_[word] = bits(value);
    } else if constexpr (std::same_as<T, std::uint32_t>) {
      words_[word] = value;
    } else if constexpr (std::same_as<T, std::int32_t>) {
      words_[word] = static_cast<std::uint32_t>(value);
    } else if constexpr (StateWord<T>) {
      words_[word] = std::to_underlying(value);
    } else if constexpr (std::same_as<T, std::uint16_t> || std::same_as<T, std::uint8_t>) {
      const std::uint32_t mask = (std::uint32_t{1} << (8 * sizeof(T))) - 1;
      words_[word] = (words_[word] & ~(mask << shift)) | (std::uint32_t{value} << shift);
    } else {
      for (std::size_t lane = 0; lane < 4; ++lane) words_[word + lane] = bits(value[lane]);
    }
  }

  std::span<Word> words_;
};

using View = BasicView<std::uint32_t, ImageBlock>;
using ConstView = BasicView<const std::uint32_t, ImageBlock>;
using ScratchView = BasicView<std::uint32_t, ScratchBlock>;
using ConstScratchView = BasicView<const std::uint32_t, ScratchBlock>;
using HandlingView = BasicView<std::uint32_t, HandlingBlock>;
using ConstHandlingView = BasicView<const std::uint32_t, HandlingBlock>;

// "Finite" is an f32 whose exponent field is not all ones (`quor_world::finite`); these extend it
// to the fields and ranges the stages check before they run.
template <class Word, class Block>
bool finite(BasicView<Word, Block> view, Field<float, Block> field) {
  return quor_world::finite(view.get(field));
}
template <class Word, class Block>
bool finite(BasicView<Word, Block> view, Field<Vec4, Block> field) {
  return quor_world::finite(view.get(field));
}
template <class Word, class Block, class T, std::size_t N>
requires(std::same_as<T, float> || std::same_as<T, Vec4>) bool finite(BasicView<Word, Block> view,
                                                                      Range<T, N, Block> range) {
  for (std::size_t i = 0; i < N; ++i) {
    if (!finite(view, range[i])) return false;
  }
  return true;
}
// Every one of a list of fields.
template <class Word, class Block, class... Fields>
bool all_finite(BasicView<Word, Block> view, const Fields&... fields) {
  return (finite(view, fields) && ...);
}

}  // namespace quor_world::standard_image
