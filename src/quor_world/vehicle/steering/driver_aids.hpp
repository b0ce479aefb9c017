#pragma once

#include <cstdint>
#include <optional>

// Driver-aid bytes in the Standard image: a byte whose top bit is set and whose low seven bits p
// lie in 1..99 grades its aid at the level p / 100; any other non-zero byte is plainly on, and 0
// is off.
namespace quor_world::driver_aids {

// The graded level of an aid byte, or nothing when the byte is not graded.
constexpr std::optional<float> graded(std::uint8_t code) noexcept {
  const std::uint8_t level = code & 0x7Fu;
  if ((code & 0x80u) == 0 || level < 1 || level > 99) return std::nullopt;
  return static_cast<float>(level) / 100.0f;
}

}  // namespace quor_world::driver_aids
