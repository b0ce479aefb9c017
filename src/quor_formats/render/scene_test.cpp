/*
 * Tests the scene reader from single matrices up to skinned objects, on packages that are built in
 * memory, written to bytes and parsed again. Small builders make a plain scene with one triangle,
 * a car bundle with rigid joints, and an actor with a skin. `make` turns such an element tree into
 * bytes, tree and mesh list, which must stay alive while a `Renderables` refers to them. Errors
 * are often compared whole, so the offset matters as much as the message. Points are sent through
 * the resulting matrices where the order of composition matters.
 */
#include "quor_formats/render/scene.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "quor_fixtures/render/pssg_assets.hpp"

namespace quor_formats::scene {
namespace {

namespace writer = quor_fixtures::pssg;
using Buffer = std::vector<std::uint8_t>;
using writer::Element;

// Owns what the readers borrow: a `Renderables` keeps a pointer to the tree and a span over the
// meshes, so the package has to outlive it.
struct Package {
  Buffer bytes;
  pssg::Tree tree;
  std::vector<mesh::Mesh> meshes;
};

Package make(const Element& root, bool object_meshes = false) {
  Package p{writer::write(root), {}, {}};
  auto tree = pssg::read_tree(p.bytes);
  EXPECT_TRUE(tree) << tree.error().text();
  if (!tree) return p;
  p.tree = std::move(*tree);
  // The object reader is the one the actor tests need, since skin calls fail on a mesh whose
  // `skin` is not set.
  auto meshes = object_meshes ? mesh::read_object_meshes(p.tree) : mesh::read_meshes(p.tree);
  EXPECT_TRUE(meshes) << meshes.error().text();
  if (meshes) p.meshes = std::move(*meshes);
  return p;
}

// Gives an index into `tree.nodes` for the zero-based `nth` element of that name, in tree order.
// With no match it records a failure and returns 0, which is also the index of the top node.
std::size_t find(const pssg::Tree& tree, std::string_view element, std::size_t nth = 0) {
  for (std::size_t i = 0; i < tree.nodes.size(); ++i) {
    if (tree.name(i) == element && nth-- == 0) return i;
  }
  ADD_FAILURE() << "no " << element;
  return 0;
}
std::uint64_t offset_of(const pssg::Tree& tree, std::string_view element, std::size_t nth = 0) {
  return tree.nodes[find(tree, element, nth)].offset;
}

// A quarter turn about z, and a shift along x: they do not commute.
const Matrix turn = {0, 1, 0, 0, -1, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
const Matrix shift = writer::translation(1, 0, 0);

Element mesh_library() {
  return writer::library("RENDERDATASOURCE", writer::mesh({"m", {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}, {}, {0, 1, 2}}));
}
Element shader_library() {
  return writer::library("SHADERINSTANCE", {writer::shader_group("g", {}), writer::shader_instance("sh", "#g", {})});
}
Element scene(std::vector<Element> nodes) {
  return writer::database({mesh_library(), shader_library(), writer::library("NODE", std::move(nodes))});
}

TEST(SceneMatrix, ComposeAppliesTheFirstMatrixFirst) {
  EXPECT_EQ(compose(identity, turn), turn);
  EXPECT_EQ(compose(turn, identity), turn);
  EXPECT_EQ(compose(writer::translation(1, 2, 3), writer::translation(10, 20, 30)), writer::translation(11, 22, 33));
  // Turn then shift: (1, 0, 0) -> (0, 1, 0) -> (1, 1, 0); shift then turn: -> (2, 0, 0) -> (0, 2, 0).
  EXPECT_EQ(transform_point(compose(turn, shift), {1, 0, 0}), (Point{1, 1, 0}));
  EXPECT_EQ(transform_point(compose(shift, turn), {1, 0, 0}), (Point{0, 2, 0}));
  EXPECT_EQ(transform_point(writer::translation(0, 0, 5), {1, 2, 3}), (Point{1, 2, 8}));
}

TEST(SceneMatrix, LocalTransformChecks) {
  Matrix near = identity;
  // Element 15 is 1 in an affine matrix. It is off by about 0.00001 here, which `decode_matrix`
  // refuses and `decode_bind_matrix` corrects.
  near[15] = 0.99999f;
  Matrix skewed = identity;
  // Element 3 lies in the bottom row, which is 0, 0, 0, 1 in an affine matrix; 0.5 is beyond what
  // even the bind reader tolerates.
  skewed[3] = 0.5f;
  Matrix bad = identity;
  // Element 5 is the y scale, outside the bottom row, so this tests finiteness apart from
  // affinity. The bind reader has one message for both.
  bad[5] = std::numeric_limits<float>::infinity();
  const Buffer near_bytes = writer::float_data({near.begin(), near.end()});
  EXPECT_EQ(decode_matrix(near_bytes, 40).error(), (Error{40, "only affine transforms supported"}));
  EXPECT_EQ(decode_bind_matrix(near_bytes, 40).value(), identity) << "made exactly affine";
  EXPECT_EQ(decode_bind_matrix(writer::float_data({skewed.begin(), skewed.end()}), 7).error(),
            (Error{7, "only affine bind matrices supported"}));
  EXPECT_EQ(decode_matrix(writer::float_data({bad.begin(), bad.end()}), 3).error(), (Error{3, "nonfinite transform"}));
  EXPECT_EQ(decode_bind_matrix(writer::float_data({bad.begin(), bad.end()}), 3).error().message, "only affine bind matrices supported");
  EXPECT_EQ(decode_matrix(Buffer(60), 9).error(), (Error{9, "expected 16-float transform"}));
  EXPECT_EQ(decode_bind_matrix(Buffer(60), 9).error(), (Error{9, "expected 16-float bind matrix"}));

  Element two = writer::scene_node("NODE", "a");
  two.children.push_back(writer::transform(identity));
  Element short_transform = writer::node("NODE", {writer::text("id", "b")}, {writer::raw("TRANSFORM", Buffer(60))});
  const Package p = make(writer::node("ROOTNODE", {}, {two, short_transform, writer::scene_node("NODE", "c", shift), writer::scene_node("NODE", "d", near)}));
  EXPECT_EQ(matrix(p.tree, find(p.tree, "NODE")).error(), (Error{offset_of(p.tree, "NODE"), "expected one joint transform"}));
  // Node "a" holds transforms 0 and 1, so the short one is number 2. A wrong count is reported at
  // the node, a wrong size at the transform.
  EXPECT_EQ(matrix(p.tree, find(p.tree, "NODE", 1)).error(), (Error{offset_of(p.tree, "TRANSFORM", 2), "expected 16-float transform"}));
  EXPECT_EQ(matrix(p.tree, find(p.tree, "NODE", 2)).value(), shift);
  const std::size_t d = find(p.tree, "NODE", 3);
  EXPECT_EQ(matrix(p.tree, d).error(), (Error{p.tree.nodes[p.tree.children(d)[0]].offset, "only affine transforms supported"}));
  const auto d_data = *p.tree.data(p.tree.children(d)[0]);
  EXPECT_EQ(decode_bind_matrix(d_data, 0).value(), identity);
  // Node 0 has no transform of its own; those of its children do not count for it, and none gives
  // the same message as two.
  EXPECT_EQ(matrix(p.tree, 0).error().message, "expected one joint transform");
}

TEST(SceneMatrix, WorldTransformComposesFromTheNodeUpward) {
  Element leaf = writer::scene_node("NODE", "leaf", turn);
  Element root = writer::scene_node("ROOTNODE", "top", writer::translation(10, 0, 0), {leaf});
  Element loose = writer::scene_node("NODE", "loose", shift);
  Element odd = writer::node("SKINNODE", {}, {writer::scene_node("NODE", "odd")});
  const Package p = make(writer::database({writer::library("NODE", {root, loose}), writer::library("NODE", {odd})}));
  const auto world = node_matrix(p.tree, find(p.tree, "NODE"));
  ASSERT_TRUE(world) << world.error().text();
  // (1, 0, 0) turns to (0, 1, 0) and moves to (10, 1, 0). Composed the other way it would end at
  // (0, 11, 0).
  EXPECT_EQ(transform_point(*world, {1, 0, 0}), (Point{10, 1, 0})) << "the leaf's turn first, then the root's shift";
  // No "ROOTNODE" lies above "loose", so its chain has nowhere to end and the error points at the
  // node itself.
  EXPECT_EQ(node_matrix(p.tree, find(p.tree, "NODE", 1)).error(),
            (Error{offset_of(p.tree, "NODE", 1), "named node lacks finite rooted transform"}));
  EXPECT_EQ(node_matrix(p.tree, find(p.tree, "NODE", 2)).error(), (Error{offset_of(p.tree, "SKINNODE"), "unsupported named-node ancestry"}));
  // With no node to take an offset from, the error carries the index itself.
  EXPECT_EQ(node_matrix(p.tree, 999).error(), (Error{999, "scene node index outside tree"}));

  EXPECT_EQ(enclosing_root(p.tree, "leaf"), std::optional<std::string_view>("top"));
  // The search starts above the named node, so a root is not its own enclosing root. An unknown id
  // gives the same empty answer, not an error.
  EXPECT_EQ(enclosing_root(p.tree, "top"), std::nullopt);
  EXPECT_EQ(enclosing_root(p.tree, "loose"), std::nullopt);
  EXPECT_EQ(enclosing_root(p.tree, "absent"), std::nullopt);
}

TEST(SceneDraws, StaticDrawFields) {
  Element render = writer::scene_node("RENDERNODE", "rn", turn, {writer::render_stream_instance("i1", "m", "sh")});
  Element inner = writer::scene_node("ROOTNODE", "inner", identity, {render});
  const Package p = make(scene({writer::scene_node("ROOTNODE", "outer", shift, {inner})}));
  const auto draws = read_static_draws(p.tree, p.meshes);
  ASSERT_TRUE(draws) << draws.error().text();
  ASSERT_EQ(draws->size(), 1u);
  const Draw& d = draws->front();
  EXPECT_EQ(d.instance, "i1");
  EXPECT_EQ(d.node, "rn");
  EXPECT_EQ(d.shader, "sh");
  EXPECT_EQ(d.mesh, 0u);
  EXPECT_EQ(d.root, std::optional<std::string_view>("outer")) << "the topmost root";
  EXPECT_EQ(d.vertex_range, (VertexRange{0, 3}));
  EXPECT_EQ(d.indices, (std::vector<std::uint16_t>{0, 1, 2}));
  // The turn of "rn" comes first, then the identity of "inner", then the shift of "outer": (1, 0,
  // 0) to (0, 1, 0) to (1, 1, 0).
  EXPECT_EQ(transform_point(d.transform, {1, 0, 0}), (Point{1, 1, 0}));

  // Instances under a render node are passed over without an error of their own; the error is for
  // the empty result and so sits at 0.
  EXPECT_EQ(read_object_draws(p.tree, p.meshes).error(), (Error{0, "no supported static draws"})) << "mode 1 skips render nodes";
}

TEST(SceneDraws, ObjectModesAndLevels) {
  Element list1 = writer::node("LODRENDERINSTANCELIST", {}, {writer::render_stream_instance("l1", "m", "sh")});
  Element list2 = writer::node("LODRENDERINSTANCELIST", {}, {writer::render_stream_instance("l2", "m", "sh")});
  // The switch between the two lists shows that levels count lists and not child positions: "l2"
  // is still level 2.
  Element lists = writer::node("LODRENDERINSTANCES", {}, {list1, writer::node("LODSWITCH"), list2});
  Element lod = writer::scene_node("LODVISIBLERENDERNODE", "lod", shift, {writer::render_stream_instance("direct", "m", "sh"), lists});
  const Package p = make(scene({writer::scene_node("ROOTNODE", "r", identity, {lod})}));

  const auto object = read_object_draws(p.tree, p.meshes);
  ASSERT_TRUE(object) << object.error().text();
  ASSERT_EQ(object->size(), 1u);
  EXPECT_EQ(object->front().instance, "direct");

  const auto levels = read_object_level_draws(p.tree, p.meshes);
  ASSERT_TRUE(levels) << levels.error().text();
  ASSERT_EQ(levels->size(), 3u);
  // Level 0 is the instance placed directly under the node, and the lists follow from 1 in tree
  // order.
  EXPECT_EQ((*levels)[0].first, 0u);
  EXPECT_EQ((*levels)[1].first, 1u);
  EXPECT_EQ((*levels)[2].first, 2u);
  EXPECT_EQ((*levels)[1].second.node, "lod") << "named after the list's grandparent";
  EXPECT_EQ((*levels)[2].second.instance, "l2");
  EXPECT_EQ((*levels)[2].second.transform, shift);

  // Static mode does not skip a foreign parent as the object reader does; it stops at the first
  // instance, here "direct".
  EXPECT_EQ(read_static_draws(p.tree, p.meshes).error(),
            (Error{offset_of(p.tree, "RENDERSTREAMINSTANCE"), "static draw requires render-node parent"}));
}

TEST(SceneDraws, RefusesBrokenInstances) {
  const auto with = [](auto change) {
    Element instance = writer::render_stream_instance("i", "m", "sh");
    Element render = writer::scene_node("RENDERNODE", "rn", identity, {});
    change(instance, render);
    // The instance is copied in only after the change, since an edit made later would not reach
    // the copy. Until then `render` holds just its transform.
    render.children.push_back(instance);
    return scene({writer::scene_node("ROOTNODE", "r", identity, {render})});
  };
  const struct {
    const char* what;
    Element root;
    std::string_view message;
  } cases[] = {
      {"unknown shader", with([](Element& i, Element&) { writer::set(i, "shader", writer::string("#nope")); }), "unresolved static shader"},
      {"external shader", with([](Element& i, Element&) { writer::set(i, "shader", writer::string("f#sh")); }), "expected local static shader"},
      {"unknown source", with([](Element& i, Element&) {
         // Both references change together; with only one of them changed, the mismatch would be
         // reported before the lookup.
         writer::set(i, "indices", writer::string("#x"));
         writer::set(i.children[0], "source", writer::string("#x"));
       }), "unresolved static source"},
      {"sources differ", with([](Element& i, Element&) { writer::set(i.children[0], "source", writer::string("#n")); }), "static draw source references differ"},
      {"no source child", with([](Element& i, Element&) { i.children.clear(); }), "static draw source references differ"},
      {"two sources", with([](Element& i, Element&) { writer::set(i, "sourceCount", writer::u32(2)); }), "static draw requires one inherited source"},
      {"streams", with([](Element& i, Element&) { writer::set(i, "streamCount", writer::u32(1)); }), "static draw requires one inherited source"},
      {"infinite transform", with([](Element&, Element& r) {
         Matrix big = identity;
         big[0] = 3e38f;
         r.children[0] = writer::transform(big);
         r.children.push_back(writer::node("RENDERNODE"));
       }), "composed transform nonfinite"},
  };
  for (const auto& c : cases) {
    Package p = make(c.root);
    // The cast compares text; `==` between two `const char*` would compare addresses.
    if (std::string_view(c.what) == "infinite transform") {
      // Two huge scales overflow only when composed.
      Matrix big = identity;
      // 3e38 fits in a float, whose limit is about 3.4e38, so either matrix passes by itself. The
      // product of the scales, 9e76, becomes infinity.
      big[0] = 3e38f;
      Element render = writer::scene_node("RENDERNODE", "rn", big, {writer::render_stream_instance("i", "m", "sh")});
      p = make(scene({writer::scene_node("ROOTNODE", "r", big, {render})}));
    }
    const auto draws = read_static_draws(p.tree, p.meshes);
    ASSERT_FALSE(draws) << c.what;
    EXPECT_EQ(draws.error(), (Error{offset_of(p.tree, "RENDERSTREAMINSTANCE"), c.message})) << c.what;
  }

  Element unrooted = writer::scene_node("RENDERNODE", "rn", identity, {writer::render_stream_instance("i", "m", "sh")});
  // The top node is a plain "NODE", so the walk upward ends without a scene root.
  const Package u = make(scene({writer::scene_node("NODE", "n", identity, {unrooted})}));
  EXPECT_EQ(read_static_draws(u.tree, u.meshes).error(), (Error{offset_of(u.tree, "RENDERSTREAMINSTANCE"), "static draw has no scene root"}));

  Element under_skin = writer::node("SKINNODE", {}, {writer::scene_node("RENDERNODE", "rn", identity, {writer::render_stream_instance("i", "m", "sh")})});
  const Package s = make(scene({writer::scene_node("ROOTNODE", "r", identity, {under_skin})}));
  EXPECT_EQ(read_static_draws(s.tree, s.meshes).error(), (Error{offset_of(s.tree, "SKINNODE"), "unsupported static transform ancestor"}));

  // Two meshes with one id.
  Element doubled = scene({writer::scene_node("ROOTNODE", "r", identity, {})});
  Package d = make(doubled);
  d.meshes.push_back(d.meshes.front());
  // The scene has no instances, yet the error is not the one for an empty result: ids are checked
  // before any draw is looked for.
  EXPECT_EQ(read_static_draws(d.tree, d.meshes).error(), (Error{0, "duplicate mesh source ID"}));
}

// A car: body mesh of 9 vertices whose rigid joints are 0, 0, 0, 1, 1, 1, 2, 2, 2.
Element car(std::vector<Element> joints, const Matrix& bundle_transform = identity) {
  std::vector<Element> nodes;
  nodes.push_back(writer::data_block({"p", 9, {{"Vertex", "float3", 0, 12}}, Buffer(108)}));
  nodes.push_back(writer::data_block({"r", 9, {{"SkinIndices", "float", 0, 4}}, writer::float_data({0, 0, 0, 1, 1, 1, 2, 2, 2})}));
  // Index positions 0 to 8 run straight through the vertices, three to a joint; positions 9 to 11
  // hold a second triangle of joint 1 in the order 3, 5, 4.
  nodes.push_back(writer::render_data_source({"body", {{"p", 0}, {"r", 0}}, {0, 1, 2, 3, 4, 5, 6, 7, 8, 3, 5, 4}, std::nullopt}));
  Element bundle = writer::scene_node("MATRIXPALETTEBUNDLENODE", "lod0", bundle_transform, std::move(joints));
  return writer::database({writer::library("RENDERDATASOURCE", std::move(nodes)), shader_library(),
                           writer::library("NODE", {writer::scene_node("ROOTNODE", "car", identity, {bundle})})});
}

// The four numbers of a palette draw are first vertex, vertex count, first index and index count.
// `joint_id` has to equal the rigid joint stored with the vertices drawn.
Element joint(std::string_view id, std::uint32_t joint_id, writer::PaletteDrawDescription draw, const Matrix& m = shift) {
  Element j = writer::scene_node("MATRIXPALETTEJOINTNODE", id, m, {writer::palette_render_instance(draw)});
  j.attributes.push_back(writer::word("jointID", joint_id));
  return j;
}

TEST(SceneCarBundle, RigidPartsRebasedByStreamOffset) {
  const Package p = make(car({joint("door", 1, {"d", "body", "sh", 3, 3, 9, 3}), joint("hood", 2, {"h", "body", "sh", 6, 3, 6, 3}, turn)}));
  const auto draws = read_draws(p.tree, p.meshes, "lod0");
  ASSERT_TRUE(draws) << draws.error().text();
  ASSERT_EQ(draws->size(), 2u);
  const Draw& door = (*draws)[0];
  EXPECT_EQ(door.instance, "d");
  EXPECT_EQ(door.node, "door");
  EXPECT_EQ(door.shader, "sh");
  // The car reader leaves this empty although the bundle hangs under the "ROOTNODE" "car".
  EXPECT_EQ(door.root, std::nullopt);
  EXPECT_EQ(door.vertex_range, (VertexRange{3, 6}));
  // Stored indices 3, 5, 4 minus the range start 3 give 0, 2, 1. Those of the hood, 6, 7, 8, lose
  // 6.
  EXPECT_EQ(door.indices, (std::vector<std::uint16_t>{0, 2, 1}));
  EXPECT_EQ(door.transform, shift);
  EXPECT_EQ((*draws)[1].indices, (std::vector<std::uint16_t>{0, 1, 2}));
  EXPECT_EQ((*draws)[1].transform, turn);
}

// A draw needs at least one vertex, whole triangles that start on a triangle boundary, indices
// inside its vertex range, and vertices of its parent's joint. For the stray joint, "door" claims
// 2 while vertices 3 to 5 belong to 1. Joint id 65537 is 65536 + 1 and would match joint 1 if it
// were cut to 16 bits.
TEST(SceneCarBundle, RefusesBadParts) {
  const struct {
    const char* what;
    Element root;
    std::string_view message;
    // Range errors carry the start of the range, not a file offset: indices 9 + 6 exceed 12 and
    // give 9, vertices 6 + 4 exceed 9 and give 6.
    bool at_instance;
    std::uint64_t offset;  // when not at the instance
  } cases[] = {
      {"index offset 4", car({joint("door", 1, {"d", "body", "sh", 3, 3, 4, 3})}), "invalid triangle draw range", true, 0},
      {"no indices", car({joint("door", 1, {"d", "body", "sh", 3, 3, 3, 0})}), "invalid triangle draw range", true, 0},
      {"no vertices", car({joint("door", 1, {"d", "body", "sh", 3, 0, 3, 3})}), "invalid triangle draw range", true, 0},
      {"indices past the end", car({joint("door", 1, {"d", "body", "sh", 3, 3, 9, 6})}), "range exceeds enclosing boundary", false, 9},
      {"vertices past the end", car({joint("door", 2, {"d", "body", "sh", 6, 4, 6, 3})}), "range exceeds enclosing boundary", false, 6},
      {"index outside the part", car({joint("door", 1, {"d", "body", "sh", 3, 3, 0, 3})}), "draw index outside selected vertex range", true, 0},
      {"stray joint", car({joint("door", 2, {"d", "body", "sh", 3, 3, 3, 3})}), "draw vertices do not all reference parent joint", true, 0},
      {"joint id too large", car({joint("door", 65537, {"d", "body", "sh", 3, 3, 3, 3})}), "draw vertices do not all reference parent joint", true, 0},
      {"unknown shader", car({joint("door", 1, {"d", "body", "nope", 3, 3, 3, 3})}), "unresolved draw shader", true, 0},
      {"unknown source", car({joint("door", 1, {"d", "wheel", "sh", 3, 3, 3, 3})}), "unresolved render source", true, 0},
      {"not a joint", car({writer::scene_node("NODE", "n", identity, {writer::palette_render_instance({"d", "body", "sh", 3, 3, 3, 3})})}), "expected rigid joint draw parent", true, 0},
  };
  for (const auto& c : cases) {
    const Package p = make(c.root);
    const auto draws = read_draws(p.tree, p.meshes, "lod0");
    ASSERT_FALSE(draws) << c.what;
    const std::uint64_t offset = c.at_instance ? offset_of(p.tree, "MATRIXPALETTERENDERINSTANCE") : c.offset;
    EXPECT_EQ(draws.error(), (Error{offset, c.message})) << c.what;
  }

  // The part itself is valid; the turn on the bundle alone is refused, as car draws take only the
  // joint's transform.
  const Package turned = make(car({joint("door", 1, {"d", "body", "sh", 3, 3, 3, 3})}, turn));
  EXPECT_EQ(read_draws(turned.tree, turned.meshes, "lod0").error(),
            (Error{offset_of(turned.tree, "MATRIXPALETTEBUNDLENODE"), "nonidentity car root/bundle transform unsupported"}));
  const Package empty = make(car({}));
  EXPECT_EQ(read_draws(empty.tree, empty.meshes, "lod0").error(),
            (Error{offset_of(empty.tree, "MATRIXPALETTEBUNDLENODE"), "selected bundle has no supported draws"}));
  EXPECT_EQ(read_draws(empty.tree, empty.meshes, "lod1").error(), (Error{0, "expected exactly one selected LOD bundle"}));
}

// An actor with a three-joint skin: leg > hip > shin!0 > knee > foot, drawing mesh "body"
// whose rigid joints are 0, 0, 0, 1, 1, 2.
struct Actor {
  // Inverse bind matrices in joint order: the hip rests at y = 0, the knee at 1 and the foot at 2,
  // and these move each back to the origin.
  std::vector<Matrix> binds = {identity, writer::translation(0, -1, 0), writer::translation(0, -2, 0)};
  // Joint number of vertex 5. The skin has joints 0 to 2, so 3 is out of range.
  std::uint32_t last_joint = 2;
  // The part after "#" decides whether the draw counts; "skinTransformWorld" there leaves it out
  // without an error.
  std::string network = "lib#skinTransformLocal";
  // Count declared on the skin node when set; a value that differs from the three joints is
  // refused.
  std::optional<std::uint32_t> joint_count{};
};

Element actor(const Actor& a) {
  // Four joint numbers per vertex, of which the first is the one in use: 0, 0, 0, 1, 1 and
  // `last_joint`.
  const std::vector<std::uint8_t> joints = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, static_cast<std::uint8_t>(a.last_joint), 0, 0, 0};
  std::vector<float> weights;
  for (int v = 0; v < 6; ++v) weights.insert(weights.end(), {1, 0, 0, 0});
  std::vector<Element> sources;
  sources.push_back(writer::data_block({"p", 6, {{"Vertex", "float3", 0, 12}}, Buffer(72)}));
  sources.push_back(writer::data_block({"j", 6, {{"SkinIndices", "uchar4", 0, 4}}, joints}));
  sources.push_back(writer::data_block({"w", 6, {{"SkinWeights", "float4", 0, 16}}, writer::float_data(weights)}));
  sources.push_back(writer::render_data_source({"body", {{"p", 0}, {"j", 0}, {"w", 0}}, {0, 1, 2, 3, 4, 5, 0, 3, 4, 0, 3, 5}, std::nullopt}));

  // Built from the foot upward because a parent takes a copy of its children when it is made. The
  // two shifts add up: the knee sits at y = 1 and the foot at y = 2.
  Element foot = writer::scene_node("JOINTNODE", "foot", writer::translation(0, 1, 0));
  Element knee = writer::scene_node("JOINTNODE", "knee", writer::translation(0, 1, 0), {foot});
  Element shin = writer::scene_node("NODE", "shin!0", identity, {knee});
  Element hip = writer::scene_node("JOINTNODE", "hip", identity, {shin});
  Element leg = writer::scene_node("NODE", "leg", identity, {hip});
  Element skin = writer::skin_node("skin", "skel", {"hip", "knee", "foot"}, {{"sd", "body", "sh", a.network}}, a.joint_count);
  Element actor_node = writer::scene_node("NODE", "actor", shift, {leg, skin});
  Element prop_piece = writer::scene_node("NODE", "piece", turn, {writer::scene_node("RENDERNODE", "rn", identity, {writer::render_stream_instance("pi", "body", "sh")})});
  Element prop = writer::scene_node("NODE", "prop", shift, {prop_piece});
  return writer::database({writer::library("RENDERDATASOURCE", std::move(sources)), shader_library(),
                           writer::library("SKELETON", {writer::skeleton("skel", a.binds)}),
                           writer::library("NODE", {writer::scene_node("ROOTNODE", "scene", identity, {actor_node, prop})})});
}

TEST(SceneRenderables, SkinDrawsFollowTheTriangleMajority) {
  const Package p = make(actor({}), true);
  const auto r = Renderables::create(p.tree, p.meshes);
  ASSERT_TRUE(r) << r.error().text();

  // (0, 1, 2) and (0, 3, 5) belong to joint 0: rigid 0, 0, 0 and 0, 1, 2. (3, 4, 5) and
  // (0, 3, 4) to joint 1: 1, 1, 2 and 0, 1, 1. No triangle is the foot's.
  const auto leg = r->draws_in("actor", "leg");
  ASSERT_TRUE(leg) << leg.error().text();
  ASSERT_EQ(leg->size(), 2u);
  EXPECT_EQ((*leg)[0].node, "hip");
  // Triangle (0, 3, 5) has one vertex of each joint, and the tie goes to joint 0.
  EXPECT_EQ((*leg)[0].indices, (std::vector<std::uint16_t>{0, 1, 2, 0, 3, 5}));
  EXPECT_EQ((*leg)[1].node, "knee");
  EXPECT_EQ((*leg)[1].indices, (std::vector<std::uint16_t>{3, 4, 5, 0, 3, 4}));
  EXPECT_EQ((*leg)[1].instance, "sd");
  EXPECT_EQ((*leg)[1].shader, "sh");
  // Skinned draws keep the mesh's own numbering and span its 6 vertices, where car parts are
  // rebased.
  EXPECT_EQ((*leg)[1].vertex_range, (VertexRange{0, 6}));
  // The knee sits at y = 1 below the actor's shift; its bind matrix undoes y = 1 first.
  EXPECT_EQ(transform_point((*leg)[1].transform, {0, 1, 0}), (Point{1, 1, 0}));

  // The name "shin" finds "shin!0" by its base. The hip lies above that node and drops out, so the
  // knee's draw is left.
  const auto shin = r->draws_in("actor", "shin");
  ASSERT_TRUE(shin) << shin.error().text();
  ASSERT_EQ(shin->size(), 1u);
  EXPECT_EQ(shin->front().node, "knee");

  const std::vector<std::string_view> names = {"shin", "leg"};
  const auto skins = r->skins_in("actor", names);
  ASSERT_TRUE(skins) << skins.error().text();
  ASSERT_EQ(skins->size(), 1u);
  const RootSkin& skin = skins->front();
  ASSERT_EQ(skin.joints.size(), 3u);
  // Anchors are positions in `names`. The hip is only below "leg", which is 1; the knee and foot
  // are below both and get "shin", which is 0.
  EXPECT_EQ(skin.joints[0].anchor, std::optional<std::size_t>(1));
  EXPECT_EQ(skin.joints[1].anchor, std::optional<std::size_t>(0));
  EXPECT_EQ(skin.joints[2].anchor, std::optional<std::size_t>(0));
  EXPECT_EQ(skin.joints[2].id, "foot");
  // y is 1 + 1 from knee and foot, and x = 1 is the shift of "actor": the root's own matrix is
  // part of the transform.
  EXPECT_EQ(transform_point(skin.joints[2].transform, {0, 0, 0}), (Point{1, 2, 0}));
  EXPECT_EQ(skin.joints[2].inverse_bind, writer::translation(0, -2, 0));
  // Skin draws are not listed here, and an empty list is no error, unlike in the scene-wide
  // readers.
  EXPECT_EQ(r->draws("actor").value().size(), 0u);
}

TEST(SceneRenderables, PieceDrawsRunUpToTheRoot) {
  const Package p = make(actor({}), true);
  const auto r = Renderables::create(p.tree, p.meshes);
  ASSERT_TRUE(r) << r.error().text();
  const auto piece = r->draws_in("prop", "piece");
  ASSERT_TRUE(piece) << piece.error().text();
  ASSERT_EQ(piece->size(), 1u);
  EXPECT_EQ(piece->front().instance, "pi");
  EXPECT_EQ(piece->front().root, std::nullopt);
  EXPECT_EQ(transform_point(piece->front().transform, {1, 0, 0}), (Point{1, 1, 0})) << "the piece's turn, then the prop's shift";
  const auto alone = read_renderable_draws(p.tree, p.meshes, "piece");
  ASSERT_TRUE(alone) << alone.error().text();
  EXPECT_EQ(transform_point(alone->front().transform, {1, 0, 0}), (Point{0, 1, 0})) << "up to the piece only";
  EXPECT_EQ(read_renderable_draws(p.tree, p.meshes, "nothing").error(), (Error{0, "expected one selected renderable node"}));
}

TEST(SceneRenderables, RootsAndAnchors) {
  Element shared_node = writer::scene_node("NODE", "twin");
  Element shared_bundle = writer::scene_node("BUNDLENODE", "twin");
  Element levels = writer::scene_node("NODE", "wheels", identity,
                                      {writer::scene_node("NODE", "wheel!0"), writer::scene_node("NODE", "wheel!1"),
                                       writer::scene_node("NODE", "hub!0"), writer::scene_node("NODE", "nut!x"),
                                       writer::scene_node("NODE", "!7")});
  const Package p = make(scene({writer::scene_node("ROOTNODE", "r", identity, {shared_node, shared_bundle, levels})}));
  const auto r = Renderables::create(p.tree, p.meshes);
  ASSERT_TRUE(r) << r.error().text();
  // A "NODE" and a "BUNDLENODE" share this id, and two matches are refused just as none is.
  EXPECT_EQ(r->root("twin").error(), (Error{0, "expected one selected renderable node"}));
  const auto wheels = r->root("wheels");
  ASSERT_TRUE(wheels);
  // The base "wheel" stands for two levels, so it is ambiguous; "hub" has one level and resolves,
  // and a full id such as "wheel!1" names its node directly.
  EXPECT_EQ(r->anchor(*wheels, "wheel").error(), (Error{0, "expected one node under the renderable root"}));
  EXPECT_EQ(r->anchor(*wheels, "hub").value(), find(p.tree, "NODE", 4));
  // A suffix that is not a number makes no level, so "nut!x" cannot be found as "nut".
  EXPECT_EQ(r->anchor(*wheels, "nut").error().message, "expected one node under the renderable root");
  EXPECT_EQ(r->anchor(*wheels, "wheel!1").value(), find(p.tree, "NODE", 3));
  EXPECT_EQ(r->anchor(find(p.tree, "NODE"), "hub").error().message, "expected one node under the renderable root") << "not below that root";
  // An id that starts with "!" has no base and is kept out of the index.
  EXPECT_EQ(r->levels.count(""), 0u);
}

TEST(SceneSkin, ReadSkinAndItsCounts) {
  const Package p = make(actor({}), true);
  const auto skin = read_skin(p.tree, p.meshes, "skin");
  ASSERT_TRUE(skin) << skin.error().text();
  EXPECT_EQ(skin->joints, (std::vector<std::size_t>{find(p.tree, "JOINTNODE"), find(p.tree, "JOINTNODE", 1), find(p.tree, "JOINTNODE", 2)}));
  ASSERT_EQ(skin->inverse_binds.size(), 3u);
  ASSERT_EQ(skin->draws.size(), 1u);
  EXPECT_EQ(skin->draws[0].id, "sd");
  EXPECT_EQ(skin->draws[0].shader, "sh");
  EXPECT_EQ(skin->draws[0].mesh, 0u);
  EXPECT_EQ(read_skin(p.tree, p.meshes, "other").error(), (Error{0, "skin node absent"}));

  // `last_joint` is 1 so that the joint numbers fit two matrices and only the counts can be at
  // fault.
  const Package two_binds = make(actor({.binds = {identity, identity}, .last_joint = 1}), true);
  const Error counts{offset_of(two_binds.tree, "SKINNODE"), "skin joint and bind matrix counts differ"};
  EXPECT_EQ(read_skin(two_binds.tree, two_binds.meshes, "skin").error(), counts);
  EXPECT_EQ(Renderables::create(two_binds.tree, two_binds.meshes)->draws_in("actor", "leg").error(), counts);

  const Package declared = make(actor({.joint_count = 4}), true);
  EXPECT_EQ(read_skin(declared.tree, declared.meshes, "skin").error(),
            (Error{offset_of(declared.tree, "SKINNODE"), "skin joint and bind matrix counts differ"}));

  const Package far_joint = make(actor({.last_joint = 3}), true);
  // Reported at the draw, not at the skin node, as the numbers come from the mesh it draws.
  EXPECT_EQ(read_skin(far_joint.tree, far_joint.meshes, "skin").error(),
            (Error{offset_of(far_joint.tree, "MODIFIERNETWORKINSTANCE"), "skin joint number out of range"}));

  const Package other = make(actor({.network = "lib#skinTransformWorld"}), true);
  EXPECT_EQ(read_skin(other.tree, other.meshes, "skin").value().draws.size(), 0u);
  EXPECT_EQ(Renderables::create(other.tree, other.meshes)->root_skins(find(other.tree, "NODE")).value().size(), 0u);

  // Read as plain meshes the body has no skin.
  Package plain = make(actor({}), true);
  // Removing the decoded joints leaves the package bytes as they were, so the error can only come
  // from matching the draw with its mesh.
  plain.meshes.front().skin.reset();
  EXPECT_EQ(read_skin(plain.tree, plain.meshes, "skin").error(),
            (Error{offset_of(plain.tree, "MODIFIERNETWORKINSTANCE"), "skinned source without joints"}));
  EXPECT_EQ(Renderables::create(plain.tree, plain.meshes)->draws_in("actor", "leg").error(),
            (Error{offset_of(plain.tree, "MODIFIERNETWORKINSTANCE"), "skinned source without joints"}));
}

}  // namespace
}  // namespace quor_formats::scene
