/*
 * Packs a triangle mesh into one byte buffer and reads it back through byte offsets stored in that
 * buffer. Source points are optionally shifted, or first sampled through a deformation grid, and
 * then go to build, which checks them, computes normals and adjacency and writes the records. The
 * sections follow one another as header, point records, link records, triangle records, neighbour
 * lists and incident-triangle lists. The length function, the writer and the accessors all depend
 * on that order and must change together. Shape initialization is a later step that replaces the
 * triangle normals and adds a separate settings block.
 */
#include "quor_world/collision/collision_mesh.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>

#include "quor_base/result.hpp"
#include "quor_world/deformation/deformation_grid.hpp"
#include "quor_world/core/spawn.hpp"

namespace quor_world::collision_mesh {
namespace {

using mesh_buffer::header_size;
using mesh_buffer::link_record;
using mesh_buffer::point_record;
using mesh_buffer::triangle_record;

// Writes the low byte first whatever the host's byte order, so the buffer contents are the same on
// every machine.
void put_u32(std::vector<std::uint8_t>& buffer, std::size_t offset, std::uint32_t value) {
  QUOR_ASSERT(offset + 4 <= buffer.size());
  for (std::size_t i = 0; i < 4; ++i) buffer[offset + i] = static_cast<std::uint8_t>(value >> (8 * i));
}
void put_f32(std::vector<std::uint8_t>& buffer, std::size_t offset, float value) {
  put_u32(buffer, offset, bits(value));
}
void put_vec(std::vector<std::uint8_t>& buffer, std::size_t offset, const Vec4& value) {
  for (std::size_t i = 0; i < 4; ++i) put_f32(buffer, offset + 4 * i, value[i]);
}

bool within(float value, float limit) { return finite(value) && std::fabs(value) <= limit; }

bool source_point_ok(const Vec4& p, float limit) {
  return within(p.x, limit) && within(p.y, limit) && within(p.z, limit) && p.w == 1.0f;
}

std::size_t triangles_offset(std::size_t points) { return header_size + (point_record + link_record) * points; }

// The adjustment shared by plain and deformed preparation: m is the lowest source y, t the
// vertical centre of the height pair moved by the offset.
struct Adjustment {
  float lowest;
  // Already contains offset.y, which matters to the callers that add offset.y to a point before
  // subtracting this.
  float centre;
};

// Both preparation paths take their limits from here. The lowest y covers the whole source, so it
// has to be known before the first point is adjusted.
Result<Adjustment> check_adjustment(std::span<const Vec4> source, const Vec4& offset,
                                    const std::array<float, 2>& heights) {
  constexpr std::string_view invalid = "invalid source collision adjustment";
  if (source.size() < 4 || source.size() > max_points) return fail(invalid);
  for (std::size_t i = 0; i < 4; ++i) {
    if (!within(offset[i], 10000.0f)) return fail(invalid);
  }
  if (!within(heights[0], 10000.0f) || !within(heights[1], 10000.0f)) return fail(invalid);
  float lowest = std::numeric_limits<float>::max();
  for (const Vec4& p : source) {
    if (!source_point_ok(p, 100000.0f)) return fail(invalid);
    lowest = std::min(lowest, p.y);
  }
  return Adjustment{lowest, (heights[0] + heights[1]) * 0.5f + offset.y};
}

}  // namespace

// The two masked terms size the adjacency lists, rounded up to a multiple of 16: 40 bytes per
// point (ten 4-byte neighbours) and 12 per triangle (three 4-byte incident entries). With 5
// points, 200 becomes 208 & 0x3FF0 = 208; with 5 triangles, 60 becomes 72 & 0xFF0 = 64. The masks
// also cut off high bits, so the rounding holds up to 409 points and 340 triangles. The neighbour
// term is repeated in build to place the incident lists.
std::size_t buffer_length(std::size_t points, std::size_t triangles) noexcept {
  return header_size + (point_record + link_record) * points + triangle_record * triangles +
         ((40 * points + 8) & 0x3FF0) + (((12 * triangles + 12) & 0xFFFF) & 0xFF0);
}

// All checks on the input, including the adjacency total, finish before the buffer is allocated,
// so a failure never yields a partly written mesh. The fill byte stays visible wherever no field
// is written, such as the unused tail of the neighbour lists.
Result<Mesh> build(std::span<const Vec4> points, std::span<const Triangle> triangles, std::uint8_t fill) {
  constexpr std::string_view framing = "invalid collision mesh framing";
  if (points.size() < 4 || points.size() > max_points) return fail(framing);
  if (triangles.size() < 4 || triangles.size() > max_triangles) return fail(framing);
  if (fill != 0 && fill != 0xCD) return fail(framing);
  for (const Vec4& p : points) {
    if (!source_point_ok(p, 100000.0f)) return fail(framing);
  }
  const std::size_t P = points.size();
  const std::size_t T = triangles.size();

  std::vector<Vec4> normals(T);
  for (std::size_t t = 0; t < T; ++t) {
    const Triangle& tri = triangles[t];
    if (tri[0] >= P || tri[1] >= P || tri[2] >= P || tri[0] == tri[1] || tri[0] == tri[2] || tri[1] == tri[2]) {
      return fail("invalid collision mesh triangle");
    }
    const Vec4 a = points[tri[0]];
    Vec4 n = cross(points[tri[1]] - a, points[tri[2]] - a);
    n.w = 0.0f;
    const float R = n.z * n.z + (n.x * n.x + n.y * n.y);
    if (R == 0.0f) {
      // A degenerate triangle is accepted; its normal carries no direction.
      normals[t] = n * -std::numeric_limits<float>::infinity();
      // Since n.w is 0, multiplying by infinity leaves at least that lane NaN. Skipping ahead
      // keeps the finite test below from refusing the triangle.
      continue;
    }
    // R is the squared length, so this accepts cross products with lengths from about 1e-10 to
    // 1e10.
    if (!finite(R) || R < 1e-20f || R > 1e20f) return fail("invalid collision mesh normal");
    // The seed r approximates 1/sqrt(R), L = R * r approximates the length, and one refinement
    // step sharpens it. For R = 4 and r = 0.49, L is 1.96 and the refined value 1.96 + 0.98 *
    // 0.0396, about 1.9988.
    const float r = spawn::reference_seed(0, R);
    const float L = R * r;
    const float refined = L + (L * 0.5f) * (1.0f - L * r);
    // The minus sign stores the normal opposite to the cross product of the triangle's edges, so
    // the winding of the input decides which way it points.
    const Vec4 stored = n * (-1.0f / refined);
    if (!finite(stored)) return fail("collision mesh normal exceeds range");
    normals[t] = stored;
  }

  // Lists are filled in triangle order, which fixes their order in the buffer. For triangles
  // {0,1,2} and {0,2,3}, point 0 gets incident {0,1} and neighbours {1,2,3}; the second sighting
  // of 2 is dropped.
  std::vector<std::vector<std::uint32_t>> incident(P);
  std::vector<std::vector<std::uint32_t>> neighbours(P);
  std::size_t neighbour_total = 0;
  for (std::size_t j = 0; j < P; ++j) {
    for (std::size_t t = 0; t < T; ++t) {
      const Triangle& tri = triangles[t];
      if (tri[0] != j && tri[1] != j && tri[2] != j) continue;
      incident[j].push_back(static_cast<std::uint32_t>(t));
      for (const std::uint32_t k : tri) {
        if (k == j || std::find(neighbours[j].begin(), neighbours[j].end(), k) != neighbours[j].end()) continue;
        neighbours[j].push_back(k);
      }
    }
    neighbour_total += neighbours[j].size();
  }
  // Matches the 40 bytes per point reserved for neighbours. The limit is on the total, so one
  // point may have more than ten if others have fewer. Incident entries need no such test:
  // triangle corners are distinct, so they number exactly 3 * T.
  if (neighbour_total > 10 * P) return fail("collision mesh adjacency capacity exceeded");

  Mesh mesh;
  mesh.point_count_ = P;
  mesh.triangle_count_ = T;
  std::vector<std::uint8_t>& buffer = mesh.buffer_;
  buffer.assign(buffer_length(P, T), fill);

  put_u32(buffer, mesh_buffer::point_count, static_cast<std::uint32_t>(P));
  put_u32(buffer, mesh_buffer::triangle_count, static_cast<std::uint32_t>(T));
  put_u32(buffer, mesh_buffer::one_first, 1);
  put_u32(buffer, mesh_buffer::one_second, 1);
  // In a 4x4 matrix stored as 16 floats, the diagonal is at 0, 5, 10 and 15, the multiples of 5.
  for (std::size_t i = 0; i < 16; ++i) put_f32(buffer, mesh_buffer::identity + 4 * i, i % 5 == 0 ? 1.0f : 0.0f);
  put_f32(buffer, mesh_buffer::unit_scale, 1.0f);
  put_u32(buffer, mesh_buffer::point_records_offset, static_cast<std::uint32_t>(header_size));
  put_u32(buffer, mesh_buffer::triangle_records_offset, static_cast<std::uint32_t>(triangles_offset(P)));
  Vec4 low{std::numeric_limits<float>::max(), std::numeric_limits<float>::max(), std::numeric_limits<float>::max(), 0};
  Vec4 high = -low;
  for (const Vec4& p : points) {
    for (std::size_t k = 0; k < 3; ++k) {
      low[k] = std::min(low[k], p[k]);
      high[k] = std::max(high[k], p[k]);
    }
  }
  // The smallest distance from the origin to any of the six planes of the bounding box. Bounds of
  // -1..2, -0.5..3 and -4..4 give 0.5.
  float smallest = std::fabs(low.x);
  for (const float v : {low.y, low.z, high.x, high.y, high.z}) smallest = std::min(smallest, std::fabs(v));
  put_f32(buffer, mesh_buffer::smallest_extent, smallest);

  const std::size_t links = header_size + point_record * P;
  const std::size_t tris = triangles_offset(P);
  const std::size_t neighbour_lists = tris + triangle_record * T;
  const std::size_t triangle_lists = neighbour_lists + ((40 * P + 8) & 0x3FF0);
  // Both cursors run on across all points, so the lists are packed end to end and a point finds
  // its own through the offset and count saved in its records.
  std::size_t next_neighbour = neighbour_lists;
  std::size_t next_triangle = triangle_lists;
  for (std::size_t k = 0; k < P; ++k) {
    const std::size_t record = header_size + point_record * k;
    put_vec(buffer, record + mesh_buffer::point_position, points[k]);
    put_u32(buffer, record + mesh_buffer::point_link, static_cast<std::uint32_t>(links + link_record * k));
    put_u32(buffer, record + mesh_buffer::point_incident_count, static_cast<std::uint32_t>(incident[k].size()));
    put_u32(buffer, record + mesh_buffer::point_incident_list, static_cast<std::uint32_t>(next_triangle));
    for (const std::uint32_t t : incident[k]) {
      // List entries are byte offsets of whole records, not indices. The accessors turn them back
      // into indices by subtracting the section start and dividing by the record size.
      put_u32(buffer, next_triangle, static_cast<std::uint32_t>(tris + triangle_record * t));
      next_triangle += 4;
    }
    const std::size_t link = links + link_record * k;
    put_u32(buffer, link + mesh_buffer::link_neighbour_count, static_cast<std::uint32_t>(neighbours[k].size()));
    put_u32(buffer, link + mesh_buffer::link_neighbour_list, static_cast<std::uint32_t>(next_neighbour));
    for (const std::uint32_t n : neighbours[k]) {
      put_u32(buffer, next_neighbour, static_cast<std::uint32_t>(header_size + point_record * n));
      next_neighbour += 4;
    }
  }
  for (std::size_t t = 0; t < T; ++t) {
    const std::size_t record = tris + triangle_record * t;
    put_vec(buffer, record + mesh_buffer::triangle_normal, normals[t]);
    // Unlike the adjacency lists, triangle corners are stored as plain point indices.
    for (std::size_t i = 0; i < 3; ++i) put_u32(buffer, record + mesh_buffer::triangle_points + 4 * i, triangles[t][i]);
  }
  return mesh;
}

Result<std::vector<Vec4>> prepare_points(std::span<const Vec4> source, const Vec4& offset,
                                         const std::array<float, 2>& heights) {
  QUOR_TRY(const auto adjustment, check_adjustment(source, offset, heights));
  std::vector<Vec4> out;
  out.reserve(source.size());
  for (const Vec4& p : source) {
    // The centre includes offset.y, so the vertical offset cancels up to rounding and y ends up
    // relative to the middle of the heights. With heights {1, 3}, offset.y = 5 and p.y = 4, the
    // result is (5 + 4) - 7 = 2. Taking the maximum changes nothing here, since lowest comes from
    // these same points.
    const Vec4 q{offset.x + p.x, (offset.y + std::max(p.y, adjustment.lowest)) - adjustment.centre, offset.z + p.z,
                 1.0f};
    if (!source_point_ok(q, 100000.0f)) return fail("source collision adjustment exceeds range");
    out.push_back(q);
  }
  return out;
}

Result<Mesh> build_from_source(std::span<const Vec4> source, std::span<const Triangle> triangles,
                               const Vec4& offset, const std::array<float, 2>& heights, std::uint8_t fill) {
  QUOR_TRY(const auto points, prepare_points(source, offset, heights));
  return build(points, triangles, fill);
}

Result<std::vector<Vec4>> prepare_deformed_points(std::span<const Vec4> source, const Vec4& offset,
                                                  const std::array<float, 2>& heights,
                                                  const deformation_grid::Grid& lattice) {
  // Run for its checks alone, with the points discarded: a source that fails undeformed is refused
  // before the grid is sampled. It also ensures that the repeated adjustment below succeeds, as
  // the assertion expects.
  QUOR_TRY(prepare_points(source, offset, heights));
  const auto adjustment = check_adjustment(source, offset, heights);
  QUOR_ASSERT(adjustment.has_value());
  std::vector<Vec4> out;
  out.reserve(source.size());
  for (const Vec4& p : source) {
    QUOR_TRY(const auto s, lattice.sample(p));
    // The floor is the lowest undeformed y. A sampled point that dips below it is lifted back, so
    // with a lowest of 0 a sample at -0.2 counts as 0.
    const Vec4 q{offset.x + s.x, (offset.y + std::max(adjustment->lowest, s.y)) - adjustment->centre,
                 offset.z + s.z, 1.0f};
    if (!source_point_ok(q, 100000.0f)) return fail("deformed collision adjustment exceeds range");
    out.push_back(q);
  }
  return out;
}

Result<Mesh> build_from_deformed_source(std::span<const Vec4> source, std::span<const Triangle> triangles,
                                        const Vec4& offset, const std::array<float, 2>& heights,
                                        const deformation_grid::Grid& lattice, std::uint8_t fill) {
  QUOR_TRY(const auto points, prepare_deformed_points(source, offset, heights, lattice));
  return build(points, triangles, fill);
}

// Works on its own mesh value and returns it with new normals and a settings block. Normals are
// recomputed from the stored points, replacing those written by build, and turned away from the
// average of all points. That direction is outward when the average lies inside the mesh, as it
// does for a convex solid.
Result<Mesh> Mesh::initialize_shape(Mesh mesh, const ShapeSettings& settings, std::uint8_t fill) {
  if (settings.buffer_length < 1 || settings.buffer_length > 16000 || !within(settings.value, 1000000.0f) ||
      (fill != 0 && fill != 0xCD)) {
    return fail("invalid mesh shape settings");
  }
  const std::size_t P = mesh.point_count_;
  Vec4 sum{};
  for (std::size_t k = 0; k < P; ++k) sum = sum + mesh.position(k);
  const Vec4 c = sum * (1.0f / static_cast<float>(P));
  for (std::size_t t = 0; t < mesh.triangle_count_; ++t) {
    const Triangle tri = mesh.triangle_points(t);
    const Vec4 A = mesh.position(tri[0]);
    const Vec4 n = cross(mesh.position(tri[1]) - A, mesh.position(tri[2]) - A);
    const float s = n.z * n.z + (n.x * n.x + n.y * n.y);
    const float r = spawn::reference_seed(0, s);
    // One refinement of the inverse length, where build refines the length itself. For s = 4 and r
    // = 0.49 this gives 0.245 * 0.0396 + 0.49, about 0.4997.
    const float refined = (r * 0.5f) * (1.0f - (s * r) * r) + r;
    Vec4 u{n.x * refined, n.y * refined, n.z * refined, 0.0f * refined};
    const Vec4 d = A - c;
    // A negative dot product with the vector from the average point to the triangle means that the
    // normal faces inward.
    if ((d.x * u.x + d.y * u.y) + (d.z * u.z + d.w * u.w) < 0.0f) u = -u;
    // Triangles with zero squared length are exempt, in line with build, which accepts them.
    if (s != 0.0f && !finite(u)) return fail("mesh shape normal exceeds range");
    put_vec(mesh.buffer_, triangles_offset(P) + triangle_record * t + mesh_buffer::triangle_normal, u);
  }
  std::array<std::uint8_t, shape_block_size> block;
  // Filling first gives every byte that is not assigned below a known value.
  block.fill(fill);
  block[shape_block::fill_copy] = fill;
  block[shape_block::first_flag] = settings.first_flag;
  block[shape_block::second_flag] = settings.second_flag;
  const auto put = [&block](std::size_t at, std::uint32_t word) {
    for (std::size_t i = 0; i < 4; ++i) block[at + i] = static_cast<std::uint8_t>(word >> (8 * i));
  };
  put(shape_block::value, bits(settings.value));
  put(shape_block::size_word, static_cast<std::uint32_t>(shape_block_size));
  // Rounds up to a multiple of 16: 1 becomes 16 and 100 becomes 112. The 16000 limit above keeps
  // the result within the mask.
  put(shape_block::buffer_length, (settings.buffer_length + 15) & 0x7FF0);
  mesh.shape_block_ = block;
  return mesh;
}

// Transforms every point and takes the extremes, so the box is tight around the posed points
// before the margin widens it.
Result<std::pair<Vec4, Vec4>> Mesh::world_bounds(const Pose& pose, float margin) const {
  bool ok = finite(margin) && margin >= 0.0f && margin <= 1000000.0f;
  for (std::size_t i = 0; i < 4 && ok; ++i) {
    for (std::size_t k = 0; k < 4; ++k) ok = ok && within(pose[i][k], 100000.0f);
  }
  if (!ok) return fail("invalid mesh bounds controls");
  constexpr float big = std::numeric_limits<float>::max();
  Vec4 low{big, big, big, 1.0f};
  Vec4 high{-big, -big, -big, 1.0f};
  for (std::size_t j = 0; j < point_count_; ++j) {
    const Vec4 p = position(j);
    for (std::size_t k = 0; k < 4; ++k) {
      // The w lane goes through the same sum but gets no margin. It stays 1 when the pose has w =
      // 0 in its axes and 1 in its position.
      const float v = (pose[0][k] * p.x + pose[2][k] * p.z) + (pose[1][k] * p.y + pose[3][k] * p.w);
      low[k] = std::min(low[k], v);
      high[k] = std::max(high[k], v);
    }
  }
  for (std::size_t k = 0; k < 3; ++k) {
    low[k] = low[k] - margin;
    high[k] = high[k] + margin;
  }
  for (std::size_t k = 0; k < 4; ++k) {
    if (!finite(low[k]) || !finite(high[k])) return fail("invalid physical shape bounds");
  }
  for (std::size_t k = 0; k < 3; ++k) {
    // With no points the bounds keep their starting values, low above high, and are refused here.
    if (!(low[k] <= high[k])) return fail("invalid physical shape bounds");
  }
  return std::pair{low, high};
}

// An index past the end is an ordinary empty answer here, whereas the accessors below assert on
// it.
std::optional<std::array<float, 3>> Mesh::point(std::uint64_t index) const {
  if (index >= point_count_) return std::nullopt;
  const Vec4 p = position(static_cast<std::size_t>(index));
  return std::array<float, 3>{p.x, p.y, p.z};
}

std::size_t Mesh::neighbour_count(std::size_t point) const {
  QUOR_ASSERT(point < point_count_);
  const std::size_t link = u32_at(header_size + point_record * point + mesh_buffer::point_link);
  return u32_at(link + mesh_buffer::link_neighbour_count);
}

// Follows three offsets: point record to link record, link record to list, list entry to the
// neighbour's point record. The last one is converted back to an index. The order is the one in
// which build first met the neighbours.
std::size_t Mesh::neighbour(std::size_t point, std::size_t k) const {
  QUOR_ASSERT(point < point_count_);
  const std::size_t link = u32_at(header_size + point_record * point + mesh_buffer::point_link);
  QUOR_ASSERT(k < u32_at(link + mesh_buffer::link_neighbour_count));
  const std::size_t entry = u32_at(u32_at(link + mesh_buffer::link_neighbour_list) + 4 * k);
  return (entry - header_size) / point_record;
}

std::size_t Mesh::incident_count(std::size_t point) const {
  QUOR_ASSERT(point < point_count_);
  return u32_at(header_size + point_record * point + mesh_buffer::point_incident_count);
}

std::size_t Mesh::incident(std::size_t point, std::size_t k) const {
  // The count call also asserts that the point itself is in range.
  QUOR_ASSERT(k < incident_count(point));
  const std::size_t list = u32_at(header_size + point_record * point + mesh_buffer::point_incident_list);
  const std::size_t entry = u32_at(list + 4 * k);
  return (entry - triangles_offset(point_count_)) / triangle_record;
}

// Returns whatever was stored last: the normal from build, or the outward-turned one after
// initialize_shape. A degenerate triangle can give lanes that are not finite.
Vec4 Mesh::triangle_normal(std::size_t triangle) const {
  QUOR_ASSERT(triangle < triangle_count_);
  return vec4_at(triangles_offset(point_count_) + triangle_record * triangle + mesh_buffer::triangle_normal);
}

Triangle Mesh::triangle_points(std::size_t triangle) const {
  QUOR_ASSERT(triangle < triangle_count_);
  const std::size_t at = triangles_offset(point_count_) + triangle_record * triangle + mesh_buffer::triangle_points;
  return {u32_at(at), u32_at(at + 4), u32_at(at + 8)};
}

}  // namespace quor_world::collision_mesh
