/*
 * Checks the grass scatter with small hand-made patches, then the trace text and the camera-facing
 * vertices. The helpers build sprites, types and patches in the form scatter takes, with the
 * default weights confined to the first column. Exact comparisons are possible because the draws
 * are seeded from cell numbers, so any change to the hash, the draw order or the placement
 * arithmetic shows up here. The billboard test bypasses scatter and fills a GroundDetail by hand.
 */
#include "quor_app/scene/ground_detail/ground_detail.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <vector>

namespace quor_app::ground_detail {
namespace {

namespace gc = quor_formats::ground_cover;

// A unit-wide sprite standing on its bottom edge and centred across. The user values go in the
// order scatter reads them: weight, height range, width range. The default ranges are a single
// value, so the size is exactly 1 whatever the draws.
gc::Sprite sprite(float weight, std::array<float, 2> height = {1, 1}, std::array<float, 2> width = {1, 1}) {
  gc::Sprite s;
  s.corners = {{{-0.5f, 0}, {0.5f, 0}, {0.5f, 1}, {-0.5f, 1}}};
  s.texture = {{{0, 1}, {1, 1}, {1, 0}, {0, 0}}};
  s.user = {weight, height[0], height[1], width[0], width[1]};
  return s;
}

gc::CoverType type(std::uint32_t number, std::vector<gc::Sprite> sprites, std::uint32_t second = 0) {
  return {std::move(sprites), number, second};
}

// One patch of the given triangles over the given vertices, every vertex of type 1 weight `w`.
gc::Patch patch(std::vector<std::array<float, 3>> positions, std::vector<std::array<std::uint16_t, 3>> triangles,
                float w = 1.0f) {
  // The vectors are moved in first, since the weight rows are sized from the stored positions.
  gc::Patch p;
  p.positions = std::move(positions);
  p.triangles = std::move(triangles);
  // Only the first column receives w; the other eleven are zero, so a type numbered 2 or higher
  // finds no weight here.
  p.weights.assign(p.positions.size(), std::array<float, 12>{w});
  return p;
}

// A right triangle with legs of 1 m, wound so that its raw normal is (0, -1, 0), which makes
// scatter flip it. Its bounding rectangle covers cells 0 to 2 both ways.
const gc::Patch unit = patch({{0, 0, 0}, {1, 0, 0}, {0, 0, 1}}, {{0, 1, 2}});

TEST(GroundDetail, TheFirstCellDrawsAndPlacesItsInstance) {
  // Axis 1 is the view from above, as used for the flat triangle below. These two draws are the
  // ones that place the candidate of cell (0, 0).
  Draws draws{cell_seed(0, 0, 1)};
  EXPECT_EQ(draws.next(), 0.60345458984375f);
  EXPECT_EQ(draws.next(), 0.8549041748046875f);

  const std::vector<gc::CoverType> types = {type(1, {sprite(15)})};
  const auto result = scatter(std::span(&unit, 1), types);
  ASSERT_TRUE(result) << result.error();
  ASSERT_FALSE(result->instances.empty());
  const Instance& first = result->instances[0];
  // Cell (0, 0) is the first of the triangle's cells, and its candidate lies inside it.
  EXPECT_EQ(first.position[0], 0.27069091796875f);
  EXPECT_EQ(first.position[1], 0.0f);
  // The same jitter formula as for x, here with the second draw: 0.25 + 0.0710, or about 0.321.
  EXPECT_EQ(first.position[2], 0.25f + (2 * 0.8549041748046875f - 1) * 0.1f);
  // Wound downwards, turned to face up.
  EXPECT_EQ(first.normal, (std::array<float, 3>{0, 1, 0}));
  EXPECT_EQ(first.quad, 0u);
  EXPECT_EQ(first.subset, 0u);
  EXPECT_EQ(first.size, (std::array<float, 2>{1, 1}));
  EXPECT_EQ(result->quads.size(), 1u);
  EXPECT_EQ(result->quads[0][2], (std::array<float, 2>{0.5f, 1}));
  EXPECT_EQ(result->quads[0][7], (std::array<float, 2>{0, 0}));
  EXPECT_EQ(result->skipped, 0u);

  // A second run on the same input must match instance for instance, as no state survives between
  // calls.
  const auto again = scatter(std::span(&unit, 1), types);
  EXPECT_EQ(again->instances, result->instances);
}

TEST(GroundDetail, SizesSpritesAndSubsetsFollowTheDraws) {
  // A 4 m square: many cells; two sprites, the second three times as likely.
  const gc::Patch square = patch({{0, 0, 0}, {4, 0, 0}, {4, 0, 4}, {0, 0, 4}}, {{0, 2, 1}, {0, 3, 2}});
  const std::vector<gc::CoverType> types = {type(1, {sprite(1, {2, 4}, {0.5f, 1}), sprite(3, {1, 1}, {1, 1})})};
  const auto result = scatter(std::span(&square, 1), types);
  ASSERT_TRUE(result);
  // The square holds 8 x 8 cells with one candidate each. A mean weight of 1 lets each accepted
  // point pass the density draw, so about 64 are expected and 40 is a loose floor.
  ASSERT_GT(result->instances.size(), 40u);
  std::size_t first_sprite = 0;
  std::array<std::size_t, 4> per_subset{};
  for (const Instance& i : result->instances) {
    ASSERT_LT(i.quad, 2u);
    if (i.quad == 0) {
      ++first_sprite;
      // The lower end can be reached and the upper cannot, because a draw is at least 0 and below
      // 1. Size holds width first and height second, the reverse of the sprite helper's arguments.
      EXPECT_GE(i.size[1], 2.0f);
      EXPECT_LT(i.size[1], 4.0f);
      EXPECT_GE(i.size[0], 0.5f);
      EXPECT_LT(i.size[0], 1.0f);
    } else {
      EXPECT_EQ(i.size, (std::array<float, 2>{1, 1}));
    }
    ++per_subset[i.subset];
    for (const float c : {i.position[0], i.position[2]}) {
      EXPECT_GE(c, 0.0f);
      EXPECT_LE(c, 4.0f);
    }
  }
  // Weights 1 and 3 give the first sprite about a quarter of the instances; half leaves room for
  // chance in a small sample.
  EXPECT_LT(first_sprite, result->instances.size() / 2);
  for (const std::size_t n : per_subset) EXPECT_GT(n, 0u);
}

TEST(GroundDetail, UnusableTypesAndWeightlessTrianglesGiveNothing) {
  // The quad count tells two kinds of emptiness apart: 1 means the type was usable but the
  // triangle had no weight for it, 0 means the type itself was rejected before its quads were
  // stored.
  const struct {
    const char* what;
    std::vector<gc::CoverType> types;
    float vertex_weight;
    std::size_t quads;
  } cases[] = {
      {"zero vertex weights", {type(1, {sprite(15)})}, 0.0f, 1},
      {"a type of another column", {type(2, {sprite(15)})}, 1.0f, 1},
      {"only non-positive sprite weights", {type(1, {sprite(0), sprite(-3)})}, 1.0f, 0},
      {"a second user-data number", {type(1, {sprite(15)}, 1)}, 1.0f, 0},
      {"no sprites", {type(1, {})}, 1.0f, 0},
  };
  for (const auto& c : cases) {
    const gc::Patch p = patch(unit.positions, unit.triangles, c.vertex_weight);
    const auto result = scatter(std::span(&p, 1), c.types);
    ASSERT_TRUE(result) << c.what;
    EXPECT_TRUE(result->instances.empty()) << c.what;
    EXPECT_EQ(result->quads.size(), c.quads) << c.what;
  }
  // A type of non-positive weights is never chosen beside a usable one.
  const std::vector<gc::CoverType> both = {type(1, {sprite(-1)}), type(2, {sprite(4)})};
  gc::Patch p = patch({{0, 0, 0}, {4, 0, 0}, {0, 0, 4}}, {{0, 1, 2}});
  // Both columns get weight, so only the rejection of the first type can keep it out. The single
  // quad expected below belongs to type 2.
  for (auto& w : p.weights) w = {1, 1};
  const auto result = scatter(std::span(&p, 1), both);
  ASSERT_TRUE(result);
  EXPECT_EQ(result->quads.size(), 1u);
  EXPECT_FALSE(result->instances.empty());
}

TEST(GroundDetail, RefusesTooManyQuadsAndSkipsBrokenTriangles) {
  // Together 65537 sprites, one over the limit. They are split over two types, so the count has to
  // run across types.
  const std::vector<gc::CoverType> wide = {type(1, std::vector<gc::Sprite>(40'000, sprite(1))),
                                           type(2, std::vector<gc::Sprite>(25'537, sprite(1)))};
  EXPECT_EQ(scatter(std::span(&unit, 1), wide).error(), "ground cover sprites exceed 65536 quads");
  const std::vector<gc::CoverType> full = {type(1, std::vector<gc::Sprite>(40'000, sprite(1))),
                                           type(2, std::vector<gc::Sprite>(25'536, sprite(1)))};
  // Exactly 65536 still fits, since the last index is then 65535.
  EXPECT_EQ(scatter(std::span(&unit, 1), full).value().quads.size(), 65'536u);

  const float nan = std::numeric_limits<float>::quiet_NaN();
  // The first triangle has a NaN corner and the second spans 2,000,000 m each way, far over the
  // cell limit. The third is the unit triangle, placed last to show that scattering goes on after
  // a skip.
  const gc::Patch broken = patch({{0, 0, 0}, {1, 0, 0}, {0, 0, 1}, {nan, 0, 0}, {-1e6f, 0, -1e6f}, {1e6f, 0, 1e6f},
                                  {1e6f, 0, -1e6f}},
                                 {{0, 1, 3}, {4, 5, 6}, {0, 1, 2}});
  const std::vector<gc::CoverType> one = {type(1, {sprite(15)})};
  const auto result = scatter(std::span(&broken, 1), one);
  ASSERT_TRUE(result);
  EXPECT_EQ(result->skipped, 2u);
  const auto alone = scatter(std::span(&unit, 1), one);
  // Skipped triangles leave no trace in the draws of later ones, because each cell seeds its own.
  EXPECT_EQ(result->instances, alone->instances);
}

TEST(GroundDetail, TraceLine) {
  Scatter s;
  s.quads.resize(2);
  s.instances.resize(5);
  // The empty braces pass a default Distances, whose values appear as lods and fade_start in the
  // expected text.
  EXPECT_EQ(trace_line("donington", 2, 1, s, {}, 1.25, 3.5),
            "ground_detail enabled=true track=donington patches=2 types=1 sprites=2 instances=5 "
            "lods=[150.0, 40.0, 20.0, 10.0] fade_start=0.7 billboards=camera-facing read_ms=1.250 "
            "total_ms=3.500 fidelity=experimental");
}

TEST(GroundDetail, BillboardsFaceTheEyeWithinTheirSubsetsDistance) {
  GroundDetail detail;
  detail.quads = {{{{-0.5f, 0}, {0.5f, 0}, {0.5f, 1}, {-0.5f, 1}, {0, 1}, {1, 1}, {1, 0}, {0, 0}}}};
  detail.distances = {150, 40, 20, 10};
  detail.instances = {{{0, 0, 0}, {0, 1, 0}, {2, 3}, 0, 3, 0}, {{0, 0, -30}, {0, 1, 0}, {1, 1}, 0, 3, 1},
                      {{4, 0, 0}, {0, 1, 0}, {1, 1}, 0, 3, 1}};
  // All three share subset 3, so only the last distance, 10, applies to them.
  detail.subsets[3] = {0, 1, 2};
  quor_engine::render::mesh::Mesh m;
  m.set_f32x3(quor_engine::render::mesh::attribute::position, std::vector<quor_engine::math::Vec3>(12));
  m.set_f32x3(quor_engine::render::mesh::attribute::normal, std::vector<quor_engine::math::Vec3>(12));
  m.set_f32x2(quor_engine::render::mesh::attribute::uv0, std::vector<std::array<float, 2>>(12));
  const auto layout = m.layout();
  std::vector<std::uint8_t> bytes;
  // The eye is 1.5 above the ground, yet the quads stay upright, since its height affects only the
  // distance.
  billboards(detail, 3, {0, 1.5f, 5}, layout, bytes);
  ASSERT_EQ(bytes.size(), 12u * layout.stride);
  // Copies n floats out of the packed bytes and leaves the rest zero, which is why the two-value
  // texture coordinates are compared with a trailing 0.
  const auto at = [&](std::size_t vertex, std::uint64_t id, std::size_t n) {
    std::array<float, 3> f{};
    std::memcpy(f.data(), bytes.data() + vertex * layout.stride + layout.find(id)->offset, 4 * n);
    return f;
  };
  namespace attribute = quor_engine::render::mesh::attribute;
  // Seen from +Z: its width along X, its height up, scaled by its size.
  EXPECT_EQ(at(0, attribute::position, 3), (std::array<float, 3>{-1, 0, 0}));
  // Corner 2 is (0.5, 1) in the sprite. Scaled by width 2 and height 3, it lands at (1, 3).
  EXPECT_EQ(at(2, attribute::position, 3), (std::array<float, 3>{1, 3, 0}));
  EXPECT_EQ(at(2, attribute::uv0, 2), (std::array<float, 3>{1, 0, 0}));
  EXPECT_EQ(at(1, attribute::normal, 3), (std::array<float, 3>{0, 1, 0}));
  // 35 m away, beyond the subset's 10 m: collapsed onto its place.
  for (std::size_t c = 4; c < 8; ++c) EXPECT_EQ(at(c, attribute::position, 3), (std::array<float, 3>{0, 0, -30}));
  // A mirrored one keeps its corners and swaps its texture across.
  EXPECT_LT(at(8, attribute::position, 3)[0], at(9, attribute::position, 3)[0]);
  // Corner 0 takes the coordinates of corner 1, (1, 1), and corner 3 below takes those of corner
  // 2, (1, 0).
  EXPECT_EQ(at(8, attribute::uv0, 2), (std::array<float, 3>{1, 1, 0}));
  EXPECT_EQ(at(11, attribute::uv0, 2), (std::array<float, 3>{1, 0, 0}));
}

}  // namespace
}  // namespace quor_app::ground_detail
