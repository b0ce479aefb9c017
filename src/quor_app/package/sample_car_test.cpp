/*
 * Writes the sample installation to a temporary folder, appends its default car to an empty scene
 * and checks the parts, textures, low level and printed trace that result. Parts are looked up by
 * index, so the order in which append_car adds them is part of what is tested. A change to the
 * sample packages or to that order shows up here as a shifted index.
 */
#include <gtest/gtest.h>
#include <gmock/gmock.h>

#include "quor_app/package/append_car.hpp"
#include "quor_app/testing/car_packages.hpp"
#include "quor_fixtures/container/pssg_writer.hpp"
#include "quor_fixtures/install/sample_install.hpp"

namespace quor_app {
namespace {

using testing::Contains;
using testing::HasSubstr;

// The sample installation's car is drawn from its own packages: the demo never starts on a car
// model the loaders cannot take.
TEST(SampleCar, AppendsWithItsWheelsTyresLampAndLowLevel) {
  quor_fixtures::TempDir dir;
  const auto root = dir.path() / "sample";
  ASSERT_TRUE(quor_fixtures::sample_install::write(root));
  const auto lac = quor_tools::car::Car::default_car();
  Car scene;
  Result<> appended;
  const auto lines = test::printed([&] {
    appended = append_car(root, "LOD0_", scene, quor_fixtures::pssg::identity, lac, 0);
  });
  ASSERT_TRUE(appended) << appended.error();
  // Asserted rather than expected: the fixed indices below reach 13 and must not run past the end
  // of a shorter list.
  ASSERT_EQ(scene.parts.size(), 17u);
  std::vector<std::uint8_t> wheels;
  for (const Part& part : scene.parts) {
    // The wheel number is optional. Nine of the seventeen parts have one; the body, lamp and other
    // parts are passed over.
    if (part.wheel) wheels.push_back(*part.wheel);
    EXPECT_TRUE(part.diffuse_texture) << part.shader;
  }
  // In order: wheels 2, 3, 0, 1, then 2 for the tread, then 2, 3, 0, 1 for the tyre walls, which
  // makes 4 + 1 + 4 = 9 entries.
  EXPECT_EQ(wheels, (std::vector<std::uint8_t>{2, 3, 0, 1, 2, 2, 3, 0, 1}))
      << "four wheels, the front-left tread and four tyre walls";
  const Part& tread = scene.parts[5];
  EXPECT_EQ(tread.shader, "car0/Tyre Tread");
  EXPECT_TRUE(tread.mesh.attributes.contains(quor_engine::render::mesh::attribute::tangent));
  // The first wall directly follows the tread at index 5; the other three come only after the lamp
  // and bonnet parts at 7 to 10.
  for (const std::size_t wall : {6u, 11u, 12u, 13u}) EXPECT_EQ(scene.parts[wall].shader, "car0/Tyre Wall") << wall;
  // The paint mask comes with the livery: a DXT5 texture with its whole chain.
  const bool mask = std::any_of(scene.texture_banks.begin(), scene.texture_banks.end(),
                                [](const TextureBank& bank) { return bank.contains("car0/lac_main_m1.tga"); });
  EXPECT_TRUE(mask);
  // The key carries the car's namespace while the file name stays bare.
  EXPECT_EQ(scene.diffuse_files.at("car0/Tyre Tread"), "lac_tread_tm.tga");
  ASSERT_EQ(scene.low_lods.size(), 1u);
  EXPECT_EQ(scene.low_lods[0].parts.size(), 5u);
  EXPECT_EQ(scene.parts[7].shader, "car0/Head Lights Pod");
  EXPECT_EQ(scene.parts[8].shader, "car0/Head Lights Glass");
  EXPECT_EQ(scene.parts[9].shader, "car0/Head Lights Glass");  // both lamps' glass
  EXPECT_EQ(scene.parts[10].shader, "car0/Car Body Paint");     // the bonnet
  EXPECT_THAT(lines, Contains(HasSubstr("lamp_section_metadata source=\"cars/lac/lac_highLOD.pssg\" namespace=\"car0/\" "
                                        "identities=[(107, 8,")));
  EXPECT_THAT(lines, Contains(HasSubstr("), (108, 9, 0, 0, ")));
  EXPECT_THAT(lines, Contains(HasSubstr("), (114, 10, 3, 0, ")));
  ASSERT_FALSE(scene.lamp_packages.empty());
  EXPECT_EQ(scene.lamp_packages[0].texture_key("car0/Head Lights Pod"),
            (lamp_association::Lookup<std::string>(std::optional<std::string>("car0/lac_lights_on.dds"))));
  EXPECT_THAT(lines, Contains(HasSubstr("namespace=\"car0/\" general_bank=\"cars/lac/lac_gen_high.pssg\" "
                                        "bank_resources=Ok(9) materials=2 resolved=2")));
  // Without HasSubstr the whole line has to match. Its parts=5 is the same count as the low
  // level's parts above.
  EXPECT_THAT(lines, Contains("car_lod model=0 low_file=cars/lac/lac_lowLOD.pssg shadow_triangles=0 parts=5"));
}

}  // namespace
}  // namespace quor_app
