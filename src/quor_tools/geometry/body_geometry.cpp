/*
 * Turns a car's collision document and its CD01 direction record into a convex mesh, places that
 * mesh in the world from a body record, and finds its contacts with world triangles, round shapes
 * and the track. read_lifted builds the BodyGeometry; pose or placed then gives the frame that the
 * box, triangle and contact queries work in. A WorldHull has to be rebuilt from its triangles
 * before a query can use it. The source points and triangles are kept beside the mesh, because a
 * deformation builds a new mesh from them and the world triangles are listed by their indices.
 */
#include "quor_tools/geometry/body_geometry.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "quor_base/result.hpp"
#include "quor_formats/container/binxml.hpp"
#include "quor_formats/collision/car_collision.hpp"
#include "quor_formats/core/bytes.hpp"
#include "quor_tools/core/text_error.hpp"
#include "quor_world/deformation/deformation_grid.hpp"
#include "quor_world/deformation/deformation_publication.hpp"
#include "quor_world/deformation/lattice_region.hpp"
#include "quor_world/vehicle/image/image_fields.hpp"
#include "quor_world/body/body_record.hpp"
#include "quor_world/body/physical_pose.hpp"
#include "quor_tools/track/track.hpp"

namespace quor_tools::body_geometry {

namespace {

namespace cd = quor_world::convex_distance;
namespace cm = quor_world::collision_mesh;
namespace pc = quor_world::packed_contacts;
using quor_base::must;
using quor_formats::load_f32_le;
using quor_world::Pose;
using quor_world::Vec4;


bool finite(float v) noexcept { return std::isfinite(v); }

// "CD01" and the direction count 44 as a 32-bit little-endian value.
constexpr std::uint8_t kCd01Header[8] = {'C', 'D', '0', '1', 44, 0, 0, 0};

// The built mesh with its shape block: the buffer length, 0.0 and two zero flags, fill byte 0.
quor_world::Result<cm::Mesh> shaped(quor_world::Result<cm::Mesh> built) {
  // A failed build passes through with its own error, so callers can wrap cm::build_from_source
  // and its deformed counterpart directly.
  if (!built) return std::unexpected(built.error());
  // The buffer length depends on the point and triangle counts, so it is worked out before the
  // mesh is moved from below.
  const auto settings = cm::ShapeSettings{
      static_cast<std::uint32_t>(cm::buffer_length(built->point_count(), built->triangle_count())), 0.0f, 0, 0};
  return cm::Mesh::initialize_shape(std::move(*built), settings, 0);
}

}  // namespace

std::expected<FloorLift, GeometryError> FloorLift::make(float lowest, float highest, float clearance, float reference) {
  constexpr std::string_view kInvalid = "invalid collision floor lift";
  if (!finite(lowest) || !finite(highest) || !finite(clearance) || !finite(reference)) return fail_geometry(kInvalid);
  FloorLift lift;
  lift.lowest = lowest;
  lift.height = highest - lowest;
  // Refuses a flat or inverted height range before the division by it.
  if (!(lift.height > 0.0f)) return fail_geometry(kInvalid);
  lift.inverse_height = 1.0f / lift.height;
  // The gap still missing between the raised floor and the reference plus 0.176, never negative.
  // With lowest 0.1, highest 1.1, clearance 0.2 and reference 0.324 it is 0.5 - 0.3 = 0.2, and the
  // ratio becomes 1 * (0.2 + 0.2) = 0.4.
  const float g = std::clamp((reference + 0.176f) - (lowest + clearance), 0.0f, 9999.0f);
  lift.ratio = lift.inverse_height * (clearance + g);
  // A tiny positive height can still overflow its inverse to infinity, which the checks on the
  // inputs cannot catch.
  if (!finite(lift.inverse_height) || !finite(lift.ratio)) return fail_geometry(kInvalid);
  return lift;
}

float FloorLift::lift(float y) const noexcept {
  // Linear squeeze towards the top: the highest point stays and the lowest rises by height *
  // ratio. With lowest 0.1, height 1 and ratio 0.4, y = 0.1 goes to 0.5, y = 0.6 to 0.1 + (0.4 +
  // 0.6 * 0.5) = 0.8, and y = 1.1 stays 1.1.
  return lowest + height * (ratio + (1.0f - ratio) * ((y - lowest) * inverse_height));
}

WorldHull WorldHull::make(std::span<const Triangle> triangles) {
  WorldHull hull;
  hull.rebuild(triangles);
  return hull;
}

// Replaces the whole content with the given triangles, in their order and without merging shared
// corners. The vectors are cleared rather than replaced, so a hull rebuilt again and again can
// reuse its room.
void WorldHull::rebuild(std::span<const Triangle> triangles) {
  constexpr float inf = std::numeric_limits<float>::infinity();
  // Inverted bounds, so that the first finite coordinate sets both ends. With no triangles they
  // stay inverted.
  shape.bounds = {inf, inf, inf, -inf, -inf, -inf};
  shape.vertices.clear();
  shape.triangles.clear();
  shape.nodes.clear();
  codes.clear();
  // The early return below must not leave the report of the previous triangles behind.
  report.reset();
  shape.vertices.reserve(3 * triangles.size());
  for (const Triangle& t : triangles) {
    for (const auto& p : t) {
      shape.vertices.push_back(p);
      for (int k = 0; k < 3; ++k) {
        // Comparisons with NaN are false, so NaN coordinates leave the bounds alone.
        if (p[k] < shape.bounds[k]) shape.bounds[k] = p[k];
        if (p[k] > shape.bounds[3 + k]) shape.bounds[3 + k] = p[k];
      }
    }
  }
  const std::size_t n = triangles.size();
  // Too many triangles are not an error here: the vertices and bounds are filled, but triangles,
  // nodes, leaves and report stay empty.
  if (n == 0 || n > max_world_triangles) {
    shape.leaves.clear();
    return;
  }
  // One leaf under the root holds every triangle; the leaf, and its list's room, stay from one
  // build to the next.
  auto kept = shape.leaves.find(0);
  if (kept == shape.leaves.end()) {
    shape.leaves.clear();
    kept = shape.leaves.emplace(0, std::vector<std::uint16_t>{}).first;
  } else if (shape.leaves.size() > 1) {
    std::erase_if(shape.leaves, [](const auto& leaf) { return leaf.first != 0; });
  }
  std::vector<std::uint16_t>& all = kept->second;
  all.resize(n);
  shape.triangles.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    // Triangle i owns the vertices 3i to 3i + 2, so triangle 5 gets 15, 16 and 17. The indices
    // have 16 bits, which holds for at most 21845 triangles; max_world_triangles must not exceed
    // that.
    const auto first = static_cast<std::uint16_t>(3 * i);
    shape.triangles.push_back({first, static_cast<std::uint16_t>(first + 1), static_cast<std::uint16_t>(first + 2)});
    all[i] = static_cast<std::uint16_t>(i);
  }
  shape.nodes.push_back(0x8000);
  codes.assign(n, 0);
  // Kept for car_contacts_hull_into, which hands it to each query. It describes the shape and
  // codes as they are now, so a change to either needs another rebuild.
  report = pc::check(quor_world::packed_query::Mesh::of(shape), codes);
}

