/*
 * Runs the scripted prop run and the on-screen breakables against generated data, so no real
 * installation is needed. The script tests write a sample installation, read its catalog and check
 * the goal, the speed and the refusals, directly and through the assembly step. The presentation
 * tests follow a prop in the order the program uses it: names are parsed into tags, piece draws
 * are appended to a package, skins become joint entities, and frames are presented over a scripted
 * prop world. Many expectations are exact lines on standard output, so a changed record format
 * fails here as well as a changed result.
 */
#include "quor_app/race/tick/dynamic_props.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

#include "quor_app/assembly.hpp"
#include "quor_app/cars/matrix4.hpp"
#include "quor_app/testing/route_objects.hpp"
#include "quor_engine/ecs/world.hpp"
#include "quor_engine/render/view.hpp"
#include "quor_engine/scene/transform.hpp"
#include "quor_formats/render/mesh.hpp"
#include "quor_fixtures/render/pssg_assets.hpp"
#include "quor_fixtures/core/temp_dir.hpp"
#include "quor_fixtures/install/sample_install.hpp"
#include "quor_tools/geometry/entity_geometry.hpp"

namespace quor_app::dynamic_props {
namespace {

namespace fs = std::filesystem;

// The sample installation with its route's breakable props read, as a drive with body contacts
// has them: one cone beside the start straight.
struct Sample {
  // Declared before `root`, which is built from its path; members are initialised in declaration
  // order and destroyed in reverse, so the directory outlives the members that refer to it.
  quor_fixtures::TempDir dir;
  fs::path root = dir.path() / "sample";
  quor_tools::route::Route route = quor_tools::route::Route::default_route();
  // Shared rather than held by value because the assembly test hands the same catalog to an
  // `Assembly`, while the script tests pass the bare pointer.
  std::shared_ptr<const quor_tools::dynamic_props::Catalog> catalog;

