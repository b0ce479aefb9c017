/*
 * Tests the graph as an ordered list of names: the standard order, edits with their exact error
 * texts, conditions and removal. No node is ever run, so neither a Context nor a GPU device is
 * needed.
 */
#include "quor_engine/render/graph.hpp"

#include <gtest/gtest.h>

#include <algorithm>

namespace {

using quor_engine::render::graph::Graph;
using quor_engine::render::graph::Node;

// Serves only to give a node a non-empty run; the tests look at whether work is set and do not
// call it.
std::expected<void, std::string> nothing(quor_engine::render::graph::Context&) { return {}; }

TEST(RenderGraph, StandardNodesInOrder) {
  EXPECT_EQ(Graph::standard().names(),
            (std::vector<std::string>{"prepass", "shadows", "opaque", "mask", "transparent", "scene_colour_copy", "resolve",
                                      "bloom", "tonemap", "after_tonemap", "ui", "capture"}));
  // Kept in a variable because nodes() returns a reference into the graph, which could dangle in
  // the loop if the graph were a temporary.
  const Graph standard = Graph::standard();
  for (const Node& node : standard.nodes()) EXPECT_FALSE(node.run) << node.name;
}

// Each edit on the standard graph: what it does to the order, or the error it gives.
TEST(RenderGraph, InsertReplaceAndUnknownNames) {
  enum class Op { before, after, replace };
  struct Case {
    Op op;
    std::string at;
    std::string name;
    std::string error;  // empty: succeeds
    // The middle name is the one looked up, and at the ends of the list it is the anchor, not the
    // new node. Inserting "first" before "prepass" is checked as first, prepass, shadows, with
    // prepass found at index 1.
    std::vector<std::string> around;  // the names before, at and after the edited place
  };
  const Case cases[] = {
      {Op::before, "opaque", "early_skids", "", {"shadows", "early_skids", "opaque"}},
      {Op::after, "opaque", "smoke", "", {"opaque", "smoke", "mask"}},
      {Op::after, "capture", "last", "", {"ui", "capture", "last"}},
      {Op::before, "prepass", "first", "", {"first", "prepass", "shadows"}},
      {Op::replace, "transparent", "transparent", "", {"mask", "transparent", "scene_colour_copy"}},
      {Op::before, "opaqe", "x", "render graph has no node opaqe", {}},
      {Op::after, "", "x", "render graph has no node ", {}},
      {Op::replace, "sky", "sky", "render graph has no node sky", {}},
      {Op::after, "opaque", "bloom", "render graph already has a node bloom", {}},
      {Op::before, "opaque", "", "a render graph node needs a name", {}},
  };
  for (const Case& c : cases) {
    Graph graph = Graph::standard();
    std::expected<void, std::string> result;
    switch (c.op) {
      case Op::before: result = graph.insert_before(c.at, Node{c.name, nothing}); break;
      case Op::after: result = graph.insert_after(c.at, Node{c.name, nothing}); break;
      case Op::replace: result = graph.replace(c.at, nothing); break;
    }
    // All cases share the lines below, so a failure has to say which edit it belongs to.
    SCOPED_TRACE(c.at + " " + c.name);
    if (!c.error.empty()) {
      ASSERT_FALSE(result.has_value());
      EXPECT_EQ(result.error(), c.error);
      // A refused edit must leave the order untouched.
      EXPECT_EQ(graph.names(), Graph::standard().names());
      // Error cases have an empty `around`, so they must not reach the indexing below.
      continue;
    }
    ASSERT_TRUE(result.has_value()) << result.error();
    const auto names = graph.names();
    const auto it = std::ranges::find(names, c.around[1]);
    ASSERT_NE(it, names.end());
    const auto i = static_cast<std::size_t>(it - names.begin());
    if (i > 0) {
      EXPECT_EQ(names[i - 1], c.around[0]);
    } else {
      // With no name in front, a case repeats its middle name in the first slot; the last slot
      // works the same way at the other end.
      EXPECT_EQ(c.around[0], c.around[1]);
    }
    if (i + 1 < names.size()) {
      EXPECT_EQ(names[i + 1], c.around[2]);
    } else {
      EXPECT_EQ(c.around[2], c.around[1]);
    }
    // An insert makes the twelve standard nodes thirteen, and a replace keeps twelve.
    EXPECT_EQ(names.size(), Graph::standard().names().size() + (c.op == Op::replace ? 0 : 1));
    // This tells for a replace too, as a standard node starts with no run.
    EXPECT_TRUE(graph.find(c.name)->run);
  }
}

// Conditions and removal: what another module's surgery on the graph reads and does.
TEST(RenderGraph, ConditionsWorkNamesAndRemoval) {
  Graph graph = Graph::standard();
  ASSERT_TRUE(graph.replace("transparent", nothing, "forward(transparent)"));
  EXPECT_EQ(graph.find("transparent")->work, "forward(transparent)");
  ASSERT_TRUE(graph.replace("transparent", nothing));
  EXPECT_EQ(graph.find("transparent")->work, "") << "anonymous new work forgets the old name";

  ASSERT_TRUE(graph.add_condition("mask", [](const quor_engine::render::graph::Context&) { return false; }));
  EXPECT_EQ(graph.find("mask")->conditions.size(), 1u);
  // The empty condition is never stored, because the unknown name is refused first.
  EXPECT_EQ(graph.add_condition("sky", {}).error(), "render graph has no node sky");

  // Indices count from zero: prepass is 0, shadows 1 and opaque 2.
  EXPECT_EQ(graph.index_of("opaque"), 2u);
  EXPECT_EQ(graph.remove("transparent"), 1u);
  EXPECT_EQ(graph.remove("transparent"), 0u);
  EXPECT_EQ(graph.index_of("transparent"), std::nullopt);
  EXPECT_EQ(graph.names().size(), Graph::standard().names().size() - 1);
}

}  // namespace
