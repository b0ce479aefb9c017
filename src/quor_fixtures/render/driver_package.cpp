/*
 * Generates the driver's model, pose and clip packages as bytes. The model is one textured quad
 * skinned to a small joint tree, and its parts find each other by string id: streams by the render
 * source, the source and shader by the skin's instances, the skeleton by the skin. The pose and
 * clip packages hold only identity rotations of "Bip01 Spine", written through the interior
 * package's animation writer, so that joint name has to match the model's.
 */
#include "quor_fixtures/render/driver_package.hpp"

#include <array>
#include <optional>
#include <string>
#include <utility>

#include "quor_fixtures/render/interior_package.hpp"
#include "quor_fixtures/render/pssg_assets.hpp"

namespace quor_fixtures::driver {

namespace {

using Matrix = pssg::Matrix;

// A joint at `t` whose x axis points along `x` (the bone's own direction) with y up.
Matrix along(std::array<float, 3> x, std::array<float, 3> t) {
  const std::array<float, 3> y{0, 1, 0};
  // The cross product x × y. For the thighs, x = (0, 0, 1) gives z = (-1, 0, 0).
  const std::array<float, 3> z{x[1] * y[2] - x[2] * y[1], x[2] * y[0] - x[0] * y[2], x[0] * y[1] - x[1] * y[0]};
  // The axes fill the first three rows and the translation the last.
  return {x[0], x[1], x[2], 0, y[0], y[1], y[2], 0, z[0], z[1], z[2], 0, t[0], t[1], t[2], 1};
}

// Builds from the tip upward because each parent takes its finished children. `lengths` holds the
// distance from the first bone to the second, then from the second to the third. Both offsets lie
// on local x, the direction `at` gives the bone: an arm at (0.2, 0.3, 0) along (0, -0.6, 0.8) with
// length 0.28 puts the forearm at (0.2, 0.132, 0.224) in the spine's space.
pssg::Element limb(const std::string& side, std::array<std::string, 3> bones, const Matrix& at,
                   std::array<float, 2> lengths) {
  pssg::Element end = pssg::scene_node("JOINTNODE", "Bip01 " + side + " " + bones[2], pssg::translation(lengths[1], 0, 0));
  pssg::Element mid = pssg::scene_node("JOINTNODE", "Bip01 " + side + " " + bones[1], pssg::translation(lengths[0], 0, 0), {end});
  return pssg::scene_node("JOINTNODE", "Bip01 " + side + " " + bones[0], at, {mid});
}

// A clip that keeps the spine as it is: one identity rotation key at 0 and one at `length`.
interior::Clip still(std::string name, float length) {
  return {std::move(name), {{"Bip01 Spine", "rotation_quaternion"}}, {0, length}, {{{0, 0, 0, 1}}, {{0, 0, 0, 1}}}};
}

}  // namespace

std::vector<std::uint8_t> sample_model() {
  // The torso: a quad in front of the spine, every vertex on the spine (skin joint 1).
  const std::vector<float> positions{-0.18f, 0.0f, 0.1f, 0.18f, 0.0f, 0.1f, 0.18f, 0.5f, 0.1f, -0.18f, 0.5f, 0.1f};
  const std::vector<float> uvs{0, 1, 1, 1, 1, 0, 0, 0};
  std::vector<std::uint8_t> joints;
  std::vector<float> weights;
  for (int v = 0; v < 4; ++v) {
    // One influence with full weight; the three unused slots name joint 0 with weight 0 and so add
    // nothing.
    joints.insert(joints.end(), {1, 0, 0, 0});
    weights.insert(weights.end(), {1, 0, 0, 0});
  }
  std::vector<pssg::Element> sources;
  // Each block holds one tightly packed stream, so its last number is the size of one element: 12
  // bytes for three floats here, 8, 4 and 16 below. The count of 4 must match the vertices in the
  // arrays above.
  sources.push_back(pssg::data_block({"torso_p", 4, {{"Vertex", "float3", 0, 12}}, pssg::float_data(positions)}));
  sources.push_back(pssg::data_block({"torso_t", 4, {{"ST", "float2", 0, 8}}, pssg::float_data(uvs)}));
  sources.push_back(pssg::data_block({"torso_j", 4, {{"SkinIndices", "uchar4", 0, 4}}, joints}));
  sources.push_back(pssg::data_block({"torso_w", 4, {{"SkinWeights", "float4", 0, 16}}, pssg::float_data(weights)}));
  sources.push_back(pssg::render_data_source(
      {"torso", {{"torso_p", 0}, {"torso_t", 0}, {"torso_j", 0}, {"torso_w", 0}}, {0, 1, 2, 0, 2, 3}, std::nullopt}));
  // The instance's inputs 0 and 1 refer to the group's definitions by position, so reordering one
  // list without the other would swap the diffuse and the mask.
  std::vector<pssg::Element> shaders{
      pssg::shader_group("driver", {{"TDiffuseAlphaMap", "texture"}, {"TTintColourMask", "texture"}}),
      pssg::shader_instance("driver_suit", "#driver", {{0, "texture", {}, "#driver_suit_d"}, {1, "texture", {}, "#driver_suit_m"}}),
  };

  // Seated: the arms reach forward from the shoulders, the thighs run forward from the hips.
  std::vector<pssg::Element> spine_children{pssg::scene_node("JOINTNODE", "Bip01 Head", pssg::translation(0, 0.35f, 0))};
  // The shoulders are in the spine's space, and the spine sits at 0.2, so their height in the
  // model is 0.2 + 0.3 = 0.5.
  spine_children.push_back(limb("L", {"UpperArm", "Forearm", "Hand"}, along({0, -0.6f, 0.8f}, {0.2f, 0.3f, 0}), {0.28f, 0.26f}));
  spine_children.push_back(limb("R", {"UpperArm", "Forearm", "Hand"}, along({0, -0.6f, 0.8f}, {-0.2f, 0.3f, 0}), {0.28f, 0.26f}));
  std::vector<pssg::Element> root_children;
  root_children.push_back(pssg::scene_node("JOINTNODE", "Bip01 Spine", pssg::translation(0, 0.2f, 0), std::move(spine_children)));
  // The legs hang from "Bip01" itself and not from the spine, so turning the spine leaves them in
  // place.
  root_children.push_back(limb("L", {"Thigh", "Calf", "Foot"}, along({0, 0, 1}, {0.1f, 0, 0}), {0.62f, 0.6f}));
  root_children.push_back(limb("R", {"Thigh", "Calf", "Foot"}, along({0, 0, 1}, {-0.1f, 0, 0}), {0.62f, 0.6f}));
  root_children.push_back(pssg::scene_node("JOINTNODE", "LA_hint", pssg::translation(0.35f, 0.3f, 0.1f)));
  root_children.push_back(pssg::scene_node("JOINTNODE", "RA_hint", pssg::translation(-0.35f, 0.3f, 0.1f)));
  root_children.push_back(pssg::scene_node("JOINTNODE", "LL_hint", pssg::translation(0.1f, 0.4f, 0.4f)));
  root_children.push_back(pssg::scene_node("JOINTNODE", "RL_hint", pssg::translation(-0.1f, 0.4f, 0.4f)));
  pssg::Element root = pssg::scene_node("JOINTNODE", "Bip01", pssg::identity, std::move(root_children));
  // The order of the joint names gives the skin indices: 0 is "Bip01", 1 is "Bip01 Spine". Both
  // instances draw the same source with the same shader.
  pssg::Element skin = pssg::skin_node("body_x4", "driver_skeleton", {"Bip01", "Bip01 Spine"},
                                       {{"body_x1", "torso", "driver_suit"}, {"body_x2", "torso", "driver_suit"}});
  // Inverse bind matrices in the skin's joint order. The spine's bind position is 0.2 up, so its
  // inverse moves 0.2 down; changing the spine's translation means changing this as well.
  const std::vector<Matrix> binds{pssg::identity, pssg::translation(0, -0.2f, 0)};
  std::vector<pssg::Element> images{pssg::texture({"driver_suit_d"}), pssg::texture({"driver_suit_m"})};
  return pssg::write(pssg::database({pssg::library("RENDERDATASOURCE", std::move(sources)),
                                     pssg::library("SHADERINSTANCE", std::move(shaders)),
                                     pssg::library("SKELETON", {pssg::skeleton("driver_skeleton", binds)}),
                                     pssg::library("NODE", {pssg::scene_node("ROOTNODE", "driver", pssg::identity, {root}), skin}),
                                     pssg::library("TEXTURE", std::move(images))}));
}

std::vector<std::uint8_t> sample_poses() { return interior::animations("int_driver_anims", {still("Neutral", 1.0f)}); }

std::vector<std::uint8_t> sample_anims() {
  std::vector<interior::Clip> clips;
  // The index in the name selects the length, so the clips must keep running from clip_0 to
  // clip_88 in this order.
  for (int k = 0; k < 89; ++k) {
    float length = 1.0f;
    if (k == 17 || k == 83) length = 0.5f;
    if (k == 22 || k == 23) length = 0.6f;
    if (k == 88) length = 0.4f;
    clips.push_back(still("clip_" + std::to_string(k), length));
  }
  return interior::animations("driver_anims", clips);
}

}  // namespace quor_fixtures::driver
