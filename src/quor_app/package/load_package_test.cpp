/*
 * Loads packages from car files that each test writes to disk, then checks either what the
 * finished load holds or the message a refused one ends with. The helper `load` fixes every
 * argument except the files, so a test varies only the fixture. Loads that reach the textures run
 * inside test::printed, which hands back the lines printed meanwhile.
 */
#include "quor_app/package/load_package.hpp"

#include <gtest/gtest.h>
#include <gmock/gmock.h>

#include "quor_app/testing/car_packages.hpp"

namespace quor_app {
namespace {

using test::CarFiles;
using test::cp::Package;
using testing::ElementsAre;

// Of the three flags, the two before the file are `track` and `objects` and the last is
// `include_batches`. A car load still has to be given a route, so the default one fills the place.
Result<Car> load(const CarFiles& files) {
  return load_package(files.base(), quor_tools::route::Route::default_route(), files.car, "LOD0_", false, false,
                      files.car.file("_highLOD.pssg"), false);
}

// The order of the printed lines is checked too: the livery bank's "main" first, then the general
// bank's textures in the order they were written.
TEST(LoadPackage, ReadsACarsPartsBanksAndBindings) {
  const CarFiles files("abc", test::small_car(), {"main"}, {"wheel", "abc_lights_on.dds"});
  Result<Car> car;
  const auto lines = test::printed([&] { car = load(files); });
  ASSERT_TRUE(car) << car.error();
  EXPECT_THAT(lines, ElementsAre("texture main validated_mip_levels=1", "texture wheel validated_mip_levels=1",
                                 "texture abc_lights_on.dds validated_mip_levels=1"));

  ASSERT_EQ(car->parts.size(), 2u);
  const Part& body = car->parts[0];
  EXPECT_EQ(body.shader, "body");
  EXPECT_EQ(body.name, "body");
  EXPECT_EQ(body.node, "x_body");
  EXPECT_EQ(body.wheel, std::nullopt);
  EXPECT_EQ(body.diffuse_texture, "main");
  EXPECT_TRUE(body.normal_fallback) << "the fixture writes no normals";
  // The exact count also shows that no second UV set, colour or tangent was added.
  EXPECT_EQ(body.mesh.attributes.size(), 3u) << "positions, computed normals and uv0";
  EXPECT_EQ(body.bounds, (Bounds{{0, 0, 0}, {1, 1, 0}}));
  EXPECT_EQ(car->parts[1].wheel, 2);

  // Keys are shader names and values are the texture IDs after the '#' of a binding. std::map
  // sorts by byte value, so "Wheel" comes before "body".
  EXPECT_EQ(car->diffuse_bindings, (std::map<std::string, std::string>{{"Wheel", "wheel"}, {"body", "main"}}));
  EXPECT_EQ(car->diffuse_files, (std::map<std::string, std::string>{{"Wheel", "abc_wheel_tm.tga"}}))
      << "body is no car material";
  ASSERT_EQ(car->texture_banks.size(), 2u);
  EXPECT_TRUE(car->texture_banks[0].contains("main"));
  EXPECT_EQ(car->texture_banks[1].size(), 2u);

  ASSERT_EQ(car->lamp_packages.size(), 1u);
  const auto& lamps = car->lamp_packages[0];
  EXPECT_EQ(lamps.source, "cars/abc/abc_highLOD.pssg");
  EXPECT_EQ(lamps.bank.name, "cars/abc/abc_gen_high.pssg");
  EXPECT_EQ(lamps.bank.textures, (std::vector<std::string>{"wheel", "abc_lights_on.dds"}))
      << "the general bank's IDs in order";
  // Sections that are present but empty differ from absent ones, and this check must come before
  // the dereference below.
  ASSERT_TRUE(lamps.sections);
  EXPECT_TRUE(lamps.sections->empty());
}

TEST(LoadPackage, RefusesATextureIdTwiceInOneBankButNotAcrossTheTwo) {
  {
    const CarFiles files("abc", test::small_car(), {"main"}, {"wheel", "wheel"});
    Result<Car> car;
    test::printed([&] { car = load(files); });
    EXPECT_EQ(car.error(), "duplicate texture ID");
  }
  // "wheel" now occurs once in each bank, so the load meets the ID twice although neither bank
  // repeats it.
  const CarFiles files("abc", test::small_car(), {"main", "wheel"}, {"wheel"});
  Result<Car> car;
  test::printed([&] { car = load(files); });
  ASSERT_TRUE(car) << car.error();
  EXPECT_EQ(car->texture_banks.size(), 2u);
}

// Each case changes one shader of the small car inside a lambda that is called on the spot, so the
// table holds finished packages.
TEST(LoadPackage, RefusesDiffuseBindingsThatDoNotResolve) {
  const struct {
    const char* what;
    Package package;
    std::string message;
  } cases[] = {
      {"bound twice",
       [] {
         auto p = test::small_car();
         // A second binding is refused even though the texture it names exists.
         p.shaders[0].diffuse.push_back("abc_tex_high_00.pssg#main");
         return p;
       }(),
       "duplicate diffuse binding"},
      {"never bound",
       [] {
         auto p = test::small_car();
         p.shaders[1].diffuse.clear();
         return p;
       }(),
       "unresolved diffuse material Wheel"},
      {"in no bank",
       [] {
         auto p = test::small_car();
         // The assignment replaces the good binding. The message names only the ID, without the
         // file in front of the '#'.
         p.shaders[1].diffuse = {"abc_gen_high.pssg#rim"};
         return p;
       }(),
       "missing diffuse texture: rim"},
  };
  for (const auto& c : cases) {
    const CarFiles files("abc", c.package);
    Result<Car> car;
    test::printed([&] { car = load(files); });
    // Stops the whole test at the first case that loads, since there would be no error to compare.
    ASSERT_FALSE(car) << c.what;
    EXPECT_EQ(car.error(), c.message) << c.what;
  }
}

TEST(LoadPackage, EndsOnTheFirstFileThatCannotBeRead) {
  const CarFiles files;
  std::filesystem::remove(files.base() / files.car.file("_gen_high.pssg"));
  Result<Car> car;
  test::printed([&] { car = load(files); });
  // A file that cannot be opened is named with its full path, whereas the parse error further down
  // carries the path relative to the base.
  EXPECT_EQ(car.error(), (files.base() / "cars/abc/abc_gen_high.pssg").string() + ": No such file or directory");

  // The only bundle is "LOD1_" while the load asks for "LOD0_", so none matches where exactly one
  // must. The general bank is still missing, so this message also shows that the draws are
  // selected before that bank is opened.
  files.write_package("_highLOD.pssg", Package{{{"LOD1_", {{"x_body", "body", "body"}}}}, test::small_car().shaders, {}});
  EXPECT_EQ(load(files).error(), "cars/abc/abc_highLOD.pssg: at 0x0: expected exactly one selected LOD bundle");
}

}  // namespace
}  // namespace quor_app
