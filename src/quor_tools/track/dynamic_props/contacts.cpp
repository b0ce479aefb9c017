#include "quor_tools/track/dynamic_props/contacts.hpp"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <deque>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>

#include "quor_base/result.hpp"
#include "quor_tools/core/result.hpp"
#include "quor_tools/geometry/body_geometry.hpp"
#include "quor_tools/runtime/parallel.hpp"
#include "quor_tools/track/dynamic_props/bodies.hpp"
#include "quor_tools/track/dynamic_props/prop_world.hpp"
#include "quor_world/collision/box_contacts.hpp"
#include "quor_world/collision/round_contacts.hpp"

namespace quor_tools::dynamic_props {

namespace {

using bodies::hull_of;
using bodies::round_cylinder;
using bodies::round_sphere;
namespace qw = quor_world;
namespace cd = quor_world::convex_distance;
namespace record = quor_world::contact_record;
using qw::contact_manifold::Contact;
using qw::word_record::set;

constexpr float largest = std::numeric_limits<float>::max();
// Contacts asked of one query: a shape against the track, a pair of pieces, a shape against a car.
constexpr std::size_t track_limit = 8;
constexpr std::size_t pair_limit = 4;
constexpr std::size_t car_limit = 8;
// The pool is used for at least this many shapes, and only while its results stay this far from
// the capacity: the sequential path alone may fill the pool to the last record.
constexpr std::size_t parallel_shapes = 8;
constexpr std::size_t parallel_headroom = 16;

float dot3(const qw::Vec4& a, const qw::Vec4& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }

ContactRecord make_record(std::uint32_t body_a, std::uint32_t body_b, std::uint32_t shape_a, std::uint32_t shape_b,
                          const Contact& c, float threshold) {
  ContactRecord r{};
  set(r, record::body_a, body_a);
  set(r, record::body_b, body_b);
  set(r, record::fixed, body_b == 0 ? 1 : 0);
  set(r, record::tag, 1);
  set(r, record::shape_a, shape_a);
  set(r, record::shape_b, shape_b);
  set(r, record::depth, c.depth);
  set(r, record::limit, threshold);
  set(r, record::point, c.point);
  set(r, record::normal, c.normal);
  set(r, record::feature, c.reversed);
  return r;
}

struct ShapeEntry {
  std::size_t part = 0;
  const PieceShape* shape = nullptr;
  qw::Mat4 pose;
  std::size_t body = 0;
  std::uint32_t collider = 0;
  bool asleep = false;
  bool track = false;
  float radius = 0.0f;  // 1.001 × the farthest vertex + 0.01
};

float bounding_radius(const PieceShape& s) {
  if (s.vertices.empty()) return 0.01f;
  float r = 0.0f;
  for (const auto& v : s.vertices) r = std::max(r, std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]));
  return 1.001f * r + 0.01f;
}

bool far_apart(float margin, float ra, float rb, float d2) {
  const float reach = margin + ra + rb + 0.01f;
  return 3.0f * (reach * reach) < d2;
}

// A value made once per call by whichever thread asks first, in room kept from call to call;
// `reset` empties it for the next call and keeps the room.
template <class T>
class Lazy {
 public:
  template <class Make>
  const T& get_or_make(Make&& make) {
    if (!ready_.load(std::memory_order_acquire)) {
      const std::lock_guard hold(lock_);
      if (!ready_.load(std::memory_order_relaxed)) {
        std::forward<Make>(make)(value_);
        ready_.store(true, std::memory_order_release);
      }
    }
    return value_;
  }
  void reset() noexcept { ready_.store(false, std::memory_order_relaxed); }

 private:
  std::mutex lock_;
  std::atomic<bool> ready_{false};
  T value_{};
};

