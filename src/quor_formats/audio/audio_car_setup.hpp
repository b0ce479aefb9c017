#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "quor_formats/core/error.hpp"

namespace quor_formats::binxml {
struct Attribute;
struct Element;
struct Children;
}  // namespace quor_formats::binxml

// One car's audio set-up from "audio/carsetup.bin" (binary XML): its engine and mechanical
// sample banks, volume trims, sound-source offsets, engine and gear ini files and gear preset.
// Every refusal is a fixed message at offset 0.
namespace quor_formats::audio_car_setup {

struct Gear {
  std::string sample;  // bank name
  float base_pitch = 0.0f;
  float max_pitch = 0.0f;

  bool operator==(const Gear&) const = default;
};

using Offset = std::array<float, 3>;

struct CarSetup {
  std::vector<Gear> gear_presets;  // Gear1 first
  std::string engine_ini;
  std::string gear_ini;
  std::string engine_bank;
  std::string mech_bank;
  std::array<Offset, 4> offsets{};  // engine bay, exhaust, gearbox, cockpit
  std::uint32_t throttle_length = 0;
  std::uint32_t idle_length = 0;
  float gear_trim = 0.0f;
  float engine_trim = 0.0f;
  float exhaust_trim = 0.0f;
  bool open_cockpit = false;
};

inline constexpr std::size_t max_bytes = 4'194'304;

[[nodiscard]] Result<CarSetup> read(std::span<const std::uint8_t> bytes, std::string_view car);

// A sample bank name: 1 to 32 bytes, each an ASCII letter, digit or "_". Such a name can stand
// as one file-name component: it has no separator, no dot and nothing outside ASCII.
bool is_bank_name(std::string_view text);

// Inner rules, exposed for their tests.
[[nodiscard]] Result<const binxml::Element*> child(std::span<const binxml::Element> elements, const binxml::Children& range,
                                                   std::string_view name);
[[nodiscard]] Result<std::string_view> attribute(std::span<const binxml::Attribute> attributes, std::string_view name);
[[nodiscard]] Result<std::string_view> path(std::string_view text);
[[nodiscard]] Result<std::uint32_t> frames(std::string_view text);
[[nodiscard]] Result<std::vector<Gear>> gears(std::span<const binxml::Element> elements, const binxml::Children& root_children,
                                              std::string_view preset);

}  // namespace quor_formats::audio_car_setup
