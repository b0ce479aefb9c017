/*
 * Checks the material readers on small trees built in memory, then the night scaling on a
 * hand-made set of glowing materials. The tree tests write a database to bytes and read it back,
 * so the readers get what the real parser produces. The scaling tests share one fixture and call
 * the update first directly, then through a world with its resources. Several of them depend on
 * the order of their calls, because each update is compared with the factor the previous one left
 * behind.
 */
#include <gtest/gtest.h>

#include "quor_app/package/car.hpp"
#include "quor_app/scene/object_materials.hpp"
#include "quor_app/scene/sky/sky_inputs.hpp"
#include "quor_fixtures/render/pssg_assets.hpp"

namespace quor_app::object_materials {
namespace {

namespace pssg = quor_fixtures::pssg;

quor_formats::pssg::Tree tree_of(const std::vector<std::uint8_t>& bytes) { return quor_formats::pssg::read_tree(bytes).value(); }

TEST(ObjectMaterials, SelectsGlassTwoSidedAndLightShaftsByTheirExactGroups) {
  // Groups are declared without "#" and referred to with it. "frosted" has a group one character
  // longer than the glass one and must be left out, while "beam" shows that light shafts match by
  // prefix.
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
  // Two values on purpose: blue falls back to 1, so with power 6 the sign becomes 6 x 0.5, 6 x
  // 0.25 and 6 x 1, that is {3, 1.5, 6}.
  const auto colour = pssg::float_data({0.5f, 0.25f});
  // "dark" belongs to a glowing family but has no map, and "wall" has a texture but belongs to no
  // such family; both must be missing from the result. The sign's texture names its container,
  // while the lamp's and the panel's start at "#" and get the default one.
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
  // Text after the prefix, or a missing ".fx", keeps the family. One letter short of the prefix,
  // or a capital letter, loses it.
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
  // Each case gets a tree of its own, since all of them use the id "lamp" and would otherwise
  // overwrite one another.
  for (const Case& c : cases) {
    const std::string group = "#" + std::string(c.shader);
    const auto bytes = pssg::write(pssg::database({pssg::library(
        "SHADERINSTANCE", {pssg::shader_group(c.shader, definitions),
                           pssg::shader_instance("lamp", group, {{0, "texture", {}, "#glow"}, {1, "constant", power}})})}));
    const auto emissive = emissive_materials(tree_of(bytes));
    ASSERT_TRUE(emissive) << emissive.error();
    // An unknown family is a successful, empty result and not an error.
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


using quor_tools::time_of_day::Mode;
using quor_tools::time_of_day::Timeline;
using Materials = quor_engine::assets::Assets<quor_engine::render::material::StandardMaterial>;

TEST(ObjectMaterials, TheNightFactorFollowsTheModeAndTheTimelinesEmissiveChannel) {
  // Emissive 0 at midnight rising to 6 at noon; a second timeline without that channel.
  const Timeline lit = Timeline::from_channels({{"Emissive", {{0, 0.0f}, {720, 6.0f}}}});
  const Timeline unlit = Timeline::from_channels({{"Lamps", {{0, 1.0f}}}});
  struct Case {
    Mode mode;
    const Timeline* timeline;
    double time;
    float factor;
  };
  // The first two cases pass a timeline that would give 6 at 0.5, so 0 and 3 prove that the mode
  // decides alone. The case at time 0.0 shows that a channel value of zero is kept and not
  // replaced by the fallback of 3.
  for (const Case& c : {Case{Mode::none, &lit, 0.5, 0.0f}, Case{Mode::forced_night, &lit, 0.5, 3.0f},
                        Case{Mode::timeline, &lit, 0.5, 6.0f}, Case{Mode::timeline, &lit, 0.0, 0.0f},
                        Case{Mode::timeline, &unlit, 0.5, 3.0f}, Case{Mode::timeline, nullptr, 0.5, 3.0f}}) {
    EXPECT_EQ(night_factor(c.mode, c.timeline, c.time), c.factor)
        << quor_tools::time_of_day::name(c.mode) << " at " << c.time;
  }
}

// A night lamp of power 1 (colour 1/3), a plain sign and an animated one with a negative red.
struct Glowing {
  Materials materials;
  NightEmissive night;
  Glowing() {
    night.unit = 1.0f;
    // The starting point for the threshold: a first update to 3 writes, whereas one to 0 would
    // count as no change.
    night.night = 0.0f;
    const float third = 1.0f / 3.0f;
    night.entries.push_back({"objects/lamp", materials.add({}), {{third, third, third}, 1.0f, true}});
    night.entries.push_back({"objects/sign", materials.add({}), {{1.0f, 1.0f, 1.0f}, 1.0f, false}});
    night.entries.push_back({"objects/neon", materials.add({}), {{-1.0f, 0.5f, 2.0f}, 1.0f, false}});
  }
  // Dereferences without a check, so the entry's material must still be in the store.
  std::array<float, 4> glow(std::size_t entry) const { return materials.get(night.entries[entry].material)->emissive; }
};

TEST(ObjectMaterials, TheNightUpdateLightsNightEntriesByTheFactorAndTheOthersByTheUnit) {
  Glowing g;
  ASSERT_TRUE(apply_night_factor(3.0f, g.night, g.materials));
  EXPECT_EQ(g.night.night, 3.0f);
  // Compared with a tolerance because a third times 3 is subject to rounding; the exact
  // comparisons below use values that floats hold exactly.
  EXPECT_FLOAT_EQ(g.glow(0)[0], 1.0f) << "factor 3 and unit 1 glow at the power";
  EXPECT_EQ(g.glow(1), (std::array<float, 4>{1.0f, 1.0f, 1.0f, 1.0f}));
  EXPECT_EQ(g.glow(2), (std::array<float, 4>{0.0f, 0.5f, 2.0f, 1.0f})) << "a negative component is clamped";

  // Mode None: the night entries go black, the others keep colour x unit.
  g.night.unit = 2.0f;
  // The doubled unit is picked up because the factor moves too, from 3 to 0.
  ASSERT_TRUE(apply_night_factor(0.0f, g.night, g.materials));
  EXPECT_EQ(g.glow(0), (std::array<float, 4>{0.0f, 0.0f, 0.0f, 1.0f}));
  EXPECT_EQ(g.glow(1), (std::array<float, 4>{2.0f, 2.0f, 2.0f, 1.0f}));
  // A timeline below zero never gives a negative glow.
  ASSERT_TRUE(apply_night_factor(-2.0f, g.night, g.materials));
  EXPECT_EQ(g.glow(0), (std::array<float, 4>{0.0f, 0.0f, 0.0f, 1.0f}));
}

TEST(ObjectMaterials, TheNightUpdateWritesOnlyWhenTheFactorMovesAndSkipsRemovedMaterials) {
  Glowing g;
  ASSERT_TRUE(apply_night_factor(3.0f, g.night, g.materials));
  // Empties the events left by adding the materials and by the first write, so that the next check
  // sees the second call alone.
  g.materials.take_events();
  // A step of 0.0005 is below the threshold of 0.001.
  EXPECT_FALSE(apply_night_factor(3.0005f, g.night, g.materials));
  EXPECT_TRUE(g.materials.take_events().empty()) << "no material changes for a steady time of day";
  // The stored factor must not creep along with skipped steps, or a slow change would never add up
  // to a write.
  EXPECT_EQ(g.night.night, 3.0f);

  g.materials.remove(g.night.entries[1].material);
  // Drops the removal's own event, which would otherwise be counted with the two below.
  g.materials.take_events();
  // Measured from 3, the step is 0.002 and is written. The entry of the removed material stays in
  // the list and is passed over.
  EXPECT_TRUE(apply_night_factor(3.002f, g.night, g.materials));
  EXPECT_EQ(g.materials.take_events().size(), 2u) << "the two materials left are changed again";
  EXPECT_EQ(g.night.night, 3.002f);
}

TEST(ObjectMaterials, TheFrameUpdateRunsOnlyDuringTheEventAndWithGlowingMaterials) {
  Glowing g;
  quor_engine::ecs::World world;
  // The store is moved and the entries are copied; their handles still find the same materials in
  // the world. From here on the fixture's glow() must not be used.
  world.insert_resource(std::move(g.materials));
  world.insert_resource(g.night);
  // A forced night needs no timeline and gives 3, which is easy to tell from the starting 0.
  const NightClock night{Mode::forced_night, std::nullopt};
  update_night_emissive(world, night);
  EXPECT_EQ(world.resource<NightEmissive>()->night, 0.0f) << "no Le Mans event: nothing moves";
  le_mans_event::LeMansEvent event;
  event.time_of_day = 0.5;
  world.insert_resource(std::move(event));
  update_night_emissive(world, night);
  EXPECT_EQ(world.resource<NightEmissive>()->night, 3.0f);
  const auto& materials = *world.resource<Materials>();
  // The lamp's third x factor 3 x unit 1 shows that the material was written, and not just the
  // stored factor.
  EXPECT_FLOAT_EQ(materials.get(world.resource<NightEmissive>()->entries[0].material)->emissive[0], 1.0f);
  // No entries: not even the factor is taken.
  world.resource_mut<NightEmissive>()->entries.clear();
  // Mode none would give 0, so the 3 that remains shows the update returned early.
  update_night_emissive(world, NightClock{Mode::none, std::nullopt});
  EXPECT_EQ(world.resource<NightEmissive>()->night, 3.0f);
}

TEST(ObjectMaterials, ThePackagesTableGivesNightMaterialsTheNightFactorAndTheOthersStrengthOne) {
  Car package;
  package.emissive_strength = 2.5f;
  package.emissive_materials["objects/neon"] = {"objectstextures.pssg#neon", {2.0f, 1.0f, 0.5f}, false};
  package.emissive_materials["objects/lamp"] = {"objectstextures.pssg#lamp", {1.0f, 1.0f, 1.0f}, true};
  const EmissiveTable table = emissive_table(package);
  // The factor is passed on as the package gives it; the strengths below show that it reaches the
  // lamp and not the neon.
  EXPECT_EQ(table.factor, 2.5f);
  EXPECT_EQ(table.night, (std::set<std::string>{"objects/lamp"}));
  ASSERT_EQ(table.emissive.size(), 2u);
  EXPECT_EQ(table.emissive.at("objects/neon").colour, (std::array<float, 3>{2.0f, 1.0f, 0.5f}));
  EXPECT_EQ(table.emissive.at("objects/neon").strength, 1.0f);
  EXPECT_EQ(table.emissive.at("objects/lamp").strength, 2.5f);
  EXPECT_TRUE(table.emissive.at("objects/lamp").night);
  package.emissive_strength = -1.0f;
  // A negative package factor turns the lamp off instead of giving it a negative strength.
  EXPECT_EQ(emissive_table(package).emissive.at("objects/lamp").strength, 0.0f);
}

}  // namespace
}  // namespace quor_app::object_materials
