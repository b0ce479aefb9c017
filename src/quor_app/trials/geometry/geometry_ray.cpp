/*
 * Casts the ray of one pixel through the scene's parts on the CPU and turns the hits into text
 * lines, and separately lists where overridden textures sit. For the ray, each part's indices are
 * checked first, then its positions are placed by each of its matrices, every triangle is tested,
 * and the hits are sorted before the nearest are written out. The line builders only return text;
 * audit and describe_texture_usage pass that text to the trace output. No state is kept between
 * calls.
 */
#include "quor_app/trials/geometry/geometry_ray.hpp"

#include <algorithm>
#include <cmath>
#include <compare>
#include <cstring>
#include <limits>

#include "quor_app/trials/geometry/cpu_mesh.hpp"
#include "quor_base/text/text.hpp"
#include "quor_base/trace.hpp"

namespace quor_app::geometry_ray {
namespace {

namespace math = quor_engine::math;
namespace mesh = quor_engine::render::mesh;
using quor_base::text::debug;
using quor_base::text::plain;
using quor_engine::gpu::VertexFormat;

P3 sub(const P3& a, const P3& b) { return {a[0] - b[0], a[1] - b[1], a[2] - b[2]}; }
P3 cross(const P3& a, const P3& b) {
  return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}
float dot(const P3& a, const P3& b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }

// One triangle met by the ray. It points into the caller's parts, so it must not outlive the
// report call that made it. The vertices are in world space, while corners keeps the mesh's own
// indices, needed later to look up normals and texture coordinates.
struct Hit {
  float distance = 0.0f;
  const Part* part = nullptr;
  std::size_t instance = 0;
  std::size_t triangle = 0;
  bool front = false;
  std::array<P3, 3> vertices{};
  std::array<std::uint32_t, 3> corners{};
  float trs_max_error = 0.0f;
};

// The largest difference between a placement and the matrix rebuilt from its own scale, rotation
// and translation: how far the placement is from a plain scale-rotate-translate.
float trs_error(const Matrix4& m) {
  // A plain scale, rotation and translation rebuilds to about the same 16 values. A shear cannot
  // be expressed that way and stays behind as a difference.
  const Matrix4 rebuilt = cpu_mesh::compose(cpu_mesh::decompose(m));
  float worst = 0.0f;
  for (std::size_t i = 0; i < 16; ++i) worst = std::max(worst, std::fabs(m[i] - rebuilt[i]));
  return worst;
}

// The mesh's own values of an attribute at three vertices: bracketed pairs or triples, as the
// attribute holds them; "none" when it is absent, of another format or shorter.
std::string attribute_text(const mesh::Mesh& m, std::uint64_t id, const std::array<std::uint32_t, 3>& corners) {
  const mesh::Attribute* a = m.get(id);
  if (a == nullptr) return "none";
  std::size_t width = 0;
  if (a->format == VertexFormat::f32x2) width = 2;
  if (a->format == VertexFormat::f32x3) width = 3;
  if (width == 0) return "none";
  // Whole values only: 24 bytes of f32x3 make two vertices, so a triangle naming corner 2 gives
  // "none".
  const std::size_t count = a->bytes.size() / (width * sizeof(float));
  std::string out = "[";
  for (std::size_t c = 0; c < 3; ++c) {
    // Returning here drops the text built so far, so the result holds three corners or none.
    if (corners[c] >= count) return "none";
    if (c > 0) out += ", ";
    out += "[";
    for (std::size_t k = 0; k < width; ++k) {
      float value = 0.0f;
      // The attribute is stored as raw bytes, so the float is copied out rather than read through
      // a cast pointer.
      std::memcpy(&value, a->bytes.data() + (corners[c] * width + k) * sizeof(float), sizeof(float));
      if (k > 0) out += ", ";
      out += debug(value);
    }
    out += "]";
  }
  return out + "]";
}

std::string out_of_range(const Part& part, std::uint32_t index, std::size_t count) {
  return "geometry ray: part " + part.name + " names vertex " + std::to_string(index) + " of " +
         std::to_string(count) + " positions";
}

}  // namespace

// Solves for the distance and both weights through one shared determinant. For the triangle
// (0,0,-2), (1,0,-2), (0,1,-2) and a ray from (0,0.5,0) along -z, a is 1, u is 0, v is 0.5 and the
// distance is 2.
std::optional<TriangleHit> triangle_hit(const P3& o, const P3& d, const std::array<P3, 3>& t, float limit) noexcept {
  const P3 e1 = sub(t[1], t[0]);
  const P3 e2 = sub(t[2], t[0]);
  const P3 h = cross(d, e2);
  const float a = dot(e1, h);
  // The tests here are written as negated comparisons so that a NaN, which fails any comparison,
  // counts as a miss. A triangle without area has a determinant of 0 and ends here too, before the
  // divisions by a.
  if (!(std::fabs(a) >= limit)) return std::nullopt;
  const P3 s = sub(o, t[0]);
  const float u = dot(s, h) / a;
  if (!(u >= 0.0f && u <= 1.0f)) return std::nullopt;
  const P3 q = cross(s, e1);
  const float v = dot(d, q) / a;
  // The bound on the sum is needed beside the separate ones: u = v = 0.6 passes each alone, yet
  // lies outside the triangle.
  if (!(v >= 0.0f) || !(u + v <= 1.0f)) return std::nullopt;
  const float distance = dot(e2, q) / a;
  if (!(distance > 0.0f)) return std::nullopt;
  // a equals minus the dot product of the direction and e1 x e2, so it is positive when the ray
  // runs against that normal.
  return TriangleHit{distance, a > 0.0f, u, v};
}

P3 pixel_direction(const math::Quat& rotation, float width, float height, float px, float py) noexcept {
  // Adding 0.5 moves to the pixel's centre. At width 640, px 319.5 gives 320 * 2 / 640 - 1 = 0,
  // the middle of the image. Width and height are divisors and must not be zero.
  const float ndc_x = (px + 0.5f) * 2.0f / width - 1.0f;
  // Pixel rows count downwards and camera y points up, so y is flipped.
  const float ndc_y = 1.0f - (py + 0.5f) * 2.0f / height;
  // The camera looks along -z. The field of view is vertical, so only x is scaled by the aspect
  // ratio: at 640 x 360 the left edge is at about -0.736.
  const math::Vec3 camera{ndc_x * tan_half_fov * width / height, ndc_y * tan_half_fov, -1.0f};
  // With unit length, the distances of the hits come out in world units.
  const math::Vec3 world = math::normalize(rotation * camera);
  return {world.x, world.y, world.z};
}

std::string vec2(float x, float y) { return "Vec2(" + debug(x) + ", " + debug(y) + ")"; }
std::string vec3(const P3& v) { return "Vec3(" + debug(v[0]) + ", " + debug(v[1]) + ", " + debug(v[2]) + ")"; }

Result<std::vector<std::string>> report(std::span<const Part> parts, const quor_engine::transform::Transform& camera,
                                        float width, float height, float x, float y) {
  const P3 origin{camera.translation.x, camera.translation.y, camera.translation.z};
  const P3 direction = pixel_direction(camera.rotation, width, height, x, y);
  std::vector<Hit> hits;
  for (const Part& part : parts) {
    const auto positions = cpu_mesh::positions(part.mesh);
    // A part whose positions or indices cannot be had is passed over; only an index out of range
    // fails the report.
    if (!positions) continue;
    const auto indices = cpu_mesh::indices(part.mesh);
    if (!indices) continue;
    // This must come before the loops below, which index world without a check. It covers a part
    // with no placements as well.
    for (const std::uint32_t index : *indices) {
      if (index >= positions->size()) return fail(out_of_range(part, index, positions->size()));
    }
    std::vector<P3> world(positions->size());
    for (std::size_t k = 0; k < part.transforms.size(); ++k) {
      const Matrix4& m = part.transforms[k];
      for (std::size_t i = 0; i < world.size(); ++i) world[i] = cpu_mesh::place(m, (*positions)[i]);
      const float error = trs_error(m);
      // Written as i + 2 < size, so one or two leftover indices are ignored and an empty list does
      // not wrap round.
      for (std::size_t i = 0; i + 2 < indices->size(); i += 3) {
        const std::array<std::uint32_t, 3> corners{(*indices)[i], (*indices)[i + 1], (*indices)[i + 2]};
        const std::array<P3, 3> triangle{world[corners[0]], world[corners[1]], world[corners[2]]};
        const auto hit = triangle_hit(origin, direction, triangle);
        if (!hit) continue;
        hits.push_back({hit->distance, &part, k, i / 3, hit->front, triangle, corners, error});
      }
    }
  }
  // Hits were gathered in part, placement and triangle order, and the stable sort keeps that order
  // among equal distances. strong_order is a total order on floats, as the sort requires.
  std::stable_sort(hits.begin(), hits.end(),
                   [](const Hit& a, const Hit& b) { return std::strong_order(a.distance, b.distance) < 0; });

  std::vector<std::string> lines;
  // hits= counts them all, including those beyond the lines printed below.
  lines.push_back("geometry_ray pixel=" + vec2(x, y) + " size=" + vec2(width, height) + " eye=" + vec3(origin) +
                  " direction=" + vec3(direction) + " fov=" + plain(fov) + " hits=" + std::to_string(hits.size()) +
                  " scope=selected-CPU-triangles-not-GPU-visibility");
  for (std::size_t n = 0; n < hits.size() && n < most_hit_lines; ++n) {
    const Hit& h = hits[n];
    lines.push_back("geometry_hit distance=" + plain(h.distance) + " draw=" + quor_base::text::quoted(h.part->name) +
                    " material=" + quor_base::text::quoted(h.part->shader) + " instance=" + std::to_string(h.instance) +
                    " triangle=" + std::to_string(h.triangle) + " front=" + (h.front ? "true" : "false") +
                    " vertices=[" + vec3(h.vertices[0]) + ", " + vec3(h.vertices[1]) + ", " + vec3(h.vertices[2]) +
                    "] normals=" + attribute_text(h.part->mesh, mesh::attribute::normal, h.corners) +
                    " uv=" + attribute_text(h.part->mesh, mesh::attribute::uv0, h.corners) +
                    " trs_max_error=" + plain(h.trs_max_error));
  }
  return lines;
}

Result<> audit(std::span<const Part> parts, const quor_engine::transform::Transform& camera, float width,
               float height, float x, float y) {
  // An error leaves here before the loop, so no part of a report is printed.
  QUOR_TRY(const auto lines, report(parts, camera, width, height, x, y));
  for (const std::string& line : lines) quor_base::trace::line(line);
  return {};
}

std::vector<std::string> texture_usage(std::span<const Part> parts, const std::map<std::string, std::string>& materials,
                                       const std::set<std::string>& overridden) {
  std::vector<std::string> lines;
  if (parts.empty() || materials.empty()) return lines;
  constexpr float inf = std::numeric_limits<float>::infinity();
  for (const Part& part : parts) {
    const auto texture = materials.find(part.shader);
    // Two steps: the part's material key leads to a texture name, and that name must be among the
    // overridden ones. A material without an entry is skipped.
    if (texture == materials.end() || !overridden.contains(texture->second)) continue;
    const auto positions = cpu_mesh::positions(part.mesh);
    if (!positions) continue;
    for (std::size_t k = 0; k < part.transforms.size(); ++k) {
      // Checked before each placement and returning from the whole function, so the limit holds
      // across parts, not for each one.
      if (lines.size() >= most_texture_lines) return lines;
      // The placement goes through its scale, rotation and translation here, while report() uses
      // the full matrix. For a sheared placement the bounds are those of the decomposed form.
      const cpu_mesh::Trs trs = cpu_mesh::decompose(part.transforms[k]);
      // Starting from infinities lets the first position set both bounds. With no positions they
      // are printed as they stand, and the centre is NaN.
      P3 lo{inf, inf, inf};
      P3 hi{-inf, -inf, -inf};
      for (const P3& p : *positions) {
        const P3 w = cpu_mesh::place(trs, p);
        for (std::size_t c = 0; c < 3; ++c) {
          lo[c] = std::min(lo[c], w[c]);
          hi[c] = std::max(hi[c], w[c]);
        }
      }
      P3 centre{};
      for (std::size_t c = 0; c < 3; ++c) {
        // The middle of the bounds, not the mean of the vertices.
        centre[c] = positions->empty() ? std::numeric_limits<float>::quiet_NaN() : (lo[c] + hi[c]) * 0.5f;
      }
      lines.push_back("texture_override_geometry texture=" + quor_base::text::quoted(texture->second) +
                      " material=" + quor_base::text::quoted(part.shader) + " part=" +
                      quor_base::text::quoted(part.name) + " instance=" + std::to_string(k) + " center=" +
                      vec3(centre) + " bounds=" + vec3(lo) + ".." + vec3(hi) +
                      " scope=source-geometry-not-camera-change");
    }
  }
  return lines;
}

void describe_texture_usage(std::span<const Part> parts, const std::map<std::string, std::string>& materials,
                            const std::set<std::string>& overridden) {
  for (const std::string& line : texture_usage(parts, materials, overridden)) quor_base::trace::line(line);
}

}  // namespace quor_app::geometry_ray
