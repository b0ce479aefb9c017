#pragma once

#include <cstddef>
#include <span>
#include <variant>

#include "quor_tools/track/dynamic_props/pieces.hpp"
#include "quor_world/body/body_record.hpp"
#include "quor_world/collision/convex_distance.hpp"
#include "quor_world/core/vector.hpp"
#include "quor_world/step/contact_groups.hpp"

// The parts of a world body record the prop world reads and writes, by their layout names, and
// how the prop passes take a piece shape.
namespace quor_tools::dynamic_props::bodies {

using Record = quor_world::body_record::Record;
namespace layout = quor_world::body_record;

// Asleep: off the active chains.
inline bool asleep(const Record& b) { return b[layout::chain] == quor_world::contact_groups::none; }

// Bodies without the flag neither touch the track nor are lifted onto it; the prop world clears it
// for pieces jointed so that they ignore the track.
inline bool touches_track(const Record& b) { return quor_world::word_record::get(b, layout::unjointed) != 0; }
inline void ignore_track(Record& b) { quor_world::word_record::set(b, layout::unjointed, 0); }

inline quor_world::Mat4 pose(const Record& b) { return quor_world::word_record::get(b, layout::published_pose); }
inline quor_world::Vec4 position(const Record& b) { return pose(b)[3]; }
inline quor_world::Vec4 velocity(const Record& b) { return quor_world::word_record::get(b, layout::linear_velocity); }

// The island's mass scale as its solve took it: the smallest positive inverse mass among the
// members of the island of body `index` (its heaviest body's), walked from the island's head; the
// body's own when it heads no readable island, 1 when no member has a positive inverse mass.
inline float mass_scale(std::span<const Record> list, std::size_t index) {
  using quor_world::word_record::get;
  float q = 0.0f;
  auto take = [&q](const Record& b) {
    const float w = get(b, layout::inverse_mass);
    if (w > 0.0f && (q == 0.0f || w < q)) q = w;
  };
  if (index >= list.size()) return 1.0f;
  const std::uint32_t head = list[index][layout::island_head];
  if (head != 0 && head <= list.size()) {
    std::uint32_t member = list[head - 1][layout::first_member];
    // At most one step per body: a damaged chain cannot loop.
    for (std::size_t steps = 0; member != 0 && member <= list.size() && steps < list.size(); ++steps) {
      take(list[member - 1]);
      member = list[member - 1][layout::next_member];
    }
  }
  take(list[index]);
  return q > 0.0f ? q : 1.0f;
}

// The response factor of the continuous correction: the first constructor word the body carries
// unchanged, which prop bodies leave 0 (a hit takes away the whole approach along its normal).
inline float response(const Record& b) { return quor_world::word_record::get(b, layout::constructor_copies[0]); }

// A pose as the prop world's column matrices: column i is row i of the body's pose.
inline Matrix matrix(const quor_world::Mat4& pose) {
  Matrix m{};
  for (std::size_t i = 0; i < 4; ++i) {
    for (std::size_t k = 0; k < 4; ++k) m[4 * i + k] = pose[i][k];
  }
  return m;
}
inline quor_world::Mat4 mat4(const Matrix& m) {
  quor_world::Mat4 pose;
  for (std::size_t i = 0; i < 4; ++i) pose[i] = {m[4 * i], m[4 * i + 1], m[4 * i + 2], m[4 * i + 3]};
  return pose;
}

// A shape's world pose: its frame in the piece composed with the body's pose.
inline quor_world::Mat4 shape_pose(const PieceShape& shape, const quor_world::Mat4& body) {
  return shape.frame ? mat4(compose(*shape.frame, matrix(body))) : body;
}

// Cylinders and spheres of catalog pieces are round: the collision routines take them as
// themselves; every other shape is its hull.
inline const Cylinder* round_cylinder(const PieceShape& s) {
  return s.round ? std::get_if<Cylinder>(&s.primitive) : nullptr;
}
inline const Sphere* round_sphere(const PieceShape& s) { return s.round ? std::get_if<Sphere>(&s.primitive) : nullptr; }
inline quor_world::convex_distance::Hull hull_of(const PieceShape& s) {
  using quor_world::convex_distance::Hull;
  if (const Cylinder* c = round_cylinder(s)) return Hull::round(c->radius, c->length * 0.5f);
  if (const Sphere* sphere = round_sphere(s)) return Hull::sphere(sphere->radius);
  return Hull::of_mesh(s.mesh);
}

}  // namespace quor_tools::dynamic_props::bodies
