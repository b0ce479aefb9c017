/*
 * Builds small packages in a temporary folder and appends them to a hand-made track package of one
 * part, one binding and one texture. The land tests cover an empty, a filled and a missing
 * package; the route split tests cover bindings to its own and to the track's textures, a binding
 * nobody can satisfy, and a missing package. Trace output is captured in each case, partly to
 * check it and partly to tell a silent return from a reported one.
 */
#include <gtest/gtest.h>
#include <gmock/gmock.h>

#include "quor_app/package/scene_additions.hpp"
#include "quor_app/testing/car_packages.hpp"
#include "quor_fixtures/render/track_objects.hpp"

namespace quor_app {
namespace {

namespace pssg = quor_fixtures::pssg;
using testing::Contains;

// The same route names the files the tests write and the files the code under test opens, so the
// two paths agree.
const quor_tools::route::Route route = quor_tools::route::Route::default_route();
const quor_tools::car::Car car = quor_tools::car::Car::default_car();

// A package of one draw of shader `shader`, bound to `diffuse`, carrying `textures`.
std::vector<std::uint8_t> one_draw(const std::string& shader, const std::string& diffuse,
                                   std::vector<pssg::TextureDescription> textures) {
  pssg::StaticPackage p;
  p.meshes = {pssg::triangle_mesh(shader + "_m")};
  p.shaders = {{shader, "road.fx", diffuse}};
  p.draws = {{shader, shader + "_m", shader}};
  p.textures = std::move(textures);
  return pssg::static_package(p);
}

// The track package as the track loader leaves it: a road bound to its own tarmac.
Car track() {
  // The tarmac sits in a texture bank and not in the shared map, so the route split tests find the
  // track's texture through the bank search.
  Car package;
  Part road;
  road.name = "road";
  road.shader = "road";
  package.parts.push_back(road);
  package.diffuse_bindings.emplace("road", "tarmac");
  package.texture_banks.push_back({{"tarmac", {1, 2, 3}}});
  return package;
}

TEST(AppendLand, AnEmptyOptionalLandAppendsNothing) {
  quor_fixtures::TempDir dir;
  const auto path = dir.write(route.track_file("land.pssg"), test::chars(pssg::empty_optional_package()));
  Car package = track();
  Result<> result;
  const auto lines = test::printed([&] { result = append_land(dir.path(), route, car, package); });
  ASSERT_TRUE(result) << result.error();
  // The whole list is compared: the empty land prints this line and no other.
  EXPECT_EQ(lines, (std::vector<std::string>{"source_land appended=false draws=0 source=" + path.string() +
                                             " reason=valid-empty-optional-package physics=unchanged"}));
  EXPECT_EQ(package.parts.size(), 1u);
}

TEST(AppendLand, ALandsNamesMoveUnderItsNamespace) {
  quor_fixtures::TempDir dir;
  // The land reuses the track's shader name "road" and texture name "tarmac" on purpose, so that
  // an absent prefix would make them collide. The binding names a file before the '#', and only
  // the part after it remains as the texture ID in the results below.
  dir.write(route.track_file("land.pssg"), test::chars(one_draw("road", "tracksplit.pssg#tarmac",
                                                                {quor_fixtures::car_package::texture("tarmac")})));
  Car package = track();
  Result<> result;
  const auto lines = test::printed([&] { result = append_land(dir.path(), route, car, package); });
  ASSERT_TRUE(result) << result.error();
  EXPECT_THAT(lines, Contains("source_land appended=true draws=1 source=land.pssg namespace=land physics=unchanged"));
  ASSERT_EQ(package.parts.size(), 2u);
  EXPECT_EQ(package.parts[1].name, "land/road");
  EXPECT_EQ(package.parts[1].shader, "land/road");
  // Bindings are written with insert_or_assign, so without the prefix the land's "road" would have
  // taken the place of this entry.
  EXPECT_EQ(package.diffuse_bindings.at("road"), "tarmac") << "the track's own binding stays";
  EXPECT_EQ(package.diffuse_bindings.at("land/road"), "land/tarmac");
  EXPECT_TRUE(package.shared_textures.contains("land/tarmac"));
  EXPECT_EQ(package.track_split_textures, (std::set<std::string>{"land/tarmac"}));

  quor_fixtures::TempDir none;
  Car untouched = track();
  // The folder is empty, so the read of land.pssg fails and the error is passed on, unlike a
  // missing route split.
  EXPECT_FALSE(append_land(none.path(), route, car, untouched)) << "a route needs its land";
}

TEST(AppendRouteSplit, BindsItsOwnTexturesUnderItsNamespaceAndTheTracksBare) {
  quor_fixtures::TempDir dir;
  pssg::StaticPackage p;
  p.meshes = {pssg::triangle_mesh("kerb_m"), pssg::triangle_mesh("grass_m")};
  // One shader for each way a binding can resolve: "tarmac" is carried only by the track, "turf"
  // only by the split.
  p.shaders = {{"kerb", "road.fx", "tracksplit.pssg#tarmac"}, {"grass", "road.fx", "#turf"}};
  p.draws = {{"kerb", "kerb_m", "kerb"}, {"grass", "grass_m", "grass"}};
  p.textures = {quor_fixtures::car_package::texture("turf")};
  const auto path = dir.write(route.file("routesplit.pssg"), test::chars(pssg::static_package(p)));
  Car package = track();
  Result<> result;
  const auto lines = test::printed([&] { result = append_route_split(dir.path(), route, car, package); });
  ASSERT_TRUE(result) << result.error();
  EXPECT_THAT(lines, Contains("source_route_split appended=true draws=2 source=" + path.string() +
                              " namespace=route physics=unchanged"));
  EXPECT_EQ(package.diffuse_bindings.at("route/kerb"), "tarmac");
  EXPECT_EQ(package.diffuse_bindings.at("route/grass"), "route/turf");
  EXPECT_TRUE(package.shared_textures.contains("route/turf"));
  // Index 0 is still the track's road; appended parts follow it in the order of the split's draws.
  EXPECT_EQ(package.parts[1].name, "route/kerb");
}

TEST(AppendRouteSplit, ABindingToATextureNeitherCarriesFailsAndChangesNothing) {
  quor_fixtures::TempDir dir;
  // The split carries no textures at all and the track only has "tarmac", so "gravel" is found in
  // neither.
  dir.write(route.file("routesplit.pssg"), test::chars(one_draw("kerb", "tracksplit.pssg#gravel", {})));
  Car package = track();
  Result<> result;
  test::printed([&] { result = append_route_split(dir.path(), route, car, package); });
  ASSERT_FALSE(result);
  // The message gives the shader and texture as the split package names them, without the "route/"
  // prefix.
  EXPECT_EQ(result.error(), "kerb: missing shared diffuse texture gravel");
  // The check fails before anything is moved: the track keeps its single part and gains no
  // binding.
  EXPECT_EQ(package.parts.size(), 1u);
  EXPECT_FALSE(package.diffuse_bindings.contains("route/kerb"));
}

TEST(AppendRouteSplit, ARouteWithoutOneIsLeftAsItIs) {
  quor_fixtures::TempDir dir;
  Car package = track();
  Result<> result;
  const auto lines = test::printed([&] { result = append_route_split(dir.path(), route, car, package); });
  ASSERT_TRUE(result) << result.error();
  // An absent split returns before the trace, whereas an empty land does report itself.
  EXPECT_TRUE(lines.empty());
  EXPECT_EQ(package.parts.size(), 1u);
  EXPECT_EQ(package.diffuse_bindings.size(), 1u);
}

}  // namespace
}  // namespace quor_app
