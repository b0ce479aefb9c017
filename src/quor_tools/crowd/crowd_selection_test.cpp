/*
 * Exercises the crowd selection library end to end: fixture writers build an element tree, which
 * is serialised, read back by the binary XML reader and parsed before a selection is made. Most
 * trees go through parse_tree or its shortcut parse_root, while a few checks call the parsing
 * functions directly with hand-made input. A counting chooser replaces random choice, so the path
 * through random nodes is fixed and the number of questions asked can be verified. Errors are
 * compared by kind and text together, which pins the exact message of each refusal.
 */
#include "quor_tools/crowd/crowd_selection.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "quor_fixtures/container/binxml_writer.hpp"
#include "quor_fixtures/scene/crowd_animation_writer.hpp"
#include "quor_formats/container/binxml.hpp"

namespace quor_tools::crowd_selection {

// Readable failures: an error through its text.
void PrintTo(const Error& error, std::ostream* out) { *out << error.text(); }

namespace {

namespace bx = quor_fixtures::binxml;
namespace hla = quor_fixtures::crowd_animation;

// The returned library owns its strings, so it stays valid after the bytes and the document of
// this function are gone.
Result<Library> parse_tree(const bx::Element& root) {
  const auto bytes = bx::write(root);
  const auto document = quor_formats::binxml::read(bytes);
  EXPECT_TRUE(document) << document.error().text();
  return Library::parse(*document);
}

// Wraps a single selection node in a library without raw animations, so whatever a leaf names, its
// list of matches is empty.
Result<Library> parse_root(bx::Element node) { return parse_tree(hla::document({}, std::move(node))); }

// Builds the bare error to compare with; the helper of the same name in the implementation wraps
// it in std::unexpected.
Error schema(std::string_view text) { return {Error::Kind::Schema, text}; }

// A chooser that counts its calls and always takes the same child.
struct Counting {
  std::size_t pick = 0;
  std::size_t calls = 0;
  std::vector<std::size_t> counts;
  // The lambda holds a pointer to this object, so the object must outlive the chooser, and a later
  // change of pick takes effect in a chooser already handed out.
  Chooser chooser() {
    return [this](std::size_t count) {
      ++calls;
      counts.push_back(count);
      // The remainder keeps the index in range for any pick. It needs a count above 0, which holds
      // because select does not ask about a random node without children.
      return pick % count;
    };
  }
};

// The shared sample: "wave" is at raw indices 0 and 2 and "clap" at 1, so one name has two
// matches. The "calm" default leads to a random node of two leaves, the second mirrored; "excited"
// leads straight to a leaf, and "bored" has no node.
bx::Element crowd() {
  return hla::document({hla::raw("wave", "waving"), hla::raw("clap", "clapping"), hla::raw("wave", "waving again")},
                       hla::factor("Mood", "calm",
                                   {{"calm", {hla::random({hla::anim("wave"), hla::anim("clap", "true")})}},
                                    {"excited", {hla::anim("clap")}},
                                    {"bored", {}}}));
}

TEST(CrowdSelection, ParsesTheLibrary) {
  const auto library = parse_tree(crowd());
  ASSERT_TRUE(library) << library.error().text();
  ASSERT_EQ(library->raw().size(), 3u);
  EXPECT_EQ(library->raw()[1], (RawAnimation{"clap", "clapping"}));
  const Selector& root = library->root();
  EXPECT_EQ(root.kind, Selector::Kind::factor);
  EXPECT_EQ(root.factor, "Mood");
  EXPECT_EQ(root.default_value, "calm");
  ASSERT_EQ(root.branches.size(), 3u);
  EXPECT_EQ(root.branches[0].node.kind, Selector::Kind::random);
  // Child 1 of the "calm" branch is the mirrored "clap" leaf, which shows that document order is
  // kept.
  EXPECT_EQ(root.branches[0].node.children[1].raw_name, "clap");
  EXPECT_TRUE(root.branches[0].node.children[1].mirrored);
  EXPECT_EQ(root.branches[2].node, Selector{});  // a branch without a node holds the empty selector
}

TEST(CrowdSelection, SelectsByInputsDefaultsAndChoices) {
  const auto library = parse_tree(crowd());
  ASSERT_TRUE(library);
  Counting counting;
  counting.pick = 0;
  const auto chooser = counting.chooser();
  using Inputs = std::vector<Input>;

  // "Stand" is not the input of any factor in this tree and is ignored. "excited" leads to the
  // leaf "clap", raw index 1, without passing a random node, so the chooser is not called.
  const auto excited = library->select(Inputs{{"Stand", "north"}, {"Mood", "excited"}}, chooser);
  ASSERT_TRUE(excited);
  EXPECT_EQ(**excited, (Selection{{1}, "clap", false, false}));
  EXPECT_EQ(counting.calls, 0u);

  // No input, an unknown value or an empty branch: the default branch, noted in the result.
  for (const Inputs& inputs : {Inputs{}, Inputs{{"Mood", "angry"}}, Inputs{{"Mood", "bored"}}}) {
    const auto calm = library->select(inputs, chooser);
    ASSERT_TRUE(calm);
    EXPECT_EQ(**calm, (Selection{{0, 2}, "wave", false, true}));  // every raw animation of that name
  }
  EXPECT_EQ(counting.calls, 3u);  // once per random node on each path
  EXPECT_EQ(counting.counts, (std::vector<std::size_t>{2, 2, 2}));
  // The chooser made earlier sees the new pick and now takes child 1 of the "calm" branch, the
  // mirrored leaf.
  counting.pick = 1;
  EXPECT_EQ(library->select(Inputs{}, chooser).value()->mirrored, true);

  // The repeated name is refused although both values agree.
  EXPECT_EQ(library->select(Inputs{{"Mood", "calm"}, {"Mood", "calm"}}, chooser).error(),
            schema("duplicate categorical input"));
  // Returns the count itself, here 2 for children 0 and 1, which is the smallest index out of
  // range.
  const Chooser wild = [](std::size_t count) { return count; };
  EXPECT_EQ(library->select(Inputs{}, wild).error(), schema("chooser index out of range"));
}

TEST(CrowdSelection, LeavesAndDefaults) {
  // Parses and selects in one step without inputs, so that parse and selection errors come out
  // through the same result. The chooser takes the first child throughout.
  const auto select = [](bx::Element root) -> Result<std::optional<Selection>> {
    auto library = parse_root(std::move(root));
    if (!library) return std::unexpected(library.error());
    return library->select({}, [](std::size_t) { return std::size_t{0}; });
  };
  const Error invalid_default{Error::Kind::InvalidDefault, {}};
  EXPECT_EQ(select(hla::empty()).value(), std::nullopt);
  EXPECT_EQ(select(hla::random({})).value(), std::nullopt);  // no children: nothing to choose
  // The library has no raw animations, so the leaf is chosen with an empty list of matches rather
  // than an error.
  EXPECT_EQ(select(hla::anim("nothing")).value(), (Selection{{}, "nothing", false, false}));
  // A game name is refused with and without a raw name beside it, which fixes the order of the two
  // checks in select.
  EXPECT_EQ(select(hla::anim("", "false", "cheer")).error(), (Error{Error::Kind::GameOverrideNeedsProvider, {}}));
  EXPECT_EQ(select(hla::anim("wave", "false", "cheer")).error(), (Error{Error::Kind::GameOverrideNeedsProvider, {}}));
  EXPECT_EQ(select(hla::anim("")).error(), (Error{Error::Kind::MissingRawName, {}}));
  // Three ways to a default that leads nowhere: no branch of that value, a branch without a node,
  // and a branch holding an explicit empty node.
  EXPECT_EQ(select(hla::factor("Mood", "calm", {{"happy", {hla::anim("a")}}})).error(), invalid_default);
  EXPECT_EQ(select(hla::factor("Mood", "calm", {{"calm", {}}})).error(), invalid_default);
  EXPECT_EQ(select(hla::factor("Mood", "calm", {{"calm", {hla::empty()}}})).error(), invalid_default);
  Counting counting;
  // Both the outer and the inner random node have two children, so picking 0 twice reaches "a" and
  // records the counts 2 and 2.
  const auto nested = parse_root(hla::random({hla::random({hla::anim("a"), hla::anim("b")}), hla::anim("c")}));
  ASSERT_TRUE(nested);
  EXPECT_EQ(nested->select({}, counting.chooser()).value()->raw_name, "a");
  EXPECT_EQ(counting.counts, (std::vector<std::size_t>{2, 2}));
}

// Each sample below starts from a valid tree and breaks one rule, so that the expected message can
// come only from that rule.
TEST(CrowdSelection, RefusesMalformedLibraries) {
  const bx::Element leaf = hla::anim("a");
  bx::Element two_trees = hla::document({}, leaf);
  // Without raw animations the last child of the root is the selection tree, so this appends a
  // second copy of it.
  two_trees.children.push_back(two_trees.children.back());
  bx::Element crowded_tree = hla::document({}, leaf);
  crowded_tree.children.back().children.push_back(leaf);
  bx::Element bare_tree = hla::document({}, leaf);
  bare_tree.children.back().children.clear();
  bx::Element twice_named = hla::document({hla::raw("a", "x")}, leaf);
  // The raw animation already has a "nameId" child from the writer, so this one is the duplicate.
  twice_named.children[0].children.push_back({"nameId", {}, "b", {}});
  bx::Element anim_child = leaf;
  anim_child.children.push_back(leaf);
  bx::Element branch_of_two = hla::factor("Mood", "calm", {{"calm", {leaf, leaf}}});
  bx::Element wrong_branch = hla::factor("Mood", "calm", {});
  // The leaf stands where a factor value element belongs and is refused by its element name.
  wrong_branch.children.push_back(leaf);
  bx::Element branch_without_value = hla::factor("Mood", "calm", {{"calm", {leaf}}});
  branch_without_value.children[0].attributes.clear();

  // Results are computed while the table is built and checked in the loop below; the first column
  // only labels a failure.
  const struct {
    const char* what;
    Result<Library> result;
    Error error;
  } cases[] = {
      {"wrong root", parse_tree({"Animations", {}, std::nullopt, {}}), schema("wrong root")},
      {"two trees", parse_tree(two_trees), schema("need exactly one selection root")},
      {"a tree of two", parse_tree(crowded_tree), schema("need exactly one selection root")},
      {"an empty tree", parse_tree(bare_tree), schema("need exactly one selection root")},
      {"no tree", parse_tree({"HighLevelAnimation", {}, std::nullopt, {hla::raw("a", "x")}}),
       schema("missing selection tree")},
      {"other root child", parse_tree({"HighLevelAnimation", {}, std::nullopt, {{"clip", {}, std::nullopt, {}}}}),
       schema("unsupported HLA root child")},
      {"raw field twice", parse_tree(twice_named), schema("duplicate raw field")},
      {"anim child", parse_root(anim_child), schema("unexpected Anim child")},
      {"mirrored TRUE", parse_root(hla::anim("a", "TRUE")), schema("unsupported mirrored value")},
      {"no mirrored", parse_root({"animSelectionNodeAnim", {}, std::nullopt, {}}), schema("missing attribute")},
      {"distribution", parse_root(hla::random({leaf}, "gaussian")), schema("unsupported random distribution")},
      {"no distribution", parse_root({"animSelectionNodeRandom", {}, std::nullopt, {leaf}}),
       schema("missing attribute")},
      {"null random child", parse_root(hla::random({leaf, hla::empty()})), schema("unsupported null Random child")},
      {"branch of two", parse_root(branch_of_two), schema("factor branch must contain at most one node")},
      {"branch not a value", parse_root(wrong_branch), schema("factor branch must contain at most one node")},
      {"branch without value", parse_root(branch_without_value), schema("missing attribute")},
      {"duplicate branch", parse_root(hla::factor("Mood", "calm", {{"calm", {leaf}}, {"calm", {}}})),
       schema("duplicate factor branch")},
      {"no default", parse_root({"animSelectionNodeFactor", {{"factor", "Mood"}}, std::nullopt, {}}),
       schema("missing attribute")},
      {"unknown node", parse_root({"animSelectionNodeSequence", {}, std::nullopt, {}}),
       schema("unsupported selection node")},
  };
  for (const auto& c : cases) {
    // Has to stop the test on a success, because error() may not be called on a result that holds
    // a value.
    ASSERT_FALSE(c.result) << c.what;
    EXPECT_EQ(c.result.error(), c.error) << c.what;
  }
  EXPECT_EQ(Library::parse(quor_formats::binxml::Document{}).error(), schema("empty document"));
  const quor_formats::binxml::Document document{};
  // A budget above 0 and depth 0 let the call get past the limit check, so the index check is what
  // fails.
  std::size_t budget = 4;
  EXPECT_EQ(parse_node(document, 3, 0, budget).error(), schema("element index out of bounds"));
  const std::vector<quor_formats::binxml::Attribute> repeated{{"value", "a"}, {"value", "b"}};
  EXPECT_EQ(attr(repeated, "value").error(), schema("duplicate attribute"));
  EXPECT_EQ(attr(repeated, "other").value(), std::nullopt);
  EXPECT_EQ(required(repeated, "other").error(), schema("missing attribute"));
}

TEST(CrowdSelection, DepthAndNodeLimits) {
  const Error limit{Error::Kind::Limit, {}};
  // Nodes at depths 0 to 32 pass; one at depth 33 does not.
  const auto chain = [](std::size_t randoms) {
    // The leaf ends up at a depth equal to the number of random nodes around it: 32 of them put it
    // at depth 32, the last one allowed.
    bx::Element node = hla::anim("a");
    for (std::size_t k = 0; k < randoms; ++k) node = hla::random({std::move(node)});
    return node;
  };
  EXPECT_TRUE(parse_root(chain(max_depth)));
  EXPECT_EQ(parse_root(chain(max_depth + 1)).error(), limit);

  // 16,384 nodes pass, 16,385 do not; an empty factor branch counts as a node.
  std::vector<bx::Element> leaves(max_nodes - 1, hla::anim("a"));
  // The random node and its 16,383 leaves make exactly 16,384 nodes.
  EXPECT_TRUE(parse_root(hla::random(leaves)));
  leaves.push_back(hla::anim("a"));
  EXPECT_EQ(parse_root(hla::random(leaves)).error(), limit);
  std::vector<std::pair<std::string, std::vector<bx::Element>>> branches;
  // Adds branches "0" to "16382", which together with the factor node use up the budget; "last"
  // below is one too many.
  for (std::size_t k = 0; k + 1 < max_nodes; ++k) branches.push_back({std::to_string(k), {}});
  EXPECT_TRUE(parse_root(hla::factor("Mood", "0", branches)));
  branches.push_back({"last", {}});
  EXPECT_EQ(parse_root(hla::factor("Mood", "0", branches)).error(), limit);
}

// A schema error shows its own text unchanged, while the other kinds have a fixed sentence.
TEST(CrowdSelection, ErrorTexts) {
  EXPECT_EQ(schema("wrong root").text(), "wrong root");
  EXPECT_EQ((Error{Error::Kind::Limit, {}}).text(), "selection tree exceeds its depth or node limit");
  EXPECT_EQ((Error{Error::Kind::AmbiguousRawName, {}}).text(), "raw animation name matches several raw animations");
}

}  // namespace
}  // namespace quor_tools::crowd_selection