// Sets room aside for a later rebuild without changing the triangles held. Requests above
// max_world_triangles are cut to it, since a rebuild above it stores no triangles.
void WorldHull::reserve(std::size_t triangles) {
  const std::size_t n = std::min(triangles, max_world_triangles);
  if (n == 0) return;
  shape.vertices.reserve(3 * n);
  shape.triangles.reserve(n);
  shape.nodes.reserve(1);
  codes.reserve(n);
  // The one leaf a rebuild keeps, which it finds here when the hull has none yet.
  auto kept = shape.leaves.find(0);
  if (kept == shape.leaves.end()) {
    // Leaves under other keys without a leaf 0 are left as they are; the next rebuild clears them
    // and makes its own leaf.
    if (!shape.leaves.empty()) return;
    kept = shape.leaves.emplace(0, std::vector<std::uint16_t>{}).first;
  }
  kept->second.reserve(n);
}

bool cd01_framed(std::span<const std::uint8_t> cd01) noexcept {
  // The size is compared first, because std::equal reads eight bytes from cd01 whatever its
  // length.
  return cd01.size() == cd01_size && std::equal(std::begin(kCd01Header), std::end(kCd01Header), cd01.begin());
}

// Checks the framing and the directions before it parses the document, so a bad CD01 record is
// reported ahead of any fault in the XML. The floor lift is applied to the points before the mesh
// is built.
std::expected<BodyGeometry, GeometryError> BodyGeometry::read_lifted(std::span<const std::uint8_t> xml,
                                                                     std::span<const std::uint8_t> cd01,
                                                                     const Vec4& offset, std::uint32_t lift_mode,
                                                                     float floor_reference) {
  if (!cd01_framed(cd01) || xml.size() > max_document_bytes) {
    return fail_geometry("invalid source body geometry framing");
  }
  cd::ContactDirections directions;
  for (std::size_t i = 0; i < directions.directions.size(); ++i) {
    // The record's size was checked above, so no load can fail.
    const std::size_t at = 8 + 16 * i;
    directions.directions[i] = {must(load_f32_le(cd01, at)), must(load_f32_le(cd01, at + 4)),
                                must(load_f32_le(cd01, at + 8)), must(load_f32_le(cd01, at + 12))};
  }
  // Set before the validity test, which looks at the whole structure. The track query later uses
  // this radius as its margin.
  directions.radius = 0.0f;
  if (!pc::directions_valid(directions)) return fail_geometry("invalid source body sampling directions");

  const auto document = quor_formats::binxml::read(xml);
  if (!document) return std::unexpected(GeometryError{document.error()});
  const auto file = quor_formats::car_collision::read(*document);
  if (!file) return std::unexpected(GeometryError{file.error()});
  const float lowest = file->min[1];
  const float highest = file->max[1];

  std::optional<FloorLift> lift;
  // Only mode 1 asks for the ground clearance, so a document without one fails in that mode alone;
  // any other mode leaves the heights as read.
  if (lift_mode == 1) {
    const auto clearance = quor_formats::car_collision::ground_clearance(*document);
    if (!clearance) return std::unexpected(GeometryError{clearance.error()});
    QUOR_TRY(auto made, FloorLift::make(lowest, highest, *clearance, floor_reference));
    lift = made;
  }
  std::vector<Vec4> points;
  // The lifted points are also what source_points keeps, so a rebuild after a deformation must not
  // lift them again.
  for (const auto& p : file->points) points.push_back({p[0], lift ? lift->lift(p[1]) : p[1], p[2], 1.0f});
  std::vector<cm::Triangle> triangles(file->triangles.begin(), file->triangles.end());
  // These are the document's own bounds, not those of the lifted points.
  const std::array<float, 2> heights{lowest, highest};
  auto mesh = shaped(cm::build_from_source(points, triangles, offset, heights, 0));
  if (!mesh) return std::unexpected(GeometryError{mesh.error()});
  Pose local = Pose::identity();
  // Only the vertical position is set: the middle of the height range plus the offset. With 0.2,
  // 1.4 and an offset of 0.1 it is 0.8 + 0.1 = 0.9.
  local[3] = {0.0f, (lowest + highest) * 0.5f + offset.y, 0.0f, 1.0f};
  return BodyGeometry{std::move(*mesh), std::move(points), std::move(triangles), local, offset, heights, directions};
}

