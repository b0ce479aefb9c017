#pragma once

// Test support for the breakable props: pieces, breakables and route boxes built in memory,
// flat tracks from the collision archive writer, and surface tables that answer every code.
#include <array>
#include <atomic>
#include <expected>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "quor_base/assert.hpp"
#include "quor_fixtures/collision/collision_shapes.hpp"
#include "quor_fixtures/collision/track_archive.hpp"
#include "quor_tools/track/dynamic_props/catalog.hpp"
#include "quor_tools/track/dynamic_props/prop_world.hpp"
#include "quor_tools/track/dynamic_props/pieces.hpp"
#include "quor_tools/track/track.hpp"

namespace quor_tools::test {

namespace dp = quor_tools::dynamic_props;

inline constexpr std::uint32_t asphalt = 0x48505341;  // "ASPH"

inline dp::Matrix translation(float x, float y, float z) {
  dp::Matrix m = dp::identity;
  m[12] = x;
  m[13] = y;
  m[14] = z;
  return m;
}

// A solid box piece of the given full size, centred at `position`.
inline dp::PieceSpec box_piece(const dp::Vec3& size, const dp::Vec3& position, float mass = 1.0f) {
  auto piece = dp::PieceSpec::loose_panel(size, translation(position[0], position[1], position[2]), 0.0f, mass, 0.2f);
  QUOR_ASSERT(piece.has_value());
  piece->name = "piece";
  return std::move(*piece);
}

// A round cylinder piece standing upright (its axis along y).
inline dp::PieceSpec cylinder_piece(float radius, float length, const dp::Vec3& position, float mass = 1.0f) {
  auto piece = dp::PieceSpec::loose_wheel(translation(position[0], position[1], position[2]), radius, length, mass);
  QUOR_ASSERT(piece.has_value());
  auto shape = dp::PieceShape::make(dp::Cylinder{radius, length}, true, std::nullopt, 0.0f);
  QUOR_ASSERT(shape.has_value());
  piece->shapes = {std::move(*shape)};
  return std::move(*piece);
}

// A route box: an axis-aligned box from its centre and half sizes, intact or standing for a
// prop's remains.
inline entity_geometry::PropBox prop_box(const std::array<float, 3>& centre, const std::array<float, 3>& half,
                                         bool broken_state = false, std::optional<std::uint32_t> source = 0) {
  std::array<entity_geometry::Point, 8> corners;
  for (std::size_t i = 0; i < 8; ++i) {
    for (std::size_t k = 0; k < 3; ++k) corners[i][k] = centre[k] + ((i >> k) & 1 ? half[k] : -half[k]);
  }
  auto box = entity_geometry::PropBox::make("box", corners, 0.0f);
  QUOR_ASSERT(box.has_value());
  box->source = source;
  box->enabled = !broken_state;
  box->added = broken_state;
  return std::move(*box);
}

// A breakable with one threshold pair per intact box.
inline dp::Breakable breakable(std::string name, std::vector<std::uint32_t> intact, std::vector<std::uint32_t> broken,
                               std::vector<dp::PieceSpec> pieces, float threshold = 100.0f, float factor = 1.0f) {
  dp::Breakable b;
  b.name = std::move(name);
  b.thresholds.assign(intact.size(), {threshold, factor});
  b.intact_boxes = std::move(intact);
  b.broken_boxes = std::move(broken);
  b.deferred.assign(pieces.size(), false);
  for (std::size_t i = 0; i < pieces.size(); ++i) b.renderables.push_back("body_" + std::to_string(i));
  b.pieces = std::move(pieces);
  b.break_behaviour = {threshold, factor};
  return b;
}

// A flat square of side `size` at height y, from (x0, z0), in 2^depth × 2^depth chunks.
inline track::Track flat_track(float x0, float z0, float size, unsigned depth, float y) {
  auto track = track::Track::read(quor_fixtures::track_archive::write(
      quor_fixtures::track_archive::flat(x0, z0, size, depth, 8, y, asphalt)));
  QUOR_ASSERT(track.has_value());
  return std::move(*track);
}

// The contact settings of the prop tests: 16 contacts, 4096 candidates, the fixtures' sampling
// directions, no margin.
inline dp::ContactSettings contact_settings() {
  dp::ContactSettings s;
  s.max_contacts = 16;
  s.triangle_budget = 4096;
  const auto directions = quor_fixtures::collision_shapes::contact_directions();
  for (std::size_t i = 0; i < directions.size(); ++i) {
    s.directions.directions[i] = {directions[i][0], directions[i][1], directions[i][2], directions[i][3]};
  }
  return s;
}

// A surface table in which no surface is a sheet; it counts what it is asked.
class PlainSurfaces final : public track::SurfaceSheets {
 public:
  mutable std::atomic<std::size_t> asked{0};
  [[nodiscard]] std::expected<std::uint8_t, std::string> sheet(std::uint32_t) const override {
    ++asked;
    return 0;
  }
};

}  // namespace quor_tools::test
