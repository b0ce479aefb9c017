/*
 * Rounds a tyre's outline by splitting each triangle into sixteen and placing the new vertices on
 * arcs around the axle. The mesh is first copied into a set of streams and validated, the axle is
 * taken as the middle of the y-z bounds, and every triangle is tested for edges that cannot be
 * bent. Only then do two subdivision passes run on the copy, and the result is written back. Since
 * the mesh is not touched before the last check has passed, a failure leaves it as it was.
 */
#include "quor_app/cars/tyre_visual.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <map>
#include <optional>
#include <utility>
#include <vector>

#include "quor_app/cars/mesh_attributes.hpp"
#include "quor_base/text/text.hpp"

namespace quor_app::tyre_visual {

namespace {

namespace mesh = quor_engine::render::mesh;
using V2 = std::array<float, 2>;
using V3 = std::array<float, 3>;
using V4 = std::array<float, 4>;

// A working copy of the mesh in which entry i of each vertex stream belongs to vertex i. A new
// vertex must therefore be appended to all of them, or the indices would point at mismatched data.
struct Streams {
  std::vector<V3> positions;
  std::vector<V3> normals;
  std::vector<V2> uvs;
  // Empty when the mesh has no tangents; the fourth component is the handedness, of which only the
  // sign is tested.
  std::optional<std::vector<V4>> tangents;
  std::vector<std::uint32_t> indices;
  // The mesh's other float streams (colours, second UVs): carried through as the mean of each
  // edge's ends, so every stream keeps one entry per vertex.
  struct Extra {
    std::uint64_t id = 0;
    std::size_t width = 0;
    // Packed without gaps: vertex i starts at i * width.
    std::vector<float> values;
  };
  std::vector<Extra> extras;
};

// Zero marks a format that cannot be averaged as floats, and validated() then refuses the mesh.
std::size_t float_width(quor_engine::gpu::VertexFormat format) {
  using F = quor_engine::gpu::VertexFormat;
  switch (format) {
    case F::f32: return 1;
    case F::f32x2: return 2;
    case F::f32x3: return 3;
    case F::f32x4: return 4;
    default: return 0;
  }
}

template <std::size_t N>
bool finite(const std::vector<std::array<float, N>>& values) {
  return std::all_of(values.begin(), values.end(),
                     [](const auto& v) { return std::all_of(v.begin(), v.end(), [](float x) { return std::isfinite(x); }); });
}

// Gives the streams or the first problem found. The later steps rely on what it ensures: at least
// one vertex, streams of equal length, finite positions, normals, UVs and tangents, and whole
// triangles whose indices are in range.
std::expected<Streams, std::string> validated(const mesh::Mesh& m) {
  Streams s;
  auto positions = mesh_attributes::read<3>(m, mesh::attribute::position);
  if (!positions) return std::unexpected("tyre positions absent");
  auto normals = mesh_attributes::read<3>(m, mesh::attribute::normal);
  if (!normals) return std::unexpected("tyre normals absent");
  auto uvs = mesh_attributes::read<2>(m, mesh::attribute::uv0);
  if (!uvs) return std::unexpected("tyre UVs absent");
  const std::size_t n = positions->size();
  if (n == 0 || n > max_vertices || normals->size() != n || uvs->size() != n) {
    return std::unexpected("tyre stream size mismatch");
  }
  // Having no tangents is allowed, but a tangent stream that is present and cannot be read, or has
  // the wrong length, is refused.
  if (m.attributes.contains(mesh::attribute::tangent)) {
    auto tangents = mesh_attributes::read<4>(m, mesh::attribute::tangent);
    if (!tangents || tangents->size() != n) return std::unexpected("invalid tyre tangent stream");
    s.tangents = std::move(*tangents);
  }
  if (!finite(*positions) || !finite(*normals) || !finite(*uvs) || (s.tangents && !finite(*s.tangents))) {
    return std::unexpected("nonfinite tyre streams");
  }
  for (const auto& [id, attribute] : m.attributes) {
    if (id == mesh::attribute::position || id == mesh::attribute::normal || id == mesh::attribute::uv0 ||
        id == mesh::attribute::tangent) {
      continue;
    }
    const std::size_t width = float_width(attribute.format);
    // The exact size check is what lets the copy below fill the vector: 100 vertices of f32x3 must
    // take 1200 bytes.
    if (width == 0 || attribute.bytes.size() != n * width * sizeof(float)) return std::unexpected("tyre stream size mismatch");
    Streams::Extra extra{id, width, std::vector<float>(n * width)};
    std::memcpy(extra.values.data(), attribute.bytes.data(), attribute.bytes.size());
    s.extras.push_back(std::move(extra));
  }
  auto indices = mesh_attributes::indices(m);
  if (!indices) return std::unexpected("tyre indices absent");
  if (indices->empty() || indices->size() > max_indices || indices->size() % 3 != 0 ||
      std::any_of(indices->begin(), indices->end(), [n](std::uint32_t i) { return i >= n; })) {
    return std::unexpected("invalid tyre triangles");
  }
  s.positions = std::move(*positions);
  s.normals = std::move(*normals);
  s.uvs = std::move(*uvs);
  s.indices = std::move(*indices);
  return s;
}

// The axle's position in the y-z plane; x is left out because the axle runs along it.
struct Centre {
  float y = 0.0f;
  float z = 0.0f;
};

V2 radial(const V3& p, Centre c) { return {p[1] - c.y, p[2] - c.z}; }
float dot2(V2 a, V2 b) { return a[0] * b[0] + a[1] * b[1]; }

constexpr std::string_view through_axis = "unsupported tyre edge through axis or over 90 degrees";
constexpr std::string_view seam = "tyre triangle crosses tangent handedness seam";

// Every triangle is checked before anything changes, in the fixed order of tests that names the
// first failure.
std::optional<std::string_view> refused(const Streams& s, Centre c) {
  // Compared with squared lengths, so it stands for a radius of 0.0001; nearer to the axle than
  // that, a vertex has no dependable direction.
  constexpr float min_radial_squared = 1e-8f;
  for (std::size_t t = 0; t < s.indices.size(); t += 3) {
    const std::uint32_t a = s.indices[t], b = s.indices[t + 1], cc = s.indices[t + 2];
    const V2 ra = radial(s.positions[a], c), rb = radial(s.positions[b], c), rc = radial(s.positions[cc], c);
    const auto crosses = [&](std::uint32_t p, std::uint32_t q) {
      // The product is positive only when both signs agree. Handedness 1 and -1 gives -1 and
      // counts as a seam, and so does a zero at either end.
      return s.tangents && !((*s.tangents)[p][3] * (*s.tangents)[q][3] > 0.0f);
    };
    const auto short_radius = [&](V2 r) { return dot2(r, r) < min_radial_squared; };
    if (crosses(a, b)) return seam;
    if (short_radius(ra) || short_radius(rb)) return through_axis;
    // A positive dot product means that the radii are less than 90 degrees apart; exactly 90 is
    // refused. Radii pointing opposite ways could cancel, leaving the midpoint no direction to be
    // pushed in.
    if (!(dot2(ra, rb) > 0.0f)) return through_axis;
    if (crosses(b, cc)) return seam;
    if (short_radius(rc)) return through_axis;
    if (!(dot2(rb, rc) > 0.0f)) return through_axis;
    if (crosses(a, cc)) return seam;
    if (!(dot2(ra, rc) > 0.0f)) return through_axis;
  }
  return std::nullopt;
}

// The vector divided by its length, or zero when it has none to divide by.
template <std::size_t N>
std::array<float, N> normalised(std::array<float, N> v) {
  float sum = 0.0f;
  for (const float x : v) sum += x * x;
  const float length = std::sqrt(sum);
  // The negated comparison catches NaN as well as zero, and an overflowed length is caught by the
  // second test, so no division yields NaN.
  if (!(length > 0.0f) || !std::isfinite(length)) return {};
  for (float& x : v) x /= length;
  return v;
}

// One pass: every edge gets a midpoint vertex and every triangle becomes four. The original
// vertices keep their places and indices; new ones are only appended.
void subdivide(Streams& s, Centre c) {
  std::map<std::pair<std::uint32_t, std::uint32_t>, std::uint32_t> midpoints;
  const auto midpoint = [&](std::uint32_t p, std::uint32_t q) -> std::uint32_t {
    // The pair is sorted so that two triangles walking a shared edge in opposite directions find
    // the same new vertex, which keeps the surface joined there.
    const auto key = std::minmax(p, q);
    if (const auto found = midpoints.find(key); found != midpoints.end()) return found->second;
    // Copies, not references, since the push_back calls below may move the storage.
    const V3 pp = s.positions[p], pq = s.positions[q];
    const V2 rp = radial(pp, c), rq = radial(pq, c);
    const V2 d = normalised(V2{rp[0] + rq[0], rp[1] + rq[1]});
    // The midpoint takes the mean radius instead of lying on the straight edge. For ends at (3, 4)
    // and (4, 3) from the axle, both radii are 5, so it lands near (3.54, 3.54), while the flat
    // midpoint (3.5, 3.5) has a radius of only about 4.95.
    const float radius = (std::sqrt(dot2(rp, rp)) + std::sqrt(dot2(rq, rq))) / 2.0f;
    // Along the axle x is the plain mean, so only the cross-section is rounded.
    s.positions.push_back({(pp[0] + pq[0]) / 2.0f, c.y + d[0] * radius, c.z + d[1] * radius});
    const V3 np = s.normals[p], nq = s.normals[q];
    const V3 n = normalised(V3{np[0] + nq[0], np[1] + nq[1], np[2] + nq[2]});
    s.normals.push_back(n);
    s.uvs.push_back({(s.uvs[p][0] + s.uvs[q][0]) / 2.0f, (s.uvs[p][1] + s.uvs[q][1]) / 2.0f});
    if (s.tangents) {
      const V4 tp = (*s.tangents)[p], tq = (*s.tangents)[q];
      V3 t{tp[0] + tq[0], tp[1] + tq[1], tp[2] + tq[2]};
      // The part of the averaged tangent that lies along the new normal is removed, so the two are
      // perpendicular again before the tangent is scaled to unit length.
      const float along = t[0] * n[0] + t[1] * n[1] + t[2] * n[2];
      t = normalised(V3{t[0] - n[0] * along, t[1] - n[1] * along, t[2] - n[2] * along});
      // refused() has made sure that both ends have the same sign, so either would do; taking the
      // lower index gives the same value whichever way the edge is walked.
      const float handedness = (*s.tangents)[key.first][3];
      s.tangents->push_back({t[0], t[1], t[2], handedness});
    }
    for (Streams::Extra& extra : s.extras) {
      for (std::size_t k = 0; k < extra.width; ++k) {
        extra.values.push_back((extra.values[p * extra.width + k] + extra.values[q * extra.width + k]) / 2.0f);
      }
    }
    // Read after the pushes, so it is the index of the vertex just added.
    const auto index = static_cast<std::uint32_t>(s.positions.size() - 1);
    midpoints.emplace(key, index);
    return index;
  };
  std::vector<std::uint32_t> out;
  out.reserve(s.indices.size() * 4);
  for (std::size_t t = 0; t < s.indices.size(); t += 3) {
    const std::uint32_t a = s.indices[t], b = s.indices[t + 1], cc = s.indices[t + 2];
    const std::uint32_t ab = midpoint(a, b), bc = midpoint(b, cc), ca = midpoint(cc, a);
    // Three corner triangles and the middle one, all listed in the winding of the original, so
    // that the faces keep their facing.
    for (const std::uint32_t i : {a, ab, ca, ab, b, bc, ca, bc, cc, ab, bc, ca}) out.push_back(i);
  }
  s.indices = std::move(out);
}

}  // namespace

std::expected<Triangles, std::string> refine(mesh::Mesh& m) {
  auto streams = validated(m);
  if (!streams) return std::unexpected(std::move(streams.error()));
  Streams& s = *streams;
  // Reading the first vertex is valid because validated() refuses an empty mesh.
  float min_y = s.positions.front()[1], max_y = min_y, min_z = s.positions.front()[2], max_z = min_z;
  for (const V3& p : s.positions) {
    min_y = std::min(min_y, p[1]);
    max_y = std::max(max_y, p[1]);
    min_z = std::min(min_z, p[2]);
    max_z = std::max(max_z, p[2]);
  }
  // The middle of the bounds, not the mean of the vertices, so a side with denser vertices does
  // not pull it over: y from 0.1 to 0.7 gives 0.4.
  const Centre centre{(min_y + max_y) / 2.0f, (min_z + max_z) / 2.0f};
  if (const auto reason = refused(s, centre)) return std::unexpected(std::string(*reason));

  // Counted before the passes replace the indices. Each pass multiplies the triangles by four, so
  // 100 become 1600.
  const Triangles counts{s.indices.size() / 3, s.indices.size() / 3 * 16};
  subdivide(s, centre);
  // The triangles need no second check: each new direction lies between those of its edge's ends
  // and each new radius is the mean of theirs, so the edges stay under 90 degrees, and the
  // handedness is copied.
  subdivide(s, centre);
  // The mesh changes from here on, and no step after this returns an error.
  mesh_attributes::write<3>(m, mesh::attribute::position, std::span<const V3>(s.positions));
  mesh_attributes::write<3>(m, mesh::attribute::normal, std::span<const V3>(s.normals));
  mesh_attributes::write<2>(m, mesh::attribute::uv0, std::span<const V2>(s.uvs));
  if (s.tangents) mesh_attributes::write<4>(m, mesh::attribute::tangent, std::span<const V4>(*s.tangents));
  for (const Streams::Extra& extra : s.extras) {
    // The attribute already exists, as its id was read from this mesh, so only its bytes grow and
    // its format stays.
    auto& bytes = m.attributes[extra.id].bytes;
    bytes.resize(extra.values.size() * sizeof(float));
    std::memcpy(bytes.data(), extra.values.data(), bytes.size());
  }
  m.indices = std::move(s.indices);
  return counts;
}

// With 100 triangles before, the line reads triangles=100->1600; the part name is quoted.
std::string refined_line(std::string_view part, const Triangles& t) {
  return "tyre_visual part=" + quor_base::text::quoted(part) + " triangles=" + std::to_string(t.before) + "->" +
         std::to_string(t.after) + " physics=unchanged";
}

// The message is meant to be the reason that refine() returns, put after the quoted part name
// unchanged.
std::string skipped_line(std::string_view part, std::string_view message) {
  return "tyre_visual skipped part=" + quor_base::text::quoted(part) + ": " + std::string(message);
}

}  // namespace quor_app::tyre_visual
