#pragma once

#include <cstdint>
#include <expected>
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
  bool operator==(const Level&) const = default;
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
  bool operator==(const Assists&) const = default;
};

}  // namespace quor_tools::source_vehicle::assists
