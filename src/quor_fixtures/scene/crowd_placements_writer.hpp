#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// Writes "crowd_standing.bin" from a plain description: the header, the cells, the group block,
// the descriptors (moving groups first, in the given order otherwise), the bodies and the names
// in descriptor order, every offset derived.
namespace quor_fixtures::crowd_placements {

struct Cell {
  std::array<float, 6> bounds{};  // minimum x, y, z, maximum x, y, z
  std::uint32_t slot = 0;
  std::uint32_t total = 0;
  std::uint32_t moving = 0;
};

struct Standing {
  std::array<float, 2> orientation{1.0f, 0.0f};
  std::array<float, 3> position{};
  float value = 0.0f;
  std::uint32_t cell = 0;
};

struct Group {
  std::string name;
  bool moving = false;
  std::uint32_t count = 0;         // a moving group's; a standing group counts its records
  std::vector<std::uint8_t> body;  // a moving group's raw bytes
  std::vector<Standing> standing;
};

struct File {
  std::array<float, 2> origin{};  // x, z
  std::array<float, 2> square_size{1.0f, 1.0f};
  std::uint32_t columns = 1;
  std::uint32_t rows = 1;
  std::vector<Cell> cells;
  std::vector<Group> groups;
  std::optional<std::uint32_t> total;  // the sum of the group counts when not given
};

std::vector<std::uint8_t> write(const File& file);

// The grid square of a place: row x columns + column, as the reader finds it.
std::uint32_t slot(const File& file, float x, float z);

}  // namespace quor_fixtures::crowd_placements
