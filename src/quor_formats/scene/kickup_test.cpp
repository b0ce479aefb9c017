/*
 * Runs the kick-up readers against small inputs and compares what comes back, or the exact Error,
 * with literal values. Systems, emitters and surface pairs are built as a binxml element tree,
 * written to bytes and parsed again before they reach the reader. Material records take the other
 * path: plain XML text goes straight to read_materials. Refusals found in the element tree carry
 * offset 0 here, while refusals in the text mostly carry the byte position of the tag concerned,
 * so edits to those strings move the expected offsets.
 */
#include "quor_formats/scene/kickup.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "quor_fixtures/container/binxml_writer.hpp"
#include "quor_fixtures/scene/kickup_writer.hpp"
#include "quor_formats/container/binxml.hpp"
#include "quor_formats/testing/print.hpp"

namespace quor_formats::kickup {
namespace {

namespace bx = quor_fixtures::binxml;
namespace writer = quor_fixtures::kickup;
using writer::leaf;

// The result points into the string's own storage, so the string must outlive each use of it. A
// temporary built inside the call works because it lives to the end of the full expression.
Bytes bytes_of(const std::string& text) {
  return Bytes(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
}

// Takes the tree through the writer and the binxml parser, so a test covers the stored form and
// not just the tree in memory. The bytes and the document are locals, so the returned Systems must
// not depend on them.
Result<Systems> systems(const bx::Element& root) {
  const auto bytes = bx::write(root);
  const auto document = binxml::read(bytes);
  EXPECT_TRUE(document) << document.error().text();
  return read_systems(*document);
}

// Wraps the properties in a single emitter and passes a read error on, which lets a test compare
// .error() directly. The default id is there because an emitter without one is refused. With an
// empty list at(0) throws, so the test ends there instead of reading past the list.
Result<Emitter> one_emitter(std::vector<bx::Element> properties, writer::Pairs attributes = {{"id", "7"}}) {
  auto read = systems(writer::effects({writer::emitter(std::move(attributes), std::move(properties))}));
  if (!read) return std::unexpected(read.error());
  EXPECT_EQ(read->emitters.size(), 1u);
  return read->emitters.at(0);
}

TEST(Kickup, SystemsWithTheirBirthsInEmitterOrder) {
  // Positions may be separated by spaces, tabs or line breaks. The ids are given out of order,
  // with a fraction, a negative and a tie, so that conversion and sorting both show in the result:
  // 5, -3, 2.9, 2 becomes 0, 2, 2, 5.
  const auto read = systems(writer::effects({
      writer::system("dust", {{{"emitterID", "5"}, {"relPosition", "1 2 3"}, {"relOrientation", "0 1 0"}},
                              {{"emitterID", "-3"}, {"relPosition", " 4\t5\n6 "}},
                              {{"emitterID", "2.9"}},
                              {{"emitterID", "2"}, {"relPosition", "7 8 9"}}}),
      {"System", {}, std::nullopt, {}},
  }));
  ASSERT_TRUE(read) << read.error().text();
  ASSERT_EQ(read->systems.size(), 2u);
  const System& dust = read->systems[0];
  EXPECT_EQ(dust.name, "dust");
  ASSERT_EQ(dust.births.size(), 4u);
  EXPECT_EQ(dust.births[0], (Birth{0, {4, 5, 6}, {0, 0, 0}}));  // -3 saturates to 0 and sorts first
  EXPECT_EQ(dust.births[1], (Birth{2, {0, 0, 0}, {0, 0, 0}}));  // 2.9 truncates; the sort is stable
  EXPECT_EQ(dust.births[2], (Birth{2, {7, 8, 9}, {0, 0, 0}}));
  EXPECT_EQ(dust.births[3], (Birth{5, {1, 2, 3}, {0, 1, 0}}));
  // A System element with no attributes and no births still yields an entry, equal to a default
  // one.
  EXPECT_EQ(read->systems[1], System{});

  // A vector needs exactly three numbers. Empty text counts as a vector of the wrong length, not
  // as a bad number. The system is itself the root here, so the reader also has to find one
  // without an enclosing element.
  for (const char* bad : {"1 2", "1 2 3 4", ""}) {
    EXPECT_EQ(systems(writer::system("s", {{{"relPosition", bad}}})).error(),
              (Error{0, "wrong particle vector length"}))
        << bad;
  }
  EXPECT_EQ(systems(writer::system("s", {{{"relOrientation", "1 x 3"}}})).error(),
            (Error{0, "invalid kick-up number"}));
  // Infinity is refused as a number, whereas a finite value below the range, such as the -3 above,
  // saturates.
  EXPECT_EQ(systems(writer::system("s", {{{"emitterID", "inf"}}})).error(), (Error{0, "invalid kick-up number"}));
}

TEST(Kickup, EmitterDefaultsAndIds) {
  const auto plain = one_emitter({}, {{"id", "+12"}, {"name", "smoke"}});
  ASSERT_TRUE(plain) << plain.error().text();
  // Starting from a default Emitter makes the whole-record comparison also check that the fields
  // not set here keep their defaults.
  Emitter expected;
  expected.id = 12;
  expected.name = "smoke";
  EXPECT_EQ(*plain, expected);
  // Ids are parsed more strictly than other numbers: surrounding space, trailing letters and a
  // minus sign are refused, and 4294967296 is one more than a u32 holds. Each of these gives the
  // same error as a missing id.
  for (const writer::Pairs& bad : {writer::Pairs{}, writer::Pairs{{"id", "12a"}}, writer::Pairs{{"id", "-1"}},
                                   writer::Pairs{{"id", "4294967296"}}, writer::Pairs{{"id", " 3"}}}) {
    EXPECT_EQ(one_emitter({}, bad).error(), (Error{0, "emitter without id"}));
  }
}

TEST(Kickup, EmitterProperties) {
  // The properties are applied in document order to one Emitter, so their order matters:
  // materialtexture has to follow the first material for its file name to win, and the second
  // speed has to follow the first to show what is reset and what is kept.
  const auto e = one_emitter({
      leaf("model", {{"particleType", "billboard"}}),
      leaf("material", {{"textureName", "dirt.dds"}}),
      leaf("materialtexture",
           {{"filename", "dirt_atlas.dds"}, {"numFrames", "4.7"}, {"widthInBlocks", "2"}, {"heightInBlocks", "-2"}}),
      leaf("material", {}),  // without textureName: the texture stays
      leaf("properties", {{"frequencies", "1 3"}}),
      leaf("colour", {{"start", "0.5 0.25 0"}}),
      leaf("life", {{"life", "2"}, {"variance", "0.5"}}),
      leaf("spin", {{"initialRotation", "90"}, {"variance", "10"}}),
      leaf("spawn", {{"rate", "30"}}),
      leaf("speed", {{"speed", "5"},
                     {"variation", "1"},
                     {"divergence", "0.2"},
                     {"inheritemitter", "true"},
                     {"inheritamount", "0.75"}}),
      leaf("speed", {{"speed", "6"}, {"inheritemitter", "True"}, {"inheritamount", "0.1"}}),
      leaf("scale", {{"growthPercentage", "150"}}),
      leaf("alpha", {{"start", "0"}, {"middle", "0.8"}, {"inTime", "0.1"}}),
      leaf("agescale", {{"initialWidth", "0.2"}, {"finalWidth", "1.5"}, {"scaleType", "quadraticDecelerate"}}),
      leaf("physics", {{"collisiondetection", "true"}, {"bounce", "0.3"}}),
      {"forces", {}, std::nullopt, {leaf("force", {{"type", "gravity"}, {"influence", "9.8"}})}},
      leaf("force", {{"type", "drag"}, {"influence", "0.4"}, {"rangeX", "12"}}),
      leaf("force", {{"type", "wind"}, {"influence", "100"}}),
  });
  ASSERT_TRUE(e) << e.error().text();
  EXPECT_EQ(e->particle_type, "billboard");
  EXPECT_EQ(e->texture, "dirt_atlas.dds");
  // Block and frame counts are written as decimals and truncated: 4.7 gives 4. A negative count
  // saturates, so the height of -2 gives 0.
  EXPECT_EQ(e->frames, 4u);
  EXPECT_EQ(e->width_in_blocks, 2u);
  EXPECT_EQ(e->height_in_blocks, 0u);
  // Frequencies are divided by their sum: 1 and 3 add up to 4, giving 1/4 and 3/4.
  EXPECT_EQ(e->frame_weights, (std::vector<float>{0.25f, 0.75f}));
  EXPECT_EQ(e->colour_start, (Vec3{0.5f, 0.25f, 0}));
  // The colour element has no end attribute, so the end comes out as all ones; alpha_end below is
  // 1 in the same way.
  EXPECT_EQ(e->colour_end, (Vec3{1, 1, 1}));
  EXPECT_EQ(e->life, 2.0f);
  EXPECT_EQ(e->life_variance, 0.5f);
  EXPECT_EQ(e->initial_rotation, 90.0f);
  EXPECT_EQ(e->spawn_rate, 30.0f);
  // The second "speed" resets what it lacks, but keeps the inherit amount: its flag is not "true".
  EXPECT_EQ(e->speed, 6.0f);
  EXPECT_EQ(e->speed_variation, 0.0f);
  EXPECT_EQ(e->divergence, 0.0f);
  EXPECT_EQ(e->inherit_amount, 0.75f);
  EXPECT_EQ(e->growth, 150.0f);
  EXPECT_EQ(e->alpha_start, 0.0f);
  EXPECT_EQ(e->alpha_middle, 0.8f);
  EXPECT_EQ(e->alpha_end, 1.0f);
  EXPECT_EQ(e->alpha_in_time, 0.1f);
  EXPECT_EQ(e->initial_width, 0.2f);
  EXPECT_EQ(e->final_width, 1.5f);
  EXPECT_EQ(e->scale_variance, 1.0f);
  EXPECT_EQ(e->scale_type, ScaleType::quadratic_decelerate);
  EXPECT_TRUE(e->collision_detection);
  EXPECT_EQ(e->bounce, 0.3f);
  EXPECT_EQ(e->gravity_influence, 9.8f);  // nested deeper still counts
  // The wind force comes last with an influence of 100. Gravity staying at 9.8 and drag at 0.4
  // shows that a force of another type changes neither.
  EXPECT_EQ(e->drag_influence, 0.4f);
  EXPECT_EQ(e->drag_range, 12.0f);

  // A later element replaces an earlier one.
  const auto twice = one_emitter({leaf("life", {{"life", "2"}, {"variance", "1"}}), leaf("life", {{"life", "3"}})});
  // The second life element has no variance, and the result is 0, not the 1 of the first element:
  // attributes that are missing fall back instead of being merged.
  EXPECT_EQ(twice->life, 3.0f);
  EXPECT_EQ(twice->life_variance, 0.0f);

  EXPECT_EQ(one_emitter({leaf("spawn", {{"rate", "fast"}})}).error(), (Error{0, "invalid kick-up number"}));
  EXPECT_EQ(one_emitter({leaf("colour", {{"end", "1 1"}})}).error(), (Error{0, "wrong particle vector length"}));
}

TEST(Kickup, FrameWeights) {
  // The sum is 8, so the weights are 2/8, 2/8 and 4/8. These are exact in binary floating point,
  // which is why plain equality is enough.
  EXPECT_EQ(one_emitter({leaf("properties", {{"frequencies", "2 2 4"}})})->frame_weights,
            (std::vector<float>{0.25f, 0.25f, 0.5f}));
  // It is the sum that is checked, since the weights are divided by it. Empty and blank text hold
  // no numbers and so sum to zero, and 1 with -1 cancels out although neither is zero.
  for (const char* zero : {"0 0", "", " ", "1 -1"}) {
    EXPECT_EQ(one_emitter({leaf("properties", {{"frequencies", zero}})}).error(),
              (Error{0, "emitter frame weights sum to zero"}))
        << zero;
  }
  EXPECT_EQ(one_emitter({leaf("properties", {{"frequencies", "1 x"}})}).error(), (Error{0, "invalid kick-up number"}));
  EXPECT_EQ(one_emitter({leaf("properties", {})})->frame_weights, (std::vector<float>{1.0f}));  // unchanged
}

TEST(Kickup, ScaleTypes) {
  EXPECT_EQ(scale_type("linear"), ScaleType::linear);
  EXPECT_EQ(scale_type("cubicAccelerate"), ScaleType::cubic_accelerate);
  EXPECT_EQ(scale_type("cubicDecelerate"), ScaleType::cubic_decelerate);
  EXPECT_EQ(scale_type("quadraticAccelerate"), ScaleType::quadratic_accelerate);
  EXPECT_EQ(scale_type("quadraticDecelerate"), ScaleType::quadratic_decelerate);
  // Names match by exact case, and an unknown or empty name maps to none without an error.
  EXPECT_EQ(scale_type("Linear"), ScaleType::none);
  EXPECT_EQ(scale_type(""), ScaleType::none);
}

TEST(Kickup, Numbers) {
  // The second argument is the offset that an error reports; it has no effect on a number that
  // parses. Blanks around the number are allowed.
  EXPECT_EQ(number(" 1.5\t", 9), 1.5f);
  EXPECT_EQ(number("-2e3", 9), -2000.0f);
  // The whole text must form one finite float: a suffix or a decimal comma is refused, and 1e39 is
  // refused because it lies beyond the largest float, about 3.4e38.
  for (const char* bad : {"", "1.5f", "nan", "-inf", "1e39", "1,5"}) {
    EXPECT_EQ(number(bad, 9).error(), (Error{9, "invalid kick-up number"})) << bad;
  }
}

// Two materials, byte for byte as the game writes them.
const std::string hand_written =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<PARTICLEMATERIALS>\n"
    "  <!-- loose surfaces -->\n"
    "  <PARTICLE name=\"gravel\">\n"
    "    <kickup>\n"
    "      <dry>\n"
    "        <effect name=\"gravel_fx\" AIName=\"gravel_ai\"/>\n"
    "        <multipliers high=\"2\" medium=\"1.5\" low=\"1\" static=\"0.5\" rate=\"3\" speed=\" 4 \"/>\n"
    "        <special tyreslip=\"0.25\"/>\n"
    "      </dry>\n"
    "      <wet><effect name=\"wet_fx\"/></wet>\n"
    "    </kickup>\n"
    "  </PARTICLE>\n"
    "  <PARTICLE name='grass'>\n"
    "    <kickup><effect name=\"not_dry\"/><dry><effect/></dry></kickup>\n"
    "  </PARTICLE>\n"
    "</PARTICLEMATERIALS>\n";

TEST(Kickup, ReadsTheHandWrittenMaterials) {
  const auto materials = read_materials(bytes_of(hand_written));
  ASSERT_TRUE(materials) << materials.error().text();
  ASSERT_EQ(materials->size(), 2u);
  // The values come from the dry block only; the wet effect leaves no trace. The speed of 4 was
  // written with blanks around it.
  EXPECT_EQ((*materials)[0], (Kickup{"gravel", "gravel_fx", "gravel_ai", 2, 1.5f, 1, 0.5f, 3, 4, 0.25f}));
  // The effect directly under kickup is skipped because it is not inside dry. The bare effect
  // inside dry still makes a record, with the name "none", no AI name, zero multipliers and a rate
  // and speed of 1.
  EXPECT_EQ((*materials)[1], (Kickup{"grass", "none", std::nullopt, 0, 0, 0, 0, 1, 1, 0}));

  // The writer's form reads the same.
  const std::string written = writer::materials({
      writer::particle(
          "gravel", {{"name", "gravel_fx"}, {"AIName", "gravel_ai"}},
          {{"high", "2"}, {"medium", "1.5"}, {"low", "1"}, {"static", "0.5"}, {"rate", "3"}, {"speed", "4"}},
          {{"tyreslip", "0.25"}}),
      writer::particle("grass", {}),
  });
  EXPECT_EQ(read_materials(bytes_of(written)).value(), *materials);
}

TEST(Kickup, MaterialRecords) {
  // The wrapper puts three bytes in front of the body, so an offset within the body is reported 3
  // higher.
  const auto read = [](const std::string& body) { return read_materials(bytes_of("<M>" + body + "</M>")); };
  const std::string dry = "<kickup><dry><effect name='a'/><effect name='b'/></dry></kickup>";
  const auto second = read("<PARTICLE name='p'>" + dry + "</PARTICLE>");
  ASSERT_TRUE(second) << second.error().text();
  ASSERT_EQ(second->size(), 1u);
  EXPECT_EQ((*second)[0].effect, "b");  // two effects in one PARTICLE: the second stays

  // Multipliers before any effect, and values taken raw.
  const auto raw = read(
      "<PARTICLE name='a&amp;b'><kickup><dry><multipliers high='9'/><effect name='&lt;'/>"
      "</dry></kickup></PARTICLE>");
  ASSERT_TRUE(raw) << raw.error().text();
  // The multipliers came before the effect, so their 9 is lost and high stays 0. Entities are kept
  // as written, not decoded.
  EXPECT_EQ((*raw)[0], (Kickup{"a&amp;b", "&lt;", std::nullopt, 0, 0, 0, 0, 1, 1, 0}));

  // An unfinished record is dropped; a PARTICLE left open at the end is not an error.
  EXPECT_TRUE(read_materials(bytes_of("<M><PARTICLE name='p'><kickup><dry><effect/>")).value().empty());

  const std::string unnamed = "<M><PARTICLE><kickup><dry><effect/></dry></kickup></PARTICLE></M>";
  // The missing name is reported at the effect tag, not at the PARTICLE tag that lacks it.
  EXPECT_EQ(read_materials(bytes_of(unnamed)).error(),
            (Error{unnamed.find("<effect"), "kick-up outside a named PARTICLE"}));
  const std::string slip = "<PARTICLE name='p'><kickup><dry><effect/><special tyreslip='x'/></dry></kickup></PARTICLE>";
  EXPECT_EQ(read(slip).error(), (Error{3 + slip.find("<special"), "invalid kick-up number"}));
  // A bad attribute is reported at the start of its tag, here byte 3, whether it is unquoted,
  // repeated or, with the byte 0xff, not UTF-8.
  EXPECT_EQ(read("<PARTICLE name=p>").error(), (Error{3, "malformed particle materials attribute"}));
  EXPECT_EQ(read("<PARTICLE name='a' name='b'>").error(), (Error{3, "malformed particle materials attribute"}));
  EXPECT_EQ(read("<PARTICLE name='\xff'>").error(), (Error{3, "non-UTF-8 particle materials attribute"}));
  // The closing tag matches no open kickup. It starts at 3 + 19 = 22, after the wrapper and the 19
  // bytes of the PARTICLE tag.
  EXPECT_EQ(read("<PARTICLE name='p'></kickup>").error(), (Error{22, "malformed particle materials XML"}));
  EXPECT_EQ(read_materials(bytes_of("<M>\n  <PARTICLE")).error(), (Error{6, "malformed particle materials XML"}));
  // One byte over the limit is refused for its size at offset 0, whatever the bytes are.
  EXPECT_EQ(read_materials(std::vector<std::uint8_t>(max_material_bytes + 1, ' ')).error(),
            (Error{0, "particle materials exceed bound"}));
}

TEST(Kickup, AtMost4096Materials) {
  std::string text = "<M>";
  for (std::size_t k = 0; k < max_materials; ++k) {
    text += "<PARTICLE name='p" + std::to_string(k) + "'><kickup><dry><effect/></dry></kickup></PARTICLE>";
  }
  // Exactly max_materials records are accepted; the next line adds the one that is too many.
  EXPECT_EQ(read_materials(bytes_of(text + "</M>")).value().size(), max_materials);
  text += "<PARTICLE name='last'><kickup><dry><effect/></dry></kickup></PARTICLE>";
  // Refused at the next tag when one follows, and at the end of input when none does.
  const std::string next = text + "<tail/></M>";
  // Both inputs report text.size(): in the first that is where the tail tag starts, in the second
  // it is the end of the input.
  EXPECT_EQ(read_materials(bytes_of(next)).error(), (Error{text.size(), "too many kick-up materials"}));
  EXPECT_EQ(read_materials(bytes_of(text)).error(), (Error{text.size(), "too many kick-up materials"}));
}

TEST(Kickup, SurfaceParticles) {
  // Each material tries one rule: GRASS has five characters and yields no pair, MUD_ has a
  // PARTICLE without a name, and SAND has its PARTICLE one level too deep. ICE_ has two named ones
  // after another element, and the first of them is taken.
  bx::Element root = writer::surface_materials({{"ASPH", "dust"}, {"GRASS", "leaves"}, {"GRAS", "clippings"}});
  root.children.push_back({"MATERIAL", {{"name", "MUD_"}}, std::nullopt, {leaf("PARTICLE", {})}});
  root.children.push_back({"MATERIAL",
                           {{"name", "SAND"}},
                           std::nullopt,
                           {{"group", {}, std::nullopt, {leaf("PARTICLE", {{"name", "deep"}})}}}});
  root.children.push_back(
      {"MATERIAL",
       {{"name", "ICE_"}},
       std::nullopt,
       {leaf("sound", {}), leaf("PARTICLE", {{"name", "frost"}}), leaf("PARTICLE", {{"name", "x"}})}});
  const auto bytes = bx::write(root);
  const auto document = binxml::read(bytes);
  ASSERT_TRUE(document);
  const auto pairs = surface_particles(*document);
  // Builds the four-byte code without a terminator; the argument must have at least four
  // characters.
  const auto code = [](const char* c) {
    return std::array<std::uint8_t, 4>{std::uint8_t(c[0]), std::uint8_t(c[1]), std::uint8_t(c[2]), std::uint8_t(c[3])};
  };
  EXPECT_EQ(pairs, (std::vector<SurfaceParticle>{
                       {code("ASPH"), "dust"}, {code("GRAS"), "clippings"}, {code("ICE_"), "frost"}}));
}

}  // namespace
}  // namespace quor_formats::kickup
