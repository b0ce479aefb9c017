#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "quor_formats/collision/collision.hpp"
#include "quor_tools/track/body_contacts.hpp"
#include "quor_tools/geometry/cqtc_geometry.hpp"
#include "quor_tools/geometry/entity_geometry.hpp"
#include "quor_world/collision/packed_contacts.hpp"
#include "quor_world/track/candidate_grid.hpp"
#include "quor_world/track/packed_query.hpp"
#include "quor_world/track/packed_world.hpp"
#include "quor_world/track/rectangle_cull.hpp"

// The static collision world of a track: the triangle chunks of its collision archive indexed by
// the candidate grid, with the route's prop boxes and boundary walls attached once the vehicle
// assembly has read them. A track does not change after set-up; its parts are shared, so a copy
// (one per physics world and prop world) copies pointers only.
namespace quor_tools::track {

using Point = std::array<float, 3>;

// One archive entry: its collision tree as the packed contact code walks it.
struct Chunk {
  quor_world::packed_query::Shape shape;  // vertices, triangles, quadtree, leaves, the tree's bounds
  std::vector<std::uint32_t> materials;   // the tree's material codes
  std::vector<std::uint8_t> codes;        // per triangle: its index into `materials`
  std::vector<std::uint32_t> attributes;  // per triangle: its material code
  quor_world::packed_contacts::PackedMeshReport report;
  Point bounds_min{};
  Point bounds_max{};

  quor_world::packed_query::Mesh mesh() const noexcept { return quor_world::packed_query::Mesh::of(shape); }
};

inline constexpr std::uint64_t max_archive_bytes = 268'435'456;
inline constexpr std::size_t max_entries = 4096;
inline constexpr std::uint64_t max_triangles = 1'000'000;

// The working lists of one body contact query.
struct ContactRoom {
  quor_world::packed_contacts::Room packed;
  std::vector<BodyContact> found;

  // Room for one query at the track's limits: a list of contacts and a set of candidates for one
  // query, and the found contacts of a few parts, so that a race's first contacts do not grow it
  // in the ticks after the first.
  void make_ready();
};

// Room for the working lists of `Track::body_contacts_cached`, lent one a query: a query on any
// thread takes a room, works in it and gives it back, so that steady queries ask nothing of the
// heap for their lists once the rooms have grown. There are as many rooms as queries ever ran at
// once.
class ContactRooms {
 public:
  using Room = ContactRoom;

  ContactRooms() { shelf_.reserve(64); }

  std::unique_ptr<Room> take();
  void give_back(std::unique_ptr<Room> room);

 private:
  std::mutex lock_;
  std::vector<std::unique_ptr<Room>> shelf_;  // guarded by lock_
};

class Track {
 public:
  // The track of a whole collision archive (a JPAK archive of VCQTC trees named by their grid
  // squares); a failed read builds nothing.
  [[nodiscard]] static std::expected<Track, std::string> read(std::span<const std::uint8_t> archive);

  // The nearest hit of the segment from `from` to `to` on the track's chunks.
  [[nodiscard]] quor_world::Result<quor_world::packed_world::QueryResult> query(
      const quor_world::Vec4& from, const quor_world::Vec4& to, quor_world::rectangle_cull::Cache& cache) const;
  // The same hit, the grid's candidates gathered in `reuse`'s list (and taken from it again while
  // the segment covers the cells the last query there covered), so that casts made again and again
  // with one `reuse` ask nothing of the heap once its list has grown; the result's own candidate
  // list stays empty.
  [[nodiscard]] quor_world::Result<quor_world::packed_world::QueryResult> query(
      const quor_world::Vec4& from, const quor_world::Vec4& to, quor_world::rectangle_cull::Cache& cache,
      quor_world::candidate_grid::Reuse& reuse) const;

  // The union of the chunk boxes, NaN coordinates ignored; inverted (largest float minimum,
  // lowest maximum) without chunks.
  std::pair<Point, Point> bounds() const;

  // Replaces the prop boxes and their index.
  void attach_props(std::shared_ptr<const std::vector<entity_geometry::PropBox>> boxes);
  // Replaces the boundary geometry, checked once here.
  void attach_boundary(cqtc_geometry::Geometry geometry);
  // Replaces the prop boxes with a copy whose flags changed; the index stays when the boxes are
  // as many as before. Tracks that shared the old list keep it.
  void update_props(std::vector<entity_geometry::PropBox> boxes);

  // The contacts of a body shape at a pose with the route prop boxes, the boundary walls and the
  // archive chunks, in this order: at most `limit` (up to 16) from each query and `capacity` (up
  // to 10,000) in all. `cache` carries the prop boxes' witness normals between calls.
  [[nodiscard]] std::expected<std::vector<BodyContact>, std::string> body_contacts_cached(
      const quor_world::convex_distance::Hull& shape, const quor_world::Pose& pose,
      const quor_world::packed_contacts::PackedContactControls& settings, std::size_t limit, std::size_t capacity,
      const SurfaceSheets& surfaces, entity_geometry::ContactCache* cache = nullptr) const;

