#pragma once

#include <array>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "quor_app/core/result.hpp"
#include "quor_app/package/car.hpp"
#include "quor_engine/scene/transform.hpp"

// What the ray through one pixel of the run's camera meets among the scene's parts, on the CPU:
// every triangle hit, nearest first, with its detail. Nothing here opens a window or asks the
// GPU: the scope is the triangles chosen here, not what the renderer shows.
namespace quor_app::geometry_ray {

using P3 = std::array<float, 3>;

// tan of half the vertical field of view, pi/4.
inline constexpr float tan_half_fov = 0.41421357f;
inline constexpr float fov = 0.7853982f;
inline constexpr float determinant_limit = 1e-8f;
inline constexpr std::size_t most_hit_lines = 30;
inline constexpr std::size_t most_texture_lines = 12;

struct TriangleHit {
  float distance = 0.0f;  // in lengths of the ray's direction
  bool front = false;     // the ray meets the side e1 x e2 points to
  float u = 0.0f;         // barycentric weight of the second vertex
  float v = 0.0f;         // of the third
};

// The ray from `origin` along `direction` against a triangle; hits on an edge count, a ray
// parallel to its plane (|determinant| below `limit`) or a triangle behind the origin misses.
std::optional<TriangleHit> triangle_hit(const P3& origin, const P3& direction, const std::array<P3, 3>& triangle,
                                        float limit = determinant_limit) noexcept;

// The unit world direction through pixel (px, py) (pixel (0, 0) the top-left centre) of a
// camera with the vertical field of view above on a width x height image.
P3 pixel_direction(const quor_engine::math::Quat& rotation, float width, float height, float px, float py) noexcept;

// The report's lines: the "geometry_ray ..." header and at most 30 "geometry_hit ..." lines,
// nearest first, ties in part, placement and triangle order. An index past a part's positions
// is an error that names the part.
[[nodiscard]] Result<std::vector<std::string>> report(std::span<const Part> parts,
                                                      const quor_engine::transform::Transform& camera, float width,
                                                      float height, float x, float y);
// Prints the report on standard output.
[[nodiscard]] Result<> audit(std::span<const Part> parts, const quor_engine::transform::Transform& camera,
                             float width, float height, float x, float y);

// Where the textures the overrides replaced sit in the scene: a "texture_override_geometry"
// line per placement of each part whose material's texture (`materials`: material key to texture
// name) is among `overridden`, at most 12 in all.
std::vector<std::string> texture_usage(std::span<const Part> parts, const std::map<std::string, std::string>& materials,
                                       const std::set<std::string>& overridden);
// Prints those lines on standard output.
void describe_texture_usage(std::span<const Part> parts, const std::map<std::string, std::string>& materials,
                            const std::set<std::string>& overridden);

// Text forms of the reports: "Vec2(x, y)" and "Vec3(x, y, z)" with each component's shortest
// form that has a point.
std::string vec2(float x, float y);
std::string vec3(const P3& v);

}  // namespace quor_app::geometry_ray
