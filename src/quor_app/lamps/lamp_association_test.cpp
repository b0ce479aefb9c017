/*
 * Checks how the lamp materials of a small car package are bound to a texture of the car's bank,
 * and how keys and spawned parts are then looked up. Package descriptions are written to PSSG
 * bytes, parsed back and given to Package::read with a bank that mostly comes from literal names.
 * The later tests then set a namespace or a section list, which receipt needs on top of the
 * bindings. Errors and trace records are compared as whole texts, so a change of wording, field
 * order or sort order fails here.
 */
#include "quor_app/lamps/lamp_association.hpp"

#include <gtest/gtest.h>
#include <gmock/gmock.h>

#include "quor_fixtures/core/temp_dir.hpp"
#include "quor_fixtures/render/car_package.hpp"
#include "quor_fixtures/render/pssg_assets.hpp"

namespace quor_app::lamp_association {
namespace {

namespace pssg = quor_fixtures::pssg;
using testing::ElementsAre;

// Keeps the written bytes beside the tree parsed from them, so both live equally long. Moving the
// struct keeps the vector's heap buffer, so a view into the bytes would outlast the return from
// materials().
struct Tree {
  std::vector<std::uint8_t> bytes;
  quor_formats::pssg::Tree tree;
};

// Shader groups and instances: each material fills a group of its own of the given definitions.
Tree materials(const std::vector<std::pair<std::string, std::vector<pssg::DefinitionDescription>>>& list,
               std::optional<std::uint32_t> first_count = std::nullopt) {
  std::vector<pssg::Element> nodes;
  for (const auto& [id, definitions] : list) {
    pssg::Element group = pssg::shader_group(id + "_g", definitions);
    // The list of nodes is empty only before the first group is pushed, so the count override
    // reaches the first material alone. A count of 3 on the two definitions of `emissive` makes a
    // group that contradicts itself.
    if (first_count && nodes.empty()) pssg::set(group, "parameterCount", pssg::u32(*first_count));
    nodes.push_back(std::move(group));
    // The instance points at its group with a leading "#", while the bindings are expected to hold
    // the name without it: "#Head Lights Pod_g" becomes "Head Lights Pod_g".
    nodes.push_back(pssg::shader_instance(id, "#" + id + "_g", {}));
  }
  Tree t{pssg::write(pssg::database({pssg::library("SHADERINSTANCE", std::move(nodes))})), {}};
  // value() throws when the fixture does not parse, so a broken fixture stops the test here and
  // not at a later, misleading expectation.
  t.tree = quor_formats::pssg::read_tree(t.bytes).value();
  return t;
}

// The sound case: TEmissiveMap in its exact spelling and declared as a texture, after another
// definition so that it is not simply the first one.
const std::vector<pssg::DefinitionDescription> emissive{{"TDiffuseAlphaMap", "texture"}, {"TEmissiveMap", "texture"}};

TEST(LampAssociation, TellsLampMaterialsByName) {
  // These are prefix matches, so endings such as " 2", "_" or "+" are allowed. "Head Lights Glass"
  // has 17 bytes, just over the limit of 16 for the glass names.
  for (const std::string_view name : {"HEAD LIGHTS POD 2", "head lights pod_", "Lights Pod Matt ", "Rear Lights Glass 1",
                                      "rear lights pod+", "Head Lights Glass", "head lights glass x"}) {
    EXPECT_TRUE(eligible(name)) << name;
  }
  // Each name fails the length rule as well as the prefix rule: "head lights po" has exactly 14
  // bytes, and "Head Light Glass" and "Head Lights Glas" have exactly 16.
  for (const std::string_view name : {"Head Light Glass", "head lights po", "Head Lights Glas", "Body"}) {
    EXPECT_FALSE(eligible(name)) << name;
  }
  EXPECT_TRUE(eligible("Head Lights Pod")) << "15 bytes are longer than 14";
}

TEST(LampAssociation, BindsLampMaterialsToTheOneEmissiveTexture) {
  // One material for each outcome: a good declaration, a name in the wrong case, a TEmissiveMap
  // that is no texture, and a good declaration on a material that is no lamp.
  const Tree t = materials({{"Head Lights Pod", emissive},
                            {"Rear Lights Glass 2", {{"temissivemap", "texture"}}},
                            {"Lights Pod Matt_x", {{"TEmissiveMap", "constant"}}},
                            {"Body", emissive}});
  const auto package = Package::read(t.tree, "cars/abc/abc_highLOD.pssg",
                                     Bank::from_ids("cars/abc/abc_gen_high.pssg", {"abc_main", "abc_lights_on.dds"}));
  ASSERT_TRUE(package.bindings) << package.bindings.error();
  ASSERT_EQ(package.bindings->size(), 3u) << "Body is no lamp material";
  EXPECT_EQ(package.bindings->at("Head Lights Pod"), (Binding{"Head Lights Pod_g", "abc_lights_on.dds"}));
  // A lamp material with a bad declaration keeps its entry and carries the reason there, so the
  // good material beside it still resolves.
  EXPECT_EQ(package.bindings->at("Rear Lights Glass 2").resource.error(), "source exact-case TEmissiveMap declaration missing");
  EXPECT_EQ(package.bindings->at("Lights Pod Matt_x").resource.error(), "source TEmissiveMap is not declared texture");

  auto placed = Package::read(t.tree, "cars/abc/abc_highLOD.pssg",
                              Bank::from_ids("cars/abc/abc_gen_high.pssg", {"abc_lights_on.dds"}))
                    .in_namespace("car2/");
  // The sections were left empty, so the bindings record is the only one. Materials and groups
  // come out in name order, not in file order, and the three materials split into one resolved and
  // two unresolved.
  EXPECT_THAT(placed.report_lines(),
              ElementsAre("lamp_association source=\"cars/abc/abc_highLOD.pssg\" namespace=\"car2/\" "
                          "general_bank=\"cars/abc/abc_gen_high.pssg\" bank_resources=Ok(1) materials=3 resolved=1 "
                          "groups={\"Head Lights Pod_g\", \"Lights Pod Matt_x_g\", \"Rear Lights Glass 2_g\"} "
                          "unresolved=[(\"Lights Pod Matt_x\", \"source TEmissiveMap is not declared texture\"), "
                          "(\"Rear Lights Glass 2\", \"source exact-case TEmissiveMap declaration missing\")] "
                          "emission_policy=false"));
}

TEST(LampAssociation, KeepsWhyTheBankHasNoEmissiveTexture) {
  const Tree t = materials({{"Head Lights Pod", emissive}});
  // With two matching names neither is chosen. The name without an extension does not match, and
  // it gives the same error as a bank with no names at all.
  const struct {
    std::vector<std::string> names;
    std::string error;
  } cases[] = {
      {{"car_lights_on.dds", "car_lights_on.tga"}, "ambiguous general-bank resources: original bucket ordering unproved"},
      {{"car_lights_on"}, "general bank has no source-substring emissive resource"},
      {{}, "general bank has no source-substring emissive resource"},
  };
  for (const auto& c : cases) {
    const auto package = Package::read(t.tree, "high", Bank::from_ids("gen", c.names));
    // A bank without a usable texture does not fail the bindings as a whole; the reason sits in
    // the resource of each lamp material.
    ASSERT_TRUE(package.bindings);
    EXPECT_EQ(package.bindings->at("Head Lights Pod").resource.error(), c.error);
  }
  quor_fixtures::TempDir dir;
  // Bank::load reports no error itself. The path and the system's text surface only when a binding
  // is asked for its resource.
  const auto missing = Package::read(t.tree, "high", Bank::load(dir.path(), "gen.pssg"));
  EXPECT_EQ(missing.bindings->at("Head Lights Pod").resource.error(),
            (dir.path() / "gen.pssg").string() + ": No such file or directory");
  dir.write("gen.pssg", "");
  const std::vector<std::uint8_t> bank = quor_fixtures::car_package::texture_package(
      {quor_fixtures::car_package::texture("a"), quor_fixtures::car_package::texture("abc_lights_on.dds")});
  // The size is passed explicitly because the package is binary: a zero byte would end a plain C
  // string early.
  dir.write("gen.pssg", std::string_view(reinterpret_cast<const char*>(bank.data()), bank.size()));
  EXPECT_EQ(Bank::load(dir.path(), "gen.pssg").textures, (std::vector<std::string>{"a", "abc_lights_on.dds"}));
}

TEST(LampAssociation, ADefinitionCountThatDisagreesDisablesThePackage) {
  const Tree t = materials({{"Head Lights Pod", emissive}}, 3);
  // Sections and bindings fail independently here, and each reason gets a record of its own, the
  // sections first.
  const auto package = Package::read(t.tree, "high", Bank::from_ids("gen", {"x_lights_on.dds"}))
                           .with_sections(std::unexpected(std::string("no lamps here")));
  EXPECT_EQ(package.bindings.error(), "invalid/duplicate source shader-group definitions");
  EXPECT_THAT(package.report_lines(),
              ElementsAre("lamp_section_unavailable source=\"high\" namespace=\"\" reason=\"no lamps here\" "
                          "emission_admission=false",
                          "lamp_association source=\"high\" namespace=\"\" general_bank=\"gen\" "
                          "unavailable=\"invalid/duplicate source shader-group definitions\" emission_policy=false"));

  // The expected identity reads lamp 107, joint 3, two numbers left at zero, node 412 and then the
  // bundle, so a swapped pair of fields would show.
  lamp_sections::Section s;
  s.bundle = "LOD0_";
  s.lamp = 107;
  s.joint = 3;
  s.node = 412;
  const auto listed = Package::read(t.tree, "high", Bank::from_ids("gen", {})).with_sections(std::vector{s});
  EXPECT_EQ(listed.report_lines().front(),
            "lamp_section_metadata source=\"high\" namespace=\"\" identities=[(107, 3, 0, 0, 412, \"LOD0_\")] "
            "policy=unique-selected-bundle-not-native-root-order");
}

TEST(LampAssociation, AnAmbiguousBankLeavesEveryBindingUnresolvedInTheReport) {
  // The pod is written before the glass, yet the report lists the glass first, because the
  // bindings are a map ordered by name.
  const Tree t = materials({{"Head Lights Pod", emissive}, {"Head Lights Glass", emissive}});
  const auto package =
      Package::read(t.tree, "high", Bank::from_ids("gen", {"car_lights_on.dds", "car_lights_on.tga"})).in_namespace("car0/");
  ASSERT_TRUE(package.bindings) << "the map stands, only its resources fail";
  const std::string ambiguous = "ambiguous general-bank resources: original bucket ordering unproved";
  EXPECT_EQ(package.report_lines().back(),
            "lamp_association source=\"high\" namespace=\"car0/\" general_bank=\"gen\" bank_resources=Ok(2) materials=2 "
            "resolved=0 groups={\"Head Lights Glass_g\", \"Head Lights Pod_g\"} unresolved=[(\"Head Lights Glass\", \"" +
                ambiguous + "\"), (\"Head Lights Pod\", \"" + ambiguous + "\")] emission_policy=false");
  // The lookup passes on the binding's error and does not answer with nothing, so a caller can
  // tell a lamp that failed from a part that is no lamp.
  EXPECT_EQ(package.texture_key("car0/Head Lights Pod").error(), ambiguous);
}

// Fills the three texts a spawned part is matched on: the draw, the joint, which goes into `name`,
// and the material without its namespace.
lamp_sections::Section section(std::string draw, std::string joint, std::string shader) {
  lamp_sections::Section s;
  s.bundle = "LOD0_";
  s.draw = std::move(draw);
  s.name = std::move(joint);
  s.shader = std::move(shader);
  s.lamp = 107;
  s.joint = 7;
  return s;
}

TEST(LampAssociation, TextureKeysNameTheEmissiveTextureInTheCarsNamespace) {
  const Tree t = materials({{"Head Lights Pod", emissive}, {"Rear Lights Glass 2", {{"temissivemap", "texture"}}}});
  const auto package =
      Package::read(t.tree, "high", Bank::from_ids("gen", {"lac_lights", "lac_lights_on.dds"})).in_namespace("car0/");
  // Nothing and an error are different answers: a key that concerns no known lamp material gives
  // nullopt, a lamp material that could not be bound gives its reason. On success the namespace is
  // put before the bank's texture name.
  const struct {
    const char* key;
    Lookup<std::string> expected;
  } cases[] = {
      {"car0/Head Lights Pod", std::optional<std::string>("car0/lac_lights_on.dds")},
      {"car1/Head Lights Pod", std::nullopt},       // outside the namespace
      {"car0/Car Body Paint", std::nullopt},        // no lamp material
      {"car0/Rear Lights Pod 9", std::nullopt},     // a lamp name the package has not got
      {"car0/Rear Lights Glass 2", std::unexpected(std::string("source exact-case TEmissiveMap declaration missing"))},
  };
  for (const auto& c : cases) EXPECT_EQ(package.texture_key(c.key), c.expected) << c.key;
  // The temporary tree is gone after this statement, so the lookup on the next line relies on the
  // package's bindings holding strings of their own.
  const auto broken = Package::read(materials({{"Head Lights Pod", emissive}}, 3).tree, "high", Bank::from_ids("gen", {}));
  EXPECT_EQ(broken.texture_key("Head Lights Pod").error(), "invalid/duplicate source shader-group definitions");
}

TEST(LampAssociation, AReceiptNeedsOneSectionOfTheDrawJointAndMaterialInTheNamespace) {
  const Tree t = materials({{"Head Lights Pod", emissive}, {"Body Lights Pod", emissive}});
  // Builds a fresh package on each call, because with_sections and in_namespace work on rvalues
  // and use up the package they are called on.
  const auto base = [&] {
    return Package::read(t.tree, "cars/lac/lac_highLOD.pssg", Bank::from_ids("cars/lac/lac_gen_high.pssg", {"lac_lights_on.dds"}))
        .in_namespace("car0/");
  };
  const auto pod = section("head_pod_fl", "x0_light_pod_fl", "Head Lights Pod");
  const auto one = base().with_sections(std::vector{pod});
  const auto receipt = one.receipt({"head_pod_fl", "x0_light_pod_fl", "car0/Head Lights Pod"});
  // The first test rules out an error, the second an empty answer; the double dereference below
  // needs both.
  ASSERT_TRUE(receipt && *receipt);
  EXPECT_EQ(**receipt, (Receipt{"cars/lac/lac_gen_high.pssg", "lac_lights_on.dds", pod, "cars/lac/lac_highLOD.pssg",
                                "car0/lac_lights_on.dds"}));
  EXPECT_EQ((*receipt)->key(), (BankKey{"cars/lac/lac_gen_high.pssg", "lac_lights_on.dds"}));

  // Each case changes one text of the matching part. "Body Lights Pod" is a real material of the
  // tree, so it is not turned down for being unknown.
  const struct {
    const char* what;
    PartView part;
  } nothing[] = {
      {"outside the namespace", {"head_pod_fl", "x0_light_pod_fl", "car1/Head Lights Pod"}},
      {"another draw", {"head_pod_fr", "x0_light_pod_fl", "car0/Head Lights Pod"}},
      {"another joint", {"head_pod_fl", "x0_light_pod_fr", "car0/Head Lights Pod"}},
      {"another material", {"head_pod_fl", "x0_light_pod_fl", "car0/Body Lights Pod"}},
  };
  for (const auto& c : nothing) EXPECT_EQ(one.receipt(c.part), std::nullopt) << c.what;

  // A section whose material is no lamp material admits nothing.
  const auto body = base().with_sections(std::vector{section("d", "x0_light_pod_fl", "Body Lights Pod")});
  // Draw, joint and material all agree here. The name has 15 bytes and contains "Lights Pod", but
  // it does not start with one of the lamp prefixes.
  EXPECT_EQ(body.receipt({"d", "x0_light_pod_fl", "car0/Body Lights Pod"}), std::nullopt);

  // Two identical sections still count as two matches; duplicates are not merged, and the lookup
  // reports an error instead of taking the first.
  const auto twice = base().with_sections(std::vector{pod, pod});
  EXPECT_EQ(twice.receipt({"head_pod_fl", "x0_light_pod_fl", "car0/Head Lights Pod"}).error(),
            "ambiguous admitted lamp draw metadata");
  EXPECT_EQ(twice.receipt({"head_pod_fl", "x0_light_pod_fl", "car1/Head Lights Pod"}), std::nullopt)
      << "outside the namespace even two sections give nothing";
  // When the sections could not be read, their error becomes the answer for a part that would
  // otherwise have matched.
  const auto unread = base().with_sections(std::unexpected(std::string("lamp draw source missing")));
  EXPECT_EQ(unread.receipt({"head_pod_fl", "x0_light_pod_fl", "car0/Head Lights Pod"}).error(), "lamp draw source missing");
}

}  // namespace
}  // namespace quor_app::lamp_association
