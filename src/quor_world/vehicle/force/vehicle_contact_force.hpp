#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "quor_world/core/error.hpp"

// The mechanics table of the car's contact surfaces as the vehicle step reads it: one entry per
// surface, selected by a wheel's 1-based source mechanics token (0: the wheel is on none).
namespace quor_world::vehicle_contact_force {

// Kinds: 0 and 1 usable (1 a material that sticks to the tyre), 2 none, 255 a failed entry whose
// message ends any step that meets it.
inline constexpr std::uint8_t plain = 0;
inline constexpr std::uint8_t sticky = 1;
inline constexpr std::uint8_t none = 2;
inline constexpr std::uint8_t failed = 255;

struct Entry {
  // What the tyre grip takes.
  float wear = 0.0f;
  float slip_gain = 0.0f;
  float slip_cap = 0.0f;  // at least 0
  float base_grip = 0.0f;
  std::uint32_t material = 0;
  bool soft = false;
  // What the surface drag and the rough-surface jolt take.
  float roughness = 0.0f;
  float drag_low_speed = 0.0f;
  float drag_high_speed = 1.0f;
  float drag_gain = 0.0f;
  std::uint8_t kind = none;
  std::string_view message;  // of a failed entry

  bool operator==(const Entry&) const = default;
};

using Table = std::span<const Entry>;

// The entry a token selects: kind `none` for token 0, "unknown source mechanics token" beyond the
// table, and a failed entry's own message.
[[nodiscard]] Result<Entry> apply(std::uint32_t token, Table table);

}  // namespace quor_world::vehicle_contact_force
