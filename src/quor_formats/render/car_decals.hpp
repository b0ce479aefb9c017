#pragma once

// A car's decal file, read for where the race number sits on the body texture, and the race
// number itself: one to three decimal digits, kept as written ("007" stays three digits).
#include <array>
#include <cstdint>
#include <ostream>
#include <string_view>
#include <vector>

#include "quor_formats/core/bytes.hpp"
#include "quor_formats/core/error.hpp"

namespace quor_formats::car_decals {

class Number {
 public:
  // Exactly one to three bytes, each '0'..'9'; anything else fails with "race number needs 1..3
  // decimal digits" at position 0.
  [[nodiscard]] static Result<Number> parse(std::string_view text);

  // The digits as written.
  std::string_view digits() const { return {digits_.data(), count_}; }

  bool operator==(const Number&) const = default;

 private:
  std::array<char, 3> digits_{};
  std::uint8_t count_ = 0;
};

std::ostream& operator<<(std::ostream& out, const Number& number);

inline constexpr std::string_view bad_number = "race number needs 1..3 decimal digits";

// One number slot on the body texture: its centre and the whole number's extent in texture
// coordinates, its rotation in degrees and whether it is mirrored.
struct Placement {
  float pos_u = 0;
  float pos_v = 0;
  float width = 0;
  float height = 0;
  float rotation = 0;
  bool flip = false;
  bool operator==(const Placement&) const = default;
};

inline constexpr std::size_t max_bytes = 65536;
inline constexpr std::size_t max_instances = 70;

// The number placements of a decal file, in file order. Instances of other decals count toward
// the instance limit but are otherwise passed over.
[[nodiscard]] Result<std::vector<Placement>> read_numbers(Bytes bytes);

}  // namespace quor_formats::car_decals
