#pragma once

#include <cstdint>

// The car's damage random generator: state = state × 1103515245 + 1079528463, wrapping at 32
// bits. A draw reads the new state as signed and takes its remainder by 65535, truncated toward
// zero (so a state with its top bit set gives a negative remainder); its low byte scaled by
// 0.003921569 is a value in [0, 1]. The collision damage, the handling effects, the engine and the
// gearbox all draw from it, each from the state cell its stage names.
namespace quor_world::damage_random {

inline constexpr std::uint32_t multiplier = 1103515245u;
inline constexpr std::uint32_t increment = 1079528463u;
// 1/255 as the stages write it.
inline constexpr float byte_scale = 0.003921569f;

constexpr std::uint32_t next(std::uint32_t state) noexcept { return state * multiplier + increment; }

// The signed remainder of a state by 65535.
constexpr std::int32_t remainder(std::uint32_t state) noexcept { return static_cast<std::int32_t>(state) % 65535; }

// The remainder's two's-complement bits under a mask (0xFF for its low byte).
constexpr std::uint32_t masked(std::uint32_t state, std::uint32_t mask) noexcept {
  return static_cast<std::uint32_t>(remainder(state)) & mask;
}

constexpr std::uint8_t byte(std::uint32_t state) noexcept { return static_cast<std::uint8_t>(masked(state, 0xFFu)); }

// A draw in [0, 1]: the low byte times 0.003921569.
constexpr float unit(std::uint32_t state) noexcept { return static_cast<float>(byte(state)) * byte_scale; }

// A generator over one state cell: every draw advances the state first.
class Generator {
 public:
  constexpr explicit Generator(std::uint32_t state) noexcept : state_(state) {}

  constexpr std::uint32_t draw(std::uint32_t mask) noexcept {
    state_ = next(state_);
    return masked(state_, mask);
  }
  constexpr std::uint8_t draw_byte() noexcept { return static_cast<std::uint8_t>(draw(0xFFu)); }
  constexpr float draw_unit() noexcept { return static_cast<float>(draw_byte()) * byte_scale; }

  constexpr std::uint32_t state() const noexcept { return state_; }

 private:
  std::uint32_t state_;
};

}  // namespace quor_world::damage_random