  // The order matters: the installation has to be on disk before the route's prop boxes can be
  // read, and the catalog is read from those boxes.
  Sample() {
    EXPECT_TRUE(quor_fixtures::sample_install::write(root));
    const auto boxes = quor_tools::entity_geometry::Props::read_route(root, route);
    EXPECT_TRUE(boxes);
    auto read = quor_tools::dynamic_props::Catalog::read(root, route, boxes->boxes());
    EXPECT_TRUE(read) << read.error();
    catalog = std::make_shared<const quor_tools::dynamic_props::Catalog>(std::move(*read));
  }
};

// The goal printed is the cone's own position. Without a speed the pursuit takes the default of
// 15, and a given 9.5 replaces it. The sample has a single cone, so "cone:1" names an instance
// that does not exist and is refused, as is any target when the catalog pointer is null.
TEST(PropScript, TheSamplesConeIsATarget) {
  const Sample sample;
  const auto script = prop_script(sample.root, sample.route, sample.catalog.get(), "cone:0", std::nullopt);
  ASSERT_TRUE(script) << script.error();
  EXPECT_EQ(script_line(*script), "drive_prop_script target=cone:0 goal=[20.0, 0.0, -58.0]");
  EXPECT_EQ(script->pursuit.speed(), 15.0);
  EXPECT_EQ(prop_script(sample.root, sample.route, sample.catalog.get(), "cone:0", 9.5)->pursuit.speed(), 9.5);

  EXPECT_EQ(prop_script(sample.root, sample.route, sample.catalog.get(), "cone:1", std::nullopt).error(),
            "no such breakable");
  EXPECT_EQ(prop_script(sample.root, sample.route, nullptr, "cone:0", std::nullopt).error(),
            "prop_script needs --body-contacts");
}

// The step is looked up by its name and not by its place in the table, so adding or moving other
// steps leaves this test alone.
const assembly::Step& prop_script_step() {
  const auto table = assembly::steps();
  const auto it = std::find_if(table.begin(), table.end(),
                               [](const assembly::Step& s) { return s.name == "dynamic_props::PropScript"; });
  EXPECT_NE(it, table.end());
  return *it;
}

// The same assembly is installed twice. The first attempt has no catalog and must fail without
// leaving a `PropScript` behind, since the drive loop would take its controls from one; the
// second, with the catalog set, must succeed on that same application.
TEST(PropScript, TheAssemblyInsertsTheScriptOrNeedsTheCatalog) {
  const Sample sample;
  const assembly::Step& step = prop_script_step();
  ASSERT_NE(step.install, nullptr);

  assembly::Assembly a;
  a.game_root = sample.root;
  a.options.settings.diagnostics.prop_script = "cone:0";
  a.app = std::make_unique<quor_engine::App>();
  EXPECT_EQ(step.install(a).error(), "prop_script needs --body-contacts");
  EXPECT_FALSE(a.app->world().contains_resource<PropScript>());

  a.prop_catalog = sample.catalog;
  // Capturing starts after the refused attempt, so the expected text is exactly what the
  // successful install prints.
  testing::internal::CaptureStdout();
  const auto installed = step.install(a);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "drive_prop_script target=cone:0 goal=[20.0, 0.0, -58.0]\n");
  ASSERT_TRUE(installed) << installed.error();
  const PropScript* script = a.app->world().resource<PropScript>();
  ASSERT_NE(script, nullptr);
  EXPECT_EQ(script->pursuit.prop()[2], -58.0);
}

// The props on screen.

namespace view = quor_engine::render::view;
using quor_engine::ecs::Entity;
using quor_engine::ecs::World;
using quor_engine::transform::Transform;

// The index parser takes a leading plus ("+7" is 7) but refuses an empty component, a minus sign
// and a number too large for the type. A piece needs both of its numbers: "dynamic/piece/2/5" is
// tagged as piece 5 of breakable 2 though no draw follows, while "dynamic/piece/2" is not tagged
// at all.
TEST(DynamicPropsTag, NamesSayWhatIsAPropAndWhatIsAPiece) {
  struct Case {
    std::string_view name;
    std::optional<std::size_t> intact;
    std::optional<std::pair<std::size_t, std::size_t>> piece;
    std::optional<std::string_view> draw;
  };
  const Case cases[] = {
      {"dynamic/intact/3/cone/cone_sub", 3, std::nullopt, std::nullopt},
      {"dynamic/intact/3", 3, std::nullopt, std::nullopt},  // ends right after the index
      {"dynamic/intact/+7/a/b", 7, std::nullopt, std::nullopt},
      {"dynamic/intact//cone", std::nullopt, std::nullopt, std::nullopt},
      {"dynamic/intact/-1/cone", std::nullopt, std::nullopt, std::nullopt},
      {"dynamic/intact/99999999999999999999999/cone", std::nullopt, std::nullopt, std::nullopt},
      {"dynamic/piece/2/5/7/cone_piece_body", std::nullopt, std::pair<std::size_t, std::size_t>{2, 5}, "7/cone_piece_body"},
      {"dynamic/piece/2/5", std::nullopt, std::pair<std::size_t, std::size_t>{2, 5}, std::nullopt},
      {"dynamic/piece/2", std::nullopt, std::nullopt, std::nullopt},
      {"dynamic/piece/2/x/7/a", std::nullopt, std::nullopt, std::nullopt},
      {"entity/cone_sub/cone_body", std::nullopt, std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    const Tag tag = parse_tag(c.name);
    EXPECT_EQ(tag.intact ? std::optional<std::size_t>(tag.intact->breakable) : std::nullopt, c.intact) << c.name;
    EXPECT_EQ(tag.piece ? std::optional(std::make_pair(tag.piece->breakable, tag.piece->piece)) : std::nullopt, c.piece)
        << c.name;
    EXPECT_EQ(piece_draw(c.name), c.draw) << c.name;
  }
  // The byte 0xFF cannot occur in UTF-8, so it comes out as the replacement character U+FFFD,
  // whose three bytes are EF BF BD.
  EXPECT_EQ(intact_name(4, "cone_sub", "cone\xff"), "dynamic/intact/4/cone_sub/cone\xEF\xBF\xBD");
}

// The components are queued on the entity's commands and exist once `apply_commands` has run, so
// the checks must follow it. Matrices are column-major: the scale of 2 is on the diagonal and the
// translation (1, 2, 3) sits in elements 12 to 14.
TEST(DynamicPropsTag, APieceStartsHiddenAtItsSpawnedMatrix) {
  World world;
  const Entity e = world.spawn();
  auto commands = world.commands().entity(e);
  Transform t = Transform::from_translation({1.0f, 2.0f, 3.0f});
  t.scale = {2.0f, 2.0f, 2.0f};
  tag(commands, "dynamic/piece/1/0/4/cone_piece_body", t);
  world.apply_commands();
  ASSERT_NE(world.get<PropPiece>(e), nullptr);
  EXPECT_EQ(world.get<PropPiece>(e)->rest, (Matrix4{2, 0, 0, 0, 0, 2, 0, 0, 0, 0, 2, 0, 1, 2, 3, 1}));
  EXPECT_EQ(*world.get<view::Visibility>(e), view::Visibility::hidden);
}

// The route objects' library with the cone's piece as a renderable of its own, a catalogue of
// two cones over it, and the package's bound materials.
struct Pieces {
  // The library is kept as an editable description, not as bytes, so that a test can change its
  // renderables before `append` encodes it.
  test::RouteObjects objects;
  quor_tools::dynamic_props::Catalog catalog;
  Car package;

  Pieces() {
    // The draw carries its own offset of one unit up, so that a placement test can tell the draw's
    // matrix from the prop's.
    objects.library.renderables.push_back({"cone_piece", {{"cone_piece_body", "bar_m", "barrier", quor_fixtures::pssg::translation(0, 1, 0)}}});
    // A shader the library knows but the package has no diffuse binding for; a draw that uses it
    // cannot have its material resolved.
    objects.library.shaders.push_back({"unbound", "object_simple.fx", "objectstextures.pssg#bar"});
    package.diffuse_bindings.emplace("objects/barrier", "objectstextures.pssg#bar");
    // The skipped names and their counts are what the printed record shows as `kept_static`.
    catalog.skipped = {{"cone", 2}};
    // Breakable 0 stands at the origin and breakable 1 at x = 10. Both get one piece whose root is
    // a renderable and one whose root is not, which gives two drawn pieces and two without draws.
    for (std::size_t b = 0; b < 2; ++b) {
      quor_tools::dynamic_props::Breakable breakable;
      breakable.name = "cone";
      breakable.placement = quor_fixtures::pssg::translation(10.0f * static_cast<float>(b), 0, 0);
      quor_tools::dynamic_props::PieceSpec drawn;
      drawn.name = "cone_piece";
      drawn.anchor = "cone_piece";
      quor_tools::dynamic_props::PieceSpec missing;
      missing.name = "no such root";
      missing.anchor = "cone_piece";
      breakable.pieces.push_back(drawn);
      breakable.pieces.push_back(missing);
      catalog.breakables.push_back(breakable);
    }
  }

  // Encodes the library and reads it back, so `append_pieces` gets a real tree and decoded meshes.
  // Changes to `objects`, `catalog` or `package` must be made before this call. The captured
  // record is returned beside the result because a failing call is checked for its error and a
  // succeeding one for its text.
  std::pair<Result<std::size_t>, std::string> append() {
    const auto bytes = quor_fixtures::pssg::object_library(objects.library);
    const auto tree = quor_formats::pssg::read_tree(bytes).value();
    const auto meshes = quor_formats::mesh::read_object_meshes(tree).value();
    testing::internal::CaptureStdout();
    auto result = append_pieces(package, catalog, tree, meshes);
    return {std::move(result), testing::internal::GetCapturedStdout()};
  }
};

TEST(DynamicPropsPieces, EachDrawnPieceAddsItsDrawsAtThePropsPlacement) {
  Pieces p;
  const auto [drawn, out] = p.append();
  ASSERT_TRUE(drawn) << drawn.error();
  EXPECT_EQ(*drawn, 2u);
  EXPECT_EQ(out, "dynamic_props breakables=2 drawn_pieces=2 pieces_without_draws=2 skinned_meshes=0 "
                 "kept_static={\"cone\": 2}\n");
  ASSERT_EQ(p.package.parts.size(), 2u);
  // The components after the prefix are breakable, piece, mesh index and draw name, the form
  // `parse_tag` and `piece_draw` read back once the part is spawned.
  EXPECT_EQ(p.package.parts[0].name, "dynamic/piece/0/0/0/cone_piece_body");
  EXPECT_EQ(p.package.parts[1].name, "dynamic/piece/1/0/0/cone_piece_body");
  EXPECT_EQ(p.package.parts[1].shader, "objects/barrier");
  ASSERT_EQ(p.package.parts[1].transforms.size(), 1u);
  // The placement multiplies the draw's own matrix: x = 10 comes from breakable 1 and y = 1 from
  // the draw, giving the translation (10, 1, 0).
  EXPECT_EQ(p.package.parts[1].transforms[0], (Matrix4{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 10, 1, 0, 1}));
  EXPECT_TRUE(p.package.parts[1].mesh.keep_cpu_copy);
  EXPECT_TRUE(p.package.piece_skins.empty());
}

// The error stops the call halfway and the package is not rolled back, so a caller that goes on
// after it has a package with some of the pieces.
TEST(DynamicPropsPieces, AnUnresolvedMaterialEndsTheCallAndKeepsEarlierParts) {
  Pieces p;
  // Added after the bound draw, so that one part has already been appended when the unbound
  // material is met.
  p.objects.library.renderables.back().draws.push_back({"odd_body", "bar_m", "unbound"});
  p.package.diffuse_bindings.clear();
  p.package.diffuse_bindings.emplace("objects/barrier", "objectstextures.pssg#bar");
  // The first draw of each piece is bound, the second is not: the call stops at breakable 0's.
  const auto [drawn, out] = p.append();
  ASSERT_FALSE(drawn);
  EXPECT_EQ(drawn.error(), "unresolved piece material objects/unbound");
  ASSERT_EQ(p.package.parts.size(), 1u);
  EXPECT_EQ(p.package.parts[0].name, "dynamic/piece/0/0/0/cone_piece_body");
}

// A piece without draws is counted and not treated as an error: two breakables of two pieces give
// four, and the call still succeeds with zero drawn.
TEST(DynamicPropsPieces, WithoutRenderablesEveryPieceLacksDraws) {
  Pieces p;
  p.objects.library.renderables.clear();
  const auto [drawn, out] = p.append();
  ASSERT_TRUE(drawn) << drawn.error();
  EXPECT_EQ(*drawn, 0u);
  EXPECT_EQ(out, "dynamic_props breakables=2 drawn_pieces=0 pieces_without_draws=4 skinned_meshes=0 "
                 "kept_static={\"cone\": 2}\n");
  EXPECT_TRUE(p.package.parts.empty());
}

// A prop of two pieces, "leg" and "shin", under the root "actor": a three-joint skin drawing
// mesh "body" (joints hip, knee under "leg", foot under "shin"; rigid joints 0, 0, 0, 1, 1, 2) and
// a plain draw "sd_copy" of the same mesh under "shin", and the skin's own draw "sd" that
// the renderables also list under the anchors.
std::vector<std::uint8_t> skinned_prop() {
  namespace writer = quor_fixtures::pssg;
  using writer::Element;
  using writer::identity;
  // Four joint indices per vertex, of which the first carries the weight: vertices 0 to 2 follow
  // joint 0, vertices 3 and 4 joint 1, and vertex 5 joint 2.
  const std::vector<std::uint8_t> joints = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 2, 0, 0, 0};
  std::vector<float> weights;
  // The whole weight lies on the first index, so each vertex moves rigidly with one joint.
  for (int v = 0; v < 6; ++v) weights.insert(weights.end(), {1, 0, 0, 0});
  std::vector<float> positions;
  for (int v = 0; v < 6; ++v) positions.insert(positions.end(), {static_cast<float>(v), 0, static_cast<float>(v % 2)});
  std::vector<Element> sources;
  sources.push_back(writer::data_block({"p", 6, {{"Vertex", "float3", 0, 12}}, writer::float_data(positions)}));
  sources.push_back(writer::data_block({"j", 6, {{"SkinIndices", "uchar4", 0, 4}}, joints}));
  sources.push_back(writer::data_block({"w", 6, {{"SkinWeights", "float4", 0, 16}}, writer::float_data(weights)}));
  sources.push_back(writer::render_data_source({"body", {{"p", 0}, {"j", 0}, {"w", 0}}, {0, 1, 2, 3, 4, 5, 0, 3, 4, 0, 3, 5}, std::nullopt}));
  // The nodes are built from the innermost outwards because each is given its children when it is
  // made. The offsets add up along the chain: the hip is at y = 0, the knee at 1 and the foot at
  // 2.
  Element foot = writer::scene_node("JOINTNODE", "foot", writer::translation(0, 1, 0));
  Element knee = writer::scene_node("JOINTNODE", "knee", writer::translation(0, 1, 0), {foot});
  Element shin = writer::scene_node("NODE", "shin", identity, {knee});
  Element hip = writer::scene_node("JOINTNODE", "hip", identity, {shin});
  Element leg = writer::scene_node("NODE", "leg", identity, {hip});
  Element skin = writer::skin_node("skin", "skel", {"hip", "knee", "foot"}, {{"sd", "body", "sh", "lib#skinTransformLocal"}}, std::nullopt);
  Element actor = writer::scene_node("NODE", "actor", identity, {leg, skin});
  // The inverse of each joint's rest matrix, in the skin's joint order: the heights 0, 1 and 2
  // become 0, -1 and -2. At rest, joint and bind matrix cancel out and the mesh keeps its modelled
  // shape.
  const std::vector<quor_fixtures::pssg::Matrix> binds = {identity, writer::translation(0, -1, 0), writer::translation(0, -2, 0)};
  return writer::write(writer::database(
      {writer::library("RENDERDATASOURCE", std::move(sources)),
       writer::library("SHADERINSTANCE", {writer::shader_group("g", {}), writer::shader_instance("sh", "#g", {})}),
       writer::library("SKELETON", {writer::skeleton("skel", binds)}),
       writer::library("NODE", {writer::scene_node("ROOTNODE", "scene", identity, {actor})})}));
}

TEST(DynamicPropsPieces, ASkinnedPieceMeshIsPosedByItsJointsAndItsDrawIsNotAddedAgain) {
  const auto bytes = skinned_prop();
  const auto tree = quor_formats::pssg::read_tree(bytes).value();
  const auto meshes = quor_formats::mesh::read_object_meshes(tree).value();
  quor_tools::dynamic_props::Catalog catalog;
  quor_tools::dynamic_props::Breakable b;
  b.name = "actor";
  b.placement = quor_fixtures::pssg::translation(10, 0, 0);
  b.pieces.resize(2);
  b.pieces[0].name = b.pieces[1].name = "actor";
  // The anchors are nested, "shin" inside "leg", with the inner one as piece 0. The knee and the
  // foot lie under both, so the expected pieces below show that a joint goes to its nearest
  // enclosing anchor.
  b.pieces[0].anchor = "shin";
  b.pieces[1].anchor = "leg";
  catalog.breakables.push_back(b);
  Car package;
  package.diffuse_bindings.emplace("objects/sh", "objectstextures.pssg#sh");
  testing::internal::CaptureStdout();
  const auto drawn = append_pieces(package, catalog, tree, meshes);
  const std::string out = testing::internal::GetCapturedStdout();
  ASSERT_TRUE(drawn) << drawn.error();
  // Both pieces count as drawn although one part is added, since the one skinned mesh has joints
  // that follow either of them.
  EXPECT_EQ(*drawn, 2u);
  EXPECT_EQ(out, "dynamic_props breakables=1 drawn_pieces=2 pieces_without_draws=0 skinned_meshes=1 kept_static={}\n");
  // One part: the skin, named for the piece of its first joint that has one (hip: "leg", piece
  // 1); the draws both anchors list are the skin's own, so no static part repeats it.
  ASSERT_EQ(package.parts.size(), 1u);
  const Part& part = package.parts[0];
  EXPECT_EQ(part.name, "dynamic/piece/0/1/0/sd");
  EXPECT_EQ(part.shader, "objects/sh");
  // The part is placed by the prop's placement alone; the heights of the joints are in the skin's
  // rest matrices and not in the part's transform.
  EXPECT_EQ(part.transforms, (std::vector<Matrix4>{b.placement}));
  EXPECT_NE(part.mesh.get(quor_engine::render::mesh::attribute::joint_index), nullptr);
  EXPECT_NE(part.mesh.get(quor_engine::render::mesh::attribute::joint_weight), nullptr);
  // The skin is filed under the part's name, so the two must stay identical for the skin to be
  // found for its mesh.
  ASSERT_TRUE(package.piece_skins.contains(part.name));
  const PieceSkin& skin = package.piece_skins.at(part.name);
  EXPECT_EQ(skin.breakable, 0u);
  ASSERT_EQ(skin.joints.size(), 3u);
  EXPECT_EQ(skin.joints[0].first, std::optional<std::size_t>(1));
  EXPECT_EQ(skin.joints[1].first, std::optional<std::size_t>(0));
  EXPECT_EQ(skin.joints[2].first, std::optional<std::size_t>(0));
  // The foot at rest: the placement times its matrix within the root (y = 2).
  EXPECT_EQ(skin.joints[2].second, quor_fixtures::pssg::translation(10, 2, 0));
  EXPECT_EQ(skin.inverse_bindposes[2], quor_fixtures::pssg::translation(0, -2, 0));

}

// A prop world scripted frame by frame: one breakable of two pieces, each piece's rest pose a
// translation, and the scene's intact copy, pieces and skin joints.
struct Presented {
  World world;
  quor_tools::dynamic_props::Catalog catalog;
  // One flag per breakable, indexed as the catalog's breakables are.
  std::vector<bool> broken{false};
  std::vector<quor_tools::dynamic_props::BreakEvent> events;
  std::vector<std::tuple<std::size_t, std::size_t, Matrix4>> poses;
  PresentState state;
  Entity intact;
  Entity piece0;
  Entity piece1;
  Entity joint0;
  // Follows no piece, so it has to stay at rest whatever the bodies do.
  Entity loose_joint;
  Matrix4 rest0 = quor_fixtures::pssg::translation(20, 0.5f, -58);
  Matrix4 rest1 = quor_fixtures::pssg::translation(20, 1.5f, -58);

