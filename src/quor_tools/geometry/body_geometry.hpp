#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "quor_tools/geometry/geometry_error.hpp"
#include "quor_world/collision/collision_mesh.hpp"
#include "quor_world/collision/contact_manifold.hpp"
#include "quor_world/collision/convex_distance.hpp"
#include "quor_world/collision/packed_contacts.hpp"
#include "quor_world/track/packed_query.hpp"
#include "quor_world/collision/round_contacts.hpp"
#include "quor_world/core/vector.hpp"
#include "quor_world/step/contact_record.hpp"

namespace quor_tools::track {
class Track;
struct ContactRoom;
class SurfaceSheets;
}  // namespace quor_tools::track

// A car's collision body: the closed mesh of the car's collision document, lifted off the floor
// where the car sits too low, centred and built into a collision mesh, with the 44 contact
// sampling directions of the CD01 record that every contact query of the body uses.
namespace quor_tools::body_geometry {

inline constexpr std::size_t cd01_size = 712;
inline constexpr std::size_t max_document_bytes = 0x1000000;
inline constexpr std::size_t max_world_triangles = 4096;

// Whether `cd01` has the CD01 record's size and header, as the body's read needs: callers that
// know where the record came from check it first, to name that source when it does not.
[[nodiscard]] bool cd01_framed(std::span<const std::uint8_t> cd01) noexcept;

// The rule that raises a car's floor to the higher of its ground clearance and a reference
// height, keeping its highest point in place.
struct FloorLift {
  float lowest = 0.0f;
  float height = 0.0f;
  float inverse_height = 0.0f;
  float ratio = 0.0f;

  [[nodiscard]] static GeometryResult<FloorLift> make(float lowest, float highest, float clearance, float reference);

  float lift(float y) const noexcept;
};

// Loose world triangles as a packed mesh the packed contact generator accepts. With no
// triangles, or more than 4096, only the points and bounds are kept and every query answers
// nothing.
struct WorldHull {
  quor_world::packed_query::Shape shape;
  std::vector<std::uint8_t> codes;
  std::optional<quor_world::packed_contacts::PackedMeshReport> report;

  using Triangle = std::array<std::array<float, 3>, 3>;
  static WorldHull make(std::span<const Triangle> triangles);
  // The same hull built again in this one's buffers, which keep their room from call to call.
  void rebuild(std::span<const Triangle> triangles);
  // Room for a rebuild from up to `triangles` triangles (at most `max_world_triangles`), so that
  // the rebuilds after it ask nothing of the heap; the hull stays as it was.
  void reserve(std::size_t triangles);

  bool usable() const noexcept { return report.has_value(); }
};

// The box around the mesh in world space.
struct CarBox {
  std::array<quor_world::Vec4, 3> axes{};
  quor_world::Vec4 half_extents{};
  quor_world::Vec4 centre{};
};

// A pose together with the world bounds of what it places.
struct PlacedPose {
  quor_world::Pose pose;
  quor_world::Vec4 min{};
  quor_world::Vec4 max{};
};

// Whether a box in the world (lowest x, y, z, then highest) and a placed body's box are apart:
// the first test of a car's contacts with a hull or a round shape, which then finds none.
inline bool apart(const std::array<float, 6>& box, const quor_world::Vec4& min, const quor_world::Vec4& max) noexcept {
  return box[3] < min.x || max.x < box[0] || box[4] < min.y || max.y < box[1] || box[5] < min.z || max.z < box[2];
}

// The car body record's words (at least the 265 of the body layout).
using BodyRecord = std::span<const std::uint32_t>;

// One contact of the car body with the track: the solver's record (the car as body 1 and its
// shape 1 against the track part's shape), and the route prop box touched, if any.
struct TrackContact {
  quor_world::contact_record::Record record{};
  std::optional<std::size_t> prop;
};

// Contacts one query of the body against the track gives at most.
inline constexpr std::size_t max_track_contacts = 16;

struct BodyGeometry {
  quor_world::collision_mesh::Mesh mesh;
  std::vector<quor_world::Vec4> source_points;  // after the floor lift, before centring
  std::vector<quor_world::collision_mesh::Triangle> source_triangles;
  quor_world::Pose local_pose = quor_world::Pose::identity();
  quor_world::Vec4 offset{};
  std::array<float, 2> heights{};  // the file's lowest and highest collision y
  quor_world::convex_distance::ContactDirections directions{};

  // Lift mode 1 applies the floor lift; any other value reads the mesh as it is.
  [[nodiscard]] static GeometryResult<BodyGeometry> read_lifted(std::span<const std::uint8_t> xml,
                                                                std::span<const std::uint8_t> cd01,
                                                                const quor_world::Vec4& offset, std::uint32_t lift_mode,
                                                                float floor_reference);

