#include "quor_tools/geometry/body_geometry.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <memory>

#include "quor_fixtures/container/binxml_writer.hpp"
#include "quor_fixtures/collision/car_collision.hpp"
#include "quor_tools/testing/props.hpp"
#include "quor_world/deformation/deformation_grid.hpp"
#include "quor_world/deformation/deformation_publication.hpp"
#include "quor_world/testing/lattice_fixture.hpp"
#include "quor_world/vehicle/image/image_fields.hpp"

namespace quor_tools::body_geometry {
namespace {

namespace fixture = quor_fixtures::car_collision;
using quor_world::Vec4;

std::vector<std::uint8_t> car(float clearance_below = 0.0f, std::optional<std::string> clearance = std::nullopt) {
  // A box 2 wide, 1 high and 4 long whose floor lies at y = clearance_below.
  auto body = fixture::box(1.0f, 0.5f, 2.0f, {0.0f, clearance_below + 0.5f, 0.0f});
  body.ground_clearance = std::move(clearance);
  return quor_fixtures::binxml::write(fixture::document(body));
}

std::string message_of(const std::expected<BodyGeometry, GeometryError>& g) {
  EXPECT_FALSE(g.has_value());
  return g ? std::string() : g.error().message();
}

// A body record at rest at the origin: identity physical pose and tensors, no centre offset.
std::vector<std::uint32_t> body_at(float x, float y, float z) {
  std::vector<std::uint32_t> words(265, 0);
  quor_world::Pose p = quor_world::Pose::identity();
  p[3] = {x, y, z, 1.0f};
  quor_world::store_mat(words, 100, p);
  quor_world::store_mat(words, 36, quor_world::Mat4::identity());
  quor_world::store_mat(words, 84, quor_world::Mat4::identity());
  return words;
}

TEST(BodyGeometry, Cd01Framing) {
  const auto xml = car();
  auto cd01 = fixture::cd01();
  ASSERT_EQ(cd01.size(), 712u);
  EXPECT_TRUE(BodyGeometry::read_lifted(xml, cd01, {}, 0, 0.0f).has_value());
  constexpr std::string_view kFraming = "invalid source body geometry framing";
  auto shorter = cd01;
  shorter.pop_back();
  EXPECT_EQ(message_of(BodyGeometry::read_lifted(xml, shorter, {}, 0, 0.0f)), kFraming);
  auto longer = cd01;
  longer.push_back(0);
  EXPECT_EQ(message_of(BodyGeometry::read_lifted(xml, longer, {}, 0, 0.0f)), kFraming);
  for (const std::size_t at : {0u, 3u, 4u, 5u, 7u}) {
    auto changed = cd01;
    changed[at] ^= 0x01;
    EXPECT_EQ(message_of(BodyGeometry::read_lifted(xml, changed, {}, 0, 0.0f)), kFraming) << at;
  }
  const std::vector<std::uint8_t> huge(max_document_bytes + 1, 0);
  EXPECT_EQ(message_of(BodyGeometry::read_lifted(huge, cd01, {}, 0, 0.0f)), kFraming);
  // A direction of length 2 fails the direction table.
  auto stretched = cd01;
  const float two = 2.0f;
  std::memcpy(stretched.data() + 8 + 16 * 5, &two, 4);
  EXPECT_EQ(message_of(BodyGeometry::read_lifted(xml, stretched, {}, 0, 0.0f)), "invalid source body sampling directions");
}

TEST(BodyGeometry, ReaderErrorsPassOn) {
  const auto cd01 = fixture::cd01();
  const std::vector<std::uint8_t> not_xml{1, 2, 3};
  const auto g = BodyGeometry::read_lifted(not_xml, cd01, {}, 0, 0.0f);
  ASSERT_FALSE(g.has_value());
  EXPECT_TRUE(std::holds_alternative<quor_formats::Error>(g.error().value));

  fixture::Body many = fixture::box(1, 1, 1);
  for (int i = 0; i < 73; ++i) many.points.push_back({0.0f, 0.0f, 0.0f});
  EXPECT_EQ(message_of(BodyGeometry::read_lifted(quor_fixtures::binxml::write(fixture::document(many)), cd01, {}, 0,
                                                 0.0f)),
            "car collision point limit exceeded");
}

TEST(BodyGeometry, LiftRule) {
  const auto cd01 = fixture::cd01();
  const auto lowest_and_highest = [](const BodyGeometry& g) {
    float lo = 1e9f, hi = -1e9f;
    for (const Vec4& p : g.source_points) {
      lo = std::min(lo, p.y);
      hi = std::max(hi, p.y);
    }
    return std::pair{lo, hi};
  };
  // Mode 0: the file's points.
  const auto plain = BodyGeometry::read_lifted(car(0.0f, "0.2"), cd01, {}, 0, 0.5f);
  ASSERT_TRUE(plain.has_value()) << plain.error().text();
  EXPECT_EQ(lowest_and_highest(*plain), (std::pair{0.0f, 1.0f}));
  EXPECT_EQ(plain->heights, (std::array<float, 2>{0.0f, 1.0f}));
  EXPECT_EQ(plain->local_pose[3].y, 0.5f);
  // Mode 1 with a low reference: the floor rises by exactly the clearance, the roof stays.
  const auto by_clearance = BodyGeometry::read_lifted(car(0.0f, "0.25"), cd01, {}, 1, -1.0f);
  ASSERT_TRUE(by_clearance.has_value()) << by_clearance.error().text();
  EXPECT_EQ(lowest_and_highest(*by_clearance), (std::pair{0.25f, 1.0f}));
  // The height pair and the local pose stay those of the file.
  EXPECT_EQ(by_clearance->heights, (std::array<float, 2>{0.0f, 1.0f}));
  // Mode 1 with a high reference: the floor goes to reference + 0.176.
  const auto by_reference = BodyGeometry::read_lifted(car(0.0f, "0.25"), cd01, {}, 1, 0.5f);
  ASSERT_TRUE(by_reference.has_value());
  EXPECT_NEAR(lowest_and_highest(*by_reference).first, 0.676f, 1e-6f);
  EXPECT_EQ(lowest_and_highest(*by_reference).second, 1.0f);
  // Without the attribute the clearance is 0.17.
  const auto by_default = BodyGeometry::read_lifted(car(0.0f), cd01, {}, 1, -1.0f);
  ASSERT_TRUE(by_default.has_value());
  EXPECT_NEAR(lowest_and_highest(*by_default).first, 0.17f, 1e-6f);
  // A clearance that cannot be read fails the lifted read only.
  EXPECT_EQ(message_of(BodyGeometry::read_lifted(car(0.0f, "x"), cd01, {}, 1, 0.0f)),
            "invalid collision ground clearance");
  EXPECT_TRUE(BodyGeometry::read_lifted(car(0.0f, "x"), cd01, {}, 2, 0.0f).has_value());
}

TEST(BodyGeometry, FloorLiftValues) {
  const auto lift = FloorLift::make(1.0f, 3.0f, 0.5f, 0.0f);
  ASSERT_TRUE(lift.has_value());
  EXPECT_EQ(lift->height, 2.0f);
  EXPECT_EQ(lift->inverse_height, 0.5f);
  EXPECT_EQ(lift->ratio, 0.25f);
  EXPECT_EQ(lift->lift(1.0f), 1.5f);
  EXPECT_EQ(lift->lift(3.0f), 3.0f);
  constexpr std::string_view kInvalid = "invalid collision floor lift";
  const float nan = std::nanf("");
  for (const auto& args : {std::array<float, 4>{1, 1, 0.1f, 0}, std::array<float, 4>{2, 1, 0.1f, 0},
                           std::array<float, 4>{nan, 1, 0.1f, 0}, std::array<float, 4>{0, 1, nan, 0},
                           std::array<float, 4>{0, 1, 0.1f, INFINITY}, std::array<float, 4>{0, 1e-45f, 0.1f, 0}}) {
    const auto made = FloorLift::make(args[0], args[1], args[2], args[3]);
    ASSERT_FALSE(made.has_value());
    EXPECT_EQ(made.error().message(), kInvalid);
  }
}

TEST(BodyGeometry, PoseBoxAndWorldTriangles) {
  const auto g = BodyGeometry::read_lifted(car(0.0f), fixture::cd01(), {0.0f, 0.1f, 0.0f, 0.0f}, 0, 0.0f);
  ASSERT_TRUE(g.has_value()) << g.error().text();
  const auto body = body_at(10.0f, 0.0f, -5.0f);
  const auto pose = g->pose(body);
  ASSERT_TRUE(pose.has_value()) << pose.error().text();
  EXPECT_EQ((*pose)[3].x, 10.0f);
  EXPECT_EQ((*pose)[3].y, 0.6f);
  EXPECT_EQ((*pose)[3].z, -5.0f);
  const auto box = g->car_box(body);
  ASSERT_TRUE(box.has_value()) << box.error().text();
  EXPECT_EQ(box->half_extents.x, 1.0f);
  EXPECT_EQ(box->half_extents.y, 0.5f);
  EXPECT_EQ(box->half_extents.z, 2.0f);
  EXPECT_NEAR(box->centre.x, 10.0f, 1e-6f);
  EXPECT_NEAR(box->centre.z, -5.0f, 1e-6f);
  const auto triangles = g->hull_world_triangles(body);
  ASSERT_TRUE(triangles.has_value()) << triangles.error().text();
  ASSERT_EQ(triangles->size(), 12u);
  for (const auto& t : *triangles) {
    for (const auto& p : t) {
      EXPECT_NEAR(std::abs(p[0] - 10.0f), 1.0f, 1e-5f);
      EXPECT_NEAR(std::abs(p[2] + 5.0f), 2.0f, 1e-5f);
    }
  }
  EXPECT_FALSE(g->pose(std::vector<std::uint32_t>(10, 0)).has_value());
}

// Two triangles of ground at height y under [-5, 5] x [-5, 5], one corner dipping by 0.2 (a
// packed mesh must not be flat in its bounds).
std::vector<WorldHull::Triangle> ground(float y) {
  return {{{{-5, y, -5}, {-5, y, 5}, {5, y, -5}}}, {{{5, y, -5}, {-5, y, 5}, {5, y - 0.2f, 5}}}};
}

TEST(BodyGeometry, ContactsWithAWorldHull) {
  const auto g = BodyGeometry::read_lifted(car(0.0f), fixture::cd01(), {}, 0, 0.0f);
  ASSERT_TRUE(g.has_value()) << g.error().text();
  const auto hull = WorldHull::make(ground(0.05f));
  ASSERT_TRUE(hull.usable());
  EXPECT_EQ(hull.shape.bounds, (std::array<float, 6>{-5, 0.05f - 0.2f, -5, 5, 0.05f, 5}));
  EXPECT_EQ(hull.shape.triangles[1], (quor_world::packed_query::TriangleIndices{3, 4, 5}));
  EXPECT_EQ(hull.shape.leaves.at(0), (std::vector<std::uint16_t>{0, 1}));
  const auto body = body_at(0.0f, 0.0f, 0.0f);
  const auto touching = g->car_contacts_hull(body, hull, 16);
  ASSERT_TRUE(touching.has_value()) << touching.error().text();
  EXPECT_FALSE(touching->empty());
  EXPECT_TRUE(g->car_contacts_hull(body, hull, 0)->empty());
  // Raised clear of the ground: the bounds are apart.
  EXPECT_TRUE(g->car_contacts_hull(body_at(0.0f, 3.0f, 0.0f), hull, 16)->empty());
  // Too many triangles: only the bounds are kept, and nothing touches.
  std::vector<WorldHull::Triangle> many(4097, ground(0.05f)[0]);
  const auto oversized = WorldHull::make(many);
  EXPECT_FALSE(oversized.usable());
  EXPECT_TRUE(oversized.shape.triangles.empty());
  EXPECT_TRUE(g->car_contacts_hull(body, oversized, 16)->empty());
  EXPECT_FALSE(WorldHull::make({}).usable());

  // Into one kept room, each answer is the copying form's to the bit, whatever the room held.
  quor_world::packed_contacts::Room room;
  const std::array<std::pair<float, std::uint64_t>, 5> asks{{{0.0f, 16}, {3.0f, 16}, {0.0f, 2}, {0.0f, 0}, {0.01f, 16}}};
  for (const auto& [y, most] : asks) {
    const auto placed = g->placed(body_at(0.0f, y, 0.0f));
    ASSERT_TRUE(placed.has_value());
    const auto copied = g->car_contacts_hull_at(*placed, hull, most);
    ASSERT_TRUE(copied.has_value());
    ASSERT_TRUE(g->car_contacts_hull_into(*placed, hull, most, room).has_value());
    ASSERT_EQ(room.contacts.size(), copied->size()) << y << " " << most;
    for (std::size_t i = 0; i < copied->size(); ++i) {
      const auto& a = room.contacts[i];
      const auto& b = (*copied)[i];
      EXPECT_TRUE(quor_world::bits_equal(a.point, b.point) && quor_world::bits_equal(a.normal, b.normal) &&
                  quor_world::bits(a.depth) == quor_world::bits(b.depth) && a.reversed == b.reversed)
          << y << " " << most << " " << i;
    }
  }
  ASSERT_TRUE(g->car_contacts_hull_into(*g->placed(body), oversized, 16, room).has_value());
  EXPECT_TRUE(room.contacts.empty());
}

// A hull built again in its own buffers is the hull `make` builds, whatever it held before: more
// triangles, fewer, none, too many.
TEST(BodyGeometry, AWorldHullRebuiltInItsBuffersIsTheOneMadeAfresh) {
  std::vector<WorldHull::Triangle> three = ground(0.05f);
  three.push_back({{{0, 1, 0}, {1, 1, 0}, {0, 1, 1}}});
  const std::vector<std::vector<WorldHull::Triangle>> sets{
      ground(0.05f), three, ground(-1.0f), {}, std::vector<WorldHull::Triangle>(4097, ground(0.05f)[0]), three};
  WorldHull kept;
  for (std::size_t k = 0; k < sets.size(); ++k) {
    SCOPED_TRACE(k);
    kept.rebuild(sets[k]);
    const WorldHull fresh = WorldHull::make(sets[k]);
    EXPECT_EQ(kept.shape.vertices, fresh.shape.vertices);
    EXPECT_EQ(kept.shape.triangles, fresh.shape.triangles);
    EXPECT_EQ(kept.shape.nodes, fresh.shape.nodes);
    EXPECT_EQ(kept.shape.leaves, fresh.shape.leaves);
    EXPECT_EQ(kept.shape.bounds, fresh.shape.bounds);
    EXPECT_EQ(kept.codes, fresh.codes);
    ASSERT_EQ(kept.usable(), fresh.usable());
    if (fresh.usable()) {
      EXPECT_EQ(kept.report->reachable, fresh.report->reachable);
      EXPECT_EQ(kept.report->reachable_min, fresh.report->reachable_min);
      EXPECT_EQ(kept.report->reachable_max, fresh.report->reachable_max);
    }
  }
}

// The track contacts written into a kept list are the copying form's to the bit, whatever the
// list held before: with a prop box and the ground, the ground alone, cut by the capacity, none,
// and the refusals, which leave the list empty. So are those found in a room the caller keeps
// from case to case instead of one lent by the track.
TEST(BodyGeometry, TrackContactsIntoAKeptListAreTheCopyingForms) {
  const auto g = BodyGeometry::read_lifted(car(0.0f), fixture::cd01(), {}, 0, 0.0f);
  ASSERT_TRUE(g.has_value());
  track::Track track = test::flat_track(-8, -8, 16, 1, 0.0f);
  track.attach_props(std::make_shared<const std::vector<entity_geometry::PropBox>>(
      std::vector{test::prop_box({-4, 0.5f, -4}, {0.5f, 0.5f, 0.5f})}));
  const test::PlainSurfaces surfaces;
  struct Case {
    std::array<float, 3> at;
    std::size_t owned;
    std::size_t capacity;
    bool refused;
  };
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const std::vector<Case> cases{
      {{-3.0f, -0.02f, -4.0f}, 1, 100, false},  // into the prop box and the ground
      {{2.0f, -0.02f, 2.0f}, 1, 100, false},    // into the ground alone
      {{2.0f, -0.02f, 2.0f}, 1, 2, false},      // the same, two at most
      {{2.0f, 3.0f, 2.0f}, 1, 100, false},      // clear of everything
      {{-3.0f, -0.02f, -4.0f}, 1, 100, false},  // the first again, into a list that held fewer
      {{2.0f, -0.02f, 2.0f}, 2, 100, true},     // not one owned vehicle
      {{nan, -0.02f, 2.0f}, 1, 100, true},      // no pose
  };
  std::vector<TrackContact> kept(3);
  kept[1].prop = 7;
  track::ContactRoom room;
  std::vector<TrackContact> roomed(2);
  bool propped = false;
  bool grounded = false;
  for (std::size_t k = 0; k < cases.size(); ++k) {
    const Case& c = cases[k];
    const auto body = body_at(c.at[0], c.at[1], c.at[2]);
    std::vector<std::pair<std::uint32_t, Vec4>> copied_cache;
    std::vector<std::pair<std::uint32_t, Vec4>> kept_cache;
    const auto copied = g->contacts_with_props(track, body, c.owned, c.capacity, surfaces, &copied_cache);
    const auto into = g->contacts_with_props_into(track, body, c.owned, c.capacity, surfaces, &kept_cache, kept);
    std::vector<std::pair<std::uint32_t, Vec4>> room_cache;
    const auto in_room =
        g->contacts_with_props_into(track, body, c.owned, c.capacity, surfaces, &room_cache, room, roomed);
    ASSERT_EQ(into.has_value(), copied.has_value()) << k;
    ASSERT_EQ(in_room.has_value(), copied.has_value()) << k;
    EXPECT_EQ(!into.has_value(), c.refused) << k;
    if (!copied) {
      EXPECT_EQ(into.error(), copied.error()) << k;
      EXPECT_EQ(in_room.error(), copied.error()) << k;
      EXPECT_TRUE(kept.empty()) << k;
      EXPECT_TRUE(roomed.empty()) << k;
      continue;
    }
    ASSERT_EQ(kept.size(), copied->size()) << k;
    ASSERT_EQ(roomed.size(), copied->size()) << k;
    EXPECT_EQ(room_cache.size(), copied_cache.size()) << k;
    EXPECT_LE(kept.size(), c.capacity) << k;
    for (std::size_t i = 0; i < kept.size(); ++i) {
      EXPECT_EQ(kept[i].record, (*copied)[i].record) << k << " " << i;
      EXPECT_EQ(kept[i].prop, (*copied)[i].prop) << k << " " << i;
      EXPECT_EQ(roomed[i].record, (*copied)[i].record) << k << " " << i;
      EXPECT_EQ(roomed[i].prop, (*copied)[i].prop) << k << " " << i;
      propped = propped || kept[i].prop.has_value();
      grounded = grounded || !kept[i].prop.has_value();
    }
    EXPECT_EQ(kept_cache.size(), copied_cache.size()) << k;
    if (k == 1) {
      EXPECT_GT(kept.size(), 2u);  // so that the capacity below cuts the list
    }
    if (k == 2) {
      EXPECT_EQ(kept.size(), 2u);
    }
    if (k == 3) {
      EXPECT_TRUE(kept.empty());
    }
  }
  EXPECT_TRUE(propped);
  EXPECT_TRUE(grounded);
}

TEST(BodyGeometry, ContactsWithARoundBody) {
  const auto g = BodyGeometry::read_lifted(car(0.0f), fixture::cd01(), {}, 0, 0.0f);
  ASSERT_TRUE(g.has_value());
  const auto body = body_at(0.0f, 0.0f, 0.0f);
  const auto pose = g->pose(body);
  const auto bounds = g->mesh.world_bounds(*pose, 0.0f);
  const PlacedPose placed{*pose, bounds->first, bounds->second};
  quor_world::round_contacts::RoundShape wheel;
  wheel.kind = quor_world::round_contacts::RoundKind::cylinder;
  wheel.radius = 0.4f;
  wheel.half_width = 0.1f;
  wheel.pose = quor_world::Pose::identity();
  wheel.pose[0] = {0, 1, 0, 0};
  wheel.pose[1] = {1, 0, 0, 0};
  wheel.pose[2] = {0, 0, -1, 0};
  wheel.pose[3] = {1.05f, 0.5f, 0.0f, 1.0f};
  const auto touching = g->car_contacts_round_at(placed, wheel, 16);
  ASSERT_TRUE(touching.has_value()) << touching.error().text();
  EXPECT_FALSE(touching->empty());
  wheel.pose[3] = {5.0f, 0.5f, 0.0f, 1.0f};
  EXPECT_TRUE(g->car_contacts_round_at(placed, wheel, 16)->empty());
  EXPECT_TRUE(g->car_contacts_round_at(placed, wheel, 0)->empty());
}

// A 2 x 2 x 2 lattice over the car's box (source coordinates), its nodes raised by `lift`.
quor_world::deformation_grid::Grid lattice(float lift) {
  quor_world::deformation_grid::Grid grid;
  grid.nx = grid.ny = grid.nz = 2;
  grid.origin = {-3.0f, -3.0f, -3.0f, 1.0f};
  grid.spacing = 6.0f;
  for (std::uint32_t z = 0; z < 2; ++z)
    for (std::uint32_t y = 0; y < 2; ++y)
      for (std::uint32_t x = 0; x < 2; ++x)
        grid.nodes.push_back({-3.0f + 6.0f * x, -3.0f + 6.0f * y + lift, -3.0f + 6.0f * z, 1.0f});
  return grid;
}

TEST(BodyGeometry, RebuildFromDeformation) {
  auto g = BodyGeometry::read_lifted(car(0.0f), fixture::cd01(), {}, 0, 0.0f);
  ASSERT_TRUE(g.has_value());
  const auto before = g->mesh.buffer();
  ASSERT_TRUE(g->rebuild_from_deformation(lattice(0.0f)).has_value());
  EXPECT_EQ(g->mesh.point_count(), 8u);
  EXPECT_EQ(g->mesh.buffer(), before);
  // A broken lattice leaves the geometry as it was.
  auto broken = lattice(0.3f);
  broken.nodes.pop_back();
  ASSERT_FALSE(g->rebuild_from_deformation(broken).has_value());
  EXPECT_EQ(g->mesh.buffer(), before);
  // A raised lattice moves the roof up.
  ASSERT_TRUE(g->rebuild_from_deformation(lattice(0.3f)).has_value());
  EXPECT_NE(g->mesh.buffer(), before);
}

// A car image ready to publish with a one-cell lattice over the car's box, its nodes raised by
// `lift`, in rebuild mode or not.
std::vector<std::uint32_t> publication(float lift, std::uint8_t rebuild) {
  namespace si = quor_world::standard_image;
  namespace f = si::field;
  const auto grid = lattice(lift);
  std::vector<std::uint32_t> words = quor_world::test::publishable_image(grid.origin, grid.spacing);
  const si::View v(words);
  for (std::size_t k = 0; k < 8; ++k) set(v, si::lattice_position(k), grid.nodes[k]);
  set(v, f::rebuild_pending, rebuild);
  // What the wheel deformation reads after a rebuild: four wheels inside the lattice.
  namespace wf = si::wheel_field;
  set(v, f::wheel_front_threshold, 0.05f);
  set(v, f::wheel_rear_threshold, 0.5f);
  set(v, f::wheel_tilt_scale, 1.0f);
  for (std::size_t i = 0; i < 4; ++i) {
    set(v, si::wheel(i, wf::rest_position), Vec4{i % 2 == 0 ? -0.8f : 0.8f, 0.0f, i < 2 ? 1.3f : -1.3f, 1.0f});
    set(v, si::wheel(i, wf::radius), 0.3f);
    set(v, si::wheel(i, wf::base_radius), 0.3f);
    set(v, si::wheel(i, wf::outer_radius), 0.24f);
  }
  return words;
}

TEST(BodyGeometry, PublishesADeformation) {
  auto g = BodyGeometry::read_lifted(car(0.0f), fixture::cd01(), {}, 0, 0.0f);
  ASSERT_TRUE(g.has_value());
  const auto before = g->mesh.buffer();
  // Without a rebuild the image is published as the deformation code does it; the mesh stays.
  const auto plain = publication(0.3f, 0);
  const auto published = g->publish_deformation(plain, 0.016f);
  ASSERT_TRUE(published) << published.error().text();
  EXPECT_EQ(*published, *quor_world::deformation_publication::calculate_owned(plain, 0.016f));
  EXPECT_EQ(g->mesh.buffer(), before);

  // With one the mesh follows the lattice first.
  const auto rebuilt = g->publish_deformation(publication(0.3f, 1), 0.016f);
  ASSERT_TRUE(rebuilt) << rebuilt.error().text();
  EXPECT_NE(g->mesh.buffer(), before);
  namespace si = quor_world::standard_image;
  EXPECT_EQ(get(si::ConstView(*rebuilt), si::field::rebuild_pending), 0);

  // A rebuild whose publication fails leaves the geometry as it was.
  const auto kept = g->mesh.buffer();
  auto broken = publication(0.6f, 1);
  set(si::View(broken), si::field::wheel_tilt_scale, std::numeric_limits<float>::infinity());
  EXPECT_FALSE(g->publish_deformation(broken, 0.016f));
  EXPECT_EQ(g->mesh.buffer(), kept);
}

// Asked only for its verdict and the geometry it would rebuild, the publication answers as the
// publishing form: without a rebuild nothing to take and the geometry unchanged, with one the
// rebuilt geometry, and its refusals word for word.
TEST(BodyGeometry, ARebuiltGeometryIsWhatThePublicationLeaves) {
  auto g = BodyGeometry::read_lifted(car(0.0f), fixture::cd01(), {}, 0, 0.0f);
  ASSERT_TRUE(g.has_value());
  namespace si = quor_world::standard_image;
  const auto verdict = [](const auto& r) { return r ? std::string("accepted") : r.error().text(); };
  auto broken = publication(0.6f, 1);
  set(si::View(broken), si::field::wheel_tilt_scale, std::numeric_limits<float>::infinity());
  auto refused_plain = publication(0.3f, 0);
  set(si::View(refused_plain), si::field::wheel_count, 3u);
  auto bad_mode = publication(0.3f, 0);
  set(si::View(bad_mode), si::field::rebuild_pending, std::uint8_t{2});
  const std::vector<std::uint32_t> cases[] = {publication(0.3f, 0), publication(0.3f, 1), broken, refused_plain,
                                              bad_mode, std::vector<std::uint32_t>(100)};
  for (std::size_t c = 0; c < std::size(cases); ++c) {
    const auto before = g->mesh.buffer();
    const auto asked = g->deformation_rebuilt(cases[c], 0.016f);
    EXPECT_EQ(g->mesh.buffer(), before) << c;
    BodyGeometry published = *g;
    const auto r = published.publish_deformation(cases[c], 0.016f);
    ASSERT_EQ(verdict(asked), verdict(r)) << c;
    if (!asked) continue;
    if (*asked) {
      EXPECT_EQ(asked->value().mesh.buffer(), published.mesh.buffer()) << c;
      EXPECT_NE(published.mesh.buffer(), before) << c;
    } else {
      EXPECT_EQ(published.mesh.buffer(), before) << c;
    }
  }
}

TEST(BodyGeometry, PublicationRefusals) {
  const auto g = BodyGeometry::read_lifted(car(0.0f), fixture::cd01(), {}, 0, 0.0f);
  ASSERT_TRUE(g.has_value());
  const auto refused = [&](std::vector<std::uint32_t> words) {
    const auto out = g->deformation_publication_owned(std::move(words), 0.016f);
    return out ? std::string("(accepted)") : out.error().text();
  };
  auto shorter = publication(0.0f, 0);
  shorter.pop_back();
  EXPECT_EQ(refused(shorter), "invalid deformation geometry publication framing");
  EXPECT_EQ(refused(publication(0.0f, 2)), "invalid deformation geometry publication framing");
  namespace si = quor_world::standard_image;
  auto wide = publication(0.0f, 1);
  const si::View v(wide);
  set(v, si::field::lattice_dimensions[0], 16u);
  set(v, si::field::lattice_dimensions[1], 16u);
  EXPECT_EQ(refused(wide), "invalid deformation geometry publication grid");
}

}  // namespace
}  // namespace quor_tools::body_geometry