// Grows `slots` to at least `count` and empties the first `count`.
template <class T>
void reset_first(std::vector<std::unique_ptr<Lazy<T>>>& slots, std::size_t count) {
  while (slots.size() < count) slots.push_back(std::make_unique<Lazy<T>>());
  for (std::size_t i = 0; i < count; ++i) slots[i]->reset();
}

// What one shape's query keeps: its records, and the world triangles, hull and contact room of
// its tests against the cars.
struct ShapeRoom {
  std::vector<ContactRecord> records;
  std::vector<body_geometry::WorldHull::Triangle> triangles;
  body_geometry::WorldHull hull;
  qw::packed_contacts::Room room;
  bool failed = false;
};

}  // namespace

struct PropContactRooms::Rooms {
  std::vector<PropWorld::Part> parts;
  std::vector<ShapeEntry> shapes;
  std::vector<std::size_t> awake;
  std::vector<ShapeRoom> rooms;  // per shape, never fewer than the most shapes of a call
  // The track queries' working lists, one for each run of shapes a call cuts its work into (the
  // first also the sequential path's), each made ready for a query at the track's limits the first
  // time its run asks the track: which room a shape's query works in depends only on the cut,
  // never on which thread took the run or how many queries ran at once.
  std::vector<track::ContactRoom> track;
  std::vector<std::unique_ptr<Lazy<Convex>>> convex;  // per shape
  std::vector<std::unique_ptr<Lazy<std::optional<qw::Result<body_geometry::PlacedPose>>>>> placed;  // per car
  DepthRooms depth;
};

PropContactRooms::PropContactRooms() noexcept = default;
PropContactRooms::PropContactRooms(const PropContactRooms& other) noexcept : bounds_(other.bounds_) {}
PropContactRooms::PropContactRooms(PropContactRooms&&) noexcept = default;
PropContactRooms& PropContactRooms::operator=(const PropContactRooms& other) noexcept {
  bounds_ = other.bounds_;
  return *this;
}
PropContactRooms& PropContactRooms::operator=(PropContactRooms&&) noexcept = default;
PropContactRooms::~PropContactRooms() = default;

namespace {

// Room in every list of `rooms` for `bounds`; lists that have it already are left alone.
void take_room(PropContactRooms::Rooms& rooms, const RoomBounds& bounds) {
  rooms.parts.reserve(bounds.parts);
  rooms.shapes.reserve(bounds.shapes);
  rooms.awake.reserve(bounds.shapes);
  if (rooms.rooms.size() < bounds.shapes) rooms.rooms.resize(bounds.shapes);
  const std::size_t candidates = std::min(bounds.triangles, qw::packed_candidates::max_budget);
  for (ShapeRoom& room : rooms.rooms) {
    room.records.reserve(bounds.records);
    room.triangles.reserve(bounds.triangles);
    room.hull.reserve(bounds.triangles);
    room.room.contacts.reserve(qw::contact_manifold::max_contacts);
    room.room.candidates.overlapping.reserve(candidates);
    room.room.candidates.visited.reserve(candidates);
  }
  if (rooms.track.size() < bounds.runs) rooms.track.resize(bounds.runs);
  for (track::ContactRoom& room : rooms.track) room.make_ready();
  reset_first(rooms.convex, bounds.shapes);
  for (std::size_t i = 0; i < bounds.shapes; ++i) {
    rooms.convex[i]->get_or_make([&](Convex& c) {
      c.vertices.reserve(bounds.vertices);
      c.planes.reserve(bounds.triangles);
    });
    rooms.convex[i]->reset();
  }
  reset_first(rooms.placed, bounds.cars);
  PropContactRooms::DepthRooms& depth = rooms.depth;
  depth.parts.reserve(bounds.parts);
  depth.slots.reserve(bounds.parts);
  depth.work.reserve(bounds.parts);
  depth.found.reserve(bounds.parts);
  // The depths' casts run in at most one run a worker, and each remembers at most the grid's most
  // cells.
  const std::size_t casts = std::max<std::size_t>(1, std::min(bounds.parts, parallel::workers()));
  if (depth.casts.size() < casts) depth.casts.resize(casts);
  for (qw::candidate_grid::Reuse& reuse : depth.casts) reuse.ids.reserve(qw::candidate_grid::max_limit);
}

}  // namespace

