#include "quor_app/trials/crowd/crowd_preview_spawn.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace quor_app::crowd_preview {
namespace {

using V3 = std::array<float, 3>;

std::array<Spec, 2> specs() {
  Spec male;
  male.u0 = 0.0f, male.v0 = 0.0f, male.u1 = 0.5f, male.v1 = 1.0f;
  male.width = 1.0f, male.height = 2.0f;
  Spec female = male;
  female.u0 = 0.5f, female.u1 = 1.0f, female.height_scale = 0.5f;
  return {male, female};
}

void expect_near(const V3& got, const V3& want) {
  for (std::size_t k = 0; k < 3; ++k) EXPECT_NEAR(got[k], want[k], 1e-3f) << k;
}

TEST(CrowdPreviewCards, OneCardFacesTheCamera) {
  const std::vector<PlacementRow> rows = {{0, {0, 0, 0}, 3}};
  const auto batches = card_batches(rows, specs(), {0, 1, 10});
  ASSERT_TRUE(batches) << batches.error();
  ASSERT_EQ(batches->size(), 1u);
  const auto& [key, b] = *batches->begin();
  EXPECT_EQ(batch_name(key), "crowd-preview/sex0/cell3");
  EXPECT_EQ(b.positions, (std::vector<V3>{{0.5f, 0, 0}, {0.5f, 2, 0}, {-0.5f, 0, 0}, {-0.5f, 2, 0}}));
  expect_near(b.normals[0], {0.970f, 0, 0.243f});
  expect_near(b.normals[1], {0.970f, 0, 0.243f});
  expect_near(b.normals[2], {-0.970f, 0, 0.243f});
  expect_near(b.normals[3], {-0.970f, 0, 0.243f});
  EXPECT_EQ(b.uvs, (std::vector<std::array<float, 2>>{{0.5f, 1}, {0.5f, 0}, {0, 1}, {0, 0}}));
  EXPECT_EQ(b.indices, (std::vector<std::uint32_t>{0, 1, 2, 3, 2, 1}));
}

TEST(CrowdPreviewCards, OneMeshPerKindAndCellInKeyOrder) {
  const std::vector<PlacementRow> rows = {{1, {0, 0, 0}, 2}, {0, {3, 0, 0}, 2}, {1, {6, 0, 0}, 2}, {0, {9, 0, 0}, 1}};
  const auto batches = card_batches(rows, specs(), {0, 1, 10});
  ASSERT_TRUE(batches) << batches.error();
  std::vector<std::string> names;
  for (const auto& [key, b] : *batches) names.push_back(batch_name(key));
  EXPECT_EQ(names, (std::vector<std::string>{"crowd-preview/sex0/cell1", "crowd-preview/sex0/cell2", "crowd-preview/sex1/cell2"}));
  const Batch& female = batches->at({1, 2});
  ASSERT_EQ(female.positions.size(), 8u);
  EXPECT_EQ(female.indices, (std::vector<std::uint32_t>{0, 1, 2, 3, 2, 1, 4, 5, 6, 7, 6, 5}));
  EXPECT_EQ(female.positions[1][1], 1.0f);  // the female card's height scale
}

TEST(CrowdPreviewCards, Refusals) {
  constexpr float inf = std::numeric_limits<float>::infinity();
  const V3 camera = {0, 1, 10};
  struct Case {
    PlacementRow row;
    V3 camera;
    std::string error;
  };
  const std::vector<Case> cases = {
      {{0, {0, 0, 10.00005f}, 0}, camera, "camera coincides with crowd XZ"},
      {{0, {inf, 0, 0}, 0}, camera, "nonfinite static crowd card basis"},
      {{0, {0, 0, 0}, 0}, {0, NAN, 1}, "nonfinite static crowd card basis"},
      {{0, {3e38f, 0, 0}, 0}, {-3e38f, 0, 0}, "nonfinite static crowd card basis"},
      {{2, {0, 0, 0}, 0}, camera, "nonfinite/invalid static crowd card specification"},
  };
  for (const Case& c : cases) {
    const std::vector<PlacementRow> rows = {c.row};
    const auto r = card_batches(rows, specs(), c.camera);
    ASSERT_FALSE(r) << c.error;
    EXPECT_EQ(r.error(), c.error);
  }
  std::array<Spec, 2> bad = specs();
  bad[0].width = NAN;
  const std::vector<PlacementRow> rows = {{0, {0, 0, 0}, 0}};
  EXPECT_EQ(card_batches(rows, bad, camera).error(), "nonfinite/invalid static crowd card specification");
}

}  // namespace
}  // namespace quor_app::crowd_preview
