#include "quor_tools/track/dynamic_props/contacts.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <span>
#include <thread>
#include <vector>

#include "quor_fixtures/collision/car_collision.hpp"
#include "quor_fixtures/container/binxml_writer.hpp"
#include "quor_tools/geometry/body_geometry.hpp"
#include "quor_tools/runtime/parallel.hpp"
#include "quor_tools/testing/props.hpp"
#include "quor_tools/track/dynamic_props/prop_world.hpp"
#include "quor_world/step/grouped_physical_frame.hpp"
#include "quor_world/testing/collision_test_util.hpp"
#include "quor_world/testing/world_test_util.hpp"

namespace quor_tools::dynamic_props {
namespace {

namespace t = quor_tools::test;
namespace record = quor_world::contact_record;
using quor_world::word_record::get;

ContactSettings settings() { return t::contact_settings(); }

// Pieces of breakables in one world, spawned at rest.
struct Scene {
  World world = quor_world::test::world_of({}, 256);
  std::vector<Collider> colliders = std::vector<Collider>(8);  // the track's parts come first
  PropWorld props;
  track::Track track = t::flat_track(-32, -32, 64, 1, 0.0f);
  t::PlainSurfaces surfaces;

  explicit Scene(Catalog catalog) : props(PropWorld::make(std::move(catalog))) {
    for (std::size_t b = 0; b < props.catalog->breakables.size(); ++b) {
      for (std::size_t k = 0; k < props.catalog->breakables[b].pieces.size(); ++k) {
        EXPECT_TRUE(props.spawn(world, colliders, b, k, {}));
      }
    }
  }

  Result<std::vector<ContactRecord>> contacts(std::span<const CarHull> cars = {}, std::size_t capacity = 1000,
                                              bool parallel = false) const {
    std::vector<ContactRecord> out;
    if (auto r = props.contacts(track, surfaces, world.groups.bodies, cars, settings(), capacity, parallel, out); !r) {
      return std::unexpected(r.error());
    }
    return out;
  }