PropContactRooms::Rooms& PropContactRooms::get() const {
  if (!rooms_) {
    rooms_ = std::make_unique<Rooms>();
    if (bounds_) take_room(*rooms_, *bounds_);
  }
  return *rooms_;
}

void PropContactRooms::keep(const RoomBounds& bounds) const {
  bounds_ = bounds;
  take_room(get(), bounds);
}

void PropWorld::keep_room(const RoomBounds& bounds) {
  pieces.reserve(bounds.pieces);
  loose.reserve(bounds.loose);
  joints.reserve(bounds.joints);
  contact_rooms_.keep(bounds);
}

RoomBounds PropWorld::room_bounds(std::size_t cars, std::size_t world_contacts, std::size_t loose_parts,
                                  std::size_t loose_triangles, std::size_t loose_vertices) const {
  RoomBounds b;
  b.cars = cars;
  b.parts = loose_parts;
  b.shapes = loose_parts;
  b.triangles = loose_triangles;
  b.vertices = loose_vertices;
  b.loose = loose_parts;
  if (catalog) {
    for (const Breakable& breakable : catalog->breakables) {
      b.pieces += breakable.pieces.size();
      b.joints += breakable.joints.size();
      for (const PieceSpec& piece : breakable.pieces) {
        if (piece.shapes.empty()) continue;
        ++b.parts;
        b.shapes += piece.shapes.size();
        for (const PieceShape& shape : piece.shapes) {
          b.triangles = std::max(b.triangles, shape.triangles.size());
          b.vertices = std::max(b.vertices, shape.vertices.size());
        }
      }
    }
  }
  b.triangles = std::min(b.triangles, body_geometry::max_world_triangles);
  // A shape keeps at most its track contacts, one pair's for each other shape and each car's, and
  // never more than the world's contact pool, which no call's records together pass either: the
  // shapes' rooms together hold twice the pool (so that a route with many pieces takes room in
  // proportion to them, not to their pairs), each at least its track's and cars' contacts and
  // four neighbours' pairs. A shape that keeps more in a crowd grows its list once and keeps it.
  const std::size_t pool = std::min(base_contact_capacity.value_or(world_contacts) + 12 * (b.pieces + b.loose), max_contact_capacity);
  const std::size_t every = track_limit + pair_limit * (b.shapes > 0 ? b.shapes - 1 : 0) + car_limit * cars;
  const std::size_t share = b.shapes > 0 ? 2 * pool / b.shapes : pool;
  b.records = std::min({every, pool, std::max(share, track_limit + car_limit * cars + 4 * pair_limit)});
  b.runs = parallel::workers() >= 2 ? std::min(b.shapes, parallel::chunks_per_worker * parallel::workers()) : 1;
  return b;
}

PropContactRooms::DepthRooms& PropContactRooms::depths() const { return get().depth; }

namespace {

// One call's work: the shapes of every part and what is built once per call for them.
class Pass {
 public:
  Pass(const PropWorld& world, const track::Track& track, const track::SurfaceSheets& surfaces,
       std::span<const BodyRecord> bodies, std::span<const CarHull> cars, const ContactSettings& settings,
       PropContactRooms::Rooms& rooms)
      : world_(world),
        track_(track),
        surfaces_(surfaces),
        bodies_(bodies),
        cars_(cars),
        settings_(settings),
        shapes_(rooms.shapes),
        awake_(rooms.awake),
        rooms_(rooms) {}

