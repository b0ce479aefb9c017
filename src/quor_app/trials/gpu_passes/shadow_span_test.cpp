/*
 * Checks the span names and the conditions for taking over the shadow node, including the exact
 * refusal records.
 */
#include "quor_app/trials/gpu_passes/shadow_span.hpp"

#include <gtest/gtest.h>

#include "quor_engine/render/graph.hpp"

namespace quor_app::gpu_passes::shadow_span {
namespace {

namespace graph = quor_engine::render::graph;

TEST(ShadowSpan, NamesACascadeByTheCamerasOrderAndItsIndex) {
  EXPECT_EQ(span_name(0, 2), "shadow_cam0_c2");
  EXPECT_EQ(span_name(-1, 0), "shadow_cam-1_c0");
}

TEST(ShadowSpan, StandsInForTheShadowsNodeOnlyWhenThatNodeHasWork) {
  graph::Graph g = graph::Graph::standard();
  // The standard graph's shadow node has no work yet, so it must be refused and stay empty.
  EXPECT_EQ(replace_shadow_pass(&g), "gpu_shadow_span installed=false removed=0");
  EXPECT_EQ(g.find(graph::nodes::shadows)->run, nullptr);
  EXPECT_EQ(replace_shadow_pass(nullptr), "gpu_shadow_span installed=false removed=\"no render graph\"");

  ASSERT_TRUE(g.replace(graph::nodes::shadows, [](graph::Context&) -> std::expected<void, std::string> { return {}; }));
  EXPECT_EQ(replace_shadow_pass(&g), std::nullopt);
  // target returns a pointer only if the stored callable has exactly this type, so the graph must
  // keep the plain function pointer unwrapped.
  const auto* run = g.find(graph::nodes::shadows)->run.target<std::expected<void, std::string> (*)(graph::Context&)>();
  ASSERT_NE(run, nullptr);
  EXPECT_EQ(*run, &timed_shadow_pass);
}

}  // namespace
}  // namespace quor_app::gpu_passes::shadow_span