  // As `body_contacts_cached`, the contacts handed to `use` in the track's own room instead of a
  // list of their own: `use` runs once, on success only, and must not keep the span.
  [[nodiscard]] std::expected<void, std::string> body_contacts_with(
      const quor_world::convex_distance::Hull& shape, const quor_world::Pose& pose,
      const quor_world::packed_contacts::PackedContactControls& settings, std::size_t limit, std::size_t capacity,
      const SurfaceSheets& surfaces, entity_geometry::ContactCache* cache,
      const std::function<void(std::span<const BodyContact>)>& use) const;
  // The same worked in `room`, which the caller keeps and works in from one thread at a time,
  // instead of a room lent by the track's shelf: a caller that asks every tick from the thread
  // its other work runs on keeps the lists there, where a shelf's room would come from whichever
  // thread gave it back last (and every take and give-back passes the shelf's one lock).
  [[nodiscard]] std::expected<void, std::string> body_contacts_with(
      const quor_world::convex_distance::Hull& shape, const quor_world::Pose& pose,
      const quor_world::packed_contacts::PackedContactControls& settings, std::size_t limit, std::size_t capacity,
      const SurfaceSheets& surfaces, entity_geometry::ContactCache* cache, ContactRoom& room,
      const std::function<void(std::span<const BodyContact>)>& use) const;

  const std::vector<Chunk>& chunks() const noexcept { return *chunks_; }
  // The chunk list itself: copies of a track share it, another archive has its own.
  const std::shared_ptr<const std::vector<Chunk>>& shared_chunks() const noexcept { return chunks_; }
  const quor_world::candidate_grid::Grid& population() const noexcept { return *population_; }
  std::uint64_t triangle_count() const noexcept { return triangles_; }
  const cqtc_geometry::Geometry* boundary() const noexcept { return boundary_.get(); }
  const std::optional<quor_world::packed_contacts::PackedMeshReport>& boundary_check() const noexcept {
    return boundary_check_;
  }
  const std::vector<entity_geometry::PropBox>* prop_boxes() const noexcept { return prop_boxes_.get(); }
  const entity_geometry::BoxIndex* prop_index() const noexcept { return prop_index_.get(); }
  // The prop boxes as the contact and sweep routines take them, sharing this track's list.
  std::optional<entity_geometry::Props> route_props() const { return route_props_; }

 private:
  Track() = default;

  // The query of `body_contacts_cached` into `room`'s found list.
  [[nodiscard]] std::expected<void, std::string> body_contacts_in(
      const quor_world::convex_distance::Hull& shape, const quor_world::Pose& pose,
      const quor_world::packed_contacts::PackedContactControls& settings, std::size_t limit, std::size_t capacity,
      const SurfaceSheets& surfaces, entity_geometry::ContactCache* cache, ContactRooms::Room& room) const;

  std::optional<quor_world::packed_contacts::PackedMeshReport> boundary_check_;
  std::shared_ptr<const quor_world::candidate_grid::Grid> population_;
  std::shared_ptr<const std::vector<Chunk>> chunks_;
  std::uint64_t triangles_ = 0;
  std::shared_ptr<const cqtc_geometry::Geometry> boundary_;
  std::shared_ptr<const std::vector<entity_geometry::PropBox>> prop_boxes_;
  // The same list as the contact routines take it, made when the list is attached: a query that
  // made one of its own would copy the list's shared pointer, and every car's query, on whichever
  // thread, would write the count that all the tracks' copies share.
  std::optional<entity_geometry::Props> route_props_;
  std::shared_ptr<const entity_geometry::BoxIndex> prop_index_;
  // Shared by the copies of the track, which may query from several threads at once.
  std::shared_ptr<ContactRooms> rooms_ = std::make_shared<ContactRooms>();
};

// A track's chunks as the packed world's shape source: shape k is chunk k - 1. It borrows the
// chunk list, which must outlive it.
class ChunkShapes final : public quor_world::packed_world::ShapeSource {
 public:
  explicit ChunkShapes(const std::vector<Chunk>& chunks) : chunks_(chunks) {}
  std::size_t size() const override { return chunks_.size(); }
  quor_world::packed_world::ShapeView shape(std::uint32_t id) const override {
    const Chunk& c = chunks_[id - 1];
    return {c.mesh(), c.attributes};
  }

 private:
  const std::vector<Chunk>& chunks_;
};

// The packed chunk of one decoded tree.
Chunk chunk_of(const quor_formats::collision::Chunk& tree);

}  // namespace quor_tools::track