  Result<void> prepare() {
    auto& parts = rooms_.parts;
    world_.parts_into(parts);
    shapes_.clear();
    awake_.clear();
    for (std::size_t p = 0; p < parts.size(); ++p) {
      if (parts[p].body >= bodies_.size()) return fail("missing prop piece body");
      const BodyRecord& b = bodies_[parts[p].body];
      const qw::Mat4 pose = bodies::pose(b);
      for (const PieceShape& s : parts[p].description->shapes) {
        shapes_.push_back({p, &s, bodies::shape_pose(s, pose), parts[p].body, parts[p].collider, bodies::asleep(b),
                           bodies::touches_track(b), bounding_radius(s)});
      }
    }
    for (std::size_t i = 0; i < shapes_.size(); ++i) {
      if (!shapes_[i].asleep) awake_.push_back(i);
    }
    exclusion_ = Exclusion::of(world_);
    reset_first(rooms_.convex, shapes_.size());
    reset_first(rooms_.placed, cars_.size());
    if (rooms_.rooms.size() < shapes_.size()) rooms_.rooms.resize(shapes_.size());
    return {};
  }

  std::size_t shape_count() const { return shapes_.size(); }

  // The track rooms, at least `runs` of them.
  std::vector<track::ContactRoom>& track_rooms(std::size_t runs) {
    if (rooms_.track.size() < runs) rooms_.track.resize(runs);
    return rooms_.track;
  }

  // Shape i's kept room, whose records `shape` fills.
  ShapeRoom& room_of(std::size_t i) { return rooms_.rooms[i]; }

  // The records of shape i, at most `room` of them, into its kept room's records (cleared first).
  Result<void> shape(std::size_t i, std::size_t room, track::ContactRoom& track_room) {
    ShapeRoom& kept = rooms_.rooms[i];
    std::vector<ContactRecord>& out = kept.records;
    out.clear();
    const ShapeEntry& e = shapes_[i];
    const auto left = [&] { return room - out.size(); };
    const std::uint32_t link = static_cast<std::uint32_t>(e.body + 1);

    // The track, for awake bodies that touch it.
    if (e.track && !e.asleep && left() != 0) {
      ContactSettings extended = settings_;
      extended.margin = settings_.margin + e.shape->margin;
      // Worked in the run's room: the handler holds one reference, so that it fits in the
      // function's own storage and the query asks nothing of the heap.
      const struct {
        std::vector<ContactRecord>& out;
        std::size_t room;
        std::uint32_t link;
        std::uint32_t collider;
      } sink{out, room, link, e.collider};
      track_room.make_ready();
      QUOR_TRY(track_.body_contacts_with(hull_of(*e.shape), e.pose, extended, track_limit, left(), surfaces_, nullptr,
                                         track_room, [&sink](std::span<const track::BodyContact> found) {
                                           for (const auto& c : found) {
                                             if (sink.room == sink.out.size()) break;
                                             sink.out.push_back(make_record(sink.link, 0, sink.collider, c.part + 1,
                                                                            c.contact, largest));
                                           }
                                         }));
    }

    // The other pieces after this one: every one when this one is awake, else the awake ones.
    const auto pair = [&](std::size_t k) -> Result<void> {
      const ShapeEntry& o = shapes_[k];
      if (o.part == e.part) return {};
      const float m = std::max(e.shape->margin, o.shape->margin);
      const qw::Vec4 d = o.pose[3] - e.pose[3];
      const float d2 = d.x * d.x + d.y * d.y + d.z * d.z;
      if (far_apart(m, e.radius, o.radius, d2)) return {};
      const Convex& ca = convex(i);
      const Convex& cb = convex(k);
      if (far_apart(m, ca.radius, cb.radius, d2)) return {};
      if (exclusion_.excluded(e.body, o.body) || (e.asleep && o.asleep)) return {};
      QUOR_TRY(auto contacts, pair_contacts(e, o, ca, cb, m, std::min(pair_limit, left())));
      for (const Contact& c : contacts) {
        if (left() == 0) break;
        out.push_back(make_record(link, static_cast<std::uint32_t>(o.body + 1), e.collider, o.collider, c, largest));
      }
      return {};
    };
    if (!e.asleep) {
      for (std::size_t k = i + 1; k < shapes_.size() && left() != 0; ++k) {
        QUOR_TRY(pair(k));
      }
    } else {
      for (auto it = std::upper_bound(awake_.begin(), awake_.end(), i); it != awake_.end() && left() != 0; ++it) {
        QUOR_TRY(pair(*it));
      }
    }

    // The cars.
    for (std::size_t c = 0; c < cars_.size() && left() != 0; ++c) {
      const CarHull& car = cars_[c];
      if (car.body >= bodies_.size()) return fail("missing car body");
      const auto& placed_or = rooms_.placed[c]->get_or_make([&](auto& slot) { slot.emplace(place(car)); });
      const auto& placed = *placed_or;
      if (!placed) return fail(placed.error().text());
      QUOR_TRY(const auto contacts, car_contacts(e, *car.geometry, *placed, std::min(car_limit, left()), kept));
      for (const Contact& k : contacts) {
        if (left() == 0) break;
        out.push_back(make_record(static_cast<std::uint32_t>(car.body + 1), link, car.collider, e.collider, k, largest));
      }
    }
    return {};
  }

