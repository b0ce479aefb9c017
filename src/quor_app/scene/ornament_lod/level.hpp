#pragma once

#include <cstdint>

namespace quor_app::ornament_lod {

// The detail level an ornament part draws and the number of levels its type has: the marker of
// ornament parts. The level selection that inserts it is not built yet, so no entity has it.
struct OrnamentLevel {
  std::uint8_t level = 0;
  std::uint8_t levels = 1;
};

}  // namespace quor_app::ornament_lod
