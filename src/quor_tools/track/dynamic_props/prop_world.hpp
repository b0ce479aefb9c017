#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "quor_tools/core/result.hpp"
#include "quor_tools/track/dynamic_props/catalog.hpp"
#include "quor_tools/track/dynamic_props/pieces.hpp"
#include "quor_tools/track/track.hpp"
#include "quor_world/body/body_record.hpp"
#include "quor_world/collision/packed_contacts.hpp"
#include "quor_world/step/contact_record.hpp"
#include "quor_world/step/physical_world.hpp"
#include "quor_world/track/phantom_post.hpp"

namespace quor_tools::body_geometry {
struct BodyGeometry;
struct CarBox;
}  // namespace quor_tools::body_geometry

// The runtime of a race's breakable props and of the wheels and panels that cars lose: which
// breakables of the route's catalog have broken, the rigid pieces spawned for them in the shared
// physical world, the joints that hold pieces together or to the ground, the phantom posts, the
// loose car parts, and the breaks of the race so far. The bodies live in the physical world and
// are named here by body index; the route's static prop boxes live in each car's track and are
// switched on and off from here.
//
// The vehicle runtimes own one prop world and run its stage every tick on a clone that they
// commit only when every step succeeds: while the world advances, `continuous` (once, on the first
// contact callback) and `contacts` (on every callback); after the advance `detect`, `hold_lost`,
// `lift_sunk` and `apply` (together `after_advance`), then `update_posts` in a shared world with
// posts; after the commit
// `disable` on every car's track for the boxes `apply` returned.
namespace quor_tools::dynamic_props {

using quor_tools::Result;

using World = quor_world::physical_world::World;
using Collider = quor_world::contact_groups::Shape;
using BodyRecord = quor_world::body_record::Record;
using ContactRecord = quor_world::contact_record::Record;
using ContactSettings = quor_world::packed_contacts::PackedContactControls;
using quor_world::Vec4;

// The prop world's checks count at most this many bodies in the world.
inline constexpr std::size_t max_bodies = 1000;
inline constexpr std::size_t max_contact_capacity = 10000;
inline constexpr std::size_t max_row_capacity = 40000;
inline constexpr std::size_t max_posts = 10;
// The collider of every prop body: the word 65536, that is mask byte 0 set.
inline constexpr Collider piece_collider{0, 0, 1, 0};
// The wheel number of a loose part that is no wheel.
inline constexpr std::size_t no_wheel = static_cast<std::size_t>(-1);

struct Piece {
  std::size_t breakable = 0;
  std::size_t piece = 0;  // into the breakable's pieces
  std::size_t body = 0;
  std::uint32_t collider = 0;

  bool operator==(const Piece&) const = default;
};

// A loose wheel or panel of a car. Its piece may be shared with other launches of the same part
// (a kept wheel's is at the identity): where it was launched is `pose`, not the piece's own.
struct LooseWheel {
  std::shared_ptr<const PieceSpec> description;
  Matrix pose = identity;
  std::size_t car = 0;
  std::size_t wheel = no_wheel;
  std::optional<std::string> panel;  // present for loose panels
  std::size_t body = 0;
  std::uint32_t collider = 0;
};

struct PropJoint {
  std::optional<std::size_t> body_b;  // none: the joint holds body A to the world
  std::size_t breakable = 0;
  std::size_t joint_template = 0;  // into the breakable's joints
  std::size_t world_joint = 0;     // into the physical world's joint list
  std::size_t body_a = 0;
  bool exclude_connected = false;
  bool released = false;

  bool operator==(const PropJoint&) const = default;
};

struct PropPost {
  std::size_t breakable = 0;
  std::size_t joint = 0;  // into the prop world's joints
  std::size_t body = 0;
  quor_world::phantom_post::Post state{};
};

struct BreakEvent {
  std::string name;
  std::size_t breakable = 0;
  std::size_t tick = 0;
  float impulse = 0.0f;  // 0 for breaks that follow links

  bool operator==(const BreakEvent&) const = default;
};

struct PendingBreak {
  Vec4 velocity{};
  std::size_t breakable = 0;
  float impulse = 0.0f;
};

// A body frozen after falling off the world: its poses, its velocities zero.
struct HeldBody {
  std::array<std::uint32_t, quor_world::body_record::poses.count> poses{};
};

// The road under a part.
struct RoadDepth {
  std::size_t body = 0;
  float depth = 0.0f;  // road height minus the part's lowest point: positive below the road
  std::array<float, 3> position{};
  float road_height = 0.0f;
  bool resting = false;  // the body is asleep

