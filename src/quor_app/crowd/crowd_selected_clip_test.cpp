/*
 * Exercises two stages of crowd animation selection: turning a template's authored selector into a
 * query that picks a raw animation, and turning a named clip into sampled pose channels. Each test
 * writes a synthetic document or package to bytes, reads it back through the real reader and
 * passes the result to the code under test. Most expectations are exact texts or ordered lists, so
 * a reworded message or reordered field fails here. The refusal tests start from input that would
 * otherwise pass and alter it so that one particular check has to answer.
 */
#include "quor_app/crowd/crowd_selected_clip.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "quor_base/result.hpp"
#include "quor_fixtures/container/binxml_writer.hpp"
#include "quor_fixtures/render/anim_writer.hpp"
#include "quor_fixtures/scene/crowd_animation_writer.hpp"
#include "quor_fixtures/scene/crowd_defs_writer.hpp"
#include "quor_formats/container/binxml.hpp"
#include "quor_formats/container/pssg.hpp"

namespace quor_app::crowd_selected_clip {
namespace {

namespace cd = quor_fixtures::crowd_defs;
namespace cp = crowd_population;
namespace cs = quor_tools::crowd_selection;
namespace hla = quor_fixtures::crowd_animation;
namespace anim = quor_fixtures::anim;
using F = cd::Fields;
using Query = std::vector<std::pair<std::string, std::string>>;

// A crowd definitions document with its bytes, and a preparation that refers to it.
struct Definitions {
  // Declared ahead of the document because the constructor fills it in the initialiser list and
  // then parses it; it is kept for as long as the parsed document.
  std::vector<std::uint8_t> bytes;
  quor_formats::binxml::Document document;
  cp::Prepared prepared;

