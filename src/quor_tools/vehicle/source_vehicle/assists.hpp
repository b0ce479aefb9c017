#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>

// The player's driver aids and their text form ("key=value" items), as the settings files, the
// pause menu, the race launcher and the driver-aid file give them.
namespace quor_tools::source_vehicle::assists {

// A level of assistance in percent: 0 (off), 25, 50 or 100 (full).
struct Level {
  std::uint8_t percent = 100;

  // The switch words (on 100, off 0) or 0, 25, 50, 100 with an optional "+" and "%".
  [[nodiscard]] static std::expected<Level, std::string> parse(std::string_view key, std::string_view value);
  // "off", "on", or the number.
  std::string text() const;
  // The next level in the cycle 0, 25, 50, 100, wrapping at both ends; a byte that is none of the
  // four counts as 100.
  static Level step(Level level, bool up);
  // The aid's code in the car's image: 0 for full assistance, 1 for none, 228 - percent between.
  std::uint8_t code() const;
  bool operator==(const Level&) const = default;
};

// A gear-shift request of the driver: shift up, shift down, or a chosen gear (1..6, or -1 for
// reverse; the car checks the range when it takes the request).
struct Shift {
  enum class Kind : std::uint8_t { up, down, gear };
  Kind kind = Kind::up;
  std::int8_t gear = 0;  // for a chosen gear

  static constexpr Shift shift_up() noexcept { return {Kind::up, 0}; }
  static constexpr Shift shift_down() noexcept { return {Kind::down, 0}; }
  static constexpr Shift to_gear(std::int8_t gear) noexcept { return {Kind::gear, gear}; }

  bool operator==(const Shift&) const = default;
};

struct Assists {
  float response = 0.4f;
  Level traction;
  Level braking;
  std::uint8_t damage = 2;  // 0 off, 1 normal, 2 realistic
  bool stability = true;
  bool manual_gearbox = false;
  bool wheel_input = false;

  [[nodiscard]] static std::expected<Assists, std::string> parse(std::string_view text);
  // "tcs=on,stability=on,braking=on,gearbox=automatic,input=keyboard,damage=realistic" for the
  // defaults; the response only for wheel input.
  std::string text() const;
  // Writes the aids into a car's Standard image (33,792 words); the runtime does so only before
  // the car's first tick.
  void apply(std::span<std::uint32_t> image) const;
  bool operator==(const Assists&) const = default;
};

// The angle the front wheels should point to follow the car's travel: the driver's lock below
// 2 m/s, the direction of the rear axle's travel from 4 m/s, blended between.
float front_heading(std::span<const std::uint32_t> image);

// The steering command of a steering wheel at raw input `steering`, shaped by the response. The
// caller takes it in place of the raw input only when it is finite and at most 1 in size.
float wheel_command(std::span<const std::uint32_t> image, float steering, float response);

}  // namespace quor_tools::source_vehicle::assists
