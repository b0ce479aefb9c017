#include "quor_tools/race/reset_line_crossing.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "quor_base/file.hpp"
#include "quor_fixtures/collision/collision_tree.hpp"
#include "quor_fixtures/collision/surface_writer.hpp"
#include "quor_fixtures/core/temp_dir.hpp"

namespace quor_tools::reset_line_crossing {
namespace {

namespace ct = quor_fixtures::collision_tree;
namespace sf = quor_fixtures::surface;

constexpr std::uint32_t code(const char (&name)[5]) {
  return std::uint32_t(std::uint8_t(name[0])) | std::uint32_t(std::uint8_t(name[1])) << 8 |
         std::uint32_t(std::uint8_t(name[2])) << 16 | std::uint32_t(std::uint8_t(name[3])) << 24;
}

Records records_of(const std::vector<sf::SurfaceRecord>& materials) {
  const auto bytes = sf::write(materials);
  const auto document = quor_formats::binxml::read(bytes);
  EXPECT_TRUE(document) << document.error().text();
  return reset_records(*document);
}

// A decoded tree of triangles (three vertex indices and a material index each).
quor_formats::cqtc::Chunk tree(std::vector<Point> vertices, std::vector<std::array<std::uint16_t, 4>> triangles,
                               std::vector<std::uint32_t> materials = {code("RSET")}) {
  quor_formats::cqtc::Chunk c;
  c.vertices = std::move(vertices);
  for (const auto& t : triangles) c.triangles.push_back({t[0], t[1], t[2], t[3]});
  c.materials = std::move(materials);
  return c;
}

// A vertical wall across the x axis at x = 10: two triangles from z = -5 to 5, y = 0 to 4.
quor_formats::cqtc::Chunk wall(float x = 10.0f) {
  return tree({{x, 0, -5}, {x, 0, 5}, {x, 4, -5}, {x, 4, 5}}, {{0, 1, 2, 0}, {2, 1, 3, 0}});
}

ResetLines make_ok(const quor_formats::cqtc::Chunk& t, const Records& r = {}) {
  auto lines = ResetLines::make(t, r);
  EXPECT_TRUE(lines) << lines.error();
  return std::move(*lines);
}

TEST(ResetRecords, KindsDelaysAndNames) {
  const Records r = records_of({
      {"RSET", {}, sf::Attributes{{"type", "reset"}, {"delay", " 3.5 "}}},
      {"UNRC", {}, sf::Attributes{{"type", "unrecoverable"}}},
      {"WARN", {}, sf::Attributes{{"type", "warning"}, {"delay", "abc"}}},
      {"FINL", {}, sf::Attributes{{"type", "finalboundary"}, {"delay", "0"}}},
      {"BARE", {}, sf::Attributes{}},
      {"ODDT", {}, sf::Attributes{{"type", "Reset"}}},
      {"LONGR", {}, sf::Attributes{{"type", "reset"}}},  // five characters: no record
      {"NONE", {}, std::nullopt},                          // no RESET child
  });
  EXPECT_EQ(r.size(), 6u);
  EXPECT_EQ(r.at(code("RSET")), (Reset{1, 3.5f}));
  EXPECT_EQ(r.at(code("UNRC")), (Reset{1, 2.0f}));
  EXPECT_EQ(r.at(code("WARN")), (Reset{1, 2.0f}));
  EXPECT_EQ(r.at(code("FINL")), (Reset{2, 0.0f}));
  EXPECT_EQ(r.at(code("BARE")), (Reset{0, 2.0f}));
  EXPECT_EQ(r.at(code("ODDT")), (Reset{0, 2.0f}));

  // The first RESET child counts, and a later material of the same name replaces the earlier.
  quor_fixtures::binxml::Element doc = sf::document({{"RSET", {}, sf::Attributes{{"type", "warning"}}},
                                                     {"RSET", {}, sf::Attributes{{"type", "finalboundary"}}}});
  doc.children[1].children.push_back({"RESET", {{"type", "reset"}}, std::nullopt, {}});
  const auto bytes = quor_fixtures::binxml::write(doc);
  const auto document = quor_formats::binxml::read(bytes);
  ASSERT_TRUE(document);
  EXPECT_EQ(reset_records(*document).at(code("RSET")).kind, 2);
}

TEST(ResetLinesGrid, CellsFollowTheMeshExtent) {
  const auto span = [](float x, float z) {
    return make_ok(tree({{-50, 0, -20}, {-50 + x, 0, -20}, {-50, 0, -20 + z}}, {{0, 1, 2, 0}}));
  };
  const ResetLines small = span(100, 40);
  EXPECT_EQ(small.cell_size(), 16.0f);
  EXPECT_EQ(small.columns(), 7u);
  EXPECT_EQ(small.rows(), 3u);
  EXPECT_EQ(small.origin(), (std::array<float, 2>{-50, -20}));
  const ResetLines large = span(20000, 100);
  EXPECT_EQ(large.cell_size(), 39.0625f);
  EXPECT_EQ(large.columns(), 513u);
  EXPECT_EQ(large.rows(), 3u);
  // A triangle is listed in every cell its box touches.
  const ResetLines lines = make_ok(tree({{0, 0, 0}, {40, 0, 0}, {0, 0, 20}, {100, 0, 40}}, {{0, 1, 2, 0}, {3, 3, 3, 0}}));
  EXPECT_EQ(lines.cells()[0], (std::vector<std::uint32_t>{0}));
  EXPECT_EQ(lines.cells()[2], (std::vector<std::uint32_t>{0}));
  EXPECT_EQ(lines.cells()[1 * 7 + 2], (std::vector<std::uint32_t>{0}));
  EXPECT_TRUE(lines.cells()[3].empty());
  EXPECT_EQ(lines.cells()[2 * 7 + 6], (std::vector<std::uint32_t>{1}));
  // No triangles: one cell at the origin.
  const ResetLines none = make_ok(tree({{5, 5, 5}}, {}));
  EXPECT_EQ(none.origin(), (std::array<float, 2>{0, 0}));
  EXPECT_EQ(none.columns(), 1u);
  EXPECT_EQ(none.rows(), 1u);
}

TEST(ResetLinesGrid, RefusesBadMeshesAndOversizedGrids) {
  EXPECT_EQ(ResetLines::make(tree({{0, 0, 0}, {1, 0, 0}}, {{0, 1, 2, 0}}), {}).error(), "invalid reset-line mesh");
  EXPECT_EQ(ResetLines::make(tree({{0, 0, 0}, {1, std::nanf(""), 0}, {0, 0, 1}}, {{0, 1, 2, 0}}), {}).error(),
            "invalid reset-line mesh");
  // Triangles each covering the whole 20 km grid of 513 x 513 cells: two are listed, 64 would
  // ask for more than the bound and are refused before anything is allocated.
  const std::vector<Point> corners{{0, 0, 0}, {20000, 0, 0}, {0, 0, 20000}, {20000, 0, 20000}};
  std::vector<std::array<std::uint16_t, 4>> big(2, {0, 1, 3, 0});
  big.push_back({0, 3, 2, 0});
  const ResetLines two = make_ok(tree(corners, big));
  EXPECT_EQ(two.cells().size(), 513u * 513u);
  big.assign(64, {0, 1, 3, 0});
  EXPECT_EQ(ResetLines::make(tree(corners, big), {}).error(), "invalid reset-line mesh");
}

TEST(ResetLinesHit, SegmentsAgainstTheWall) {
  const ResetLines lines = make_ok(wall(), records_of({{"RSET", {}, sf::Attributes{{"type", "finalboundary"}}}}));
  ASSERT_EQ(lines.resets().size(), 2u);
  EXPECT_EQ(lines.resets()[0], (Reset{2, 2.0f}));

  const auto through = lines.first_hit({5, 1, 1}, {15, 1, 1});
  ASSERT_TRUE(through);
  EXPECT_EQ(through->t, 0.5f);
  EXPECT_NEAR(through->normal[0], -1.0f, 1e-6f);
  EXPECT_NEAR(through->normal[1], 0.0f, 1e-6f);
  // A move that ends exactly on the wall crosses it; one that stops short does not.
  const auto touching = lines.first_hit({5, 1, 1}, {10, 1, 1});
  ASSERT_TRUE(touching);
  EXPECT_EQ(touching->t, 1.0f);
  EXPECT_FALSE(lines.first_hit({5, 1, 1}, {9.9f, 1, 1}));
  // A segment in the wall's plane never hits it; nor does one past its edge.
  EXPECT_FALSE(lines.first_hit({10, 1, -3}, {10, 1, 3}));
  EXPECT_FALSE(lines.first_hit({5, 5, 1}, {15, 5, 1}));
  // Backwards the normal stays the triangle's own.
  const auto back = lines.first_hit({15, 1, -2}, {5, 1, -2});
  ASSERT_TRUE(back);
  EXPECT_NEAR(back->normal[0], -1.0f, 1e-6f);

  // Of two walls the nearer wins, whichever comes first in the lists.
  auto two = wall(30);
  const auto near = wall(20);
  for (const auto& v : near.vertices) two.vertices.push_back(v);
  two.triangles.push_back({4, 5, 6, 0});
  const ResetLines both = make_ok(two);
  const auto first = both.first_hit({35, 1, -2}, {15, 1, -2});
  ASSERT_TRUE(first);
  EXPECT_EQ(first->triangle, 0u);
  EXPECT_EQ(first->t, 0.25f);
  const auto other_way = both.first_hit({15, 1, -2}, {35, 1, -2});
  ASSERT_TRUE(other_way);
  EXPECT_EQ(other_way->triangle, 2u);
}

// The route's files of a test installation.
struct Install {
  quor_fixtures::TempDir root;
  route::Route route = route::Route::default_route();

