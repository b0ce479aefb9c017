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
// named once, in image_fields.hpp; this header gives the views through which they are read.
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
using ImageBlock = word_record::Whole;  // the Standard image, and so its prefix
struct ScratchBlock {};     // the step scratch block
struct WheelBlock {};       // one wheel record (336 bytes)
struct SuspensionBlock {};  // one suspension record (368 bytes)
struct HandlingBlock {};    // the handling block (280 words from byte 52720)

// The image's fields are the world's record fields (quor_world/core/word_record.hpp), read and
// written through `get` and `set` on a view of the image or of one of its blocks.
using word_record::alignment;
using word_record::all_finite;
using word_record::BasicView;
using word_record::Field;
using word_record::finite;
using word_record::get;
using word_record::load;
using word_record::Range;
using word_record::Scalar;
using word_record::set;
using word_record::StateWord;
using word_record::store;
using word_record::width;

using View = BasicView<std::uint32_t, ImageBlock>;
using ConstView = BasicView<const std::uint32_t, ImageBlock>;
using ScratchView = BasicView<std::uint32_t, ScratchBlock>;
using ConstScratchView = BasicView<const std::uint32_t, ScratchBlock>;
using HandlingView = BasicView<std::uint32_t, HandlingBlock>;
using ConstHandlingView = BasicView<const std::uint32_t, HandlingBlock>;

}  // namespace quor_world::standard_image
