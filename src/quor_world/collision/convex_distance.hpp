#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <utility>

#include "quor_world/core/error.hpp"
#include "quor_world/core/vector.hpp"

namespace quor_world::collision_mesh {
class Mesh;
}
namespace quor_world::round_contacts {
struct CylinderShape;
}

// The convex-versus-convex core of the narrow phase: for one hull and one static shape, how far
// apart they are (a simplex distance query with warm start), how deep they overlap (a sampled
// penetration estimate refined by distance queries on shifted copies of the hull), and one contact
// combining both. Every record is fixed size and copied by value; nothing allocates.
//
// Poses are stored as rows (axes, then position); in the collision code the same groups are
// called columns 0 to 3. Dots and squared lengths run over all four lanes.
namespace quor_world::convex_distance {

enum class HullKind : std::uint32_t { mesh = 0, round = 1, sphere = 2 };

struct Hull {
  HullKind kind = HullKind::sphere;
  const collision_mesh::Mesh* mesh = nullptr;  // mesh kind only
  float radius = 0.0f;                         // round and sphere kinds
  float half_height = 0.0f;                    // round kind

  static Hull of_mesh(const collision_mesh::Mesh& mesh) noexcept { return {HullKind::mesh, &mesh, 0.0f, 0.0f}; }
  // A cylinder about the local y axis.
  static Hull round(float radius, float half_height) noexcept { return {HullKind::round, nullptr, radius, half_height}; }
  // The local origin; the radius acts as a margin.
  static Hull sphere(float radius) noexcept { return {HullKind::sphere, nullptr, radius, 0.0f}; }

  [[nodiscard]] Result<std::pair<Vec4, Vec4>> world_bounds(const Pose& pose, float margin) const;
};

// The second shape of a query, already in world space: a list of points (w = 1) or a wheel
// cylinder. The referenced data must outlive the query.
struct Static {
  std::span<const Vec4> points;
  const round_contacts::CylinderShape* cylinder = nullptr;

  static Static of_points(std::span<const Vec4> points) noexcept { return {points, nullptr}; }
  static Static of_cylinder(const round_contacts::CylinderShape& c) noexcept { return {{}, &c}; }

  // The point with the greatest dot with d, the first winning ties. An empty list has no support:
  // the answer is NaN, which every query refuses.
  Vec4 support(const Vec4& direction) const;
};

inline constexpr std::size_t sample_direction_count = 44;

// The sample table every contact query receives: 44 unit directions (w = 0) and the static
// side's rounding radius.
struct ContactDirections {
  std::array<Vec4, sample_direction_count> directions{};
  float radius = 0.0f;
};

// Vertex indices of a mesh hull: slots 0-5 are warm-start candidates, slot 6 the last support.
using SupportCache = std::array<std::uint64_t, 7>;

struct SimplexFeature {
  std::array<std::uint8_t, 4> keep{};  // in the tetrahedron routine keep[0] is also a tag
  std::array<float, 4> closest{};      // x, y, z and one spare
  std::array<float, 4> weights{};
};

inline constexpr std::uint8_t origin_inside = 2;
inline constexpr std::uint8_t degenerate_simplex = 255;

struct Simplex {
  std::uint8_t count = 0;
  std::array<Vec4, 4> w{};  // difference points a - b
  std::array<Vec4, 4> a{};  // support points on the static shape
  Vec4 pa{};                // closest point on the static shape
  Vec4 v{};                 // closest point of the difference set to the origin, w = 0
  Vec4 saved_pa{};
  Vec4 saved_v{};
  Vec4 last_added{};
  float largest = 0.0f;
  std::array<float, 4> lengths{};
  std::int32_t largest_index = -1;
  std::uint8_t largest_stale = 0;
  std::uint8_t last_result = 0;
  std::uint8_t changed = 1;

