/*
 * Checks how a car is merged into an accumulated package, using small packages on disk. Each
 * AppendCar test starts from CarFiles, which supplies a base directory and a car, and some add or
 * remove files to set up their case. The calls run inside test::printed, which hands back the
 * printed lines, so a test can check both the data in the accumulator and the trace. The last test
 * passes names straight to wheel_joint.
 */
#include "quor_app/package/append_car.hpp"

#include <gtest/gtest.h>
#include <gmock/gmock.h>

#include "quor_app/testing/car_packages.hpp"
#include "quor_fixtures/container/pssg_writer.hpp"

namespace quor_app {
namespace {

using test::CarFiles;
using test::cp::Package;
using testing::Contains;
using testing::HasSubstr;

// Differs from the identity, so a part that was never placed would fail the comparison of its
// transforms.
const Matrix4 placement = quor_fixtures::pssg::translation(10, 0, 5);

// A low-detail package: one body piece in each of the given bundles.
Package low_package(std::vector<std::string> bundles) {
  Package p;
  for (const auto& id : bundles) {
    // Every bundle yields two parts, so two bundles give four. The second one's node name carries
    // a wheel word and "br", which makes it wheel 1.
    p.bundles.push_back({id, {{"x2_body", "body_" + id, "body"}, {"x2_tyre_br", "tread_" + id, "Tyre Tread"}}});
  }
  // Only the body shader names a texture; the tread has none, so its parts must come out without a
  // diffuse texture.
  p.shaders = {{"body", {"abc_tex_high_00.pssg#main"}, false}, {"Tyre Tread", {}, false}};
  return p;
}

TEST(AppendCar, PutsTheCarInItsNamespaceAtItsIndex) {
  const CarFiles files;
  Car into;
  Result<> appended;
  // The result is assigned to a variable outside the lambda so that it can be checked once the
  // printed lines are collected.
  const auto lines = test::printed([&] { appended = append_car(files.base(), "LOD0_", into, placement, files.car, 3); });
  ASSERT_TRUE(appended) << appended.error();

  ASSERT_EQ(into.parts.size(), 2u);
  EXPECT_EQ(into.parts[0].shader, "car3/body");
  EXPECT_EQ(into.parts[0].name, "body") << "the draw's own names stay";
  EXPECT_EQ(into.parts[0].diffuse_texture, "car3/main");
  EXPECT_EQ(into.parts[0].transforms, (std::vector<Matrix4>{placement})) << "an identity joint placed in the world";
  // The key has the prefix but the file name does not, as it still names a file on disk.
  EXPECT_EQ(into.diffuse_files, (std::map<std::string, std::string>{{"car3/Wheel", "abc_wheel_tm.tga"}}));
  EXPECT_EQ(into.diffuse_bindings,
            (std::map<std::string, std::string>{{"car3/Wheel", "car3/wheel"}, {"car3/body", "car3/main"}}));
  // The banks stay separate and keep their order; they are not merged into one.
  ASSERT_EQ(into.texture_banks.size(), 2u);
  EXPECT_TRUE(into.texture_banks[0].contains("car3/main"));
  EXPECT_TRUE(into.texture_banks[1].contains("car3/wheel"));
  ASSERT_EQ(into.lamp_packages.size(), 1u);
  EXPECT_EQ(into.lamp_packages[0].namespace_, "car3/");

  // Appending at index 3 to an empty list makes four places; the three before it exist but hold
  // nothing.
  ASSERT_EQ(into.low_lods.size(), 4u);
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_TRUE(into.low_lods[i].parts.empty() && !into.low_lods[i].lamps && !into.low_lods[i].mesh) << i;
  }
  EXPECT_TRUE(into.low_lods[3].parts.empty());
  EXPECT_FALSE(into.low_lods[3].lamps) << "no low-detail package";
  EXPECT_THAT(lines, Contains("car_lod model=3 low_file=cars/abc/abc_lowLOD.pssg shadow_triangles=0 parts=0"));
  EXPECT_THAT(lines, Contains(HasSubstr("lamp_association source=\"cars/abc/abc_highLOD.pssg\" namespace=\"car3/\"")));
}

TEST(AppendCar, WithoutALowDetailPackageTheCarHasNoLowLevels) {
  // Another car name shows that the low file's path follows the car in both the directory and the
  // file name.
  const CarFiles files("lac");
  Car into;
  // A failing ASSERT_TRUE returns from the lambda only, so the test would still go on to the check
  // below.
  const auto lines = test::printed([&] { ASSERT_TRUE(append_car(files.base(), "LOD0_", into, placement, files.car, 3)); });
  EXPECT_THAT(lines, Contains("car_lod model=3 low_file=cars/lac/lac_lowLOD.pssg shadow_triangles=0 parts=0"));
}

TEST(AppendCar, AFailingHighDetailLoadLeavesTheAccumulatorAsItWas) {
  const CarFiles first;
  Car into;
  test::printed([&] { ASSERT_TRUE(append_car(first.base(), "LOD0_", into, placement, first.car, 0)); });
  // Has its own files, so removing one of them does not disturb the first car.
  const CarFiles broken;
  // The livery textures belong to the required high-detail load, so their absence fails the whole
  // call.
  std::filesystem::remove(broken.base() / broken.car.livery(0));
  Result<> appended;
  test::printed([&] { appended = append_car(broken.base(), "LOD0_", into, placement, broken.car, 1); });
  EXPECT_THAT(appended.error(), HasSubstr("livery_00/textures_high/abc_tex_high_00.pssg: No such file or directory"));
  // These are the counts the first car left. A list of one low entry shows that the failure came
  // before the list was grown for index 1.
  EXPECT_EQ(into.parts.size(), 2u);
  EXPECT_EQ(into.low_lods.size(), 1u);
  EXPECT_EQ(into.texture_banks.size(), 2u);
  EXPECT_EQ(into.lamp_packages.size(), 1u);
  EXPECT_EQ(into.diffuse_bindings.size(), 2u);
}

TEST(AppendCar, TakesTheLowLevelsOfDetailWithTheirLevels) {
  const CarFiles files;
  // LOD3_ and LOD5_ are left out on purpose: absent levels must add no note, or the check that the
  // sections are present would fail.
  files.write_package("_lowLOD.pssg", low_package({"LOD2_", "LOD4_"}));
  files.write_bank(files.car.file("_gen_low.pssg"), {"abc_lights_on.dds"});
  Car into;
  std::vector<std::string> lines;
  lines = test::printed([&] { ASSERT_TRUE(append_car(files.base(), "LOD0_", into, placement, files.car, 1)); });
  ASSERT_EQ(into.low_lods.size(), 2u);
  const LowLod& low = into.low_lods[1];
  ASSERT_EQ(low.parts.size(), 4u);
  // Parts follow the order of the levels, two to a bundle: places 0 and 1 are level 2, places 2
  // and 3 are level 4.
  EXPECT_EQ(low.parts[0].first, 2);
  EXPECT_EQ(low.parts[2].first, 4);
  const Part& body = low.parts[0].second;
  EXPECT_EQ(body.shader, "car1/body");
  EXPECT_EQ(body.diffuse_texture, "car1/main") << "looked up in the cars' diffuse bindings";
  const Part& tread = low.parts[1].second;
  EXPECT_EQ(tread.wheel, 1);
  EXPECT_EQ(tread.diffuse_texture, std::nullopt);
  ASSERT_TRUE(low.lamps);
  EXPECT_EQ(low.lamps->namespace_, "car1/");
  EXPECT_EQ(low.lamps->bank.name, "cars/abc/abc_gen_low.pssg");
  ASSERT_TRUE(low.lamps->sections) << low.lamps->sections.error();
  EXPECT_THAT(lines, Contains("car_lod model=1 low_file=cars/abc/abc_lowLOD.pssg shadow_triangles=0 parts=4"));
}

TEST(AppendCar, APresentButUnreadableBundleIsNotedInTheLowLampPackage) {
  const CarFiles files;
  Package low = low_package({"LOD3_"});
  low.bundles.push_back({"LOD2_", {}});  // present, with nothing the reader takes
  files.write_package("_lowLOD.pssg", low);
  Car into;
  std::vector<std::string> lines;
  lines = test::printed([&] { ASSERT_TRUE(append_car(files.base(), "LOD0_", into, placement, files.car, 0)); });
  const LowLod& lod = into.low_lods[0];
  EXPECT_EQ(lod.parts.size(), 2u) << "LOD3_ still read";
  ASSERT_TRUE(lod.lamps);
  // The lamp package itself is there; only its sections are replaced by the error, although LOD3_
  // was read.
  ASSERT_FALSE(lod.lamps->sections);
  // The start and the end of the message are checked apart because the offset between them depends
  // on how the fixture lays out its bytes.
  EXPECT_THAT(lod.lamps->sections.error(), testing::StartsWith("LOD2_: present bundle reader unavailable: at 0x"));
  EXPECT_THAT(lod.lamps->sections.error(), testing::EndsWith(": selected bundle has no supported draws"));
  EXPECT_THAT(lines, Contains(HasSubstr("lamp_section_unavailable source=\"cars/abc/abc_lowLOD.pssg\" namespace=\"car0/\" "
                                        "reason=\"LOD2_: present bundle reader unavailable: at 0x")));
  EXPECT_THAT(lines, Contains(HasSubstr("general_bank=\"cars/abc/abc_gen_low.pssg\" bank_resources=Err(")))
      << "the low general bank is missing, which the association keeps";
}

TEST(AppendCar, AnUnreadableLowPackageIsNoError) {
  const CarFiles files;
  // The file can be read but is not a tree, so this case fails at parsing, unlike a missing file,
  // and the call still succeeds.
  files.dir.write(files.car.file("_lowLOD.pssg"), "not a package");
  Car into;
  const auto lines = test::printed([&] { ASSERT_TRUE(append_car(files.base(), "LOD0_", into, placement, files.car, 0)); });
  EXPECT_FALSE(into.low_lods[0].lamps);
  EXPECT_THAT(lines, Contains("car_lod model=0 low_file=cars/abc/abc_lowLOD.pssg shadow_triangles=0 parts=0"));
}

TEST(WheelJoint, ReadsTheWheelWordAfterTheFirstUnderscore) {
  // "wheel_fl" gives none because the word after its first underscore is "fl" with no second
  // underscore, and "x_wheel" because no side follows. "any_tyre_frx" still gives 3, as only two
  // letters of the side are compared, while the capital in "x_Wheel_fl" and the invalid byte in
  // the last name rule those out.
  const struct {
    std::string_view name;
    std::optional<std::uint8_t> wheel;
  } cases[] = {
      {"x_wheel_fl", 2}, {"x_tyre_fr", 3}, {"x_disc_br", 1}, {"x2_wheel_bl_rim", 0}, {"any_tyre_frx", 3},
      {"x_hub_fl", std::nullopt}, {"wheel_fl", std::nullopt}, {"x_wheel", std::nullopt}, {"x_wheel_f", std::nullopt},
      {"x_Wheel_fl", std::nullopt}, {"x_wheel_fl\xff", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(wheel_joint(c.name), c.wheel) << c.name;
}

}  // namespace
}  // namespace quor_app
