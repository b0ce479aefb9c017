/*
 * Checks Geometry::read and the contact calls on small trees that the collision fixtures encode to
 * CQTC bytes. Most cases start from a minimal tree, change one table, and try a limit from both
 * sides: the last accepted value and the first refused one. Refusals are compared by their exact
 * message, because several limits share a message and the reader has its own. The last test goes
 * the whole way from bytes through the mesh report to contacts.
 */
#include "quor_tools/geometry/cqtc_geometry.hpp"

#include <gtest/gtest.h>

#include "quor_fixtures/collision/collision_tree.hpp"
#include "quor_world/testing/collision_test_util.hpp"
#include "quor_world/testing/packed_test_util.hpp"

namespace quor_tools::cqtc_geometry {
namespace {

namespace tree = quor_fixtures::collision_tree;

// Returns the refusal's message. The check is an EXPECT because a fatal ASSERT returns without a
// value and so cannot be used in a function that returns a string.
std::string message_of(const tree::Tree& t) {
  const auto g = Geometry::read(tree::cqtc(t));
  EXPECT_FALSE(g.has_value());
  return g ? std::string() : g.error().message();
}

constexpr std::string_view kBound = "CQTC selected tree/list bound exceeded";
constexpr std::string_view kCycle = "CQTC selected tree cycle/depth/visit bound exceeded";

// The expected value wraps the reader's own error, so the test fails if read rewords or replaces
// it.
TEST(CqtcGeometry, ReaderErrorsPassUnchanged) {
  const std::vector<std::uint8_t> short_file(55, 0);
  const auto g = Geometry::read(short_file);
  ASSERT_FALSE(g.has_value());
  EXPECT_EQ(g.error(), (GeometryError{quor_formats::Error{0, quor_formats::range_exceeded}}));
}

TEST(CqtcGeometry, NarrowsTheTables) {
  auto t = tree::minimal_cqtc();
  t.materials = {11, 22, 33};
  // The second and third numbers are added to the first: {1, 1, 0} gives vertices 1, 2, 1, as
  // expected below. The fourth is the material.
  t.triangles = {{0, 1, 2, 2}, {1, 1, 0, 0}};
  t.leaves = {{1}, {0, 1}};
  // The root's children are nodes 1 to 4. The first list holds one triangle and takes 3 bytes, so
  // the second starts at offset 3 and its entry narrows to 0x8003.
  t.nodes = {1, 0xFFFFFF, 0x800000, 0x800000 | tree::cqtc_leaf_offset(t, 1), 0x800000};
  const auto g = Geometry::read(tree::cqtc(t));
  ASSERT_TRUE(g.has_value()) << g.error().text();
  EXPECT_EQ(g->nodes, (std::vector<std::uint16_t>{1, 0xFFFF, 0x8000, 0x8003, 0x8000}));
  EXPECT_EQ(g->triangles, (std::vector<quor_world::packed_query::TriangleIndices>{{0, 1, 2}, {1, 2, 1}}));
  EXPECT_EQ(g->triangle_materials, (std::vector<std::uint8_t>{2, 0}));
  EXPECT_EQ(g->materials, (std::vector<std::uint32_t>{11, 22, 33}));
  EXPECT_EQ(g->leaves.at(3), (std::vector<std::uint16_t>{0, 1}));
  EXPECT_EQ(g->vertices.size(), 3u);
  const auto report = g->checked();
  EXPECT_EQ(report.structure_valid, 1);
  EXPECT_EQ(report.reachable, 1);
}

TEST(CqtcGeometry, NodeAndLeafLimits) {
  auto t = tree::minimal_cqtc();
  t.nodes.assign(32768, 0xFFFFFF);
  // A leaf root ends the walk at once, so only the table's size is on trial.
  t.nodes[0] = 0x800000;
  EXPECT_TRUE(Geometry::read(tree::cqtc(t)).has_value());
  t.nodes.push_back(0xFFFFFF);
  EXPECT_EQ(message_of(t), kBound);

  t = tree::minimal_cqtc();
  // 300 triangles keep the indices in both lists, up to 256, within the table, so that the list
  // length alone decides.
  t.triangles.assign(300, {0, 1, 2, 0});
  std::vector<std::uint32_t> list(256);
  for (std::uint32_t i = 0; i < 256; ++i) list[i] = i;
  t.leaves = {list};
  EXPECT_TRUE(Geometry::read(tree::cqtc(t)).has_value());
  list.push_back(256);
  t.leaves = {list};
  EXPECT_EQ(message_of(t), kBound);
}

TEST(CqtcGeometry, LeafOffsetLimitAtItsEdge) {
  // Filler lists move the named list to the offset wanted: one triangle alone takes 3 bytes, a
  // list of two 5 bytes.
  const auto named_at = [](std::uint32_t singles, std::uint32_t pairs) {
    auto t = tree::minimal_cqtc();
    t.leaves.assign(singles, {0});
    for (std::uint32_t k = 0; k < pairs; ++k) t.leaves.push_back({0, 0});
    t.leaves.push_back({0});
    t.nodes = {0x800000 | tree::cqtc_leaf_offset(t, t.leaves.size() - 1)};
    return t;
  };
  // 10922 lists of 3 bytes put the named one at 32766, which narrows to 0xFFFE, one below the
  // empty marker.
  const auto edge = named_at(10922, 0);
  ASSERT_EQ(edge.nodes[0], 0x800000u | 32766);
  const auto g = Geometry::read(tree::cqtc(edge));
  ASSERT_TRUE(g.has_value()) << g.error().text();
  EXPECT_EQ(g->nodes[0], 0xFFFE);
  EXPECT_EQ(g->leaves.at(0x7FFE), std::vector<std::uint16_t>{0});

  // 10919 · 3 + 2 · 5 = 32767, the first offset refused.
  const auto beyond = named_at(10919, 2);
  ASSERT_EQ(beyond.nodes[0], 0x800000u | 32767);
  EXPECT_EQ(message_of(beyond), "CQTC leaf offset cannot fit selected representation");
}

TEST(CqtcGeometry, ChildIndicesBeyondSixteenBitsNeverGetThrough) {
  // A child index of 0x8000 needs more than 32,768 entries, which the node bound refuses first;
  // within the bound the reader refuses the span.
  auto t = tree::minimal_cqtc();
  t.nodes.assign(0x8004, 0xFFFFFF);
  t.nodes[0] = 0x8000;
  EXPECT_EQ(message_of(t), kBound);
  t.nodes.resize(0x8000);
  EXPECT_EQ(message_of(t), "CQTC child span outside node table");
}

TEST(CqtcGeometry, CyclesRefusedSharedChildrenAccepted) {
  auto t = tree::minimal_cqtc();
  // Nodes 1 and 2 share the children 5 ... 8.
  t.nodes = {1, 5, 5, 0xFFFFFF, 0xFFFFFF, 0x800000, 0xFFFFFF, 0xFFFFFF, 0xFFFFFF};
  EXPECT_TRUE(Geometry::read(tree::cqtc(t)).has_value());
  // Node 5 points back at node 1, its ancestor.
  t.nodes[5] = 1;
  EXPECT_EQ(message_of(t), kCycle);
  // A root that is its own child.
  t.nodes = {0, 0xFFFFFF, 0xFFFFFF, 0xFFFFFF};
  EXPECT_EQ(message_of(t), kCycle);
}

TEST(CqtcGeometry, DepthBound) {
  // A chain: node 4k is internal with children 4k + 1 ... 4k + 4; the last internal node sits at
  // the depth given, and its children one deeper.
  const auto chain = [](std::uint32_t deepest_internal) {
    auto t = tree::minimal_cqtc();
    // The last children end at index 4 · (deepest_internal + 1), hence one entry more than that.
    t.nodes.assign(4 * (deepest_internal + 1) + 1, 0xFFFFFF);
    for (std::uint32_t d = 0; d <= deepest_internal; ++d) t.nodes[4 * d] = 4 * d + 1;
    return t;
  };
  // With the last internal node at depth 63 its children sit at 64, the deepest allowed; with 64
  // they sit at 65.
  EXPECT_TRUE(Geometry::read(tree::cqtc(chain(63))).has_value());
  EXPECT_EQ(message_of(chain(64)), kCycle);
}

TEST(CqtcGeometry, LeafOrEmptyRootHasDepthZero) {
  auto t = tree::minimal_cqtc();
  t.nodes = {0xFFFFFF};
  EXPECT_TRUE(Geometry::read(tree::cqtc(t)).has_value());
}

// A wall across x = 5, from z = 0 to 10 and y = 0 to 4, in two triangles under a leaf root.
tree::Tree wall() {
  tree::Tree t;
  t.bounds_min = {0.0f, 0.0f, 0.0f};
  t.bounds_max = {10.0f, 4.0f, 10.0f};
  // Coordinates are fractions of the bounds: 0x800000 is half of the 24-bit range, so x = 5
  // between 0 and 10, while y uses 16 bits.
  t.vertices = {{0x800000, 0, 0}, {0x800000, 0xFFFF, 0}, {0x800000, 0, 0xFFFFFF}, {0x800000, 0xFFFF, 0xFFFFFF}};
  t.triangles = {{0, 1, 2, 0}, {1, 2, 1, 0}};
  t.nodes = {0x800000};
  t.leaves = {{0, 1}};
  return t;
}

TEST(CqtcGeometry, CubePushedIntoTheWallGetsContacts) {
  const auto g = Geometry::read(tree::cqtc(wall()));
  ASSERT_TRUE(g.has_value()) << g.error().text();
  const auto report = g->checked();
  ASSERT_EQ(report.structure_valid, 1);
  const auto cube = quor_world::test::box_hull_mesh(0.5f, 0.5f, 0.5f);
  const auto hull = quor_world::convex_distance::Hull::of_mesh(cube);
  quor_world::packed_contacts::PackedContactControls controls;
  controls.max_contacts = 16;
  controls.triangle_budget = 4096;
  controls.directions = quor_world::test::contact_table(0.0f);

  // The cube reaches x = 5.1, a tenth past the wall. Its centre lies on the diagonal the two
  // triangles share. At x = 3 below it reaches only 3.5.
  const auto touching = g->contacts_known(hull, quor_world::test::translation(4.6f, 2.0f, 5.0f), controls, report);
  ASSERT_TRUE(touching.has_value()) << touching.error().text();
  ASSERT_FALSE(touching->empty());
  // The absolute value accepts a normal pointing either way along x.
  for (const auto& c : *touching) EXPECT_NEAR(std::abs(c.normal[0]), 1.0f, 1e-3f);

  const auto clear = g->contacts_known(hull, quor_world::test::translation(3.0f, 2.0f, 5.0f), controls, report);
  ASSERT_TRUE(clear.has_value()) << clear.error().text();
  EXPECT_TRUE(clear->empty());

  // The pose is the touching one again, so the empty list comes from the limit of zero, which
  // counts as success.
  controls.max_contacts = 0;
  const auto none = g->contacts_known(hull, quor_world::test::translation(4.6f, 2.0f, 5.0f), controls, report);
  ASSERT_TRUE(none.has_value());
  EXPECT_TRUE(none->empty());
}

}  // namespace
}  // namespace quor_tools::cqtc_geometry
