#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "quor_fixtures/container/pssg_writer.hpp"
#include "quor_fixtures/render/anim_writer.hpp"
#include "quor_fixtures/render/pssg_assets.hpp"

// Skinned crowd actors: a node hierarchy under one "ROOTNODE", a "SKELETON" of 64-byte
// big-endian inverse bind matrices, a "SKINNODE" naming its joints and one four-weight render
// source, and the actor's textures. Also the generated near actor, a small standing figure with
// the counts the crowd preview expects of it, and the crowd clip bank its forearm key comes from.
namespace quor_fixtures::crowd_actor {

using Vec2 = std::array<float, 2>;
using Vec3 = std::array<float, 3>;
using Vec4 = std::array<float, 4>;

// A hierarchy node: "JOINTNODE" or "NODE", its parent (an index into the same list, before it)
// and its local transform.
struct Node {
  std::string name;
  std::optional<std::size_t> parent;
  pssg::Matrix local = pssg::identity;
  std::string element = "JOINTNODE";
};

struct Actor {
  std::string root = "actor Root";   // the "ROOTNODE" above every node
  std::string skin = "actor_skin";   // the "SKINNODE", a child of the root
  std::string skeleton = "actor_skel";
  std::string source = "actor_m";    // the render data source
  std::string modifier = "actor_draw";  // the skin's "MODIFIERNETWORKINSTANCE"
  std::string shader = "actor_shader";
  std::vector<Node> nodes;
  std::vector<std::size_t> palette;  // node indices, in joint order
  // One per palette entry; empty: each the inverse of the joint's bind world, which the writer
  // composes from translation-only locals (other locals need explicit matrices).
  std::vector<pssg::Matrix> inverse_binds;
  std::vector<Vec3> positions;
  std::vector<Vec3> normals;  // empty: no normal stream
  std::vector<Vec2> uvs;
  std::vector<Vec4> weights;
  std::vector<std::array<std::uint8_t, 4>> joints;
  std::vector<std::uint16_t> indices;
  std::vector<pssg::TextureDescription> textures;
  // (shader input, texture id) bound by the skin's shader instance; none: no shader library.
  std::vector<std::pair<std::string, std::string>> shader_textures;
};

// The world of node `index` as the pose source composes it (local, then each parent), for
// translation-only locals: the translations summed from the node upward.
pssg::Matrix bind_world(const Actor& actor, std::size_t index);

pssg::Element package_element(const Actor& actor);
std::vector<std::uint8_t> package(const Actor& actor);

// The near actor: source "!C", skin "cr_female_usa_skin" with skeleton "!A", 23 joints in
// palette order (`near_joint_names`), "Bip_01 L Forearm" at palette 15 with the hand and two
// finger joints below it; 786 vertices, 3468 indices, 104 vertices influenced by the forearm
// and its descendants; authored normals; the textures "cr_female_usa_d.tga" and
// "cr_female_usa_m.tga" (dxt5, 16 x 16). Its file is "anims/cr_female_usa.pssg".
Actor near_actor();
std::vector<std::string> near_joint_names();

// "anims/crowd_anims.pssg": clip "f_gs_s1_ex_03" of the packets "packet234" (an L4 translation
// of "Bip_01") and "packet235" (S4: channel 0 "Bip_01", then one channel per palette joint, so
// the forearm's is channel 16, with keys at 0 and 1 s turning it 10 and 50 degrees about Z; the
// others hold the identity).
anim::ClipPackage crowd_anims();
inline constexpr float forearm_first_degrees = 10.0f;
inline constexpr float forearm_second_degrees = 50.0f;

}  // namespace quor_fixtures::crowd_actor