quor_world::Result<Pose> BodyGeometry::pose(BodyRecord body) const {
  namespace layout = quor_world::body_record;
  // The fields below are read at fixed places, so a shorter record is refused first; a longer one
  // is accepted.
  if (body.size() < layout::record_words) return quor_world::fail("invalid body record");
  quor_world::physical_pose::Input input;
  input.physical = quor_world::word_record::get(body, layout::physical_pose);
  input.centre_of_mass = quor_world::word_record::get(body, layout::centre_offset);
  input.inertia = quor_world::word_record::get(body, layout::inertia);
  input.inverse_inertia = quor_world::word_record::get(body, layout::inverse_inertia);
  // With both of these zero, the frame depends only on the record's pose, centre offset and
  // inertia and on local_pose.
  input.translation = {};
  input.angular = {};
  return quor_world::physical_pose::attachment_frame(input, {1, local_pose});
}

// Measures the mesh in its own space and moves only the centre and axes to the world, so the box
// turns with the car instead of growing as it rotates.
std::expected<CarBox, GeometryError> BodyGeometry::car_box(BodyRecord body) const {
  const auto world = pose(body);
  if (!world) return std::unexpected(GeometryError{world.error()});
  constexpr float big = std::numeric_limits<float>::max();
  // The ends start inverted; if no point can be read they stay so, which the test after the loop
  // uses to detect an empty hull.
  std::array<float, 3> lo{big, big, big};
  std::array<float, 3> hi{-big, -big, -big};
  for (std::uint64_t i = 0; i < mesh.point_count(); ++i) {
    const auto p = mesh.point(i);
    if (!p) continue;
    for (int k = 0; k < 3; ++k) {
      lo[k] = std::min(lo[k], (*p)[k]);
      hi[k] = std::max(hi[k], (*p)[k]);
    }
  }
  if (lo[0] > hi[0]) return fail_geometry("car box without hull points");
  CarBox box;
  box.axes = {(*world)[0], (*world)[1], (*world)[2]};
  box.half_extents = {(hi[0] - lo[0]) * 0.5f, (hi[1] - lo[1]) * 0.5f, (hi[2] - lo[2]) * 0.5f, 0.0f};
  // The middle of the box in mesh space, taken through the pose. For x from -1 to 3 the half
  // extent is 2 and the middle -1 + 2 = 1. A hull need not be centred on its origin, so the pose's
  // position alone would not do.
  box.centre = cd::transform(
      *world, {lo[0] + box.half_extents.x, lo[1] + box.half_extents.y, lo[2] + box.half_extents.z, 1.0f});
  return box;
}

