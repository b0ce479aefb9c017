/*
 * Checks the material reader on whole documents and its helpers on single values. Trees built with
 * the fixture writer are serialised and parsed again by `binxml::read` before the reader sees
 * them, while the tests of single attributes and of bad child ranges build their input directly.
 * Expected errors are compared whole, index and message together. `Written` keeps bytes and
 * document side by side, because the materials hold views into them.
 */
#include "quor_formats/collision/surface.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <string>

#include "quor_fixtures/container/binxml_writer.hpp"
#include "quor_formats/container/binxml.hpp"

namespace quor_formats::surface {
namespace {

namespace writer = quor_fixtures::binxml;

// Builds the word with shifts and not with the load the reader uses, so a mistake in byte order
// cannot cancel out.
std::uint32_t code(std::string_view four) {
  // Without the cast to unsigned char, a byte above 0x7F could be negative and set the higher bits
  // of the word through sign extension.
  return static_cast<std::uint32_t>(static_cast<unsigned char>(four[0])) |
         static_cast<std::uint32_t>(static_cast<unsigned char>(four[1])) << 8 |
         static_cast<std::uint32_t>(static_cast<unsigned char>(four[2])) << 16 |
         static_cast<std::uint32_t>(static_cast<unsigned char>(four[3])) << 24;
}

// The document written to bytes and read back, kept alive with its bytes.
struct Written {
  // Must stay declared before `document`: members are initialised in declaration order, and the
  // document is parsed from these bytes.
  std::vector<std::uint8_t> bytes;
  binxml::Document document;
  // `value()` throws if the fixture does not parse, so a badly built tree ends the test before the
  // material reader runs.
  explicit Written(const writer::Element& root) : bytes(writer::write(root)), document(binxml::read(bytes).value()) {}
};

writer::Element materials(std::vector<writer::Element> children) { return {"MATERIALS", {}, std::nullopt, std::move(children)}; }

writer::Element material(std::string name, std::vector<std::pair<std::string, std::string>> attributes = {},
                         std::vector<writer::Element> children = {}) {
  // The name goes in front of the given attributes. A second `name` in the list would make
  // `binxml::read` refuse the document for a repeated attribute.
  attributes.insert(attributes.begin(), {"name", std::move(name)});
  return {"MATERIAL", std::move(attributes), std::nullopt, std::move(children)};
}

// Adds no name of its own, so a test can leave it out to provoke the refusal.
writer::Element mechanics(std::vector<std::pair<std::string, std::string>> attributes) {
  return {"MECHANICS", std::move(attributes), std::nullopt, {}};
}

// Only for results whose views are not used after the call.
std::expected<std::vector<Material>, Error> read_tree(const writer::Element& root) {
  // `written` is destroyed on return, which leaves `Mechanics::name` dangling in the returned
  // materials; codes and numbers stay usable.
  const Written written(root);
  return read(written.document);
}

TEST(SurfaceMaterials, AMaterialWithOnlyANameTakesTheDefaults) {
  const Written written(materials({material("ASPH")}));
  const auto list = read(written.document);
  ASSERT_TRUE(list.has_value()) << list.error().text();
  ASSERT_EQ(list->size(), 1u);
  const Material& m = (*list)[0];
  EXPECT_EQ(m.code, code("ASPH"));
  // Pins the byte order without the helper: the first character sits in the lowest byte.
  EXPECT_EQ(m.code & 0xFF, static_cast<std::uint32_t>('A'));
  EXPECT_FALSE(m.mechanics.has_value());
  EXPECT_EQ(m.physical.restitution, 0.0f);
  EXPECT_EQ(m.physical.friction, 0.4f);
  EXPECT_EQ(m.physical.cfm, 0.01f);
  EXPECT_EQ(m.physical.correction_vel, 1.0f);
  EXPECT_EQ(m.physical.max_soft_s, 0.0f);
  EXPECT_EQ(m.physical.dynamic_threshold, 10.0f);
  EXPECT_EQ(m.colour, (std::array<std::uint8_t, 4>{255, 255, 255, 180}));
  EXPECT_FALSE(m.tree_sheet);

  // Friction is the second field and lands in slot 2, after the given first word; the last field
  // fills slot 12.
  const auto words = m.physical.row_words(7);
  EXPECT_EQ(words[0], 7u);
  EXPECT_EQ(words[2], std::bit_cast<std::uint32_t>(0.4f));
  EXPECT_EQ(words[12], std::bit_cast<std::uint32_t>(10.0f));
}

// The `MUD` and `OTHER` elements have to be skipped without an error, so two materials come out of
// three root children.
TEST(SurfaceMaterials, ReadsMechanicsAndOwnValues) {
  // The mechanics name refers into the document, which must stay alive.
  const Written written(materials({
      writer::Element{"MUD", {{"anything", "x"}}, std::nullopt, {}},
      material("GRAV",
               {{"friction", "0.9"}, {"red", "0x7F"}, {"green", "017"}, {"blue", "-5"}, {"alpha", "300"},
                {"sheet", "TrEe"}},
               {writer::Element{"OTHER", {}, std::nullopt, {}},
                mechanics({{"name", "gravel"}, {"tyreTable", "ASPHALT"}, {"grip", "0.7"}, {"curved", "yes"},
                           {"high_downforce", "TRUE"}, {"bumpstimebased", "FALSE"}, {"bumpsrealproportion", "1.7"},
                           {"depth", "-2e-1"}})}),
      material("TARM", {}, {mechanics({{"name", "t"}, {"tyreTable", "ab"}, {"bumpsrealproportion", "-0.2"}})}),
  }));
  const auto list = read(written.document);
  ASSERT_TRUE(list.has_value()) << list.error().text();
  ASSERT_EQ(list->size(), 2u);
  const Material& gravel = (*list)[0];
  EXPECT_EQ(gravel.physical.friction, 0.9f);
  // 0x7F is 127, octal 017 is 1 * 8 + 7 = 15, -5 is raised to 0 and 300 is lowered to 255.
  EXPECT_EQ(gravel.colour, (std::array<std::uint8_t, 4>{127, 15, 0, 255}));
  EXPECT_TRUE(gravel.tree_sheet);
  ASSERT_TRUE(gravel.mechanics.has_value());
  const Mechanics& m = *gravel.mechanics;
  EXPECT_EQ(m.name, "gravel");
  EXPECT_EQ(m.tyre_table, code("ASPH"));
  EXPECT_EQ(m.grip, 0.7f);
  // The element lacks this attribute and the three checked next, so the struct defaults must
  // survive.
  EXPECT_EQ(m.ms_for_max_effect, 1.0f);
  EXPECT_EQ(m.minimum_speed_for_slowdown, 20.0f);
  EXPECT_EQ(m.speed_for_maximum_slowdown, 40.0f);
  EXPECT_EQ(m.bumps_wavelength, 0.05f);
  // "yes" is neither true nor false, so the default of false stays. `bumpstimebased` defaults to
  // true, which shows below that "FALSE" is really applied.
  EXPECT_FALSE(m.curved);
  EXPECT_TRUE(m.high_downforce);
  EXPECT_FALSE(m.bumps_time_based);
  EXPECT_EQ(m.bumps_real_proportion, 1.0f);
  EXPECT_EQ(m.depth, -0.2f);

  // The two-letter table name falls back to "DEFA", and -0.2 is clamped to 0.
  const Mechanics& t = *(*list)[1].mechanics;
  EXPECT_EQ(t.tyre_table, code("DEFA"));
  EXPECT_EQ(t.bumps_real_proportion, 0.0f);
  EXPECT_TRUE(t.bumps_time_based);
}

// An entry without a value expects the error with its message. "-0x80000001" is -2147483649, one
// below the 32-bit range, while "-2147483648" is still accepted and clamped to 0.
TEST(SurfaceMaterials, ColourComponentForms) {
  const struct {
    std::string text;
    std::optional<std::uint8_t> value;
    std::string_view message = "";
  } cases[] = {
      {"0x7F", 127},     {"0X7f", 127},    {"017", 15},     {"-5", 0},         {"300", 255},
      {" 12", 12},       {"\t\n+12", 12},  {"0", 0},        {"00", 0},         {"+-5", 0},
      {"--5", 5},        {"0x+1f", 31},    {"-2147483648", 0}, {"2147483647", 255},
      {"", std::nullopt, "invalid physical material color"},
      {"  ", std::nullopt, "invalid physical material color"},
      {"12 ", std::nullopt, "invalid physical material color"},
      {"0x", std::nullopt, "invalid physical material color"},
      {"08", std::nullopt, "invalid physical material color"},
      {"1.5", std::nullopt, "invalid physical material color"},
      {"-", std::nullopt, "invalid physical material color"},
      {"+-+5", std::nullopt, "invalid physical material color"},
      {"2147483648", std::nullopt, "physical material color outside signed range"},
      {"-0x80000001", std::nullopt, "physical material color outside signed range"},
      {"99999999999999999999999", std::nullopt, "physical material color outside signed range"},
  };
  for (const auto& c : cases) {
    const binxml::Attribute attributes[] = {{"red", c.text}};
    // No entry in the table expects the fallback 9, so an attribute that was not found would show
    // up as a mismatch.
    const auto value = color_component(attributes, "red", 9);
    if (c.value) {
      ASSERT_TRUE(value.has_value()) << c.text;
      EXPECT_EQ(*value, *c.value) << c.text;
    } else {
      ASSERT_FALSE(value.has_value()) << c.text;
      EXPECT_EQ(value.error(), (Error{0, c.message})) << c.text;
    }
  }
  EXPECT_EQ(color_component({}, "red", 9), 9);
}

TEST(SurfaceMaterials, NumbersAreNotTrimmed) {
  // 1e39 is a valid double above the largest float, about 3.4e38, so it fails in the narrowing and
  // not in the parser. The name "e" is left out to reach the fallback.
  const binxml::Attribute attributes[] = {{"a", " 0.5"}, {"b", "1e39"}, {"c", "inf"}, {"d", "-0.25"}};
  EXPECT_EQ(number(attributes, "a", 0).error(), (Error{0, "invalid surface mechanics number"}));
  EXPECT_EQ(number(attributes, "b", 0).error(), (Error{0, "nonfinite surface mechanics number"}));
  EXPECT_EQ(number(attributes, "c", 0).error(), (Error{0, "nonfinite surface mechanics number"}));
  EXPECT_EQ(number(attributes, "d", 0), -0.25f);
  EXPECT_EQ(number(attributes, "e", 3), 3.0f);
  EXPECT_EQ(attr(attributes), std::nullopt);
}

// Refusals of a material's code or of an element's place carry the element index, while those
// raised by the mechanics, number and colour helpers carry 0.
TEST(SurfaceMaterials, RefusalsCarryTheElementIndex) {
  const writer::Element bad_child{"ROAD", {}, std::nullopt, {}};
  // Elements are laid out breadth first: the root is 0, its children 1, 2, ...
  const struct {
    writer::Element root;
    // With two mechanics under one material the root is 0, the material 1 and the mechanics 2 and
    // 3, so the error names 3. The code ending in \xc3\xa9 is four bytes long, so it passes the
    // length test and fails as non-ASCII.
    Error error;
  } cases[] = {
      {writer::Element{"MATERIAL", {}, std::nullopt, {}}, {0, "invalid surface material root"}},
      {materials({material("ASPH"), bad_child}), {2, "unexpected surface material child"}},
      {materials({material("ASPH"), writer::Element{"MATERIAL", {}, std::nullopt, {}}}),
       {2, "surface material code absent"}},
      {materials({material("ASPH"), material("ASPH")}), {2, "invalid or duplicate material code"}},
      {materials({material("ASP")}), {1, "invalid or duplicate material code"}},
      {materials({material("AS\xc3\xa9")}), {1, "invalid or duplicate material code"}},
      {materials({material("ASPH", {}, {mechanics({{"name", "a"}}), mechanics({{"name", "b"}})})}),
       {3, "duplicate or nested material mechanics"}},
      {materials({material("ASPH", {}, {writer::Element{"MECHANICS", {{"name", "a"}}, std::nullopt, {bad_child}}})}),
       {2, "duplicate or nested material mechanics"}},
      {materials({material("ASPH", {}, {mechanics({})})}), {0, "surface mechanics name absent"}},
      {materials({material("ASPH", {}, {mechanics({{"name", ""}})})}), {0, "invalid surface mechanics name"}},
      {materials({material("ASPH", {}, {mechanics({{"name", std::string(60, 'n')}})})}),
       {0, "invalid surface mechanics name"}},
      {materials({material("ASPH", {}, {mechanics({{"name", "n"}, {"tyreTable", "\xc3\xa9"}})})}),
       {0, "invalid tyre table name"}},
      {materials({material("ASPH", {{"friction", " 0.5"}})}), {0, "invalid surface mechanics number"}},
      {materials({material("ASPH", {{"alpha", "x"}})}), {0, "invalid physical material color"}},
      {materials({bad_child}), {1, "unexpected surface material child"}},
      {materials({writer::Element{"MUD", {}, std::nullopt, {}}}), {0, "no surface materials"}},
      {materials({}), {0, "no surface materials"}},
  };
  for (const auto& c : cases) {
    const auto list = read_tree(c.root);
    ASSERT_FALSE(list.has_value()) << c.error.message;
    EXPECT_EQ(list.error(), c.error) << c.error.message;
  }

  EXPECT_EQ(read(binxml::Document{}).error(), (Error{0, "surface root absent"}));
  // 4097 children are one over the limit. The count is refused before the children are looked at;
  // otherwise the error would be the lack of materials.
  std::vector<writer::Element> many(4097, writer::Element{"MUD", {}, std::nullopt, {}});
  EXPECT_EQ(read_tree(materials(many)).error(), (Error{0, "invalid surface material root"}));
  many.pop_back();
  // With 4096 children left, one has to be a real material, as a root with `MUD` alone is refused.
  many.back() = material("ASPH");
  const auto full = read_tree(materials(many));
  EXPECT_TRUE(full.has_value()) << full.error().text();
}

// The documents are built by hand because `binxml::read` would refuse such ranges itself.
TEST(SurfaceMaterials, ChildIndicesBeyondTheListAreRefused) {
  binxml::Document document;
  document.elements.resize(2);
  document.elements[0].name = "MATERIALS";
  // The pair is a first index and a count, so this names elements 1 and 2 of a list that ends at
  // 1. Element 1 is accepted before 2 is refused.
  document.elements[0].children = {1, 2};
  document.elements[1].name = "MATERIAL";
  document.elements[1].attributes = {{"name", "ASPH"}};
  EXPECT_EQ(read(document).error(), (Error{2, "surface material element absent"}));

  // The root's range is valid now, so the reader gets into the material and fails on its child 5.
  document.elements[0].children = {1, 1};
  document.elements[1].children = {5, 1};
  EXPECT_EQ(read(document).error(), (Error{5, "surface child absent"}));
}

TEST(SurfaceMaterials, PackedIndex) {
  // GRAV is listed twice to show that the first of its places is returned.
  const std::uint32_t codes[] = {code("ASPH"), code("GRAV"), code("GRAV")};
  EXPECT_EQ(packed_index(codes, code("GRAV")), 1u);
  EXPECT_EQ(packed_index(codes, code("ASPH")), 0u);
  EXPECT_EQ(packed_index(codes, code("SNOW")), 0u);
  EXPECT_EQ(packed_index(codes, std::nullopt), std::nullopt);
  EXPECT_EQ(packed_index({}, code("ASPH")), std::nullopt);
}

}  // namespace
}  // namespace quor_formats::surface
