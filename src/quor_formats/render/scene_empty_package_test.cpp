/*
 * Builds small PSSG element trees, writes them to bytes, parses them back and asks
 * `is_empty_optional_static_package` about the result. A well-formed placeholder is the baseline,
 * and the case tables alter a fresh copy of it through a callback. The answer has three forms:
 * true for the placeholder, false for a package of another shape, and an error for a placeholder
 * with a malformed part. Expected errors pair a message with a node's offset, so a check hands
 * back the parsed tree along with the answer.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "quor_fixtures/render/pssg_assets.hpp"
#include "quor_formats/render/scene.hpp"

namespace quor_formats::scene {
namespace {

namespace writer = quor_fixtures::pssg;
using Buffer = std::vector<std::uint8_t>;
using writer::Element;

// The first three floats are the minimum corner and the last three the maximum, so {2, 0, 0, 1, 1,
// 1} is inverted on x.
Element bounds(std::vector<float> six) { return writer::raw("BOUNDINGBOX", writer::float_data(six)); }

// A well-formed placeholder: database > library > root node (transform, bounds, one node).
Element placeholder() {
  // The child has its own transform and bounds, so in tree order the root's are number 0 and the
  // child's number 1; a transform added later under the library is number 2.
  Element node = writer::scene_node("NODE", "child", writer::translation(0, 1, 0), {bounds({0, 0, 0, 1, 1, 1})});
  Element root = writer::scene_node("ROOTNODE", "scene", writer::identity, {bounds({-1, -1, -1, 1, 1, 1}), node});
  root.attributes.push_back(writer::word("stopTraversal", 1));
  root.attributes.push_back(writer::text("nickname", "placeholder"));
  Element library = writer::library("NODE", {root});
  return writer::node("PSSGDATABASE",
                      {writer::text("creator", "tool"), writer::text("creationDate", "today"),
                       {"scale", writer::floats({1, 1, 1})}, {"up", writer::floats({0, 1, 0})}},
                      {library});
}

// Inside the unnamed namespace this hides the library's `Result` template, which is why `value`
// spells out `std::expected`. The bytes travel with the tree, so views into the buffer stay valid;
// moving a vector keeps its storage.
struct Result {
  Buffer bytes;
  pssg::Tree tree;
  std::expected<bool, Error> value;
};

Result check(const Element& root) {
  Result r{writer::write(root), {}, false};
  auto tree = pssg::read_tree(r.bytes);
  EXPECT_TRUE(tree) << tree.error().text();
  // `value` is still false here, but the failed expectation above has already marked the test as
  // failed, so a package that does not parse cannot pass as a real one.
  if (!tree) return r;
  r.tree = std::move(*tree);
  r.value = is_empty_optional_static_package(r.tree);
  return r;
}

std::uint64_t offset_of(const pssg::Tree& tree, std::string_view element, std::size_t nth = 0) {
  for (std::size_t i = 0; i < tree.nodes.size(); ++i) {
    // `nth--` runs only on a name match and compares the old value. For "NODE" and 1, the first
    // match sees 1 and leaves 0, and the second sees 0 and returns.
    if (tree.name(i) == element && nth-- == 0) return tree.nodes[i].offset;
  }
  ADD_FAILURE() << "no " << element;
  return 0;
}

// Element indices in `placeholder()`: children[0] is the library, its children[0] the root
// node, whose children are its transform, its bounds and the node.
Element& root_node(Element& db) { return db.children[0].children[0]; }

TEST(EmptyPackage, AcceptsAPlaceholder) {
  const Result r = check(placeholder());
  ASSERT_TRUE(r.value) << r.value.error().text();
  // A `std::expected` holding false still converts to true, so the contained value needs a check
  // of its own.
  EXPECT_TRUE(*r.value);
}

// Something a placeholder does not hold, such as a render node or an attribute on bounds, gives
// false without an error.
TEST(EmptyPackage, OtherShapesAreRealPackages) {
  const auto with = [](auto change) {
    Element db = placeholder();
    change(db);
    return db;
  };
  const struct {
    const char* what;
    Element root;
  } cases[] = {
      {"render node", with([](Element& db) { root_node(db).children.push_back(writer::scene_node("RENDERNODE", "rn")); })},
      {"data block", with([](Element& db) { db.children.push_back(writer::node("DATABLOCK")); })},
      {"attribute on a transform", with([](Element& db) { root_node(db).children[0].attributes.push_back(writer::text("id", "t")); })},
      {"attribute on bounds", with([](Element& db) { root_node(db).children[1].attributes.push_back(writer::word("n", 1)); })},
      {"library of textures", with([](Element& db) { writer::set(db.children[0], "type", writer::string("TEXTURE")); })},
      {"unknown root attribute", with([](Element& db) { db.attributes.push_back(writer::text("id", "x")); })},
  };
  for (const auto& c : cases) {
    const Result r = check(c.root);
    ASSERT_TRUE(r.value) << c.what << ": " << r.value.error().text();
    EXPECT_FALSE(*r.value) << c.what;
  }
}

TEST(EmptyPackage, RefusesMalformedPlaceholders) {
  const auto with = [](auto change) {
    Element db = placeholder();
    change(db);
    return db;
  };
  constexpr float inf = std::numeric_limits<float>::infinity();
  const struct {
    const char* what;
    Element root;
    std::string_view message;
    // Names the node that the error must point at, which can be the parent of the odd part: a
    // second bounding box is reported at its "ROOTNODE", a wrong attribute at the node that
    // carries it.
    std::string_view at;
    std::size_t nth;
  } cases[] = {
      {"traversal flag 2", with([](Element& db) { writer::set(root_node(db), "stopTraversal", writer::u32(2)); }), "invalid empty-package traversal flag", "ROOTNODE", 0},
      {"traversal flag size", with([](Element& db) { writer::set(root_node(db), "stopTraversal", Buffer{0, 1}); }), "invalid empty-package traversal flag", "ROOTNODE", 0},
      {"up of 16 bytes", with([](Element& db) { writer::set(db, "up", writer::floats({0, 1, 0, 0})); }), "invalid empty-package vector metadata", "PSSGDATABASE", 0},
      {"infinite scale", with([](Element& db) { writer::set(db, "scale", writer::floats({1, inf, 1})); }), "invalid empty-package vector metadata", "PSSGDATABASE", 0},
      {"short string", with([](Element& db) { writer::set(db, "creator", Buffer{0, 0}); }), "truncated string attribute", "PSSGDATABASE", 0},
      {"string length", with([](Element& db) { writer::set(db, "creator", Buffer{0, 0, 0, 9, 'a'}); }), "string attribute length mismatch", "PSSGDATABASE", 0},
      {"inverted bounds", with([](Element& db) { root_node(db).children[1] = bounds({2, 0, 0, 1, 1, 1}); }), "invalid empty-package bounds", "BOUNDINGBOX", 0},
      {"infinite bounds", with([](Element& db) { root_node(db).children[1] = bounds({0, 0, 0, 1, inf, 1}); }), "invalid empty-package bounds", "BOUNDINGBOX", 0},
      {"five floats", with([](Element& db) { root_node(db).children[1] = writer::raw("BOUNDINGBOX", writer::floats({0, 0, 0, 1, 1})); }), "empty-package bounds must be six floats", "BOUNDINGBOX", 0},
      {"two bounds", with([](Element& db) { root_node(db).children.push_back(bounds({0, 0, 0, 0, 0, 0})); }), "duplicate empty-package bounding box", "ROOTNODE", 0},
      {"root node under a node", with([](Element& db) { root_node(db).children[2].children.push_back(writer::scene_node("ROOTNODE", "inner")); }), "invalid empty-package scene hierarchy", "ROOTNODE", 1},
      {"node under the library", with([](Element& db) { db.children[0].children.push_back(writer::scene_node("NODE", "loose")); }), "invalid empty-package scene hierarchy", "NODE", 1},
      {"library under a node", with([](Element& db) { root_node(db).children[2].children.push_back(writer::library("NODE", {})); }), "invalid empty-package metadata ancestry", "LIBRARY", 1},
      {"transform under the library", with([](Element& db) { db.children[0].children.push_back(writer::transform(writer::identity)); }), "invalid empty-package metadata ancestry", "TRANSFORM", 2},
      {"second database", with([](Element& db) { root_node(db).children[2].children.push_back(writer::node("ROOT")); }), "invalid empty-package metadata ancestry", "ROOT", 0},
      {"node without transform", with([](Element& db) { root_node(db).children[2].children.erase(root_node(db).children[2].children.begin()); }), "expected one joint transform", "NODE", 0},
      {"node without id", with([](Element& db) { writer::remove(root_node(db).children[2], "id"); }), "required attribute absent", "NODE", 0},
  };
  for (const auto& c : cases) {
    const Result r = check(c.root);
    // Reading `error()` of a `std::expected` that holds a value is undefined, so the test must
    // stop here first.
    ASSERT_FALSE(r.value) << c.what;
    EXPECT_EQ(r.value.error(), (Error{offset_of(r.tree, c.at, c.nth), c.message})) << c.what;
  }

  // Equal bounds pass; a stop flag of 0 passes.
  Element flat = placeholder();
  // Replaces the element; appending would leave two boxes and trip the duplicate check.
  root_node(flat).children[1] = bounds({1, 1, 1, 1, 1, 1});
  writer::set(root_node(flat), "stopTraversal", writer::u32(0));
  EXPECT_EQ(check(flat).value, true);

  // Without a "ROOTNODE" even a lone node library is an error and not a false answer, and it is
  // reported at offset 0.
  const Result bare = check(writer::node("PSSGDATABASE", {}, {writer::library("NODE", {})}));
  EXPECT_EQ(bare.value.error(), (Error{0, "empty optional package lacks a scene root"}));
}

}  // namespace
}  // namespace quor_formats::scene
