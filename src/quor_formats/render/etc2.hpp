#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

// An encoder of RGBA8 pixels into ETC2 RGB8 blocks and EAC alpha blocks (ETC2 RGBA8 is one alpha
// block followed by one colour block), and a full decoder of ETC2 RGB8 blocks. The block layouts,
// modifier tables and decoding rules are the ETC2/EAC standard's; what is ours is the encoder's
// search: which modes it tries, in which order, and when it stops. Every function is a pure
// function of its input, so the same pixels always give the same bytes.
//
// Block words are 64-bit numbers; in a file they are stored most significant byte first.
namespace quor_formats::etc2 {

using Pixel = std::array<std::uint8_t, 4>;  // R, G, B, A
using Block = std::array<Pixel, 16>;        // row-major: pixel i at x = i % 4, y = i / 4

// The colour block's modes, as a decoder tells them apart.
enum class Mode : std::uint8_t { individual, differential, t, h, planar };

// The error every stage scores by: the sum of squared R, G and B differences over the block.
std::uint32_t rgb_error(const Block& a, const Block& b) noexcept;

// Below this error a stage's result is kept without trying the later ones.
inline constexpr std::uint32_t good_enough = 72;

// One candidate block word with its error against the pixels it was made for.
struct Candidate {
  std::uint64_t word = 0;
  std::uint32_t error = 0;
};

// Encodes block rows [first, end) of a level of `width` x `height` RGBA8 pixels (row-major, 4
// bytes each) into `out`, whose start is row `first`: 8 bytes a block without alpha, 16 with
// (the alpha block, then the colour block), the blocks of a row one after another. Blocks that
// overhang the level repeat its last column and row. `pixels` must hold the whole level and
// `out` exactly the rows asked for.
void encode_level_rows(std::span<const std::uint8_t> pixels, std::uint32_t width, std::uint32_t height, bool alpha,
                       std::uint32_t first, std::uint32_t end, std::span<std::uint8_t> out);

// The bytes of one block row of a level of that width: blocks per row times 8 or 16.
std::size_t row_bytes(std::uint32_t width, bool alpha) noexcept;

// The best colour block for the pixels: planar, then ETC1 individual and differential, then T
// and H, each later stage only while the best error is above `good_enough`.
std::uint64_t encode_rgb(const Block& pixels);

// The EAC block for 16 alpha values (row-major).
std::uint64_t encode_alpha(const std::array<std::uint8_t, 16>& alpha);

// The three stages of encode_rgb on their own, for the tests of the search.
Candidate planar(const Block& pixels);
Candidate best_etc1(const Block& pixels);
Candidate best_t_or_h(const Block& pixels);

// The fit of one ETC1 sub-block to a base colour: the least error, the intensity table (0..7)
// and the two-bit selectors of the 8 pixels, in the order of `positions`.
struct SubFit {
  std::uint32_t error = 0;
  std::uint8_t table = 0;
  std::array<std::uint8_t, 8> selectors{};
};
SubFit fit_sub(const Block& pixels, const std::array<std::uint8_t, 8>& positions, const std::array<int, 3>& base);

// The pixel positions of the two sub-blocks: flip 0 the left and right halves, flip 1 the top
// and bottom ones.
std::array<std::array<std::uint8_t, 8>, 2> sub_blocks(bool flip) noexcept;

// An ETC1-mode block word. `bits` are the stored base-colour fields: individual, both colours as
// 4-bit values (bits[0] first sub-block, bits[1] second); differential, bits[0] the first colour's
// 5-bit values and bits[1] the signed deltas (-4..3).
std::uint64_t pack_etc1(const std::array<std::array<int, 3>, 2>& bits, bool differential, bool flip,
                        const std::array<std::array<std::uint8_t, 8>, 2>& positions, const std::array<SubFit, 2>& fits);

// 16 two-bit selectors (row-major) as the 32-bit index word: each pixel at bit x * 4 + y, the
// selectors' high bits in bits 16 to 31 and their low bits in bits 0 to 15.
std::uint32_t pack_indices(const std::array<std::uint8_t, 16>& selectors) noexcept;

// The mode a colour block word decodes in.
Mode mode_of(std::uint64_t word) noexcept;

// The 16 pixels a colour block word decodes to, with alpha 255.
Block decode_rgb(std::uint64_t word) noexcept;

// The 16 alpha values an EAC block word decodes to (row-major).
std::array<std::uint8_t, 16> decode_alpha(std::uint64_t word) noexcept;

}  // namespace quor_formats::etc2
