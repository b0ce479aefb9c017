#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string_view>

#include "quor_formats/core/error.hpp"
#include "quor_formats/vehicle/tuning.hpp"

// The vehicle prelude: a car's tuning row converted, scaled, clamped and defaulted into a fixed
// little-endian image in which every property sits at a fixed byte offset. The vehicle runtime
// and the engine-sound bank read it by offset.
namespace quor_formats::vehicle_properties {

inline constexpr std::size_t prelude_size = 1628;

struct Prelude {
  std::array<std::uint8_t, prelude_size> bytes{};

  // Typed views by byte offset; the offset and its width must lie inside the image.
  float f32(std::size_t offset) const;
  std::int32_t i32(std::size_t offset) const;
  std::uint32_t u32(std::size_t offset) const;
  std::uint8_t u8(std::size_t offset) const;
  // A 64-byte text slot up to its first zero byte.
  std::string_view text(std::size_t offset) const;

  void set_f32(std::size_t offset, float value);
  void set_i32(std::size_t offset, std::int32_t value);
  void set_u32(std::size_t offset, std::uint32_t value);
  void set_u8(std::size_t offset, std::uint8_t value);
};

// Every caller passes this stamp.
inline constexpr std::uint32_t standard_stamp = 8200;

[[nodiscard]] Result<Prelude> read(const tuning::Row& row, std::uint32_t stamp);

// The f64 of a column, 0 when empty; column 49 is read by its numeric-prefix rule.
[[nodiscard]] Result<double> number(std::span<const std::string_view> fields, std::size_t count, std::size_t column);

// The i32 of a column, 0 when empty; the column must exist.
[[nodiscard]] Result<std::int32_t> integer(std::span<const std::string_view> fields, std::size_t column);

// Fills the set-up range block (upper bounds at 64, lower bounds at 184, 30 slots each) from
// the row's range columns when they are all filled, else from values already in the prelude.
[[nodiscard]] Result<void> setup(std::span<const std::string_view> fields, std::size_t count, Prelude& prelude);

}  // namespace quor_formats::vehicle_properties
