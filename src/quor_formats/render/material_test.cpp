/*
 * Builds small PSSG packages with the fixture writer, parses them into trees and runs both
 * material readers on them. Most cases put one instance next to a shared group "g" and change a
 * single thing. Refusals are mostly compared as whole errors, offset and message together, so the
 * tests also fix which node gets the blame. Several tests run both readers on one tree to show
 * where the constant reader accepts what the texture reader refuses.
 */
#include "quor_formats/render/material.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "quor_fixtures/render/pssg_assets.hpp"

namespace quor_formats::material {
namespace {

namespace writer = quor_fixtures::pssg;
using Buffer = std::vector<std::uint8_t>;
using writer::Element;

// Keeps the bytes together with the tree read from them, because the texts that the readers return
// are views into the package and need the bytes to stay alive.
struct Package {
  Buffer bytes;
  pssg::Tree tree;
};

Package make(std::vector<Element> shaders) {
  Package p{writer::write(writer::database({writer::library("SHADERINSTANCE", std::move(shaders))})), {}};
  auto tree = pssg::read_tree(p.bytes);
  // EXPECT is used because the ASSERT macros return without a value and cannot stand in a function
  // that returns one. After a failed parse the tree stays empty.
  EXPECT_TRUE(tree) << tree.error().text();
  if (tree) p.tree = std::move(*tree);
  return p;
}

std::uint64_t offset_of(const pssg::Tree& tree, std::string_view element, std::size_t nth = 0) {
  for (std::size_t i = 0; i < tree.nodes.size(); ++i) {
    // The count goes down only when the name matches, as && stops before it otherwise. With nth 1
    // the first match lowers it to 0 and the second is returned.
    if (tree.name(i) == element && nth-- == 0) return tree.nodes[i].offset;
  }
  ADD_FAILURE() << "no " << element;
  return 0;
}

// A group "g" whose definitions are interleaved with a non-definition child.
Element group() {
  // After the insertion the children are TDiffuseMap, SHADERPROGRAM, Colour and Gloss. The
  // parameter numbers are still 0, 1 and 2, so a reader that counted all children would take
  // SHADERPROGRAM for parameter 1.
  Element g = writer::shader_group("g", {{"TDiffuseMap", "texture"}, {"Colour", "constant"}, {"Gloss", "constant"}});
  g.children.insert(g.children.begin() + 1, writer::node("SHADERPROGRAM"));
  return g;
}

writer::InputDescription constant(std::uint32_t parameter, Buffer bytes) { return {parameter, "constant", std::move(bytes), std::nullopt}; }
writer::InputDescription texture(std::uint32_t parameter, std::string reference) { return {parameter, "texture", {}, std::move(reference)}; }

TEST(Material, ReadsConstantsByDefinitionName) {
  // The twelve bytes are three big-endian floats: 1.0, 2.0 and the largest finite float, which the
  // check for nonfinite values must still let through.
  const Package p = make({group(), writer::shader_instance("paint", "#g",
                                                           {texture(0, "#body"), constant(1, {0x3F, 0x80, 0, 0, 0x40, 0, 0, 0, 0x7F, 0x7F, 0xFF, 0xFF}),
                                                            constant(2, {0xBF, 0, 0, 0})}),
                          writer::shader_instance("bare", "#g", {})});
  const auto constants = read_constants(p.tree);
  ASSERT_TRUE(constants) << constants.error().text();
  ASSERT_EQ(constants->size(), 2u);
  const ShaderConstants& paint = (*constants)[0];
  EXPECT_EQ(paint.id, "paint");
  EXPECT_EQ(paint.group, "g");
  ASSERT_EQ(paint.constants.size(), 2u);
  EXPECT_EQ(paint.constants.at("Colour"), (std::vector<float>{1.0f, 2.0f, 3.4028234663852886e38f}));
  EXPECT_EQ(paint.constants.at("Gloss"), (std::vector<float>{-0.5f}));
  // An instance without inputs still gives a record, with an empty map.
  EXPECT_TRUE((*constants)[1].constants.empty());

  const auto bindings = read_texture_bindings(p.tree);
  ASSERT_TRUE(bindings) << bindings.error().text();
  // The two constants of "paint" are checked by this reader but give no binding.
  ASSERT_EQ(bindings->size(), 1u);
  EXPECT_EQ((*bindings)[0].instance, "paint");
  EXPECT_EQ((*bindings)[0].parameter, "TDiffuseMap");
  EXPECT_EQ((*bindings)[0].fragment, "body");
  EXPECT_EQ((*bindings)[0].file, std::nullopt);
}

TEST(Material, ConstantChecks) {
  const struct {
    const char* what;
    Buffer bytes;
    std::string_view message;
  } cases[] = {
      {"two bytes", {0, 0}, "unsupported shader constant size"},
      {"twenty bytes", Buffer(20), "unsupported shader constant size"},
      {"no bytes", {}, "unsupported shader constant size"},
      {"infinity", {0x7F, 0x80, 0, 0}, "nonfinite shader constant"},
      {"NaN", {0, 0, 0, 0, 0xFF, 0xC0, 0, 1}, "nonfinite shader constant"},
  };
  for (const auto& c : cases) {
    // The instance has a single input, so the first SHADERINPUT in the tree is the one to blame.
    // In the NaN case the first float is a plain zero, which shows that the check goes beyond the
    // first value.
    const Package p = make({group(), writer::shader_instance("i", "#g", {constant(1, c.bytes)})});
    EXPECT_EQ(read_constants(p.tree).error(), (Error{offset_of(p.tree, "SHADERINPUT"), c.message})) << c.what;
  }
  // Parameter 3 would be in range if the group's four children were counted, but there are only
  // three definitions.
  const Package outside = make({group(), writer::shader_instance("i", "#g", {constant(3, Buffer(4))})});
  EXPECT_EQ(read_constants(outside.tree).error(), (Error{offset_of(outside.tree, "SHADERINPUT"), "shader constant outside definition list"}))
      << "only definitions count";

  // The constant reader is lenient where the texture reader is strict.
  const Package twice = make({group(), writer::shader_instance("i", "#g", {constant(1, {0x3F, 0x80, 0, 0}), constant(1, {0x40, 0, 0, 0})})});
  EXPECT_EQ(read_constants(twice.tree).value().front().constants.at("Colour"), (std::vector<float>{2.0f}));
  EXPECT_EQ(read_texture_bindings(twice.tree).error(), (Error{offset_of(twice.tree, "SHADERINPUT", 1), "shader input duplicate or type mismatch"}));
}

TEST(Material, ExternalAndUnresolvedGroups) {
  // A group "g" does exist here, but the text before the hash makes the reference external, so it
  // must not be matched to the local group. The readers refuse it with different messages.
  const Package external = make({group(), writer::shader_instance("i", "lib.pssg#g", {})});
  const std::uint64_t at = offset_of(external.tree, "SHADERINSTANCE");
  EXPECT_EQ(read_constants(external.tree).error(), (Error{at, "external shader group"}));
  EXPECT_EQ(read_texture_bindings(external.tree).error(), (Error{at, "unresolved shader group"}));
  const Package unknown = make({group(), writer::shader_instance("i", "#h", {})});
  EXPECT_EQ(read_constants(unknown.tree).error(), (Error{offset_of(unknown.tree, "SHADERINSTANCE"), "unresolved shader group"}));
  // An empty reference gets the external message, since it does not start with a hash either.
  const Package empty = make({group(), writer::shader_instance("i", "", {})});
  EXPECT_EQ(read_constants(empty.tree).error().message, "external shader group");
}

TEST(Material, TextureReferences) {
  const struct {
    const char* what;
    std::string reference;
    std::string_view fragment;
    std::optional<std::string_view> file;
    std::string_view message;  // empty when accepted
  } cases[] = {
      {"local", "#body", "body", std::nullopt, ""},
      {"other file", "cars/common.pssg#chrome", "chrome", "cars/common.pssg", ""},
      {"trailing hash", "cars/common.pssg#", "", std::nullopt, "texture fragment empty or ambiguous"},
      {"two hashes", "#a#b", "", std::nullopt, "texture fragment empty or ambiguous"},
      {"no hash", "body", "", std::nullopt, "expected texture fragment reference"},
      {"empty", "", "", std::nullopt, "expected texture fragment reference"},
  };
  // A rejected reference must be blamed on the input and not on the instance around it.
  for (const auto& c : cases) {
    const Package p = make({group(), writer::shader_instance("i", "#g", {texture(0, c.reference)})});
    const auto bindings = read_texture_bindings(p.tree);
    if (c.message.empty()) {
      ASSERT_TRUE(bindings) << c.what << ": " << bindings.error().text();
      ASSERT_EQ(bindings->size(), 1u);
      EXPECT_EQ(bindings->front().fragment, c.fragment) << c.what;
      EXPECT_EQ(bindings->front().file, c.file) << c.what;
    } else {
      EXPECT_EQ(bindings.error(), (Error{offset_of(p.tree, "SHADERINPUT"), c.message})) << c.what;
    }
  }
}

TEST(Material, StrictBindingChecks) {
  const auto instance = [](std::vector<writer::InputDescription> inputs) { return writer::shader_instance("i", "#g", inputs); };
  Element miscounted = group();
  // Four is the number of the group's children including SHADERPROGRAM, while the count has to
  // match the three definitions.
  writer::set(miscounted, "parameterCount", writer::u32(4));
  Element saved = instance({texture(0, "#t")});
  // The instance has one input, so a saved count of 2 is one too many.
  writer::set(saved, "parameterSavedCount", writer::u32(2));
  Element stray = instance({});
  stray.children.push_back(writer::node("SHADERPROGRAM"));
  // The last two members name the element that the error should point at and which one of that
  // name it is. The stray SHADERPROGRAM is number 1 because the group already holds number 0.
  const struct {
    const char* what;
    std::vector<Element> nodes;
    std::string_view message;
    std::string_view at;
    std::size_t nth;
  } cases[] = {
      {"parameter count", {miscounted, instance({})}, "shader parameter count or group ID invalid", "SHADERGROUP", 0},
      {"duplicate group", {group(), group()}, "shader parameter count or group ID invalid", "SHADERGROUP", 1},
      {"duplicate instance", {group(), instance({}), instance({})}, "duplicate shader ID", "SHADERINSTANCE", 1},
      {"stray child", {group(), stray}, "unexpected shader instance child", "SHADERPROGRAM", 1},
      {"outside", {group(), instance({texture(3, "#t")})}, "shader input parameter outside definition list", "SHADERINPUT", 0},
      {"type differs", {group(), instance({constant(0, Buffer(4))})}, "shader input duplicate or type mismatch", "SHADERINPUT", 0},
      {"saved count", {group(), saved}, "saved shader parameter count differs", "SHADERINSTANCE", 0},
  };
  for (const auto& c : cases) {
    const Package p = make(c.nodes);
    const auto bindings = read_texture_bindings(p.tree);
    ASSERT_FALSE(bindings) << c.what;
    EXPECT_EQ(bindings.error(), (Error{offset_of(p.tree, c.at, c.nth), c.message})) << c.what;
  }
  // The constant reader lets a later group of the same id replace the earlier one.
  Element later = writer::shader_group("g", {{"Only", "constant"}});
  const Package replaced = make({group(), later, instance({constant(0, {0x3F, 0x80, 0, 0})})});
  EXPECT_EQ(read_constants(replaced.tree).value().front().constants.count("Only"), 1u);
}

}  // namespace
}  // namespace quor_formats::material