 private:
  const Convex& convex(std::size_t i) {
    return rooms_.convex[i]->get_or_make([&](Convex& c) { Convex::of_into(*shapes_[i].shape, shapes_[i].pose, c); });
  }

  qw::Result<body_geometry::PlacedPose> place(const CarHull& car) const {
    QUOR_TRY(const auto pose, car.geometry->pose(bodies_[car.body]));
    QUOR_TRY(const auto bounds, car.geometry->mesh.world_bounds(pose, car.geometry->directions.radius));
    return body_geometry::PlacedPose{pose, bounds.first, bounds.second};
  }

  Result<std::vector<Contact>> pair_contacts(const ShapeEntry& a, const ShapeEntry& b, const Convex& ca,
                                             const Convex& cb, float margin, std::size_t most) const {
    const Cylinder* cyl_a = round_cylinder(*a.shape);
    const Cylinder* cyl_b = round_cylinder(*b.shape);
    const bool box_a = !a.shape->round && std::holds_alternative<Box>(a.shape->primitive);
    const bool box_b = !b.shape->round && std::holds_alternative<Box>(b.shape->primitive);
    qw::Vec4 cached{};
    // A box against a cylinder in either order: the cylinder is the hull, the box the fixed
    // shape; the contact stands between the two bodies in the order given.
    const auto box_against = [&](const ShapeEntry& box, const ShapeEntry& round,
                                 const Cylinder& c) -> Result<std::vector<Contact>> {
      const Vec3& size = std::get<Box>(box.shape->primitive).size;
      qw::box_contacts::BoxShape shape;
      shape.pose = box.pose;
      const float m = box.shape->margin;
      shape.half_extents = {size[0] * 0.5f + m, size[1] * 0.5f + m, size[2] * 0.5f + m};
      auto contacts = qw::box_contacts::contacts_cached(cd::Hull::round(c.radius, c.length * 0.5f), round.pose, shape,
                                                        settings_.directions, most, cached);
      if (!contacts) return fail(contacts.error().text());
      return std::move(*contacts);
    };
    if (box_a && cyl_b) {
      auto contacts = box_against(a, b, *cyl_b);
      // The normals come from the box towards the cylinder: turned to point from B to A.
      if (contacts) {
        for (Contact& c : *contacts) c.normal = -c.normal;
      }
      return contacts;
    }
    if (cyl_a && box_b) return box_against(b, a, *cyl_a);
    if (cyl_a && cyl_b) {
      qw::round_contacts::RoundShape shape;
      shape.pose = b.pose;
      shape.radius = cyl_b->radius;
      shape.half_width = cyl_b->length * 0.5f;
      shape.margin = b.shape->margin;
      auto contacts = qw::round_contacts::shape_contacts(cd::Hull::round(cyl_a->radius, cyl_a->length * 0.5f), a.pose,
                                                         shape, settings_.directions, most, false, cached);
      if (!contacts) return fail(contacts.error().text());
      return std::move(*contacts);
    }
    return convex_contacts(ca, cb, most, margin);
  }

