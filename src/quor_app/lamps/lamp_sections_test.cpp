/*
 * Checks the name table and read against small car packages that are written to bytes and parsed
 * again by the tree, mesh and draw readers. The refusal cases spoil one thing at a time, in the
 * package or in a copy of good readings, so that each message is tied to its own check. Where read
 * gets no meshes or draws, the refusal comes from the tree alone.
 */
#include "quor_app/lamps/lamp_sections.hpp"

#include <gtest/gtest.h>

#include "quor_fixtures/render/car_package.hpp"

namespace quor_app::lamp_sections {
namespace {

namespace cp = quor_fixtures::car_package;

// Keeps the bytes for as long as the tree that was read from them, next to the meshes and draws
// that read takes.
struct Read {
  std::vector<std::uint8_t> bytes;
  quor_formats::pssg::Tree tree;
  std::vector<quor_formats::mesh::Mesh> meshes;
  std::vector<quor_formats::scene::Draw> draws;
};

// The package's tree, and its meshes and LOD0_ draws where they can be read.
Read read_package(const cp::Package& package) {
  Read r{cp::write(package), {}, {}, {}};
  // An unreadable tree throws here and fails the test, while meshes or draws that cannot be read
  // just stay empty; some refusal cases need only the tree.
  r.tree = quor_formats::pssg::read_tree(r.bytes).value();
  if (auto meshes = quor_formats::mesh::read_meshes(r.tree)) {
    r.meshes = std::move(*meshes);
    if (auto draws = quor_formats::scene::read_draws(r.tree, r.meshes, "LOD0_")) r.draws = std::move(*draws);
  }
  return r;
}

// The pieces form bundle LOD0_, and more appends further bundles, which may reuse that id to
// create a clash.
cp::Package lamps(std::vector<cp::Piece> pieces, std::vector<cp::Bundle> more = {}) {
  cp::Package p{{{"LOD0_", std::move(pieces)}}, {{"Head Lights Glass", {}, true}, {"body", {}, false}}, {}};
  for (auto& b : more) p.bundles.push_back(std::move(b));
  return p;
}

TEST(LampSections, TheNameTableHasItsSixtyLampsInOrder) {
  const auto t = table();
  ASSERT_EQ(t.size(), 60u);
  // The examples cover both number formulas. light_rev_glass_br, for instance, is the second side,
  // first variant, third function and second piece: 119 + 24 + 0 + 4 + 1 = 148, slot 6 + 1 = 7.
  const struct {
    std::string_view name;
    std::uint16_t lamp;
    Role role;
    std::uint8_t slot;
  } examples[] = {{"light_pod_fl", 107, Role::Head, 0},
                  {"light_2_glass_fr", 116, Role::Head, 4},
                  {"light_brake_pod_bl", 121, Role::Brake, 6},
                  {"light_rev_glass_br", 148, Role::Reverse, 7},
                  {"light_3_combi_glass_br", 166, Role::Combi, 11}};
  for (const auto& e : examples) {
    const auto found = std::find_if(t.begin(), t.end(), [&](const Lamp& l) { return l.name == e.name; });
    ASSERT_NE(found, t.end()) << e.name;
    EXPECT_EQ(found->lamp, e.lamp) << e.name;
    EXPECT_EQ(found->role, e.role) << e.name;
    EXPECT_EQ(found->slot, e.slot) << e.name;
  }
  EXPECT_EQ(t.front().lamp, 107);
  // With 60 entries, 107 and 166 at the ends fit a run without gaps: 107 + 59 = 166.
  EXPECT_EQ(t.back().lamp, 166);
}

TEST(LampSections, FindsTheLampDrawsOfTheSelectedBundle) {
  // One ordinary joint, one lamp, and a lamp name with the prefix of another level placed in this
  // bundle, which must not be admitted.
  const Read r = read_package(lamps({{"x_body", "body", "body"},
                                     {"x0_light_glass_fl", "glass_fl", "Head Lights Glass"},
                                     {"x1_light_pod_fl", "stray", "body"}}));
  const auto sections = read(r.tree, r.meshes, r.draws, "LOD0_");
  ASSERT_TRUE(sections) << sections.error();
  ASSERT_EQ(sections->size(), 1u) << "x1_ names belong to LOD1_";
  const Section& s = sections->front();
  EXPECT_EQ(s.bundle, "LOD0_");
  EXPECT_EQ(s.draw, "glass_fl");
  EXPECT_EQ(s.shader, "Head Lights Glass");
  EXPECT_EQ(s.name, "x0_light_glass_fl");
  // node indexes the tree and joint is the palette index; the two must not be confused.
  EXPECT_EQ(r.tree.name(s.node), "MATRIXPALETTEJOINTNODE");
  EXPECT_EQ(s.joint, 2u);
  EXPECT_EQ(s.lamp, 108);
  EXPECT_EQ(s.role, Role::Head);
  EXPECT_EQ(s.slot, 0);
  EXPECT_EQ(s.level, 0);

  const Read plain = read_package(lamps({{"x_body", "body", "body"}}));
  // No lamps is a success with an empty list, not a refusal.
  EXPECT_EQ(read(plain.tree, plain.meshes, plain.draws, "LOD0_"), Sections(std::vector<Section>{}));
}

TEST(LampSections, RefusesWithTheFixedMessages) {
  const Read r = read_package(lamps({{"x0_light_pod_fl", "pod", "body"}}));
  // In turn: a digit above 7, the wrong case, one character short and one too many. The empty tree
  // shows that the text is judged before the tree is searched.
  for (const std::string_view bundle : {"LOD8_", "lod0_", "LOD0", "LOD0__"}) {
    EXPECT_EQ(read(quor_formats::pssg::Tree{}, {}, {}, bundle).error(),
              "lamp mapper requires explicit supported LOD0_..LOD7_ bundle")
        << bundle;
  }
  const Read twice = read_package(lamps({{"x_body", "body", "body"}}, {{"LOD0_", {{"x_b", "b", "body"}}}}));
  EXPECT_EQ(read(twice.tree, {}, {}, "LOD0_").error(), "expected one actual selected lamp bundle");

  const Read doubled = read_package(lamps({{"x0_light_pod_fl", "a", "body"}, {"x0_light_pod_fl", "b", "body"}}));
  // The clash is found while joints are gathered, so no draws are needed to provoke it.
  EXPECT_EQ(read(doubled.tree, {}, {}, "LOD0_").error(),
            "duplicate exact lamp node \"x0_light_pod_fl\"; native traversal order not substituted");

  // Both sides of the limit: 65535 is the last index accepted and 65536 the first refused. Without
  // draws the accepted case yields an empty list, so only success is checked.
  for (const auto& [id, accepted] : {std::pair{65535u, true}, {65536u, false}}) {
    cp::Piece piece{"x0_light_pod_fl", "pod", "body"};
    piece.joint_id = id;
    const Read wide = read_package(lamps({piece}));
    const auto sections = read(wide.tree, {}, {}, "LOD0_");
    EXPECT_EQ(sections.has_value(), accepted) << id;
    if (!accepted) {
      EXPECT_EQ(sections.error(), "lamp palette exceeds accepted rigid domain");
    }
  }

  // The draw's vertices must all hang from the lamp joint, and there must be some.
  auto sources = r.meshes;
  (*sources[0].rigid_skin)[1] = 7.0f;
  // Vertex 1 alone was given another joint, and that is enough to refuse the whole read.
  EXPECT_EQ(read(r.tree, sources, r.draws, "LOD0_").error(), "lamp source palette disagrees with actual rigid draw");
  auto empty = r.draws;
  // The range 1 to 1 is in order and within bounds, so it passes the range check and fails as a
  // draw without vertices.
  empty[0].vertex_range = {1, 1};
  EXPECT_EQ(read(r.tree, r.meshes, empty, "LOD0_").error(), "lamp source palette disagrees with actual rigid draw");
  auto past = r.draws;
  // The end, 9, lies beyond the mesh's skin indices and must be refused before one is read.
  past[0].vertex_range = {0, 9};
  EXPECT_EQ(read(r.tree, r.meshes, past, "LOD0_").error(), "lamp draw vertex range invalid");
  auto elsewhere = r.draws;
  // Index 5 is past the end of the meshes.
  elsewhere[0].mesh = 5;
  EXPECT_EQ(read(r.tree, r.meshes, elsewhere, "LOD0_").error(), "lamp draw source missing");
  auto unskinned = r.meshes;
  unskinned[0].rigid_skin.reset();
  EXPECT_EQ(read(r.tree, unskinned, r.draws, "LOD0_").error(), "lamp rigid skin indices absent");
}

}  // namespace
}  // namespace quor_app::lamp_sections