  void join(std::size_t a, std::optional<std::size_t> b, bool exclude_connected = false) {
    props.joints.push_back({b, 0, 0, 0, a, exclude_connected, false});
  }
};

// Records between two piece bodies (links a + 1 and b + 1, either way round).
std::size_t between(const std::vector<ContactRecord>& records, std::size_t a, std::size_t b) {
  std::size_t n = 0;
  for (const auto& r : records) {
    const auto x = r[record::body_a];
    const auto y = r[record::body_b];
    if ((x == a + 1 && y == b + 1) || (x == b + 1 && y == a + 1)) ++n;
  }
  return n;
}

// Unit boxes well above the ground, at the given x positions (z = 0).
Catalog boxes_at(std::initializer_list<float> xs, std::size_t breakables = 1) {
  Catalog c;
  std::vector<PieceSpec> pieces;
  for (const float x : xs) pieces.push_back(t::box_piece({1, 1, 1}, {x, 10, 0}));
  if (breakables == 1) {
    c.breakables.push_back(t::breakable("stack", {}, {}, std::move(pieces)));
  } else {
    for (auto& p : pieces) c.breakables.push_back(t::breakable("stack", {}, {}, {std::move(p)}));
  }
  return c;
}

TEST(BodyContacts, CapacityAndLimitAreRefusedFirst) {
  const track::Track track = t::flat_track(-32, -32, 64, 1, 0.0f);
  const t::PlainSurfaces surfaces;
  // A pose that any work would refuse: the bound is reported before it is looked at.
  quor_world::Pose bad = quor_world::Pose::identity();
  bad[3].y = std::numeric_limits<float>::quiet_NaN();
  const auto hull = quor_world::convex_distance::Hull::sphere(0.5f);
  EXPECT_EQ(track.body_contacts_cached(hull, bad, settings(), 8, 10001, surfaces).error(),
            "body world contact capacity exceeds bound");
  EXPECT_EQ(track.body_contacts_cached(hull, bad, settings(), 17, 100, surfaces).error(),
            "body world contact capacity exceeds bound");
  EXPECT_EQ(surfaces.asked, 0u);
  EXPECT_NE(track.body_contacts_cached(hull, bad, settings(), 16, 10000, surfaces).error(),
            "body world contact capacity exceeds bound");
}

TEST(BodyContacts, ChunkWithSeventeenMaterialCodesFailsTheQuery) {
  const auto hull = quor_world::convex_distance::Hull::sphere(0.1f);
  const t::PlainSurfaces surfaces;
  for (const std::size_t codes : {16u, 17u}) {
    const auto track = track::Track::read(
        quor_fixtures::track_archive::write(quor_fixtures::track_archive::flat(-8, -8, 16, 1, 8, 0.0f, t::asphalt)));
    ASSERT_TRUE(track) << track.error();
    // The archive reader refuses trees of more than 16 codes, so the chunk is given them here;
    // the query guards its masks all the same.
    const_cast<track::Chunk&>(track->chunks()[0]).materials.resize(codes, t::asphalt);
    // Inside the chunk's bounds, clear of its triangles: no contact either way.
    const auto found = track->body_contacts_cached(hull, quor_world::test::translation(-4, 0.3f, -4), settings(), 8,
                                                   100, surfaces);
    if (codes == 16) {
      ASSERT_TRUE(found) << found.error();
      EXPECT_TRUE(found->empty());
    } else {
      EXPECT_EQ(found.error(), "packed body material count exceeds bound");
    }
  }
}

TEST(BodyContacts, PropsThenChunksWithTheirParts) {
  track::Track track = t::flat_track(-8, -8, 16, 1, 0.0f);
  track.attach_props(std::make_shared<const std::vector<entity_geometry::PropBox>>(
      std::vector{t::prop_box({9, 0.5f, 9}, {0.5f, 0.5f, 0.5f}), t::prop_box({-4, 0.5f, -4}, {0.5f, 0.5f, 0.5f})}));
  const t::PlainSurfaces surfaces;
  // A sphere on the ground that sinks into the second prop box.
  const auto found = track.body_contacts_cached(quor_world::convex_distance::Hull::sphere(0.3f),
                                                quor_world::test::translation(-3.3f, 0.25f, -4), settings(), 8, 100,
                                                surfaces);
  ASSERT_TRUE(found) << found.error();
  ASSERT_GE(found->size(), 2u);
  EXPECT_EQ(found->front().prop, std::optional<std::size_t>(1));
  EXPECT_EQ(found->front().part, 5u);  // after the four chunks; there is no boundary
  EXPECT_EQ(found->front().threshold, std::numeric_limits<float>::max());
  EXPECT_FALSE(found->back().prop);
  EXPECT_EQ(found->back().part, 1u);  // the first chunk
  EXPECT_GT(surfaces.asked, 0u);
}

// The track lends each query a room of its own: queries from several threads at once, through
// either form, answer as one query alone does, and copies of the track share the rooms.
TEST(BodyContacts, QueriesOnSeveralThreadsAnswerAsOneAlone) {
  track::Track track = t::flat_track(-8, -8, 16, 1, 0.0f);
  track.attach_props(std::make_shared<const std::vector<entity_geometry::PropBox>>(
      std::vector{t::prop_box({-4, 0.5f, -4}, {0.5f, 0.5f, 0.5f})}));
  const t::PlainSurfaces surfaces;
  const auto cube = quor_world::test::box_hull_mesh(0.4f, 0.2f, 0.6f);
  const auto hull = quor_world::convex_distance::Hull::of_mesh(cube);
  std::vector<quor_world::Pose> poses;
  for (int k = 0; k < 12; ++k) {
    poses.push_back(quor_world::test::translation(-6.0f + static_cast<float>(k), 0.15f + 0.01f * static_cast<float>(k % 4),
                                                  -4.2f + 0.7f * static_cast<float>(k % 3)));
  }
  const auto same = [](std::span<const track::BodyContact> a, std::span<const track::BodyContact> b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
      if (a[i].prop != b[i].prop || a[i].part != b[i].part || !bits_equal(a[i].contact.point, b[i].contact.point) ||
          !bits_equal(a[i].contact.normal, b[i].contact.normal) ||
          quor_world::bits(a[i].contact.depth) != quor_world::bits(b[i].contact.depth)) {
        return false;
      }
    }
    return true;
  };
  std::vector<std::vector<track::BodyContact>> alone;
  std::size_t touching = 0;
  for (const auto& pose : poses) {
    auto found = track.body_contacts_cached(hull, pose, settings(), 8, 100, surfaces);
    ASSERT_TRUE(found) << found.error();
    touching += found->empty() ? 0 : 1;
    alone.push_back(std::move(*found));
  }
  EXPECT_GT(touching, 6u);

