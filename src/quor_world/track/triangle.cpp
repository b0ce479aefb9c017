/*
 * Returns no hit for any non-finite x, y or z lane, and otherwise forwards to the inline test.
 */
#include "quor_world/track/triangle.hpp"

namespace quor_world::triangle {

std::optional<Hit> query(const Vec4& origin, const Vec4& d, const Vec4& a, const Vec4& b, const Vec4& c) {
  if (!finite3(origin) || !finite3(d) || !finite3(a) || !finite3(b) || !finite3(c)) return std::nullopt;
  return query_finite(origin, d, a, b, c);
}

}  // namespace quor_world::triangle
