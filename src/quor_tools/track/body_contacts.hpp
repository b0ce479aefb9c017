#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>

#include "quor_world/collision/contact_manifold.hpp"
#include "quor_world/core/vector.hpp"

// What a body's contact query against a track gives, and what it asks of the vehicle runtimes'
// surface table.
namespace quor_tools::track {

// One contact of a body with the track: with a route prop box, the boundary walls or an
// archive chunk.
struct BodyContact {
  std::optional<std::size_t> prop;  // the route prop box touched; none for the meshes
  quor_world::contact_manifold::Contact contact;
  // Archive chunk k is part k + 1; the boundary comes after the chunks, the prop boxes after it
  // (or after the chunks without a boundary). No track part is numbered 0.
  std::uint32_t part = 0;
  float threshold = 3.4028235e38f;  // the prop box's break threshold; the largest float for meshes
};

// The surface table as the track's contact queries use it: the sheet flag byte of a material
// code (a set flag makes that code's triangles answer with their face normal), or the table's
// own error text for a code it does not know.
class SurfaceSheets {
 public:
  virtual ~SurfaceSheets() = default;
  [[nodiscard]] virtual std::expected<std::uint8_t, std::string> sheet(std::uint32_t code) const = 0;
};

// The face-normal mask of a packed mesh's material codes: bit i set when the i-th code's surface
// is a sheet; a code the table does not know fails with the table's text.
[[nodiscard]] std::expected<std::uint32_t, std::string> sheet_mask(std::span<const std::uint32_t> materials,
                                                                   const SurfaceSheets& surfaces);

// Whether the box from `min` to `max` meets the one from `lo` to `hi` (touching counts).
inline bool overlaps(const quor_world::Vec4& min, const quor_world::Vec4& max, const std::array<float, 3>& lo,
                     const std::array<float, 3>& hi) {
  return min.x <= hi[0] && lo[0] <= max.x && min.y <= hi[1] && lo[1] <= max.y && min.z <= hi[2] && lo[2] <= max.z;
}

// Per-query limits of `Track::body_contacts_cached`.
inline constexpr std::size_t max_body_contact_capacity = 10000;
inline constexpr std::size_t max_body_contact_limit = 16;
// A packed mesh's material codes that a mask can name.
inline constexpr std::size_t max_mask_codes = 16;

}  // namespace quor_tools::track