  [[nodiscard]] quor_world::Result<quor_world::Pose> pose(BodyRecord body) const;
  [[nodiscard]] GeometryResult<CarBox> car_box(BodyRecord body) const;
  [[nodiscard]] GeometryResult<std::vector<WorldHull::Triangle>> hull_world_triangles(BodyRecord body) const;
  // The same triangles written into `out`, with `points` for the placed points: both keep their
  // room from call to call. On failure `out` holds nothing of use.
  [[nodiscard]] std::expected<void, GeometryError> hull_world_triangles_into(
      BodyRecord body, std::vector<std::array<float, 3>>& points, std::vector<WorldHull::Triangle>& out) const;

  // The body at its pose with its mesh's world bounds, as the car-against-hull tests place it.
  [[nodiscard]] quor_world::Result<PlacedPose> placed(BodyRecord body) const;
  // Nothing for no room or an unusable hull; otherwise the body placed, then tested at that place.
  [[nodiscard]] quor_world::Result<std::vector<quor_world::contact_manifold::Contact>> car_contacts_hull(
      BodyRecord body, const WorldHull& hull, std::uint64_t max_contacts) const;
  [[nodiscard]] quor_world::Result<std::vector<quor_world::contact_manifold::Contact>> car_contacts_hull_at(
      const PlacedPose& placed, const WorldHull& hull, std::uint64_t max_contacts) const;
  // The same contacts left in `room.contacts`, the room's lists cleared and kept, so that a
  // caller keeping a room asks nothing of the heap once its lists have grown; on failure the
  // contacts are empty.
  [[nodiscard]] quor_world::Result<void> car_contacts_hull_into(const PlacedPose& placed, const WorldHull& hull,
                                                                std::uint64_t max_contacts,
                                                                quor_world::packed_contacts::Room& room) const;
  [[nodiscard]] quor_world::Result<std::vector<quor_world::contact_manifold::Contact>> car_contacts_round_at(
      const PlacedPose& placed, const quor_world::round_contacts::RoundShape& round,
      std::uint64_t max_contacts) const;

  // The body's contacts with the route props, the boundary walls and the archive chunks at the
  // body's pose, at most 16 and `capacity`, for a world that owns exactly one vehicle ("body
  // geometry requires one owned vehicle"). `cache` carries the props' witness normals.
  [[nodiscard]] std::expected<std::vector<TrackContact>, std::string> contacts_with_props(
      const track::Track& track, BodyRecord body, std::size_t owned, std::size_t capacity,
      const track::SurfaceSheets& surfaces, std::vector<std::pair<std::uint32_t, quor_world::Vec4>>* cache) const;
  // The same written into `out`, which is cleared first and keeps its room, so that a caller
  // asking every tick with the same list asks nothing of the heap once the list has grown; on
  // failure `out` is left empty.
  [[nodiscard]] std::expected<void, std::string> contacts_with_props_into(
      const track::Track& track, BodyRecord body, std::size_t owned, std::size_t capacity,
      const track::SurfaceSheets& surfaces, std::vector<std::pair<std::uint32_t, quor_world::Vec4>>* cache,
      std::vector<TrackContact>& out) const;
  // The same with the track's query worked in `room`, which the caller keeps and works in from
  // one thread at a time (`Track::body_contacts_with`); the contacts are the same.
  [[nodiscard]] std::expected<void, std::string> contacts_with_props_into(
      const track::Track& track, BodyRecord body, std::size_t owned, std::size_t capacity,
      const track::SurfaceSheets& surfaces, std::vector<std::pair<std::uint32_t, quor_world::Vec4>>* cache,
      track::ContactRoom& room, std::vector<TrackContact>& out) const;

  // Replaces the mesh with one built from the source points moved by the lattice; on failure
  // the geometry is left as it was.
  [[nodiscard]] quor_world::Result<void> rebuild_from_deformation(const quor_world::deformation_grid::Grid& lattice);

  // A deformed car's Standard image published, and in rebuild mode (its rebuild-pending byte 1)
  // the geometry rebuilt from the image's lattice first, on a copy that the result carries.
  struct Publication;
  [[nodiscard]] GeometryResult<Publication> deformation_publication_owned(std::vector<std::uint32_t> publication,
                                                                          float delta) const;
  // The same on a copy of the image; a rebuilt geometry replaces this one. Returns the published image.
  [[nodiscard]] GeometryResult<std::vector<std::uint32_t>> publish_deformation(std::span<const std::uint32_t> publication,
                                                                             float delta);
  // Whether `publish_deformation` succeeds on `publication`, and the geometry it would leave when
  // it rebuilds (rebuild mode), without copying the image or this geometry otherwise: nothing
  // when the geometry stays as it is. Its errors are `publish_deformation`'s.
  [[nodiscard]] GeometryResult<std::optional<BodyGeometry>> deformation_rebuilt(
      std::span<const std::uint32_t> publication, float delta) const;
};

struct BodyGeometry::Publication {
  std::vector<std::uint32_t> image;
  std::optional<BodyGeometry> rebuilt;
};

}  // namespace quor_tools::body_geometry
