#pragma once

#include <string>
#include <vector>

// The loaded cockpit as the rest of the race sees it. Loading it is not built yet: nothing inserts
// the resource or marks interior parts, so every view shows the car from outside.
namespace quor_app::cockpit {

// The cockpit of the player's car: the exterior parts that stay in sight from inside (may be
// empty).
struct Cockpit {
  std::vector<std::string> visible_exterior;
};

// Marks a part entity of the car's interior.
struct InteriorPart {};

}  // namespace quor_app::cockpit
