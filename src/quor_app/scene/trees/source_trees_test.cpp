/*
 * Checks tree loading end to end: a small route is built from fixture descriptions, written to a
 * temporary directory and loaded into a scene that already has content. The expected numbers
 * follow from that one oak and from what the scene held before, so a change to either shifts many
 * of them. Failure cases alter one thing in the route or scene and compare the scene with an
 * untouched copy. The distance, level and budget functions are also tested directly.
 */
#include <gtest/gtest.h>
#include <gmock/gmock.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <numbers>

#include "quor_app/scene/trees/source_trees.hpp"
#include "quor_app/testing/car_packages.hpp"
#include "quor_fixtures/container/binxml_writer.hpp"
#include "quor_fixtures/render/track_objects.hpp"
#include "quor_fixtures/scene/tree_placements_writer.hpp"

namespace quor_app::source_trees {
namespace {

using testing::Contains;
using testing::ElementsAre;
namespace pssg = quor_fixtures::pssg;
namespace tp = quor_fixtures::tree_placements;
namespace binxml = quor_fixtures::binxml;
namespace mesh = quor_engine::render::mesh;

// Used both to write the files and to load them, so the two sides agree on the paths.
const quor_tools::route::Route route = quor_tools::route::Route::default_route();

// One oak placed twice: a camera-facing sheet and a trunk at the closest level, a far sheet at
// the second level, with its diffuse maps in the tree texture container and its distances in
// the attributes (the middle one unusable, so the default).
struct RouteTrees {
  // The four vertices share the centre (0, 5, 0), and the second coordinate set, from -1 to 1,
  // says which corner each one is. The last list holds one colour per vertex.
  pssg::MeshDescription sheet{"sheet_m",
                              {{0, 5, 0}, {0, 5, 0}, {0, 5, 0}, {0, 5, 0}},
                              {{0, 0}, {1, 0}, {1, 1}, {0, 1}},
                              {0, 1, 2, 0, 2, 3},
                              {{-1, -1}, {1, -1}, {1, 1}, {-1, 1}},
                              {},
                              {{10, 20, 30, 255}, {10, 20, 30, 255}, {10, 20, 30, 255}, {10, 20, 30, 255}}};
  // The far draw uses the sheet shader too, so it is named "trees/sheet/oak_far" and must meet the
  // same colour rule as the near sheet when shaded. The group "tree_bark.fx" is not a foliage
  // group, which makes the trunk bark. The sheet alone has a lift of 1.
  pssg::TreeLibrary library{
      {sheet, pssg::triangle_mesh("trunk_m", 2.0f), pssg::triangle_mesh("far_m", 1.0f)},
      {{"sheet_s", "treesheet_foliage.fx", "treestextures.pssg#leaf"},
       {"bark_s", "tree_bark.fx", "treestextures.pssg#bark"}},
      {{"oak",
        {{"oak_x0",
          {{"oak_sheet", "sheet_m", "sheet_s", pssg::translation(0, 1, 0)}, {"oak_trunk", "trunk_m", "bark_s"}}},
         {"oak_x2", {{"oak_far", "far_m", "sheet_s"}}}}}}};
  // The oak's box reaches 3 to each side and 14 up. The second placement is also turned, so its
  // world box grows beyond the plain shift.
  tp::File placements{{-100, 0, -100, 100, 20, 100},
                      {{"oak", {-3, 0, -3, 3, 14, 3}, 0, {tp::placed(10, 0, 0), tp::placed(20, 0, 5, 0.5f)}}}};
  std::vector<pssg::TextureDescription> textures{test::cp::texture("leaf"), test::cp::texture("bark")};
  // The spaces around 10 test the trimming, and the 0 tests the fallback for a single value.
  std::optional<binxml::Element> attributes = binxml::Element{
      "trees",
      {},
      std::nullopt,
      {binxml::Element{"tree_attributes",
                       {{"name", "oak"}, {"lod_distance_00", " 10 "}, {"lod_distance_01", "0"}, {"lod_distance_02", "50"}},
                       std::nullopt,
                       {}}}};

