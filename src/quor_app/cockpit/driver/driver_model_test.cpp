#include "quor_app/cockpit/driver/driver_model.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "quor_app/cars/matrix4.hpp"
#include "quor_fixtures/render/interior_package.hpp"
#include "quor_fixtures/render/pssg_assets.hpp"
#include "quor_formats/render/scene.hpp"

namespace quor_app::driver {
namespace {

namespace pssg = quor_fixtures::pssg;
using Bytes = std::vector<std::uint8_t>;

TEST(DriverModel, TheLevelOfAnInstanceName) {
  const std::vector<std::pair<std::string, std::uint32_t>> cases{
      {"body_x2", 1},   {"body_x9", 5},   {"body_x0", 0},   {"body_x-3", 0},     {"body_x2b", 0},
      {"body", 0},      {"a_x1_x3", 2},   {"body_x+2", 1},  {"body_x", 0},       {"body_x1", 0},
      {"body_x6", 5},   {"_x99999999999999999999", 0},
  };
  for (const auto& [name, expected] : cases) EXPECT_EQ(level(name), expected) << name;
}

// Two joints, the second under the first, each translated by one along y; the first scaled by 2.
std::vector<Joint> chain() {
  Matrix4 scaled = pssg::translation(0, 1, 0);
  scaled[0] = scaled[5] = scaled[10] = 2.0f;
  Matrix4 turned = pssg::translation(0, 1, 0);  // a quarter turn about z
  turned[0] = 0;
  turned[1] = 1;
  turned[4] = -1;
  turned[5] = 0;
  return {{std::nullopt, scaled, "hip"}, {0, turned, "knee"}};
}

std::vector<quor_formats::neanim::Channel> channels(const std::vector<quor_fixtures::interior::Clip>& clips) {
  const Bytes bytes = quor_fixtures::interior::animations("set", clips);
  const auto tree = quor_formats::pssg::read_tree(bytes);
  EXPECT_TRUE(tree);
  auto sets = quor_formats::neanim::read_sets(*tree);
  EXPECT_TRUE(sets && !sets->empty() && !sets->front().clips.empty());
  return sets->front().clips.front().channels;
}

void expect_near(const Matrix4& a, const Matrix4& b) {
  for (std::size_t k = 0; k < 16; ++k) EXPECT_NEAR(a[k], b[k], 1e-5f) << "element " << k;
}

TEST(DriverSkeleton, KeysReplaceTheBindPoseAndTheScaleGoes) {
  const std::vector<Joint> joints = chain();
  // The knee: a translation only; the hip: a rotation of no length and a translation.
  const auto pose = first_key(joints, channels({{"pose",
                                                 {{"knee", "translation"}, {"hip", "rotation_quaternion"}, {"toe", "translation"}},
                                                 {0, 1},
                                                 {{{0, 3, 0, 0}, {0, 0, 0, 0}, {9, 9, 9, 0}}, {{0, 5, 0, 0}, {0, 0, 0, 0}, {9, 9, 9, 0}}}}}));
  ASSERT_EQ(pose.size(), 2u);
  ASSERT_TRUE(pose[1].translation);
  EXPECT_EQ(*pose[1].translation, (std::array{0.0f, 3.0f, 0.0f}));  // time 0
  EXPECT_FALSE(pose[1].rotation);
  ASSERT_TRUE(pose[0].rotation);
  const auto local = locals(joints, pose);
  ASSERT_EQ(local.size(), 2u);
  // The hip keeps its bind rotation (none) and loses its scale.
  expect_near(local[0], pssg::translation(0, 1, 0));
  // The knee keeps its quarter turn and takes the key's translation.
  Matrix4 knee = joints[1].local;
  knee[13] = 3.0f;
  expect_near(local[1], knee);
  const auto placed = world(joints, local);
  ASSERT_EQ(placed.size(), 2u);
  expect_near(placed[1], matrix4::multiply(local[0], local[1]));
  EXPECT_NEAR(placed[1][13], 4.0f, 1e-6f);

  // A key list shorter than the joints gives that many matrices.
  EXPECT_EQ(locals(joints, std::span(pose).first(1)).size(), 1u);
  EXPECT_EQ(world(joints, std::span(local).first(1)).size(), 1u);

  // A rotation key turns the hip (normalised).
  const auto turned = locals(joints, first_key(joints, channels({{"turn", {{"hip", "rotation_quaternion"}}, {0}, {{{0, 0, 2, 2}}}}})));
  EXPECT_NEAR(turned[0][0], 0.0f, 1e-6f);
  EXPECT_NEAR(turned[0][1], 1.0f, 1e-6f);
}

// A driver package: joints hip > knee under a group node, a second root "spare" under a
// "ROOTNODE"; the skin "body_x4" draws the mesh with four instances: "suit_x1" and "suit_x2"
// share the suit's diffuse and mask, "bare_x3" has a mask but no diffuse, "skin_x1" a diffuse of
// its own and one from another file.
Bytes package(const pssg::TextureDescription& mask = {"suit_m"}) {
  const std::vector<std::uint8_t> joints = {0, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0};
  std::vector<float> weights;
  for (int v = 0; v < 3; ++v) weights.insert(weights.end(), {1, 0, 0, 0});
  std::vector<pssg::Element> sources;
  sources.push_back(pssg::data_block({"p", 3, {{"Vertex", "float3", 0, 12}}, pssg::float_data({0, 0, 0, 1, 0, 0, 0, 1, 0})}));
  sources.push_back(pssg::data_block({"j", 3, {{"SkinIndices", "uchar4", 0, 4}}, joints}));
  sources.push_back(pssg::data_block({"w", 3, {{"SkinWeights", "float4", 0, 16}}, pssg::float_data(weights)}));
  sources.push_back(pssg::render_data_source({"body", {{"p", 0}, {"j", 0}, {"w", 0}}, {0, 1, 2}, std::nullopt}));
  std::vector<pssg::Element> shaders{
      pssg::shader_group("driver", {{"TDiffuseAlphaMap", "texture"}, {"TTintColourMask", "texture"}}),
      pssg::shader_instance("suit", "#driver", {{0, "texture", {}, "#suit_d"}, {1, "texture", {}, "#suit_m"}}),
      pssg::shader_instance("bare", "#driver", {{1, "texture", {}, "#suit_m"}}),
      pssg::shader_instance("skin", "#driver", {{0, "texture", {}, "#skin_d"}, {1, "texture", {}, "other.pssg#suit_m"}}),
  };
  pssg::Element knee = pssg::scene_node("JOINTNODE", "knee", pssg::translation(0, 1, 0));
  pssg::Element hip = pssg::scene_node("JOINTNODE", "hip", pssg::translation(0, 1, 0), {knee});
  pssg::Element group = pssg::scene_node("ROOTNODE", "figure", pssg::identity, {hip});
  pssg::Element skin = pssg::skin_node("body_x4", "skel", {"hip", "knee"},
                                       {{"suit_x1", "body", "suit"}, {"suit_x2", "body", "suit"},
                                        {"bare_x3", "body", "bare"}, {"skin_x1", "body", "skin"}});
  std::vector<pssg::Element> images{pssg::texture({"suit_d"}), pssg::texture(mask), pssg::texture({"skin_d"})};
  return pssg::write(pssg::database({pssg::library("RENDERDATASOURCE", std::move(sources)),
                                     pssg::library("SHADERINSTANCE", std::move(shaders)),
                                     pssg::library("SKELETON", {pssg::skeleton("skel", {pssg::identity, pssg::translation(0, -2, 0)})}),
                                     pssg::library("NODE", {group, pssg::scene_node("NODE", "spare"), skin}),
                                     pssg::library("TEXTURE", std::move(images))}));
}

TEST(DriverModel, ReadsTheSkeletonSkinInstancesAndTheirTextures) {
  const Bytes bytes = package();
  const auto model = Model::parse(bytes);
  ASSERT_TRUE(model) << model.error();
  std::vector<std::string> names;
  for (const auto& j : model->joints) names.push_back(j.name);
  EXPECT_EQ(names, (std::vector<std::string>{"hip", "knee", "spare"}));
  EXPECT_FALSE(model->joints[0].parent);  // under a group node: a root
  EXPECT_EQ(model->joints[1].parent, std::optional<std::size_t>(0));
  EXPECT_EQ(model->skin_joints, (std::vector<std::size_t>{0, 1}));
  ASSERT_EQ(model->inverse_binds.size(), 2u);
  EXPECT_EQ(model->inverse_binds[1], pssg::translation(0, -2, 0));

  ASSERT_EQ(model->instances.size(), 4u);
  const Instance& suit = model->instances[0];
  EXPECT_EQ(suit.diffuse, std::optional<std::string>("suit_d"));
  EXPECT_EQ(suit.mask, std::optional<std::string>("suit_m"));
  EXPECT_EQ(suit.level, 0u);
  EXPECT_EQ(model->instances[1].level, 1u);
  const Instance& bare = model->instances[2];
  EXPECT_FALSE(bare.diffuse);
  EXPECT_FALSE(bare.mask);
  EXPECT_EQ(bare.level, 2u);
  const Instance& skin = model->instances[3];
  EXPECT_EQ(skin.diffuse, std::optional<std::string>("skin_d"));
  EXPECT_FALSE(skin.mask);  // its mask is another file's

  // Each texture once; only the tintable pair decoded.
  std::vector<std::string> textures;
  for (const auto& [name, dds] : model->textures) textures.push_back(name);
  EXPECT_EQ(textures, (std::vector<std::string>{"skin_d", "suit_d", "suit_m"}));
  std::vector<std::string> decoded;
  for (const auto& [name, levels] : model->decoded) decoded.push_back(name);
  EXPECT_EQ(decoded, (std::vector<std::string>{"suit_d", "suit_m"}));

  // The mesh: four joints and weights a vertex, joints widened to 16 bits.
  namespace mesh = quor_engine::render::mesh;
  const auto& attributes = suit.mesh.attributes;
  ASSERT_TRUE(attributes.contains(mesh::attribute::joint_index));
  EXPECT_EQ(attributes.at(mesh::attribute::joint_index).bytes.size(), 3u * 8u);
  EXPECT_EQ(attributes.at(mesh::attribute::joint_weight).bytes.size(), 3u * 16u);
  EXPECT_EQ(attributes.at(mesh::attribute::position).bytes.size(), 3u * 12u);
  EXPECT_TRUE(suit.mesh.keep_cpu_copy);

  // Tinted: the pair gives a suit, an instance without the pair nothing.
  const suit::Tints tints{{{255, 0, 0}, {0, 255, 0}, {0, 0, 255}}};
  EXPECT_TRUE(model->tinted(suit, tints));
  EXPECT_FALSE(model->tinted(bare, tints));
  EXPECT_FALSE(model->tinted(skin, tints));
}

TEST(DriverModel, AMaskThatCannotBeDecodedFailsTheRead) {
  // Three levels declared, the bytes of one.
  const Bytes bytes = package({"suit_m", 4, 4, "dxt1", 2, std::vector<std::uint8_t>(8, 0)});
  const auto model = Model::parse(bytes);
  ASSERT_FALSE(model);
  EXPECT_EQ(model.error(), "driver tint texture undecodable");
}

TEST(DriverModel, AMissingFileIsTheReadError) {
  const auto model = Model::read("/nonexistent-quor-root");
  ASSERT_FALSE(model);
  EXPECT_NE(model.error().find("characters/models/driver_model.pssg"), std::string::npos) << model.error();
}

}  // namespace
}  // namespace quor_app::driver
