/*
 * Checks the entity reader end to end: fixture elements are serialised to PSSG bytes, parsed back
 * into trees and given to read or read_basic. The tests start from one template, cone(), and
 * either inspect the resolved result or damage a single value and compare the error message. parse
 * keeps bytes and trees together, find and set edit the element trees before they are written, and
 * message_of runs a read that has to fail.
 */
#include "quor_formats/collision/entities.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>

#include "quor_fixtures/collision/entity_files.hpp"
#include "quor_fixtures/container/pssg_writer.hpp"

namespace quor_formats::entities {
namespace {

namespace files = quor_fixtures::entity_files;
namespace writer = quor_fixtures::pssg;

// Both trees with the bytes they view.
struct Files {
  // Declared before the trees and so destroyed after them, which keeps the viewed bytes alive for
  // as long as the trees exist.
  std::vector<std::uint8_t> instance_bytes, library_bytes;
  pssg::Tree instances, library;
};

// The bytes are stored in the Files object first and parsed from there, so the trees view memory
// that the returned pointer owns. A parse error is reported with EXPECT, since ASSERT cannot be
// used in a function that returns a value; the tree then stays empty.
std::unique_ptr<Files> parse(const writer::Element& instances, const writer::Element& library) {
  auto f = std::make_unique<Files>();
  f->instance_bytes = writer::write(instances);
  f->library_bytes = writer::write(library);
  auto i = pssg::read_tree(f->instance_bytes);
  auto l = pssg::read_tree(f->library_bytes);
  EXPECT_TRUE(i.has_value()) << (i ? "" : i.error().text());
  EXPECT_TRUE(l.has_value()) << (l ? "" : l.error().text());
  if (i) f->instances = std::move(*i);
  if (l) f->library = std::move(*l);
  return f;
}

// Two shapes of different kinds in one body, so that the tests can see shape order, the unused
// dimension slots and both phantom values. It sets no piece_shapes; a test that needs a piece adds
// them.
files::EntityTemplate cone() {
  files::EntityTemplate p;
  p.id = "cone";
  files::RigidBodyShape box;
  box.dimensions = {{"width", 0.5f}, {"height", 1.0f}, {"length", 0.5f}};
  box.shell = 0.05f;
  files::RigidBodyShape sphere;
  sphere.kind = "TEMPLATESHAPESPHERE";
  sphere.dimensions = {{"radius", 0.2f}};
  sphere.phantom = 1;
  p.shapes = {box, sphere};
  return p;
}

// Covers the whole chain for one prop: instance, template, active subentity, shapes, and the
// behaviour on the first shape that removes the subentity and adds a piece.
TEST(Entities, ResolvesInstancesAgainstTheLibrary) {
  auto prop = cone();
  files::RigidBodyShape piece;
  piece.kind = "TEMPLATESHAPECYLINDER";
  piece.dimensions = {{"radius", 0.3f}, {"height", 0.4f}};
  prop.piece_shapes = {piece};
  const auto f = parse(files::instances({{"cone_1", "cone", files::translation(5, 0, 7)}}), files::library({prop}));
  const auto entities = read(f->instances, f->library);
  ASSERT_TRUE(entities.has_value()) << entities.error().text();
  ASSERT_EQ(entities->size(), 1u);
  const Entity& e = (*entities)[0];
  EXPECT_EQ(e.id, "cone_1");
  EXPECT_EQ(e.template_name, "cone");
  // The translation of 5, 0, 7 is found in the last row of the matrix: x at index 12 and z at
  // index 14.
  EXPECT_EQ(e.placement[12], 5.0f);
  EXPECT_EQ(e.placement[14], 7.0f);
  ASSERT_EQ(e.renderables.size(), 1u);  // the piece is not active until the behaviour adds it
  const Renderable& r = e.renderables[0];
  EXPECT_EQ(r.id, "cone_sub");
  EXPECT_EQ(r.sid, "cone_sub_sid");
  EXPECT_EQ(r.file, "props.pssg");
  EXPECT_EQ(r.name, "cone_sub");
  EXPECT_EQ(r.body_id, "cone_sub_body");
  EXPECT_TRUE(r.inf_mass);
  ASSERT_EQ(r.shapes.size(), 2u);
  EXPECT_EQ(r.shapes[0].kind, ShapeKind::box);
  EXPECT_EQ(r.shapes[0].dimensions, (std::array<float, 3>{0.5f, 1.0f, 0.5f}));
  EXPECT_EQ(r.shapes[0].shell, 0.05f);
  EXPECT_FALSE(r.shapes[0].phantom);
  EXPECT_EQ(r.shapes[1].kind, ShapeKind::sphere);
  EXPECT_TRUE(r.shapes[1].phantom);
  ASSERT_TRUE(r.shapes[0].behaviour.has_value());
  const ShapeBehaviour& b = *r.shapes[0].behaviour;
  EXPECT_EQ(b.type, "cone_break");
  EXPECT_EQ(b.impulse, "10");
  // The deleted id comes without its "#". The renderable above still lists cone_sub, because a
  // shape's behaviour is only recorded by the reader and does not change the active set.
  EXPECT_EQ(b.deleted, std::vector<std::string>{"cone_sub"});
  ASSERT_EQ(b.added.size(), 1u);
  EXPECT_EQ(b.added[0].shapes[0].kind, ShapeKind::cylinder);
  // A cylinder has two dimensions, so the third slot keeps its initial 0.
  EXPECT_EQ(b.added[0].shapes[0].dimensions, (std::array<float, 3>{0.3f, 0.4f, 0.0f}));
  // Pieces that a behaviour adds are read without behaviours of their own.
  EXPECT_FALSE(b.added[0].shapes[0].behaviour.has_value());
  EXPECT_FALSE(r.shapes[1].behaviour.has_value());
}

// The same kind of file is seen from both sides: a basic instance is invisible to read, which
// reports that there are no placements, and an ordinary one is invisible to read_basic, which
// returns an empty list without an error.
TEST(Entities, BasicInstancesAndEmptyFiles) {
  const auto f = parse(files::instances({{"sign", "cone", files::identity, true}}), files::library({cone()}));
  EXPECT_EQ(read(f->instances, f->library).error(), (Error{0, "no entity placements"}));
  const auto basic = read_basic(f->instances, f->library);
  ASSERT_TRUE(basic.has_value()) << basic.error().text();
  EXPECT_EQ(basic->size(), 1u);
  const auto none = parse(files::instances({{"c", "cone"}}), files::library({cone()}));
  EXPECT_TRUE(read_basic(none->instances, none->library)->empty());
}

// Components become active only through the initial behaviour. With that element gone, the
// template's subentity is still in the library but the entity comes out empty, and this is not an
// error.
TEST(Entities, TemplateWithoutBehaviourActivatesNothing) {
  auto library = files::library({cone()});
  auto& entity = library.children[0];
  entity.children.erase(entity.children.begin());  // the TEMPLATEBEHAVIOUR
  const auto f = parse(files::instances({{"c", "cone"}}), library);
  const auto entities = read(f->instances, f->library);
  ASSERT_TRUE(entities.has_value()) << entities.error().text();
  EXPECT_TRUE((*entities)[0].renderables.empty());
  EXPECT_TRUE((*entities)[0].cloth_ids.empty());
}

// Gives the message of a read that is expected to fail. If it succeeds, the EXPECT records that
// and the empty view makes the caller's comparison fail as well.
std::string_view message_of(const writer::Element& instances, const writer::Element& library) {
  const auto f = parse(instances, library);
  const auto entities = read(f->instances, f->library);
  EXPECT_FALSE(entities.has_value());
  return entities ? std::string_view() : entities.error().message;
}

// Searches depth first and returns the first match, a parent before its children, so with several
// elements of one name it is the earliest that gets edited. The pointer leads into root and is
// lost when root is reassigned or a vector on the path reallocates.
writer::Element* find(writer::Element& root, std::string_view name) {
  if (root.name == name) return &root;
  for (auto& c : root.children) {
    if (auto* f = find(c, name)) return f;
  }
  return nullptr;
}

// Replaces the value of attributes that are already there and adds none; a name that the element
// lacks leaves it unchanged.
void set(writer::Element& e, std::string_view name, std::vector<std::uint8_t> value) {
  for (auto& a : e.attributes) {
    if (a.name == name) a.value = value;
  }
}

TEST(Entities, ComponentChangesInOrder) {
  auto library = files::library({cone()});
  // The template gains a cloth; the initial behaviour adds it, adds and then deletes the
  // subentity, and deletes a component it never added.
  library.children[0].children.push_back({"TEMPLATECLOTH", {{"id", writer::string("cone_cloth")}}, {}, std::nullopt});
  // Pushed after cone_cloth but added first by the changes below, so that element order and change
  // order disagree and the last check can tell them apart.
  library.children[0].children.push_back({"TEMPLATECLOTH", {{"id", writer::string("cone_flag")}}, {}, std::nullopt});
  auto* init = find(library, "TEMPLATEBEHAVIOURTYPE");  // the only one: the initial behaviour
  ASSERT_NE(init, nullptr);
  const auto change = [](std::string component, std::string operation) {
    return writer::Element{"TEMPLATECOMPONENTCHANGE",
                           {{"componenturi", writer::string("#" + component)}, {"operation", writer::string(operation)}},
                           {},
                           std::nullopt};
  };
  // The active set goes from {flag} to {flag, sub}, stays so when the inactive cloth is deleted,
  // drops to {flag}, and ends as {cloth, flag}.
  init->children = {change("cone_flag", "add"), change("cone_sub", "add"), change("cone_cloth", "delete"),
                    change("cone_sub", "delete"), change("cone_cloth", "add")};
  const auto f = parse(files::instances({{"c", "cone"}}), library);
  const auto entities = read(f->instances, f->library);
  ASSERT_TRUE(entities.has_value()) << entities.error().text();
  EXPECT_TRUE((*entities)[0].renderables.empty());
  // Library element order, not the order of the changes.
  EXPECT_EQ((*entities)[0].cloth_ids, (std::vector<std::string>{"cone_cloth", "cone_flag"}));
}

// Each row replaces one attribute of an otherwise valid library and names the message that must
// result, which also ties the check to the right field.
TEST(Entities, ValueChecks) {
  const auto instances = files::instances({{"c", "cone"}});
  struct Case {
    std::string element, attribute;
    std::vector<std::uint8_t> value;
    std::string_view message;
  };
  // The TEMPLATECOMPONENTCHANGE rows land on the initial behaviour, the first that find meets. For
  // "toggle" that gives the message from entity(); the same value in a shape's behaviour would
  // give "unsupported damage component change". The id "cone" is a duplicate because the template
  // already has it.
  const Case cases[] = {
      {"TEMPLATESHAPEBOX", "width", writer::f32(0.0f), "invalid collision dimension"},
      {"TEMPLATESHAPEBOX", "width", writer::f32(INFINITY), "invalid collision dimension"},
      {"TEMPLATESHAPEBOX", "shell", writer::f32(-0.5f), "invalid collision dimension"},
      {"TEMPLATESHAPEBOX", "phantom", writer::u32(2), "invalid entity boolean"},
      {"TEMPLATERIGIDBODY", "infMass", writer::u32(2), "invalid entity boolean"},
      {"TEMPLATESHAPEBOX", "width", writer::bytes("abc"), "expected four-byte integer attribute"},
      {"TEMPLATERENDERABLE", "uri", writer::string("props.pssg"), "unqualified renderable URI"},
      {"TEMPLATERENDERABLE", "uri", writer::string("#cone"), "invalid renderable URI"},
      {"TEMPLATERENDERABLE", "uri", writer::string("props.pssg#"), "invalid renderable URI"},
      {"TEMPLATERENDERABLE", "uri", writer::string("a#b#c"), "invalid renderable URI"},
      {"TEMPLATERIGIDBODYSHAPE", "uri", writer::string("#nothing"), "unresolved collision shape"},
      {"TEMPLATECOMPONENTCHANGE", "operation", writer::string("toggle"), "unsupported component operation"},
      {"TEMPLATECOMPONENTCHANGE", "componenturi", writer::string("#nothing"), "unresolved behaviour component"},
      {"TEMPLATEBEHAVIOUR", "typeuri", writer::string("#nothing"), "unresolved local entity reference"},
      {"TEMPLATERENDERABLE", "id", writer::string("cone"), "empty or duplicate entity-library ID"},
      {"TEMPLATERENDERABLE", "id", writer::string(""), "empty or duplicate entity-library ID"},
  };
  for (const Case& c : cases) {
    // Built anew for each row, so that one row's bad value cannot cause the next row's error.
    auto library = files::library({cone()});
    set(*find(library, c.element), c.attribute, c.value);
    EXPECT_EQ(message_of(instances, library), c.message) << c.element << " " << c.attribute;
  }
  // Shell 0 is fine.
  auto library = files::library({cone()});
  set(*find(library, "TEMPLATESHAPEBOX"), "shell", writer::f32(0.0f));
  const auto f = parse(instances, library);
  EXPECT_TRUE(read(f->instances, f->library).has_value());
}

TEST(Entities, InstanceReferences) {
  const auto library = files::library({cone()});
  auto instances = files::instances({{"c", "cone"}});
  set(*find(instances, "TEMPLATEENTITYREFERENCE"), "uri", writer::string("other.pssg#cone"));
  // The container is checked before the id, so "cone" being a valid template does not help.
  EXPECT_EQ(message_of(instances, library), "unsupported entity template container");
  set(*find(instances, "TEMPLATEENTITYREFERENCE"), "uri", writer::string("objecttypes.pssg#cube"));
  EXPECT_EQ(message_of(instances, library), "unresolved entity template");
  set(*find(instances, "TEMPLATEENTITYREFERENCE"), "uri", writer::string("objecttypes.pssg#cone_sub"));
  // cone_sub exists in the library, but as a subentity, so the lookup succeeds and the kind check
  // refuses it.
  EXPECT_EQ(message_of(instances, library), "template reference kind mismatch");
  // Starts over because the reference was left with a bad uri. Next, "#c" is the instance's own
  // id: it resolves, but not to a TEMPLATEENTITYREFERENCE. After that, "ref_cone" fails for want
  // of a "#".
  instances = files::instances({{"c", "cone"}});
  set(*find(instances, "TEMPLATEENTITYINSTANCE"), "uri", writer::string("#c"));
  EXPECT_EQ(message_of(instances, library), "entity reference kind mismatch");
  set(*find(instances, "TEMPLATEENTITYINSTANCE"), "uri", writer::string("ref_cone"));
  EXPECT_EQ(message_of(instances, library), "unresolved local entity reference");
  // Instance children: links with constraint links, and nothing else.
  instances = files::instances({{"c", "cone"}});
  // Valid for the rest of the test, since instances is edited from here on but not assigned again.
  auto* instance = find(instances, "TEMPLATEENTITYINSTANCE");
  instance->children.push_back({"TEMPLATEENTITYLINK",
                                {{"primaryentity", writer::string("#post")}, {"index", writer::u32(3)}},
                                {{"TEMPLATECONSTRAINTLINK", {{"body", writer::string("a#hinge")}}, {}, std::nullopt}},
                                std::nullopt});
  auto f = parse(instances, library);
  const auto linked = read(f->instances, f->library);
  ASSERT_TRUE(linked.has_value()) << linked.error().text();
  ASSERT_EQ((*linked)[0].links.size(), 1u);
  // The reader keeps "post" as text and does not look it up, so the link is accepted without an
  // entity of that id.
  EXPECT_EQ((*linked)[0].links[0].primary, "post");
  EXPECT_EQ((*linked)[0].links[0].index, 3u);
  EXPECT_EQ((*linked)[0].links[0].bodies, std::vector<std::string>{"hinge"});
  instance->children.back().children[0].attributes[0].value = writer::string("hinge");
  EXPECT_EQ(message_of(instances, library), "unqualified constraint-link body");
  // The constraint body is still without its "#" from the step before. The primary's message comes
  // out because link() checks the primary before it visits the children.
  instance->children.back().attributes[0].value = writer::string("post");
  EXPECT_EQ(message_of(instances, library), "unqualified primary entity");
  // Replaces the whole link, so both earlier errors are gone and the unknown element name is what
  // remains to be refused.
  instance->children.back() = {"MARKER", {}, {}, std::nullopt};
  EXPECT_EQ(message_of(instances, library), "unsupported entity-instance child");
}

}  // namespace
}  // namespace quor_formats::entities
