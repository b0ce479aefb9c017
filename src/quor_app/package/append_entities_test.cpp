/*
 * Exercises append_entities over a small object library written to a temporary directory, checking
 * the parts it adds, the counts it prints and the failures it returns. The load helper writes the
 * fixture, parses the library, binds a single material and captures the printed lines, so a test
 * only changes the fixture before calling it. Several tests run the same fixture on two routes,
 * because unresolved geometry is an error on the reference route and only a count elsewhere.
 */
#include <gtest/gtest.h>
#include <gmock/gmock.h>

#include "quor_app/package/append_entities.hpp"
#include "quor_app/package/append_objects.hpp"
#include "quor_app/testing/route_objects.hpp"
#include "quor_formats/render/mesh.hpp"
#include "quor_tools/track/dynamic_props/catalog.hpp"

namespace quor_app {
namespace {

using testing::Contains;
using testing::HasSubstr;

// The strict route: an entity that does not resolve makes the load fail here.
const quor_tools::route::Route reference = quor_tools::route::Route::default_route();
// The same track on subroute 1, which is enough to stop it being the reference route, so
// unresolved entities are counted instead.
const quor_tools::route::Route other = reference.with_subroute(1).value();

struct Loaded {
  Result<> result;
  Car package;
  std::vector<std::string> lines;
};

// The entities alone, over a package whose only bound object material is the barrier's.
Loaded load(const test::RouteObjects& objects, const quor_tools::route::Route& route,
            const quor_tools::dynamic_props::Catalog* catalog = nullptr) {
  quor_fixtures::TempDir dir;
  objects.write(dir, route);
  const auto bytes = quor_fixtures::pssg::object_library(objects.library);
  const auto tree = quor_formats::pssg::read_tree(bytes).value();
  const auto meshes = quor_formats::mesh::read_object_meshes(tree).value();
  Loaded out;
  // append_entities looks materials up in the package's bindings, which append_objects normally
  // fills first. Here the binding is planted by hand; without it the default cone draw would be an
  // unbound material.
  out.package.diffuse_bindings.emplace("objects/barrier", "objectstextures.pssg#bar");
  out.lines = test::printed([&] { out.result = append_entities(dir.path(), route, out.package, tree, meshes, catalog); });
  return out;
}

std::vector<std::string> names(const Car& package) {
  std::vector<std::string> out;
  for (const Part& part : package.parts) out.push_back(part.name);
  return out;
}

TEST(AppendEntities, PlacesEachRenderableDrawAtItsEntitiesAndReportsTheCounts) {
  test::RouteObjects objects;
  // The fixture already holds one cone at (5, 0, 5). A second entity of the same template must add
  // a transform to the existing part, not a second part.
  objects.entities.push_back({"cone_2", "cone", quor_fixtures::pssg::translation(7, 0, 7)});
  const auto loaded = load(objects, reference);
  ASSERT_TRUE(loaded.result) << loaded.result.error();
  ASSERT_EQ(names(loaded.package), (std::vector<std::string>{"entity/cone_sub/cone_body"}));
  const Part& part = loaded.package.parts[0];
  EXPECT_EQ(part.shader, "objects/barrier");
  ASSERT_EQ(part.transforms.size(), 2u);
  EXPECT_EQ(part.transforms[1], quor_formats::scene::compose(quor_fixtures::pssg::identity,
                                                             quor_fixtures::pssg::translation(7, 0, 7)));
  // Two placements share one renderable with one draw, so placed_draws is 2 while the unique
  // geometry stays at 1 triangle.
  EXPECT_EQ(loaded.lines, (std::vector<std::string>{
                              "entities placements=2 initial_renderables=2 unique_renderables=1 placed_draws=2 "
                              "unique_geometry_triangles=1 collision_boxes=2 collision_cylinders=0 "
                              "omitted_cloth_components=0 unimplemented_entity_links=0 provisional_lod_instances=0",
                              "entities omitted_unbound_material_draws=0", "entities collision_spheres=0",
                              "entities omitted_empty_renderable_instances=0"}));
}

TEST(AppendEntities, ARenderableOfAnotherContainerFailsOnEveryRoute) {
  test::RouteObjects objects;
  // A foreign container is refused even where missing geometry would be tolerated, hence the loop
  // over both routes.
  objects.templates[0].drawable_file = "props.pssg";
  for (const auto& route : {reference, other}) {
    const auto loaded = load(objects, route);
    ASSERT_FALSE(loaded.result);
    EXPECT_EQ(loaded.result.error(), "unsupported entity renderable container");
  }
}

TEST(AppendEntities, UnresolvedGeometryFailsOnlyTheReferenceRoute) {
  // A case runs twice: message is the error expected on the reference route, counted the printed
  // line expected on the other one.
  struct Case {
    const char* what;
    void (*change)(test::RouteObjects&);
    std::string message;
    std::string counted;
  };
  const std::vector<Case> cases{
      {"no draws and no root",
       [](test::RouteObjects& o) {
         o.library.renderables[0].draws.clear();
         o.library.renderables[0].rooted = false;
       },
       "empty entity renderable cone_sub", "entities omitted_empty_renderable_instances=1"},
      {"no draws and a root without library draws", [](test::RouteObjects& o) { o.library.renderables[0].draws.clear(); },
       "provisional intact LOD unavailable", "entities omitted_empty_renderable_instances=1"},
      {"a draw of an unbound material",
       [](test::RouteObjects& o) {
         // The new shader has no diffuse map, and load binds only the barrier's material, so the
         // added draw cannot resolve while the cone's own draw still does.
         o.library.shaders.push_back({"bare", "object_simple.fx", std::nullopt});
         o.library.renderables[0].draws.push_back({"cone_tip", "bar_m", "bare"});
       },
       "unresolved entity material objects/bare", "entities omitted_unbound_material_draws=1"},
  };
  for (const Case& c : cases) {
    test::RouteObjects objects;
    c.change(objects);
    const auto failed = load(objects, reference);
    ASSERT_FALSE(failed.result) << c.what;
    EXPECT_EQ(failed.result.error(), c.message) << c.what;
    // The same change must now succeed, leaving the count line as the only sign of what was left
    // out.
    const auto counted = load(objects, other);
    ASSERT_TRUE(counted.result) << c.what << ": " << counted.result.error();
    EXPECT_THAT(counted.lines, Contains(c.counted)) << c.what;
  }
}

TEST(AppendEntities, ARenderableWithoutDrawsTakesItsRootsLibraryDrawsAsAProvisionalLevel) {
  test::RouteObjects objects;
  objects.library.renderables[0].draws.clear();
  // With no draws of its own, the renderable falls back on the draws found under its root. This
  // succeeds even on the reference route, and the part takes the substitute draw's name,
  // cone_intact.
  objects.library.renderables[0].root_draws = {{"cone_intact", "bar_m", "barrier"}};
  const auto loaded = load(objects, reference);
  ASSERT_TRUE(loaded.result) << loaded.result.error();
  EXPECT_THAT(loaded.lines, Contains("provisional entity intact LOD cone_sub Root instances=1"));
  EXPECT_THAT(loaded.lines, Contains(HasSubstr("provisional_lod_instances=1")));
  EXPECT_EQ(names(loaded.package), (std::vector<std::string>{"entity/cone_sub/cone_intact"}));
}

TEST(AppendEntities, BreakablePlacementsBecomeIntactCopiesAndTheirPiecesFollow) {
  quor_tools::dynamic_props::Catalog catalog;
  catalog.breakables.emplace_back();
  catalog.breakables[0].entity = 0;
  catalog.breakables[0].pieces.emplace_back();
  // Matches no root in the library, so the piece yields no part and shows up as
  // pieces_without_draws=1.
  catalog.breakables[0].pieces[0].name = "no such root";
  // Entries the catalog skipped are only passed through to the printed kept_static set; they do
  // not affect the parts.
  catalog.skipped = {{"cone", 2}};
  const test::RouteObjects objects;
  const auto loaded = load(objects, reference, &catalog);
  ASSERT_TRUE(loaded.result) << loaded.result.error();
  EXPECT_EQ(names(loaded.package), (std::vector<std::string>{"dynamic/intact/0/cone_sub/cone_body"}));
  // The fixture's single cone is the breakable one, so its placement moves to the intact part and
  // no plain entity part remains beside it.
  ASSERT_EQ(loaded.package.parts[0].transforms.size(), 1u);
  EXPECT_EQ(loaded.package.parts[0].transforms[0],
            quor_formats::scene::compose(quor_fixtures::pssg::identity, quor_fixtures::pssg::translation(5, 0, 5)));
  EXPECT_THAT(loaded.lines, Contains("dynamic_props breakables=1 drawn_pieces=0 pieces_without_draws=1 "
                                     "skinned_meshes=0 kept_static={\"cone\": 2}"));
}

}  // namespace
}  // namespace quor_app