  Presented() {
    quor_tools::dynamic_props::Breakable b;
    b.name = "cone";
    b.pieces.resize(2);
    // A piece's body pose and its draw's rest differ on purpose, y = 0.35 against 0.5 here. If
    // they were equal, a `present` that copied the body's matrix straight to the draw would pass
    // unnoticed.
    b.pieces[0].pose = quor_fixtures::pssg::translation(20, 0.35f, -58);
    b.pieces[1].pose = quor_fixtures::pssg::translation(20, 1.0f, -58);
    catalog.breakables.push_back(b);
    // The scene starts as tagging leaves it: the intact copy shown and the pieces hidden.
    intact = world.spawn_with(IntactProp{0}, view::Visibility::inherited);
    piece0 = world.spawn_with(PropPiece{rest0, 0, 0}, matrix4::transform_of(rest0), view::Visibility::hidden);
    piece1 = world.spawn_with(PropPiece{rest1, 0, 1}, matrix4::transform_of(rest1), view::Visibility::hidden);
    joint0 = world.spawn_with(PieceJoint{0, rest0, 0}, matrix4::transform_of(rest0));
    loose_joint = world.spawn_with(PieceJoint{std::nullopt, rest1, 0}, matrix4::transform_of(rest1));
  }
  // Builds a fresh view from the fixture's fields and returns what one call of `present` prints.
  // The system tick is begun first, so that `is_changed` afterwards answers for this frame's
  // writes alone. The 7 bodies are a fixed number that has to reappear in the records.
  std::string frame() {
    PropView v;
    v.catalog = &catalog;
    v.broken = &broken;
    v.events = events;
    v.live_pieces = poses.size();
    v.bodies = 7;
    v.poses = poses;
    (void)world.begin_system(world.change_tick());
    testing::internal::CaptureStdout();
    present(world, v, state);
    return testing::internal::GetCapturedStdout();
  }
  view::Visibility visibility(Entity e) { return *world.get<view::Visibility>(e); }
};

TEST(DynamicPropsPresent, BreaksPrintOnceAndPiecesFollowTheirBodies) {
  Presented p;
  EXPECT_EQ(p.frame(), "");
  // The forces cover the number format: 312.5 as it is, zero without a fraction and 1e-7 without
  // an exponent. The third event names breakable 3, which the catalog of one does not hold, so its
  // record must be made from the event itself.
  p.events = {{"cone", 0, 120, 312.5f}, {"cone", 0, 121, 0.0f}, {"barrier", 3, 121, 1e-7f}};
  p.broken = {true};
  // Piece 0's body moved 2 m along x and turned a quarter about y; piece 1 has no body.
  const Matrix4 body{0, 0, -1, 0, 0, 1, 0, 0, 1, 0, 0, 0, 22, 0.35f, -58, 1};
  p.poses = {{0, 0, body}};
  EXPECT_EQ(p.frame(), "dynamic_props event=break tick=120 breakable=0 template=cone force=312.5 pieces=1 bodies=7\n"
                       "dynamic_props event=break tick=121 breakable=0 template=cone force=0 pieces=1 bodies=7\n"
                       "dynamic_props event=break tick=121 breakable=3 template=barrier force=0.0000001 pieces=1 "
                       "bodies=7\n");
  // The same three events are still in the list, but the state has counted them as printed.
  EXPECT_EQ(p.frame(), "");
  EXPECT_EQ(p.visibility(p.intact), view::Visibility::hidden);
  EXPECT_EQ(p.visibility(p.piece0), view::Visibility::inherited);
  // Its prop is broken, but a piece without a body has no pose to be shown at and stays hidden.
  EXPECT_EQ(p.visibility(p.piece1), view::Visibility::hidden);
  // M x inverse(S) x rest: the piece's draw stands 0.15 m above its body, turned with it.
  const Matrix4 expected = matrix4::multiply(body, matrix4::multiply(*matrix4::inverse(p.catalog.breakables[0].pieces[0].pose), p.rest0));
  // In numbers, inverse(S) x rest is a shift of 0.5 - 0.35 = 0.15 upwards. The turn about y leaves
  // that direction alone, so the draw ends at (22, 0.5, -58). The joint shares the piece's rest
  // and therefore its result.
  EXPECT_EQ(*p.world.get<Transform>(p.piece0), matrix4::transform_of(expected));
  EXPECT_EQ(*p.world.get<Transform>(p.joint0), matrix4::transform_of(expected));
  EXPECT_EQ(*p.world.get<Transform>(p.loose_joint), matrix4::transform_of(p.rest1));
  EXPECT_EQ(*p.world.get<Transform>(p.piece1), matrix4::transform_of(p.rest1));

  // A reset: the world's list is empty again, nothing is printed twice, the pieces hide, the
  // intact copy comes back and the joints return to rest in the next frame.
  p.events.clear();
  p.broken = {false};
  p.poses.clear();
  EXPECT_EQ(p.frame(), "");
  EXPECT_EQ(p.visibility(p.intact), view::Visibility::inherited);
  EXPECT_EQ(p.visibility(p.piece0), view::Visibility::hidden);
  EXPECT_EQ(*p.world.get<Transform>(p.joint0), matrix4::transform_of(p.rest0));
  // After the reset the list is shorter than the three events printed before. The count has to
  // fall back with it, for if it stayed at 3 this first event of the new run would be passed over.
  p.events = {{"cone", 0, 300, 250.0f}};
  EXPECT_EQ(p.frame(), "dynamic_props event=break tick=300 breakable=0 template=cone force=250 pieces=0 bodies=7\n");
}

// `present` runs every frame, so it must compare before it writes: an untouched scene should not
// have its transforms and visibilities marked as changed.
TEST(DynamicPropsPresent, UnchangedEntitiesAreNotWritten) {
  Presented p;
  p.frame();
  p.frame();
  for (const Entity e : {p.intact, p.piece0, p.piece1}) EXPECT_FALSE(p.world.is_changed<view::Visibility>(e));
  for (const Entity e : {p.piece0, p.piece1, p.joint0, p.loose_joint}) EXPECT_FALSE(p.world.is_changed<Transform>(e));
  // Once a breakable is no longer posed its joints are set back once, then left alone.
  p.poses = {{0, 0, quor_fixtures::pssg::translation(25, 0.35f, -58)}};
  p.frame();
  EXPECT_TRUE(p.world.is_changed<Transform>(p.joint0));
  EXPECT_FALSE(p.world.is_changed<Transform>(p.loose_joint));
  p.poses.clear();
  // Breakable 0 was posed in the last frame and is not in this one, which is what makes its joints
  // return to rest. In the frame after, it is no longer among the previously posed and nothing is
  // written.
  p.frame();
  EXPECT_TRUE(p.world.is_changed<Transform>(p.joint0));
  p.frame();
  EXPECT_FALSE(p.world.is_changed<Transform>(p.joint0));
}

TEST(DynamicPropsSkin, JointsAreSpawnedAtRestAndTheMeshIsSkinnedByThem) {
  World world;
  const Entity mesh = world.spawn();
  PieceSkin skin;
  skin.breakable = 2;
  // The joints and the inverse bind matrices are parallel lists, so entry i of one belongs to
  // entry i of the other.
  skin.joints = {{0, quor_fixtures::pssg::translation(1, 2, 3)}, {std::nullopt, quor_fixtures::pssg::identity}};
  skin.inverse_bindposes = {quor_fixtures::pssg::translation(-1, -2, -3), quor_fixtures::pssg::identity};
  attach_skin(world, mesh, skin);
  world.apply_commands();
  const auto* skinned = world.get<quor_engine::render::mesh::SkinnedMesh>(mesh);
  ASSERT_NE(skinned, nullptr);
  // The mesh entity lists its joints in the skin's order, which the vertices' joint indices refer
  // to, so the second entity must be the joint without a piece.
  ASSERT_EQ(skinned->joints.size(), 2u);
  const auto* first = world.get<PieceJoint>(skinned->joints[0]);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->piece, std::optional<std::size_t>(0));
  EXPECT_EQ(first->breakable, 2u);
  EXPECT_EQ(world.get<Transform>(skinned->joints[0])->translation, (quor_engine::math::Vec3{1, 2, 3}));
  EXPECT_EQ(world.get<PieceJoint>(skinned->joints[1])->piece, std::nullopt);
  // The bind matrices are stored as an asset in the world, and the mesh entity holds a handle to
  // them.
  const auto* poses = world.resource<quor_engine::assets::Assets<quor_engine::render::mesh::InverseBindPoses>>();
  ASSERT_NE(poses, nullptr);
  ASSERT_NE(poses->get(skinned->inverse_bind_poses), nullptr);
  // The flat array becomes a matrix of columns whose last column is the translation, so x = -1
  // shows that it was not transposed.
  EXPECT_EQ(poses->get(skinned->inverse_bind_poses)->matrices[0].columns[3].x, -1.0f);
}

}  // namespace
}  // namespace quor_app::dynamic_props
