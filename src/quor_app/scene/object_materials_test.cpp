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
       pssg::shader_instance("beam", "#god_rays_soft.fx", {}), pssg::shader_instance("frosted", "#glass_simple.fx2", {})})}));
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

}  // namespace
}  // namespace quor_app::object_materials
