/*
 * Builds a small route split in memory, loads it through load_package as a track, and checks which
 * draws, textures and bindings remain and what the scene record prints. The road, lake and line
 * differ in shader group, and that decides how the load treats them. A second test calls the
 * track_decals functions directly, without a package load.
 */
#include <gtest/gtest.h>
#include <gmock/gmock.h>

#include "quor_app/package/load_package.hpp"
#include "quor_app/scene/track_decals.hpp"
#include "quor_app/testing/car_packages.hpp"

namespace quor_app {
namespace {

namespace pssg = quor_fixtures::pssg;
using testing::Contains;

// A route split: a road bound to a texture of the route split library, a lake of the water
// shader and a painted line of the decal shader, each drawn once from a render node.
std::vector<std::uint8_t> route_split() {
  std::vector<pssg::Element> sources;
  // Names tie each draw together: shader "road" goes with mesh "road_m" and node "road_node". The
  // loop over the draws below must use the same stems.
  for (const char* id : {"road_m", "lake_m", "line_m"}) {
    // One mesh yields several elements, which are moved into a single flat library. The
    // description gives positions, texture coordinates and indices but no normals, which is why
    // the record counts two fallback draws.
    for (auto& e : pssg::mesh({id, {{0, 0, 0}, {2, 0, 0}, {0, 0, 3}}, {{0, 0}, {1, 0}, {0, 1}}, {0, 1, 2}})) {
      sources.push_back(std::move(e));
    }
  }
  // Only the road's group declares a diffuse input, so the road is the only material that needs a
  // binding. Its instance fills input 0 with "tracksplit.pssg#tarmac", a reference into
  // track_split_library, and so "tarmac" lands in track_split_textures.
  const std::vector<pssg::DefinitionDescription> diffuse{{"TDiffuseAlphaMap", "texture"}};
  std::vector<pssg::Element> shaders{
      pssg::shader_group("road.fx", diffuse),
      pssg::shader_instance("road", "#road.fx", {{0, "texture", {}, "tracksplit.pssg#tarmac"}}),
      pssg::shader_group("water.fx", {}),
      pssg::shader_instance("lake", "#water.fx", {}),
      pssg::shader_group("decal.fx", {}),
      pssg::shader_instance("line", "#decal.fx", {}),
  };
  std::vector<pssg::Element> draws;
  for (const char* id : {"road", "lake", "line"}) {
    // Each node lifts its mesh by 1 along Y, which gives the test a transform it can tell from the
    // identity.
    draws.push_back(pssg::scene_node("RENDERNODE", std::string(id) + "_node", pssg::translation(0, 1, 0),
                                     {pssg::render_stream_instance(id, std::string(id) + "_m", id)}));
  }
  return pssg::write(pssg::database({pssg::library("RENDERDATASOURCE", std::move(sources)),
                                     pssg::library("SHADERINSTANCE", std::move(shaders)),
                                     pssg::library("NODE", {pssg::scene_node("ROOTNODE", "route", pssg::identity, std::move(draws))}),
                                     pssg::library("TEXTURE", {pssg::texture({.id = "tarmac"})})}));
}

TEST(LoadTrackPackage, ReadsStaticDrawsWithoutTheWaterAndPrintsTheSceneRecord) {
  quor_fixtures::TempDir dir;
  const auto route = quor_tools::route::Route::default_route();
  dir.write(route.track_file("routesplit.pssg"), test::chars(route_split()));
  Result<Car> car;
  const auto lines = test::printed([&] {
    car = load_package(dir.path(), route, quor_tools::car::Car::default_car(), "LOD0_", true, false,
                       route.track_file("routesplit.pssg"), false);
  });
  ASSERT_TRUE(car) << car.error();
  ASSERT_EQ(car->parts.size(), 2u) << "the lake is water";
  EXPECT_EQ(car->parts[0].shader, "road");
  EXPECT_EQ(car->parts[0].node, "road_node");
  EXPECT_EQ(car->parts[0].transforms.front(), pssg::translation(0, 1, 0));
  // The lake's draw is left out of the parts, but its shader name is kept.
  EXPECT_EQ(car->water_shaders, (std::set<std::string>{"lake"}));
  EXPECT_EQ(car->track_split_textures, (std::set<std::string>{"tarmac"}));
  EXPECT_EQ(car->diffuse_bindings, (std::map<std::string, std::string>{{"road", "tarmac"}}));
  EXPECT_TRUE(car->diffuse_files.empty()) << "track parts take no car textures";
  ASSERT_EQ(car->texture_banks.size(), 1u);
  EXPECT_TRUE(car->texture_banks[0].contains("tarmac"));
  EXPECT_TRUE(car->lamp_packages.empty());
  EXPECT_THAT(lines, Contains("texture tarmac validated_mip_levels=1"));
  // Two draws of one triangle each remain, road and line, hence triangles=2. The boxes stay at Y
  // 0.0 although the nodes lift the draws by 1: the record measures mesh positions before their
  // transforms.
  EXPECT_THAT(lines, Contains("scene track=" + std::string(route.track_name()) +
                              " LOD=LOD0_ draws=2 omitted_unresolved_batch_draws=0 omitted_water_draws=1 "
                              "water_bounds=[0.0, 0.0, 0.0]..[2.0, 0.0, 3.0] triangles=2 normal_fallback_draws=2 "
                              "bounds=[0.0, 0.0, 0.0]..[2.0, 0.0, 3.0] textures=1"));

  // The same directory is loaded again with `objects` on. Only the route split was written, so the
  // load has to fail at the object library instead of returning the parts it could read.
  Result<Car> with_objects;
  test::printed([&] {
    with_objects = load_package(dir.path(), route, quor_tools::car::Car::default_car(), "LOD0_", true, true,
                                route.track_file("routesplit.pssg"), false);
  });
  ASSERT_FALSE(with_objects) << "the route has no object library";
  EXPECT_THAT(with_objects.error(), testing::EndsWith("objects.pssg: No such file or directory"));
}

// The last three instances are near misses: "decal.fx2" and "decal.fxx" would pass a prefix match,
// and "Decal.fx" one that ignores case.
TEST(TrackDecals, FindsTheDecalGroupExactlyAndTurnsColoursIntoOpacity) {
  const std::vector<std::uint8_t> bytes = pssg::write(pssg::database({pssg::library(
      "SHADERINSTANCE", {pssg::shader_group("decal.fx", {}), pssg::shader_instance("line", "#decal.fx", {}),
                         pssg::shader_instance("logo", "#decal.fx", {}), pssg::shader_instance("grime", "#decal.fx2", {}),
                         pssg::shader_instance("lines", "#Decal.fx", {}), pssg::shader_instance("dirt", "#decal.fxx", {})})}));
  const auto tree = quor_formats::pssg::read_tree(bytes).value();
  EXPECT_EQ(track_decals::materials(tree), (std::set<std::string>{"line", "logo"}));
  // The first byte becomes the opacity and the other three are dropped: {0, 9, 9, 9} turns into
  // white with alpha 0, and a first byte of 128 gives 128/255, about 0.502.
  const std::vector<quor_formats::mesh::Byte4> packed{{255, 1, 2, 3}, {0, 9, 9, 9}, {128, 0, 0, 0}};
  const auto colours = track_decals::colours(packed);
  ASSERT_EQ(colours.size(), 3u);
  EXPECT_EQ(colours[0], (std::array<float, 4>{1, 1, 1, 1}));
  EXPECT_EQ(colours[1], (std::array<float, 4>{1, 1, 1, 0}));
  EXPECT_EQ(colours[2], (std::array<float, 4>{1, 1, 1, 128.0f / 255.0f}));
  EXPECT_TRUE(track_decals::colours({}).empty());
}

}  // namespace
}  // namespace quor_app
