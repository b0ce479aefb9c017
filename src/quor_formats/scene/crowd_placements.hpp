#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "quor_formats/core/bytes.hpp"

// A route's "crowd_standing.bin" (little-endian): a grid over the ground plane, crowd cells (boxes
// each lying in one grid square) and named groups of bodies that either stand at fixed places or
// belong to moving crowd. The parts follow each other without gaps (header, cells, group block,
// descriptors, bodies, names) and the file is checked so that every byte is accounted for: an
// accepted `Crowd` is consistent in all its counts, offsets and cross-references.
namespace quor_formats::crowd_placements {

// Header fields.
inline constexpr std::uint64_t grid_offset_at = 0;   // always 12
inline constexpr std::uint64_t cells_block_at = 4;   // always 36
inline constexpr std::uint64_t groups_block_at = 8;  // 48 + 40 x cells
inline constexpr std::uint64_t origin_at = 12;       // x, z
inline constexpr std::uint64_t square_at = 20;       // x, z
inline constexpr std::uint64_t columns_at = 28;
inline constexpr std::uint64_t rows_at = 32;
inline constexpr std::uint64_t cell_count_at = 36;
inline constexpr std::uint64_t cell_records_at = 40;  // always 48
inline constexpr std::uint64_t cell_count_again_at = 44;
inline constexpr std::uint64_t header_size = 48;

inline constexpr std::uint32_t grid_offset = 12;
inline constexpr std::uint32_t cells_block = 36;

// Cell record fields.
inline constexpr std::uint64_t cell_size = 40;
inline constexpr std::uint64_t cell_ordinal_at = 0;
inline constexpr std::uint64_t cell_slot_at = 4;
inline constexpr std::uint64_t cell_total_at = 8;
inline constexpr std::uint64_t cell_moving_at = 12;
inline constexpr std::uint64_t cell_box_at = 16;
static_assert(cell_box_at + 24 == cell_size);

// Group block fields, from its start G.
inline constexpr std::uint64_t block_size = 24;
inline constexpr std::uint64_t block_groups_at = 0;
inline constexpr std::uint64_t block_total_at = 4;
inline constexpr std::uint64_t block_moving_at_at = 8;
inline constexpr std::uint64_t block_moving_count_at = 12;
inline constexpr std::uint64_t block_standing_at_at = 16;
inline constexpr std::uint64_t block_standing_count_at = 20;
static_assert(block_standing_count_at + 4 == block_size);

// Group descriptor fields.
inline constexpr std::uint64_t descriptor_size = 16;
inline constexpr std::uint64_t descriptor_name_at = 0;
inline constexpr std::uint64_t descriptor_count_at = 4;
inline constexpr std::uint64_t descriptor_body_at = 8;
inline constexpr std::uint64_t descriptor_count_again_at = 12;

// Standing record fields.
inline constexpr std::uint64_t standing_size = 28;
inline constexpr std::uint64_t standing_orientation_at = 0;  // 2 x f32
inline constexpr std::uint64_t standing_position_at = 8;     // 3 x f32
inline constexpr std::uint64_t standing_value_at = 20;
inline constexpr std::uint64_t standing_cell_at = 24;
static_assert(standing_position_at == standing_orientation_at + 8 && standing_value_at == standing_position_at + 12 &&
              standing_cell_at + 4 == standing_size);

inline constexpr std::uint32_t max_cells = 1'000'000;
inline constexpr std::uint32_t max_groups = 100'000;
inline constexpr std::uint32_t max_bodies = 2'000'000;
inline constexpr std::size_t max_name_bytes = 128;

// How far a standing body may lie outside its cell's box, and how far its orientation's squared
// length may be from 1.
inline constexpr float box_tolerance = 0.01f;
inline constexpr float unit_tolerance = 0.0002f;

struct Cell {
  std::array<float, 6> bounds{};  // minimum x, y, z, maximum x, y, z
  std::uint32_t slot = 0;         // grid square: row x columns + column
  std::uint32_t total = 0;        // bodies in the cell
  std::uint32_t moving = 0;       // 0 (a standing cell) or `total` (a moving cell)

  bool operator==(const Cell&) const = default;
};

struct Standing {
  std::array<float, 2> orientation{};  // unit length
  std::array<float, 3> position{};
  float value = 0.0f;      // as read
  std::uint32_t cell = 0;  // index into `Crowd::cells`

  bool operator==(const Standing&) const = default;
};

// A moving group's body bytes (a view into the buffer given to `read`), or a standing group's
// records.
using Body = std::variant<Bytes, std::vector<Standing>>;

struct Group {
  std::string_view name;  // 1 to 128 ASCII bytes, a view into the buffer given to `read`
  std::uint32_t count = 0;
  Body body;

  bool moving() const noexcept { return std::holds_alternative<Bytes>(body); }
  // The standing records; empty for a moving group.
  std::span<const Standing> standing() const noexcept;
};

// Holds views into the buffer given to `read`, which must outlive it.
struct Crowd {
  std::vector<Cell> cells;             // in file order
  std::vector<Group> groups;           // in descriptor order, moving groups first
  std::array<float, 2> origin{};       // x, z
  std::array<float, 2> square_size{};  // x, z
  std::uint32_t columns = 0;
  std::uint32_t rows = 0;
  std::uint32_t total = 0;  // the declared body total
};

[[nodiscard]] Result<Crowd> read(Bytes bytes);

// Six finite floats at the offset: the range error at the offset when they pass the end of the
// bytes, "nonfinite crowd value" at the offset when one of them is infinite or not a number.
[[nodiscard]] Result<std::array<float, 6>> floats(Bytes bytes, std::uint64_t offset);

// The file's bytes kept together with the `Crowd` that views them, for callers that hold a crowd
// beyond the read. Moving it keeps the views valid; it cannot be copied.
class Held {
 public:
  [[nodiscard]] static Result<Held> read(std::vector<std::uint8_t> bytes);

  Held(Held&&) noexcept = default;
  Held& operator=(Held&&) noexcept = default;
  Held(const Held&) = delete;
  Held& operator=(const Held&) = delete;

  const Crowd& crowd() const noexcept { return crowd_; }
  Bytes bytes() const noexcept { return bytes_; }

 private:
  Held(std::vector<std::uint8_t> bytes, Crowd crowd) : bytes_(std::move(bytes)), crowd_(std::move(crowd)) {}

  std::vector<std::uint8_t> bytes_;
  Crowd crowd_;
};

}  // namespace quor_formats::crowd_placements