  // Moves pa and v to the closest feature and drops the points that do not support it; the
  // result (1 = usable) is stored and repeated until the simplex changes.
  std::uint8_t reduce();
  // Drops a point, moving the last one into its slot; an index outside the simplex is ignored.
  void remove(std::size_t index);
  bool feature(const SimplexFeature& f);
  // Back to the values before the last reduce; writes the saved v into v_out.
  void restore(Vec4& v_out);
};

SimplexFeature triangle_feature(const Vec4& a, const Vec4& b, const Vec4& c, const Vec4& ab, const Vec4& ac);
SimplexFeature tetrahedron_feature(const Vec4& p0, const Vec4& p1, const Vec4& p2, const Vec4& p3);

// Mode 0: axes from the hull's pose and the static's first triangle. Feature mode (non-zero):
// the three given axes, and every distance result must also pass `separates`.
struct PenetrationAxes {
  std::uint32_t mode = 0;
  std::array<Vec4, 3> axes{};
};

struct QueryResult {
  Vec4 v{};
  SupportCache cache{};
  Simplex simplex{};
  std::uint32_t tag = 0;  // 0 = done without witness points, 1 = with
  Vec4 pa{};
  Vec4 pb{};
  std::uint8_t converged = 0;
  std::uint8_t within_margin = 0;
};

struct PenetrationResult {
  std::uint32_t found = 0;
  Vec4 static_point{};
  Vec4 hull_point{};
};

struct StaticContact {
  Vec4 normal{};  // not normalised; from the hull towards the static shape
  SupportCache cache{};
  Simplex simplex{};
  std::array<Vec4, 10> candidates{};
  std::uint32_t tag = 0;  // 0 = no contact, 1 = contact
  Vec4 static_point{};
  Vec4 hull_point{};
};

// Per shape pair, kept by the caller between frames.
struct Context {
  Simplex simplex{};
  std::array<Vec4, 10> candidates{};
  SupportCache cache{};

  static Context make() noexcept;

  [[nodiscard]] Result<SupportCache> feature_support(const Hull& hull, const Pose& pose, const Vec4& direction) const;
  [[nodiscard]] Result<PenetrationResult> penetration(const Hull& hull, const Pose& pose, const Static& shape,
                                                      const PenetrationAxes& axes, Vec4& direction,
                                                      const ContactDirections& directions, float margin);
  // Works on a copy of the context and writes it back only on success.
  [[nodiscard]] Result<StaticContact> contact_static(const Hull& hull, const Pose& pose, const Static& shape,
                                                     const PenetrationAxes& axes, const Vec4& direction,
                                                     const ContactDirections& directions, float margin);
  [[nodiscard]] Result<StaticContact> contact_points(const Hull& hull, const Pose& pose, std::span<const Vec4> points,
                                                     const PenetrationAxes& axes, const Vec4& direction,
                                                     const ContactDirections& directions, float margin);
  // The validated entry for one world triangle.
  [[nodiscard]] Result<StaticContact> contact_triangle(const Hull& hull, const Pose& pose, const std::array<Vec4, 3>& triangle,
                                                       const Vec4& direction, const ContactDirections& directions, float margin);
};

// Whether every cache index belongs to the hull: below the vertex count for a mesh, all zero
// otherwise.
bool cache_belongs(const Hull& hull, const SupportCache& cache);

[[nodiscard]] Result<Vec4> mesh_support_local(const Hull& hull, const Pose& pose, const Vec4& direction, SupportCache& cache);
[[nodiscard]] Result<Vec4> mesh_support(const Hull& hull, const Pose& pose, const Vec4& direction, SupportCache& cache);
// World support of any hull kind.
[[nodiscard]] Result<Vec4> hull_support(const Hull& hull, const Pose& pose, const Vec4& direction, SupportCache& cache);

[[nodiscard]] Result<QueryResult> run_query(const Hull& hull, const Pose& pose, const Static& shape, bool want_points, Vec4 v,
                                            const Simplex& simplex, const SupportCache& cache, float margin);

// (index, depth) of the smallest overlap over the directions.
[[nodiscard]] Result<std::pair<std::size_t, float>> batch_depth(const Hull& hull, const Pose& pose, const Static& shape,
                                                                std::span<const Vec4> directions, SupportCache& cache);
[[nodiscard]] Result<Vec4> normalize_sample(const Vec4& x);
[[nodiscard]] Result<bool> separates(const Hull& hull, const Pose& pose, const Static& shape, const Vec4& v, SupportCache& cache);

// Local frame of a pose: (column0·d, column1·d, column2·d, 0), and the way back.
Vec4 to_local_direction(const Pose& pose, const Vec4& d) noexcept;
// column0·x + column1·y + column2·z + column3·w
Vec4 transform(const Pose& pose, const Vec4& p) noexcept;

}  // namespace quor_world::convex_distance
