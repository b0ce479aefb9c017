#pragma once

#include <cstdint>

#include "quor_world/vehicle/image/image_fields.hpp"

// The car's event list in the image: at most four event codes at 8668 + 4k with their count at
// 8684, appended by the stages (a shift's outcome, a landing) and taken by the bridge.
namespace quor_world::vehicle_events {

inline constexpr std::uint32_t capacity = 4;

// Appends `code` while the list has room; a full list keeps what it holds. True when appended.
inline bool append(standard_image::View image, std::uint32_t code) {
  namespace f = standard_image::field;
  const std::uint32_t count = get(image, f::event_count);
  if (count >= capacity) return false;
  set(image, f::events[count], code);
  set(image, f::event_count, count + 1);
  return true;
}

}  // namespace quor_world::vehicle_events