// Convenience form with fresh buffers; a caller that asks often can keep its own and use
// hull_world_triangles_into.
std::expected<std::vector<WorldHull::Triangle>, GeometryError> BodyGeometry::hull_world_triangles(
    BodyRecord body) const {
  std::vector<std::array<float, 3>> points;
  std::vector<WorldHull::Triangle> out;
  if (auto r = hull_world_triangles_into(body, points, out); !r) return std::unexpected(std::move(r.error()));
  return out;
}

std::expected<void, GeometryError> BodyGeometry::hull_world_triangles_into(
    BodyRecord body, std::vector<std::array<float, 3>>& points, std::vector<WorldHull::Triangle>& out) const {
  // Emptied before anything can fail, and filled only after the last check, so out is empty on
  // every error.
  out.clear();
  points.clear();
  const auto world = pose(body);
  if (!world) return std::unexpected(GeometryError{world.error()});
  points.reserve(static_cast<std::size_t>(mesh.point_count()));
  for (std::uint64_t i = 0; i < mesh.point_count(); ++i) {
    const auto p = mesh.point(i);
    if (!p) continue;
    const Vec4 w = cd::transform(*world, {(*p)[0], (*p)[1], (*p)[2], 1.0f});
    points.push_back({w.x, w.y, w.z});
  }
  // The source triangles index the points by position, so a point skipped above would shift all
  // later ones and join the wrong corners. The equal count rules that out.
  if (points.size() != source_points.size()) return fail_geometry("collision hull point order differs from source");
  out.reserve(source_triangles.size());
  for (const auto& t : source_triangles) {
    // The reader proved every index names a point.
    out.push_back({points[t[0]], points[t[1]], points[t[2]]});
  }
  return {};
}

quor_world::Result<std::vector<quor_world::contact_manifold::Contact>> BodyGeometry::car_contacts_hull(
    BodyRecord body, const WorldHull& hull, std::uint64_t max_contacts) const {
  // Tested before the record is read: with nothing to find, an invalid body record gives an empty
  // list and no error.
  if (max_contacts == 0 || !hull.usable()) return std::vector<quor_world::contact_manifold::Contact>{};
  QUOR_TRY(const auto at, placed(body));
  return car_contacts_hull_at(at, hull, max_contacts);
}

// Computes the pose and the world bounds once, so that several queries can share them. The result
// goes stale when the body record or the mesh changes, including through rebuild_from_deformation.
quor_world::Result<PlacedPose> BodyGeometry::placed(BodyRecord body) const {
  QUOR_TRY(const auto world, pose(body));
  QUOR_TRY(const auto bounds, mesh.world_bounds(world, directions.radius));
  return PlacedPose{world, bounds.first, bounds.second};
}

