#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

// Writes "trees.bin" from a plain description: the header, one table entry per prototype, the
// instances in prototype order and the names in table order, every count and offset derived.
namespace quor_fixtures::tree_placements {

struct Instance {
  std::array<float, 12> floats{1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0};  // axis columns x, y, z, position
  float value = 0.0f;
};

struct Prototype {
  std::string name;
  std::array<float, 6> bounds{};
  std::uint32_t value = 0;
  std::vector<Instance> instances;
};

struct File {
  std::array<float, 6> bounds{};
  std::vector<Prototype> prototypes;
};

std::vector<std::uint8_t> write(const File& file);

// An instance standing upright at a place, turned by `yaw` radians about the vertical.
Instance placed(float x, float y, float z, float yaw = 0.0f, float value = 0.0f);

}  // namespace quor_fixtures::tree_placements
