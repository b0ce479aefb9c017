/*
 * Converts between RGBA pixels and ETC2 colour blocks with EAC alpha, one 4 x 4 block at a time,
 * each held as a 64-bit word until store_be writes it out. encode_level_rows cuts an image into
 * blocks and passes them to encode_alpha and encode_rgb. encode_rgb tries the planar fit, then
 * best_etc1, then best_t_or_h, and stops early once the error is low enough. The T, H and planar
 * modes are signalled by overflowing colour sums, so their encoders set spare bits until mode_of
 * agrees. The only shared data is constant tables.
 */
#include "quor_formats/render/etc2.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "quor_base/assert.hpp"

namespace quor_formats::etc2 {

namespace {

// The standard's tables: the ETC1 intensity modifiers (small, large), the T and H distances and
// the EAC alpha modifiers.
constexpr std::array<std::array<int, 2>, 8> intensity{
    {{2, 8}, {5, 17}, {9, 29}, {13, 42}, {18, 60}, {24, 80}, {33, 106}, {47, 183}}};
constexpr std::array<int, 8> distance{3, 6, 11, 16, 23, 32, 41, 64};
// In each row column 3 holds the lowest modifier and column 7 the highest; encode_alpha relies on
// this when it estimates the multiplier and the base.
constexpr std::array<std::array<int, 8>, 16> alpha_modifiers{{
    {-3, -6, -9, -15, 2, 5, 8, 14},
    {-3, -7, -10, -13, 2, 6, 9, 12},
    {-2, -5, -8, -13, 1, 4, 7, 12},
    {-2, -4, -6, -13, 1, 3, 5, 12},
    {-3, -6, -8, -12, 2, 5, 7, 11},
    {-3, -7, -9, -11, 2, 6, 8, 10},
    {-4, -7, -8, -11, 3, 6, 7, 10},
    {-3, -5, -8, -11, 2, 4, 7, 10},
    {-2, -6, -8, -10, 1, 5, 7, 9},
    {-2, -5, -8, -10, 1, 4, 7, 9},
    {-2, -4, -8, -10, 1, 3, 7, 9},
    {-2, -5, -7, -10, 1, 4, 6, 9},
    {-3, -4, -7, -10, 2, 3, 6, 9},
    {-1, -2, -3, -10, 0, 1, 2, 9},
    {-4, -6, -8, -9, 3, 5, 7, 8},
    {-3, -5, -7, -9, 2, 4, 6, 8},
}};
// The table whose index 4 adds nothing: a flat alpha decodes exactly.
constexpr std::uint64_t flat_alpha_table = 13;
constexpr std::uint64_t flat_alpha_index = 4;

constexpr int clamp255(int v) noexcept { return std::clamp(v, 0, 255); }
// The ext functions widen a channel to eight bits by repeating its top bits at the bottom, so zero
// stays 0 and the largest value becomes 255. For example, ext5(16) is 128 | 4 = 132. The input
// must already fit its width.
constexpr int ext4(int v) noexcept { return v << 4 | v; }
constexpr int ext5(int v) noexcept { return v << 3 | v >> 2; }
constexpr int ext6(int v) noexcept { return v << 2 | v >> 4; }
constexpr int ext7(int v) noexcept { return v << 1 | v >> 6; }

// Bits hi..lo of a word (inclusive, hi >= lo).
constexpr int field(std::uint64_t word, unsigned hi, unsigned lo) noexcept {
  // The result is an int, so a field must stay within 31 bits; a span of all 64 bits would also
  // shift by the full width, which is undefined.
  return static_cast<int>((word >> lo) & ((std::uint64_t{1} << (hi - lo + 1)) - 1));
}
constexpr std::uint64_t put(std::uint64_t value, unsigned lo) noexcept { return value << lo; }
// Reads three bits as two's complement: 0..3 stay as they are and 4..7 become -4..-1, so 5 gives
// -3.
constexpr int signed3(int v) noexcept { return v >= 4 ? v - 8 : v; }

using Rgb = std::array<int, 3>;

// Alpha is left out. With channels in 0..255 the result is at most 3 * 255 * 255 = 195075, so even
// the sum over 16 pixels, 3121200, fits in 32 bits.
std::uint32_t distance2(const Pixel& p, const Rgb& c) noexcept {
  std::uint32_t sum = 0;
  for (std::size_t ch = 0; ch < 3; ++ch) {
    const int d = int{p[ch]} - c[ch];
    sum += static_cast<std::uint32_t>(d * d);
  }
  return sum;
}

std::uint32_t saturating_add(std::uint32_t a, std::uint32_t b) noexcept {
  // The test comes before the addition because an unsigned sum would wrap round to a small value,
  // and a small error would win the comparison between candidates.
  return b > std::numeric_limits<std::uint32_t>::max() - a ? std::numeric_limits<std::uint32_t>::max() : a + b;
}

// round(v * levels / 255), half away from zero, clamped to 0..levels.
int quantise(float v, int levels) noexcept {
  const float scaled = std::round(v * static_cast<float>(levels) / 255.0f);
  // Written as a negation so that NaN also returns 0. Both limits are checked while the value is
  // still a float, so the cast sees only values that fit. With 15 levels, 100 scales to 5.88 and
  // gives 6.
  if (!(scaled > 0.0f)) return 0;
  return scaled >= static_cast<float>(levels) ? levels : static_cast<int>(scaled);
}

// The nearest of four palette entries, ties to the lower selector.
std::uint8_t nearest(const Pixel& p, const std::array<Rgb, 4>& palette, std::uint32_t& error) noexcept {
  std::uint8_t best = 0;
  std::uint32_t best_error = distance2(p, palette[0]);
  for (std::uint8_t k = 1; k < 4; ++k) {
    const std::uint32_t e = distance2(p, palette[k]);
    if (e < best_error) {
      best_error = e;
      best = k;
    }
  }
  error = best_error;
  return best;
}

// The first setting of the free bits, counted upwards with the first listed bit the most
// significant, that makes the word decode in `mode`. The layouts always leave one.
std::uint64_t fill_free_bits(std::uint64_t word, std::span<const unsigned> free, Mode mode) noexcept {
  // Bits are only ever set here, so the free positions must be clear in the incoming word. For
  // t_free, combination 1 sets bit 58 and combination 8 sets bit 63. The longest list has six
  // bits, which means at most 64 tries.
  const unsigned count = static_cast<unsigned>(free.size());
  for (std::uint64_t combination = 0; combination < (std::uint64_t{1} << count); ++combination) {
    std::uint64_t w = word;
    for (unsigned k = 0; k < count; ++k) {
      if ((combination >> (count - 1 - k)) & 1) w |= std::uint64_t{1} << free[k];
    }
    if (mode_of(w) == mode) return w;
  }
  QUOR_ASSERT(false);
  return word;
}

constexpr std::uint64_t diff_bit = std::uint64_t{1} << 33;
// These lists name bits that the layouts do not use for colour but that mode_of does include in
// its sums. If the other red bits of a T word are zero, setting bit 58 makes the delta -4 and the
// sum overflows as needed. In the H and planar lists, bit 63 serves to keep red from overflowing:
// a sum of 0 - 1 would read as T, while 16 - 1 = 15 does not.
constexpr std::array<unsigned, 4> t_free{63, 62, 61, 58};
constexpr std::array<unsigned, 5> h_free{63, 55, 54, 53, 50};
constexpr std::array<unsigned, 6> planar_free{63, 55, 47, 46, 45, 42};

// The position in the palette is the selector stored for a pixel. The decoder and best_t_or_h both
// build their palettes here, so the order is part of the block format and cannot be changed
// freely.
std::array<Rgb, 4> t_palette(const Rgb& single, const Rgb& pair, int d) noexcept {
  std::array<Rgb, 4> p{};
  for (std::size_t ch = 0; ch < 3; ++ch) {
    p[0][ch] = single[ch];
    p[1][ch] = clamp255(pair[ch] + d);
    p[2][ch] = pair[ch];
    p[3][ch] = clamp255(pair[ch] - d);
  }
  return p;
}

// The selector's high bit chooses the colour and its low bit chooses between adding and
// subtracting the distance.
std::array<Rgb, 4> h_palette(const Rgb& first, const Rgb& second, int d) noexcept {
  std::array<Rgb, 4> p{};
  for (std::size_t ch = 0; ch < 3; ++ch) {
    p[0][ch] = clamp255(first[ch] + d);
    p[1][ch] = clamp255(first[ch] - d);
    p[2][ch] = clamp255(second[ch] + d);
    p[3][ch] = clamp255(second[ch] - d);
  }
  return p;
}

Rgb expand4(const Rgb& q) noexcept { return {ext4(q[0]), ext4(q[1]), ext4(q[2])}; }

// Shifting, rather than copying memory, puts bits 63..56 in the first byte whatever the byte order
// of the machine.
void store_be(std::uint64_t word, std::span<std::uint8_t> out) noexcept {
  for (std::size_t i = 0; i < 8; ++i) out[i] = static_cast<std::uint8_t>(word >> (56 - 8 * i));
}

}  // namespace

std::uint32_t rgb_error(const Block& a, const Block& b) noexcept {
  std::uint32_t sum = 0;
  for (std::size_t i = 0; i < 16; ++i) sum += distance2(a[i], {b[i][0], b[i][1], b[i][2]});
  return sum;
}

// Pixels are numbered along rows but the format numbers them down columns, so pixel 1 takes
// position 4 and pixel 4 takes position 1. The two selector bits lie 16 apart: selector 2 on pixel
// 1 sets bit 20 alone.
std::uint32_t pack_indices(const std::array<std::uint8_t, 16>& selectors) noexcept {
  std::uint32_t word = 0;
  for (std::size_t i = 0; i < 16; ++i) {
    const unsigned position = static_cast<unsigned>((i % 4) * 4 + i / 4);
    word |= static_cast<std::uint32_t>((selectors[i] >> 1) & 1u) << (16 + position);
    word |= static_cast<std::uint32_t>(selectors[i] & 1u) << position;
  }
  return word;
}

// Lists the row-order pixel numbers of each half: top and bottom when flipped, left and right
// otherwise. The order within a list ties the selectors from fit_sub to their pixels in pack_etc1,
// so both must be given the same lists.
std::array<std::array<std::uint8_t, 8>, 2> sub_blocks(bool flip) noexcept {
  if (flip) return {{{0, 1, 2, 3, 4, 5, 6, 7}, {8, 9, 10, 11, 12, 13, 14, 15}}};
  return {{{0, 4, 8, 12, 1, 5, 9, 13}, {2, 6, 10, 14, 3, 7, 11, 15}}};
}

// Red, green and blue must be tested in this order, because the first sum to leave 0..31 decides
// the mode whatever the later ones give. A red base of 30 with delta 3 makes 33, so the word is T.
Mode mode_of(std::uint64_t word) noexcept {
  if ((word & diff_bit) == 0) return Mode::individual;
  const auto overflows = [&](unsigned hi) {
    const int v = field(word, hi, hi - 4) + signed3(field(word, hi - 5, hi - 7));
    return v < 0 || v > 31;
  };
  if (overflows(63)) return Mode::t;
  if (overflows(55)) return Mode::h;
  if (overflows(47)) return Mode::planar;
  return Mode::differential;
}

Block decode_rgb(std::uint64_t word) noexcept {
  Block out{};
  // Undoes pack_indices: the same change from row to column order, with the high bit taken from
  // the upper half.
  const auto index_of = [&](std::size_t i) {
    const unsigned position = static_cast<unsigned>((i % 4) * 4 + i / 4);
    return static_cast<std::size_t>(((word >> (16 + position)) & 1u) << 1 | ((word >> position) & 1u));
  };
  const auto paint = [&](const std::array<Rgb, 4>& palette) {
    for (std::size_t i = 0; i < 16; ++i) {
      const Rgb& c = palette[index_of(i)];
      out[i] = {static_cast<std::uint8_t>(c[0]), static_cast<std::uint8_t>(c[1]), static_cast<std::uint8_t>(c[2]), 255};
    }
  };
  switch (mode_of(word)) {
    case Mode::individual:
    case Mode::differential: {
      std::array<Rgb, 2> base{};
      if (mode_of(word) == Mode::individual) {
        base[0] = {ext4(field(word, 63, 60)), ext4(field(word, 55, 52)), ext4(field(word, 47, 44))};
        base[1] = {ext4(field(word, 59, 56)), ext4(field(word, 51, 48)), ext4(field(word, 43, 40))};
      } else {
        const Rgb first{field(word, 63, 59), field(word, 55, 51), field(word, 47, 43)};
        const Rgb delta{signed3(field(word, 58, 56)), signed3(field(word, 50, 48)), signed3(field(word, 42, 40))};
        for (std::size_t ch = 0; ch < 3; ++ch) {
          base[0][ch] = ext5(first[ch]);
          // The delta is added to the five-bit value before widening. The sum is within 0..31
          // here, since mode_of would otherwise have returned another mode.
          base[1][ch] = ext5(first[ch] + delta[ch]);
        }
      }
      const std::array<int, 2> table{field(word, 39, 37), field(word, 36, 34)};
      const bool flip = ((word >> 32) & 1u) != 0;
      for (std::size_t i = 0; i < 16; ++i) {
        const std::size_t x = i % 4;
        const std::size_t y = i / 4;
        // This split has to match sub_blocks, or the pixels would be decoded with the other half's
        // base and table.
        const std::size_t sub = flip ? (y >= 2 ? 1 : 0) : (x >= 2 ? 1 : 0);
        const auto [s, l] = intensity[static_cast<std::size_t>(table[sub])];
        // The selector order is small, large, minus small, minus large, the same as the palette
        // order in fit_sub. With table 0, selector 2 subtracts 2.
        const std::array<int, 4> modifier{s, l, -s, -l};
        const int m = modifier[index_of(i)];
        out[i] = {static_cast<std::uint8_t>(clamp255(base[sub][0] + m)),
                  static_cast<std::uint8_t>(clamp255(base[sub][1] + m)),
                  static_cast<std::uint8_t>(clamp255(base[sub][2] + m)), 255};
      }
      return out;
    }
    case Mode::t: {
      // Red is split around bit 58, which is free in this mode. The distance index likewise skips
      // bit 33, which has to stay set for the word to be read as T.
      const Rgb first{ext4(field(word, 60, 59) << 2 | field(word, 57, 56)), ext4(field(word, 55, 52)),
                      ext4(field(word, 51, 48))};
      const Rgb second{ext4(field(word, 47, 44)), ext4(field(word, 43, 40)), ext4(field(word, 39, 36))};
      const int d = distance[static_cast<std::size_t>(field(word, 35, 34) << 1 | field(word, 32, 32))];
      paint(t_palette(first, second, d));
      return out;
    }
    case Mode::h: {
      const Rgb q1{field(word, 62, 59), field(word, 58, 56) << 1 | field(word, 52, 52),
                   field(word, 51, 51) << 3 | field(word, 49, 47)};
      const Rgb q2{field(word, 46, 43), field(word, 42, 39), field(word, 38, 35)};
      const int v1 = q1[0] << 8 | q1[1] << 4 | q1[2];
      const int v2 = q2[0] << 8 | q2[1] << 4 | q2[2];
      // The lowest index bit is not stored but follows from the order of the two colours, compared
      // as 12-bit numbers. A first colour of 0x123 and a second of 0x456 give 0; stored the other
      // way round they give 1.
      const int index = field(word, 34, 34) << 2 | field(word, 32, 32) << 1 | (v1 >= v2 ? 1 : 0);
      paint(h_palette(expand4(q1), expand4(q2), distance[static_cast<std::size_t>(index)]));
      return out;
    }
    case Mode::planar: {
      // The three colours belong to the points (0,0), (4,0) and (0,4), so the last two lie one
      // step beyond the block's pixels. Green has seven bits and the other channels six.
      const Rgb o{ext6(field(word, 62, 57)), ext7(field(word, 56, 56) << 6 | field(word, 54, 49)),
                  ext6(field(word, 48, 48) << 5 | field(word, 44, 43) << 3 | field(word, 41, 39))};
      const Rgb h{ext6(field(word, 38, 34) << 1 | field(word, 32, 32)), ext7(field(word, 31, 25)),
                  ext6(field(word, 24, 19))};
      const Rgb v{ext6(field(word, 18, 13)), ext7(field(word, 12, 6)), ext6(field(word, 5, 0))};
      for (std::size_t i = 0; i < 16; ++i) {
        const int x = static_cast<int>(i % 4);
        const int y = static_cast<int>(i / 4);
        Pixel p{0, 0, 0, 255};
        for (std::size_t ch = 0; ch < 3; ++ch) {
          // Adding 2 before the shift rounds the division by four. With o = 100, h = 120 and v =
          // 100, the pixel at x = 3, y = 0 gets (60 + 400 + 2) >> 2 = 115. Steep gradients can
          // leave 0..255, hence the clamp.
          p[ch] = static_cast<std::uint8_t>(clamp255((x * (h[ch] - o[ch]) + y * (v[ch] - o[ch]) + 4 * o[ch] + 2) >> 2));
        }
        out[i] = p;
      }
      return out;
    }
  }
  return out;
}

std::array<std::uint8_t, 16> decode_alpha(std::uint64_t word) noexcept {
  const int base = field(word, 63, 56);
  const int multiplier = field(word, 55, 52);
  const auto& table = alpha_modifiers[static_cast<std::size_t>(field(word, 51, 48))];
  std::array<std::uint8_t, 16> out{};
  for (std::size_t i = 0; i < 16; ++i) {
    const unsigned k = static_cast<unsigned>((i % 4) * 4 + i / 4);
    // Indices run down the columns, three bits each, from bits 47..45 for the first pixel to bits
    // 2..0 for the last. With base 100, multiplier 2 and table 0, index 7 gives 100 + 14 * 2 =
    // 128.
    const int index = field(word, 47 - 3 * k, 45 - 3 * k);
    out[i] = static_cast<std::uint8_t>(clamp255(base + table[static_cast<std::size_t>(index)] * multiplier));
  }
  return out;
}

// Tries all eight intensity tables for one half of the block and keeps the one with the least
// squared error, the lower table on a tie. The base must already be widened to eight bits, as the
// decoder would see it.
SubFit fit_sub(const Block& pixels, const std::array<std::uint8_t, 8>& positions, const std::array<int, 3>& base) {
  SubFit best;
  best.error = std::numeric_limits<std::uint32_t>::max();
  const int base_sum = base[0] + base[1] + base[2];
  for (std::uint8_t t = 0; t < 8; ++t) {
    const auto [s, l] = intensity[t];
    std::array<Rgb, 4> palette{};
    bool clamps = false;
    for (std::size_t ch = 0; ch < 3; ++ch) {
      palette[0][ch] = clamp255(base[ch] + s);
      palette[1][ch] = clamp255(base[ch] + l);
      palette[2][ch] = clamp255(base[ch] - s);
      palette[3][ch] = clamp255(base[ch] - l);
      // Once an entry is clamped its channels no longer move by the same amount, so the grey-axis
      // shortcut below would pick wrongly and the full search is used. Testing the large modifier
      // is enough because it exceeds the small one in each table.
      if (base[ch] + l > 255 || base[ch] - l < 0) clamps = true;
    }
    std::uint32_t error = 0;
    std::array<std::uint8_t, 8> selectors{};
    bool complete = true;
    for (std::size_t j = 0; j < 8; ++j) {
      const Pixel& p = pixels[positions[j]];
      std::uint32_t e = 0;
      if (!clamps) {
        // Every entry moves all three channels alike: the pixel's offset along the grey axis
        // picks the entry.
        const int d = int{p[0]} + int{p[1]} + int{p[2]} - base_sum;
        // The value d sums three channels, so the midpoint between the small and large entries
        // lies at 3 * (s + l) / 2; doubling both sides keeps the test in integers. With s = 2 and
        // l = 8, a d of 15 reaches the limit of 30 and picks the large entry, while 14 picks the
        // small one.
        std::uint8_t sel = 2;
        if (2 * d >= 3 * (s + l)) {
          sel = 1;
        } else if (d >= 0) {
          sel = 0;
        } else if (2 * d < -3 * (s + l)) {
          sel = 3;
        }
        selectors[j] = sel;
        e = distance2(p, palette[sel]);
      } else {
        selectors[j] = nearest(p, palette, e);
      }
      error += e;
      // The error can only grow, so a table that has reached the best is dropped at once. The
      // complete flag then keeps its half-filled selectors from being stored.
      if (error >= best.error) {
        complete = false;
        break;
      }
    }
    if (complete && error < best.error) {
      best.error = error;
      best.table = t;
      best.selectors = selectors;
    }
  }
  return best;
}

// In differential mode the second entry of bits holds deltas, not a colour, and the caller must
// ensure that base plus delta stays in 0..31, or the word would decode in another mode. Masking
// turns a negative delta into its three-bit form: -3 & 7 is 5, which signed3 turns back into -3.
std::uint64_t pack_etc1(const std::array<std::array<int, 3>, 2>& bits, bool differential, bool flip,
                        const std::array<std::array<std::uint8_t, 8>, 2>& positions,
                        const std::array<SubFit, 2>& fits) {
  std::uint64_t word = 0;
  const auto u = [](int v, int mask) { return static_cast<std::uint64_t>(v & mask); };
  if (differential) {
    word = put(u(bits[0][0], 31), 59) | put(u(bits[1][0], 7), 56) | put(u(bits[0][1], 31), 51) |
           put(u(bits[1][1], 7), 48) | put(u(bits[0][2], 31), 43) | put(u(bits[1][2], 7), 40) | diff_bit;
  } else {
    word = put(u(bits[0][0], 15), 60) | put(u(bits[1][0], 15), 56) | put(u(bits[0][1], 15), 52) |
           put(u(bits[1][1], 15), 48) | put(u(bits[0][2], 15), 44) | put(u(bits[1][2], 15), 40);
  }
  word |= put(fits[0].table, 37) | put(fits[1].table, 34) | put(flip ? 1 : 0, 32);
  std::array<std::uint8_t, 16> selectors{};
  for (std::size_t sub = 0; sub < 2; ++sub) {
    // The fits list selectors in sub-block order, and pack_indices expects them by pixel number.
    for (std::size_t j = 0; j < 8; ++j) selectors[positions[sub][j]] = fits[sub].selectors[j];
  }
  return word | pack_indices(selectors);
}

Candidate planar(const Block& pixels) {
  // Least squares of colour(x, y) = (1 - x/4 - y/4) O + (x/4) H + (y/4) V over the 16 pixels,
  // per channel, through the 3 x 3 normal equations and Cramer's rule.
  std::array<std::array<float, 3>, 3> m{};
  std::array<std::array<float, 3>, 3> rhs{};  // [channel][basis]
  for (std::size_t i = 0; i < 16; ++i) {
    const float x = static_cast<float>(i % 4) / 4.0f;
    const float y = static_cast<float>(i / 4) / 4.0f;
    const std::array<float, 3> f{1.0f - x - y, x, y};
    for (std::size_t a = 0; a < 3; ++a) {
      for (std::size_t b = 0; b < 3; ++b) m[a][b] += f[a] * f[b];
      for (std::size_t ch = 0; ch < 3; ++ch) rhs[ch][a] += f[a] * static_cast<float>(pixels[i][ch]);
    }
  }
  const auto det = [](const std::array<std::array<float, 3>, 3>& a) {
    return a[0][0] * (a[1][1] * a[2][2] - a[1][2] * a[2][1]) - a[0][1] * (a[1][0] * a[2][2] - a[1][2] * a[2][0]) +
           a[0][2] * (a[1][0] * a[2][1] - a[1][1] * a[2][0]);
  };
  // The matrix depends on pixel positions alone, never on colours. The three basis functions are
  // independent over the grid, so this determinant is the same nonzero value for every block.
  const float d = det(m);
  std::array<std::array<int, 3>, 3> q{};  // [O, H, V][channel]
  for (std::size_t ch = 0; ch < 3; ++ch) {
    for (std::size_t column = 0; column < 3; ++column) {
      auto replaced = m;
      for (std::size_t row = 0; row < 3; ++row) replaced[row][column] = rhs[ch][row];
      const float value = det(replaced) / d;
      // The fitted corner colours are extrapolated and may fall outside 0..255, which quantise
      // brings back into range.
      q[column][ch] = quantise(value, ch == 1 ? 127 : 63);
    }
  }
  const auto& [o, h, v] = q;
  // Some channels are stored in pieces around the free bits. A blue O of 45, binary 101101, puts 1
  // at bit 48, 01 at bit 43 and 101 at bit 39. The positions must mirror the planar case of
  // decode_rgb.
  std::uint64_t word = put(static_cast<std::uint64_t>(o[0]), 57) | put(static_cast<std::uint64_t>(o[1] >> 6), 56) |
                       put(static_cast<std::uint64_t>(o[1] & 63), 49) | put(static_cast<std::uint64_t>(o[2] >> 5), 48) |
                       put(static_cast<std::uint64_t>((o[2] >> 3) & 3), 43) |
                       put(static_cast<std::uint64_t>(o[2] & 7), 39) | put(static_cast<std::uint64_t>(h[0] >> 1), 34) |
                       put(static_cast<std::uint64_t>(h[0] & 1), 32) | put(static_cast<std::uint64_t>(h[1]), 25) |
                       put(static_cast<std::uint64_t>(h[2]), 19) | put(static_cast<std::uint64_t>(v[0]), 13) |
                       put(static_cast<std::uint64_t>(v[1]), 6) | put(static_cast<std::uint64_t>(v[2]), 0) | diff_bit;
  word = fill_free_bits(word, planar_free, Mode::planar);
  // The error is measured on the decoded word, so it includes the loss from quantising and
  // clamping as well as the misfit of the plane.
  return {word, rgb_error(pixels, decode_rgb(word))};
}

// Tries both splits of the block, each with two independent four-bit bases and with a five-bit
// base plus delta. Each half starts from its mean colour, and fit_sub chooses the table and
// selectors. On equal errors the earlier candidate stays.
Candidate best_etc1(const Block& pixels) {
  Candidate best{0, std::numeric_limits<std::uint32_t>::max()};
  const auto offer = [&](const Candidate& c) {
    if (c.error < best.error) best = c;
  };
  for (const bool flip : {false, true}) {
    const auto positions = sub_blocks(flip);
    std::array<std::array<float, 3>, 2> mean{};
    for (std::size_t sub = 0; sub < 2; ++sub) {
      for (std::size_t ch = 0; ch < 3; ++ch) {
        float sum = 0.0f;
        for (const std::uint8_t at : positions[sub]) sum += static_cast<float>(pixels[at][ch]);
        mean[sub][ch] = sum / 8.0f;
      }
    }
    {
      std::array<std::array<int, 3>, 2> bits{};
      std::array<SubFit, 2> fits{};
      for (std::size_t sub = 0; sub < 2; ++sub) {
        Rgb base{};
        for (std::size_t ch = 0; ch < 3; ++ch) {
          bits[sub][ch] = quantise(mean[sub][ch], 15);
          base[ch] = ext4(bits[sub][ch]);
        }
        fits[sub] = fit_sub(pixels, positions[sub], base);
      }
      offer({pack_etc1(bits, false, flip, positions, fits), saturating_add(fits[0].error, fits[1].error)});
    }
    {
      Rgb first{};
      Rgb second{};
      Rgb delta{};
      for (std::size_t ch = 0; ch < 3; ++ch) {
        first[ch] = quantise(mean[0][ch], 31);
        // A delta holds only -4..3, so the second base is pulled towards the first: 10 and 20
        // become 10 and 13. Both inputs lie in 0..31 and the clamp moves the second only towards
        // the first, so the sum cannot overflow and the word stays differential.
        second[ch] = std::clamp(quantise(mean[1][ch], 31), first[ch] - 4, first[ch] + 3);
        delta[ch] = second[ch] - first[ch];
      }
      const std::array<SubFit, 2> fits{
          fit_sub(pixels, positions[0], {ext5(first[0]), ext5(first[1]), ext5(first[2])}),
          fit_sub(pixels, positions[1], {ext5(second[0]), ext5(second[1]), ext5(second[2])})};
      offer({pack_etc1({first, delta}, true, flip, positions, fits), saturating_add(fits[0].error, fits[1].error)});
    }
  }
  return best;
}

Candidate best_t_or_h(const Block& pixels) {
  // Two clusters: seeded by the two pixels farthest apart, then four rounds of two-means.
  std::size_t seed_a = 0;
  std::size_t seed_b = 0;
  std::uint32_t farthest = 0;
  for (std::size_t i = 0; i < 16; ++i) {
    for (std::size_t j = i + 1; j < 16; ++j) {
      const std::uint32_t d = distance2(pixels[i], {pixels[j][0], pixels[j][1], pixels[j][2]});
      if (d > farthest) {
        farthest = d;
        seed_a = i;
        seed_b = j;
      }
    }
  }
  std::array<std::array<float, 3>, 2> centre{};
  for (std::size_t ch = 0; ch < 3; ++ch) {
    centre[0][ch] = pixels[seed_a][ch];
    centre[1][ch] = pixels[seed_b][ch];
  }
  for (int round = 0; round < 4; ++round) {
    std::array<std::array<float, 3>, 2> sum{};
    std::array<int, 2> count{};
    for (const Pixel& p : pixels) {
      std::array<float, 2> d{};
      for (std::size_t k = 0; k < 2; ++k) {
        for (std::size_t ch = 0; ch < 3; ++ch) {
          const float e = static_cast<float>(p[ch]) - centre[k][ch];
          d[k] += e * e;
        }
      }
      // Ties go to cluster 0. In a block of one colour both seeds are pixel 0, so all pixels land
      // there and cluster 1 stays empty.
      const std::size_t k = d[1] < d[0] ? 1 : 0;
      ++count[k];
      for (std::size_t ch = 0; ch < 3; ++ch) sum[k][ch] += static_cast<float>(p[ch]);
    }
    for (std::size_t k = 0; k < 2; ++k) {
      for (std::size_t ch = 0; ch < 3; ++ch) {
        // An empty cluster gets a black centre, which avoids dividing by zero.
        centre[k][ch] = count[k] == 0 ? 0.0f : sum[k][ch] / static_cast<float>(count[k]);
      }
    }
  }
  std::array<Rgb, 2> q{};
  for (std::size_t k = 0; k < 2; ++k) {
    for (std::size_t ch = 0; ch < 3; ++ch) q[k][ch] = quantise(centre[k][ch], 15);
  }

  Candidate best{0, std::numeric_limits<std::uint32_t>::max()};
  // Picks the nearest entry for each pixel, fills the caller's selectors with the choices and
  // returns the total squared error.
  const auto score = [&](const std::array<Rgb, 4>& palette, std::array<std::uint8_t, 16>& selectors) {
    std::uint32_t error = 0;
    for (std::size_t i = 0; i < 16; ++i) {
      std::uint32_t e = 0;
      selectors[i] = nearest(pixels[i], palette, e);
      error += e;
    }
    return error;
  };
  const auto u = [](int v) { return static_cast<std::uint64_t>(v); };

  // T: one colour alone, the other with its two distances.
  for (std::size_t single = 0; single < 2; ++single) {
    const Rgb& s = q[single];
    const Rgb& p = q[1 - single];
    for (std::size_t di = 0; di < 8; ++di) {
      std::array<std::uint8_t, 16> selectors{};
      const std::uint32_t error = score(t_palette(expand4(s), expand4(p), distance[di]), selectors);
      // A tie is skipped too, so the earliest candidate stays and no word is built for a loser.
      if (error >= best.error) continue;
      std::uint64_t word = put(u(s[0] >> 2), 59) | put(u(s[0] & 3), 56) | put(u(s[1]), 52) | put(u(s[2]), 48) |
                           put(u(p[0]), 44) | put(u(p[1]), 40) | put(u(p[2]), 36) | put(u(static_cast<int>(di >> 1)), 34) |
                           put(u(static_cast<int>(di & 1)), 32) | diff_bit | pack_indices(selectors);
      // Decoding a T word ignores the free bits, so the error measured on the palette still holds
      // after they are filled in. The same is true of H below.
      best = {fill_free_bits(word, t_free, Mode::t), error};
    }
  }

  // H: both colours with one distance; the order they are stored in gives the distance index's
  // lowest bit, so equal colours cannot express the even indices.
  const int v0 = q[0][0] << 8 | q[0][1] << 4 | q[0][2];
  const int v1 = q[1][0] << 8 | q[1][1] << 4 | q[1][2];
  for (std::size_t di = 0; di < 8; ++di) {
    const bool low = (di & 1) != 0;
    if (v0 == v1 && !low) continue;
    // Swaps the colours when their order would give the wrong low index bit. With v0 = 0x800, v1 =
    // 0x200 and index 2, the low bit must be 0, so the smaller colour goes first.
    const bool keep = (v0 >= v1) == low;
    const Rgb& first = keep ? q[0] : q[1];
    const Rgb& second = keep ? q[1] : q[0];
    std::array<std::uint8_t, 16> selectors{};
    const std::uint32_t error = score(h_palette(expand4(first), expand4(second), distance[di]), selectors);
    if (error >= best.error) continue;
    // Only the upper two bits of the distance index are written, at 34 and 32; the third is
    // carried by the colour order chosen above.
    std::uint64_t word = put(u(first[0]), 59) | put(u(first[1] >> 1), 56) | put(u(first[1] & 1), 52) |
                         put(u(first[2] >> 3), 51) | put(u(first[2] & 7), 47) | put(u(second[0]), 43) |
                         put(u(second[1]), 39) | put(u(second[2]), 35) | put(u(static_cast<int>(di >> 2)), 34) |
                         put(u(static_cast<int>((di >> 1) & 1)), 32) | diff_bit | pack_indices(selectors);
    best = {fill_free_bits(word, h_free, Mode::h), error};
  }
  return best;
}

// Later fits run only while the error is above good_enough, and they replace the current best only
// when strictly better. Alpha plays no part in the choice.
std::uint64_t encode_rgb(const Block& pixels) {
  Candidate best = planar(pixels);
  if (best.error <= good_enough) return best.word;
  if (const Candidate etc1 = best_etc1(pixels); etc1.error < best.error) best = etc1;
  if (best.error <= good_enough) return best.word;
  if (const Candidate th = best_t_or_h(pixels); th.error < best.error) best = th;
  return best.word;
}

std::uint64_t encode_alpha(const std::array<std::uint8_t, 16>& alpha) {
  const auto [lo_at, hi_at] = std::minmax_element(alpha.begin(), alpha.end());
  const int lo = *lo_at;
  const int hi = *hi_at;
  std::uint64_t indices = 0;
  // A single value needs no search: with all alphas at 200 the base is 200, the multiplier 1 and
  // the modifier 0, so each pixel decodes to exactly 200.
  if (lo == hi) {
    for (unsigned k = 0; k < 16; ++k) indices |= flat_alpha_index << (45 - 3 * k);
    return put(static_cast<std::uint64_t>(lo), 56) | put(1, 52) | put(flat_alpha_table, 48) | indices;
  }
  std::uint64_t best_word = 0;
  std::uint64_t best_error = std::numeric_limits<std::uint64_t>::max();
  for (std::size_t t = 0; t < 16; ++t) {
    const auto& m = alpha_modifiers[t];
    // Estimates the multiplier that stretches the table over the range of the alphas. Table 0
    // spans 29, so a range of 100 gives 3.45, and both 3 and 4 are tried.
    const double x = static_cast<double>(hi - lo) / static_cast<double>(m[7] - m[3]);
    for (const double tried : {std::floor(x), std::ceil(x)}) {
      // A narrow range can round down to 0, which would collapse the palette to one value, so at
      // least 1 is used; 15 is the most the four-bit field holds.
      const int g = std::clamp(static_cast<int>(tried), 1, 15);
      // Places the middle of the palette on the middle of the alphas. For 50..150 with table 0 and
      // multiplier 3 this is 100 + 1.5 = 101.5, which rounds to 102, so bases 101 to 103 are
      // tried.
      const double centre = (lo + hi) / 2.0 - (m[3] + m[7]) * g / 2.0;
      const int b = static_cast<int>(std::round(centre));
      for (const int tried_base : {b - 1, b, b + 1}) {
        const int base = clamp255(tried_base);
        std::array<int, 8> palette{};
        for (std::size_t k = 0; k < 8; ++k) palette[k] = clamp255(base + m[k] * g);
        std::uint64_t error = 0;
        std::uint64_t word_indices = 0;
        for (std::size_t i = 0; i < 16; ++i) {
          std::size_t pick = 0;
          int pick_error = std::numeric_limits<int>::max();
          for (std::size_t k = 0; k < 8; ++k) {
            const int d = palette[k] - int{alpha[i]};
            if (d * d < pick_error) {
              pick_error = d * d;
              pick = k;
            }
          }
          error += static_cast<std::uint64_t>(pick_error);
          const unsigned position = static_cast<unsigned>((i % 4) * 4 + i / 4);
          word_indices |= static_cast<std::uint64_t>(pick) << (45 - 3 * position);
        }
        // Strictly less, so among equal errors the first table, multiplier and base tried are
        // kept.
        if (error < best_error) {
          best_error = error;
          best_word = put(static_cast<std::uint64_t>(base), 56) | put(static_cast<std::uint64_t>(g), 52) |
                      put(static_cast<std::uint64_t>(t), 48) | word_indices;
        }
      }
    }
  }
  return best_word;
}

std::size_t row_bytes(std::uint32_t width, bool alpha) noexcept {
  // A partial block counts as a whole one: width 5 needs two blocks, which is 16 bytes, or 32 with
  // alpha.
  return (std::size_t{width} + 3) / 4 * (alpha ? 16 : 8);
}

// Here first and end count rows of blocks, not of pixels, and out holds just that range. A level
// can therefore be encoded in separate pieces, each with its own output span, while pixels is
// still the whole level.
void encode_level_rows(std::span<const std::uint8_t> pixels, std::uint32_t width, std::uint32_t height, bool alpha,
                       std::uint32_t first, std::uint32_t end, std::span<std::uint8_t> out) {
  QUOR_ASSERT(width > 0 && height > 0 && first <= end && end <= (height + 3) / 4);
  QUOR_ASSERT(pixels.size() >= std::size_t{width} * height * 4);
  QUOR_ASSERT(out.size() == row_bytes(width, alpha) * (end - first));
  const std::size_t per_row = (std::size_t{width} + 3) / 4;
  const std::size_t size = alpha ? 16 : 8;
  for (std::uint32_t r = first; r < end; ++r) {
    for (std::size_t c = 0; c < per_row; ++c) {
      Block block{};
      std::array<std::uint8_t, 16> a{};
      for (std::size_t i = 0; i < 16; ++i) {
        // Blocks that reach past the right or bottom edge repeat the last column or row. With
        // width 5, all four columns of the second block read x = 4.
        const std::size_t x = std::min<std::size_t>(4 * c + i % 4, width - 1);
        const std::size_t y = std::min<std::size_t>(std::size_t{4} * r + i / 4, height - 1);
        const std::size_t at = (y * width + x) * 4;
        block[i] = {pixels[at], pixels[at + 1], pixels[at + 2], pixels[at + 3]};
        a[i] = pixels[at + 3];
      }
      // Offsets count from first, so the first encoded row lands at the start of out.
      const std::size_t offset = (c + (r - first) * per_row) * size;
      if (alpha) {
        // With alpha, the alpha word takes the first eight bytes of the block and the colour word
        // the next eight.
        store_be(encode_alpha(a), out.subspan(offset, 8));
        store_be(encode_rgb(block), out.subspan(offset + 8, 8));
      } else {
        store_be(encode_rgb(block), out.subspan(offset, 8));
      }
    }
  }
}

}  // namespace quor_formats::etc2