quor_world::Result<std::vector<quor_world::contact_manifold::Contact>> BodyGeometry::car_contacts_hull_at(
    const PlacedPose& placed, const WorldHull& hull, std::uint64_t max_contacts) const {
  pc::Room room;
  QUOR_TRY(car_contacts_hull_into(placed, hull, max_contacts, room));
  // The move is spelled out because a member of a local object would otherwise be copied on
  // return.
  return std::move(room.contacts);
}

quor_world::Result<void> BodyGeometry::car_contacts_hull_into(const PlacedPose& placed, const WorldHull& hull,
                                                              std::uint64_t max_contacts, pc::Room& room) const {
  // Cleared ahead of every return, so contacts of an earlier query in the same room cannot pass
  // for this one's.
  room.contacts.clear();
  if (max_contacts == 0 || !hull.usable()) return {};
  // Cheap rejection by bounding boxes before the exact query.
  if (apart(hull.shape.bounds, placed.min, placed.max)) return {};
  pc::PackedContactControls controls;
  // At most 16 contacts however many are asked for: 40 becomes 16, while 5 stays 5.
  controls.max_contacts = std::min<std::uint64_t>(max_contacts, 16);
  controls.triangle_budget = max_world_triangles;
  controls.directions = directions;
  controls.margin = 0.0f;
  controls.face_normal_mask = 0;
  pc::Known known;
  // Passes on the report that rebuild stored; a hull that was never rebuilt has none to
  // dereference, hence the usable test above.
  known.report = *hull.report;
  // The query box is made of two points.
  known.box = {{placed.min.x, placed.min.y, placed.min.z, 1.0f}, {placed.max.x, placed.max.y, placed.max.z, 1.0f}};
  known.directions_valid = pc::directions_valid(directions) ? 1 : 0;
  const auto generated = pc::generate_into(cd::Hull::of_mesh(mesh), placed.pose, quor_world::packed_query::Mesh::of(hull.shape),
                                           hull.codes, controls, true, &known, room);
  // The room may already hold contacts when generation stops, so they are dropped before the error
  // goes out.
  if (!generated) {
    room.contacts.clear();
    return std::unexpected(generated.error());
  }
  // A false result also means no contacts, whatever the room holds by then.
  if (!*generated) room.contacts.clear();
  return {};
}

quor_world::Result<std::vector<quor_world::contact_manifold::Contact>> BodyGeometry::car_contacts_round_at(
    const PlacedPose& placed, const quor_world::round_contacts::RoundShape& round, std::uint64_t max_contacts) const {
  if (max_contacts == 0) return std::vector<quor_world::contact_manifold::Contact>{};
  const cd::Hull round_hull = cd::Hull::round(round.radius, round.half_width);
  // The round shape's margin is part of its box, so a car within the margin is not rejected by the
  // test below.
  QUOR_TRY(const auto bounds, round_hull.world_bounds(round.pose, round.margin));
  const std::array<float, 6> box{bounds.first.x, bounds.first.y, bounds.first.z,
                                 bounds.second.x, bounds.second.y, bounds.second.z};
  if (apart(box, placed.min, placed.max)) return std::vector<quor_world::contact_manifold::Contact>{};
  // Starts from zero on each call, so nothing is carried over from one query to the next.
  Vec4 cached{};
  return quor_world::round_contacts::shape_contacts(cd::Hull::of_mesh(mesh), placed.pose, round, directions,
                                                    std::min<std::uint64_t>(max_contacts, 16), false, cached);
}

quor_world::Result<void> BodyGeometry::rebuild_from_deformation(const quor_world::deformation_grid::Grid& lattice) {
  // Starts from the source points, not from the present mesh, so successive deformations do not
  // add up. The mesh is replaced only on success; a failure leaves the old one in place.
  QUOR_TRY(auto rebuilt, shaped(cm::build_from_deformed_source(source_points, source_triangles, offset, heights, lattice, 0)));
  mesh = std::move(rebuilt);
  return {};
}