  // The contacts in the shape's kept room: its triangles, hull and contact list are rebuilt in
  // place for each car the shape may touch.
  Result<std::span<const Contact>> car_contacts(const ShapeEntry& e, const body_geometry::BodyGeometry& geometry,
                                                const body_geometry::PlacedPose& placed, std::size_t most,
                                                ShapeRoom& kept) {
    const PieceShape& s = *e.shape;
    const Cylinder* cyl = round_cylinder(s);
    const Sphere* sphere = round_sphere(s);
    if (cyl != nullptr || sphere != nullptr) {
      qw::round_contacts::RoundShape round;
      round.kind = cyl != nullptr ? qw::round_contacts::RoundKind::cylinder : qw::round_contacts::RoundKind::disk;
      round.pose = e.pose;
      round.radius = cyl != nullptr ? cyl->radius : sphere->radius;
      round.half_width = cyl != nullptr ? cyl->length * 0.5f : 0.0f;
      round.margin = s.margin;
      auto contacts = geometry.car_contacts_round_at(placed, round, most);
      if (!contacts) return fail(contacts.error().text());
      kept.room.contacts.assign(contacts->begin(), contacts->end());
      return std::span<const Contact>(kept.room.contacts);
    }
    if (s.triangles.empty() || s.triangles.size() > body_geometry::max_world_triangles) return std::span<const Contact>{};
    const qw::Vec4 c = e.pose[3];
    if (c.x + e.radius < placed.min.x || placed.max.x < c.x - e.radius || c.y + e.radius < placed.min.y ||
        placed.max.y < c.y - e.radius || c.z + e.radius < placed.min.z || placed.max.z < c.z - e.radius) {
      return std::span<const Contact>{};
    }
    world_triangles_into(s, e.pose, kept.triangles);
    kept.hull.rebuild(kept.triangles);
    if (auto found = geometry.car_contacts_hull_into(placed, kept.hull, most, kept.room); !found) {
      return fail(found.error().text());
    }
    return std::span<const Contact>(kept.room.contacts);
  }

  const PropWorld& world_;
  const track::Track& track_;
  const track::SurfaceSheets& surfaces_;
  std::span<const BodyRecord> bodies_;
  std::span<const CarHull> cars_;
  const ContactSettings& settings_;
  std::vector<ShapeEntry>& shapes_;
  std::vector<std::size_t>& awake_;
  PropContactRooms::Rooms& rooms_;
  Exclusion exclusion_;
};

}  // namespace

Convex Convex::of(const PieceShape& shape, const qw::Mat4& pose) {
  Convex c;
  of_into(shape, pose, c);
  return c;
}

void Convex::of_into(const PieceShape& shape, const qw::Mat4& pose, Convex& c) {
  c.vertices.clear();
  c.planes.clear();
  c.radius = 0.0f;
  c.centre = pose[3];
  c.vertices.reserve(shape.vertices.size());
  for (const auto& v : shape.vertices) {
    c.vertices.push_back(cd::transform(pose, {v[0], v[1], v[2], 1.0f}));
    const qw::Vec4 r = c.vertices.back() - c.centre;
    c.radius = std::max(c.radius, std::sqrt(dot3(r, r)));
  }
  for (const auto& t : shape.triangles) {
    const qw::Vec4& a = c.vertices[t[0]];
    const qw::Vec4 n = qw::cross(c.vertices[t[1]] - a, c.vertices[t[2]] - a);
    const float length = std::sqrt(dot3(n, n));
    const qw::Vec4 unit = length > 0.0f ? n * (1.0f / length) : qw::Vec4{};
    c.planes.push_back({unit, dot3(unit, a)});
  }
}

