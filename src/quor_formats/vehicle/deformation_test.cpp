/*
 * Checks the body-deformation readers by building small inputs in memory, running them through the
 * real container parsers and comparing stored words, bounds or exact error texts. Damage documents
 * go from an element tree through Written into settings or consumer_settings, while car models go
 * from bundles through bounds_of into player_lod1_bounds. Failing cases are compared through
 * message, which turns success into the word "accepted", so one table can mix good and bad inputs.
 * Where the writers cannot produce a broken input, or might share a mistake with the reader, the
 * document, tree or payload bytes are put together by hand.
 */
#include "quor_formats/vehicle/deformation.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <string>

#include "quor_fixtures/container/binxml_writer.hpp"
#include "quor_fixtures/vehicle/car_model.hpp"
#include "quor_formats/container/binxml.hpp"
#include "quor_formats/container/pssg.hpp"
#include "quor_formats/render/scene.hpp"

namespace quor_formats::deformation {
namespace {

namespace writer = quor_fixtures::binxml;
namespace model = quor_fixtures::car_model;
using Attributes = std::vector<std::pair<std::string, std::string>>;

// A serialised damage document together with its parsed form. Members are initialised in
// declaration order, so bytes has to stay above document, which is read from it. Keeping the bytes
// in the same object also means they live as long as the document does. A fixture that does not
// parse fails at value() and never reaches the reader under test.
struct Written {
  std::vector<std::uint8_t> bytes;
  binxml::Document document;
  explicit Written(const writer::Element& root) : bytes(writer::write(root)), document(binxml::read(bytes).value()) {}
};

// With no arguments this is a BOX without attributes, the input that makes the reader take each of
// its defaults.
writer::Element box(Attributes attributes = {}) { return {"BOX", std::move(attributes), std::nullopt, {}}; }

// Builds the smallest accepted shape: DAMAGE, then FEMS, then the strength_main geometry with the
// given boxes. `more` supplies further children of the root, which follow FEMS.
writer::Element damage(Attributes fems, std::vector<writer::Element> boxes, std::vector<writer::Element> more = {}) {
  writer::Element strength{"GEOMETRY", {{"id", "strength_main"}}, std::nullopt, std::move(boxes)};
  // The geometry with id "other" comes first, so a reader that took the first GEOMETRY instead of
  // matching the id would find no boxes.
  writer::Element f{"FEMS", std::move(fems), std::nullopt, {writer::Element{"GEOMETRY", {{"id", "other"}}, std::nullopt, {}},
                                                            strength}};
  more.insert(more.begin(), f);
  return {"DAMAGE", {}, std::nullopt, std::move(more)};
}

// The temporary Written lives until the end of the full expression, so the document is valid
// throughout the call. The returned Settings holds its words in its own array and does not depend
// on it afterwards.
std::expected<Settings, Error> read_settings(const writer::Element& root) { return settings(Written(root).document); }

// Reduces a result to one comparable string. Only the message is kept, so a test that also cares
// about the error position has to compare the whole Error.
std::string message(const auto& result) { return result ? std::string("accepted") : std::string(result.error().message); }

TEST(DeformationSettings, ABoxWithoutAttributesTakesTheDefaults) {
  const auto block = read_settings(damage({}, {box()}));
  ASSERT_TRUE(block) << block.error().text();
  EXPECT_EQ(block->box_count(), 1u);
  // The default transform is the identity: of the indices 0 to 15, the multiples of 5 (0, 5, 10,
  // 15) are the diagonal.
  for (std::size_t i = 0; i < 16; ++i) EXPECT_EQ(block->value(i), (i % 5 == 0) ? 1.0f : 0.0f) << i;
  EXPECT_EQ(block->value(16), 0.1f);
  EXPECT_EQ(block->value(17), 0.1f);
  EXPECT_EQ(block->value(18), 0.1f);
  // Compared as raw bits, which is stricter than a float comparison: a negative zero would pass as
  // 0.0f but not here.
  EXPECT_EQ(block->words[19], 0u);
  EXPECT_EQ(block->value(20), 0.1f);
  EXPECT_EQ(block->value(21), 1.0f);
  EXPECT_EQ(block->value(22), 1.0f);
  EXPECT_EQ(block->value(23), 1.0f);
  // Covers the rest of slot 0 (words 24 to 31) and the 31 slots after it, and stops just before
  // the box count in word 1024.
  for (std::size_t i = 24; i < 1024; ++i) EXPECT_EQ(block->words[i], 0u) << i;
}

TEST(DeformationSettings, GlobalDefaultsAndTheNormalMapReciprocal) {
  const auto block = read_settings(damage({}, {}));
  ASSERT_TRUE(block) << block.error().text();
  EXPECT_EQ(block->box_count(), 0u);
  // ASSERT stops at the first nonzero word, where EXPECT could report up to 1024 failures.
  for (std::size_t i = 0; i < 1024; ++i) ASSERT_EQ(block->words[i], 0u);
  for (std::size_t i = 1025; i < 1029; ++i) EXPECT_EQ(block->words[i], 0u);
  // Word 1034 is the reciprocal of the normal-map span, word 1035 minus word 1033. With the
  // defaults that is 1 / (0.05 - 0), about 20.
  const std::vector<std::pair<std::size_t, float>> expected = {
      {1029, 1.0f}, {1030, 1.0f}, {1031, 0.45f}, {1032, 0.45f}, {1033, 0.0f}, {1034, 1.0f / 0.05f},
      {1035, 0.05f}, {1036, 1.0f}, {1037, 0.95f}, {1038, 0.15f}, {1039, 1.0f}, {1040, 0.5f},
      {1041, 0.0f}, {1042, 0.2f}, {1043, 0.8f}, {1044, 0.0f}};
  for (const auto& [word, value] : expected) EXPECT_EQ(block->value(word), value) << word;
}

TEST(DeformationSettings, BoxValuesAreStoredInTheirSlots) {
  // The transform mixes single spaces, double spaces and a tab, so runs of white space have to
  // count as one separator. The first box is plain, which puts the valued one in slot 1.
  const auto block = read_settings(damage(
      {}, {box(), box({{"transform", "1 0 0 0  0 1 0 0\t0 0 1 0 0.5 -2 3 1"}, {"size", "0.5 1 100"},
                       {"crush", "-100"}, {"crY", "2"}, {"crZ", "3"}, {"damage", "4"}})}));
  ASSERT_TRUE(block) << block.error().text();
  EXPECT_EQ(block->box_count(), 2u);
  // Slot 1 starts at word 32, so its transform elements 12 to 14, the translation, are words 44 to
  // 46.
  EXPECT_EQ(block->value(32 + 12), 0.5f);
  EXPECT_EQ(block->value(32 + 13), -2.0f);
  EXPECT_EQ(block->value(32 + 14), 3.0f);
  // The size takes words 16 to 18 of a slot; its third component, 100, is also the largest size
  // accepted.
  EXPECT_EQ(block->value(32 + 18), 100.0f);
  // The weights begin at word 20 with crush and end at word 23 with damage. Word 19 between size
  // and weights is not one of them.
  EXPECT_EQ(block->value(32 + 20), -100.0f);
  EXPECT_EQ(block->value(32 + 23), 4.0f);
}

TEST(DeformationSettings, StrengthBoxLimitAndBoxChecks) {
  // 32 boxes fill the block exactly. A 33rd would land on word 1024, the box count, so it has to
  // be refused before it is stored.
  EXPECT_TRUE(read_settings(damage({}, std::vector<writer::Element>(32, box()))));
  EXPECT_EQ(message(read_settings(damage({}, std::vector<writer::Element>(33, box())))),
            "unsupported strength box count or type");
  // A child of another type is refused, not skipped, even beside a valid box.
  EXPECT_EQ(message(read_settings(damage({}, {box(), writer::Element{"CUBE", {}, std::nullopt, {}}}))),
            "unsupported strength box count or type");

  // Each case breaks one rule of a single box. Elements 3 and 15 of the transform must keep their
  // affine values 0 and 1; a size must be above 0 and at most 100; a weight may reach 100 in
  // magnitude. Text that is no number is "invalid", while 1e5 and nan do parse and are
  // "unsupported" for their value. The last case sits on the limits and passes.
  const std::vector<std::pair<Attributes, std::string>> cases = {
      {{{"transform", "1 0 0 0.5 0 1 0 0 0 0 1 0 0 0 0 1"}}, "unsupported strength box transform or size"},
      {{{"transform", "1 0 0 0 0 1 0 0 0 0 1 0 0 0 0 2"}}, "unsupported strength box transform or size"},
      {{{"transform", "1 0 0 0 0 1 0 0 0 0 1 0 0 0 0"}}, "invalid deformation vector length"},
      {{{"size", "1 1 100.5"}}, "unsupported strength box transform or size"},
      {{{"size", "1 0 1"}}, "unsupported strength box transform or size"},
      {{{"size", "1 1"}}, "invalid deformation vector length"},
      {{{"size", "1 1 1 1"}}, "invalid deformation vector length"},
      {{{"size", "1 x 1"}}, "invalid deformation number"},
      {{{"crush", "100.5"}}, "unsupported strength weight"},
      {{{"damage", "-101"}}, "unsupported strength weight"},
      {{{"crY", "1e5"}}, "unsupported deformation number"},
      {{{"crZ", "abc"}}, "invalid deformation number"},
      {{{"crZ", "nan"}}, "unsupported deformation number"},
      {{{"size", "1 1 100"}, {"crush", "100"}}, "accepted"},
  };
  for (const auto& [attributes, expected] : cases) {
    // The label is the name of the first attribute, so each case needs at least one: front() on an
    // empty list is undefined.
    EXPECT_EQ(message(read_settings(damage({}, {box(attributes)}))), expected) << attributes.front().first;
  }
}

TEST(DeformationSettings, EditorFlagGatesTheDamageMultipleAndCompression) {
  // Without the editor flag, both values are ignored and words 1029 and 1030 keep their default of
  // 1.
  const auto off = read_settings(damage({{"m_damage_multiple", "2"}, {"max_compression_factor", "3"}}, {}));
  ASSERT_TRUE(off);
  EXPECT_EQ(off->value(1030), 1.0f);
  EXPECT_EQ(off->value(1029), 1.0f);
  // 0.49 still counts as off, so the flag is not simply tested for being nonzero.
  const auto low = read_settings(
      damage({{"m_damage_multiple", "2"}, {"m_enableEditorExtraParameters", "0.49"}}, {}));
  ASSERT_TRUE(low);
  EXPECT_EQ(low->value(1030), 1.0f);
  const auto on = read_settings(
      damage({{"m_damage_multiple", "2"}, {"max_compression_factor", "3"}, {"m_enableEditorExtraParameters", "1"}}, {}));
  ASSERT_TRUE(on);
  EXPECT_EQ(on->value(1030), 2.0f);
  EXPECT_EQ(on->value(1029), 3.0f);
}

TEST(DeformationSettings, FactorsWingPushOutAndNormalMapSpan) {
  const auto block = read_settings(damage({{"m_wing_pushout_multiple", "3"}, {"m_normalMapDistance", "0.25"},
                                           {"m_normalMapDistanceStart", "0.05"}, {"m_wheel_burst_dist_r", "-0.5"},
                                           {"m_deformation_multiple_very_slow", "0.3"}},
                                          {}));
  ASSERT_TRUE(block) << block.error().text();
  // The word holds half the attribute: 3 gives 1.5, in line with the default of 0.5 in the same
  // word.
  EXPECT_EQ(block->value(1040), 1.5f);
  EXPECT_EQ(block->value(1035), 0.25f);
  EXPECT_EQ(block->value(1033), 0.05f);
  // Written as the same f32 subtraction instead of the literal 5, because 0.25f - 0.05f need not
  // be exactly 0.2 and the comparison is exact.
  EXPECT_EQ(block->value(1034), 1.0f / (0.25f - 0.05f));
  EXPECT_EQ(block->value(1032), -0.5f);
  EXPECT_EQ(block->value(1044), 0.3f);

  // The full distance overrides the plain one, which is its default.
  const auto full = read_settings(damage({{"m_normalMapDistance", "0.25"}, {"m_normalMapDistanceFull", "0.5"}}, {}));
  ASSERT_TRUE(full);
  EXPECT_EQ(full->value(1035), 0.5f);

  // Start and full distance are equal, so the span is zero and has no reciprocal. The next case
  // has a negative span, 0.5 - 0.6, and is refused with the same message.
  EXPECT_EQ(message(read_settings(damage({{"m_normalMapDistanceStart", "0.5"}, {"m_normalMapDistanceFull", "0.5"}}, {}))),
            "invalid normal-map distance span");
  EXPECT_EQ(message(read_settings(damage({{"m_normalMapDistanceStart", "0.6"}, {"m_normalMapDistanceFull", "0.5"}}, {}))),
            "invalid normal-map distance span");
  // Positive but so small that its reciprocal is no finite f32.
  EXPECT_EQ(message(read_settings(damage({{"m_normalMapDistanceStart", "0"}, {"m_normalMapDistance", "1e-39"}}, {}))),
            "invalid normal-map distance span");
  // The magnitude limit of 10000 is inclusive: 10000.5 fails and -10000 below passes.
  EXPECT_EQ(message(read_settings(damage({{"m_scratchMapVelScale", "10000.5"}}, {}))), "unsupported deformation number");
  EXPECT_EQ(message(read_settings(damage({{"m_scratchMapVelScale", "-10000"}}, {}))), "accepted");
  // A comma is not taken as a decimal point, and the text is not cut short to 1.
  EXPECT_EQ(message(read_settings(damage({{"m_scratchMapVelScale", "1,5"}}, {}))), "invalid deformation number");
}

TEST(DeformationSettings, DocumentStructureIsChecked) {
  // A complete FEMS that is accepted on its own, so each failure below comes from where or how
  // often it appears.
  const writer::Element fems{"FEMS", {}, std::nullopt, {writer::Element{"GEOMETRY", {{"id", "strength_main"}}, std::nullopt, {}}}};
  const writer::Element other{"OTHER", {}, std::nullopt, {fems}};
  // FEMS must be a direct child of the root and the only one in the document. The pair of fems and
  // other fails although just one of the two is direct, so the nested FEMS counts too. The
  // strength geometry likewise has to occur exactly once.
  const std::vector<std::pair<writer::Element, std::string>> cases = {
      {{"NED", {}, std::nullopt, {fems}}, "unsupported deformation root"},
      {{"DAMAGE", {}, std::nullopt, {}}, "expected one direct FEMS element"},
      {{"DAMAGE", {}, std::nullopt, {other}}, "expected one direct FEMS element"},
      {{"DAMAGE", {}, std::nullopt, {fems, fems}}, "expected one direct FEMS element"},
      {{"DAMAGE", {}, std::nullopt, {fems, other}}, "expected one direct FEMS element"},
      {{"DAMAGE", {}, std::nullopt, {writer::Element{"FEMS", {}, std::nullopt, {}}}}, "expected one strength_main geometry"},
      {{"DAMAGE", {}, std::nullopt,
        {writer::Element{"FEMS", {}, std::nullopt, {fems.children[0], fems.children[0]}}}},
       "expected one strength_main geometry"},
      {{"DAMAGE", {}, std::nullopt, {fems}}, "accepted"},
  };
  for (const auto& [root, expected] : cases) EXPECT_EQ(message(read_settings(root)), expected) << expected;
  // A document without elements has no root to look at and must give an error, not an access to
  // element 0.
  EXPECT_EQ(message(settings(binxml::Document{})), "unsupported deformation root");
}

// Documents built by hand for what the file reader never hands out.
binxml::Document hand_document() {
  // The elements form a chain, DAMAGE, FEMS, GEOMETRY, BOX, at indices 0 to 3. A children value is
  // the first index and a count, so {1, 1} means element 1 alone.
  binxml::Document d;
  d.elements.resize(4);
  d.elements[0].name = "DAMAGE";
  d.elements[0].children = {1, 1};
  d.elements[1].name = "FEMS";
  d.elements[1].parent = 0;
  d.elements[1].children = {2, 1};
  d.elements[2].name = "GEOMETRY";
  d.elements[2].parent = 1;
  d.elements[2].attributes = {{"id", "strength_main"}};
  d.elements[2].children = {3, 1};
  d.elements[3].name = "BOX";
  d.elements[3].parent = 2;
  return d;
}

TEST(DeformationSettings, DuplicateAttributesAndBrokenRanges) {
  // The unchanged document passes, which ties each failure below to the one edit made to its copy.
  EXPECT_EQ(message(settings(hand_document())), "accepted");
  auto twice_id = hand_document();
  // A repeated attribute is refused even when both values agree.
  twice_id.elements[2].attributes.push_back({"id", "strength_main"});
  EXPECT_EQ(message(settings(twice_id)), "duplicate deformation attribute");
  auto twice_size = hand_document();
  twice_size.elements[3].attributes = {{"size", "1 1 1"}, {"size", "1 1 1"}};
  EXPECT_EQ(message(settings(twice_size)), "duplicate deformation attribute");
  auto outside = hand_document();
  // The range {3, 2} covers elements 3 and 4, but the document ends at element 3.
  outside.elements[2].children = {3, 2};
  EXPECT_EQ(message(settings(outside)), "strength child range outside document");
  auto wrapped = hand_document();
  // The largest std::size_t plus 2 wraps round to 1, which is inside the document. A check that
  // only compares first + count with the element count would let this range through.
  wrapped.elements[2].children = {std::size_t(-1), 2};
  EXPECT_EQ(message(settings(wrapped)), "strength child range outside document");
}

TEST(DeformationSettings, ScalarAndArrayHelpers) {
  // Three spacing cases: ASCII spaces round a single number, a clean number, and a size framed by
  // the Unicode spaces U+00A0 and U+2003.
  const std::vector<binxml::Attribute> attributes = {{"a", " 2.5 "}, {"b", "2.5"}, {"size", "\u00a01 2 3\u2003"}};
  // A scalar is not trimmed, so surrounding spaces make it invalid. The array below splits at
  // white space first and therefore accepts its spaces.
  EXPECT_EQ(message(scalar(attributes, "a", 0.0f)), "invalid deformation number");
  EXPECT_EQ(scalar(attributes, "b", 0.0f).value(), 2.5f);
  EXPECT_EQ(scalar(attributes, "c", 7.0f).value(), 7.0f);
  const auto size = array<3>(attributes, {9, 9, 9});
  ASSERT_TRUE(size);
  EXPECT_EQ(*size, (std::array<float, 3>{1, 2, 3}));
  // There is no "transform" attribute in the list, so the fallback comes back unchanged.
  EXPECT_EQ(array<16>(attributes, model::identity).value(), model::identity);
}

// Gives a DAMAGE root with exactly these children. Unlike damage(), it adds no FEMS, which lets a
// case leave it out.
writer::Element consumer(std::vector<writer::Element> children) { return {"DAMAGE", {}, std::nullopt, std::move(children)}; }

TEST(DeformationConsumerSettings, DefaultsValuesAndStructure) {
  const writer::Element fems{"FEMS", {}, std::nullopt, {}};
  const auto defaults = consumer_settings(Written(consumer({fems})).document);
  ASSERT_TRUE(defaults);
  EXPECT_EQ(*defaults, (ConsumerSettings{0.1f, 0.25f, 0.8f}));

  const writer::Element valued{"FEMS", {{"m_wheel_deformation_amount", "0.5"}, {"m_wheel_movement_level", "0.6"}}, std::nullopt, {}};
  const writer::Element parts{"PARTS", {{"m_smashLightCluster", "0.7"}}, std::nullopt, {}};
  // PARTS stands before FEMS here, so the reader may not depend on their order.
  const auto values = consumer_settings(Written(consumer({parts, valued})).document);
  ASSERT_TRUE(values);
  EXPECT_EQ(*values, (ConsumerSettings{0.7f, 0.5f, 0.6f}));
  // A PARTS element without the attribute acts like a missing one: the default 0.1 stays.
  const auto plain_parts = consumer_settings(Written(consumer({fems, writer::Element{"PARTS", {}, std::nullopt, {}}})).document);
  EXPECT_EQ(plain_parts.value().smash_light_cluster, 0.1f);

  const writer::Element nested{"X", {}, std::nullopt, {parts}};
  // This reader is strict about the elements it meets: a FEMS or PARTS may appear once and an
  // unknown X fails. Where FEMS is nested inside X, the error is about the unsupported element,
  // not a missing FEMS.
  const std::vector<std::pair<writer::Element, std::string>> cases = {
      {{"NED", {}, std::nullopt, {fems}}, "unsupported deformation consumer root"},
      {consumer({}), "missing deformation consumer FEMS"},
      {consumer({writer::Element{"X", {}, std::nullopt, {fems}}}), "unsupported deformation consumer element"},
      {consumer({fems, fems}), "unsupported deformation consumer element"},
      {consumer({fems, parts, parts}), "unsupported deformation consumer element"},
      {consumer({fems, nested}), "unsupported deformation consumer element"},
      {consumer({writer::Element{"FEMS", {{"m_wheel_movement_level", "x"}}, std::nullopt, {}}}), "invalid deformation number"},
  };
  for (const auto& [root, expected] : cases) {
    EXPECT_EQ(message(consumer_settings(Written(root).document)), expected) << expected;
  }
}

// Writes the bundles below a node with the `parent` matrix, reads the tree back and measures it. A
// tree that fails to read passes its own error on, so message shows it. Bytes and tree stay alive
// until the bounds, which are plain values, have been computed.
std::expected<Lod1Bounds, Error> bounds_of(const std::vector<model::Bundle>& bundles,
                                           const model::Matrix& parent = model::identity) {
  const auto bytes = model::write(bundles, parent);
  const auto tree = pssg::read_tree(bytes);
  if (!tree) return std::unexpected(tree.error());
  return player_lod1_bounds(*tree);
}

TEST(PlayerLod1Bounds, CountsAndTransformedBounds) {
  // The box moves by (1, 2, 3) and then spans x 0.5 to 1.5, y 2 to 3 and z 2 to 4.
  model::Joint moved{"wheel_fl", model::translation(1, 2, 3), std::array<float, 6>{-0.5f, 0, -1, 0.5f, 1, 1}, {}};
  model::Matrix turn = model::identity;  // a quarter turn about z: x goes to y
  turn[0] = 0;
  turn[1] = 1;
  turn[4] = -1;
  turn[5] = 0;
  // After the quarter turn y goes to -x, so the box (0, 0, 0) to (2, 1, 0.5) spans x -1 to 0, y 0
  // to 2 and z 0 to 0.5. The new minimum x comes from the old maximum y, so transforming the
  // corners without sorting them again gives wrong bounds.
  model::Joint turned{"door", turn, std::array<float, 6>{0, 0, 0, 2, 1, 0.5f}, {}};
  model::Joint aerial{"roof_aerial_1", model::translation(500, 0, 0), {}, {}};
  // The LOD0_ joint at x 900 and the aerial at x 500 lie far outside, so counting either would
  // show in the maximum.
  const auto b = bounds_of({model::Bundle{"LOD0_", model::identity, {model::joint("big", model::translation(900, 0, 0))}},
                            model::Bundle{"LOD1_", model::identity, {moved, turned, aerial}}});
  ASSERT_TRUE(b) << b.error().text();
  EXPECT_EQ(b->selected_joints, 2u);
  EXPECT_EQ(b->excluded_joints, 1u);
  // The union of both boxes: the minimum comes from the turned one, and the maximum (1.5, 3, 4)
  // from the moved one.
  EXPECT_EQ(b->min, (std::array<float, 4>{-1.0f, 0.0f, 0.0f, 1.0f}));
  EXPECT_EQ(b->max, (std::array<float, 4>{1.5f, 3.0f, 4.0f, 1.0f}));
}

TEST(PlayerLod1Bounds, BundleSelection) {
  const model::Joint joint = model::joint("j");
  // The id has to be exactly "LOD1_": neither a longer nor a shorter name matches.
  EXPECT_EQ(message(bounds_of({model::Bundle{"LOD1_x", model::identity, {joint}}})), "missing LOD1 bundle");
  EXPECT_EQ(message(bounds_of({model::Bundle{"LOD1", model::identity, {joint}}})), "missing LOD1 bundle");
  // The second bundle has no joints and still makes the choice ambiguous, so matching bundles are
  // counted before their content matters.
  EXPECT_EQ(message(bounds_of({model::Bundle{"LOD1_", model::identity, {joint}}, model::Bundle{"LOD1_", model::identity, {}}})),
            "ambiguous LOD1 bundle");
  EXPECT_EQ(message(bounds_of({model::Bundle{"LOD1_", model::identity, {}}})), "empty selected LOD1 joints");
  // "aerial" excludes a joint wherever it stands in the id, and a bundle left with no other joint
  // counts as empty.
  EXPECT_EQ(message(bounds_of({model::Bundle{"LOD1_", model::identity, {model::joint("aerial"), model::joint("xaerialx")}}})),
            "empty selected LOD1 joints");
  // The match is case-sensitive, so "Aerial" is an ordinary joint.
  EXPECT_EQ(message(bounds_of({model::Bundle{"LOD1_", model::identity, {model::joint("Aerial")}}})), "accepted");
}

TEST(PlayerLod1Bounds, AncestorTransformsMustBeIdentity) {
  const model::Joint joint = model::joint("j");
  // Even a shift of 0.001 is refused, not applied or rounded away.
  EXPECT_EQ(message(bounds_of({model::Bundle{"LOD1_", model::identity, {joint}}}, model::translation(0, 0, 0.001f))),
            "unsupported LOD1 ancestor transforms");
  // The bundle's own transform falls under the same rule as those above it.
  EXPECT_EQ(message(bounds_of({model::Bundle{"LOD1_", model::translation(5, 0, 0), {joint}}})),
            "unsupported LOD1 ancestor transforms");
  model::Matrix scaled = model::identity;
  scaled[0] = 2;
  EXPECT_EQ(message(bounds_of({model::Bundle{"LOD1_", model::identity, {joint}}}, scaled)),
            "unsupported LOD1 ancestor transforms");
  model::Matrix projective = model::identity;
  // Element 3 makes the matrix non-affine. That is found while the matrix is decoded, before it is
  // compared with the identity, hence the other message.
  projective[3] = 1;
  EXPECT_EQ(message(bounds_of({model::Bundle{"LOD1_", model::identity, {joint}}}, projective)),
            "only affine transforms supported");
}

TEST(PlayerLod1Bounds, JointLimit) {
  // 256 joints are the limit, and the aerial one comes on top: excluded joints do not use it up.
  std::vector<model::Joint> joints(256, model::joint("j"));
  joints.push_back(model::joint("aerial"));
  const auto ok = bounds_of({model::Bundle{"LOD1_", model::identity, joints}});
  ASSERT_TRUE(ok) << ok.error().text();
  EXPECT_EQ(ok->selected_joints, 256u);
  EXPECT_EQ(ok->excluded_joints, 1u);
  // This is the 257th joint that would be selected, one past the limit.
  joints.push_back(model::joint("j"));
  EXPECT_EQ(message(bounds_of({model::Bundle{"LOD1_", model::identity, joints}})), "too many LOD1 joints");
}

TEST(PlayerLod1Bounds, JointBoundChecks) {
  // Each case puts one joint under identity ancestors, so that only its box or transform can fail.
  const auto with = [](model::Joint joint) { return bounds_of({model::Bundle{"LOD1_", model::identity, {joint}}}); };
  // Coordinates may reach 1000 in magnitude, limit included; -1000.5 in the next case is outside.
  EXPECT_EQ(message(with(model::Joint{"j", model::identity, std::array<float, 6>{-1000, 0, 0, 1000, 1, 1}, {}})), "accepted");
  EXPECT_EQ(message(with(model::Joint{"j", model::identity, std::array<float, 6>{-1000.5f, 0, 0, 1, 1, 1}, {}})),
            "invalid joint bound extent");
  // The minimum y of 2 lies above the maximum y of 1.
  EXPECT_EQ(message(with(model::Joint{"j", model::identity, std::array<float, 6>{0, 2, 0, 1, 1, 1}, {}})),
            "invalid joint bound extent");
  EXPECT_EQ(message(with(model::Joint{"j", model::identity, std::nullopt, {}})), "expected one joint bounding box");
  // A box is six f32 values, 24 bytes. Both 20 bytes and an empty payload are refused, and the
  // empty one is a bad payload, not a missing box.
  EXPECT_EQ(message(with(model::Joint{"j", model::identity, {}, std::vector<std::uint8_t>(20)})), "invalid joint bound payload");
  EXPECT_EQ(message(with(model::Joint{"j", model::identity, {}, std::vector<std::uint8_t>{}})), "invalid joint bound payload");
  // A huge scale overflows the f32 range.
  model::Matrix stretch = model::identity;
  // The matrix entry itself is finite, but 3e38 times the corner at 1000 is far above the largest
  // f32, about 3.4e38.
  stretch[0] = 3e38f;
  EXPECT_EQ(message(with(model::Joint{"j", stretch, std::array<float, 6>{0, 0, 0, 1000, 1, 1}, {}})),
            "nonfinite transformed joint bound");
}

TEST(PlayerLod1Bounds, BrokenIdsAndMissingParent) {
  namespace pw = quor_fixtures::pssg;
  // Only the children of a well-formed bundle are reused, so the cases below can give the bundle a
  // different id or place.
  const auto joint = model::bundle(model::Bundle{"LOD1_", model::identity, {model::joint("j")}}).children;
  const auto tree_of = [](const pw::Element& root) {
    // Static, so the bytes outlive the call that returns a tree read from them. Each call replaces
    // them, so finish with one tree before asking for the next.
    static std::vector<std::uint8_t> bytes;
    bytes = pw::write(root);
    return pssg::read_tree(bytes);
  };
  // The bundle is the root element here, so the id matches but there is no parent above it.
  pw::Element lone{"MATRIXPALETTEBUNDLENODE", {{"id", pw::string("LOD1_")}}, joint, std::nullopt};
  const auto lone_tree = tree_of(lone);
  ASSERT_TRUE(lone_tree) << lone_tree.error().text();
  EXPECT_EQ(message(player_lod1_bounds(*lone_tree)), "missing bundle parent");

  // Two bytes are too few for the four-byte length that opens a string attribute.
  pw::Element truncated{"ROOT", {}, {pw::Element{"MATRIXPALETTEBUNDLENODE", {{"id", pw::bytes("ab")}}, joint, std::nullopt}},
                        std::nullopt};
  EXPECT_EQ(message(player_lod1_bounds(tree_of(truncated).value())), "truncated string attribute");
  // The length says 6 but five characters follow. The size 9 is passed explicitly because the
  // literal starts with a zero byte, where a plain C string would end.
  pw::Element mismatch{"ROOT", {}, {pw::Element{"MATRIXPALETTEBUNDLENODE", {{"id", pw::bytes(std::string("\0\0\0\6LOD1_", 9))}}, joint,
                                                std::nullopt}},
                       std::nullopt};
  EXPECT_EQ(message(player_lod1_bounds(tree_of(mismatch).value())), "string attribute length mismatch");
  // A bundle without an id is passed over.
  pw::Element unnamed{"ROOT", {}, {pw::Element{"MATRIXPALETTEBUNDLENODE", {}, joint, std::nullopt}}, std::nullopt};
  EXPECT_EQ(message(player_lod1_bounds(tree_of(unnamed).value())), "missing LOD1 bundle");
}

}  // namespace
}  // namespace quor_formats::deformation

