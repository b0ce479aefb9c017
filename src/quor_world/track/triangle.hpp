#pragma once

#include <cmath>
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

// Whether the x, y and z lanes are all finite: `query` finds nothing for a point that is not.
inline bool finite3(const Vec4& p) noexcept { return finite(p.x) && finite(p.y) && finite(p.z); }

// `query` on a segment and a triangle whose x, y and z lanes the caller knows to be finite (a
// leaf walk checks its segment and its mesh once, not once a triangle); the same arithmetic.
inline std::optional<Hit> query_finite(const Vec4& origin, const Vec4& d, const Vec4& a, const Vec4& b,
                                       const Vec4& c) noexcept {
  // The single-precision value nearest to 1.000001.
  const float upper = from_bits(0x3F800008u);
  const float tolerance = 1e-6f;

  const Vec4 e1 = b - a;
  const Vec4 e2 = c - a;
  const Vec4 p = cross(d, e2);
  const float det = e1.z * p.z + (e1.x * p.x + e1.y * p.y);
  if (!finite(det) || std::fabs(det) < tolerance) return std::nullopt;
  const float inv = 1.0f / det;
  const Vec4 s = origin - a;
  const float u = inv * ((p.x * s.x + p.y * s.y) + p.z * s.z);
  if (!(u >= -tolerance && u <= upper)) return std::nullopt;
  const Vec4 q = cross(s, e1);
  const float v = inv * (d.z * q.z + (d.x * q.x + d.y * q.y));
  if (v < -tolerance || u + v > upper) return std::nullopt;
  const float t = inv * (e2.z * q.z + (e2.x * q.x + e2.y * q.y));
  if (!(t >= -tolerance && t <= upper)) return std::nullopt;
  return Hit{t, u, v};
}

}  // namespace quor_world::triangle
