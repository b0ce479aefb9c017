/*
 * Builds a small car image in memory and checks what a field read from it reports: the
 * displacement of query points, the effect of replacing the current node positions, the cache key,
 * and the message for each refusal. The tests start from one synthetic cell of eight nodes, then
 * change a flag, a node count, a recorded position or a query point. Since all nodes share one
 * push, the expected displacement is known without repeating the interpolation in the test.
 */
#include "quor_tools/vehicle/body_deformation.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "quor_world/deformation/lattice_region.hpp"
#include "quor_world/vehicle/image/standard_image.hpp"

namespace quor_tools::body_deformation {
namespace {

namespace lr = quor_world::lattice_region;
namespace si = quor_world::standard_image;
using quor_world::Vec4;
using quor_world::word_record::set;

// A car image whose lattice is one cell of spacing 2 from the origin (-1, 0, -1), every node
// pushed by `push` from its rest place, deformed or not.
std::vector<std::uint32_t> image_of(Vec4 push, std::uint8_t deformed) {
  // The image starts as zeros, so the words that the lines below leave unset read as zero.
  std::vector<std::uint32_t> image(si::image_words, 0u);
  std::span<std::uint32_t> region(image.data() + lr::image_word, lr::words_in_region);
  // Two nodes on each axis make one cell, so 2 * 2 * 2 = 8 nodes are filled in below.
  for (std::size_t k = 0; k < 3; ++k) set(region, lr::node_counts[k], 2u);
  set(region, lr::spacing, 2.0f);
  set(region, lr::origin, Vec4{-1.0f, 0.0f, -1.0f, 1.0f});
  // The bits of k choose the corner: bit 0 is x, bit 1 is y and bit 2 is z. So k = 5 (binary 101)
  // rests at (1, 0, 1) and k = 2 at (-1, 2, -1).
  for (std::size_t k = 0; k < 8; ++k) {
    const Vec4 rest{-1.0f + 2.0f * float(k & 1), 2.0f * float((k >> 1) & 1), -1.0f + 2.0f * float(k >> 2), 1.0f};
    set(region, lr::node_field(k, lr::node::rest), rest);
    set(region, lr::node_field(k, lr::node::position), rest + push);
  }
  set(region, lr::in_use, deformed);
  return image;
}

// A success becomes a text that matches no expected message, so a wrongly accepted input fails the
// comparison instead of calling error() on a result that holds a value.
std::string error_of(const auto& r) { return r ? std::string("(accepted)") : r.error(); }

TEST(BodyDeformationField, ReadsTheLatticeAndGivesTheDisplacement) {
  const auto field = Field::read(image_of(Vec4{0.0f, -0.25f, 0.5f, 0.0f}, 1));
  ASSERT_TRUE(field) << field.error();
  EXPECT_EQ(field->current().size(), 8u);
  // The centre of the cell, a corner node and a point on the top and back faces; with a uniform
  // push all three must move by the same amount.
  const std::vector<Vec4> points{{0.0f, 1.0f, 0.0f, 1.0f}, {-1.0f, 0.0f, -1.0f, 1.0f}, {0.5f, 2.0f, 1.0f, 1.0f}};
  const auto d = field->displacements(points);
  ASSERT_TRUE(d) << d.error();
  ASSERT_EQ(d->size(), 3u);
  for (const auto& v : *d) {
    EXPECT_FLOAT_EQ(v[0], 0.0f);
    EXPECT_FLOAT_EQ(v[1], -0.25f);
    EXPECT_FLOAT_EQ(v[2], 0.5f);
  }
  // A point past the lattice's boundary is clamped to it, so it moves as the boundary does.
  const auto outside = field->displacements(std::vector<Vec4>{{5.0f, 9.0f, -7.0f, 1.0f}});
  ASSERT_TRUE(outside) << outside.error();
  EXPECT_FLOAT_EQ((*outside)[0][1], -0.25f);
}

// The node positions here do differ from their rest places, so the zero result can come only from
// the deformed flag being 0.
TEST(BodyDeformationField, AnUndeformedCarMovesNothing) {
  const auto field = Field::read(image_of(Vec4{0.0f, -0.25f, 0.0f, 0.0f}, 0));
  ASSERT_TRUE(field) << field.error();
  const auto d = field->displacements(std::vector<Vec4>{{0.0f, 1.0f, 0.0f, 1.0f}});
  ASSERT_TRUE(d) << d.error();
  EXPECT_EQ((*d)[0], (std::array<float, 3>{}));
}

TEST(BodyDeformationField, RecordedPositionsTakeThePlaceOfTheCurrentOnes) {
  const auto field = Field::read(image_of(Vec4{}, 0));
  ASSERT_TRUE(field) << field.error();
  std::vector<Vec4> recorded = field->rest();
  // The recorded lattice is the rest lattice shifted by 0.125 in x, which is the displacement
  // expected at the centre below.
  for (Vec4& p : recorded) p.x += 0.125f;
  const auto replayed = field->with_current(recorded, 1);
  ASSERT_TRUE(replayed) << replayed.error();
  for (std::size_t k = 0; k < 8; ++k) EXPECT_TRUE(quor_world::bits_equal(replayed->rest()[k], field->rest()[k]));
  EXPECT_EQ(field->deformed(), 0);  // the source field is unchanged
  const auto d = replayed->displacements(std::vector<Vec4>{{0.0f, 1.0f, 0.0f, 1.0f}});
  ASSERT_TRUE(d) << d.error();
  EXPECT_FLOAT_EQ((*d)[0][0], 0.125f);
  // Equal content gives equal keys; another flag or position gives another key.
  EXPECT_EQ(field->with_current(recorded, 1)->key(), replayed->key());
  EXPECT_NE(field->key(), replayed->key());
  // For eight nodes that is 9 + 64 = 73 elements.
  EXPECT_EQ(replayed->key().size(), 9u + 8u * 8u);

  constexpr std::string_view fit = "recorded deformation lattice does not fit";
  // Seven positions cannot cover eight nodes.
  EXPECT_EQ(error_of(field->with_current(std::span(recorded).first(7), 1)), fit);
  // The fourth component must be finite too, even though the displacements checked above have only
  // three.
  recorded[3].w = std::numeric_limits<float>::infinity();
  EXPECT_EQ(error_of(field->with_current(recorded, 1)), fit);
}

TEST(BodyDeformationField, Refusals) {
  constexpr std::string_view owner = "invalid visual deformation owner";
  constexpr std::string_view dimensions = "invalid visual deformation dimensions";
  auto image = image_of(Vec4{}, 1);
  std::vector<std::uint32_t> shorter(image.begin(), image.end() - 1);
  EXPECT_EQ(error_of(Field::read(shorter)), owner);
  auto flagged = image;
  // The span views the words of `flagged`, so every later set changes that same image and each
  // refusal builds on the state left by the one before.
  std::span<std::uint32_t> region(flagged.data() + lr::image_word, lr::words_in_region);
  set(region, lr::in_use, std::uint8_t{2});  // bit 9 of the word
  EXPECT_EQ(error_of(Field::read(flagged)), owner);
  set(region, lr::in_use, std::uint8_t{1});
  set(region, lr::node_counts[1], 1u);
  // The flag is back to 1, so the refusal now comes from the single node on the second axis, which
  // leaves no cell to interpolate in.
  EXPECT_EQ(error_of(Field::read(flagged)), dimensions);
  set(region, lr::node_counts[0], 16u);
  set(region, lr::node_counts[1], 16u);
  set(region, lr::node_counts[2], 2u);  // 512 nodes
  // Each axis has at least two nodes here, so it is the size of the lattice that is refused.
  EXPECT_EQ(error_of(Field::read(flagged)), dimensions);

  const auto field = Field::read(image);
  ASSERT_TRUE(field) << field.error();
  constexpr std::string_view queries = "invalid visual deformation queries";
  // The limit is inclusive: exactly max_queries points pass, and one more is refused.
  std::vector<Vec4> many(max_queries, Vec4{0.0f, 1.0f, 0.0f, 1.0f});
  EXPECT_TRUE(field->displacements(many));
  many.push_back(Vec4{});
  EXPECT_EQ(error_of(field->displacements(many)), queries);
  EXPECT_EQ(error_of(field->displacements(std::vector<Vec4>{{0.0f, std::numeric_limits<float>::quiet_NaN(), 0.0f, 1.0f}})), queries);
}

}  // namespace
}  // namespace quor_tools::body_deformation