std::vector<Contact> convex_contacts(const Convex& a, const Convex& b, std::size_t most, float margin) {
  const auto extent = [](const Convex& c, const qw::Vec4& n) {
    float lo = largest;
    float hi = -largest;
    for (const auto& v : c.vertices) {
      const float p = dot3(n, v);
      lo = std::min(lo, p);
      hi = std::max(hi, p);
    }
    return std::pair{lo, hi};
  };
  // The axis of least overlap among the faces of A, then of B; the earlier axis keeps a tie.
  std::optional<qw::Vec4> axis;
  float least = largest;
  for (const Convex* c : {&a, &b}) {
    for (const auto& plane : c->planes) {
      const auto [lo_a, hi_a] = extent(a, plane.normal);
      const auto [lo_b, hi_b] = extent(b, plane.normal);
      const float overlap = std::min(hi_b - lo_a, hi_a - lo_b);
      if (overlap < -margin) return {};
      if (!axis || overlap < least) {
        axis = plane.normal;
        least = overlap;
      }
    }
  }
  if (!axis) return {};
  qw::Vec4 n = *axis;
  if (dot3(n, a.centre - b.centre) < 0.0f) n = -n;
  const float top_b = extent(b, n).second;
  const float bottom_a = extent(a, n).first;

  struct Candidate {
    qw::Vec4 point;
    float depth;
  };
  std::vector<Candidate> candidates;
  const auto inside = [&](const Convex& c, const qw::Vec4& p) {
    for (const auto& plane : c.planes) {
      if (std::fabs(dot3(n, plane.normal)) >= 0.999f) continue;
      if (dot3(plane.normal, p) - plane.offset > margin + 0.01f) return false;
    }
    return true;
  };
  for (const auto& v : a.vertices) {
    const float depth = top_b - dot3(n, v);
    if (depth >= -margin && inside(b, v)) candidates.push_back({v, depth});
  }
  for (const auto& v : b.vertices) {
    const float depth = dot3(n, v) - bottom_a;
    if (depth >= -margin && inside(a, v)) candidates.push_back({v, depth});
  }
  std::stable_sort(candidates.begin(), candidates.end(),
                   [](const Candidate& x, const Candidate& y) { return x.depth > y.depth; });
  std::vector<Contact> out;
  for (const Candidate& c : candidates) {
    if (out.size() >= most) break;
    const bool near = std::any_of(out.begin(), out.end(), [&](const Contact& k) {
      const qw::Vec4 d = k.point - c.point;
      return dot3(d, d) <= 0.0001f;
    });
    if (near) continue;
    qw::Vec4 point = c.point;
    point.w = 1.0f;
    out.push_back({point, {n.x, n.y, n.z, 0.0f}, c.depth + margin, 0});
  }
  return out;
}

std::vector<std::array<std::array<float, 3>, 3>> world_triangles(const PieceShape& shape, const qw::Mat4& pose) {
  std::vector<std::array<std::array<float, 3>, 3>> out;
  world_triangles_into(shape, pose, out);
  return out;
}

void world_triangles_into(const PieceShape& shape, const qw::Mat4& pose, std::vector<std::array<std::array<float, 3>, 3>>& out) {
  out.clear();
  out.reserve(shape.triangles.size());
  const auto at = [&](std::uint32_t i) {
    const auto& v = shape.vertices[i];
    const qw::Vec4 w = cd::transform(pose, {v[0], v[1], v[2], 1.0f});
    return std::array<float, 3>{w.x, w.y, w.z};
  };
  for (const auto& t : shape.triangles) out.push_back({at(t[0]), at(t[1]), at(t[2])});
}

