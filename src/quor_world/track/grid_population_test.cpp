#include "quor_world/track/grid_population.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <string>
#include <vector>

#include "quor_fixtures/collision/packed_shapes.hpp"
#include "quor_world/track/candidate_grid.hpp"

namespace quor_world {
namespace {

using candidate_grid::Grid;
using grid_population::Entry;
using grid_population::Path;

TEST(GridChunkPath, PairsChooseHalvesFromTheTop) {
  const auto path = Path::from_name("qt_01_10.vcqtc");
  ASSERT_TRUE(path.has_value());
  EXPECT_EQ(path->x, 0x4000u);
  EXPECT_EQ(path->z, 0x8000u);
  EXPECT_EQ(path->depth, 2);

  const auto deep = Path::from_name("qt_11_11_11_11_11_11_11_11_11_11_11.vcqtc");
  ASSERT_TRUE(deep.has_value());
  EXPECT_EQ(deep->x, 0xFFE0u);
  EXPECT_EQ(deep->z, 0xFFE0u);
  EXPECT_EQ(deep->depth, 11);
  // The fixture's names read back as the square they were made for.
  EXPECT_EQ(Path::from_name(quor_fixtures::packed_shapes::chunk_name(5, 7, 30)).value(),
            (Path{7u << 11, 30u << 11, 5}));
}

TEST(GridChunkPath, RefusesMalformedNames) {
  const struct {
    std::string name;
    std::string_view message;
  } cases[] = {
      {"qt_.vcqtc", "unsupported grid chunk path"},
      {"qt_01.vcqt", "invalid grid chunk name"},
      {"qt_01_10", "invalid grid chunk name"},
      {"QT_01.vcqtc", "invalid grid chunk name"},
      {"qt.vcqtc", "invalid grid chunk name"},
      {"qt_0.vcqtc", "unsupported grid chunk path"},
      {"qt_11_11_11_11_11_11_11_11_11_11_11_11.vcqtc", "unsupported grid chunk path"},
      {"qt_012.vcqtc", "unsupported grid chunk path"},
      {"qt_02.vcqtc", "unsupported grid chunk path"},
      {"qt_01_.vcqtc", "unsupported grid chunk path"},
      {"qt_01__10.vcqtc", "unsupported grid chunk path"},
  };
  for (const auto& c : cases) {
    const auto path = Path::from_name(c.name);
    ASSERT_FALSE(path.has_value()) << c.name;
    EXPECT_EQ(path.error().message, c.message) << c.name;
  }
}

std::vector<std::uint32_t> ids(const Grid& grid, float x0, float z0, float x1, float z1, std::size_t limit = 25) {
  auto found = grid.candidates({x0, z0}, {x1, z1}, limit);
  EXPECT_TRUE(found.has_value()) << (found ? "" : found.error().text());
  return found.value_or(std::vector<std::uint32_t>{});
}

TEST(GridPopulation, LaterEntriesOverwriteAndDeepEntriesSplitTheirTile) {
  // Id 1 covers the whole low-x, low-z quarter; id 2 (depth 7, a quarter of one tile) is written
  // over its corner; id 3 lies elsewhere at depth 5, one whole tile.
  const std::vector<Entry> entries{{1, {0, 0, 1}}, {2, {0, 0, 7}}, {3, {0x8000, 0x8000, 5}}};
  const auto grid = grid_population::build({0.0f, 0.0f, 64.0f, 64.0f}, entries);
  ASSERT_TRUE(grid.has_value());
  EXPECT_TRUE(grid->present);
  EXPECT_EQ(grid->tiles[0].depth, 2);
  EXPECT_EQ(grid->tiles[0].cells.size(), 16u);
  EXPECT_EQ(grid->tiles[0].cells[0], 2u);
  EXPECT_EQ(grid->tiles[0].cells[1], 1u);
  EXPECT_EQ(grid->tiles[16 * 32 + 16].depth, 0);  // depth 5 keeps one cell
  EXPECT_EQ(grid->tiles[16 * 32 + 16].cells, std::vector<std::uint32_t>{3});
  EXPECT_EQ(grid->tiles[1].cells, std::vector<std::uint32_t>{1});
  EXPECT_EQ(grid->tiles[31].cells, std::vector<std::uint32_t>{0});

  // One grid unit is 64 / 65536 world units; a tile is 2 world units.
  EXPECT_EQ(ids(*grid, 0.1f, 0.1f, 0.2f, 0.2f), (std::vector<std::uint32_t>{2}));
  EXPECT_EQ(ids(*grid, 0.1f, 0.1f, 3.0f, 0.2f), (std::vector<std::uint32_t>{2, 1}));
  EXPECT_EQ(ids(*grid, 0.1f, 0.1f, 40.0f, 40.0f), (std::vector<std::uint32_t>{2, 1, 3}));
  EXPECT_EQ(ids(*grid, 0.1f, 0.1f, 40.0f, 40.0f, 2), (std::vector<std::uint32_t>{2, 1}));
  EXPECT_TRUE(ids(*grid, 0.1f, 0.1f, 40.0f, 40.0f, 0).empty());
  EXPECT_TRUE(ids(*grid, 50.0f, 1.0f, 60.0f, 2.0f).empty());
  // Points outside the grid clamp to its edge cells.
  EXPECT_EQ(ids(*grid, -100.0f, -100.0f, -50.0f, -50.0f), (std::vector<std::uint32_t>{2}));
}

TEST(GridPopulation, RefusesBadEntriesAndBounds) {
  const float inf = std::numeric_limits<float>::infinity();
  const float big = std::numeric_limits<float>::max();
  const std::vector<Entry> one{{1, {0, 0, 1}}};
  const struct {
    std::array<float, 4> bounds;
    std::vector<Entry> entries;
    std::string_view message;
  } cases[] = {
      {{0, 0, 1, 1}, {}, "invalid grid population bounds or count"},
      {{0, 0, 0, 1}, one, "invalid grid population bounds or count"},
      {{0, 0, 1, inf}, one, "invalid grid population bounds or count"},
      {{-big, 0, big, 1}, one, "invalid grid population bounds or count"},  // extent overflows
      {{0, 0, 1, 1}, {{0, {0, 0, 1}}}, "invalid population ID or depth"},
      {{0, 0, 1, 1}, {{1, {0, 0, 1}}, {1, {0x8000, 0, 1}}}, "invalid population ID or depth"},
      {{0, 0, 1, 1}, {{1, {0, 0, 0}}}, "invalid population ID or depth"},
      {{0, 0, 1, 1}, {{1, {0, 0, 12}}}, "invalid population ID or depth"},
      {{0, 0, 1, 1}, {{1, {0x4000, 0, 1}}}, "invalid population coordinates"},
      {{0, 0, 1, 1}, {{1, {0, 65536, 11}}}, "invalid population coordinates"},
  };
  for (const auto& c : cases) {
    const auto grid = grid_population::build(c.bounds, c.entries);
    ASSERT_FALSE(grid.has_value()) << c.message;
    EXPECT_EQ(grid.error().message, c.message);
  }
  std::vector<Entry> many(4097);
  for (std::uint32_t i = 0; i < many.size(); ++i) many[i] = {i + 1, {0, 0, 1}};
  EXPECT_EQ(grid_population::build({0, 0, 1, 1}, many).error().message, "invalid grid population bounds or count");
}

TEST(GridPopulation, CellAllocationBound) {
  // Each tile at depth 5 takes 1024 cells: all 1024 tiles reach exactly 0x100000, one deeper tile
  // passes the bound.
  std::vector<Entry> entries;
  for (std::uint32_t t = 0; t < 1024; ++t) entries.push_back({t + 1, {(t % 32) << 11, (t / 32) << 11, 10}});
  const auto full = grid_population::build({0, 0, 1, 1}, entries);
  ASSERT_TRUE(full.has_value());
  EXPECT_EQ(full->tiles[5].cells.size(), 1024u);
  entries.push_back({5000, {0, 0, 11}});
  EXPECT_EQ(grid_population::build({0, 0, 1, 1}, entries).error().message,
            "population cell allocation bound exceeded");
}

TEST(CandidateGrid, RefusesBadFramingTilesAndPoints) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  auto grid = grid_population::build({0, 0, 1, 1}, std::vector<Entry>{{1, {0, 0, 1}}}).value();
  EXPECT_EQ(grid.candidates({0, 0}, {1, 1}, 26).error().message, "invalid candidate-grid framing");
  EXPECT_EQ(grid.candidates({1, 0}, {0, 1}, 25).error().message, "invalid candidate-grid framing");
  EXPECT_EQ(grid.candidates({nan, 0}, {1, 1}, 25).error().message, "invalid candidate-grid framing");
  EXPECT_EQ(grid.candidates({-inf, 0}, {1, 1}, 25).error().message, "invalid candidate-grid bounds or point");
  EXPECT_EQ(grid.candidates({0, 0}, {1, inf}, 25).error().message, "invalid candidate-grid bounds or point");
  // (1e38 − 0) / 1 × 65536 is far beyond the signed range.
  EXPECT_EQ(grid.candidates({0, 0}, {1e38f, 1}, 25).error().message, "candidate-grid conversion outside signed range");
  EXPECT_EQ(grid.candidates({-1e38f, 0}, {1, 1}, 25).error().message,
            "candidate-grid conversion outside signed range");