  void write(const quor_fixtures::TempDir& dir) const {
    dir.write(route.track_file("trees.pssg"), test::chars(pssg::tree_library(library)));
    dir.write(route.file("trees.bin"), test::chars(tp::write(placements)));
    dir.write(route.track_file("treestextures.pssg"), test::chars(test::cp::texture_package(textures)));
    // With the attributes cleared no file is written, which the loader accepts.
    if (attributes) dir.write(route.file("tree_attributes.xml"), test::chars(binxml::write(*attributes)));
  }
};

// A scene that already holds an ornament prototype with three placements and one level draw.
Car accumulated() {
  // The existing entries make the tree indices start above zero: the oak must become type 1 and
  // its instances 3 and 4. In an empty scene a forgotten offset would go unnoticed.
  Car scene;
  scene.ornament_levels.types.push_back({});
  scene.ornament_levels.instances.resize(3);
  scene.ornament_levels.draws.emplace("ornament/0/cone", std::pair{std::uint8_t{0}, std::vector<std::uint32_t>{0, 1, 2}});
  scene.diffuse_bindings.emplace("objects/cone", "objectstextures.pssg#cone");
  scene.texture_banks.push_back({{"track", {1, 2, 3}}});
  scene.parts.emplace_back();
  scene.parts.back().name = "track_part";
  return scene;
}

struct Loaded {
  Result<Cards> result;
  Car scene = accumulated();
  std::vector<std::string> lines;
};

// The prepare function changes the scene before the load, which is how name clashes are set up.
// The trace output is captured while append runs.
Loaded load(const RouteTrees& trees, bool levels = true, bool shaded = false,
            const std::function<void(Car&)>& prepare = {}) {
  quor_fixtures::TempDir dir;
  trees.write(dir);
  Loaded out;
  if (prepare) prepare(out.scene);
  out.lines = test::printed([&] { out.result = append(dir.path(), route, out.scene, false, shaded, levels); });
  return out;
}

// Gives the first part of that name, or null. The pointer leads into the scene, so the scene must
// outlive it.
const Part* part(const Car& scene, std::string_view name) {
  for (const Part& p : scene.parts) {
    if (p.name == name) return &p;
  }
  return nullptr;
}

TEST(SourceTrees, AppendsOnePartPerDrawWithAMatrixPerPlacement) {
  const RouteTrees trees;
  const Loaded loaded = load(trees);
  ASSERT_TRUE(loaded.result) << loaded.result.error();
  // Both sheets count once for 2 + 1 triangles, while the second line counts placements: three
  // draws placed twice make 6, and (2 + 1 + 1) · 2 makes 8 triangles. The bounds start at 10 - 3 =
  // 7 and end at 20 + 4.071, the reach of the turned box.
  EXPECT_THAT(loaded.lines,
              ElementsAre("source_tree_sheets draws=2 triangles=3 expansion=cylindrical-world-up orientation=main-camera "
                          "saved_rgb=false physics=unchanged",
                          "source_trees enabled=true prototypes=1 instances=2 library_draws=3 closest_draws=2 "
                          "placed_draws=6 triangles=8 textures=2 bounds=[7.0, 0.0, -3.0]..[24.071024, 14.0, 9.071024] "
                          "lod=source-x0-x2-distance tree_attributes_missing=0 card_parts=0 "
                          "card_parts_with_normal_atlas=0 wind=false physics=unchanged alpha=authored-mask05 "
                          "sampler=existing-repeat"));

  const Car& scene = loaded.scene;
  ASSERT_EQ(scene.parts.size(), 4u);
  EXPECT_EQ(scene.parts.front().name, "track_part");
  const Part* sheet = part(scene, "trees/sheet/oak_sheet");
  const Part* trunk = part(scene, "trees/oak_trunk");
  const Part* far = part(scene, "trees/sheet/oak_far");
  ASSERT_TRUE(sheet && trunk && far);
  EXPECT_EQ(sheet->shader, "trees/leaf/leaf");
  EXPECT_EQ(trunk->shader, "trees/bark/bark");
  EXPECT_EQ(sheet->diffuse_texture, std::optional<std::string>("trees/leaf"));
  // The node's lift composed with each placement: the second turned by 0.5 about the vertical.
  ASSERT_EQ(sheet->transforms.size(), 2u);
  EXPECT_EQ(sheet->transforms[0], (Matrix4{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 10, 1, 0, 1}));
  const float c = std::cos(0.5f), s = std::sin(0.5f);
  const Matrix4& turned = sheet->transforms[1];
  // The turn about the vertical fills entries 0, 2, 8 and 10, and the translation sits in 12 to
  // 14. Its height of 1 is the sheet's lift, as the placement itself is at 0.
  for (const auto& [at, value] : std::vector<std::pair<int, float>>{{0, c}, {2, -s}, {8, s}, {10, c}, {12, 20}, {13, 1}, {14, 5}}) {
    EXPECT_NEAR(turned[at], value, 1e-6f) << at;
  }
  // The trunk has no lift of its own, so its height stays that of the placement.
  EXPECT_EQ(trunk->transforms[1][13], 0.0f);
  // Only the shaded sheets keep their colours; the second coordinate set stays.
  EXPECT_FALSE(sheet->mesh.attributes.contains(mesh::attribute::colour));
  EXPECT_TRUE(sheet->mesh.attributes.contains(mesh::attribute::uv1));

  // The type continues the accumulator's list, its instances the accumulator's indices.
  const auto& lods = scene.ornament_levels;
  ASSERT_EQ(lods.types.size(), 2u);
  // The middle value is the default, since the file gives 0 there.
  EXPECT_EQ(lods.types[1].distances, (std::array<float, 3>{10, 60, 50}));
  EXPECT_EQ(lods.types[1].levels, 2);
  ASSERT_EQ(lods.instances.size(), 5u);
  // The first placement is not turned, so the box from -3 to 3 simply moves by 10 along x.
  EXPECT_EQ(lods.instances[3], (ornament_lod::Instance{1, {7, 0, -3}, {13, 14, 3}}));
  EXPECT_EQ(lods.instances[4].type, 1u);
  // A turned square's reach is its half side times the sum of cosine and sine.
  EXPECT_NEAR(lods.instances[4].max[0], 20 + 3 * (c + s), 1e-5f);
  const std::vector<std::uint32_t> placed{3, 4};
  // Near and far draws list the same two instances and differ in the level alone.
  EXPECT_EQ(lods.draws.at("trees/sheet/oak_sheet"), std::pair(std::uint8_t{0}, placed));
  EXPECT_EQ(lods.draws.at("trees/oak_trunk"), std::pair(std::uint8_t{0}, placed));
  EXPECT_EQ(lods.draws.at("trees/sheet/oak_far"), std::pair(std::uint8_t{1}, placed));
  // Three tree draws join the cone that was already there.
  EXPECT_EQ(lods.draws.size(), 4u);

  EXPECT_EQ(scene.diffuse_bindings.at("trees/leaf/leaf"), "trees/leaf");
  EXPECT_EQ(scene.diffuse_bindings.at("trees/bark/bark"), "trees/bark");
  ASSERT_EQ(scene.texture_banks.size(), 2u);
  EXPECT_TRUE(scene.texture_banks[1].contains("trees/leaf") && scene.texture_banks[1].contains("trees/bark"));
  // No shader of the fixture belongs to the card group.
  EXPECT_TRUE(loaded.result->lighting.empty());
}

TEST(SourceTrees, WithoutDetailLevelsOnlyTheClosestLevelLoads) {
  const Loaded loaded = load(RouteTrees{}, false);
  ASSERT_TRUE(loaded.result) << loaded.result.error();
  EXPECT_EQ(loaded.scene.parts.size(), 3u);
  EXPECT_EQ(part(loaded.scene, "trees/sheet/oak_far"), nullptr);
  // With levels off the records must stay exactly as they were, not merely lack the far draw.
  EXPECT_EQ(loaded.scene.ornament_levels, accumulated().ornament_levels);
  ASSERT_EQ(loaded.lines.size(), 2u);
  EXPECT_THAT(loaded.lines[0], testing::HasSubstr("draws=1 triangles=2 "));
  // The library count is taken before any filtering and stays 3, while two near draws placed twice
  // give 4.
  EXPECT_THAT(loaded.lines[1], testing::HasSubstr(" library_draws=3 closest_draws=2 placed_draws=4 "));
  EXPECT_THAT(loaded.lines[1], testing::HasSubstr(" lod=source-x0 "));
}

TEST(SourceTrees, ShadedSheetsKeepTheirSavedColours) {
  RouteTrees trees;
  // The far mesh is drawn as a sheet as well, and its three vertices need three colours or the
  // shaded load would fail.
  trees.library.meshes[2].colours.assign(3, {0, 0, 0, 255});
  const Loaded loaded = load(trees, true, true);
  ASSERT_TRUE(loaded.result) << loaded.result.error();
  const Part* sheet = part(loaded.scene, "trees/sheet/oak_sheet");
  ASSERT_NE(sheet, nullptr);
  ASSERT_TRUE(sheet->mesh.attributes.contains(mesh::attribute::colour));
  // The saved byte 10 is expected as the fraction 10/255 in the mesh's float data; memcpy reads it
  // out of the raw bytes without an unaligned access.
  float first = 0;
  std::memcpy(&first, sheet->mesh.attributes.at(mesh::attribute::colour).bytes.data(), 4);
  EXPECT_FLOAT_EQ(first, 10.0f / 255.0f);
  EXPECT_FALSE(part(loaded.scene, "trees/oak_trunk")->mesh.attributes.contains(mesh::attribute::colour));
  EXPECT_THAT(loaded.lines[0], testing::HasSubstr(" saved_rgb=true "));
}

// What a failed load must leave as it found it.
struct Snapshot {
  // Parts are compared by name and order, not by their meshes.
  std::vector<std::string> parts;
  std::map<std::string, std::string> bindings;
  std::vector<TextureBank> banks;
  TextureBank shared;
  ornament_lod::Levels levels;
  bool operator==(const Snapshot&) const = default;
};
Snapshot snapshot(const Car& scene) {
  Snapshot out{{}, scene.diffuse_bindings, scene.texture_banks, scene.shared_textures, scene.ornament_levels};
  for (const Part& p : scene.parts) out.parts.push_back(p.name);
  return out;
}

TEST(SourceTrees, AFailedLoadLeavesTheSceneUnchanged) {
  // The exact error text shows which check fired, so a case cannot pass by failing somewhere else.
  // Cases that need an occupied name change the scene instead of the route.
  struct Case {
    std::string error;
    std::function<void(RouteTrees&)> change;
    bool shaded = false;
    std::function<void(Car&)> prepare = {};
  };
  // Each case breaks one link. For example, the added "pine" has no geometry in the library, and
  // pop_back removes the bark texture that the trunk still needs. The missing colours matter only
  // because that case is shaded.
  const std::vector<Case> cases{
      {"unsupported or duplicate tree diffuse binding",
       [](RouteTrees& t) { t.library.shaders[1].diffuse = "objectstextures.pssg#bark"; }},
      {"tree draw lacks diffuse map", [](RouteTrees& t) { t.library.shaders[1].diffuse.reset(); }},
      {"treesheet RGB count differs from vertices", [](RouteTrees& t) { t.library.meshes[0].colours.clear(); }, true},
      {"tree geometry has no diffuse UV", [](RouteTrees& t) { t.library.meshes[1].uvs.clear(); }},
      {"duplicate tree level draw trees/oak_trunk", [](RouteTrees&) {}, false,
       [](Car& scene) { scene.ornament_levels.draws.emplace("trees/oak_trunk", std::pair{std::uint8_t{0}, std::vector<std::uint32_t>{}}); }},
      {"tree placement prototype lacks closest source geometry",
       [](RouteTrees& t) { t.placements.prototypes.push_back({"pine", {-1, 0, -1, 1, 5, 1}, 0, {tp::placed(0, 0, 0)}}); }},
      {"tree diffuse texture unresolved", [](RouteTrees& t) { t.textures.pop_back(); }},
      {"tree namespace already exists", [](RouteTrees&) {}, false,
       [](Car& scene) { scene.diffuse_bindings.emplace("trees/bark/bark", "elsewhere"); }},
      {"tree namespace already exists", [](RouteTrees&) {}, false,
       [](Car& scene) { scene.texture_banks.front().emplace("trees/leaf", std::vector<std::uint8_t>{1}); }},
  };
  for (const Case& c : cases) {
    RouteTrees trees;
    c.change(trees);
    // The same preparation is applied to this copy, so the comparison shows what the load changed
    // and not what the case set up.
    Car before = accumulated();
    if (c.prepare) c.prepare(before);
    const Loaded loaded = load(trees, true, c.shaded, c.prepare);
    ASSERT_FALSE(loaded.result) << c.error;
    EXPECT_EQ(loaded.result.error(), c.error);
    EXPECT_EQ(snapshot(loaded.scene), snapshot(before)) << c.error;
    // Trace lines are written after the last check, so a failed load prints none.
    EXPECT_TRUE(loaded.lines.empty()) << c.error;
  }
}

TEST(SourceTrees, TreeDistancesFallBackPerValue) {
  struct Case {
    std::string value;
    float expected;
  };
  // Unusable text gives the default of 60 for the middle distance, while surrounding spaces are
  // accepted.
  for (const Case& c : std::vector<Case>{{"0", 60}, {"-5", 60}, {"abc", 60}, {"inf", 60}, {" 75 ", 75}, {"12.5", 12.5f}}) {
    quor_fixtures::TempDir dir;
    // The second element has no name and must be ignored, which the size of 1 below confirms.
    const binxml::Element file{"trees", {}, std::nullopt,
                               {binxml::Element{"tree_attributes", {{"name", "oak"}, {"lod_distance_01", c.value}}, std::nullopt, {}},
                                binxml::Element{"tree_attributes", {{"lod_distance_01", "5"}}, std::nullopt, {}}}};
    dir.write(route.file("tree_attributes.xml"), test::chars(binxml::write(file)));
    const auto distances = tree_distances(dir.path(), route);
    ASSERT_TRUE(distances) << distances.error();
    ASSERT_EQ(distances->size(), 1u) << c.value;
    // The first and third values are not in the file and stay at 30 and 100.
    EXPECT_EQ(distances->at("oak"), (std::array<float, 3>{30, c.expected, 100})) << c.value;
  }
  // An empty directory has no attribute file, which is a success with no entries.
  quor_fixtures::TempDir none;
  EXPECT_EQ(tree_distances(none.path(), route), Result<Distances>(Distances{}));
}

TEST(SourceTrees, LevelsComeFromTheNearestMarkedAncestor) {
  using pssg::scene_node;
  const auto instance = [](std::string_view id) { return pssg::render_stream_instance(id, "m", "s"); };
  // The far instance sits below "tree_x1", which has no known ending, so the walk must go on to
  // "oak_x2" for level 1. The last instance meets "oak_x1" and then the root, and so has no level.
  const auto bytes = pssg::write(pssg::database({pssg::library(
      "NODE", {scene_node("ROOTNODE", "oak Root", pssg::identity,
                          {scene_node("NODE", "oak_x2", pssg::identity,
                                      {scene_node("RENDERNODE", "tree_x1", pssg::identity, {instance("far")})}),
                           scene_node("NODE", "oak_x0", pssg::identity, {instance("near")}),
                           scene_node("NODE", "oak_x1", pssg::identity, {instance("none")})})})}));
  const auto tree = quor_formats::pssg::read_tree(bytes);
  ASSERT_TRUE(tree) << tree.error().text();
  std::map<std::string, std::optional<std::uint8_t>> found;
  for (std::size_t n = 0; n < tree->nodes.size(); ++n) {
    if (tree->name(n) == "RENDERSTREAMINSTANCE") found.emplace(std::string(*tree->string(n, "id")), level_of(*tree, n));
  }
  EXPECT_EQ(found, (std::map<std::string, std::optional<std::uint8_t>>{
                       {"far", std::uint8_t{1}}, {"near", std::uint8_t{0}}, {"none", std::nullopt}}));
}

TEST(SourceTrees, FacingVisibilityTakesAPlainBudget) {
  EXPECT_EQ(visibility_budget("5"), std::optional<std::uint32_t>(5));
  EXPECT_EQ(visibility_budget("360"), std::optional<std::uint32_t>(360));
  // The refusals cover a sign, a leading zero, a value just above the range, zero, empty text, a
  // trailing space and a fourth digit.
  for (const std::string_view bad : {"+5", "05", "361", "0", "", "-1", "5 ", "1000"}) {
    EXPECT_EQ(visibility_budget(bad), std::nullopt) << bad;
  }
}

}  // namespace
}  // namespace quor_app::source_trees