  void reset_file(const std::vector<std::uint8_t>& bytes) const {
    root.write(route.file("resetlines.cqtc"), std::string(bytes.begin(), bytes.end()));
  }
  void materials(const std::vector<std::uint8_t>& bytes) const {
    root.write("surface_materials.xml", std::string(bytes.begin(), bytes.end()));
  }
};

std::vector<std::uint8_t> wall_file() {
  ct::Soup soup;
  soup.min = {0, -1, -10};
  soup.max = {20, 10, 10};
  soup.points = {{10, 0, -5}, {10, 0, 5}, {10, 4, -5}, {10, 4, 5}};
  soup.triangles = {{0, 1, 2}, {2, 1, 3}};
  soup.materials = {code("RSET"), code("ROAD")};
  soup.triangle_materials = {0, 1};
  return ct::cqtc(ct::cqtc_soup(soup));
}

TEST(ResetLinesRoute, ReadsTheRouteFiles) {
  Install install;
  auto absent = ResetLines::read_route(install.root.path(), install.route);
  ASSERT_TRUE(absent) << absent.error();
  EXPECT_FALSE(absent->has_value());

  install.reset_file(wall_file());
  install.materials(sf::write({{"RSET", {}, sf::Attributes{{"type", "reset"}, {"delay", "1.5"}}}, {"ROAD", {}, {}}}));
  const auto read = ResetLines::read_route(install.root.path(), install.route);
  ASSERT_TRUE(read) << read.error();
  ASSERT_TRUE(read->has_value());
  const ResetLines& lines = **read;
  EXPECT_EQ(lines.resets(), (std::vector<std::optional<Reset>>{Reset{1, 1.5f}, std::nullopt}));
  const auto hit = lines.first_hit({5, 1, 1}, {15, 1, 1});
  ASSERT_TRUE(hit);
  EXPECT_NEAR(hit->t, 0.5f, 1e-5f);
}

TEST(ResetLinesRoute, OnlyAMissingFileMeansNoResetLines) {
  Install install;
  // A reset-line file whose entry cannot be looked at is an error, not an absent file.
  const auto path = install.root.folder(install.route.path()) / "resetlines.cqtc";
  std::filesystem::create_symlink(path, path);
  const auto looped = ResetLines::read_route(install.root.path(), install.route);
  ASSERT_FALSE(looped);
  EXPECT_EQ(looped.error().rfind("tracks/europe/donington/route_0/resetlines.cqtc: ", 0), 0u) << looped.error();
  // So is a route folder that is a file.
  Install flat;
  flat.root.write(flat.route.path(), "not a folder");
  const auto not_folder = ResetLines::read_route(flat.root.path(), flat.route);
  ASSERT_FALSE(not_folder);
  EXPECT_EQ(not_folder.error().rfind("tracks/europe/donington/route_0/resetlines.cqtc: ", 0), 0u);
  // A folder of that name is not an absent file either: it is refused with its reason.
  Install folder;
  folder.root.folder(folder.route.file("resetlines.cqtc"));
  EXPECT_EQ(ResetLines::read_route(folder.root.path(), folder.route).error(),
            "tracks/europe/donington/route_0/resetlines.cqtc: Is a directory");
  // Only nothing there is no reset lines.
  Install empty;
  const auto none = ResetLines::read_route(empty.root.path(), empty.route);
  ASSERT_TRUE(none) << none.error();
  EXPECT_FALSE(none->has_value());
}

TEST(ResetLinesRoute, BoundsAndReaderErrors) {
  Install install;
  install.reset_file(wall_file());
  const auto no_materials = ResetLines::read_route(install.root.path(), install.route);
  ASSERT_FALSE(no_materials);
  EXPECT_EQ(no_materials.error().rfind("surface_materials.xml: ", 0), 0u) << no_materials.error();

  install.materials(sf::write({{"RSET", {}, {}}}));
  std::vector<std::uint8_t> big = wall_file();
  big.resize(max_reset_source_bytes + 1, 0);
  install.reset_file(big);
  EXPECT_EQ(ResetLines::read_route(install.root.path(), install.route).error(),
            "tracks/europe/donington/route_0/resetlines.cqtc: reset-line source exceeds bound (larger than " +
                quor_base::file::size_text(max_reset_source_bytes) + ")");
  // At the bound the file reaches the tree reader, whose error follows the file's name.
  big.resize(max_reset_source_bytes);
  install.reset_file(big);
  EXPECT_EQ(ResetLines::read_route(install.root.path(), install.route).error(),
            "tracks/europe/donington/route_0/resetlines.cqtc: at 0x0: CQTC source exceeds bound");
  install.reset_file(wall_file());
  install.materials({1, 2, 3});
  const auto bad = ResetLines::read_route(install.root.path(), install.route);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().rfind("surface_materials.xml: at 0x", 0), 0u) << bad.error();
}

TEST(ResetLineTracker, ThreeZeroWordsPerCar) {
  const Tracker t = Tracker::make(3);
  ASSERT_EQ(t.cars.size(), 3u);
  for (const auto& car : t.cars) EXPECT_EQ(car, (std::array<std::uint32_t, 3>{0, 0, 0}));
}

}  // namespace
}  // namespace quor_tools::reset_line_crossing
