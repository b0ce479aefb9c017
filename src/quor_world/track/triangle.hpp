#pragma once

#include <optional>

#include "quor_world/core/vector.hpp"

// The segment-triangle test of the track queries: origin + t·direction against the triangle
// A, B, C, with fixed tolerances so that a segment ending on a shared edge hits one of its two
// triangles. Only the x, y and z lanes are read.
namespace quor_world::triangle {

struct Hit {
  float t = 0.0f;  // along the direction, -1e-6 to 1.000001
  float u = 0.0f;  // barycentric weights of B and C
  float v = 0.0f;
};

std::optional<Hit> query(const Vec4& origin, const Vec4& direction, const Vec4& a, const Vec4& b, const Vec4& c);

}  // namespace quor_world::triangle