  Grid flat = grid;
  flat.bounds = {0, 0, 0, 1};
  EXPECT_EQ(flat.candidates({0, 0}, {1, 1}, 25).error().message, "invalid candidate-grid bounds or point");
  Grid short_tile = grid;
  short_tile.tiles[7].cells.push_back(0);
  EXPECT_EQ(short_tile.candidates({0, 0}, {1, 1}, 25).error().message, "invalid candidate-grid tile");
  Grid deep_tile = grid;
  deep_tile.tiles[7].depth = 7;
  deep_tile.tiles[7].cells.assign(std::size_t{1} << 14, 0);
  EXPECT_EQ(deep_tile.candidates({0, 0}, {1, 1}, 25).error().message, "invalid candidate-grid tile");
  Grid missing = grid;
  missing.tiles.pop_back();
  EXPECT_EQ(missing.candidates({0, 0}, {1, 1}, 25).error().message, "invalid candidate-grid framing");

  EXPECT_TRUE(Grid::absent().candidates({0, 0}, {1, 1}, 25).value().empty());
}

// Candidates taken through a reuse record are the walk's own, query after query: small moves in
// the same cells, moves across cells and tiles of different depths, a smaller limit, and a record
// that remembers another grid.
TEST(CandidateGrid, ReusedCandidatesAreTheWalksOwn) {
  std::vector<Entry> entries;
  std::uint32_t id = 1;
  // Squares of depths 5 to 11 scattered over the low corner of the grid.
  for (std::uint32_t k = 0; k < 60; ++k) {
    const auto depth = static_cast<std::uint8_t>(5 + k % 7);
    const std::uint32_t align = ~((65536u >> depth) - 1u);
    entries.push_back({id++, {((k * 2719u) % 8192u) & align, ((k * 1931u) % 8192u) & align, depth}});
  }
  const Grid grid = grid_population::build({0, 0, 8, 8}, entries).value();
  candidate_grid::Reuse reuse;
  std::uint32_t seed = 12345;
  const auto next = [&] {
    seed = seed * 1664525u + 1013904223u;
    return static_cast<float>(seed >> 8) / 16777216.0f;
  };
  float x = 0.2f;
  float z = 0.2f;
  for (int step = 0; step < 2000; ++step) {
    // Mostly tiny moves that stay in a cell, now and then a jump.
    const float reach = step % 50 == 0 ? 0.6f : 0.0004f;
    x = std::clamp(x + (next() - 0.5f) * reach, 0.0f, 0.95f);
    z = std::clamp(z + (next() - 0.5f) * reach, 0.0f, 0.95f);
    const float w = 0.0005f + 0.03f * next();
    const std::size_t limit = step % 7 == 0 ? 3 : 25;
    const auto fresh = grid.candidates({x, z}, {x + w, z + w}, limit).value();
    const auto reused = grid.candidates({x, z}, {x + w, z + w}, limit, reuse).value();
    ASSERT_EQ(std::vector<std::uint32_t>(reused.begin(), reused.end()), fresh) << step;
  }

  // Errors of the query itself come through a filled record as before.
  EXPECT_EQ(grid.candidates({1, 0}, {0, 1}, 25, reuse).error().message, "invalid candidate-grid framing");
  EXPECT_EQ(grid.candidates({0, 0}, {1e38f, 1}, 25, reuse).error().message,
            "candidate-grid conversion outside signed range");
  // A record of another grid is not taken for this one: its tiles are checked.
  Grid short_tile = grid;
  short_tile.tiles[7].cells.push_back(0);
  EXPECT_EQ(short_tile.candidates({0, 0}, {1, 1}, 25, reuse).error().message, "invalid candidate-grid tile");
}

TEST(CandidateGrid, Quantisation) {
  EXPECT_EQ(candidate_grid::quantize(0.5f, 0.0f, 1.0f).value(), 32768u);
  EXPECT_EQ(candidate_grid::quantize(1.0f, 0.0f, 1.0f).value(), 65535u);
  EXPECT_EQ(candidate_grid::quantize(-0.25f, 0.0f, 1.0f).value(), 0u);
  EXPECT_EQ(candidate_grid::quantize(0.99999f, 0.0f, 1.0f).value(), 65535u);
  // 32768 + 8192 cells in a depth-2 tile at column 20: (41000 >> 9) − 80 = 0.
  EXPECT_EQ(candidate_grid::cell_of(41000, 2, 20), 0u);
  EXPECT_EQ(candidate_grid::cell_of(65535, 2, 20), 3u);  // clamped above
}

}  // namespace
}  // namespace quor_world