  const track::Track copy = track;
  std::atomic<int> mismatches{0};
  std::vector<std::thread> threads;
  for (int w = 0; w < 4; ++w) {
    threads.emplace_back([&, w] {
      const track::Track& mine = w % 2 == 0 ? track : copy;
      for (int round = 0; round < 50; ++round) {
        for (std::size_t k = 0; k < poses.size(); ++k) {
          if ((round + w) % 2 == 0) {
            const auto found = mine.body_contacts_cached(hull, poses[k], settings(), 8, 100, surfaces);
            if (!found || !same(*found, alone[k])) ++mismatches;
          } else {
            bool seen = false;
            const auto done = mine.body_contacts_with(hull, poses[k], settings(), 8, 100, surfaces, nullptr,
                                                      [&](std::span<const track::BodyContact> found) {
                                                        seen = true;
                                                        if (!same(found, alone[k])) ++mismatches;
                                                      });
            if (!done || !seen) ++mismatches;
          }
        }
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(mismatches.load(), 0);
}

TEST(ConvexContacts, UnitCubesOverlappingByATenth) {
  const PieceSpec cube = t::box_piece({1, 1, 1}, {0, 0, 0});
  const Convex below = Convex::of(cube.shapes[0], quor_world::test::translation(0, 0, 0));
  const Convex above = Convex::of(cube.shapes[0], quor_world::test::translation(0, 0.9f, 0));
  for (const std::size_t most : {2u, 4u, 8u}) {
    const auto contacts = convex_contacts(above, below, most, 0.01f);
    // Four corners of each cube lie inside the other's faces.
    ASSERT_EQ(contacts.size(), most) << most;
    for (const auto& c : contacts) {
      EXPECT_NEAR(c.normal.y, 1.0f, 1e-6f);  // from the lower cube to the upper one
      EXPECT_NEAR(c.depth, 0.11f, 1e-5f);
      EXPECT_EQ(c.point.w, 1.0f);
    }
  }
  EXPECT_EQ(convex_contacts(above, below, 16, 0.01f).size(), 8u);
  // Apart by more than the margin: nothing.
  const Convex far = Convex::of(cube.shapes[0], quor_world::test::translation(0, 1.1f, 0));
  EXPECT_TRUE(convex_contacts(far, below, 4, 0.01f).empty());
}

TEST(PropContacts, JointedPiecesDoNotCollideUntilReleased) {
  Scene scene(boxes_at({0.0f, 0.9f}));
  scene.join(0, 1);
  auto held = scene.contacts();
  ASSERT_TRUE(held) << held.error();
  EXPECT_EQ(between(*held, 0, 1), 0u);
  scene.props.joints[0].released = true;
  auto free = scene.contacts();
  ASSERT_TRUE(free) << free.error();
  EXPECT_GT(between(*free, 0, 1), 0u);
  for (const auto& r : *free) {
    EXPECT_EQ(get(r, record::limit), std::numeric_limits<float>::max());
    EXPECT_EQ(get(r, record::tag), 1);
  }
}

TEST(PropContacts, ExcludeConnectedReachesThroughJoints) {
  // Pieces 0 - 1 - 2 of one breakable joined in a chain, 0 and 2 overlapping; piece 3 of another
  // breakable overlaps piece 0 too.
  Catalog c = boxes_at({0.0f, 5.0f, 0.9f});
  c.breakables.push_back(t::breakable("other", {}, {}, {t::box_piece({1, 1, 1}, {-0.9f, 10, 0})}));
  Scene scene(std::move(c));
  scene.join(0, 1, true);
  scene.join(1, 2, false);
  auto found = scene.contacts();
  ASSERT_TRUE(found) << found.error();
  EXPECT_EQ(between(*found, 0, 2), 0u);
  EXPECT_GT(between(*found, 0, 3), 0u);
  // Released in the middle, the chain no longer connects them.
  scene.props.joints[1].released = true;
  found = scene.contacts();
  ASSERT_TRUE(found) << found.error();
  EXPECT_GT(between(*found, 0, 2), 0u);
}

TEST(PropContacts, SleepingPiecesAreNotTestedWithEachOther) {
  Scene scene(boxes_at({0.0f, 0.9f}, 2));
  quor_world::grouped_physical_frame::sleep_body(scene.world.groups, 0);
  quor_world::grouped_physical_frame::sleep_body(scene.world.groups, 1);
  auto both = scene.contacts();
  ASSERT_TRUE(both) << both.error();
  EXPECT_TRUE(both->empty());

  Scene one(boxes_at({0.0f, 0.9f}, 2));
  quor_world::grouped_physical_frame::sleep_body(one.world.groups, 0);
  auto found = one.contacts();
  ASSERT_TRUE(found) << found.error();
  EXPECT_GT(between(*found, 0, 1), 0u);
}

TEST(PropContacts, PairNormalsPushTheFirstBodyAwayFromTheSecond) {
  // Two pieces of different breakables in the air, overlapping sideways by a tenth: whichever
  // routine makes their contacts, the normal points from the record's second body to its first.
  struct Case {
    const char* name;
    bool round_first;
    bool round_second;
  };
  for (const Case& c : {Case{"box, box", false, false}, Case{"box, cylinder", false, true},
                        Case{"cylinder, box", true, false}, Case{"cylinder, cylinder", true, true}}) {
    SCOPED_TRACE(c.name);
    const auto piece = [](bool round, float x) {
      return round ? t::cylinder_piece(0.5f, 1.0f, {x, 10, 0}) : t::box_piece({1, 1, 1}, {x, 10, 0});
    };
    Catalog catalog;
    catalog.breakables.push_back(t::breakable("first", {}, {}, {piece(c.round_first, 0.0f)}));
    catalog.breakables.push_back(t::breakable("second", {}, {}, {piece(c.round_second, 0.9f)}));
    Scene scene(std::move(catalog));
    auto found = scene.contacts();
    ASSERT_TRUE(found) << found.error();
    ASSERT_GT(between(*found, 0, 1), 0u);
    for (const auto& r : *found) {
      const std::uint32_t a = r[record::body_a];
      const std::uint32_t b = r[record::body_b];
      if (a == 0 || b == 0) continue;
      const quor_world::Vec4 n = get(r, record::normal) * (r[record::feature] == 1 ? -1.0f : 1.0f);
      const float from_b_to_a = (a == 1 ? -1.0f : 1.0f) * n.x;  // body 1 sits at x = 0, body 2 at 0.9
      EXPECT_GT(from_b_to_a, 0.5f);
    }
  }
}

// A car whose collision body is one box 2 m wide, 1 m high and 4 m long, its floor at y = 0.
auto box_car() {
  return body_geometry::BodyGeometry::read_lifted(
      quor_fixtures::binxml::write(
          quor_fixtures::car_collision::document(quor_fixtures::car_collision::box(1.0f, 0.5f, 2.0f, {0, 0.5f, 0}))),
      quor_fixtures::car_collision::cd01(), {}, 0, 0.0f);
}

TEST(PropContacts, PiecesOnTheTrackAndAgainstACar) {
  Catalog c;
  c.breakables.push_back(t::breakable("cone", {}, {}, {t::box_piece({0.4f, 0.6f, 0.4f}, {0, 0.29f, 0})}));
  Scene scene(std::move(c));
  const auto car = box_car();
  ASSERT_TRUE(car) << car.error().text();
  // The car's box reaches 1 m either side of x = 1.15: it overlaps the cone by 5 cm.
  scene.world.groups.bodies.push_back(quor_world::test::box_record({{1.15f, 0, 0, 1}}, 1));
  const CarHull hull{&*car, 1, 1};
  const auto found = scene.contacts(std::span(&hull, 1));
  ASSERT_TRUE(found) << found.error();
  std::size_t ground = 0;
  std::size_t with_car = 0;
  for (const auto& r : *found) {
    if (get(r, record::fixed) == 1) {
      ++ground;
      EXPECT_EQ(r[record::body_a], 1u);
      EXPECT_EQ(r[record::shape_a], scene.props.pieces[0].collider);
      EXPECT_GE(r[record::shape_b], 2u);  // a chunk's part number + 1
    } else {
      ++with_car;
      EXPECT_EQ(r[record::body_a], 2u);  // the car first
      EXPECT_EQ(r[record::body_b], 1u);
      EXPECT_EQ(r[record::shape_a], 1u);
    }
  }
  EXPECT_GT(ground, 0u);
  EXPECT_GT(with_car, 0u);

  const CarHull missing{&*car, 7, 1};
  EXPECT_EQ(scene.contacts(std::span(&missing, 1)).error(), "missing car body");
  Scene empty(boxes_at({0.0f}));
  empty.world.groups.bodies.clear();
  EXPECT_EQ(empty.contacts().error(), "missing prop piece body");
}

// A cone and four crates in a row beside it, each a box piece.
Catalog cone_and_four_crates() {
  Catalog c;
  c.breakables.push_back(t::breakable("cone", {}, {}, {t::box_piece({0.4f, 0.6f, 0.4f}, {0, 0.29f, 0})}));
  for (int i = 0; i < 4; ++i) {
    c.breakables.push_back(
        t::breakable("crate", {}, {}, {t::box_piece({0.5f, 0.5f, 0.5f}, {0.45f * static_cast<float>(i) - 2.0f, 0.24f, 0})}));
  }
  return c;
}

// A prop world keeps its contacts' lists from call to call; a copy starts with none. Queried
// again and again, with the pieces moved, fewer of them, a failing query and a smaller capacity in
// between, the kept world answers each time as a fresh copy of itself does, to the bit.
TEST(PropContacts, AWorldThatKeptItsListsAnswersAsAFreshCopy) {
  Scene scene(cone_and_four_crates());
  const auto car = box_car();
  ASSERT_TRUE(car) << car.error().text();
  const std::size_t car_body = scene.world.groups.bodies.size();
  scene.world.groups.bodies.push_back(quor_world::test::box_record({{1.15f, 0, 0, 1}}, 1));
  const CarHull hull{&*car, car_body, 1};
  const CarHull missing{&*car, car_body + 5, 1};

  const auto fresh = [&](std::span<const CarHull> cars, std::size_t capacity) {
    const PropWorld copy = scene.props;
    std::vector<ContactRecord> out;
    auto r = copy.contacts(scene.track, scene.surfaces, scene.world.groups.bodies, cars, settings(), capacity, false, out);
    return r ? Result<std::vector<ContactRecord>>(std::move(out)) : std::unexpected(r.error());
  };
  const auto same = [&](std::span<const CarHull> cars, std::size_t capacity) {
    const auto kept = scene.contacts(cars, capacity);
    const auto copied = fresh(cars, capacity);
    ASSERT_EQ(kept.has_value(), copied.has_value());
    if (!kept) {
      EXPECT_EQ(kept.error(), copied.error());
      return;
    }
    EXPECT_EQ(*kept, *copied);
  };
  const auto moved = [&](std::size_t piece, float dx) {
    auto& body = scene.world.groups.bodies[scene.props.pieces[piece].body];
    auto pose = quor_world::word_record::get(body, quor_world::body_record::published_pose);
    pose[3].x += dx;
    quor_world::word_record::set(body, quor_world::body_record::published_pose, pose);
  };
  const std::span<const CarHull> with_car(&hull, 1);
  const auto first = scene.contacts(with_car, 1000);
  ASSERT_TRUE(first) << first.error();
  ASSERT_GT(first->size(), 5u);
  same(with_car, 1000);
  same({}, 1000);
  same(std::span(&missing, 1), 1000);
  same(with_car, 3);
  moved(2, 0.2f);
  moved(0, -0.1f);
  same(with_car, 1000);
  scene.props.pieces.resize(2);
  same(with_car, 1000);
  same({}, 2);
}

TEST(PropContacts, CapacityStopsTheRecords) {
  Scene scene(boxes_at({0.0f, 0.9f, 1.8f}, 3));
  auto all = scene.contacts();
  ASSERT_TRUE(all) << all.error();
  ASSERT_GT(all->size(), 3u);
  auto three = scene.contacts({}, 3);
  ASSERT_TRUE(three) << three.error();
  ASSERT_EQ(three->size(), 3u);
  for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ((*three)[i], (*all)[i]);

  // Appended to a list that holds records already: those stay in front as they were, and the
  // capacity counts only the records appended.
  std::vector<ContactRecord> held(2);
  held[0][7] = 0xA1u;
  held[1][7] = 0xA2u;
  for (std::size_t capacity = 0; capacity <= all->size() + 1; ++capacity) {
    SCOPED_TRACE(capacity);
    std::vector<ContactRecord> out = held;
    ASSERT_TRUE(scene.props.contacts(scene.track, scene.surfaces, scene.world.groups.bodies, {}, settings(), capacity,
                                     false, out));
    const std::size_t added = std::min(capacity, all->size());
    ASSERT_EQ(out.size(), 2 + added);
    EXPECT_TRUE(std::equal(held.begin(), held.end(), out.begin()));
    EXPECT_TRUE(std::equal(out.begin() + 2, out.end(), all->begin()));
  }
}

// The room a race's props take when they are enabled: every piece of the catalog, the loose parts
// the cars may lose, their largest meshes and the records a shape keeps. A world given it, and a
// copy of that world (which takes the same room as its lists are made), answer as one without.
TEST(PropContacts, AWorldGivenItsRoomAnswersAsOneWithout) {
  Scene scene(cone_and_four_crates());
  const auto car = box_car();
  ASSERT_TRUE(car) << car.error().text();
  const std::size_t car_body = scene.world.groups.bodies.size();
  scene.world.groups.bodies.push_back(quor_world::test::box_record({{1.15f, 0, 0, 1}}, 1));
  const CarHull hull{&*car, car_body, 1};

  // Five boxes (8 vertices and 12 triangles each) and two loose parts of a larger mesh.
  const RoomBounds bounds = scene.props.room_bounds(1, 256, 2, 44, 24);
  EXPECT_EQ(bounds.pieces, 5u);
  EXPECT_EQ(bounds.loose, 2u);
  EXPECT_EQ(bounds.parts, 7u);
  EXPECT_EQ(bounds.shapes, 7u);
  EXPECT_EQ(bounds.cars, 1u);
  EXPECT_EQ(bounds.triangles, 44u);
  EXPECT_EQ(bounds.vertices, 24u);
  EXPECT_EQ(bounds.joints, 0u);
  // The track's, one pair's for each of the six other shapes and the car's.
  EXPECT_EQ(bounds.records, 8u + 4u * 6u + 8u);
  EXPECT_GE(bounds.runs, 1u);
  EXPECT_EQ(scene.props.room_bounds(1, 256, 0, 0, 0).triangles, 12u);
  // A crowd of shapes shares the room of twice the world's contact pool.
  EXPECT_EQ(scene.props.room_bounds(1, 0, 200, 12, 8).records, std::max<std::size_t>(2 * (12 * 205) / 205, 8 + 8 + 16));

  PropWorld with = scene.props;
  EXPECT_FALSE(with.kept_room());
  with.keep_room(bounds);
  ASSERT_TRUE(with.kept_room());
  EXPECT_EQ(*with.kept_room(), bounds);
  EXPECT_GE(with.loose.capacity(), 2u);
  const PropWorld copy = with;
  ASSERT_TRUE(copy.kept_room());
  EXPECT_EQ(*copy.kept_room(), bounds);
  const auto of = [&](const PropWorld& world, std::span<const CarHull> cars, std::size_t capacity) {
    std::vector<ContactRecord> out;
    auto r = world.contacts(scene.track, scene.surfaces, scene.world.groups.bodies, cars, settings(), capacity, false, out);
    return r ? Result<std::vector<ContactRecord>>(std::move(out)) : std::unexpected(r.error());
  };
  const std::span<const CarHull> with_car(&hull, 1);
  for (const std::size_t capacity : {std::size_t{1000}, std::size_t{3}}) {
    const auto plain = scene.contacts(with_car, capacity);
    ASSERT_TRUE(plain) << plain.error();
    const auto roomy = of(with, with_car, capacity);
    const auto copied = of(copy, with_car, capacity);
    ASSERT_TRUE(roomy && copied);
    EXPECT_EQ(*roomy, *plain);
    EXPECT_EQ(*copied, *plain);
  }
  EXPECT_GT(scene.contacts(with_car, 1000)->size(), 5u);
  EXPECT_EQ(with.road_depths(scene.track, scene.world.groups.bodies),
            scene.props.road_depths(scene.track, scene.world.groups.bodies));
}

// Eight shapes touching the ground and each other: the pool's records are the sequential ones.
TEST(PropContacts, ThePoolGivesTheSequentialRecords) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        ::setenv("QUOR_THREADS", "4", 1);
        Catalog c;
        for (int i = 0; i < 8; ++i) {
          const float x = 0.45f * static_cast<float>(i % 4);
          const float z = i < 4 ? 0.0f : 0.45f;
          c.breakables.push_back(t::breakable("crate", {}, {}, {t::box_piece({0.5f, 0.5f, 0.5f}, {x, 0.24f, z})}));
        }
        Scene scene(std::move(c));
        EXPECT_GE(parallel::workers(), 2u);
        const auto sequential = scene.contacts({}, 1000, false);
        const auto pooled = scene.contacts({}, 1000, true);
        EXPECT_TRUE(sequential && pooled);
        if (sequential && pooled) {
          EXPECT_GT(sequential->size(), 8u);
          EXPECT_EQ(*pooled, *sequential);
          // Appended behind records already in the list, the pooled records are the same.
          std::vector<ContactRecord> out(1);
          out[0][7] = 0xA1u;
          EXPECT_TRUE(scene.props.contacts(scene.track, scene.surfaces, scene.world.groups.bodies, {}, settings(), 1000,
                                           true, out));
          EXPECT_EQ(out.size(), 1 + sequential->size());
          EXPECT_EQ(out[0][7], 0xA1u);
          EXPECT_TRUE(std::equal(out.begin() + 1, out.end(), sequential->begin(), sequential->end()));
        }
        std::exit(::testing::Test::HasFailure() ? 1 : 0);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace quor_tools::dynamic_props