  bool operator==(const RoadDepth&) const = default;
};

// Road depths of resting parts, kept across ticks and clones for the chunk list they were
// measured on. The key names the part: (0, breakable, piece) for a piece, (1, loose entry, 0) for
// a loose part; the result is none when there is no road below.
struct DepthMemo {
  using Key = std::tuple<std::uint8_t, std::size_t, std::size_t>;
  struct Entry {
    Key key;
    quor_world::Mat4 pose;
    std::optional<std::pair<float, float>> result;  // (depth, road height)
  };
  std::shared_ptr<const std::vector<track::Chunk>> chunks;
  std::map<std::size_t, Entry> entries;  // by body index
};

// A car as the prop contacts see it.
struct CarHull {
  const body_geometry::BodyGeometry* geometry = nullptr;
  std::size_t body = 0;
  std::uint32_t collider = 0;
};

// A car as the phantom posts see it: its box and how far its body moved this tick.
struct PostCar {
  quor_world::phantom_post::CarBox box{};
  Vec4 displacement{};
};

// An impact of the tick as the vehicle runtimes record it: the contact record it stands for, five
// identity words copied from that record when the impact was taken (`identity_of`), the route box
// touched and the other body.
struct Impact {
  std::size_t record = 0;
  std::array<std::uint32_t, 5> identity{};
  std::size_t box = 0;
  std::size_t body = 0;
};

// Body A, body B, collider A, collider B and the flags word of a contact record, less the response
// byte the grouping sets during the advance.
std::array<std::uint32_t, 5> identity_of(const ContactRecord& record);

// The physical world and its collider list, with the route boxes a break switches and the tick.
struct BreakContext {
  World& world;
  std::vector<Collider>& colliders;
  std::vector<std::uint32_t> boxes;
  std::size_t tick = 0;
};

using track::SurfaceSheets;

// The most the prop contacts and road depths of a race hold at once, known when the props are
// enabled: every piece of the route's breakables and every wheel and panel the cars may lose,
// their shapes' largest meshes, the cars, the records a shape's query may keep and the runs the
// pool cuts a call into.
struct RoomBounds {
  std::size_t parts = 0;      // pieces with shapes and loose parts
  std::size_t shapes = 0;     // their shapes
  std::size_t cars = 0;
  std::size_t triangles = 0;  // the most triangles of one shape
  std::size_t vertices = 0;   // the most vertices of one shape
  std::size_t records = 0;    // the records one shape's query keeps
  std::size_t runs = 0;       // the runs of shapes a call on the pool cuts its work into
  std::size_t pieces = 0;     // every piece of the route's breakables
  std::size_t loose = 0;      // the wheels and panels the cars may lose
  std::size_t joints = 0;     // every joint of the route's breakables

  bool operator==(const RoomBounds&) const = default;
};

// The lists the prop contacts and the road depths keep from call to call, so that a call asks
// nothing of the heap once they have grown to the race's most pieces and contacts. A copy of a prop world starts with
// none and an assignment keeps the ones it has: two worlds never share them. Bounds given with
// `keep` travel with copies and assignments: a world's lists take that room as they are made.
class PropContactRooms {
 public:
  struct Rooms;       // the contacts' own
  struct DepthRooms;  // the road depths' own

  PropContactRooms() noexcept;
  PropContactRooms(const PropContactRooms&) noexcept;
  PropContactRooms(PropContactRooms&&) noexcept;
  PropContactRooms& operator=(const PropContactRooms&) noexcept;
  PropContactRooms& operator=(PropContactRooms&&) noexcept;
  ~PropContactRooms();

  Rooms& get() const;
  DepthRooms& depths() const;
  // Takes room for `bounds` in every list now, and in a copy's lists as they are made.
  void keep(const RoomBounds& bounds) const;
  const std::optional<RoomBounds>& bounds() const noexcept { return bounds_; }

 private:
  mutable std::unique_ptr<Rooms> rooms_;
  mutable std::optional<RoomBounds> bounds_;
};

class PropWorld {
 public:
  // The memo and the lock its clones share.
  struct SharedMemo;

