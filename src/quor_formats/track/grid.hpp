#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <string_view>

#include "quor_formats/container/pssg.hpp"
#include "quor_formats/core/error.hpp"

// Starting-grid markers of a route's "grids.pssg": scene nodes named after their slot, each with
// one bounding box whose ground rectangle is where a car starts. Errors carry tree node indices in
// their offset field, not byte offsets.
namespace quor_formats::grid {

using Matrix = std::array<float, 16>;  // column-major, translation in elements 12 to 14
using Point = std::array<float, 3>;

struct Marker {
  Matrix transform{};  // the marker node's world matrix
  // (min x, mid y, min z), (max x, mid y, min z) and (min x, mid y, max z) of the box, in the world.
  std::array<Point, 3> corners{};
  Point centre{};   // the middle of corners 1 and 2
  Point heading{};  // unit, from corner 2 towards corner 0: the box's local -z in the world

  // An upright frame at the marker node's origin with its z axis along the horizontal heading.
  [[nodiscard]] std::expected<Matrix, Error> horizontal_preview() const;

  bool operator==(const Marker&) const = default;
};

// The marker whose identifier equals `id` byte for byte.
[[nodiscard]] std::expected<Marker, Error> read(const pssg::Tree& tree, std::string_view id);

// The marker of a slot ("slot_00") for a subroute: the node of that exact name when there is one,
// else the slot's marker of the subroute's single standing-start grid: for subroute 1 and the
// node "grid_start_standing_subroute_1_b", the marker "slot_00_b".
[[nodiscard]] std::expected<Marker, Error> read_slot(const pssg::Tree& tree, std::string_view slot,
                                                     std::uint8_t subroute);

// How many cars the subroute's grid seats: its slots "slot_00", "slot_01", ... read in turn up to
// the first that `read_slot` does not find, counting at most `limit`.
std::size_t seats(const pssg::Tree& tree, std::uint8_t subroute, std::size_t limit);

// Whether a node is a scene node ("NODE" or "RENDERNODE").
bool scene_node(const pssg::Tree& tree, std::size_t node);

// The marker of a world matrix and six bounds (min x, y, z, max x, y, z).
[[nodiscard]] std::expected<Marker, Error> from_bounds(const Matrix& matrix, const std::array<float, 6>& bounds);

}  // namespace quor_formats::grid