namespace {

// The track's contacts of the car body as the world's contact records: shape 1 is the car body,
// track part k answers as shape k + 1.
void append_records(std::span<const track::BodyContact> found, std::vector<TrackContact>& out) {
  namespace record = quor_world::contact_record;
  using quor_world::word_record::set;
  // Room for the found contacts alone is enough, as contacts_in has emptied out by then.
  out.reserve(found.size());
  for (const track::BodyContact& c : found) {
    TrackContact t;
    set(t.record, record::body_a, 1u);
    set(t.record, record::fixed, std::uint8_t{1});
    set(t.record, record::tag, std::uint8_t{1});
    // Shape 1 is the car body; track part k answers as shape k + 1.
    set(t.record, record::shape_a, 1u);
    set(t.record, record::shape_b, c.part + 1);
    set(t.record, record::depth, c.contact.depth);
    set(t.record, record::limit, c.threshold);
    set(t.record, record::point, c.contact.point);
    set(t.record, record::normal, c.contact.normal);
    set(t.record, record::feature, c.contact.reversed);
    // The prop travels beside the record, not in it.
    t.prop = c.prop;
    out.push_back(t);
  }
}

// The body's contacts with the track, in `room` when there is one and else in a room of the
// track's shelf.
std::expected<void, std::string> contacts_in(const BodyGeometry& geometry, const track::Track& track,
                                             const BodyRecord& body, std::size_t owned, std::size_t capacity,
                                             const track::SurfaceSheets& surfaces,
                                             std::vector<std::pair<std::uint32_t, Vec4>>* cache,
                                             track::ContactRoom* room, std::vector<TrackContact>& out) {
  // Emptied first, so a refused call does not leave the contacts of an earlier one.
  out.clear();
  if (owned != 1) return std::unexpected(std::string("body geometry requires one owned vehicle"));
  QUOR_TRY(const auto world, text_error(geometry.pose(body)));
  pc::PackedContactControls settings;
  // The settings carry the fixed limit, while the caller's capacity, cut to the track's own
  // maximum, is passed separately as most.
  settings.max_contacts = max_track_contacts;
  settings.triangle_budget = max_world_triangles;
  settings.directions = geometry.directions;
  settings.margin = geometry.directions.radius;
  // The found contacts stay in the query's room while they become records.
  const auto records = [&out](std::span<const track::BodyContact> found) { append_records(found, out); };
  const std::size_t most = std::min(capacity, track::max_body_contact_capacity);
  const auto hull = cd::Hull::of_mesh(geometry.mesh);
  // The two calls differ only in the room argument; any other change has to be made to both.
  if (room != nullptr) {
    return track.body_contacts_with(hull, world, settings, max_track_contacts, most, surfaces, cache, *room, records);
  }
  return track.body_contacts_with(hull, world, settings, max_track_contacts, most, surfaces, cache, records);
}

}  // namespace

std::expected<std::vector<TrackContact>, std::string> BodyGeometry::contacts_with_props(
    const track::Track& track, BodyRecord body, std::size_t owned, std::size_t capacity,
    const track::SurfaceSheets& surfaces, std::vector<std::pair<std::uint32_t, Vec4>>* cache) const {
  std::vector<TrackContact> out;
  QUOR_TRY(contacts_with_props_into(track, body, owned, capacity, surfaces, cache, out));
  return out;
}

// The null room selects the track's shelf; the overload below passes the caller's room instead.
std::expected<void, std::string> BodyGeometry::contacts_with_props_into(
    const track::Track& track, BodyRecord body, std::size_t owned, std::size_t capacity,
    const track::SurfaceSheets& surfaces, std::vector<std::pair<std::uint32_t, Vec4>>* cache,
    std::vector<TrackContact>& out) const {
  return contacts_in(*this, track, body, owned, capacity, surfaces, cache, nullptr, out);
}

std::expected<void, std::string> BodyGeometry::contacts_with_props_into(
    const track::Track& track, BodyRecord body, std::size_t owned, std::size_t capacity,
    const track::SurfaceSheets& surfaces, std::vector<std::pair<std::uint32_t, Vec4>>* cache, track::ContactRoom& room,
    std::vector<TrackContact>& out) const {
  return contacts_in(*this, track, body, owned, capacity, surfaces, cache, &room, out);
}