namespace quor_formats::deformation {
namespace {

// Payloads written byte by byte, so a byte-order slip shared by the model writer and the
// reader cannot hide.
TEST(PlayerLod1Bounds, HandWrittenPayloads) {
  model::Joint joint = model::joint("j");
  // Big-endian f32 values, the minimum corner first and then the maximum: BF 80 00 00 is -1 and 40
  // 00 00 00 is 2.
  joint.payload = std::vector<std::uint8_t>{0xBF, 0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,       // -1, 0, 0
                                            0x40, 0, 0, 0, 0x3F, 0x80, 0, 0, 0x3F, 0, 0, 0};  // 2, 1, 0.5
  const auto b = bounds_of({model::Bundle{"LOD1_", model::identity, {joint}}});
  ASSERT_TRUE(b) << b.error().text();
  EXPECT_EQ(b->min, (std::array<float, 4>{-1.0f, 0.0f, 0.0f, 1.0f}));
  EXPECT_EQ(b->max, (std::array<float, 4>{2.0f, 1.0f, 0.5f, 1.0f}));
}

TEST(NodeTransforms, DecodeHandWrittenMatrices) {
  std::vector<std::uint8_t> bytes;
  // Appends a word with its most significant byte first, independent of the byte order of the
  // machine.
  const auto word = [&](std::uint32_t w) {
    for (int shift = 24; shift >= 0; shift -= 8) bytes.push_back(static_cast<std::uint8_t>(w >> shift));
  };
  // Identity with a translation of (1, 2, -3) in elements 12 to 14.
  for (const std::uint32_t w : {0x3F800000u, 0u, 0u, 0u, 0u, 0x3F800000u, 0u, 0u, 0u, 0u, 0x3F800000u, 0u, 0x3F800000u,
                                0x40000000u, 0xC0400000u, 0x3F800000u}) {
    word(w);
  }
  // The 7 is the position to be reported; the errors below must carry it unchanged.
  const auto m = scene::decode_matrix(bytes, 7);
  ASSERT_TRUE(m) << m.error().text();
  EXPECT_EQ((*m)[12], 1.0f);
  EXPECT_EQ((*m)[13], 2.0f);
  EXPECT_EQ((*m)[14], -3.0f);
  EXPECT_EQ((*m)[15], 1.0f);

  auto projective = bytes;
  // Elements are four bytes wide, so byte 12 is the top byte of element 3, which has to be 0.
  projective[3 * 4] = 0x3F;  // element 3 becomes about 0.5
  EXPECT_EQ(scene::decode_matrix(projective, 7).error(), (Error{7, "only affine transforms supported"}));
  auto infinite = bytes;
  infinite[0] = 0x7F;
  infinite[1] = 0x80;  // element 0: +infinity
  EXPECT_EQ(scene::decode_matrix(infinite, 7).error(), (Error{7, "nonfinite transform"}));
  // 63 bytes remain of the 64 that sixteen f32 values take.
  bytes.pop_back();
  EXPECT_EQ(scene::decode_matrix(bytes, 7).error(), (Error{7, "expected 16-float transform"}));
}

TEST(NodeTransforms, AJointNeedsExactlyOneTransform) {
  namespace pw = quor_fixtures::pssg;
  // 24 zero bytes make a readable box with both corners at the origin, so the transform count is
  // what fails.
  pw::Element box{"BOUNDINGBOX", {}, {}, std::vector<std::uint8_t>(24, 0)};
  pw::Element none{"MATRIXPALETTEJOINTNODE", {{"id", pw::string("j")}}, {box}, std::nullopt};
  pw::Element two = none;
  // Two equal transforms are still one too many.
  two.children.push_back(model::transform(model::identity));
  two.children.push_back(model::transform(model::identity));
  for (const auto& joint : {none, two}) {
    // The bundle and the node above it both carry an identity transform, which keeps the ancestor
    // check from failing first.
    pw::Element bundle{"MATRIXPALETTEBUNDLENODE", {{"id", pw::string("LOD1_")}}, {model::transform(model::identity), joint},
                       std::nullopt};
    const auto bytes = pw::write(pw::Element{"ROOT", {}, {pw::Element{"NODE", {}, {model::transform(model::identity), bundle}, std::nullopt}}, std::nullopt});
    const auto tree = pssg::read_tree(bytes);
    ASSERT_TRUE(tree) << tree.error().text();
    const auto b = player_lod1_bounds(*tree);
    // Has to be fatal: calling error() on a result that holds a value is undefined.
    ASSERT_FALSE(b);
    EXPECT_EQ(b.error().message, "expected one joint transform");
  }
}

}  // namespace
}  // namespace quor_formats::deformation
