/*
 * Checks a fixed-size parameter record and rearranges its words into the two blocks a registration
 * takes. Compile-time checks first prove that the field table covers the record and that the slot
 * table fills the frame block. Reading then goes through framing, word loading, the rule of each
 * field and the agreement of repeated fields, and a failure at one step hides later ones. The
 * block builders do no checks of their own and rely on a set that came through the reader.
 */
#include "quor_tools/vehicle/deformation_parameters.hpp"

#include <bit>
#include <string_view>

#include "quor_base/assert.hpp"
#include "quor_base/result.hpp"
#include "quor_formats/core/bytes.hpp"

namespace quor_tools::deformation_parameters {

namespace {

// The fields tile the record from the magic to its end, nothing left out, and each alias repeats
// words that lie inside one earlier field that is not an alias itself.
constexpr bool tiles() {
  std::uint32_t at = 4;
  for (const Field& f : fields) {
    if (f.offset != at || f.words == 0) return false;
    if (f.alias != 0) {
      bool found = false;
      for (const Field& g : fields) {
        // The repeated range must fit whole inside the earlier field: the 16 words at 184 repeat
        // 32..95, which ends exactly where the field at 32 does.
        found = found || (g.alias == 0 && g.offset < f.offset && f.alias >= g.offset &&
                          f.alias + 4 * f.words <= g.offset + 4 * g.words);
      }
      if (!found) return false;
    }
    at += 4 * f.words;
  }
  return at == record_bytes;
}
static_assert(tiles());

// The frame block's words that are single record words, by frame word.
struct Slot {
  std::uint32_t frame;
  std::uint32_t record;
  std::uint32_t words;
};
// Each slot copies a run of words, so {13, 164, 2} puts record words 164 and 168 into frame words
// 13 and 14.
constexpr std::array<Slot, 8> frame_slots{{
    {0, 108, 12}, {12, 156, 1}, {13, 164, 2}, {15, 176, 1}, {16, 100, 1}, {17, 104, 1}, {18, 184, 16}, {34, 180, 1},
}};
// The flags of frame word 35, by byte.
constexpr std::uint32_t flag_word = 35;
constexpr std::array<std::uint32_t, 3> frame_flags{160, 172, 248};
// Proves that no two slots write the same frame word and that the flag word alone is left free. An
// overlap or a gap stops the build.
constexpr bool frame_fills() {
  std::array<bool, frame_words> used{};
  for (const Slot& s : frame_slots) {
    for (std::uint32_t i = 0; i < s.words; ++i) {
      if (s.frame + i >= frame_words || used[s.frame + i]) return false;
      used[s.frame + i] = true;
    }
  }
  for (std::size_t w = 0; w < frame_words; ++w) {
    if (used[w] != (w != flag_word)) return false;
  }
  return true;
}
static_assert(frame_fills());

constexpr std::uint32_t largest_bits = 0x7F7FFFFFu;

// An exponent of all ones marks infinity or not-a-number, so testing the bits covers both.
bool finite(std::uint32_t bits) { return ((bits >> 23) & 0xFFu) != 0xFFu; }

bool holds(Rule rule, std::uint32_t bits) {
  switch (rule) {
    case Rule::finite:
      return finite(bits);
    case Rule::largest:
      return bits == largest_bits;
    case Rule::positive:
      // Positive infinity is above zero too, so the finite test is needed beside the comparison;
      // both zeros fail the comparison.
      return finite(bits) && std::bit_cast<float>(bits) > 0.0f;
    case Rule::flag:
      return bits <= 1;
    case Rule::count:
      // The signed reading turns 0xFFFFFFFF into -1, which fails the lower bound.
      return static_cast<std::int32_t>(bits) >= 1 && static_cast<std::int32_t>(bits) <= 64;
  }
  return false;
}

// The magic is not stored, so record offset 4 is index 0 and 156 is index 38. An offset inside the
// magic, past the end or between words is a caller's error and asserts.
std::size_t index(std::uint32_t offset) {
  QUOR_ASSERT(offset >= 4 && offset < record_bytes && offset % 4 == 0);
  return (offset - 4) / 4;
}

}  // namespace

std::uint32_t Parameters::word(std::uint32_t offset) const { return words_[index(offset)]; }
float Parameters::value(std::uint32_t offset) const { return std::bit_cast<float>(word(offset)); }

std::array<std::uint32_t, limit_words> Parameters::limit_block() const {
  std::array<std::uint32_t, limit_words> out{};
  for (std::uint32_t w = 0; w < limit_words; ++w) out[w] = word(4 + 4 * w);
  return out;
}

std::array<std::uint32_t, frame_words> Parameters::frame_block() const {
  std::array<std::uint32_t, frame_words> out{};
  for (const Slot& s : frame_slots) {
    for (std::uint32_t i = 0; i < s.words; ++i) out[s.frame + i] = word(s.record + 4 * i);
  }
  // Each flag is 0 or 1 after reading, so the shifted words cannot spill into a neighbour's byte;
  // three set flags give 0x00010101.
  for (std::size_t b = 0; b < frame_flags.size(); ++b) out[flag_word] |= word(frame_flags[b]) << (8 * b);
  return out;
}

std::expected<Parameters, std::string> read(std::span<const std::uint8_t> bytes) {
  constexpr std::string_view magic = "DF01";
  // The size is compared first, so the magic comparison has its four bytes even for empty input.
  if (bytes.size() != record_bytes || !std::equal(magic.begin(), magic.end(), bytes.begin())) {
    return std::unexpected(std::string("invalid deformation parameter framing"));
  }
  Parameters out;
  // The exact size makes these loads certain to succeed: the last of the 62 words starts at 248
  // and ends at 252.
  for (std::size_t i = 0; i < set_words; ++i) out.words_[i] = quor_base::must(quor_formats::load_u32_le(bytes, 4 + 4 * i));
  for (const Field& f : fields) {
    for (std::uint32_t i = 0; i < f.words; ++i) {
      if (!holds(f.rule, out.word(f.offset + 4 * i))) {
        return std::unexpected(std::string("invalid deformation parameter values"));
      }
    }
  }
  // Both flags are 0 or 1 by now, so "both zero or both non-zero" is equality, as for the values.
  for (const Field& f : fields) {
    if (f.alias == 0) continue;
    for (std::uint32_t i = 0; i < f.words; ++i) {
      if (out.word(f.offset + 4 * i) != out.word(f.alias + 4 * i)) {
        return std::unexpected(std::string("inconsistent aliased deformation parameters"));
      }
    }
  }
  return out;
}

quor_world::registration_parameters::Blocks Parameters::registration_blocks() const {
  return {limit_block(), frame_block()};
}

}  // namespace quor_tools::deformation_parameters
