/*
 * Drives the dataset and preparation functions of the crowd metadata with small hand-made inputs
 * and compares the records they return, or the exact text of the error. The dataset tests build
 * node trees directly, plus one read from written XML. The preparation tests start from one base
 * document, alter it, write it to binary XML, read it back and call `prepare` with a list of
 * placement groups. They separate two kinds of failure: one stays in the entry of its placement
 * group, the other ends the whole preparation. The helpers share fixed names such as "grandstand",
 * "m_gr" and "crowdMale", so a change to the base document reaches most preparation tests.
 */
#include "quor_app/crowd/crowd_population.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <numeric>
#include <string>
#include <vector>

#include "quor_fixtures/scene/crowd_defs_writer.hpp"
#include "quor_base/text/text.hpp"
#include "quor_formats/container/binxml.hpp"
#include "quor_formats/scene/crowd_placements.hpp"
#include "quor_tools/tyre_smoke/node.hpp"

namespace quor_app::crowd_population {

// GoogleTest finds this by argument-dependent lookup, so it has to sit in the namespace of `Error`
// itself, outside the unnamed namespace below. With it a failed comparison prints the error text
// instead of raw bytes.
void PrintTo(const Error& error, std::ostream* out) { *out << error.text(); }

namespace {

namespace cd = quor_fixtures::crowd_defs;
using quor_formats::crowd_placements::Crowd;
using quor_formats::crowd_placements::Group;
using quor_tools::tyre_smoke::Node;

// Returns a string by value, so it can be called on the error of a temporary result, as in
// `text_of(resource(*map, "HLA").error())`, and the text outlives that temporary.
std::string text_of(const Error& error) { return error.text(); }

using F = cd::Fields;
F named(std::string name) { return F{{"name", std::move(name)}}; }

// --- the dataset ---------------------------------------------------------------------------

Node pssg(std::vector<std::pair<std::string, std::string>> attributes) { return {"pssg", std::move(attributes), {}}; }
// The filename goes in verbatim, so callers write the "/data/" prefix themselves. That lets the
// tests pass paths that lack it.
Node organism(std::string userdata, std::string filename) {
  return pssg({{"processor", "OrganismPlugin"}, {"userdata", std::move(userdata)}, {"filename", std::move(filename)}});
}
// The root's name is a parameter because the check on it is case-sensitive: "Dataset" is refused
// where the default "dataset" is accepted.
Node root(std::vector<Node> children, std::string name = "dataset") { return {std::move(name), {}, std::move(children)}; }

TEST(CrowdDataset, RefusalsCarryTheirExactTexts) {
  struct Case {
    Node root;
    std::string text;
  };
  // Apart from the first row, which changes the root's name, the defect lies in the attributes.
  // "Organism&Plugin" is refused and not skipped as some other processor, so the value is checked
  // before it decides whether the node is a crowd resource. The bytes C2 85 are the UTF-8 form of
  // U+0085, a control character outside ASCII, so a test of single bytes below 0x20 would not
  // catch it.
  std::vector<Case> cases = {
      {root({organism("a", "/data/a.pssg")}, "Dataset"), R"~(crowd metadata: InvalidDatasetRoot("Dataset"))~"},
      {root({pssg({{"processor", "OrganismPlugin"}, {"processor", "OrganismPlugin"}, {"userdata", "a"}, {"filename", "/data/a"}})}),
       R"~(crowd metadata: Duplicate { kind: "dataset attribute", key: "processor" })~"},
      {root({pssg({{"processor", "Organism&Plugin"}, {"userdata", "a"}, {"filename", "/data/a"}})}),
       R"~(crowd metadata: InvalidDatasetAttribute("processor"))~"},
      {root({pssg(F{{"processor", "Organism\x01"}})}), R"~(crowd metadata: InvalidDatasetAttribute("processor"))~"},
      {root({pssg(F{{"processor", "Organism\xC2\x85"}})}), R"~(crowd metadata: InvalidDatasetAttribute("processor"))~"},
      {root({organism("a\tb", "/data/a")}), R"~(crowd metadata: InvalidDatasetAttribute("userdata"))~"},
      {root({pssg({{"processor", "OrganismPlugin"}, {"filename", "/data/a"}})}),
       R"~(crowd metadata: MissingAttribute { element: "pssg", key: "userdata" })~"},
      {root({organism("", "/data/a.pssg")}), R"~(crowd metadata: Duplicate { kind: "dataset PSSG userdata", key: "" })~"},
      {root({organism("a", "/data/a.pssg"), organism("a", "/data/b.pssg")}),
       R"~(crowd metadata: Duplicate { kind: "dataset PSSG userdata", key: "a" })~"},
  };
  // Paths that break one of the rules: the "/data/" prefix with something after it, no empty, "."
  // or ".." segment, and no percent sign, colon or backslash. "/data/a/" fails because its last
  // segment is empty.
  for (const char* filename : {"", "/data/", "data/x", "/data/a//b", "/data/a/", "/data/./b", "/data/../b", "/data/a%b",
                               "/data/a:b", "/data/a\\b"}) {
    // The expected text is built with `quoted`, since the backslash in the last path must appear
    // doubled in the message.
    cases.push_back({root({organism("a", filename)}),
                     "crowd metadata: InvalidResourcePath(" + quor_base::text::quoted(filename) + ")"});
  }
  for (const Case& c : cases) {
    // The returned dataset points at the root it was given, so the root has to be an object that
    // outlives the result; here it belongs to `cases`.
    const auto result = dataset(c.root);
    ASSERT_FALSE(result) << c.text;
    EXPECT_EQ(text_of(result.error()), c.text);
  }
  // The dataset refuses control characters before the path is looked at; a resource map alone
  // refuses them in the path.
  EXPECT_EQ(text_of(resources({{"a", "/data/a\x7f"}}).error()), R"~(crowd metadata: InvalidResourcePath("/data/a\u{7f}"))~");
  // The whole name, escaped as debug text.
  EXPECT_EQ(text_of(dataset(root({organism("a", "/data/a\\b")})).error()),
            "crowd metadata: InvalidResourcePath(\"/data/a\\\\b\")");
}

TEST(CrowdDataset, KeepsCrowdResourcesWithPathsBelowTheDataFolder) {
  const Node doc = root({
      pssg(F{{"processor", "TexturePlugin"}}),  // skipped without userdata or filename
      organism("hla", "/data/crowd/x.pssg"),
      Node{"other", F{{"processor", "OrganismPlugin"}}, {}},
      organism("cr_male_usa", "/data/crowd/usa/cr_male_usa.pssg"),
  });
  // Of the four children two are kept: the first has another processor, and the third is not a
  // "pssg" element although its processor matches.
  const auto result = dataset(doc);
  ASSERT_TRUE(result) << result.error().text();
  // Compares addresses: the result refers to the caller's tree and holds no copy of it.
  EXPECT_EQ(result->root, &doc);
  const std::vector<DatasetPair> expected = {{"hla", "/data/crowd/x.pssg"},
                                             {"cr_male_usa", "/data/crowd/usa/cr_male_usa.pssg"}};
  // The pairs keep document order and the full filename. The "/data/" prefix comes off only in
  // `resources`, so "/data/crowd/x.pssg" becomes "crowd/x.pssg" below.
  EXPECT_EQ(result->pairs, expected);
  const auto map = resources(result->pairs);
  ASSERT_TRUE(map);
  EXPECT_EQ(resource(*map, "hla"), (ResourceRef{"hla", "crowd/x.pssg"}));
  // Userdata is matched exactly, unlike the names of definition sets, so "HLA" does not find
  // "hla".
  EXPECT_EQ(text_of(resource(*map, "HLA").error()), R"~(crowd metadata: Missing { kind: "dataset PSSG userdata", key: "HLA" })~");
}

TEST(CrowdDataset, ReadsTheWrittenTextFile) {
  // `cd::organism` takes the path below the data folder, in contrast to the local `organism`; the
  // expected pair shows the prefix in the written file.
  const std::string xml = cd::write_dataset({"dataset", {cd::organism("hla", "crowd/hla.pssg"), {{"processor", "Other"}}}});
  const auto node = quor_tools::tyre_smoke::from_bytes(
      std::span(reinterpret_cast<const std::uint8_t*>(xml.data()), xml.size()));
  ASSERT_TRUE(node) << node.error();
  const auto result = dataset(*node);
  ASSERT_TRUE(result) << result.error().text();
  EXPECT_EQ(result->pairs, (std::vector<DatasetPair>{{"hla", "/data/crowd/hla.pssg"}}));
}

// --- preparation ---------------------------------------------------------------------------

cd::TextureVariant male_variant() {
  // The billboard has two stances with different `u0` values, so a test can tell which was picked:
  // 0.5 belongs to "sit", the stance the maps ask for, and 0 to "stand", which comes first.
  cd::TextureVariant v;
  v.fields = named("maleVariant0");
  v.billboard = std::vector<F>{F{{"name", "stand"}, {"u0", "0"}}, F{{"name", "sit"}, {"u0", "0.5"}}};
  v.colour_sets.push_back({named("set0"), {F{{"red", "1"}}, F{{"green", "1"}}, F{{"blue", "1"}}}});
  v.skins.push_back(F{{"meshTag", "cr_male_usa"}, {"lod", "0"}});
  return v;
}

// Primary set "usa" and fallback set "generic"; group "grandstand" maps "maleSit" to the
// primary's "crowdMale" and "femaleSit" to the fallback's "crowdFemale".
cd::Document base_document() {
  // The order of sets, definitions, maps and attributes matters here, because the failure cases
  // change them by index.
  cd::CrowdDef male;
  male.fields = F{{"name", "crowdMale"}, {"height", "1.8"}};
  male.stances = {F{{"name", "sit"}, {"pose", "seated"}}, named("stand")};
  male.skins = {F{{"meshTag", "cr_male_usa"}}};
  cd::TextureVariant plain;
  plain.fields = named("maleVariant1");
  male.variants = {male_variant(), plain};
  cd::CrowdDef late;
  // Equals "crowdMale" when case is ignored. The height of 9 against 1.8 shows which of the two
  // definitions a lookup returned.
  late.fields = F{{"name", "CROWDMALE"}, {"height", "9"}};
  late.stances = {named("sit")};
  cd::TextureVariant late_variant;
  late_variant.fields = named("late");
  late.variants = {late_variant};
  cd::CrowdDef female;
  female.fields = named("crowdFemale");
  female.stances = {named("sit")};
  cd::TextureVariant female_variant;
  female_variant.fields = named("femaleVariant0");
  // An empty list is not the same as no list: this variant has a billboard without stances, while
  // "maleVariant1" has none at all.
  female_variant.billboard = std::vector<F>{};
  female.variants = {female_variant};

  cd::Document doc;
  doc.sets = {{named("usa"), {male, late}}, {named("generic"), {female}}};
  cd::InstanceMapGroup group;
  group.fields = named("grandstand");
  // In each map attribute 1 is `crowdDef` and attribute 2 is `stance`, so `maps[0][1].second` is
  // "crowdMale" and `maps[1][2].second` is the stance of "femaleSit".
  group.maps = {F{{"name", "maleSit"}, {"crowdDef", "crowdMale"}, {"stance", "sit"}, {"animSelector", "fan"}},
                F{{"name", "femaleSit"}, {"crowdDef", "crowdFemale"}, {"stance", "sit"}}};
  doc.groups = {group};
  cd::InstanceSet m_gr;
  m_gr.fields = F{{"name", "m_gr"}, {"density", "1"}};
  m_gr.maps = {F{{"name", "maleSit"}, {"weight", "2"}}};
  cd::InstanceSet f_gr;
  f_gr.fields = named("f_gr");
  // Two maps whose definitions lie in different sets, so a single placement group has to search
  // both the fallback and the primary.
  f_gr.maps = {named("femaleSit"), named("maleSit")};
  doc.instance_sets = {m_gr, f_gr};
  return doc;
}

// The type of the third member decides the kind of group: a list of `Standing` here, raw bytes in
// `moving`. The list may stay empty because the counters add up `count`, not the number of
// entries.
Group standing(std::string_view name, std::uint32_t count) {
  return {name, count, std::vector<quor_formats::crowd_placements::Standing>{}};
}
Group moving(std::string_view name, std::uint32_t count) { return {name, count, quor_formats::Bytes{}}; }

// "crowd" is the userdata the default selection asks for, and "cr_male_usa" is what the `meshTag`
// of the male skin has to find.
const std::vector<DatasetPair> pairs = {{"crowd", "/data/crowd/cr_us_billboard.pssg"},
                                        {"cr_male_usa", "/data/crowd/cr_male_usa.pssg"},
                                        {"hla", "/data/crowd/hla.pssg"}};

// "USA" and "Generic" differ in case from the sets "usa" and "generic", so each test with this
// selection also relies on set names matching in any case. The group name, by contrast, must match
// exactly.
SelectedContext selection(std::optional<std::string> group = "grandstand") {
  return {"USA", "Generic", std::move(group), "crowd"};
}

// The written and read document, kept with its bytes.
struct Read {
  // Declared before the document, so it is destroyed after it.
  std::vector<std::uint8_t> bytes;
  quor_formats::binxml::Document document;
};
// The document is read from `out.bytes`, not from a temporary, so the bytes it came from travel
// with it; moving a vector keeps its buffer in place. EXPECT is used because ASSERT needs a
// function returning void. After a failed read the caller gets an empty document.
Read read(const cd::Document& doc) {
  Read out{cd::write(doc), {}};
  auto document = quor_formats::binxml::read(out.bytes);
  EXPECT_TRUE(document) << document.error().text();
  if (document) out.document = std::move(*document);
  return out;
}

TEST(CrowdPreparation, ResolvesTemplatesFromThePrimaryAndTheFallbackSet) {
  const Read doc = read(base_document());
  Crowd crowd;
  crowd.groups = {moving("walkers", 4), standing("m_gr", 3), standing("f_gr", 2)};
  // The outer result tells whether the preparation failed, the inner optional whether anything was
  // selected, hence the two checks before `**prepared`.
  const auto prepared = prepare(crowd, doc.document, pairs, selection());
  ASSERT_TRUE(prepared) << prepared.error().text();
  ASSERT_TRUE(*prepared);
  const Prepared& p = **prepared;
  EXPECT_EQ(p.placements, &crowd);
  EXPECT_EQ(p.context.selected, (ResourceRef{"crowd", "crowd/cr_us_billboard.pssg"}));
  ASSERT_EQ(p.groups.size(), 3u);
  EXPECT_EQ(p.groups[0].outcome, PreparedGroup::Outcome::moving);
  // The entry points into the caller's `crowd.groups`, so the crowd must stay alive and its group
  // list must not be reallocated while `p` is in use.
  EXPECT_EQ(p.groups[0].group, &crowd.groups[0]);
  ASSERT_EQ(p.groups[1].outcome, PreparedGroup::Outcome::resolved);
  ASSERT_EQ(p.groups[1].templates.size(), 1u);

  const Template& male = p.groups[1].templates[0];
  EXPECT_EQ(male.map, "maleSit");
  EXPECT_EQ(male.crowd_def, "crowdMale");
  EXPECT_EQ(male.stance, "sit");
  // "USA" found "usa"; of the two definitions named alike the first won.
  EXPECT_EQ(male.set_name, "usa");
  EXPECT_FALSE(male.from_fallback);
  EXPECT_EQ(male.crowd_def_name, "crowdMale");
  EXPECT_EQ(male.crowd_def_fields, (Fields{{"name", "crowdMale"}, {"height", "1.8"}}));
  EXPECT_EQ(male.stance_fields, (Fields{{"name", "sit"}, {"pose", "seated"}}));
  EXPECT_EQ(male.instance_map_fields,
            (Fields{{"name", "maleSit"}, {"crowdDef", "crowdMale"}, {"stance", "sit"}, {"animSelector", "fan"}}));
  EXPECT_EQ(male.instance_set_fields, (Fields{{"name", "m_gr"}, {"density", "1"}}));
  EXPECT_EQ(male.map_fields, (Fields{{"name", "maleSit"}, {"weight", "2"}}));
  EXPECT_EQ(male.resource, p.context.selected);
  EXPECT_EQ(male.skin, (ResourceRef{"cr_male_usa", "crowd/cr_male_usa.pssg"}));
  // Both indexes are positions in the document's whole element list, not counts among siblings.
  // The height 1.8 proves that the second one leads to the first of the two definitions named
  // alike.
  EXPECT_EQ(doc.document.elements[male.set_index].attribute("name"), "usa");
  EXPECT_EQ(doc.document.elements[male.crowd_def_index].attribute("height"), "1.8");
  ASSERT_EQ(male.variants.size(), 2u);
  const Variant& v = male.variants[0];
  EXPECT_EQ(v.fields, (Fields{{"name", "maleVariant0"}}));
  EXPECT_EQ(v.billboard_stance, (Fields{{"name", "sit"}, {"u0", "0.5"}}));
  ASSERT_EQ(v.colour_sets.size(), 1u);
  EXPECT_EQ(v.colour_sets[0].fields, (named("set0")));
  EXPECT_EQ(v.colour_sets[0].colours, (std::vector<Fields>{F{{"red", "1"}}, F{{"green", "1"}}, F{{"blue", "1"}}}));
  EXPECT_EQ(v.skin, (Fields{{"meshTag", "cr_male_usa"}, {"lod", "0"}}));
  // A variant without billboard, colour sets or skin is valid; the parts stay empty and do not
  // become a Missing error.
  EXPECT_EQ(male.variants[1], (Variant{named("maleVariant1"), {}, std::nullopt, std::nullopt}));

  ASSERT_EQ(p.groups[2].outcome, PreparedGroup::Outcome::resolved);
  ASSERT_EQ(p.groups[2].templates.size(), 2u);
  const Template& female = p.groups[2].templates[0];
  // "crowdFemale" is not in the primary set, so the search goes on to the fallback and the
  // template records that.
  EXPECT_TRUE(female.from_fallback);
  EXPECT_EQ(female.set_name, "generic");
  // The definition has no skin element, which is allowed. One that is present must name a resource
  // of the dataset.
  EXPECT_EQ(female.skin, std::nullopt);
  // A billboard element without the stance leaves the variant's stance absent.
  EXPECT_EQ(female.variants[0].billboard_stance, std::nullopt);
  EXPECT_EQ(p.groups[2].templates[1].map, "maleSit");
  // Counts instances, not groups or templates: 3 from "m_gr" and 2 from "f_gr". The two templates
  // of "f_gr" do not count its instances twice.
  EXPECT_EQ(p.resolved, 5u);
  EXPECT_EQ(p.unresolved, 0u);
  EXPECT_EQ(p.moving, 4u);
}

TEST(CrowdPreparation, WithoutAGroupNamePreparesNothing) {
  const Read doc = read(base_document());
  // The resource list is empty, so looking up "crowd" would fail. Success shows that a selection
  // without a group name returns before that failure can arise.
  const auto prepared = prepare(Crowd{}, doc.document, {}, selection(std::nullopt));
  ASSERT_TRUE(prepared);
  EXPECT_FALSE(*prepared);
}

TEST(CrowdPreparation, AGroupThatFailsKeepsItsErrorAndTheCountersAddUp) {
  const Read doc = read(base_document());
  // The byte FF never occurs in valid UTF-8. The error for such a name has no payload, so the
  // bytes do not reach the message.
  const std::string bad_name = "m_\xff";
  Crowd crowd;
  crowd.groups = {moving("walkers", 4), standing(bad_name, 7), standing("m_gr", 3), standing("nowhere", 11),
                  standing("f_gr", 2)};
  const auto prepared = prepare(crowd, doc.document, pairs, selection());
  ASSERT_TRUE(prepared) << prepared.error().text();
  const Prepared& p = **prepared;
  ASSERT_EQ(p.groups.size(), 5u);
  EXPECT_EQ(p.groups[1].outcome, PreparedGroup::Outcome::failed);
  EXPECT_EQ(text_of(*p.groups[1].error), "crowd metadata: InvalidInstanceSetName");
  EXPECT_EQ(p.groups[2].outcome, PreparedGroup::Outcome::resolved);
  // The raw strings need the "~" delimiter because these texts contain a closing parenthesis
  // followed by a quote, which would end a plain raw string early.
  EXPECT_EQ(text_of(*p.groups[3].error), R"~(crowd metadata: Missing { kind: "element", key: "instanceSet/Some(\"nowhere\")" })~");
  // Groups after a failed one are still resolved.
  EXPECT_EQ(p.groups[4].outcome, PreparedGroup::Outcome::resolved);
  EXPECT_EQ(p.resolved, 5u);
  // The failed groups hold 7 and 11 instances. With 5 resolved and 4 moving this gives 27, the sum
  // over all groups checked below.
  EXPECT_EQ(p.unresolved, 18u);
  EXPECT_EQ(p.moving, 4u);
  const std::uint32_t all = std::accumulate(crowd.groups.begin(), crowd.groups.end(), 0u,
                                            [](std::uint32_t sum, const Group& g) { return sum + g.count; });
  EXPECT_EQ(p.resolved + p.unresolved + p.moving, all);
}

// One change to the base document and the placement group it fails ("m_gr" unless named).
struct Broken {
  // Edits the description before it is written, so the fault goes through the writer and the
  // reader like any other content.
  std::function<void(cd::Document&)> change;
  std::string text;
  std::string group = "m_gr";
};

TEST(CrowdPreparation, GroupFailuresCarryTheirExactTexts) {
  // Several rows pin down the order of the lookup. The definition "kid\x01" is not the one wanted,
  // but it stands before "crowdMale" and its name is checked as the search passes it. Clearing the
  // variants of "crowdMale" gives NoVariants and no retry with "CROWDMALE" behind it. Skins are
  // looked up without a wanted name, hence the key "skinData/None", and a second one is a
  // duplicate whatever its attributes are.
  const std::vector<Broken> cases = {
      {[](cd::Document& d) { d.sets[0].defs[0].skins.push_back(F{{"meshTag", "cr_male_usa"}}); },
       R"~(crowd metadata: Duplicate { kind: "element", key: "skinData/None" })~"},
      {[](cd::Document& d) { d.instance_sets.erase(d.instance_sets.begin()); },
       R"~(crowd metadata: Missing { kind: "element", key: "instanceSet/Some(\"m_gr\")" })~"},
      {[](cd::Document& d) { d.instance_sets.push_back(d.instance_sets[0]); },
       R"~(crowd metadata: Duplicate { kind: "element", key: "instanceSet/Some(\"m_gr\")" })~"},
      {[](cd::Document& d) { d.sets[0].defs[0].variants.clear(); }, R"~(crowd metadata: NoVariants("crowdMale"))~"},
      {[](cd::Document& d) { d.instance_sets[0].maps.clear(); }, R"~(crowd metadata: NoMaps("m_gr"))~"},
      {[](cd::Document& d) { d.instance_sets[0].maps[0] = F{{"weight", "1"}}; },
       R"~(crowd metadata: MissingAttribute { element: "map", key: "name" })~"},
      // instance maps are matched exactly, definitions in any case
      {[](cd::Document& d) { d.instance_sets[0].maps[0] = F{{"name", "MALESIT"}}; },
       R"~(crowd metadata: Missing { kind: "element", key: "instanceMap/Some(\"MALESIT\")" })~"},
      {[](cd::Document& d) { d.groups[0].maps[0][1].second = "crowdKid"; },
       R"~(crowd metadata: Missing { kind: "crowdDef in selected primary/fallback sets", key: "crowdKid" })~"},
      {[](cd::Document& d) { d.groups[0].maps[0][1].second = "crowd\xC3\xA9"; },
       "crowd metadata: UnsupportedSourceName(\"crowd\xC3\xA9\")"},
      {[](cd::Document& d) { d.sets[0].defs.insert(d.sets[0].defs.begin(), cd::CrowdDef{F{{"name", "kid\x01"}}, {}, {}, {}}); },
       R"~(crowd metadata: UnsupportedSourceName("kid\u{1}"))~"},
      {[](cd::Document& d) { d.groups[0].maps[0][2].second = "lean"; },
       R"~(crowd metadata: Missing { kind: "element", key: "stance/Some(\"lean\")" })~"},
      {[](cd::Document& d) { d.sets[0].defs[0].stances.push_back(F{{"name", "sit"}}); },
       R"~(crowd metadata: Duplicate { kind: "element", key: "stance/Some(\"sit\")" })~"},
      {[](cd::Document& d) { d.sets[0].defs[0].skins[0] = F{{"meshTag", "cr_kid"}}; },
       R"~(crowd metadata: Missing { kind: "dataset PSSG userdata", key: "cr_kid" })~"},
      {[](cd::Document& d) { d.sets[0].defs[0].variants[0].skins.push_back({}); },
       R"~(crowd metadata: Duplicate { kind: "element", key: "skinData/None" })~"},
      {[](cd::Document& d) { d.sets[0].defs[0].variants[0].billboard->push_back(F{{"name", "sit"}}); },
       R"~(crowd metadata: Duplicate { kind: "element", key: "stance/Some(\"sit\")" })~"},
      {[](cd::Document& d) { d.groups[0].maps[1][2].second = "lean"; },
       R"~(crowd metadata: Missing { kind: "element", key: "stance/Some(\"lean\")" })~", "f_gr"},
  };
  for (const Broken& c : cases) {
    // A fresh description for each row, so that changes do not add up.
    cd::Document description = base_document();
    c.change(description);
    const Read doc = read(description);
    Crowd crowd;
    crowd.groups = {standing("m_gr", 3), standing("f_gr", 2)};
    const auto prepared = prepare(crowd, doc.document, pairs, selection());
    // The preparation as a whole must succeed; the failure belongs in the entry of the group
    // alone.
    ASSERT_TRUE(prepared) << c.text << ": " << prepared.error().text();
    // Follows the order in which the crowd is filled above: "m_gr" is entry 0, and any other name
    // is taken as "f_gr", entry 1.
    const auto& entry = c.group == "m_gr" ? (*prepared)->groups[0] : (*prepared)->groups[1];
    ASSERT_EQ(entry.outcome, PreparedGroup::Outcome::failed) << c.text;
    EXPECT_EQ(text_of(*entry.error), c.text);
  }
}

TEST(CrowdPreparation, SetGroupAndResourceFailuresEndThePreparation) {
  struct Case {
    std::function<void(cd::Document&)> change;
    SelectedContext selection;
    std::string text;
  };
  const auto none = [](cd::Document&) {};
  // The rows cover a wanted set name with a control character, a set without a name, a group name
  // in the wrong case, a group present twice and userdata that the dataset does not have. The
  // braced selections list primary, fallback, group and userdata in that order.
  const std::vector<Case> cases = {
      {none, {"US\x7f", std::nullopt, "grandstand", "crowd"}, R"~(crowd metadata: UnsupportedSourceName("US\u{7f}"))~"},
      {[](cd::Document& d) { d.sets[1].fields = F{{"id", "generic"}}; },
       selection(),
       R"~(crowd metadata: MissingAttribute { element: "crowdDefSet", key: "name" })~"},
      {none, selection("Grandstand"),
       R"~(crowd metadata: Missing { kind: "element", key: "instanceMapGroup/Some(\"Grandstand\")" })~"},
      {[](cd::Document& d) { d.groups.push_back(d.groups[0]); }, selection(),
       R"~(crowd metadata: Duplicate { kind: "element", key: "instanceMapGroup/Some(\"grandstand\")" })~"},
      {none, {"usa", "generic", "grandstand", "billboards"},
       R"~(crowd metadata: Missing { kind: "dataset PSSG userdata", key: "billboards" })~"},
  };
  for (const Case& c : cases) {
    cd::Document description = base_document();
    c.change(description);
    const Read doc = read(description);
    // The crowd is empty, so the error cannot come from a placement group.
    const auto prepared = prepare(Crowd{}, doc.document, pairs, c.selection);
    ASSERT_FALSE(prepared) << c.text;
    EXPECT_EQ(text_of(prepared.error()), c.text);
  }
  const Read doc = read(base_document());
  // A bad path in the resource list ends the preparation too; "/data/" alone leaves nothing below
  // the data folder.
  EXPECT_EQ(text_of(prepare(Crowd{}, doc.document, {{"crowd", "/data/"}}, selection()).error()),
            R"~(crowd metadata: InvalidResourcePath("/data/"))~");
}

TEST(CrowdPreparation, SetsThatAreNotFoundAreOnlyAbsent) {
  const Read doc = read(base_document());
  Crowd crowd;
  crowd.groups = {standing("m_gr", 3)};
  // No primary set: the definition is looked for in the fallback only.
  const auto prepared = prepare(crowd, doc.document, pairs, {"europe", "usa", "grandstand", "crowd"});
  ASSERT_TRUE(prepared) << prepared.error().text();
  // "europe" matches no set. That leaves the index absent instead of failing, whereas an instance
  // map group that is not found is an error.
  EXPECT_FALSE((*prepared)->context.primary_set);
  const Template& t = (*prepared)->groups[0].templates.at(0);
  // The flag tells which of the two searches found the definition. "usa" is the fallback of this
  // selection, so it is set, although the same set gives false when it is the primary.
  EXPECT_TRUE(t.from_fallback);
  EXPECT_EQ(t.set_name, "usa");
}

TEST(CrowdMetadataError, DisplaysEveryVariantsDebugForm) {
  using T = Error::Tag;
  // A tag without payload prints its bare name, without parentheses or quotes.
  EXPECT_EQ(Error::unit(T::UnresolvedDefinitions).text(), "crowd metadata: UnresolvedDefinitions");
  // Quotes and backslashes in the payload are escaped once each, as in a source literal.
  EXPECT_EQ(Error::value(T::NoVariants, "a\"b\\c").text(), R"~(crowd metadata: NoVariants("a\"b\\c"))~");
  // The key was already quoted by `lookup_key` when it has a wanted name, so debug text escapes it
  // a second time, as in `Some(\"sit\")`; with no name it ends in "None" and needs no escapes.
  EXPECT_EQ(Error::missing("element", lookup_key("skinData", std::nullopt)).text(),
            R"~(crowd metadata: Missing { kind: "element", key: "skinData/None" })~");
  // For this tag `first` holds the element and `second` the key, and the field label changes from
  // `kind` to `element`.
  EXPECT_EQ((Error{T::MissingAttribute, "map", "name"}).text(),
            R"~(crowd metadata: MissingAttribute { element: "map", key: "name" })~");
}

}  // namespace
}  // namespace quor_app::crowd_population
