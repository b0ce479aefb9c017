#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// Writes "ornaments.bin" from a plain description: the header, one table entry per prototype,
// the stored instances in prototype order and the names in table order, every count and offset
// derived.
namespace quor_fixtures::ornaments {

struct Instance {
  std::array<float, 12> floats{1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0};  // axis columns x, y, z, position
  std::array<std::uint32_t, 2> extra{};
};

struct Prototype {
  std::string name;
  std::array<float, 6> bounds{};
  std::optional<std::uint32_t> reserved;  // the stored count when not given
  std::uint32_t value = 0;
  std::vector<Instance> instances;
};

struct File {
  std::array<float, 6> bounds{};
  std::vector<Prototype> prototypes;
};

std::vector<std::uint8_t> write(const File& file);

}  // namespace quor_fixtures::ornaments
