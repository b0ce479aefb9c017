/*
 * Checks that a layout follows the inputs and not the mesh, and that refusals carry their exact
 * text.
 */
#include "quor_app/osd/front_end_art/material_kind.hpp"

#include <gtest/gtest.h>

#include "quor_engine/app/app.hpp"

namespace mk = quor_app::material_kind;
namespace material = quor_engine::render::material;
using quor_engine::gpu::VertexFormat;

TEST(MaterialKind, TheLayoutFollowsTheInputsAndNamesTheFirstMissingOne) {
  material::PipelineKey key;
  key.vertex_layout.stride = 36;
  key.attributes = {{1, VertexFormat::f32x3, 0}, {2, VertexFormat::f32x3, 12}, {5, VertexFormat::f32x2, 24}};
  // The inputs run against the mesh's order: id 5 comes first with offset 24, then id 1 with
  // offset 0. Id 2 is not asked for and must not appear, while the stride stays 36.
  constexpr mk::Input inputs[] = {{5, 0, "Uv"}, {1, 1, "Position"}};
  const auto layout = mk::vertex_layout(key, inputs);
  ASSERT_TRUE(layout.has_value());
  const quor_engine::gpu::VertexBufferLayout wanted{36, false, {{0, VertexFormat::f32x2, 24}, {1, VertexFormat::f32x3, 0}}};
  EXPECT_EQ(*layout, wanted);

  // Two inputs are missing here, and only the earlier one is reported.
  constexpr mk::Input missing[] = {{1, 0, "Position"}, {0x6fe3d001, 2, "Bounds"}, {9, 3, "Other"}};
  const auto refused = mk::vertex_layout(key, missing);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), "missing vertex attribute Bounds (id 0x6fe3d001) at location 2");
}

TEST(MaterialKind, AnApplicationWithoutMaterialKindsIsRefused) {
  quor_engine::App app;
  const mk::Kind kind{"test::Kind", [] { return material::Extension{}; }, 1, "test.wgsl", "", "no kinds here"};
  const auto refused = mk::add(app, kind);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), "no kinds here");
  // A name left behind would make the next call succeed without adding the kind.
  EXPECT_FALSE(app.has_plugin("test::Kind"));
}