Exclusion Exclusion::of(const PropWorld& world) {
  Exclusion e;
  for (const PropJoint& j : world.joints) {
    if (!j.released && j.body_b) {
      e.graph[j.body_a].push_back(*j.body_b);
      e.graph[*j.body_b].push_back(j.body_a);
    }
    if (j.exclude_connected) {
      e.grouped.insert(j.body_a);
      if (j.body_b) e.grouped.insert(*j.body_b);
    }
  }
  // The owners matter only to bodies of grouped joints; without any the map is left empty.
  if (!e.grouped.empty()) {
    for (const Piece& p : world.pieces) e.owner[p.body] = p.breakable;
  }
  return e;
}

bool Exclusion::excluded(std::size_t a, std::size_t b) const {
  const auto joined = graph.find(a);
  if (joined != graph.end() && std::find(joined->second.begin(), joined->second.end(), b) != joined->second.end()) {
    return true;
  }
  if (!grouped.contains(a) && !grouped.contains(b)) return false;
  const auto owner_of = [this](std::size_t body) -> std::optional<std::size_t> {
    const auto it = owner.find(body);
    return it == owner.end() ? std::nullopt : std::optional(it->second);
  };
  if (owner_of(a) != owner_of(b)) return false;
  // Breadth first through the held joints.
  std::set<std::size_t> seen{a};
  std::deque<std::size_t> queue{a};
  while (!queue.empty()) {
    const std::size_t at = queue.front();
    queue.pop_front();
    const auto next = graph.find(at);
    if (next == graph.end()) continue;
    for (const std::size_t n : next->second) {
      if (n == b) return true;
      if (seen.insert(n).second) queue.push_back(n);
    }
  }
  return false;
}

Result<void> PropWorld::contacts(const track::Track& track, const SurfaceSheets& surfaces, std::span<const BodyRecord> bodies,
                                 std::span<const CarHull> cars, const ContactSettings& settings, std::size_t capacity,
                                 bool parallel, std::vector<ContactRecord>& out) const {
  Pass pass(*this, track, surfaces, bodies, cars, settings, contact_rooms_.get());
  QUOR_TRY(pass.prepare());
  const std::size_t n = pass.shape_count();

  if (parallel && n >= parallel_shapes && parallel::workers() >= 2) {
    // The shapes cut into runs of neighbours, a few a worker as a map cuts its indices; each run
    // queries the track in a room of its own. Each shape keeps its records and whether it failed
    // in its shape's room; the failure itself is reported again by the sequential path.
    const std::size_t runs = std::min(n, parallel::chunks_per_worker * parallel::workers());
    auto& track_rooms = pass.track_rooms(runs);
    parallel::each(runs, true, [&](std::size_t r) {
      for (std::size_t i = r * n / runs; i < (r + 1) * n / runs; ++i) {
        ShapeRoom& kept = pass.room_of(i);
        kept.failed = !pass.shape(i, capacity, track_rooms[r]);
        if (kept.failed) kept.records.clear();
      }
    });
    std::size_t total = 0;
    bool failed = false;
    for (std::size_t i = 0; i < n; ++i) {
      failed = failed || pass.room_of(i).failed;
      total += pass.room_of(i).records.size();
    }
    // A failure is reported, and a pool close to full is filled, by the sequential path.
    if (!failed && total + parallel_headroom <= capacity) {
      out.reserve(out.size() + total);
      for (std::size_t i = 0; i < n; ++i) {
        const auto& records = pass.room_of(i).records;
        out.insert(out.end(), records.begin(), records.end());
      }
      return {};
    }
  }

  const std::size_t before = out.size();
  auto& track_room = pass.track_rooms(1).front();
  for (std::size_t i = 0; i < n && out.size() - before < capacity; ++i) {
    QUOR_TRY(pass.shape(i, capacity - (out.size() - before), track_room));
    const auto& found = pass.room_of(i).records;
    out.insert(out.end(), found.begin(), found.end());
  }
  return {};
}

}  // namespace quor_tools::dynamic_props
