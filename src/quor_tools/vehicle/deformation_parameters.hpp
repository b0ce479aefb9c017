#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <span>
#include <string>

#include "quor_world/deformation/registration_parameters.hpp"

// The deformation parameter record "DF01" (252 bytes, little-endian) that only the source game's
// executable holds, checked and unpacked into the car's deformation parameter set.
//
// The record carries some values twice: its second half repeats the first half's threshold scale
// and neutral cap (at 100 and 104), lookup scale (180), lookup table (184..247) and limits-off
// flag (248). The set keeps each value once, addressed by its first record offset, and is handed
// to a deformation registration as its two parameter blocks:
//
//   limit block, 24 words: record 4..99 in order. Word 2 threshold scale (record 12), word 5
//     neutral cap (24), word 6 lookup scale (28), words 7..22 the lookup table (32..95), word 23
//     the limits-off flag (96), so byte 92 is that flag.
//   frame block, 36 words:
//     words 0..11   record 108..155
//     word 12       record 156, the count
//     words 13, 14  record 164, 168
//     word 15       record 176
//     word 16       the threshold scale (record 100 = 12, limit word 2)
//     word 17       the neutral cap (record 104 = 24, limit word 5)
//     words 18..33  the lookup table (record 184..247 = 32..95, limit words 7..22)
//     word 34       the lookup scale (record 180 = 28, limit word 6)
//     word 35       the flags, one per byte: byte 140 record 160, byte 141 record 172, byte 142
//                   the limits-off flag (record 248 = 96, limit byte 92), byte 143 zero.
//
// So every value of the record has a place, and the four values the blocks share (limit words 2,
// 5 and 6 and byte 92; frame words 16, 17 and 34 and byte 142) agree by construction.
namespace quor_tools::deformation_parameters {

inline constexpr std::size_t record_bytes = 252;
inline constexpr std::size_t set_words = (record_bytes - 4) / 4;
inline constexpr std::size_t limit_words = 24;
inline constexpr std::size_t frame_words = 36;

// What a field of the record must hold.
enum class Rule : std::uint8_t {
  finite,    // a finite f32
  largest,   // exactly the largest finite f32
  positive,  // finite and above 0
  flag,      // i32 0 or 1
  count,     // i32 1..64
};

struct Field {
  std::uint32_t offset = 0;  // record byte offset
  std::uint32_t words = 1;
  Rule rule = Rule::finite;
  std::uint32_t alias = 0;   // the record offset of the field it repeats, or 0
};

// The record's fields after the magic, in record order.
inline constexpr std::array<Field, 18> fields{{
    {4, 5, Rule::finite},     {24, 1, Rule::largest},      {28, 1, Rule::finite},       {32, 16, Rule::finite},
    {96, 1, Rule::flag},      {100, 1, Rule::finite, 12},  {104, 1, Rule::finite, 24},  {108, 6, Rule::finite},
    {132, 1, Rule::positive}, {136, 5, Rule::finite},      {156, 1, Rule::count},       {160, 1, Rule::flag},
    {164, 2, Rule::finite},   {172, 1, Rule::flag},        {176, 1, Rule::finite},      {180, 1, Rule::finite, 28},
    {184, 16, Rule::finite, 32}, {248, 1, Rule::flag, 96},
}};

// The deformation parameter set: the record's words after the magic, as read (aliased pairs
// hold the same value).
class Parameters {
 public:
  // The word or value at a record offset (4..248, a multiple of 4).
  std::uint32_t word(std::uint32_t offset) const;
  float value(std::uint32_t offset) const;

  std::array<std::uint32_t, limit_words> limit_block() const;
  std::array<std::uint32_t, frame_words> frame_block() const;
  // Both blocks as a deformation registration carries them.
  quor_world::registration_parameters::Blocks registration_blocks() const;

  bool operator==(const Parameters&) const = default;

 private:
  friend std::expected<Parameters, std::string> read(std::span<const std::uint8_t> bytes);
  std::array<std::uint32_t, set_words> words_{};
};

// "invalid deformation parameter framing", "invalid deformation parameter values" or
// "inconsistent aliased deformation parameters", checked in that order.
[[nodiscard]] std::expected<Parameters, std::string> read(std::span<const std::uint8_t> bytes);

}  // namespace quor_tools::deformation_parameters
