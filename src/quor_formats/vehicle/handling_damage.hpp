#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>

#include "quor_formats/core/error.hpp"

// How collisions degrade a car's handling: a small XML dialect with one element per damaged
// system whose attributes are the values, read into 90 floats at fixed byte offsets.
namespace quor_formats::handling_damage {

inline constexpr std::size_t slot_count = 90;
inline constexpr std::size_t max_text_bytes = 65'536;
inline constexpr std::size_t max_elements = 128;
inline constexpr std::size_t max_open = 15;  // an element may open while at most this many are
inline constexpr std::size_t max_name_bytes = 64;
inline constexpr std::size_t max_attributes = 64;
inline constexpr std::size_t max_value_bytes = 256;

struct Configuration {
  std::array<float, slot_count> slots{};

  // The slot at a byte offset (a multiple of 4 below 360).
  float at(std::size_t offset) const;
  float& at(std::size_t offset);
};

// `parse` without the required-sections check.
[[nodiscard]] Result<Configuration> read_configuration(std::span<const std::uint8_t> bytes);

// With `require_sections`, SUSPENSION and WHEEL must both appear.
[[nodiscard]] Result<Configuration> parse(std::span<const std::uint8_t> bytes, bool require_sections);

}  // namespace quor_formats::handling_damage