  std::optional<std::size_t> base_contact_capacity;
  std::vector<bool> broken;  // per breakable
  std::vector<Piece> pieces;
  std::vector<PropJoint> joints;
  std::vector<PropPost> posts;
  std::vector<std::size_t> post_touches;
  std::vector<BreakEvent> events;
  std::vector<PendingBreak> pending;
  std::vector<LooseWheel> loose;
  std::shared_ptr<const Catalog> catalog;
  std::shared_ptr<const std::map<std::size_t, std::size_t>> box_owner;  // intact box -> breakable
  std::shared_ptr<SharedMemo> depth_memo;
  std::set<std::pair<std::size_t, std::size_t>> deferred_pieces;  // (breakable, piece) not spawned yet
  std::map<std::size_t, HeldBody> held;                           // by body index
  WheelShapes wheel_shapes;  // the shapes and pieces of the loose wheels launched so far, by size
  PanelPieces panel_pieces;  // the pieces of the loose panels launched so far, by size and mass

  // Set-up and state.

  static PropWorld make(Catalog catalog);

  // Switches this track's own copy of the prop boxes to the breakables' states: intact boxes on
  // with their thresholds while unbroken, broken-state boxes on once broken. A failure leaves the
  // track's boxes as they were.
  [[nodiscard]] Result<void> arm(track::Track& track) const;
  // Back to the armed state of a new world, then `arm` on every track; the first error.
  [[nodiscard]] Result<void> reset(std::span<track::Track* const> tracks);
  // The listed boxes of this track's own copy take their broken-state flag as their active flag.
  static void disable(track::Track& track, std::span<const std::uint32_t> boxes);

  [[nodiscard]] Result<std::size_t> spawn(World& world, std::vector<Collider>& colliders, std::size_t breakable,
                                          std::size_t piece, const Vec4& velocity);
  // False when the world already holds the most bodies the prop world counts. A released wheel
  // leaves spinning: its launch gives the angular velocity too.
  [[nodiscard]] Result<bool> add_wheel(World& world, std::vector<Collider>& colliders, std::size_t car,
                                       std::size_t wheel, PieceSpec description, const Matrix& pose, const Vec4& velocity,
                                       std::optional<std::string> panel = std::nullopt,
                                       const Vec4& angular_velocity = {});
  // The same for a piece shared with other launches (a wheel's from `wheel_shapes`), launched at
  // `pose` whatever the piece's own: a launch asks nothing of the heap once the lists have room.
  [[nodiscard]] Result<bool> add_wheel(World& world, std::vector<Collider>& colliders, std::size_t car,
                                       std::size_t wheel, std::shared_ptr<const PieceSpec> description,
                                       const Matrix& pose, const Vec4& velocity,
                                       std::optional<std::string> panel = std::nullopt,
                                       const Vec4& angular_velocity = {});

  std::vector<std::tuple<std::size_t, std::size_t, Matrix>> poses(std::span<const BodyRecord> bodies) const;
  std::vector<std::tuple<std::size_t, std::string, Matrix, Matrix>> panel_poses(std::span<const BodyRecord> bodies) const;
  std::vector<std::tuple<std::size_t, std::size_t, Matrix, Matrix>> wheel_poses(std::span<const BodyRecord> bodies) const;

  // The room the contacts and road depths of a race of `cars` cars take in a world of
  // `world_contacts` contact records: every piece of the catalog at once, with `loose_parts`
  // wheels and panels the cars may lose (each one shape, its mesh no larger than
  // `loose_triangles` and `loose_vertices`), and the pool's runs of shapes.
  RoomBounds room_bounds(std::size_t cars, std::size_t world_contacts, std::size_t loose_parts,
                         std::size_t loose_triangles, std::size_t loose_vertices) const;
  // Takes that room now, in this world's lists (its pieces, loose parts and joints too) and in
  // those of its copies as they are made, so that a race's first ticks do not grow them.
  void keep_room(const RoomBounds& bounds);
  const std::optional<RoomBounds>& kept_room() const noexcept { return contact_rooms_.bounds(); }

  // Contacts with the track, with each other and with the cars.

  // Appends at most `capacity` records to `out`, into the world's own list as a geometry provider
  // is given it, and leaves those already there; what it appended before failing is not to be used.
  [[nodiscard]] Result<void> contacts(const track::Track& track, const SurfaceSheets& surfaces,
                                      std::span<const BodyRecord> bodies, std::span<const CarHull> cars,
                                      const ContactSettings& settings, std::size_t capacity, bool parallel,
                                      std::vector<ContactRecord>& out) const;

