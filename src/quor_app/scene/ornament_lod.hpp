#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

// The ornaments' detail-level tables as the route's objects load them: one type per ornament
// prototype, one world box per placement, and which ornament part draws which level of which
// placements. The level selection reads them.
namespace quor_app::ornament_lod {

struct Type {
  std::array<float, 3> distances{30.0f, 60.0f, 100.0f};  // metres, nearest first
  std::uint8_t levels = 1;
  bool scenery = false;
  bool third = false;  // never set by the route's own tables
  bool operator==(const Type&) const = default;
};

struct Instance {
  std::uint32_t type = 0;
  std::array<float, 3> min{};
  std::array<float, 3> max{};
  bool operator==(const Instance&) const = default;
};

struct Levels {
  std::vector<Type> types;
  std::vector<Instance> instances;
  // Part name to its level and the placements it draws.
  std::map<std::string, std::pair<std::uint8_t, std::vector<std::uint32_t>>> draws;
  bool operator==(const Levels&) const = default;
};

}  // namespace quor_app::ornament_lod
