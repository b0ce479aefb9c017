#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "quor_formats/collision/cqtc.hpp"
#include "quor_formats/container/binxml.hpp"
#include "quor_tools/race/route.hpp"

// The route's reset surfaces: the triangles of its "resetlines.cqtc", each with the reset record
// of its surface material from "surface_materials.xml", and a grid over the ground plane that
// finds the first triangle a car's move crosses.
namespace quor_tools::reset_line_crossing {

using Point = std::array<float, 3>;

// The reset record of one surface material.
struct Reset {
  std::uint8_t kind = 0;  // 1 reset, unrecoverable or warning; 2 final boundary; 0 anything else
  float delay = 2.0f;     // seconds

  bool operator==(const Reset&) const = default;
};

// Material code (four bytes, the first in the lowest) to its reset record.
using Records = std::map<std::uint32_t, Reset>;

struct Hit {
  std::uint32_t triangle = 0;
  float t = 0.0f;  // along the tested segment, 0 to 1
  Point normal{};  // unit, e1 × e2 of the triangle's corners

  bool operator==(const Hit&) const = default;
};

inline constexpr std::size_t max_triangles = 1'048'576;
inline constexpr std::uint64_t max_reset_source_bytes = 4'194'304;
inline constexpr std::uint64_t max_materials_source_bytes = 16'777'216;
// The cell lists together hold at most this many triangle entries: a large triangle is listed in
// every cell its box touches, and a mesh of large triangles must not ask for more than this.
inline constexpr std::uint64_t max_grid_entries = 16'777'216;
inline constexpr std::uint32_t max_grid_side = 513;
inline constexpr float min_cell_size = 16.0f;

class ResetLines {
 public:
  // The route folder's "resetlines.cqtc" with the game root's "surface_materials.xml"; none when
  // the route has no reset-line file. Errors of reading and parsing either file are returned.
  [[nodiscard]] static std::expected<std::optional<ResetLines>, std::string> read_route(
      const std::filesystem::path& game_root, const route::Route& route);

  // Fails with "invalid reset-line mesh" for more than 1,048,576 triangles, a vertex index beyond
  // the vertices, a vertex that is not finite, or a grid that would list more than
  // max_grid_entries triangles.
  [[nodiscard]] static std::expected<ResetLines, std::string> make(const quor_formats::cqtc::Chunk& tree,
                                                                   const Records& records);

  // The crossed triangle nearest `from` on the segment to `to`.
  std::optional<Hit> first_hit(const Point& from, const Point& to) const;

  const std::vector<Point>& vertices() const noexcept { return vertices_; }
  const std::vector<std::array<std::uint16_t, 3>>& triangles() const noexcept { return triangles_; }
  const std::vector<std::optional<Reset>>& resets() const noexcept { return resets_; }
  std::array<float, 2> origin() const noexcept { return origin_; }
  float cell_size() const noexcept { return cell_; }
  std::uint32_t columns() const noexcept { return columns_; }
  std::uint32_t rows() const noexcept { return rows_; }
  // Row-major: cell = row · columns + column.
  const std::vector<std::vector<std::uint32_t>>& cells() const noexcept { return cells_; }

 private:
  ResetLines() = default;

  // The clamped column (x) or row (z) of a coordinate.
  std::uint32_t column(float x) const noexcept;
  std::uint32_t row(float z) const noexcept;

  std::vector<Point> vertices_;
  std::vector<std::array<std::uint16_t, 3>> triangles_;
  std::vector<std::optional<Reset>> resets_;
  std::array<float, 2> origin_{};
  float cell_ = min_cell_size;
  std::uint32_t columns_ = 1;
  std::uint32_t rows_ = 1;
  std::vector<std::vector<std::uint32_t>> cells_;
};

// The reset records of a surface-material document: each "MATERIAL" whose "name" is four bytes
// and that has a "RESET" child; a later material of a name replaces an earlier one.
Records reset_records(const quor_formats::binxml::Document& document);

// The per-car crossing state the runtime keeps beside the reset lines: three words per car.
struct Tracker {
  std::vector<std::array<std::uint32_t, 3>> cars;

  static Tracker make(std::size_t cars) { return Tracker{std::vector<std::array<std::uint32_t, 3>>(cars)}; }
};

}  // namespace quor_tools::reset_line_crossing
