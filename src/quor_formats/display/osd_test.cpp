/*
 * Writes PSSG packages in memory, reads them back and checks the scene that `read_scene` builds
 * from them, or the error and node it reports. Each test hands whole libraries to `read`, which
 * serialises and parses them and keeps the tree, so that expected offsets can be looked up by
 * element name. The attribute readers are called directly on a single node instead. Beyond values,
 * the tests settle what refuses a scene and what is merely skipped, and that meshes and constants
 * stay valid after the package and the scene are gone.
 */
#include "quor_formats/display/osd.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <map>
#include <stdexcept>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "quor_fixtures/display/osd_writer.hpp"
#include "quor_formats/testing/print.hpp"

namespace quor_formats::osd {
namespace {

namespace writer = quor_fixtures::pssg;
namespace fixture = quor_fixtures::osd;
using Buffer = std::vector<std::uint8_t>;
using writer::Element;

// Holds the package bytes and the parsed tree beside the scene, so a test can find the node an
// error should name.
struct Read {
  Buffer bytes;
  std::optional<pssg::Tree> tree;
  // Begins as an error, so a package that does not parse cannot be mistaken for an empty scene.
  std::expected<Scene, Error> scene = std::unexpected(Error{});

  // Gives the place in `tree->nodes` of the nth match, counted from zero. `nth` goes down only on
  // a matching name, since `&&` stops before the decrement otherwise. It needs a parsed tree; if
  // nothing matches, the test fails and 0 is returned.
  std::size_t index(std::string_view element, std::size_t nth = 0) const {
    for (std::size_t i = 0; i < tree->nodes.size(); ++i) {
      if (tree->name(i) == element && nth-- == 0) return i;
    }
    ADD_FAILURE() << "no " << element;
    return 0;
  }
  std::uint64_t offset(std::string_view element, std::size_t nth = 0) const { return tree->nodes[index(element, nth)].offset; }
};

// Takes libraries rather than loose nodes, because the scene reader draws on several kinds at
// once: meshes, shaders, layouts, textures and nodes.
Read read(std::vector<Element> libraries) {
  Read r{writer::write(writer::database(std::move(libraries))), std::nullopt};
  auto tree = pssg::read_tree(r.bytes);
  EXPECT_TRUE(tree) << tree.error().text();
  if (!tree) return r;
  r.tree = std::move(*tree);
  r.scene = read_scene(*r.tree);
  return r;
}

Element nodes(std::vector<Element> children) { return writer::library("NODE", std::move(children)); }

Buffer words(std::initializer_list<std::uint32_t> values) {
  Buffer out;
  for (const auto v : values) {
    const auto bytes = writer::u32(v);
    out.insert(out.end(), bytes.begin(), bytes.end());
  }
  return out;
}

TEST(OsdScene, AttributeReaders) {
  // A text attribute is a four-byte length followed by its characters. `short` has two bytes, too
  // few for a length or a number, and `cut` announces nine characters but holds one.
  const Element root = writer::node(
      "ROOT", {writer::text("id", "a\xff"), writer::text("ref", "#x"), writer::text("plain", "x"), writer::text("empty", ""),
               fixture::integer("thousand", 1000), fixture::real("one", 1.0f), fixture::integer("low", -1'000'000),
               fixture::integer("below", -1'000'001), fixture::integer("top", 999'999), fixture::integer("high", 1'000'000),
               {"short", {0, 1}}, {"cut", {0, 0, 0, 9, 'a'}}});
  const Buffer bytes = writer::write(root);
  const auto tree = pssg::read_tree(bytes);
  ASSERT_TRUE(tree) << tree.error().text();
  // The byte 0xff is not valid UTF-8 and is read as U+FFFD, which is EF BF BD when written out.
  EXPECT_EQ(text(*tree, 0, "id"), "a\xef\xbf\xbd");
  EXPECT_EQ(reference(*tree, 0, "ref"), "x");
  EXPECT_EQ(reference(*tree, 0, "plain").error(), (Error{tree->nodes[0].offset, "expected local reference"}));
  EXPECT_EQ(reference(*tree, 0, "empty").error().message, "expected local reference");
  EXPECT_EQ(reference(*tree, 0, "none").error().message, "required attribute absent");
  EXPECT_EQ(optional_text(*tree, 0, "plain"), "x");
  // The optional reader gives nothing both for absent or empty text and for text it cannot read.
  // `one` is such a case: its four bytes taken as a length would announce 1,065,353,216
  // characters, and none follow.
  for (const char* name : {"empty", "none", "short", "cut", "one"}) EXPECT_EQ(optional_text(*tree, 0, name), std::nullopt) << name;
  EXPECT_EQ(text(*tree, 0, "cut").error().message, "string attribute length mismatch");

  // `number` accepts four bytes that may be an integer or a float. A value from -1,000,000 to
  // 999,999 is taken as an integer, and outside that window the same bits are taken as a float.
  EXPECT_EQ(number(*tree, 0, "thousand"), 1000.0f);
  EXPECT_EQ(number(*tree, 0, "one"), 1.0f);  // 1,065,353,216 as an integer lies outside the window
  EXPECT_EQ(number(*tree, 0, "low"), -1'000'000.0f);
  // -1,000,001 is 0xFFF0BDBF, just below the window, so its bits are kept as a float. They are
  // compared as bits because a NaN is not equal to itself.
  EXPECT_EQ(std::bit_cast<std::uint32_t>(*number(*tree, 0, "below")), 0xFFF0BDBFu);  // the bits of a NaN
  EXPECT_EQ(number(*tree, 0, "top"), 999'999.0f);
  // 1,000,000 is the first value above the window, so the upper limit is exclusive while the lower
  // one, tested above, is inclusive.
  EXPECT_EQ(number(*tree, 0, "high"), std::bit_cast<float>(std::uint32_t{1'000'000}));
  EXPECT_EQ(float_(*tree, 0, "one"), 1.0f);
  EXPECT_EQ(float_(*tree, 0, "short").error(), (Error{tree->nodes[0].offset, "expected four-byte integer attribute"}));
  EXPECT_EQ(number(*tree, 0, "short").error().message, "expected four-byte integer attribute");
  // Where `float_` reports an error, the optional form gives 0, for a malformed attribute as well
  // as for an absent one.
  EXPECT_EQ(optional_float(*tree, 0, "short"), 0.0f);
  EXPECT_EQ(optional_float(*tree, 0, "none"), 0.0f);
}

TEST(OsdScene, MaterialsAndParameterNames) {
  // The number in front of each input picks one of the group's definitions by position: 0 is
  // `colour`, 1 is `gain` and 2 is `map`. There is no definition 7, so that input is named after
  // its number.
  Element instance = writer::shader_instance("mat", "#grp",
                                             {{1, "constant", words({0x3f800000, 2}), std::nullopt},
                                              {7, "constant", words({5}), std::nullopt},
                                              {0, "texture", {}, std::string("#tex")},
                                              {0, "Texture", words({9, 9, 9}), std::string("#other")},
                                              {2, "constant", {1, 2, 3, 4, 5, 6}, std::nullopt}});
  auto r = read({writer::library("SHADERGROUP", {writer::shader_group("grp", {{"colour", "float4"}, {"gain", "float"}, {"map", "texture"}})}),
                 writer::library("SHADERINSTANCE", {instance, writer::shader_instance("none", "#grp", {}),
                                                    writer::shader_instance("bare", "#nowhere", {{4, "constant", {}, std::nullopt}})})});
  ASSERT_TRUE(r.scene) << r.scene.error().text();
  ASSERT_EQ(r.scene->materials.size(), 3u);
  // Each material reads its own inputs, though the scene keeps them all in one list.
  EXPECT_TRUE(r.scene->materials[1].params.empty());
  EXPECT_EQ(r.scene->materials[1].params.begin(), r.scene->materials[1].params.end());
  ASSERT_EQ(r.scene->materials[2].params.size(), 1u);
  // The bound is that of the material's own inputs. Index 1 is refused here although the shared
  // list holds more than one entry.
  EXPECT_THROW((void)r.scene->materials[2].params.at(1), std::out_of_range);
  const Material& m = r.scene->materials[0];
  EXPECT_EQ(m.id, "mat");
  EXPECT_EQ(m.shader_group, "grp");
  ASSERT_EQ(m.params.size(), 5u);
  // The words are compared, wherever they are kept.
  const auto floats = [](std::string name, const std::vector<std::uint32_t>& words) {
    return std::pair<std::string, Param>{std::move(name), Floats::copy_of(words)};
  };
  EXPECT_EQ(m.params[0], floats("gain", {0x3f800000, 2}));
  EXPECT_EQ(m.params[1], floats("#7", {5}));
  EXPECT_EQ(m.params[2], (std::pair<std::string, Param>{"colour", TextureId{"tex"}}));
  // Only the exact word `texture` makes an input a texture. With a capital letter it is read as
  // constants, and its reference to `#other` is left aside.
  EXPECT_EQ(m.params[3], floats("colour", {9, 9, 9}));  // the type's case matters
  // Six bytes give one big-endian word, 0x01020304, and the two left over are dropped.
  EXPECT_EQ(m.params[4], floats("map", {0x01020304}));
  ASSERT_NE(m.floats("colour"), nullptr);
  EXPECT_EQ(*m.floats("colour"), (std::vector<std::uint32_t>{9, 9, 9}));  // the texture of that name is skipped
  ASSERT_NE(m.texture("colour"), nullptr);
  EXPECT_EQ(*m.texture("colour"), "tex");
  EXPECT_EQ(m.texture("gain"), nullptr);
  EXPECT_EQ(m.floats("none"), nullptr);
  // The group `#nowhere` does not exist, and this does not refuse the material; its input falls
  // back to the name made from its number.
  EXPECT_EQ(r.scene->materials[2].params.at(0).first, "#4");
  // An input with no payload is kept as an empty list of constants and not left out.
  EXPECT_EQ(r.scene->materials[2].params.at(0).second, (Param{Floats{}}));
  // Inputs given as a list read alike, and a copy shares them.
  const Params given{{"map", TextureId{"tex"}}, {"gain", Floats::copy_of(std::vector<std::uint32_t>{0x3f800000, 2})}};
  const Params shared = given;
  ASSERT_EQ(shared.size(), 2u);
  // Equal iterators mean that both lists look at the same entries; a deep copy would begin
  // elsewhere.
  EXPECT_EQ(shared.begin(), given.begin());
  EXPECT_EQ(shared[0], (std::pair<std::string, Param>{"map", TextureId{"tex"}}));
  EXPECT_EQ(shared[1], floats("gain", {0x3f800000, 2}));

  // Whereas a reference to a missing group is accepted, one without its leading `#` is an error,
  // reported at the shader instance.
  r = read({writer::library("SHADERINSTANCE", {writer::shader_instance("m", "grp", {})})});
  EXPECT_EQ(r.scene.error(), (Error{r.offset("SHADERINSTANCE"), "expected local reference"}));
  // A texture input must say which texture it means, and its absence is reported at the input
  // itself.
  r = read({writer::library("SHADERINSTANCE", {writer::shader_instance("m", "#g", {{0, "texture", {}, std::nullopt}})})});
  EXPECT_EQ(r.scene.error(), (Error{r.offset("SHADERINPUT"), "required attribute absent"}));
}

// Points are row vectors: the first row tells where x goes, here to +y, and a translation stands
// in elements 12 to 14.
const Matrix turn = {0, 1, 0, 0, -1, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};  // a quarter turn about z

TEST(OsdScene, NodesTransformsAndWorlds) {
  Element child = writer::scene_node("RENDERNODE", "needle!2", writer::translation(2, 0, 0),
                                     {fixture::bounding_box({-1, -2, -3, 1, 2, 3})});
  Element parent = writer::scene_node("NODE", "dial", turn, {child});
  parent.children.front() = writer::raw("TRANSFORM", writer::float_data({turn.begin(), turn.end()}));
  // A matrix needs 64 bytes and a bounding box 24. With 60 and 20, both are passed over: the node
  // keeps the identity and default bounds, and the scene is not refused.
  Element short_transform = writer::node("VISIBLERENDERNODE", {writer::text("id", "short")},
                                         {writer::raw("TRANSFORM", Buffer(60, 0x40)), writer::raw("BOUNDINGBOX", Buffer(20, 0x40))});
  Element root = writer::scene_node("ROOTNODE", "root", writer::translation(0, 0, 5), {parent, short_transform});
  // A second transform is ignored.
  root.children.push_back(writer::transform(writer::translation(9, 9, 9)));
  auto r = read({nodes({root, writer::node("LIBRARYNODE", {}, {writer::scene_node("NODE", "loose")})})});
  ASSERT_TRUE(r.scene) << r.scene.error().text();
  const Scene& s = *r.scene;
  // Nodes are listed with each parent before its children: root, dial, needle, short, loose.
  // `LIBRARYNODE` is not a scene node and takes no place in the list, so `loose` has index 4.
  ASSERT_EQ(s.nodes.size(), 5u);
  EXPECT_EQ(s.nodes[0].id, "root");
  EXPECT_EQ(s.nodes[0].parent, std::nullopt);
  EXPECT_EQ(s.nodes[1].parent, 0u);
  EXPECT_EQ(s.nodes[2].parent, 1u);
  EXPECT_EQ(s.nodes[3].parent, 0u);
  EXPECT_EQ(s.nodes[4].parent, std::nullopt);  // under a node that is not a scene node
  // The root keeps its first transform, 5 along z; the later one would have given 9, 9, 9.
  EXPECT_EQ(s.nodes[0].local, writer::translation(0, 0, 5));
  EXPECT_EQ(s.nodes[2].bounds, (Bounds{-1, -2, -3, 1, 2, 3}));
  EXPECT_EQ(s.nodes[3].local, identity);
  EXPECT_EQ(s.nodes[3].bounds, Bounds{});
  // The needle sits 2 along x of the turned dial: at (0, 2, 5) in the world.
  EXPECT_EQ(s.world(2), (Matrix{0, 1, 0, 0, -1, 0, 0, 0, 0, 0, 1, 0, 0, 2, 5, 1}));
  EXPECT_EQ(s.world(0), s.nodes[0].local);
  EXPECT_EQ(compose(identity, turn), turn);
  // Two quarter turns make a half turn, which negates x and y and leaves z alone.
  EXPECT_EQ(compose(turn, turn), (Matrix{-1, 0, 0, 0, 0, -1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}));

  // `name()` drops the `!2` from the id, while `node()` compares the whole id, so looking up
  // `needle` finds nothing.
  EXPECT_EQ(s.nodes[2].name(), "needle");
  EXPECT_EQ(s.nodes[1].name(), "dial");
  EXPECT_EQ(s.node("needle"), std::nullopt);
  EXPECT_EQ(s.node("needle!2"), 2u);
  EXPECT_EQ(s.node("dial"), 1u);
  EXPECT_FALSE(s.camera);
}

Element mesh_library() {
  return writer::library("RENDERDATASOURCE", writer::mesh({"quad", {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}}, {}, {0, 1, 2}}));
}
// `mat2` comes second, so a node that draws with it must show material 1, which an unset index of
// 0 could not imitate.
Element shader_library() {
  return writer::library("SHADERINSTANCE", {writer::shader_instance("mat", "#g", {}), writer::shader_instance("mat2", "#g", {})});
}

TEST(OsdScene, RenderAndTextAttachments) {
  // The second instance names a material that does not exist. It neither refuses the scene nor
  // displaces the first instance.
  Element drawn = writer::scene_node("RENDERNODE", "drawn", identity,
                                     {writer::render_stream_instance("i", "quad", "mat2"), writer::render_stream_instance("j", "quad", "nothing")});
  // A reference to a mesh that is not in the package leaves the node without a render, and the
  // read still succeeds.
  Element unknown = writer::scene_node("RENDERNODE", "unknown", identity, {writer::render_stream_instance("i", "gone", "mat")});
  // The first user data finds the layout; the second refers to none, and that does not take the
  // text away again.
  Element label = writer::scene_node("NODE", "label", identity, {fixture::user_data("#lap"), fixture::user_data("#other")});
  Element unlabelled = writer::scene_node("NODE", "unlabelled", identity, {fixture::user_data("#none"), writer::node("USERDATA")});
  Element no_object = writer::scene_node("NODE", "no_object", identity, {writer::node("USERDATA")});
  auto r = read({mesh_library(), shader_library(),
                 writer::library("FETEXTLAYOUT", {fixture::text_layout("lap", "Old", 1), fixture::text_layout("lap", "Digits", 12.5f, 2, 1)}),
                 nodes({drawn, unknown, label, unlabelled, no_object})});
  ASSERT_TRUE(r.scene) << r.scene.error().text();
  const Scene& s = *r.scene;
  ASSERT_EQ(s.nodes.size(), 5u);
  ASSERT_TRUE(s.nodes[0].render);
  EXPECT_EQ(s.nodes[0].render->material, 1u);
  EXPECT_EQ(s.nodes[0].render->mesh.positions.size(), 3u);
  EXPECT_FALSE(s.nodes[1].render);
  ASSERT_TRUE(s.nodes[2].text);
  const TextLayout& t = *s.nodes[2].text;
  // Two layouts carry the id `lap`, and the later one, with `Digits`, replaces the one with `Old`.
  EXPECT_EQ(t.font_name, "Digits");
  // Height and tracking are held as raw bits, so they are cast before comparing.
  EXPECT_EQ(std::bit_cast<float>(t.height), 12.5f);
  EXPECT_EQ(std::bit_cast<float>(t.tracking), 0.5f);
  EXPECT_EQ(t.v_align, 2u);
  EXPECT_EQ(t.case_, 1u);
  EXPECT_EQ(t.h_align, 1u);
  EXPECT_FALSE(s.nodes[3].text);
  EXPECT_FALSE(s.nodes[4].text);

  Element bad = writer::scene_node("NODE", "bad", identity, {fixture::user_data("panel")});
  r = read({nodes({bad})});
  EXPECT_EQ(r.scene.error(), (Error{r.offset("USERDATA"), "expected local reference"}));
  // A user data's object that is there but unreadable refuses the scene with the attribute's
  // own message; only an absent one names no layout.
  Element short_object = fixture::user_data("#lap");
  // Three bytes cannot hold even the length in front of a string.
  writer::set(short_object, "object", {0, 0, 0});
  Element long_object = fixture::user_data("#lap");
  // The length says nine but two characters follow, so the reader gets past the length and fails
  // on the text.
  writer::set(long_object, "object", {0, 0, 0, 9, '#', 'l'});
  const std::pair<Element, std::string_view> unreadable[] = {
      {short_object, "truncated string attribute"},
      {long_object, "string attribute length mismatch"},
  };
  for (const auto& [user, message] : unreadable) {
    r = read({nodes({writer::scene_node("NODE", "n", identity, {user})})});
    EXPECT_EQ(r.scene.error(), (Error{r.offset("USERDATA"), message})) << message;
  }
  Element layout = fixture::text_layout("l", "f", 1);
  // No node uses this layout, yet its two-byte attribute refuses the scene: layouts are read in
  // full whether or not something refers to them.
  writer::set(layout, "case", {0, 1});
  r = read({writer::library("FETEXTLAYOUT", {layout})});
  EXPECT_EQ(r.scene.error(), (Error{r.offset("FETEXTLAYOUT"), "expected four-byte integer attribute"}));
  Element unreferenced = writer::scene_node("RENDERNODE", "u", identity, {writer::render_stream_instance("i", "quad", "mat")});
  // Child 0 is the node's transform and child 1 the stream instance. Its shader now lacks the `#`,
  // so it is refused although a material `mat` exists.
  writer::set(unreferenced.children[1], "shader", writer::string("mat"));
  r = read({mesh_library(), shader_library(), nodes({unreferenced})});
  EXPECT_EQ(r.scene.error(), (Error{r.offset("RENDERSTREAMINSTANCE"), "expected local reference"}));
}

TEST(OsdScene, ItsMeshesAndConstantsOutliveThePackageTheSceneAndItsMoves) {
  const std::vector<std::array<float, 3>> positions{{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}};
  const std::vector<std::uint16_t> indices{0, 1, 2, 0, 2, 3};
  const std::vector<std::uint32_t> gain{0x3f800000, 7};
  // Builds and reads the same package afresh on each call, so that results can be compared between
  // independent reads whose first source is already destroyed.
  const auto package = [&] {
    return read({writer::library("RENDERDATASOURCE", writer::mesh({"quad", positions, {}, indices})),
                 writer::library("SHADERINSTANCE", {writer::shader_instance("mat", "#g", {{0, "constant", words({0x3f800000, 7}), std::nullopt}})}),
                 nodes({writer::scene_node("RENDERNODE", "a", identity, {writer::render_stream_instance("i", "quad", "mat")}),
                        writer::scene_node("RENDERNODE", "b", identity, {writer::render_stream_instance("i", "quad", "mat")})})});
  };
  std::optional<Scene> kept;
  {
    auto r = package();
    ASSERT_TRUE(r.scene) << r.scene.error().text();
    const Mesh& a = r.scene->nodes[0].render->mesh;
    // The streams are the scene's own, not views into the package, and the nodes drawing one
    // mesh share them.
    const auto* first = reinterpret_cast<const std::uint8_t*>(a.positions.data());
    // Four positions of three floats take 48 bytes, and that range must lie wholly before or
    // wholly after the package's bytes.
    EXPECT_TRUE(first + sizeof(float) * 12 <= r.bytes.data() || first >= r.bytes.data() + r.bytes.size());
    // Equal pointers show one set of positions behind both nodes, not two equal copies.
    EXPECT_EQ(r.scene->nodes[1].render->mesh.positions.data(), a.positions.data());
    EXPECT_EQ(a.storage, r.scene->storage);
    // The scene leaves the block by move, while its package is destroyed at the closing brace;
    // whatever it views must therefore belong to the scene's own storage.
    kept = std::move(*r.scene);
  }  // the package's bytes and tree are gone
  ASSERT_TRUE(kept);
  const auto other = package();
  ASSERT_TRUE(other.scene);
  {
    const Scene copy = *kept;
    // Copying a scene shares the mesh data too: the copy's positions start at the same address.
    EXPECT_EQ(copy.nodes[1].render->mesh.positions.data(), kept->nodes[1].render->mesh.positions.data());
    EXPECT_EQ(copy.nodes[0].render->mesh, kept->nodes[0].render->mesh);
  }
  Mesh mesh = kept->nodes[0].render->mesh;
  Material material = kept->materials[0];
  // From here on, `mesh` and `material` are the remaining holders of the first scene's data, since
  // the scene itself is destroyed.
  kept.reset();
  // Another scene read now takes memory the first freed, if it freed what the mesh views.
  const auto later = read({mesh_library(), shader_library(),
                           nodes({writer::scene_node("RENDERNODE", "c", identity, {writer::render_stream_instance("i", "quad", "mat")})})});
  ASSERT_TRUE(later.scene);
  EXPECT_EQ(mesh.positions, positions);
  EXPECT_EQ(mesh.indices, indices);
  ASSERT_NE(material.floats("#0"), nullptr);
  EXPECT_EQ(*material.floats("#0"), gain);
  EXPECT_EQ(mesh, other.scene->nodes[0].render->mesh);
  // Lists copied into a mesh or constants of their own read as the scene's.
  EXPECT_EQ(Mesh::copy_of(MeshLists{positions, {}, {}, {}, {}, indices}), mesh);
  EXPECT_NE(Mesh::copy_of(MeshLists{positions, {}, {}, {}, {}, {0, 1, 2}}), mesh);
  // The right side is a view with no owner. Equality goes by the words, not by who keeps them or
  // where.
  EXPECT_EQ(Floats::copy_of(gain), (Floats{material.floats("#0")->span(), nullptr}));
  EXPECT_EQ(Mesh{}, Mesh::copy_of(MeshLists{}));

  // The meshes by id, as the font reader takes them, outlive their package as well.
  std::map<std::string, Mesh> by_id;
  {
    auto r = package();
    // `sources` gives the meshes without a scene, and they are moved out before the package that
    // they were read from goes away.
    auto read = sources(*r.tree);
    ASSERT_TRUE(read) << read.error().text();
    by_id = std::move(*read);
  }
  ASSERT_EQ(by_id.count("quad"), 1u);
  EXPECT_EQ(by_id.at("quad"), mesh);
}

TEST(OsdScene, IdsThatAreNotUtf8MatchByTheirReadableForm) {
  // Ids and references are compared as read, each invalid byte read as U+FFFD: "q\xff" and
  // "#q\xfe" name one mesh, while a valid "q\xc3\xa9" names another.
  Element meshes = writer::library("RENDERDATASOURCE", writer::mesh({"q\xff", {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}}, {}, {0, 1, 2}}));
  Element shaders = writer::library("SHADERINSTANCE", {writer::shader_instance("m\xfe", "#g\x80", {})});
  Element layouts = writer::library("FETEXTLAYOUT", {fixture::text_layout("l\xc0", "F\xff", 3)});
  // Each reference uses a different invalid byte from the id it should meet, such as `l\xff` for
  // `l\xc0`. They match because both become `l` followed by U+FFFD.
  Element drawn = writer::scene_node("RENDERNODE", "n\xff", identity,
                                     {writer::render_stream_instance("i", "q\xfe", "m\xff"), fixture::user_data("#l\xff")});
  Element other = writer::scene_node("RENDERNODE", "valid", identity, {writer::render_stream_instance("i", "q\xc3\xa9", "m\xff")});
  auto r = read({meshes, shaders, layouts, nodes({drawn, other})});
  ASSERT_TRUE(r.scene) << r.scene.error().text();
  const Scene& s = *r.scene;
  ASSERT_EQ(s.nodes.size(), 2u);
  EXPECT_EQ(s.nodes[0].id, "n\xef\xbf\xbd");
  ASSERT_TRUE(s.nodes[0].render);
  EXPECT_EQ(s.nodes[0].render->mesh.positions.size(), 3u);
  EXPECT_EQ(s.nodes[0].render->material, 0u);
  ASSERT_TRUE(s.nodes[0].text);
  EXPECT_EQ(s.nodes[0].text->font_name, "F\xef\xbf\xbd");
  // The reference is valid UTF-8 and is kept as it is, so it does not meet the id that ends in
  // U+FFFD. The node is simply left without a render.
  EXPECT_FALSE(s.nodes[1].render);
  ASSERT_EQ(s.materials.size(), 1u);
  EXPECT_EQ(s.materials[0].id, "m\xef\xbf\xbd");
  EXPECT_EQ(s.materials[0].shader_group, "g\xef\xbf\xbd");
}

TEST(OsdScene, CapsTheMeshesCopiedIntoNodes) {
  // A mesh of 65,536 positions and 3 indices drawn by 63 nodes fits the cap; by 64 it does not.
  std::vector<std::array<float, 3>> positions(65'536, {0, 0, 0});
  const Element big = writer::library("RENDERDATASOURCE", writer::mesh({"quad", positions, {}, {0, 1, 2}}));
  // The cap counts a mesh once for every node that draws it, although those nodes share one set of
  // data.
  for (const std::size_t count : {63u, 64u}) {
    std::vector<Element> drawn;
    for (std::size_t i = 0; i < count; ++i) {
      drawn.push_back(writer::scene_node("RENDERNODE", "n", identity, {writer::render_stream_instance("i", "quad", "mat")}));
    }
    const auto r = read({big, shader_library(), nodes(std::move(drawn))});
    if (count == 63) {
      ASSERT_TRUE(r.scene) << r.scene.error().text();
      // Every node drawing the one mesh holds all of it, the last as much as the first.
      for (const Node& node : r.scene->nodes) {
        if (node.name() != "n") continue;
        ASSERT_TRUE(node.render);
        EXPECT_EQ(node.render->mesh.positions.size(), 65'536u);
        EXPECT_EQ(node.render->mesh.indices, (std::vector<std::uint16_t>{0, 1, 2}));
      }
    } else {
      // Counted from zero, 63 is the 64th node: the error names the node that goes over the limit,
      // not the mesh.
      EXPECT_EQ(r.scene.error(), (Error{r.offset("RENDERNODE", 63), "OSD scene mesh copies exceed the limit"}));
    }
  }
}

TEST(OsdScene, Cameras) {
  Element plain = writer::scene_node("CAMERANODE", "plain");
  Element first = fixture::camera_node("first", 0.8f, 0.1f, 100.0f, writer::translation(1, 0, 0));
  Element second = fixture::camera_node("second", 1.2f, 0.5f, 50.0f, writer::translation(0, 0, 3));
  Element holder = writer::scene_node("NODE", "holder", turn, {second});
  auto r = read({nodes({plain, first, holder})});
  ASSERT_TRUE(r.scene) << r.scene.error().text();
  const Scene& s = *r.scene;
  // `plain` has no camera values. It takes its place among the nodes, as index 0, but gives no
  // camera.
  ASSERT_EQ(s.cameras.size(), 2u);
  EXPECT_EQ(s.cameras[0].node, 1u);
  EXPECT_EQ(s.cameras[0].fov, 0.8f);
  EXPECT_EQ(s.cameras[0].near, 0.1f);
  EXPECT_EQ(s.cameras[0].far, 100.0f);
  EXPECT_EQ(s.cameras[0].world, writer::translation(1, 0, 0));
  ASSERT_TRUE(s.camera);
  // Of the two cameras the later one becomes the scene's camera. Its index is 3 because its parent
  // `holder` is node 2.
  EXPECT_EQ(s.camera->node, 3u);
  EXPECT_EQ(s.camera->world, s.world(3));
  // The parent turns about z, so the camera's 3 along z reaches the world unchanged.
  EXPECT_EQ(s.camera->world[14], 3.0f);

  Element no_far = fixture::camera_node("c", 1, 1, 1);
  // A camera with some of its values must have the rest: without the far plane it is refused,
  // while `plain` above, with none of them, was let through.
  writer::remove(no_far, "farPlane");
  r = read({nodes({no_far})});
  EXPECT_EQ(r.scene.error(), (Error{r.offset("CAMERANODE"), "required attribute absent"}));
  Element wide_near = fixture::camera_node("c", 1, 1, 1);
  writer::set(wide_near, "nearPlane", Buffer(8, 0));
  r = read({nodes({wide_near})});
  EXPECT_EQ(r.scene.error(), (Error{r.offset("CAMERANODE"), "expected four-byte integer attribute"}));
}

TEST(OsdScene, Cubemaps) {
  auto r = read({writer::library("CUBEMAPTEXTURE", {fixture::cubemap("sky", 8, fixture::all_faces(8))})});
  ASSERT_TRUE(r.scene) << r.scene.error().text();
  ASSERT_EQ(r.scene->cubemaps.size(), 1u);
  const Cubemap& c = r.scene->cubemaps[0];
  EXPECT_EQ(c.id, "sky");
  EXPECT_EQ(c.size, 8u);
  for (std::size_t f = 0; f < 6; ++f) {
    // DXT1 stores each block of 4 x 4 texels in 8 bytes, so an 8 x 8 face has four blocks, or 32
    // bytes.
    ASSERT_EQ(c.faces[f].size(), 32u);
    EXPECT_EQ(c.faces[f][0], f + 1) << f;  // the writer fills face k with k + 1
  }
  // Faces in another order, +X given twice: the later one wins.
  auto faces = fixture::all_faces(4);
  // The sixth face is now written first and is filled with 1. The extra `Raw` is the seventh and
  // is filled with 7, so +X must show 7 and not the 6 from its earlier entry.
  std::swap(faces[0], faces[5]);
  faces.push_back({"Raw", 8});
  r = read({writer::library("CUBEMAPTEXTURE", {fixture::cubemap("c", 4, faces)})});
  ASSERT_TRUE(r.scene) << r.scene.error().text();
  EXPECT_EQ(r.scene->cubemaps[0].faces[0][0], 7);
  EXPECT_EQ(r.scene->cubemaps[0].faces[5][0], 1);

  const auto refused = [](Element cube) {
    return read({writer::library("CUBEMAPTEXTURE", {std::move(cube)})});
  };
  r = refused(fixture::cubemap("c", 6, fixture::all_faces(6)));
  EXPECT_EQ(r.scene.error(), (Error{r.offset("CUBEMAPTEXTURE"), "unsupported OSD cubemap"}));
  r = refused(fixture::cubemap("c", 8, fixture::all_faces(8), "dxt5"));
  EXPECT_EQ(r.scene.error(), (Error{r.offset("CUBEMAPTEXTURE"), "unsupported OSD cubemap"}));
  r = refused(fixture::cubemap("c", 8, fixture::all_faces(8), "dxt1", 4));
  EXPECT_EQ(r.scene.error(), (Error{r.offset("CUBEMAPTEXTURE"), "unsupported OSD cubemap"}));
  faces = fixture::all_faces(8);
  // The +X face is called plain `Raw`, so the longer name, though it reads like a face, is not
  // known.
  faces[0].first = "RawPositiveX";
  r = refused(fixture::cubemap("c", 8, faces));
  EXPECT_EQ(r.scene.error(), (Error{r.offset("TEXTUREIMAGEBLOCK"), "unknown cubemap face"}));
  faces = fixture::all_faces(8);
  // One byte less than the 32 that the size calls for; the error names this image block and not
  // the whole texture.
  faces[3].second = 31;
  r = refused(fixture::cubemap("c", 8, faces));
  EXPECT_EQ(r.scene.error(), (Error{r.offset("TEXTUREIMAGEBLOCK", 3), "cubemap face size mismatch"}));
  faces = fixture::all_faces(8);
  faces.erase(faces.begin() + 2);
  r = refused(fixture::cubemap("c", 8, faces));
  EXPECT_EQ(r.scene.error(), (Error{r.offset("CUBEMAPTEXTURE"), "cubemap face missing"}));
  // At size 0 the six faces are all written but hold no bytes, and the texture is refused as if a
  // face were missing.
  r = refused(fixture::cubemap("c", 0, fixture::all_faces(0)));
  EXPECT_EQ(r.scene.error(), (Error{r.offset("CUBEMAPTEXTURE"), "cubemap face missing"}));
}

TEST(OsdScene, TexturesWrapsAndAnimations) {
  auto r = read({writer::library("TEXTURE", {writer::texture({"dial", 4, 4, "dxt1", 0, {}, 2, 1}), writer::texture({"face", 8, 4})}),
                 writer::library("NEANIMATION", {fixture::animation("Anim_a", std::nullopt, {}), fixture::animation("b", std::nullopt, {})})});
  ASSERT_TRUE(r.scene) << r.scene.error().text();
  ASSERT_EQ(r.scene->textures.size(), 2u);
  EXPECT_EQ(r.scene->textures[0].id, "dial");
  EXPECT_EQ(r.scene->textures[1].width, 8u);
  // The wraps are a list beside the textures, one pair for each in the same order. `dial` has 2
  // and 1 written, which give Clamp and Repeat, while `face` gives none of its own and shows
  // Repeat twice.
  EXPECT_EQ(r.scene->wraps, (std::vector<std::pair<texture::Wrap, texture::Wrap>>{
                                {texture::Wrap::Clamp, texture::Wrap::Repeat}, {texture::Wrap::Repeat, texture::Wrap::Repeat}}));
  ASSERT_EQ(r.scene->animations.size(), 2u);
  // The owner is the animation's id without its `Anim_` prefix.
  EXPECT_EQ(r.scene->animations[0].owner(), "a");

  // Errors of the texture reader and of the animations end the read.
  Element broken = writer::texture({"t", 4, 4});
  writer::set(broken, "texelFormat", writer::string("dxt9"));
  r = read({writer::library("TEXTURE", {broken})});
  EXPECT_EQ(r.scene.error().message, "unsupported texture format");
  r = read({writer::library("NEANIMATION", {fixture::animation("a", std::nullopt, {fixture::channel_ref("spin", "x", "#c")})})});
  EXPECT_EQ(r.scene.error().message, "unknown animation semantic");
}

}  // namespace
}  // namespace quor_formats::osd