  // Motion.

  // Fast parts swept against the track and the route boxes; the number of bodies corrected.
  [[nodiscard]] Result<std::size_t> continuous(const track::Track& track, const SurfaceSheets& surfaces,
                                               std::span<BodyRecord> bodies, const ContactSettings& settings) const;
  std::vector<RoadDepth> depths(const track::Track& track, std::span<const BodyRecord> bodies, bool parallel) const;
  // The same depths into a kept list.
  void depths_into(const track::Track& track, std::span<const BodyRecord> bodies, bool parallel,
                   std::vector<RoadDepth>& out) const;
  std::vector<RoadDepth> road_depths(const track::Track& track, std::span<const BodyRecord> bodies) const {
    return depths(track, bodies, false);
  }
  [[nodiscard]] Result<void> lift_sunk(const track::Track& track, std::span<BodyRecord> bodies, bool parallel) const;
  void hold_lost(std::span<BodyRecord> bodies, float lowest);
  // The cars (by index) that touched a post, once per post touched; the posts touched, each once
  // in the order first touched, replace `post_touches`.
  [[nodiscard]] Result<std::vector<std::size_t>> update_posts(World& world, std::span<const PostCar> cars);

  // Breaking.

  void detect(std::span<const ContactRecord> records, std::span<const Impact> impacts,
              std::span<const BodyRecord> bodies);
  // The route boxes to switch off with `disable`.
  [[nodiscard]] Result<std::vector<std::uint32_t>> apply(World& world, std::vector<Collider>& colliders,
                                                         std::size_t tick);
  // The steps after the advance of tick `tick`, in order: `detect` on the advance's counted
  // records and the callback's impacts, `hold_lost` below the track's lowest point, `lift_sunk`
  // and `apply`, whose boxes it gives; the first failure ends it.
  [[nodiscard]] Result<std::vector<std::uint32_t>> after_advance(World& world, std::vector<Collider>& colliders,
                                                                 std::span<const ContactRecord> records,
                                                                 std::span<const Impact> impacts,
                                                                 const track::Track& track, bool parallel,
                                                                 std::size_t tick);
  [[nodiscard]] Result<bool> break_entity(BreakContext& context, std::size_t breakable, const Vec4& velocity,
                                          float impulse);
  [[nodiscard]] Result<void> follow_links(BreakContext& context, std::size_t breakable, bool cascade);
  [[nodiscard]] Result<void> make_joint(BreakContext& context, std::size_t breakable, std::size_t joint);

  // The parts in the order every pass walks them: pieces with shapes, then the loose entries.
  struct Part {
    const PieceSpec* description = nullptr;
    std::size_t body = 0;
    std::uint32_t collider = 0;
    DepthMemo::Key key{};
  };
  std::vector<Part> parts() const;
  // The same parts into a kept list.
  void parts_into(std::vector<Part>& out) const;

 private:
  PropContactRooms contact_rooms_;

  void grow_capacities(World& world) const;
  void release(World& world, PropJoint& joint) const;
};

struct PropContactRooms::DepthRooms {
  // A part waiting for its road depth.
  struct Slot {
    std::size_t part = 0;
    quor_world::Mat4 pose{};
    bool resting = false;
    std::optional<std::pair<float, float>> result;
  };
  std::vector<PropWorld::Part> parts;
  std::vector<Slot> slots;
  std::vector<std::size_t> work;
  std::vector<RoadDepth> found;
  std::vector<quor_world::candidate_grid::Reuse> casts;  // the casts' candidates, one list a run of casts
  std::shared_ptr<const std::vector<track::Chunk>> casts_on;  // the track (its chunks) they were found on
};

struct PropWorld::SharedMemo {
  std::mutex mutex;
  DepthMemo memo;
};

// Spreads the pieces of one break without a random generator: a direction hashed from the
// piece's position and the speed, keeping a fraction of the impact velocity.
Vec4 explosion_velocity(const std::array<float, 3>& position, const Vec4& velocity);

// Adds a body at the tail of the world's current body chain, with its per-body records; the new
// body's index and its collider number.
[[nodiscard]] Result<std::pair<std::size_t, std::uint32_t>> append(World& world, std::vector<Collider>& colliders,
                                                                   BodyRecord body,
                                                                   const quor_world::grouped_physical_frame::EffectiveMass& state);

}  // namespace quor_tools::dynamic_props
