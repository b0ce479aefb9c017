#include "quor_formats/track/grid.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>

#include "quor_fixtures/render/pssg_assets.hpp"
#include "quor_fixtures/track/grid_writer.hpp"

namespace quor_formats::grid {
namespace {

namespace fx = quor_fixtures::grid;
namespace px = quor_fixtures::pssg;

// Node indices of a file with one marker: database 0, library 1, root 2 (its transform 3), the
// marker 4 (its transform 5), the marker's first child after the transform 6.
constexpr std::size_t marker_node = 4;
constexpr std::size_t box_node = 6;

struct File {
  std::vector<std::uint8_t> bytes;
  pssg::Tree tree;
};

File parse(std::vector<px::Element> markers) {
  File f;
  f.bytes = px::write(fx::file(std::move(markers)));
  auto tree = pssg::read_tree(f.bytes);
  EXPECT_TRUE(tree) << tree.error().text();
  f.tree = std::move(*tree);
  return f;
}

File parse_markers(const std::vector<fx::MarkerNode>& markers) {
  std::vector<px::Element> nodes;
  for (const auto& s : markers) nodes.push_back(fx::marker(s));
  return parse(std::move(nodes));
}

std::string message(const std::expected<Marker, Error>& r) { return r ? "ok" : std::string(r.error().message); }

TEST(GridMarker, ReadsCornersCentreAndHeading) {
  // The box's payload written by hand from the format: six big-endian floats -1, 0, -2, 1, 1, 2.
  const std::vector<std::uint8_t> payload = {0xBF, 0x80, 0, 0, 0, 0, 0, 0, 0xC0, 0, 0, 0,
                                             0x3F, 0x80, 0, 0, 0x3F, 0x80, 0, 0, 0x40, 0, 0, 0};
  px::Element node = px::scene_node("NODE", "slot_00", px::translation(10, 0, 5), {px::raw("BOUNDINGBOX", payload)});
  const File f = parse({node});
  const auto marker = read(f.tree, "slot_00");
  ASSERT_TRUE(marker) << marker.error().text();
  EXPECT_EQ(marker->corners[0], (Point{9, 0.5f, 3}));
  EXPECT_EQ(marker->corners[1], (Point{11, 0.5f, 3}));
  EXPECT_EQ(marker->corners[2], (Point{9, 0.5f, 7}));
  EXPECT_EQ(marker->centre, (Point{10, 0.5f, 5}));
  EXPECT_EQ(marker->heading, (Point{0, 0, -1}));
  EXPECT_EQ(marker->transform, px::translation(10, 0, 5));

  // A heading of (0, 0, -1) turns the upright preview half round, at the node's origin.
  const auto preview = marker->horizontal_preview();
  ASSERT_TRUE(preview);
  EXPECT_EQ(*preview, (Matrix{-1, 0, -0.0f, 0, 0, 1, 0, 0, 0, 0, -1, 0, 10, 0, 5, 1}));

  // A rendered node is a scene node too; a turned marker faces its transform's -z.
  fx::MarkerNode turned{"slot_01", fx::facing(std::numbers::pi_v<float> / 2, 0, 0, 0), {-1, 0, -2, 1, 1, 2}, "RENDERNODE"};
  const auto facing = read(parse_markers({turned}).tree, "slot_01");
  ASSERT_TRUE(facing) << facing.error().text();
  EXPECT_NEAR(facing->heading[0], 1.0f, 1e-6f);
  EXPECT_NEAR(facing->heading[2], 0.0f, 1e-6f);
}

TEST(GridMarker, IdentityAndBoxRefusals) {
  const fx::MarkerNode plain{"m"};
  // Two scene nodes of one id; a node of another element with that id does not count.
  EXPECT_EQ(read(parse_markers({plain, plain}).tree, "m").error(), (Error{0, "expected unique grid marker"}));
  px::Element other = fx::marker(plain);
  other.name = "LIGHTNODE";
  EXPECT_EQ(message(read(parse({other, fx::marker(plain)}).tree, "m")), "ok");
  EXPECT_EQ(read(parse({other}).tree, "m").error(), (Error{0, "expected unique grid marker"}));
  // The id is compared whole: a prefix is another marker.
  EXPECT_EQ(read(parse_markers({plain}).tree, "m2").error(), (Error{0, "expected unique grid marker"}));
  // A malformed id attribute makes no marker.
  px::Element bad_id = fx::marker(plain);
  px::set(bad_id, "id", {0, 0, 0, 5, 'm'});
  EXPECT_EQ(read(parse({bad_id}).tree, "m").error(), (Error{0, "expected unique grid marker"}));

  px::Element none = fx::marker(plain);
  none.children.pop_back();
  EXPECT_EQ(read(parse({none}).tree, "m").error(), (Error{marker_node, "expected one grid marker bounding box"}));
  px::Element two = fx::marker(plain);
  two.children.push_back(two.children.back());
  EXPECT_EQ(read(parse({two}).tree, "m").error(), (Error{marker_node, "expected one grid marker bounding box"}));

  for (const std::size_t size : {0u, 20u, 28u}) {
    px::Element sized = fx::marker(plain);
    sized.children.back().data->resize(size, 0);
    const std::string_view expected = size == 0 ? "grid marker bounds absent" : "grid marker bounds must be six floats";
    EXPECT_EQ(read(parse({sized}).tree, "m").error(), (Error{box_node, expected})) << size;
  }
}

TEST(GridMarker, BoundsAndTransformChecks) {
  const auto with = [](fx::Bounds bounds, fx::Matrix m = px::identity) {
    return message(read(parse_markers({{"m", m, bounds}}).tree, "m"));
  };
  EXPECT_EQ(with({-1, 0, -2, 1, 0, 2}), "ok");  // flat in height
  EXPECT_EQ(with({1, 0, -2, 1, 1, 2}), "invalid grid marker bounds or transform");
  EXPECT_EQ(with({-1, 0, 2, 1, 1, 2}), "invalid grid marker bounds or transform");
  EXPECT_EQ(with({-1, 1, -2, 1, 0, 2}), "invalid grid marker bounds or transform");
  EXPECT_EQ(with({-1, std::nanf(""), -2, 1, 0, 2}), "invalid grid marker bounds or transform");
  fx::Matrix flat_x = px::identity;
  flat_x[0] = 0.0f;
  EXPECT_EQ(with({-1, 0, -2, 1, 1, 2}, flat_x), "degenerate world grid marker");
  fx::Matrix flat_z = px::identity;
  flat_z[10] = 0.0f;
  EXPECT_EQ(with({-1, 0, -2, 1, 1, 2}, flat_z), "degenerate world grid marker");

  // The file's transforms are checked by the scene reader, so a NaN there shows in from_bounds.
  Matrix nan = px::identity;
  nan[7] = std::nanf("");
  EXPECT_EQ(from_bounds(nan, {-1, 0, -2, 1, 1, 2}).error(), (Error{0, "invalid grid marker bounds or transform"}));
  Matrix huge = px::identity;
  huge[0] = 3e38f;
  EXPECT_EQ(from_bounds(huge, {-1, 0, -2, 1, 1, 2}).error(), (Error{0, "degenerate world grid marker"}));
  // A node outside any scene root has no world matrix: the scene reader's error passes.
  px::Element loose = fx::marker({"m"});
  const auto bytes = px::write(px::database({px::library("NODE", {loose})}));
  const auto tree = pssg::read_tree(bytes);
  ASSERT_TRUE(tree);
  EXPECT_EQ(message(read(*tree, "m")), "named node lacks finite rooted transform");
}

TEST(GridMarker, SlotsOfStandingStartGrids) {
  const fx::Bounds b{-1, 0, -2, 1, 1, 2};
  const auto at = [&](std::string id, float x) { return fx::MarkerNode{std::move(id), px::translation(x, 0, 0), b}; };
  // An exact node wins over the standing-start grids.
  const File exact = parse_markers({at("slot_00", 1), at("grid_start_standing_subroute_0_a", 0), at("slot_00_a", 2)});
  ASSERT_TRUE(read_slot(exact.tree, "slot_00", 0));
  EXPECT_EQ(read_slot(exact.tree, "slot_00", 0)->transform[12], 1.0f);
  // Without one, the slot of the subroute's single standing-start grid.
  const File standing = parse_markers({at("grid_start_standing_subroute_1_b", 0), at("slot_00_b", 3),
                                     at("grid_start_standing_subroute_0_a", 0), at("slot_00_a", 2)});
  EXPECT_EQ(read_slot(standing.tree, "slot_00", 1)->transform[12], 3.0f);
  EXPECT_EQ(read_slot(standing.tree, "slot_00", 0)->transform[12], 2.0f);
  // A subroute-1 grid is not found for subroute 0; two grids of one subroute are refused.
  const File only_one = parse_markers({at("grid_start_standing_subroute_1_b", 0), at("slot_00_b", 3)});
  EXPECT_EQ(read_slot(only_one.tree, "slot_00", 0).error(), (Error{0, "expected one standing-start grid of the subroute"}));
  const File two = parse_markers({at("grid_start_standing_subroute_1_b", 0), at("grid_start_standing_subroute_1_c", 0)});
  EXPECT_EQ(read_slot(two.tree, "slot_00", 1).error(), (Error{0, "expected one standing-start grid of the subroute"}));
  // Two exact nodes are still refused by the marker read.
  const File doubled = parse_markers({at("slot_00", 0), at("slot_00", 1)});
  EXPECT_EQ(read_slot(doubled.tree, "slot_00", 0).error(), (Error{0, "expected unique grid marker"}));
  // The built name must exist.
  const File missing = parse_markers({at("grid_start_standing_subroute_0_a", 0)});
  EXPECT_EQ(read_slot(missing.tree, "slot_03", 0).error(), (Error{0, "expected unique grid marker"}));
}

TEST(GridMarker, SeatsCountTheSlotsInTurn) {
  const fx::Bounds b{-1, 0, -2, 1, 1, 2};
  const auto at = [&](std::string id) { return fx::MarkerNode{std::move(id), px::translation(0, 0, 0), b}; };
  std::vector<fx::MarkerNode> ten;
  for (const char* id : {"slot_00", "slot_01", "slot_02", "slot_03", "slot_04", "slot_05", "slot_06", "slot_07",
                         "slot_08", "slot_09", "slot_10"}) {
    ten.push_back(at(id));
  }
  const File numbered = parse_markers(ten);
  EXPECT_EQ(seats(numbered.tree, 0, 100), 11u);  // past slot_09 the numbers keep two digits
  EXPECT_EQ(seats(numbered.tree, 0, 4), 4u);     // no more than asked for
  // A gap ends the count; a standing-start grid's slots count for its subroute only.
  EXPECT_EQ(seats(parse_markers({at("slot_00"), at("slot_02")}).tree, 0, 20), 1u);
  const File standing = parse_markers({at("grid_start_standing_subroute_1_b"), at("slot_00_b"), at("slot_01_b")});
  EXPECT_EQ(seats(standing.tree, 1, 20), 2u);
  EXPECT_EQ(seats(standing.tree, 0, 20), 0u);
}

TEST(GridMarker, PreviewNeedsAHorizontalHeading) {
  // Local z turned onto world y: the heading points straight down.
  const Matrix upright = {1, 0, 0, 0, 0, 0, -1, 0, 0, 1, 0, 0, 0, 0, 0, 1};
  const auto marker = from_bounds(upright, {-1, 0, -2, 1, 1, 2});
  ASSERT_TRUE(marker) << marker.error().text();
  EXPECT_EQ(marker->horizontal_preview().error(), (Error{0, "grid heading has no horizontal direction"}));
}

}  // namespace
}  // namespace quor_formats::grid
