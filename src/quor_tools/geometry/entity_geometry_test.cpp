/*
 * Checks entity collision from both ends: whole routes written to a temporary directory and read
 * back through Props::read_route, and single boxes, round shapes, grids, contacts and sweeps built
 * in memory. GameRoot writes the instance list and the shape library that a read needs, while
 * row_of_boxes supplies props whose positions can be worked out by hand. Expected positions follow
 * the order of the box list, which the grid, the contact cache and the hits all refer to by
 * number. Refusals are checked by their text, so rewording an error breaks tests here.
 */
#include "quor_tools/geometry/entity_geometry.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "quor_fixtures/collision/entity_files.hpp"
#include "quor_fixtures/container/pssg_writer.hpp"
#include "quor_fixtures/core/temp_dir.hpp"
#include "quor_world/testing/collision_test_util.hpp"
#include "quor_world/testing/packed_test_util.hpp"

namespace quor_tools::entity_geometry {
namespace {

namespace files = quor_fixtures::entity_files;
using quor_world::Vec4;

// Writer and reader both take their paths from this route, so the generated files land where
// read_route looks for them.
const route::Route kRoute = *route::Route::make("tracks/europe/testtrack/route_0");

// Copying by range keeps zero bytes, which a conversion from a C string would cut at.
std::string as_text(const std::vector<std::uint8_t>& bytes) { return std::string(bytes.begin(), bytes.end()); }

// A game root holding the route's entity file and the track's library.
struct GameRoot {
  quor_fixtures::TempDir dir;
  // The instance list goes under the route and the shape library under the track, so both paths
  // are exercised by every read.
  GameRoot(const std::vector<files::EntityTemplate>& props, const std::vector<files::EntityInstance>& instances) {
    dir.write(kRoute.file("objects.ens"), as_text(quor_fixtures::pssg::write(files::instances(instances))));
    dir.write(kRoute.track_file("objecttypes.pssg"), as_text(quor_fixtures::pssg::write(files::library(props))));
  }
  std::expected<Props, GeometryError> read() const { return Props::read_route(dir.path(), kRoute); }
};

// Dimensions are full extents, while BoxRecord holds halves: 2 by 1 by 4 comes back as half
// lengths 1, 0.5 and 2. The shell is kept apart from them and widens only the bounds.
files::RigidBodyShape box_shape(float w, float h, float l, float shell = 0.0f) {
  files::RigidBodyShape s;
  s.dimensions = {{"width", w}, {"height", h}, {"length", l}};
  s.shell = shell;
  return s;
}

// The id is what an instance's second field refers to, so several instances can share one
// template.
files::EntityTemplate prop(std::string id, std::vector<files::RigidBodyShape> shapes) {
  files::EntityTemplate p;
  p.id = std::move(id);
  p.shapes = std::move(shapes);
  return p;
}

TEST(EntityGeometry, OneBoxShapedPropGivesOneWidenedBox) {
  const GameRoot root({prop("crate", {box_shape(2.0f, 1.0f, 4.0f, 0.25f)})},
                      {{"crate_1", "crate", files::translation(10.0f, 0.5f, 20.0f)}});
  const auto props = root.read();
  ASSERT_TRUE(props.has_value()) << props.error().text();
  ASSERT_EQ(props->boxes().size(), 1u);
  const PropBox& b = props->boxes()[0];
  EXPECT_EQ(b.source, 0u);
  EXPECT_EQ(b.name, "crate");
  EXPECT_FALSE(b.round);
  EXPECT_TRUE(b.enabled);
  EXPECT_FALSE(b.added);
  // Corner 0 is the centre less the half lengths: 10 - 1, 0.5 - 0.5, 20 - 2. The shell of 0.25 is
  // absent here and appears in bounds_min, where 9 becomes 8.75.
  EXPECT_EQ(b.corners[0], (Point{9.0f, 0.0f, 18.0f}));
  EXPECT_EQ(b.corners[7], (Point{11.0f, 1.0f, 22.0f}));
  EXPECT_EQ(b.bounds_min, (Point{8.75f, -0.25f, 17.75f}));
  EXPECT_EQ(b.bounds_max, (Point{11.25f, 1.25f, 22.25f}));
  // std::get throws if the variant holds a RoundRecord, so this line also checks that a box shape
  // is stored as a box.
  const auto& record = std::get<BoxRecord>(b.shape);
  EXPECT_EQ(record.half_lengths, (std::array<float, 3>{1.0f, 0.5f, 2.0f}));
  EXPECT_EQ(record.centre.x, 10.0f);
  EXPECT_EQ(record.centre.w, 1.0f);
  EXPECT_EQ(record.axes[2].z, 1.0f);
  EXPECT_EQ(b.limit, 3.4028235e38f);
}

// Both ways to end up without boxes are covered: a template whose only shape is phantom, and one
// with no shapes. The entities themselves are accepted; it is the total of 0 that is refused.
TEST(EntityGeometry, NoBoxesAreRefused) {
  auto phantom = box_shape(1, 1, 1);
  phantom.phantom = 1;
  const GameRoot root({prop("ghost", {phantom}), prop("empty", {})}, {{"g", "ghost"}, {"e", "empty"}});
  const auto props = root.read();
  ASSERT_FALSE(props.has_value());
  EXPECT_EQ(props.error().text(), "unsupported entity collision box count 0");
}

TEST(EntityGeometry, BoxCountLimit) {
  // 100 instances of 100 shapes make exactly max_boxes, which is still accepted. All of them stand
  // at the same place, so coinciding boxes count separately and are not merged.
  const std::vector<files::RigidBodyShape> hundred(100, box_shape(1, 1, 1));
  std::vector<files::EntityInstance> instances;
  for (int i = 0; i < 100; ++i) instances.push_back({"i" + std::to_string(i), "stack"});
  const GameRoot at_limit({prop("stack", hundred), prop("single", {box_shape(1, 1, 1)})}, instances);
  const auto accepted = at_limit.read();
  ASSERT_TRUE(accepted.has_value()) << accepted.error().text();
  EXPECT_EQ(accepted->boxes().size(), 10000u);
  // The last field marks a basic entity. Its single box brings the total to 10,001, which shows
  // that basic entities count towards the same limit as instances.
  instances.push_back({"one_more", "single", files::identity, true});
  const GameRoot beyond({prop("stack", hundred), prop("single", {box_shape(1, 1, 1)})}, instances);
  EXPECT_EQ(beyond.read().error().text(), "unsupported entity collision box count 10001");
}

TEST(EntityGeometry, CloseDriftFlagsAreSkippedButCounted) {
  // Both instances use the same template, so it is the instance's name that gets the first one
  // skipped.
  const GameRoot root({prop("flag", {box_shape(1, 1, 1)})},
                      {{"close_drift_flag_1", "flag"}, {"flag_2", "flag", files::translation(5, 0, 0)}});
  const auto props = root.read();
  ASSERT_TRUE(props.has_value()) << props.error().text();
  ASSERT_EQ(props->boxes().size(), 1u);
  // The skipped flag keeps position 0 in the instance list, so source must be taken from that list
  // and not from the number of boxes made so far.
  EXPECT_EQ(props->boxes()[0].source, 1u);
  EXPECT_EQ(props->boxes()[0].corners[0][0], 4.5f);
}

TEST(EntityGeometry, BrokenPiecesAndBasicEntities) {
  auto breakable = prop("barrier", {box_shape(1, 1, 1)});
  breakable.piece_shapes = {box_shape(0.5f, 0.5f, 0.5f)};
  auto loose = prop("loose", {box_shape(1, 1, 1)});
  loose.piece_shapes = {box_shape(0.5f, 0.5f, 0.5f)};
  // The other template leaves this flag at its default and does get a piece box; with the flag
  // off, the pieces add nothing.
  loose.piece_inf_mass = false;
  const GameRoot root({breakable, loose}, {{"b", "barrier"}, {"l", "loose"}, {"sign", "barrier", files::identity, true}});
  const auto props = root.read();
  ASSERT_TRUE(props.has_value()) << props.error().text();
  const auto& boxes = props->boxes();
  // Placement boxes of both instances, the basic entity's, then the one piece with infinite mass.
  ASSERT_EQ(boxes.size(), 4u);
  // The order is fixed: instances at 0 and 1, the basic entity at 2, pieces after them. The basic
  // entity shares the barrier template but brings no piece box, or there would be five.
  EXPECT_EQ(boxes[2].source, std::nullopt);
  // A piece box starts disabled and is marked as added, yet carries the source of the instance it
  // belongs to, here the barrier at position 0.
  EXPECT_TRUE(boxes[3].added);
  EXPECT_FALSE(boxes[3].enabled);
  EXPECT_EQ(boxes[3].source, 0u);
  EXPECT_EQ(std::get<BoxRecord>(boxes[3].shape).half_lengths[0], 0.25f);
}

TEST(EntityGeometry, ShapeRefusals) {
  struct Case {
    files::RigidBodyShape shape;
    std::string message;
  };
  files::RigidBodyShape big_sphere;
  big_sphere.kind = "TEMPLATESHAPESPHERE";
  big_sphere.dimensions = {{"radius", 100.0f}};
  files::RigidBodyShape flat_cylinder;
  flat_cylinder.kind = "TEMPLATESHAPECYLINDER";
  flat_cylinder.dimensions = {{"radius", 1.0f}, {"height", 1.0f}};
  // Element 5 is the y entry of the matrix diagonal. At zero the cylinder's axis has no length to
  // normalise, which is reported as degenerate, apart from the out-of-range dimensions above.
  flat_cylinder.placement[5] = 0.0f;  // the axis along y scaled to nothing
  auto two = box_shape(1, 1, 1);
  two.phantom = 2;
  const Case cases[] = {
      {box_shape(1, 1, 1000.0f), "invalid entity collision box"},
      {big_sphere, "invalid entity round shape"},
      {flat_cylinder, "degenerate entity round shape"},
      {two, "at 0x"},  // the entity reader's "invalid entity boolean", with its offset
  };
  // Each message is only a fragment, since the full text can also hold a file name or an offset.
  for (const Case& c : cases) {
    const GameRoot root({prop("p", {c.shape})}, {{"p1", "p"}});
    const auto props = root.read();
    ASSERT_FALSE(props.has_value());
    EXPECT_NE(props.error().text().find(c.message), std::string::npos) << props.error().text();
  }
  const GameRoot root({prop("p", {two})}, {{"p1", "p"}});
  // The reader's refusal, whole, after the name of the file it read.
  const std::string refused = root.read().error().message();
  EXPECT_TRUE(refused.starts_with("tracks/europe/testtrack/route_0/objects.ens: at 0x")) << refused;
  EXPECT_TRUE(refused.ends_with(": invalid entity boolean")) << refused;
}

// Neither file exists, and the error names the instance list. Searching backwards from position 0
// matches only at the start of the text, so the name has to come first.
TEST(EntityGeometry, AMissingFileIsNamed) {
  quor_fixtures::TempDir empty;
  const auto missing = Props::read_route(empty.path(), kRoute);
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().text().rfind("tracks/europe/testtrack/route_0/objects.ens: ", 0), 0u) << missing.error().text();
}

TEST(EntityGeometry, RoundShapes) {
  Matrix shape = files::identity;
  shape[0] = 2.0f;  // x stretched twice
  const auto cylinder = round_shape(files::translation(1, 2, 3), shape, false, 0.1f, 0.5f, 2.0f);
  ASSERT_TRUE(cylinder.has_value()) << cylinder.error().text();
  // The x stretch gives 0.5 * 2 = 1 and the z stretch 0.5 * 1 = 0.5; the smaller wins. The axes
  // are still unit length, so the stretch survives only in the radius.
  EXPECT_EQ(cylinder->radius, 0.5f);  // the smaller of the x and z stretches
  EXPECT_EQ(cylinder->half_height, 1.0f);
  EXPECT_EQ(cylinder->origin.x, 1.0f);
  EXPECT_EQ(cylinder->axes[0].x, 1.0f);
  const auto box = PropBox::make_round("c", *cylinder);
  ASSERT_TRUE(box.has_value());
  EXPECT_TRUE(box->round);
  // Corners use the bare shape: 1 - 0.5, 2 - 1, 3 - 0.5. Bounds add the shell of 0.1, so the upper
  // x is 1 + 0.5 + 0.1 = 1.6.
  EXPECT_EQ(box->corners[0], (Point{0.5f, 1.0f, 2.5f}));
  EXPECT_EQ(box->bounds_max, (Point{1.6f, 3.1f, 3.6f}));
  // A sphere is accepted with height 0, and its half_height repeats the shell instead of measuring
  // a height.
  const auto sphere = round_shape(files::identity, files::identity, true, 0.2f, 0.5f, 0.0f);
  ASSERT_TRUE(sphere.has_value());
  EXPECT_EQ(sphere->half_height, 0.2f);
  EXPECT_EQ(round_shape(files::identity, files::identity, true, 1.5f, 0.5f, 0.0f).error().message(),
            "invalid entity round shape");
  EXPECT_EQ(round_shape(files::identity, files::identity, false, 0.0f, 0.5f, 100.0f).error().message(),
            "invalid entity round shape");
}

TEST(EntityGeometry, PropBoxChecks) {
  // Corners must come in bit order, x lowest, then y, then z, because the axes are taken from
  // corner 0 to corners 1, 2 and 4.
  const std::array<Point, 8> unit = {Point{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 0},
                                     {0, 0, 1},      {1, 0, 1}, {0, 1, 1}, {1, 1, 1}};
  EXPECT_TRUE(PropBox::make("b", unit, 1.0f).has_value());
  EXPECT_FALSE(PropBox::make("b", unit, 1.5f).has_value());
  EXPECT_FALSE(PropBox::make("b", std::span(unit).first(7), 0.0f).has_value());
  auto flat = unit;
  // Corner 2 now lies on corner 0, so the y edge has no length and no axis can be made from it.
  flat[2] = flat[0];
  EXPECT_EQ(PropBox::make("b", flat, 0.0f).error().message(), "invalid route collision box");
  auto nan = unit;
  // Corner 5 is not one of the four that give the axes, so this fails only if every corner is
  // checked for being finite.
  nan[5][1] = std::nanf("");
  EXPECT_EQ(PropBox::make("b", nan, 0.0f).error().message(), "invalid route collision box");
}

// Makes unit cubes standing on y = 0, centred on z = 0 at each given x. The shell is zero, so
// bounds equal corners, and a box's position in the result is that of its x in the list.
std::vector<PropBox> row_of_boxes(const std::vector<float>& xs) {
  std::vector<PropBox> out;
  for (const float x : xs) {
    std::array<Point, 8> c{};
    for (std::size_t i = 0; i < 8; ++i) {
      c[i] = {x + ((i & 1) != 0 ? 0.5f : -0.5f), (i & 2) != 0 ? 1.0f : 0.0f, (i & 4) != 0 ? 0.5f : -0.5f};
    }
    out.push_back(*PropBox::make("b", c, 0.0f));
  }
  return out;
}

TEST(EntityGeometry, BoxIndexCells) {
  const auto boxes = row_of_boxes({0.0f, 40.0f, 20000.0f});
  const auto index = BoxIndex::make(boxes);
  EXPECT_EQ(index.box_count, 3u);
  // The origin is the lowest bound, 0 - 0.5. From there the box at 40 starts at 40 / 16 = 2.5 and
  // falls in column 2, while the one at 20000 would need column 1250 and goes into 1023.
  EXPECT_EQ(index.origin, (std::array<float, 2>{-0.5f, -0.5f}));
  EXPECT_EQ(index.columns, 1024u);  // spread beyond 16,384 units: the last column takes the rest
  EXPECT_EQ(index.rows, 1u);
  EXPECT_EQ(index.candidates({-1, 0, -1, 1}, {1, 0, 1, 1}), std::vector<std::uint32_t>{0});
  EXPECT_EQ(index.candidates({30, 0, -1, 1}, {50, 0, 1, 1}), std::vector<std::uint32_t>{1});
  // The query is 10,000 units past the box but is clamped to the same last column. Candidates are
  // therefore coarse, and callers still have to compare bounds.
  EXPECT_EQ(index.candidates({30000, 0, -1, 1}, {30001, 0, 1, 1}), std::vector<std::uint32_t>{2});
  // Clamping the infinite minimum would leave just column 0 and box 0. A query that is not finite
  // returns every box instead.
  EXPECT_EQ(index.candidates({-INFINITY, 0, 0, 1}, {0, 0, 0, 1}), (std::vector<std::uint32_t>{0, 1, 2}));
  EXPECT_EQ(BoxIndex::make({}).cells.size(), 1u);
}

// The positions written into a caller's room are the list's, for queries over one cell, several,
// boxes spread over many cells (listed in each) and all of them; a room too small takes none.
TEST(EntityGeometry, BoxIndexCandidatesIntoARoomAreTheList) {
  std::vector<float> xs;
  // Boxes 0.75 apart and 1 wide overlap, and some cross a cell edge: the one at 15.75 spans the
  // edge at 15.5 and is listed in two cells, so repeats have to be dropped.
  for (int i = 0; i < 40; ++i) xs.push_back(static_cast<float>(i) * 0.75f);
  xs.push_back(40.0f);
  xs.push_back(20000.0f);
  const auto boxes = row_of_boxes(xs);
  const auto index = BoxIndex::make(boxes);
  const std::vector<std::pair<Vec4, Vec4>> queries{{{-1, 0, -1, 1}, {1, 0, 1, 1}},
                                                   {{5, 0, -1, 1}, {12, 0, 1, 1}},
                                                   {{30, 0, -1, 1}, {50, 0, 1, 1}},
                                                   {{30000, 0, -1, 1}, {30001, 0, 1, 1}},
                                                   {{-INFINITY, 0, 0, 1}, {INFINITY, 0, 0, 1}}};
  for (const auto& [lo, hi] : queries) {
    const auto list = index.candidates(lo, hi);
    std::array<std::uint32_t, 256> room{};
    const auto n = index.candidates_into(lo, hi, room);
    ASSERT_TRUE(n) << lo.x;
    // Only the first n entries are results; the rest of the room is not part of the answer.
    EXPECT_EQ(std::vector<std::uint32_t>(room.begin(), room.begin() + static_cast<std::ptrdiff_t>(*n)), list) << lo.x;
  }
  std::array<std::uint32_t, 4> small{};
  // All 42 boxes cannot fit in four places. The next query reaches only the last column, which
  // holds box 41 alone, so the same small room suffices.
  EXPECT_FALSE(index.candidates_into({-INFINITY, 0, 0, 1}, {INFINITY, 0, 0, 1}, small));
  EXPECT_EQ(index.candidates_into({30000, 0, -1, 1}, {30001, 0, 1, 1}, small), std::optional<std::size_t>{1});
  EXPECT_EQ(small[0], 41u);
}

TEST(EntityGeometry, BoxIndexRefusesACellCountBeyondThirtyTwoBits) {
  // Bounds so far apart that their distance overflows: no grid is built over them, one cell
  // holds every box.
  auto boxes = row_of_boxes({0.0f, 1.0f});
  // The grid is built from the bounds, so changing them is enough and the corners can stay. The
  // distance of 6e38 exceeds the largest float and becomes infinite.
  boxes[0].bounds_min[0] = -3.0e38f;
  boxes[1].bounds_max[0] = 3.0e38f;
  const auto index = BoxIndex::make(boxes);
  EXPECT_EQ(index.columns, 1u);
  EXPECT_EQ(index.rows, 1u);
  EXPECT_EQ(index.candidates({0, 0, 0, 1}, {0.1f, 0, 0.1f, 1}), (std::vector<std::uint32_t>{0, 1}));
}

quor_world::convex_distance::ContactDirections table() { return quor_world::test::contact_table(0.0f); }

TEST(EntityGeometry, ContactsWithCacheAndLimit) {
  const Props props(row_of_boxes({0.0f, 1.5f, 3.0f}));
  const auto index = BoxIndex::make(props.boxes());
  const auto cube = quor_world::test::box_hull_mesh(2.0f, 0.5f, 0.5f);
  const auto hull = quor_world::convex_distance::Hull::of_mesh(cube);
  // A long cube lying across all three boxes, sunk a little into their tops.
  const auto pose = quor_world::test::translation(1.5f, 1.45f, 0.0f);
  const Vec4 lo{-1.0f, 0.0f, -1.0f, 1.0f};
  const Vec4 hi{4.0f, 2.0f, 1.0f, 1.0f};
  const auto all = props.contacts_known(hull, pose, table(), lo, hi, 64, &index, nullptr);
  ASSERT_TRUE(all.has_value()) << all.error().text();
  ASSERT_FALSE(all->empty());
  // Contacts follow ascending box positions, so the first and last entries show that the walk
  // covered the whole row.
  EXPECT_EQ(all->front().first, 0u);
  EXPECT_EQ(all->back().first, 2u);
  // Without a cache the limit ends the walk; with one every box under the query is recorded.
  const auto one = props.contacts_known(hull, pose, table(), lo, hi, 1, &index, nullptr);
  ASSERT_EQ(one->size(), 1u);
  ContactCache cache;
  const auto cached = props.contacts_known(hull, pose, table(), lo, hi, 1, &index, &cache);
  // The limit of 1 still caps the contacts returned when a cache is given; only the walk over the
  // boxes goes on.
  ASSERT_EQ(cached->size(), 1u);
  ASSERT_EQ(cache.size(), 3u);
  EXPECT_EQ(cache[2].first, 2u);
  // A query box that only touches box 2's bounds still tests it.
  ContactCache touching;
  (void)props.contacts_known(hull, pose, table(), {3.5f, 0, -1, 1}, {5, 2, 1, 1}, 8, &index, &touching);
  // All three boxes share one grid cell, so the index offers each of them. The bounds test then
  // leaves box 2, whose upper x of 3.5 equals the query's minimum: the comparison includes
  // equality.
  ASSERT_EQ(touching.size(), 1u);
  EXPECT_EQ(touching[0].first, 2u);
  // An index over other boxes is refused here.
  const auto other = BoxIndex::make(row_of_boxes({0.0f}));
  // The index was built over one box and the props hold three. Its positions would not belong to
  // this list, so the query returns an error.
  EXPECT_EQ(props.contacts_known(hull, pose, table(), lo, hi, 8, &other, nullptr).error().message(),
            "prop box index differs from the boxes");
}

TEST(EntityGeometry, ContactsWithARoundProp) {
  // An upright post of radius 0.5 and height 2 at the origin, and a cube pushed into its side.
  const auto post = round_shape(files::identity, files::identity, false, 0.0f, 0.5f, 2.0f);
  ASSERT_TRUE(post.has_value());
  const Props props({*PropBox::make_round("post", *post)});
  const auto cube = quor_world::test::box_hull_mesh(0.5f, 0.5f, 0.5f);
  const auto hull = quor_world::convex_distance::Hull::of_mesh(cube);
  // The cube reaches 0.5 from its centre, so its near face is at 0.45, a depth of 0.05 into the
  // post's radius of 0.5.
  const auto pose = quor_world::test::translation(0.95f, 0.0f, 0.0f);
  const auto bounds = hull.world_bounds(pose, 0.0f);
  const auto contacts = props.contacts_known(hull, pose, table(), bounds->first, bounds->second, 16, nullptr, nullptr);
  ASSERT_TRUE(contacts.has_value()) << contacts.error().text();
  ASSERT_FALSE(contacts->empty());
  for (const auto& [position, c] : *contacts) EXPECT_EQ(position, 0u);
  const auto far = quor_world::test::translation(3.0f, 0.0f, 0.0f);
  const auto far_bounds = hull.world_bounds(far, 0.0f);
  // At x = 3 the near face is at 2.5, clear of the post. No contact is an empty list, not an
  // error.
  EXPECT_TRUE(props.contacts_known(hull, far, table(), far_bounds->first, far_bounds->second, 16, nullptr, nullptr)
                  ->empty());
}

TEST(EntityGeometry, SweepFallsBackToEveryBox) {
  const Props props(row_of_boxes({0.0f}));
  // Two boxes against the props' one: contacts_known refuses such an index, while sweep ignores it
  // and tests every box.
  const auto other = BoxIndex::make(row_of_boxes({0.0f, 5.0f}));
  const auto sphere = quor_world::convex_distance::Hull::sphere(0.25f);
  const auto start = quor_world::test::translation(-3.0f, 0.5f, 0.0f);
  const auto end = quor_world::test::translation(3.0f, 0.5f, 0.0f);
  const auto hits = props.sweep(sphere, start, end, table(), 4, &other);
  ASSERT_TRUE(hits.has_value()) << hits.error().text();
  ASSERT_EQ(hits->size(), 1u);
  EXPECT_GT((*hits)[0].fraction, 0.0f);
  // The sphere touches the face at x = -0.5 when its centre is at -0.75, after 2.25 of 6 units, a
  // fraction near 0.375.
  EXPECT_LT((*hits)[0].fraction, 0.5f);
  // At y = 3 the sphere passes well above the box top at y = 1. The null index takes the path
  // without a grid.
  const auto past = props.sweep(sphere, quor_world::test::translation(-3.0f, 3.0f, 0.0f),
                                quor_world::test::translation(3.0f, 3.0f, 0.0f), table(), 4, nullptr);
  ASSERT_TRUE(past.has_value());
  EXPECT_TRUE(past->empty());
}

}  // namespace
}  // namespace quor_tools::entity_geometry
