#include <gtest/gtest.h>
#include <gmock/gmock.h>

#include "quor_app/package/load.hpp"
#include "quor_app/package/load_collision.hpp"
#include "quor_app/package/scene_additions.hpp"
#include "quor_app/testing/car_packages.hpp"
#include "quor_fixtures/install/sample_install.hpp"

namespace quor_app {
namespace {

using testing::Contains;
using testing::HasSubstr;

// The sample route's scene loads whole on the reference route, where every entity must resolve:
// the track, its objects and entities, the route split and the empty land; and its collision view.
TEST(SampleScene, TheRoutesPackagesLoadWithEveryObjectAndEntityResolved) {
  quor_fixtures::TempDir dir;
  const auto root = dir.path() / "sample";
  ASSERT_TRUE(quor_fixtures::sample_install::write(root));
  const auto route = quor_tools::route::Route::default_route();
  const auto car = quor_tools::car::Car::default_car();
  Result<Car> scene;
  Result<> split;
  Result<> land;
  const auto lines = test::printed([&] {
    scene = load(root, route, car, true, "LOD0_", false);
    if (!scene) return;
    split = append_route_split(root, route, car, *scene);
    land = append_land(root, route, car, *scene);
  });
  ASSERT_TRUE(scene) << scene.error();
  ASSERT_TRUE(split) << split.error();
  ASSERT_TRUE(land) << land.error();
  EXPECT_THAT(lines, Contains(HasSubstr("objects static_sources=8 placed_draws=9 light_shaft_draws=1")));
  EXPECT_THAT(lines, Contains("entities omitted_empty_renderable_instances=0"));
  EXPECT_THAT(lines, Contains(HasSubstr("source_route_split appended=true draws=1")));
  // The land holds only the pond, which the water draws.
  EXPECT_THAT(lines, Contains(HasSubstr("source_land appended=true draws=0")));
  std::vector<std::string> names;
  for (const Part& part : scene->parts) names.push_back(part.name);
  EXPECT_THAT(names, Contains("ornament/0/cone_draw"));
  EXPECT_THAT(names, Contains("ornament/0/shaft_draw"));
  EXPECT_TRUE(scene->light_shaft_materials.contains("objects/sun_shaft"));
  // Beside the start straight: a glass pane, a wire fence of the two-sided mesh family and a
  // night lamp whose head glows only at night, at its power.
  EXPECT_EQ(scene->glass_materials, std::set<std::string>{"objects/glass_pane"});
  EXPECT_EQ(scene->two_sided_materials, std::set<std::string>{"objects/fence_wire"});
  ASSERT_EQ(scene->emissive_materials.size(), 1u);
  const auto& lamp = scene->emissive_materials.at("objects/lamp_head");
  EXPECT_EQ(lamp.texture, "objectstextures.pssg#lamp_glow");
  EXPECT_TRUE(lamp.night);
  EXPECT_EQ(lamp.colour, (std::array<float, 3>{1.0f, 1.0f, 1.0f}));
  for (const char* draw : {"ornament/0/pane_draw", "ornament/0/fence_draw", "ornament/0/lamp_post_draw",
                           "ornament/0/lamp_head_draw"}) {
    EXPECT_THAT(names, Contains(draw));
  }
  // The cone is a breakable prop: its intact copy, and its two pieces hidden until it breaks, the
  // base's own draw and the skin of both.
  EXPECT_THAT(names, Contains("dynamic/intact/0/cone_sub/cone_body"));
  EXPECT_THAT(names, Contains("dynamic/piece/0/0/0/cone_piece_body"));
  EXPECT_THAT(names, Contains("dynamic/piece/0/0/7/cone_skin_draw"));
  // The two close-drift flags are cones too, kept as plain drawn objects.
  EXPECT_THAT(lines, Contains("dynamic_props breakables=1 drawn_pieces=2 pieces_without_draws=0 skinned_meshes=1 "
                              "kept_static={\"cone\": 2}"));
  ASSERT_TRUE(scene->piece_skins.contains("dynamic/piece/0/0/7/cone_skin_draw"));
  EXPECT_EQ(scene->piece_skins.at("dynamic/piece/0/0/7/cone_skin_draw").joints.size(), 2u);
  EXPECT_THAT(names, Contains("route/kerb"));
  EXPECT_EQ(scene->diffuse_bindings.at("route/kerb"), "don_track2_d.tga") << "the route split draws with the track's asphalt";

  Result<Car> collision;
  test::printed([&] { collision = load_collision(root, route); });
  ASSERT_TRUE(collision) << collision.error();
  EXPECT_FALSE(collision->parts.empty());
}

}  // namespace
}  // namespace quor_app