  // The preparation points at this object's own document, so an instance has to stay where it was
  // built: a copy or move would still point at the old one.
  explicit Definitions(const cd::Document& description, cp::ResourceMap resources = {{"hla", {"hla", "crowd/hla.pssg"}}})
      : bytes(cd::write(description)) {
    auto read = quor_formats::binxml::read(bytes);
    EXPECT_TRUE(read) << read.error().text();
    // EXPECT does not stop the constructor, so a failed read leaves a default document behind and
    // the test goes on to report its own mismatch as well.
    if (read) document = std::move(*read);
    prepared.context.document = &document;
    prepared.context.resources = std::move(resources);
  }
};

cd::Document selectors(std::vector<F> all) {
  cd::Document doc;
  doc.selectors = std::move(all);
  return doc;
}

// With nullopt the animSelector field is left out altogether, which is how a template without a
// selector is represented here.
cp::Template with_selector(std::optional<std::string> selector) {
  cp::Template t;
  t.instance_map_fields = {{"name", "maleSit"}, {"crowdDef", "crowdMale"}};
  if (selector) t.instance_map_fields.emplace_back("animSelector", *selector);
  return t;
}

// Copies keys and values into strings of its own, so a result can be compared and kept without
// regard to what the inputs refer to.
Query owned(const std::vector<cs::Input>& inputs) {
  Query out;
  for (const auto& [k, v] : inputs) out.emplace_back(k, v);
  return out;
}

// An error from query passes through unchanged, so tests can look at either the owned fields or
// the message.
Result<Query> query_of(const Definitions& defs, const cp::Template& t, bool performance = false,
                       std::uint32_t index = 0) {
  QUOR_TRY(const auto inputs, query(defs.prepared, t, performance, index));
  return owned(inputs);
}

TEST(CrowdTemplateSelection, WithoutASelectorEveryFieldTakesItsDefault) {
  const Definitions defs(selectors({}));
  const auto q = query_of(defs, with_selector(std::nullopt));
  ASSERT_TRUE(q) << q.error();
  // Vectors compare in order, so this fixes the order of the four fields as well as their default
  // values.
  EXPECT_EQ(*q, (Query{{"Type", "Spectator"}, {"Sex", "M"}, {"Set", "1"}, {"Prop", "None"}}));
}

TEST(CrowdTemplateSelection, WritesTheTablesOwnFormOfAuthoredValues) {
  // The lookup ignores case, so "fan" passes over "other" and finds "FAN". The values are matched
  // the same way but come back in the table's spelling: "male walker" becomes "Male Walker", "f"
  // becomes "F" and "tv CAMERA mounted" becomes "TV camera mounted".
  const Definitions defs(selectors({
      F{{"name", "other"}, {"type", "Leaner"}},
      F{{"name", "FAN"}, {"type", "male walker"}, {"gender", "f"}, {"animSet", "2"}, {"prop", "tv CAMERA mounted"}},
      F{{"name", "odd"}, {"type", "dancer"}, {"gender", "x"}, {"prop", ""}},
  }));
  auto q = query_of(defs, with_selector("fan"));
  ASSERT_TRUE(q) << q.error();
  EXPECT_EQ(*q, (Query{{"Type", "Male Walker"}, {"Sex", "F"}, {"Set", "2"}, {"Prop", "TV camera mounted"}}));
  // Values the tables do not know, here "dancer" and "x", give the field's default and no error.
  // The absent animSet likewise gives "1".
  q = query_of(defs, with_selector("odd"));
  ASSERT_TRUE(q) << q.error();
  EXPECT_EQ(*q, (Query{{"Type", "Spectator"}, {"Sex", "M"}, {"Set", "1"}, {"Prop", "None"}}));
}

TEST(CrowdTemplateSelection, AddsThePerformanceOnlyBelowSixteen) {
  const Definitions defs(selectors({}));
  const auto t = with_selector(std::nullopt);
  // 15 is the last index that adds the fifth field, and 16 adds nothing rather than failing. With
  // the flag off an index in range, such as 3, is ignored too.
  auto q = query_of(defs, t, true, 15);
  ASSERT_TRUE(q);
  ASSERT_EQ(q->size(), 5u);
  EXPECT_EQ(q->back(), (std::pair<std::string, std::string>{"Player Performance", "Race Trans from Finish Action"}));
  q = query_of(defs, t, true, 6);
  // The text is compared letter by letter, so this spelling is part of what the query must
  // produce.
  EXPECT_EQ(q->back().second, "Disapointed");
  EXPECT_EQ(query_of(defs, t, true, 16)->size(), 4u);
  EXPECT_EQ(query_of(defs, t, false, 3)->size(), 4u);
}

TEST(CrowdTemplateSelection, SelectorFaultsHaveTheirMessages) {
  struct Case {
    cd::Document document;
    cp::Template chosen;
    std::string message;
  };
  // The selector itself would match, which leaves the root's name as the only reason to refuse.
  cd::Document wrong_root = selectors({F{{"name", "fan"}}});
  wrong_root.root = "crowdDef";
  // The same key twice is refused even though both values agree.
  cp::Template twice = with_selector("fan");
  twice.instance_map_fields.emplace_back("animSelector", "fan");
  // "Fan" and "fAN" are equal to "fan" once case is ignored, so neither can be preferred. "fans"
  // shows that the whole name must match, and the element beside it has no name to match at all.
  const std::vector<Case> cases = {
      {selectors({F{{"name", "fan"}}}), twice, "duplicate selected map field"},
      {wrong_root, with_selector("fan"), "invalid source definitions root/range"},
      {selectors({F{{"name", "Fan"}}, F{{"name", "fAN"}}}), with_selector("fan"),
       "ambiguous selected animSelector (authored admission)"},
      {selectors({F{{"name", "fans"}}, F{{"type", "Leaner"}}}), with_selector("fan"), "unresolved selected animSelector"},
  };
  for (const Case& c : cases) {
    const Definitions defs(c.document);
    const auto q = query(defs.prepared, c.chosen, false, 0);
    ASSERT_FALSE(q) << c.message;
    EXPECT_EQ(q.error(), c.message);
  }
  // The reader keeps names unique within an element, so the repeated attributes are built here.
  Definitions defs(selectors({F{{"name", "fan"}}}));
  // Element 1 is the one selector the lookup finds. Changing the parsed document in place is
  // enough, since the preparation holds a pointer to it.
  defs.document.elements[1].attributes.push_back({"name", "fan"});
  EXPECT_EQ(query(defs.prepared, with_selector("fan"), false, 0).error(), "duplicate interpreted selector attribute");
  // The repeated gender carries two different values here, while the repeated name above carried
  // the same one twice; both are refused alike.
  defs.document.elements[1].attributes = {{"name", "fan"}, {"gender", "M"}, {"gender", "F"}};
  EXPECT_EQ(query(defs.prepared, with_selector("fan"), false, 0).error(), "duplicate interpreted selector attribute");
  // This local must outlive the query below, because the context only receives its address.
  quor_formats::binxml::Document empty;
  defs.prepared.context.document = &empty;
  EXPECT_EQ(query(defs.prepared, with_selector("fan"), false, 0).error(), "empty source definitions");
}

// Builds a library with a single factor, Type, whose branches each lead to a different outcome:
// Spectator to one animation, Male Walker to a random pick between a plain and a mirrored walk,
// Leaner to an animation with a game override, and Grandstand to a random node with no choices.
// The raw animations are passed in, so a test decides which names resolve.
cs::Library library(std::vector<quor_fixtures::binxml::Element> raws) {
  const auto bytes = quor_fixtures::binxml::write(hla::document(
      std::move(raws), hla::factor("Type", "Spectator",
                                   {{"Spectator", {hla::anim("stand")}},
                                    {"Male Walker", {hla::random({hla::anim("walk"), hla::anim("walk", "true")})}},
                                    {"Leaner", {hla::anim("lean", "false", "game_lean")}},
                                    {"Grandstand", {hla::random({})}}})));
  const auto document = quor_formats::binxml::read(bytes);
  EXPECT_TRUE(document);
  auto parsed = cs::Library::parse(*document);
  EXPECT_TRUE(parsed) << parsed.error().text();
  return std::move(*parsed);
}

TEST(CrowdTemplateSelection, SelectsTheOneRawAnimationAndTheHlaResource) {
  const Definitions defs(selectors({F{{"name", "walker"}, {"type", "Male Walker"}}}));
  const cs::Library lib = library({hla::raw("stand", "standing"), hla::raw("walk", "walking")});
  // Records every count the chooser is offered. The single entry 2 proves it was consulted once,
  // for the two walks; its answer 1 takes the second, which is the mirrored one.
  std::vector<std::size_t> asked;
  const cs::Chooser chooser = [&](std::size_t count) {
    asked.push_back(count);
    return std::size_t{1};
  };
  const auto selected = select_template(defs.prepared, with_selector("walker"), lib, false, 0, chooser);
  ASSERT_TRUE(selected) << selected.error();
  ASSERT_TRUE(*selected);
  EXPECT_EQ(asked, (std::vector<std::size_t>{2}));
  // The index counts within the raw list: "stand" is 0 and "walk" is 1. The mirroring comes from
  // the chosen animation, not from the raw entry.
  EXPECT_EQ((*selected)->raw_index, 1u);
  EXPECT_EQ((*selected)->raw.description, "walking");
  EXPECT_TRUE((*selected)->selection.mirrored);
  EXPECT_EQ((*selected)->hla, (cp::ResourceRef{"hla", "crowd/hla.pssg"}));
}

TEST(CrowdTemplateSelection, LibraryOutcomesHaveTheirMessages) {
  // Taking the first choice every time keeps these cases deterministic.
  const cs::Chooser first = [](std::size_t) { return std::size_t{0}; };
  const cd::Document doc = selectors({F{{"name", "lean"}, {"type", "leaner"}}, F{{"name", "stand"}, {"type", "grandstand"}}});
  const cs::Library lib = library({hla::raw("stand", "standing"), hla::raw("stand", "again")});
  const Definitions defs(doc);
  // Two raw animations carry the selected name.
  EXPECT_EQ(select_template(defs.prepared, with_selector(std::nullopt), lib, false, 0, first).error(),
            "raw catalogue admission: AmbiguousRawName");
  // Without a selector the type is Spectator, which leads to "stand", and this library has no raw
  // animation of that name.
  const cs::Library none = library({hla::raw("walk", "walking")});
  EXPECT_EQ(select_template(defs.prepared, with_selector(std::nullopt), none, false, 0, first).error(),
            "raw catalogue admission: UnresolvedRawName");
  // The library has no raw "lean" either, yet the message is the selection's, so the override is
  // refused before any raw name is looked up.
  EXPECT_EQ(select_template(defs.prepared, with_selector("lean"), lib, false, 0, first).error(),
            "source HLA selection: GameOverrideNeedsProvider");
  // A random node without choices is a success that holds no selection, so callers have to test
  // the inner optional as well as the result.
  const auto empty = select_template(defs.prepared, with_selector("stand"), lib, false, 0, first);
  ASSERT_TRUE(empty) << empty.error();
  EXPECT_FALSE(*empty);
  const Definitions without_hla(doc, {{"crowd", {"crowd", "crowd/cards.pssg"}}});
  // With exactly one "stand" the raw lookup succeeds, leaving the absent hla resource as the only
  // thing to report.
  const cs::Library one = library({hla::raw("stand", "standing")});
  EXPECT_EQ(select_template(without_hla.prepared, with_selector(std::nullopt), one, false, 0, first).error(),
            "selected dataset has no hla PSSG resource");
}

TEST(CrowdTemplateSelection, LibraryErrorsShowTheirStructure) {
  // A schema error prints its text quoted, with the inner quotes escaped, while the other two
  // kinds print as the bare name.
  EXPECT_EQ(selection_debug({cs::Error::Kind::Schema, "wrong \"root\""}), R"~(Schema("wrong \"root\""))~");
  EXPECT_EQ(selection_debug({cs::Error::Kind::Limit, {}}), "Limit");
  EXPECT_EQ(selection_debug({cs::Error::Kind::UnresolvedRawName, {}}), "UnresolvedRawName");
}

// --- clip binding --------------------------------------------------------------------------

const Binding actor{"cr_male_skin", "cr_male_source"};

// Gives each target one key: the first number is its coordinate and the other four are its value,
// here the identity quaternion.
anim::OrdinaryPacket rotation(std::string id, std::vector<std::string> targets) {
  anim::OrdinaryPacket p{"S4", std::move(id), {}};
  for (auto& t : targets) p.channels.push_back({std::move(t), "rotation_quaternion", {{0, 0, 0, 0, 1}}});
  return p;
}
// Two keys, at coordinates 0 and 1, make interpolation visible: halfway between (0, 0, 0) and (2,
// 4, 6) is (1, 2, 3).
anim::OrdinaryPacket translation(std::string id, std::vector<std::string> targets) {
  anim::OrdinaryPacket p{"L4", std::move(id), {}};
  for (auto& t : targets) p.channels.push_back({std::move(t), "translation", {{0, 0, 0, 0, 0}, {1, 2, 4, 6, 0}}});
  return p;
}

// The clip names its packets as "#" followed by their id. Head has both a rotation and a
// translation, which is allowed because the two semantics differ.
anim::ClipPackage package() {
  return {{{"wave", {"#rot", "#pos"}, std::nullopt}},
          {rotation("rot", {"Bip01 Head", "Bip01 Neck"}), translation("pos", {"Bip01 Head"})}};
}

// Keeps the bytes beside the tree read from them; as in Definitions, they are filled first and a
// failed read leaves the tree empty.
struct Package {
  std::vector<std::uint8_t> bytes;
  quor_formats::pssg::Tree tree;
  explicit Package(const anim::ClipPackage& description) : bytes(anim::clip_package(description)) {
    auto read = quor_formats::pssg::read_tree(bytes);
    EXPECT_TRUE(read) << read.error().text();
    if (read) tree = std::move(*read);
  }
};

// Expects the same binding the tests pass as actor, so it gets past the binding check unless a
// test alters it.
ClipRequest request(float bank = 0.5f) { return {"wave", actor, bank, false}; }

TEST(CrowdClipBinding, SamplesEveryChannelOfTheClipsPacketsInOrder) {
  const Package p(package());
  const auto channels = pose_bound_clip(actor, p.tree, request());
  ASSERT_TRUE(channels) << channels.error();
  // Channels follow the clip's packet list, then the order within each packet, and Head is not
  // merged into one entry. The last member is true for rotations. The translation is sampled at
  // 0.5, hence (1, 2, 3).
  const std::vector<crowd_pose::PoseChannel> expected = {
      {"Bip01 Head", {0, 0, 0, 1}, true}, {"Bip01 Neck", {0, 0, 0, 1}, true}, {"Bip01 Head", {1, 2, 3, 0}, false}};
  EXPECT_EQ(*channels, expected);
}

TEST(CrowdClipBinding, RefusalsHaveTheirMessages) {
  struct Case {
    std::function<void(anim::ClipPackage&)> change;
    std::string message;
  };
  // Each case breaks one thing in a package that otherwise binds. The 65 references are also
  // duplicates, so getting the count message shows that the count is checked first. "#wave" does
  // resolve, but to the clip instead of a packet. "more" rotates Neck a second time from another
  // packet. "Wave" shows that clip ids, unlike selector names, are matched with case.
  const std::vector<Case> cases = {
      {[](anim::ClipPackage& c) { c.clips[0].packets.assign(65, "#rot"); },
       "clip packet count absent/inconsistent/over authored cap"},
      {[](anim::ClipPackage& c) { c.clips[0].packet_count = 3; }, "clip packet count absent/inconsistent/over authored cap"},
      {[](anim::ClipPackage& c) { c.clips[0].packets.clear(); }, "clip packet count absent/inconsistent/over authored cap"},
      {[](anim::ClipPackage& c) { c.clips[0].packets[1] = "other.pssg#pos"; }, "external packet reference unsupported"},
      {[](anim::ClipPackage& c) { c.clips[0].packets[1] = "#rot"; }, "duplicate packet reference"},
      {[](anim::ClipPackage& c) { c.clips[0].packets[1] = "#gone"; }, "ordinary packet reference unresolved"},
      {[](anim::ClipPackage& c) { c.packets.push_back(translation("pos", {"Bip01 Spine"})); },
       "ordinary packet reference ambiguous"},
      {[](anim::ClipPackage& c) { c.clips[0].packets[1] = "#wave"; }, "ordinary packet requires exact direct leaf"},
      {[](anim::ClipPackage& c) { c.packets.push_back(rotation("more", {"Bip01 Neck"})), c.clips[0].packets.push_back("#more"); },
       "duplicate channel semantic/target across selected packets"},
      {[](anim::ClipPackage& c) { c.packets[0].channels[1].semantic = "translation"; }, "ordinary packet leaf shape unsupported"},
      {[](anim::ClipPackage& c) { c.clips.push_back(c.clips[0]); }, "explicit clip ID ambiguous"},
      {[](anim::ClipPackage& c) { c.clips[0].id = "Wave"; }, "explicit clip ID absent"},
  };
  for (const Case& c : cases) {
    // A fresh package for each case keeps one change from carrying over into the next.
    anim::ClipPackage description = package();
    c.change(description);
    const Package p(description);
    const auto channels = pose_bound_clip(actor, p.tree, request());
    ASSERT_FALSE(channels) << c.message;
    EXPECT_EQ(channels.error(), c.message);
  }
}

TEST(CrowdClipBinding, PacketNodesMustHoldExactlyTheirLeaf) {
  namespace px = quor_fixtures::pssg;
  // Nodes are assembled element by element here so that a packet can be given no leaf, two leaves,
  // or a leaf with an attribute it should not have.
  const auto leaf = [](std::string family, std::vector<px::Attribute> attributes, std::optional<std::vector<std::uint8_t>> data) {
    return px::Element{"NeAnimPacketData_" + family, std::move(attributes), {}, std::move(data)};
  };
  // A single key at coordinate 0 is held for later coordinates, so sampling at 0.5 gives its value
  // (1, 2, 3, 0) unchanged.
  const anim::Ordinary payload = anim::ordinary_payload({{"Bip01 Head", "translation", {{0, 1, 2, 3, 0}}}});
  // The id stays "pos", so the clip's reference resolves each time and only the node's shape is
  // judged.
  const auto packet = [&](std::string family, std::vector<px::Element> children) {
    return px::Element{"NeAnimPacket_" + family,
                       {{"id", px::string("pos")}, {"alignment", px::u32(16)}, {"size", px::u32(payload.native_size)}},
                       std::move(children),
                       std::nullopt};
  };
  const auto tree_with = [&](px::Element node) {
    return px::write(px::Element{"PSSGDATABASE", {}, {anim::packet_clip({"wave", {"#pos"}, std::nullopt}), std::move(node)}, std::nullopt});
  };
  struct Case {
    px::Element node;
    std::string message;
  };
  // The last case has one bare leaf whose family agrees with its packet, so it is the family B1
  // itself that is refused.
  const std::vector<Case> cases = {
      {packet("L4", {}), "ordinary packet requires exact direct leaf"},
      {packet("L4", {leaf("L4", {}, payload.payload), leaf("L4", {}, payload.payload)}), "ordinary packet requires exact direct leaf"},
      {packet("L4", {leaf("L4", {{"id", px::string("x")}}, payload.payload)}), "ordinary packet requires exact direct leaf"},
      {packet("B1", {leaf("B1", {}, payload.payload)}), "ordinary packet requires exact direct leaf"},
  };
  for (const Case& c : cases) {
    const auto bytes = tree_with(c.node);
    const auto tree = quor_formats::pssg::read_tree(bytes);
    ASSERT_TRUE(tree) << tree.error().text();
    const auto channels = pose_bound_clip(actor, *tree, request());
    ASSERT_FALSE(channels) << c.message;
    EXPECT_EQ(channels.error(), c.message);
  }
  // The same builders with one plain L4 leaf succeed, which shows that the refusals above come
  // from the altered shape and not from the hand-built tree.
  const auto bytes = tree_with(packet("L4", {leaf("L4", {}, payload.payload)}));
  const auto tree = quor_formats::pssg::read_tree(bytes);
  ASSERT_TRUE(tree) << tree.error().text();
  EXPECT_EQ(pose_bound_clip(actor, *tree, request())->at(0).value, (std::array<float, 4>{1, 2, 3, 0}));
}

TEST(CrowdClipBinding, ChecksTheRequestBeforeReadingAnyNode) {
  // In an empty tree any search for the clip ends in "explicit clip ID absent", as the last
  // expectation confirms. Getting another message therefore proves that the check ran before the
  // search.
  const quor_formats::pssg::Tree empty;
  for (const float bank : {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity()}) {
    EXPECT_EQ(pose_bound_clip(actor, empty, request(bank)).error(), "explicit binding/coordinate mismatch");
  }
  // The request states the binding it expects, and a difference in the modifier alone is enough to
  // refuse it.
  ClipRequest other = request();
  other.expected.modifier = "cr_female_source";
  EXPECT_EQ(pose_bound_clip(actor, empty, other).error(), "explicit binding/coordinate mismatch");
  // Mirroring is refused outright, so a selection that came out mirrored cannot be posed through
  // this function.
  ClipRequest mirrored = request();
  mirrored.mirrored = true;
  EXPECT_EQ(pose_bound_clip(actor, empty, mirrored).error(), "selected mirroring pose operation unresolved");
  EXPECT_EQ(pose_bound_clip(actor, empty, request()).error(), "explicit clip ID absent");
}

}  // namespace
}  // namespace quor_app::crowd_selected_clip
