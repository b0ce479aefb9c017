/*
 * Builds a skinned character as an Actor, turns it into a PSSG package and supplies a matching
 * clip. near_actor lists the nodes, derives the palette from near_joint_names and then adds tubes
 * and a skirt whose joint numbers are places in that palette. package_element turns the lists into
 * streams, a skeleton and a node tree, using bind_world for inverse binds that were not given.
 * crowd_anims names its channels from the same joint list, so a change to those names or their
 * order touches the geometry, the skeleton and the animation together.
 */
#include "quor_fixtures/render/crowd_actor.hpp"

#include <cmath>
#include <numbers>
#include <utility>

namespace quor_fixtures::crowd_actor {

namespace {

Vec3 sub(Vec3 a, Vec3 b) { return {a[0] - b[0], a[1] - b[1], a[2] - b[2]}; }
Vec3 cross(Vec3 a, Vec3 b) {
  return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}
// The length must not be zero, or the result is not a number; a tube therefore needs two distinct
// ends.
Vec3 unit(Vec3 a) {
  const float l = std::sqrt(a[0] * a[0] + a[1] * a[1] + a[2] * a[2]);
  return {a[0] / l, a[1] / l, a[2] / l};
}

// The element of node `index` with its children, below it in the list.
pssg::Element node_element(const Actor& actor, std::size_t index) {
  std::vector<pssg::Element> children;
  // Only later entries are searched, so a parent has to come before its children or they are left
  // out of the tree. The rising index also guarantees that the recursion ends.
  for (std::size_t i = index + 1; i < actor.nodes.size(); ++i) {
    if (actor.nodes[i].parent == index) children.push_back(node_element(actor, i));
  }
  const Node& n = actor.nodes[index];
  return pssg::scene_node(n.element, n.name, n.local, std::move(children));
}

// Flattens any list of float arrays, so it serves positions, texture coordinates and weights
// alike.
std::vector<std::uint8_t> floats_of(const auto& values) {
  std::vector<float> flat;
  for (const auto& v : values) flat.insert(flat.end(), v.begin(), v.end());
  return pssg::float_data(flat);
}

// One tube of the near actor: rings from `a` to `b`, each of `sides` + 1 vertices (the seam
// repeated, as texture seams do), quads between rings, fans closing the ends asked for. The
// first ring may share its weight with the parent joint, as an elbow does.
struct Tube {
  // near_actor fills this struct by position, so reordering the fields changes the meaning of its
  // calls. Joint numbers are palette places, not node indices.
  std::uint8_t joint = 0;
  // When set, the first ring is weighted half to this joint and half to the tube's own.
  std::optional<std::uint8_t> blend;
  Vec3 a{};
  Vec3 b{};
  float ra = 0.0f;
  float rb = 0.0f;
  // Extra radius that is greatest halfway along the tube and fades to nothing at both ends.
  float bulge = 0.0f;
  int sides = 8;
  int rings = 2;
  bool cap_start = false;
  bool cap_end = false;
  // Rings taken by the later joints of a torso: (first ring, joint).
  std::vector<std::pair<int, std::uint8_t>> ring_joints{};
};

void add_tube(Actor& actor, const Tube& t) {
  // Indices are absolute within the actor, so the tube's first vertex number is noted before any
  // vertex is added.
  const std::uint16_t base = static_cast<std::uint16_t>(actor.positions.size());
  const Vec3 d = unit(sub(t.b, t.a));
  // The reference must not lie along the tube, or the cross product shrinks to nothing. The feet
  // run mostly along z and so use x; the upright tubes use z.
  const Vec3 reference_axis = std::fabs(d[2]) > 0.7f ? Vec3{1, 0, 0} : Vec3{0, 0, 1};
  const Vec3 u = unit(cross(d, reference_axis));
  // Already of unit length, because d and u are perpendicular unit vectors.
  const Vec3 v = cross(d, u);
  const int columns = t.sides + 1;
  for (int r = 0; r < t.rings; ++r) {
    // Runs from 0 at the first ring to 1 at the last, which needs at least two rings.
    const float f = static_cast<float>(r) / static_cast<float>(t.rings - 1);
    // For the torso, ring 3 of 7 has f = 0.5, so the radius is 0.13 from the taper plus 0.03 of
    // bulge, 0.16.
    const float radius = t.ra + (t.rb - t.ra) * f + t.bulge * std::sin(std::numbers::pi_v<float> * f);
    std::uint8_t joint = t.joint;
    // The last matching entry wins, so entries must be in rising ring order. The torso's {3, 1}
    // and {5, 2} give rings 0 to 2 to joint 0, rings 3 and 4 to joint 1, and rings 5 and 6 to
    // joint 2.
    for (const auto& [first, j] : t.ring_joints) {
      if (r >= first) joint = j;
    }
    for (int s = 0; s < columns; ++s) {
      // The remainder puts the seam's last vertex exactly on the first; only their texture
      // coordinates differ, 1 against 0.
      const float angle = 2.0f * std::numbers::pi_v<float> * static_cast<float>(s % t.sides) / static_cast<float>(t.sides);
      const float c = std::cos(angle), sn = std::sin(angle);
      // The normal points straight out from the axis and takes no account of taper or bulge.
      const Vec3 n = {c * u[0] + sn * v[0], c * u[1] + sn * v[1], c * u[2] + sn * v[2]};
      const Vec3 centre = {t.a[0] + (t.b[0] - t.a[0]) * f, t.a[1] + (t.b[1] - t.a[1]) * f, t.a[2] + (t.b[2] - t.a[2]) * f};
      actor.positions.push_back({centre[0] + radius * n[0], centre[1] + radius * n[1], centre[2] + radius * n[2]});
      actor.normals.push_back(n);
      actor.uvs.push_back({static_cast<float>(s) / static_cast<float>(t.sides), f});
      if (r == 0 && t.blend) {
        actor.weights.push_back({0.5f, 0.5f, 0, 0});
        actor.joints.push_back({joint, *t.blend, 0, 0});
      } else {
        actor.weights.push_back({1, 0, 0, 0});
        actor.joints.push_back({joint, 0, 0, 0});
      }
    }
  }
  // Relies on vertices having been added ring by ring, with the seam column counted in each ring.
  auto at = [&](int r, int s) { return static_cast<std::uint16_t>(base + r * columns + s); };
  for (int r = 0; r + 1 < t.rings; ++r) {
    for (int s = 0; s < t.sides; ++s) {
      // Two triangles per quad, so 5 rings of 8 sides give 4 x 8 x 2 = 64. The last quad ends on
      // the seam column and needs no wrapping.
      actor.indices.insert(actor.indices.end(), {at(r, s), at(r + 1, s), at(r + 1, s + 1), at(r, s), at(r + 1, s + 1), at(r, s + 1)});
    }
  }
  for (const auto& [cap, ring] : {std::pair{t.cap_start, 0}, std::pair{t.cap_end, t.rings - 1}}) {
    if (!cap) continue;
    // The fan starts from the ring's first vertex and leaves out the seam copy, giving 6 triangles
    // for 8 sides. It reuses the ring's vertices, so a cap keeps their outward normals.
    for (int s = 1; s + 1 < t.sides; ++s) actor.indices.insert(actor.indices.end(), {at(ring, 0), at(ring, s + 1), at(ring, s)});
  }
}

// A flared band of 22 quads around the hips on the pelvis joint.
void add_skirt(Actor& actor) {
  const std::uint16_t base = static_cast<std::uint16_t>(actor.positions.size());
  constexpr int quads = 22;
  for (int row = 0; row < 2; ++row) {
    const float y = row == 0 ? 0.95f : 0.62f;
    const float radius = row == 0 ? 0.16f : 0.27f;
    for (int c = 0; c <= quads; ++c) {
      const float angle = 2.0f * std::numbers::pi_v<float> * static_cast<float>(c % quads) / static_cast<float>(quads);
      // The upward tilt follows the flare: the radius grows by 0.11 over a drop of 0.33, about a
      // third.
      const Vec3 n = unit({std::cos(angle), 0.33f, std::sin(angle)});
      actor.positions.push_back({radius * std::cos(angle), y, radius * std::sin(angle)});
      actor.normals.push_back(n);
      actor.uvs.push_back({static_cast<float>(c) / static_cast<float>(quads), static_cast<float>(row)});
      actor.weights.push_back({1, 0, 0, 0});
      // Palette place 0 is the pelvis, the first of near_joint_names.
      actor.joints.push_back({0, 0, 0, 0});
    }
  }
  for (int c = 0; c < quads; ++c) {
    // Each row holds 23 vertices, the seam included, so the bottom row starts 23 after the top
    // one.
    const auto top = static_cast<std::uint16_t>(base + c), bottom = static_cast<std::uint16_t>(base + quads + 1 + c);
    actor.indices.insert(actor.indices.end(), {top, bottom, static_cast<std::uint16_t>(bottom + 1), top,
                                               static_cast<std::uint16_t>(bottom + 1), static_cast<std::uint16_t>(top + 1)});
  }
}

Vec3 mirrored(Vec3 p) { return {-p[0], p[1], p[2]}; }

}  // namespace

pssg::Matrix bind_world(const Actor& actor, std::size_t index) {
  // Adds up the translations along the parent chain and ignores rotation and scale, so it fits
  // only nodes whose local matrices are pure translations. For the near actor's left forearm the
  // sum is x = 0.24, y = 1.14, where its tube begins.
  Vec3 t{actor.nodes[index].local[12], actor.nodes[index].local[13], actor.nodes[index].local[14]};
  for (auto up = actor.nodes[index].parent; up; up = actor.nodes[*up].parent) {
    for (std::size_t a = 0; a < 3; ++a) t[a] = t[a] + actor.nodes[*up].local[12 + a];
  }
  return pssg::translation(t[0], t[1], t[2]);
}

pssg::Element package_element(const Actor& actor) {
  // Inverse binds given by the actor are used as they are and need one entry per palette joint.
  // Otherwise each is the negated bind position, which is the full inverse of a pure translation.
  std::vector<pssg::Matrix> inverse_binds = actor.inverse_binds;
  if (inverse_binds.empty()) {
    for (const std::size_t joint : actor.palette) {
      const pssg::Matrix w = bind_world(actor, joint);
      inverse_binds.push_back(pssg::translation(-w[12], -w[13], -w[14]));
    }
  }
  std::vector<std::string> joint_names;
  // Names follow the palette's order, as the inverse binds do, so one skin index selects the same
  // joint in both.
  for (const std::size_t joint : actor.palette) joint_names.push_back(actor.nodes[joint].name);

  const std::uint32_t n = static_cast<std::uint32_t>(actor.positions.size());
  std::vector<pssg::Element> sources;
  std::vector<pssg::RenderStreamDescription> streams;
  // Each block declares the position count, so normals, texture coordinates, joints and weights
  // must hold one entry per position. The block and its stream share an id.
  auto block = [&](std::string suffix, std::string render_type, std::string data_type, std::uint32_t stride,
                   std::vector<std::uint8_t> data) {
    const std::string id = actor.source + suffix;
    sources.push_back(pssg::data_block({id, n, {{std::move(render_type), std::move(data_type), 0, stride}}, std::move(data)}));
    streams.push_back({id, 0});
  };
  block("_p", "Vertex", "float3", 12, floats_of(actor.positions));
  if (!actor.normals.empty()) block("_n", "Normal", "float3", 12, floats_of(actor.normals));
  block("_t", "ST", "float2", 8, floats_of(actor.uvs));
  std::vector<std::uint8_t> joint_bytes;
  for (const auto& j : actor.joints) joint_bytes.insert(joint_bytes.end(), j.begin(), j.end());
  // Joint numbers go out as four bytes per vertex, in the same slot order as the four weights.
  block("_j", "SkinIndices", "uchar4", 4, std::move(joint_bytes));
  block("_w", "SkinWeights", "float4", 16, floats_of(actor.weights));
  sources.push_back(pssg::render_data_source({actor.source, std::move(streams), actor.indices, std::nullopt}));

  pssg::Element skin = pssg::skin_node(actor.skin, actor.skeleton, joint_names, {{actor.modifier, actor.source, actor.shader}});
  skin.children.push_back(pssg::transform(pssg::identity));
  std::vector<pssg::Element> top;
  for (std::size_t i = 0; i < actor.nodes.size(); ++i) {
    // Only parentless nodes are started here; node_element brings in the rest below them. The skin
    // is added after them, as a sibling under the root.
    if (!actor.nodes[i].parent) top.push_back(node_element(actor, i));
  }
  top.push_back(std::move(skin));

  std::vector<pssg::Element> textures;
  for (const auto& t : actor.textures) textures.push_back(pssg::texture(t));
  std::vector<pssg::Element> libraries;
  if (!textures.empty()) libraries.push_back(pssg::library("TEXTURE", std::move(textures)));
  // With no shader textures the whole shader library is left out, though the skin still carries
  // the shader's id.
  if (!actor.shader_textures.empty()) {
    std::vector<pssg::DefinitionDescription> definitions;
    std::vector<pssg::InputDescription> inputs;
    for (const auto& [input, id] : actor.shader_textures) {
      // The current definition count is the index of the definition pushed next, which ties each
      // input to its own entry.
      inputs.push_back({static_cast<std::uint32_t>(definitions.size()), "texture", {}, "#" + id});
      definitions.push_back({input, "texture"});
    }
    libraries.push_back(pssg::library("SHADERINSTANCE", {pssg::shader_group(actor.shader + "_group", definitions),
                                                          pssg::shader_instance(actor.shader, "#" + actor.shader + "_group", inputs)}));
  }
  libraries.push_back(pssg::library("RENDERDATASOURCE", std::move(sources)));
  libraries.push_back(pssg::library("SKELETON", {pssg::skeleton(actor.skeleton, inverse_binds)}));
  libraries.push_back(pssg::library("NODE", {pssg::scene_node("ROOTNODE", actor.root, pssg::identity, std::move(top))}));
  return pssg::database(std::move(libraries));
}

std::vector<std::uint8_t> package(const Actor& actor) { return pssg::write(package_element(actor)); }

std::vector<std::string> near_joint_names() {
  // The order is the palette's and differs from tree order. The literal joint numbers in
  // near_actor depend on it: 3 is the neck, 10 the left thigh, 15 the left forearm. "Bip_01"
  // itself is absent, as no vertex is skinned to it.
  return {"Bip_01 Pelvis",    "Bip_01 Spine",     "Bip_01 Spine1",    "Bip_01 Neck",      "Bip_01 Head",
          "Bip_01 R Clavicle", "Bip_01 R UpperArm", "Bip_01 R Forearm", "Bip_01 R Hand",    "Bip_01 R Finger0",
          "Bip_01 L Thigh",   "Bip_01 L Calf",    "Bip_01 L Foot",    "Bip_01 L Clavicle", "Bip_01 L UpperArm",
          "Bip_01 L Forearm", "Bip_01 L Hand",    "Bip_01 L Finger0", "Bip_01 L Finger01", "Bip_01 R Thigh",
          "Bip_01 R Calf",    "Bip_01 R Foot",    "Bip_01 HeadNub"};
}

Actor near_actor() {
  Actor a;
  a.root = "cr_female_usa Root";
  a.skin = "cr_female_usa_skin";
  a.skeleton = "!A";
  a.source = "!C";
  a.modifier = "cr_female_usa_draw";
  a.shader = "cr_female_usa_shader";
  using pssg::translation;
  // Nodes in tree order; each parent comes first.
  auto add = [&](std::string name, std::optional<std::size_t> parent, pssg::Matrix local, std::string element = "JOINTNODE") {
    a.nodes.push_back({std::move(name), parent, local, std::move(element)});
    // The returned index serves as the parent of later nodes, which keeps parents ahead of their
    // children as node_element requires.
    return a.nodes.size() - 1;
  };
  const std::size_t bip = add("Bip_01", std::nullopt, translation(0, 0.9f, 0), "NODE");
  const std::size_t pelvis = add("Bip_01 Pelvis", bip, pssg::identity);
  const std::size_t spine = add("Bip_01 Spine", pelvis, translation(0, 0.15f, 0));
  const std::size_t spine1 = add("Bip_01 Spine1", spine, translation(0, 0.2f, 0));
  const std::size_t neck = add("Bip_01 Neck", spine1, translation(0, 0.2f, 0));
  const std::size_t head = add("Bip_01 Head", neck, translation(0, 0.07f, 0));
  add("Bip_01 HeadNub", head, translation(0, 0.23f, 0));
  // Left is the +x side; one loop body builds both arms by flipping the sign of x.
  for (const float side : {1.0f, -1.0f}) {
    const std::string s = side > 0 ? "L" : "R";
    const std::size_t clavicle = add("Bip_01 " + s + " Clavicle", spine1, translation(0.05f * side, 0.15f, 0));
    const std::size_t upper = add("Bip_01 " + s + " UpperArm", clavicle, translation(0.15f * side, 0.02f, 0));
    const std::size_t fore = add("Bip_01 " + s + " Forearm", upper, translation(0.04f * side, -0.28f, 0));
    const std::size_t hand = add("Bip_01 " + s + " Hand", fore, translation(0.03f * side, -0.24f, 0));
    const std::size_t finger = add("Bip_01 " + s + " Finger0", hand, translation(-0.01f * side, -0.02f, 0.03f));
    // The left hand alone has this second finger joint, so the two sides differ by one node.
    if (side > 0) add("Bip_01 L Finger01", finger, translation(-0.01f, -0.04f, 0.01f));
  }
  for (const float side : {1.0f, -1.0f}) {
    const std::string s = side > 0 ? "L" : "R";
    const std::size_t thigh = add("Bip_01 " + s + " Thigh", pelvis, translation(0.09f * side, 0, 0));
    const std::size_t calf = add("Bip_01 " + s + " Calf", thigh, translation(0.01f * side, -0.4f, 0));
    add("Bip_01 " + s + " Foot", calf, translation(0, -0.43f, 0));
  }
  // The outer loop runs over names so that the palette takes their order. A name without a node
  // would add nothing and shift every later joint number.
  for (const std::string& name : near_joint_names()) {
    for (std::size_t i = 0; i < a.nodes.size(); ++i) {
      if (a.nodes[i].name == name) a.palette.push_back(i);
    }
  }

  // 786 vertices and 1156 triangles in all; the left forearm, hand and thumb hold 104 vertices.
  add_tube(a, {0, std::nullopt, {0, 0.88f, 0}, {0, 1.45f, 0}, 0.14f, 0.12f, 0.03f, 12, 7, true, true, {{3, 1}, {5, 2}}});
  // The neck's lowest ring is shared with joint 2, the upper spine, so the two bend together.
  add_tube(a, {3, 2, {0, 1.44f, 0}, {0, 1.54f, 0}, 0.045f, 0.045f, 0, 8, 2});
  add_tube(a, {4, std::nullopt, {0, 1.53f, 0}, {0, 1.76f, 0}, 0.05f, 0.04f, 0.07f, 8, 7, true, true});
  add_skirt(a);
  struct Arm {
    std::uint8_t clavicle, upper, fore, hand, finger;
    float side;
  };
  // The numbers are places in near_joint_names and have to change with it.
  for (const Arm arm : {Arm{13, 14, 15, 16, 17, 1.0f}, Arm{5, 6, 7, 8, 9, -1.0f}}) {
    // Mirrors the end points, not finished vertices; add_tube then works out fresh normals and
    // triangles for the other side.
    auto at = [&](Vec3 p) { return arm.side > 0 ? p : mirrored(p); };
    add_tube(a, {arm.upper, arm.clavicle, at({0.2f, 1.42f, 0}), at({0.24f, 1.14f, 0}), 0.045f, 0.038f, 0, 8, 5});
    // Starts where the upper arm's tube ends, at the elbow, and shares that first ring with the
    // upper arm's joint.
    add_tube(a, {arm.fore, arm.upper, at({0.24f, 1.14f, 0}), at({0.27f, 0.9f, 0}), 0.038f, 0.03f, 0, 8, 6});
    add_tube(a, {arm.hand, arm.fore, at({0.27f, 0.9f, 0}), at({0.28f, 0.8f, 0}), 0.03f, 0.022f, 0.008f, 8, 4, false, true});
    add_tube(a, {arm.finger, arm.hand, at({0.262f, 0.885f, 0.02f}), at({0.255f, 0.845f, 0.04f}), 0.012f, 0.009f, 0, 6, 2,
                 false, true});
  }
  struct Leg {
    std::uint8_t thigh, calf, foot;
    float side;
  };
  for (const Leg leg : {Leg{10, 11, 12, 1.0f}, Leg{19, 20, 21, -1.0f}}) {
    auto at = [&](Vec3 p) { return leg.side > 0 ? p : mirrored(p); };
    // The blend joint 0 is the pelvis, which ties the top of each thigh to the hips.
    add_tube(a, {leg.thigh, 0, at({0.09f, 0.92f, 0}), at({0.1f, 0.5f, 0}), 0.075f, 0.05f, 0, 8, 6});
    add_tube(a, {leg.calf, leg.thigh, at({0.1f, 0.5f, 0}), at({0.1f, 0.08f, 0}), 0.05f, 0.035f, 0.01f, 8, 6});
    add_tube(a, {leg.foot, leg.calf, at({0.1f, 0.06f, -0.03f}), at({0.1f, 0.04f, 0.14f}), 0.035f, 0.03f, 0, 8, 3, false, true});
  }
  a.textures = {{"cr_female_usa_d.tga", 16, 16, "dxt5"}, {"cr_female_usa_m.tga", 16, 16, "dxt5"}};
  return a;
}

anim::ClipPackage crowd_anims() {
  const auto key = [](float time, float degrees) {
    // A quaternion holds half the angle, hence 360 and not 180. A turn of 90 degrees about z gives
    // z and w of about 0.707 each.
    const float half = degrees * std::numbers::pi_v<float> / 360.0f;
    return std::array<float, 5>{time, 0, 0, std::sin(half), std::cos(half)};
  };
  anim::OrdinaryPacket rotations{"S4", "packet235", {}};
  // Added by hand because near_joint_names leaves this node out.
  rotations.channels.push_back({"Bip_01", "rotation_quaternion", {{0, 0, 0, 0, 1}}});
  for (const std::string& name : near_joint_names()) {
    if (name == "Bip_01 L Forearm") {
      // The left forearm alone moves, turning between two keys at times 0 and 1; the other joints
      // hold a single identity rotation.
      rotations.channels.push_back({name, "rotation_quaternion", {key(0, forearm_first_degrees), key(1, forearm_second_degrees)}});
    } else {
      rotations.channels.push_back({name, "rotation_quaternion", {{0, 0, 0, 0, 1}}});
    }
  }
  // Both keys hold the height 0.9, the same offset that near_actor gives "Bip_01", so the body
  // stays in place. The fifth value is unused by a translation and left at 0.
  anim::OrdinaryPacket root{"L4", "packet234", {{"Bip_01", "translation", {{0, 0, 0.9f, 0, 0}, {1, 0, 0.9f, 0, 0}}}}};
  // Each "#" reference must match the id of a packet in the same package. The packet count is left
  // unset, so it follows from the two references.
  return {{{"f_gs_s1_ex_03", {"#packet234", "#packet235"}, std::nullopt}}, {std::move(root), std::move(rotations)}};
}

}  // namespace quor_fixtures::crowd_actor
