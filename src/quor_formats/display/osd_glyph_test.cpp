#include "quor_formats/display/osd_glyph.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quor_formats::osd_glyph {
namespace {

using osd::Matrix;

Matrix shift(float x, float y = 0) {
  Matrix m = osd::identity;
  m[12] = x;
  m[13] = y;
  return m;
}

// A scene from (id, parent) pairs, each node shifted one unit along x from its parent.
osd::Scene scene(const std::vector<std::pair<std::string, std::optional<std::size_t>>>& nodes) {
  osd::Scene s;
  for (const auto& [id, parent] : nodes) {
    osd::Node n;
    n.id = id;
    n.parent = parent;
    n.local = shift(1);
    s.nodes.push_back(std::move(n));
  }
  return s;
}

struct Entry {
  std::optional<std::size_t> parent;
  std::size_t scene;
  std::size_t node;
  std::size_t level;
  bool operator==(const Entry&) const = default;
};

std::vector<Entry> entries(const std::vector<Placed>& placed) {
  std::vector<Entry> out;
  for (const Placed& p : placed) out.push_back({p.parent, p.scene, p.node, p.level});
  return out;
}

TEST(OsdGlyph, InstanceNames) {
  const struct {
    const char* id;
    std::optional<std::string_view> name;
  } cases[] = {
      {"text/digit=3", "digit"},   {"text/digit=3!copy", "digit"}, {"a/b/c=d", "b/c"},   {"/digit=3", std::nullopt},
      {"text/=3", std::nullopt},   {"text=3/x", std::nullopt},     {"text/digit", std::nullopt},
      {"text!x/digit=3", std::nullopt}, {"text/digit!x=3", std::nullopt}, {"", std::nullopt}, {"a/b=c=d", "b"},
  };
  for (const auto& c : cases) EXPECT_EQ(instance_glyph(c.id), c.name) << c.id;
}

TEST(OsdGlyph, PlacesASubTreeWithWorldTransforms) {
  const osd::Scene s = scene({{"root", std::nullopt}, {"panel", 0}, {"a", 1}, {"b", 1}, {"other", 0}});
  const osd::Scene* scenes[] = {&s};
  const auto placed = expand(scenes, 0, 1);
  EXPECT_EQ(entries(placed), (std::vector<Entry>{{std::nullopt, 0, 1, 0}, {0, 0, 2, 0}, {0, 0, 3, 0}}));
  // The panel's parent world comes first: the root at 1, the panel at 2, its children at 3.
  EXPECT_EQ(placed[0].world, shift(2));
  EXPECT_EQ(placed[2].world, shift(3));

  // A caller's transforms: every node placed one unit up from the given parent world.
  const auto with = expand_with(scenes, 0, 1, shift(0, 10),
                                [](std::size_t, std::size_t, const Matrix&, std::optional<std::size_t> parent) {
                                  return parent ? shift(0, 1) : osd::identity;
                                });
  EXPECT_EQ(with[0].world, shift(0, 10));
  EXPECT_EQ(with[1].world, shift(0, 11));
  EXPECT_TRUE(expand(scenes, 1, 0).empty());
  EXPECT_TRUE(expand(scenes, 0, 5).empty());
}

TEST(OsdGlyph, ExpandsInstancesFromTheNearestScene) {
  // Scene 0 and 1 both define "digit"; scene 2 has only a leaf asking for it.
  const osd::Scene s0 = scene({{"root", std::nullopt}, {"text/digit=1", 0}, {"digit_root", 0}, {"seg0", 2}});
  const osd::Scene s1 = scene({{"digit_root", std::nullopt}, {"seg1a", 0}, {"seg1b", 0}, {"x/digit=2", std::nullopt}});
  const osd::Scene s2 = scene({{"y/digit=3", std::nullopt}});
  const osd::Scene* scenes[] = {&s0, &s1, &s2};
  EXPECT_EQ(entries(expand(scenes, 0, 1)), (std::vector<Entry>{{std::nullopt, 0, 1, 0}, {0, 0, 3, 1}}));
  EXPECT_EQ(entries(expand(scenes, 1, 3)), (std::vector<Entry>{{std::nullopt, 1, 3, 0}, {0, 1, 1, 1}, {0, 1, 2, 1}}));
  const auto third = expand(scenes, 2, 0);
  EXPECT_EQ(entries(third), (std::vector<Entry>{{std::nullopt, 2, 0, 0}, {0, 0, 3, 1}}));
  // The instance's children hang under the leaf: the leaf at 1, the segment one further.
  EXPECT_EQ(third[1].world, shift(2));
  // A node with children is not a leaf, so its id is not looked at.
  const osd::Scene parent = scene({{"z/digit=4", std::nullopt}, {"child", 0}});
  const osd::Scene* with_parent[] = {&parent, &s1};
  EXPECT_EQ(expand(with_parent, 0, 0).size(), 2u);
}

TEST(OsdGlyph, ASelfReferencingDefinitionExpandsOnce) {
  // "loop_root" holds a leaf that asks for "loop" again.
  const osd::Scene s = scene({{"start/loop=0", std::nullopt}, {"loop_root", std::nullopt}, {"inner/loop=1", 1}});
  const osd::Scene* scenes[] = {&s};
  EXPECT_EQ(entries(expand(scenes, 0, 0)), (std::vector<Entry>{{std::nullopt, 0, 0, 0}, {0, 0, 2, 1}}));
  // Starting at the definition itself: it is on the stack from the start.
  EXPECT_EQ(entries(expand(scenes, 0, 1)), (std::vector<Entry>{{std::nullopt, 0, 1, 0}, {0, 0, 2, 0}}));
}

TEST(OsdGlyph, InstancingStopsAtItsDepthAndPlacementCap) {
  // d0_root holds a leaf asking for d1, d1_root for d2, ... d19_root a plain leaf.
  std::vector<std::pair<std::string, std::optional<std::size_t>>> nodes = {{"go/d0=x", std::nullopt}};
  for (int i = 0; i < 20; ++i) {
    const std::size_t root = nodes.size();
    nodes.push_back({"d" + std::to_string(i) + "_root", std::nullopt});
    nodes.push_back({"n/d" + std::to_string(i + 1) + "=x", root});
  }
  const osd::Scene deep = scene(nodes);
  const osd::Scene* scenes[] = {&deep};
  const auto placed = expand(scenes, 0, 0);
  ASSERT_EQ(placed.size(), 17u);  // the start and one leaf per level 1 to 16
  EXPECT_EQ(placed.back().level, max_instance_depth);

  // 1,000 leaves asking for a definition of 1,000 leaves: a million placements asked for.
  std::vector<std::pair<std::string, std::optional<std::size_t>>> wide = {{"top", std::nullopt}, {"big_root", std::nullopt}};
  for (int i = 0; i < 1000; ++i) wide.push_back({"leaf/small=x", 0});
  wide.push_back({"small_root", std::nullopt});
  const std::size_t small = wide.size() - 1;
  for (int i = 0; i < 1000; ++i) wide.push_back({"dot", small});
  const osd::Scene broad = scene(wide);
  const osd::Scene* broad_scenes[] = {&broad};
  EXPECT_EQ(expand(broad_scenes, 0, 0).size(), max_placed);
}

TEST(OsdGlyph, ParentsAfterTheirChildrenAreIgnored) {
  // Scenes from the reader always list parents first; anything else must not loop.
  osd::Scene s = scene({{"a", 1}, {"b", 0}});
  const osd::Scene* scenes[] = {&s};
  EXPECT_EQ(expand(scenes, 0, 1).size(), 1u);
  EXPECT_EQ(s.world(0), shift(1));
}

}  // namespace
}  // namespace quor_formats::osd_glyph
