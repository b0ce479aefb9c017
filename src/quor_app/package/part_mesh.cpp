/*
 * Turns decoded vertex data into parts and meshes for the renderer, with each attribute held as
 * raw bytes next to its format. draw_part cuts one draw's run out of a shared source, while
 * triangle_part and plane_mesh start from bare geometry. Where normals are missing, smooth_normals
 * computes them and normal_fallback records it. All attributes of a mesh must cover the same
 * vertices, because one index list addresses them all.
 */
#include "quor_app/package/part_mesh.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <utility>

#include "quor_app/cars/car_materials.hpp"

namespace quor_app {

namespace {

namespace mesh = quor_engine::render::mesh;
using quor_engine::gpu::VertexFormat;

// The values' bytes as one attribute, packed as the engine's vertex formats are.
template <class T>
mesh::Attribute attribute(VertexFormat format, std::span<const T> values) {
  // Nothing compares T with the format, so the caller must pair them: f32x3 with three floats,
  // f32x2 with two. Three f32x3 values make 36 bytes.
  mesh::Attribute out;
  out.format = format;
  out.bytes.resize(values.size_bytes());
  // An empty span may hold a null pointer, which memcpy must not be given even for zero bytes.
  if (!values.empty()) std::memcpy(out.bytes.data(), values.data(), values.size_bytes());
  return out;
}

// The range is half open: start 10 and end 14 give the four values 10 to 13. subspan does not
// check its limits, so callers make sure that `end` is within the vector. The result is a view and
// must not outlive it.
template <class T>
std::span<const T> run(const std::vector<T>& values, const quor_formats::scene::VertexRange& range) {
  return std::span<const T>(values).subspan(range.start, range.end - range.start);
}

}  // namespace

// The corners run around the square, and the index order makes the faces agree with the +Y
// normals. With h = 1, triangle 0, 2, 1 has edges (2, 0, 2) and (2, 0, 0), whose cross product is
// (0, 4, 0).
mesh::Mesh plane_mesh(float h) {
  const std::array<std::array<float, 3>, 4> positions{{{-h, 0.0f, -h}, {h, 0.0f, -h}, {h, 0.0f, h}, {-h, 0.0f, h}}};
  const std::array<std::array<float, 3>, 4> normals{{{0, 1, 0}, {0, 1, 0}, {0, 1, 0}, {0, 1, 0}}};
  const std::array<std::array<float, 2>, 4> uvs{{{0, 0}, {1, 0}, {1, 1}, {0, 1}}};
  mesh::Mesh m;
  m.attributes[mesh::attribute::position] = attribute(VertexFormat::f32x3, std::span<const std::array<float, 3>>(positions));
  m.attributes[mesh::attribute::normal] = attribute(VertexFormat::f32x3, std::span<const std::array<float, 3>>(normals));
  m.attributes[mesh::attribute::uv0] = attribute(VertexFormat::f32x2, std::span<const std::array<float, 2>>(uvs));
  // Counter-clockwise seen from above.
  m.indices = std::vector<std::uint16_t>{0, 2, 1, 0, 3, 2};
  return m;
}

namespace {

template <class Index>
std::vector<quor_formats::mesh::Vec3> smooth_normals_of(std::span<const quor_formats::mesh::Vec3> p,
                                                        std::span<const Index> indices) {
  std::vector<quor_formats::mesh::Vec3> normals(p.size(), {0.0f, 0.0f, 0.0f});
  // Writing the test as t + 2 leaves out one or two trailing indices and cannot wrap on an empty
  // list: 7 indices give two triangles.
  for (std::size_t t = 0; t + 2 < indices.size(); t += 3) {
    const std::size_t a = indices[t], b = indices[t + 1], c = indices[t + 2];
    if (a >= p.size() || b >= p.size() || c >= p.size()) continue;
    // Example: corners (0,0,0), (2,0,0), (0,0,3) give u = (2,0,0), v = (0,0,3) and face =
    // (0,-6,0), twice the area of 3. Reversing the winding would flip the sign.
    const std::array<float, 3> u{p[b][0] - p[a][0], p[b][1] - p[a][1], p[b][2] - p[a][2]};
    const std::array<float, 3> v{p[c][0] - p[a][0], p[c][1] - p[a][1], p[c][2] - p[a][2]};
    // The cross product's length is twice the face's area: larger faces weigh more.
    const std::array<float, 3> face{u[1] * v[2] - u[2] * v[1], u[2] * v[0] - u[0] * v[2], u[0] * v[1] - u[1] * v[0]};
    for (const std::size_t corner : {a, b, c}) {
      for (int i = 0; i < 3; ++i) normals[corner][i] += face[i];
    }
  }
  for (auto& n : normals) {
    const float length = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
    // The sum is zero for a vertex without faces or where its faces cancel out, and not finite
    // after an overflow or a NaN position. Dividing then would put NaN into the mesh.
    if (length > 0.0f && std::isfinite(length)) {
      for (float& x : n) x /= length;
    } else {
      n = {0.0f, 0.0f, 0.0f};
    }
  }
  return normals;
}

}  // namespace

// Callers pass vectors, which convert to a span only when the element type is fixed; the template
// could not deduce Index from them, so each index width has its own overload.
std::vector<quor_formats::mesh::Vec3> smooth_normals(std::span<const quor_formats::mesh::Vec3> positions,
                                                     std::span<const std::uint16_t> indices) {
  return smooth_normals_of(positions, indices);
}

std::vector<quor_formats::mesh::Vec3> smooth_normals(std::span<const quor_formats::mesh::Vec3> positions,
                                                     std::span<const std::uint32_t> indices) {
  return smooth_normals_of(positions, indices);
}

Part triangle_part(std::span<const quor_formats::mesh::Vec3> positions, std::vector<std::uint16_t> indices) {
  Part part;
  part.mesh.attributes[mesh::attribute::position] = attribute(VertexFormat::f32x3, positions);
  // Must run before the indices are moved into the mesh below.
  const auto normals = smooth_normals(positions, indices);
  part.mesh.attributes[mesh::attribute::normal] =
      attribute(VertexFormat::f32x3, std::span<const quor_formats::mesh::Vec3>(normals));
  part.mesh.indices = std::move(indices);
  part.normal_fallback = true;
  part.transforms.push_back(quor_formats::scene::identity);
  return part;
}

Part draw_part(const quor_formats::mesh::Mesh& source, const quor_formats::scene::Draw& draw,
               const PartMeshOptions& options) {
  const auto& range = draw.vertex_range;
  Part part;
  mesh::Mesh& m = part.mesh;
  const auto positions = run(source.positions, range);
  m.attributes[mesh::attribute::position] = attribute(VertexFormat::f32x3, positions);
  // Comparing with range.end, not just with empty, keeps `run` inside the vector. For range 10 to
  // 14, a source with only 12 normals gets all four computed instead of a mix.
  if (source.normals.size() >= range.end) {
    m.attributes[mesh::attribute::normal] = attribute(VertexFormat::f32x3, run(source.normals, range));
  } else {
    // The draw's indices count from the start of its range, so they fit the cut-out positions and
    // are stored unchanged below.
    const auto normals = smooth_normals(positions, draw.indices);
    m.attributes[mesh::attribute::normal] = attribute(VertexFormat::f32x3, std::span<const quor_formats::mesh::Vec3>(normals));
    part.normal_fallback = true;
  }
  if (source.uvs.size() >= range.end) {
    m.attributes[mesh::attribute::uv0] = attribute(VertexFormat::f32x2, run(source.uvs, range));
  }
  if (!source.extra_uvs.empty() && source.extra_uvs.front().size() >= range.end) {
    m.attributes[mesh::attribute::uv1] = attribute(VertexFormat::f32x2, run(source.extra_uvs.front(), range));
  }
  if (options.colours) {
    // These colours are taken whole, not cut by the range, so they must hold one entry per vertex
    // of this draw, in its order.
    m.attributes[mesh::attribute::colour] = attribute(VertexFormat::f32x4, std::span<const std::array<float, 4>>(*options.colours));
  } else if (source.colors.size() >= range.end) {
    std::vector<std::array<float, 4>> colours;
    colours.reserve(positions.size());
    for (const auto& c : run(source.colors, range)) {
      // Maps bytes to 0..1 in the same component order: 51 becomes 0.2.
      colours.push_back({c[0] / 255.0f, c[1] / 255.0f, c[2] / 255.0f, c[3] / 255.0f});
    }
    m.attributes[mesh::attribute::colour] = attribute(VertexFormat::f32x4, std::span<const std::array<float, 4>>(colours));
  }
  if (options.tread) {
    if (const auto tangents = car_materials::tread_tangents(source, range)) {
      m.attributes[mesh::attribute::tangent] = attribute(VertexFormat::f32x4, std::span<const std::array<float, 4>>(*tangents));
    }
  }
  m.indices = draw.indices;
  part.transforms.push_back(draw.transform);
  // The box is in mesh space; the draw's transform is not applied to it.
  part.bounds = bounds_of(positions);
  return part;
}

std::optional<Bounds> bounds_of(std::span<const quor_formats::mesh::Vec3> positions) {
  if (positions.empty()) return std::nullopt;
  // Starting from the first point instead of zero keeps the origin out of the box: (2,0,3) and
  // (4,1,5) give exactly those two corners.
  Bounds b{positions.front(), positions.front()};
  for (const auto& p : positions) {
    for (std::size_t i = 0; i < 3; ++i) {
      b.min[i] = std::min(b.min[i], p[i]);
      b.max[i] = std::max(b.max[i], p[i]);
    }
  }
  return b;
}

}  // namespace quor_app
