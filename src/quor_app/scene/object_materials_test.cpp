#include <gtest/gtest.h>

#include "quor_app/scene/object_materials.hpp"
#include "quor_fixtures/render/pssg_assets.hpp"

namespace quor_app::object_materials {
namespace {

namespace pssg = quor_fixtures::pssg;

quor_formats::pssg::Tree tree_of(const std::vector<std::uint8_t>& bytes) { return quor_formats::pssg::read_tree(bytes).value(); }

TEST(ObjectMaterials, SelectsGlassTwoSidedAndLightShaftsByTheirExactGroups) {
  const auto bytes = pssg::write(pssg::database({pssg::library(
      "SHADERINSTANCE",
      {pssg::shader_group("glass_simple.fx", {}), pssg::shader_group("object_simple_mesh.fx", {}),
       pssg::shader_group("god_rays_soft.fx", {}), pssg::shader_group("glass_simple.fx2", {}),
       pssg::shader_instance("window", "#glass_simple.fx", {}), pssg::shader_instance("fence", "#object_simple_mesh.fx", {}),
       pssg::shader_instance("beam", "#god_rays_soft.fx", {}), pssg::shader_instance("frosted", "#glass_simple.fx2", {}),
       // The same id and group twice is one key.
       pssg::shader_instance("window", "#glass_simple.fx", {})})}));
  const auto tree = tree_of(bytes);
  EXPECT_EQ(glass_materials(tree), (std::set<std::string>{"objects/window"}));
  EXPECT_EQ(two_sided_materials(tree), (std::set<std::string>{"objects/fence"}));
  EXPECT_EQ(light_shaft_materials(tree), (std::set<std::string>{"objects/beam"}));
}

TEST(ObjectMaterials, GlowingFamiliesTakeTheirColourFromTheirConstants) {
  const std::vector<pssg::DefinitionDescription> definitions{
      {"TEmissiveMap", "texture"}, {"EmissivePower", "constant"}, {"EmissiveColour", "constant"}};
  const auto power = pssg::float_data({6.0f});
  const auto colour = pssg::float_data({0.5f, 0.25f});
  const auto bytes = pssg::write(pssg::database({pssg::library(
      "SHADERINSTANCE",
      {pssg::shader_group("object_animated_emissive.fx", definitions),
       pssg::shader_group("object_simple_night_emissive.fx", definitions),
       pssg::shader_group("object_simple_emissive.fx", definitions), pssg::shader_group("object_simple.fx", definitions),
       pssg::shader_instance("sign", "#object_animated_emissive.fx",
                             {{0, "texture", {}, "sponsor_event.pssg#glow"}, {1, "constant", power}, {2, "constant", colour}}),
       pssg::shader_instance("lamp", "#object_simple_night_emissive.fx", {{0, "texture", {}, "#lamp_glow"}, {1, "constant", power}}),
       pssg::shader_instance("panel", "#object_simple_emissive.fx", {{0, "texture", {}, "#panel"}, {1, "constant", power}}),
       pssg::shader_instance("dark", "#object_simple_emissive.fx", {}),
       pssg::shader_instance("wall", "#object_simple.fx", {{0, "texture", {}, "#wall"}})})}));
  const auto emissive = emissive_materials(tree_of(bytes));
  ASSERT_TRUE(emissive) << emissive.error();
  EXPECT_EQ(*emissive, (std::map<std::string, Emissive>{
                           {"objects/sign", {"sponsor_event.pssg#glow", {3.0f, 1.5f, 6.0f}, false}},
                           {"objects/lamp", {"objectstextures.pssg#lamp_glow", {2.0f, 2.0f, 2.0f}, true}},
                           {"objects/panel", {"objectstextures.pssg#panel", {1.0f, 1.0f, 1.0f}, false}},
                       }));
}

TEST(ObjectMaterials, GlowingFamiliesAreKnownByThePrefixOfTheShaderName) {
  const std::vector<pssg::DefinitionDescription> definitions{{"TEmissiveMap", "texture"}, {"EmissivePower", "constant"}};
  const auto power = pssg::float_data({6.0f});
  struct Case {
    std::string_view shader;
    std::optional<bool> night;  // none: not a glowing family
  };
  const Case cases[] = {
      {"object_simple_night_emissive.fx", true},
      {"object_simple_night_emissive_red.fx", true},
      {"object_simple_night_emissive", true},
      {"object_simple_emissive_blink.fx", false},
      {"object_lod_emissive.fx", false},
      {"object_simple_emissiv.fx", std::nullopt},
      {"object_simple_night_emissiv.fx", std::nullopt},
      {"Object_simple_emissive.fx", std::nullopt},
  };
  for (const Case& c : cases) {
    const std::string group = "#" + std::string(c.shader);
    const auto bytes = pssg::write(pssg::database({pssg::library(
        "SHADERINSTANCE", {pssg::shader_group(c.shader, definitions),
                           pssg::shader_instance("lamp", group, {{0, "texture", {}, "#glow"}, {1, "constant", power}})})}));
    const auto emissive = emissive_materials(tree_of(bytes));
    ASSERT_TRUE(emissive) << emissive.error();
    if (!c.night) {
      EXPECT_TRUE(emissive->empty()) << c.shader;
      continue;
    }
    ASSERT_EQ(emissive->size(), 1u) << c.shader;
    const Emissive& lamp = emissive->at("objects/lamp");
    EXPECT_EQ(lamp.texture, "objectstextures.pssg#glow") << c.shader;
    EXPECT_EQ(lamp.night, *c.night) << c.shader;
    // The night family glows at a third of its power (a night factor of 3 gives the power); the
    // plain ones are white whatever their power.
    const float k = *c.night ? 2.0f : 1.0f;
    EXPECT_EQ(lamp.colour, (std::array<float, 3>{k, k, k})) << c.shader;
  }
}

}  // namespace
}  // namespace quor_app::object_materials