// Publishes a deformation image and, when its rebuild flag is 1, also returns a geometry rebuilt
// from the image's lattice. This object is not changed: the caller decides whether to adopt
// out.rebuilt.
GeometryResult<BodyGeometry::Publication> BodyGeometry::deformation_publication_owned(
    std::vector<std::uint32_t> publication, float delta) const {
  namespace si = quor_world::standard_image;
  namespace lr = quor_world::lattice_region;
  // The exact size is checked before any field is read from the image.
  if (publication.size() != si::image_words) return fail_geometry("invalid deformation geometry publication framing");
  const std::uint8_t mode = get(si::ConstView(publication), si::field::rebuild_pending);
  if (mode > 1) return fail_geometry("invalid deformation geometry publication framing");
  Publication out;
  // No rebuild is pending, so the image alone is advanced and rebuilt stays empty.
  if (mode == 0) {
    auto published = quor_world::deformation_publication::calculate_owned(std::move(publication), delta);
    if (!published) return std::unexpected(GeometryError{published.error()});
    out.image = std::move(*published);
    return out;
  }
  // A view into publication, not a copy: everything needed from it must be read before the vector
  // is moved into the publishing call below.
  const std::span<const std::uint32_t> region(publication.data() + lr::image_word, lr::words_in_region);
  using quor_world::word_record::get;
  quor_world::deformation_grid::Grid lattice;
  lattice.nx = get(region, lr::node_counts[0]);
  lattice.ny = get(region, lr::node_counts[1]);
  lattice.nz = get(region, lr::node_counts[2]);
  // Must come before the loop, whose reads are bounded only by the product of these counts.
  if (!lr::counts_fit(lattice.nx, lattice.ny, lattice.nz)) {
    return fail_geometry("invalid deformation geometry publication grid");
  }
  lattice.origin = get(region, lr::origin);
  lattice.spacing = get(region, lr::spacing);
  // The product is widened to std::size_t before multiplying, so it is not computed in the counts'
  // narrower type.
  for (std::size_t k = 0; k < std::size_t{lattice.nx} * lattice.ny * lattice.nz; ++k) {
    lattice.nodes.push_back(get(region, lr::node_field(k, lr::node::position)));
  }
  // Works on a copy, so a failed rebuild or publication leaves the present geometry untouched.
  BodyGeometry rebuilt = *this;
  if (auto r = rebuilt.rebuild_from_deformation(lattice); !r) return std::unexpected(GeometryError{r.error()});
  // Runs after the rebuild has succeeded, so no image is published for a mesh that could not be
  // built.
  auto published = quor_world::deformation_publication::after_geometry_rebuild_owned(std::move(publication), delta);
  if (!published) return std::unexpected(GeometryError{published.error()});
  out.image = std::move(*published);
  out.rebuilt = std::move(rebuilt);
  return out;
}

GeometryResult<std::vector<std::uint32_t>> BodyGeometry::publish_deformation(std::span<const std::uint32_t> publication,
                                                                           float delta) {
  QUOR_TRY(auto out, deformation_publication_owned(std::vector<std::uint32_t>(publication.begin(), publication.end()), delta));
  // Adopts the new mesh only once both the rebuild and the publication have succeeded; on an error
  // this object stays as it was.
  if (out.rebuilt) *this = std::move(*out.rebuilt);
  return std::move(out.image);
}

GeometryResult<std::optional<BodyGeometry>> BodyGeometry::deformation_rebuilt(
    std::span<const std::uint32_t> publication, float delta) const {
  namespace si = quor_world::standard_image;
  // The framing is tested here as well because the mode is read before
  // deformation_publication_owned is called.
  if (publication.size() != si::image_words) return fail_geometry("invalid deformation geometry publication framing");
  const std::uint8_t mode = get(si::ConstView(publication), si::field::rebuild_pending);
  if (mode > 1) return fail_geometry("invalid deformation geometry publication framing");
  if (mode == 0) {
    // The published image is not kept, so only the publication's verdict is asked for.
    if (auto r = quor_world::deformation_publication::check(publication, delta); !r) {
      return std::unexpected(GeometryError{r.error()});
    }
    // An empty optional is a success: the publication is valid and the geometry stays the same.
    return std::optional<BodyGeometry>{};
  }
  // The full path is taken although its image is dropped, so a publication fails here on the same
  // grounds as in publish_deformation.
  QUOR_TRY(auto out, deformation_publication_owned(std::vector<std::uint32_t>(publication.begin(), publication.end()), delta));
  return std::move(out.rebuilt);
}

}  // namespace quor_tools::body_geometry
