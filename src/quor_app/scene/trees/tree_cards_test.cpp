/*
 * Exercises `install`, `attach` and `fragment_text` with small in-memory cards and no renderer.
 * The `attach` tests build a bare world and put in the resources it looks for, since without the
 * cards or either asset collection it returns quietly and would do nothing. Together they cover
 * when installing is skipped, how materials are shared and copied, what an unreadable atlas does,
 * and whether the shader splices took hold.
 */
#include "quor_app/scene/trees/tree_cards.hpp"

#include <gtest/gtest.h>

#include <cstring>

#include "quor_app/testing/car_packages.hpp"
#include "quor_app/testing/test_run.hpp"
#include "quor_engine/ecs/name.hpp"
#include "quor_engine/assets/image.hpp"
#include "quor_fixtures/render/dds_writer.hpp"

namespace quor_app::tree_cards {
namespace {

namespace material = quor_engine::render::material;
using quor_engine::assets::Assets;
using quor_engine::ecs::Entity;

// A flat normal atlas: every texel (128, 128, 255), one 4 x 4 level of 32-bit colour.
std::vector<std::uint8_t> flat_atlas() {
  std::vector<std::uint8_t> body;
  // Sixteen texels of four bytes make 64 bytes, with blue stored first, hence 255 at the front.
  for (int i = 0; i < 16; ++i) body.insert(body.end(), {255, 128, 128, 255});
  return quor_fixtures::dds::file({4, 4, 1, std::nullopt}, body);
}

// Both parts name the same atlas and equal lighting, so with a common base material their keys in
// `attach` come out the same.
Cards two_cards() {
  Cards cards;
  cards.lighting["trees/card/a"] = {"trees/oak_n", 0.5f, 0.25f};
  cards.lighting["trees/card/b"] = {"trees/oak_n", 0.5f, 0.25f};
  cards.normal_atlases["trees/oak_n"] = flat_atlas();
  return cards;
}

TEST(TreeCards, NothingIsInstalledWithoutCardsOrWithCardLightingOff) {
  {
    quor_engine::App app;
    EXPECT_TRUE(install(app, Cards{}));
    EXPECT_EQ(app.world().resource<Cards>(), nullptr);
  }
  {
    // The enclosing block ends the life of `off` before the last case sets the same variable to
    // "00".
    options::test::ScopedEnv off("QUOR_CARD_LIGHTING", "0");
    quor_engine::App app;
    EXPECT_TRUE(install(app, two_cards()));
    EXPECT_EQ(app.world().resource<Cards>(), nullptr);
  }
  // "00" shows that the switch is compared as text, not as a number.
  options::test::ScopedEnv on("QUOR_CARD_LIGHTING", "00");
  quor_engine::App app;
  EXPECT_TRUE(install(app, two_cards()));
  EXPECT_NE(app.world().resource<Cards>(), nullptr);
}

TEST(TreeCards, PartsSharingAMaterialAndAnAtlasShareOneCardMaterial) {
  quor_engine::ecs::World world;
  world.insert_resource(two_cards());
  world.insert_resource(Assets<quor_engine::image::Image>{});
  auto& materials = world.insert_resource(Assets<material::StandardMaterial>{});
  material::StandardMaterial leaves;
  // Values to recognise the copy by: the card material is expected to carry this colour and alpha
  // mode over.
  leaves.base_colour = {0.3f, 0.6f, 0.2f, 1};
  leaves.alpha_mode = material::AlphaMode::mask;
  const auto shared = materials.add(leaves);
  const Entity a = world.spawn_with(quor_engine::ecs::Name{"trees/card/a"}, material::MeshMaterial3d{shared});
  const Entity b = world.spawn_with(quor_engine::ecs::Name{"trees/card/b"}, material::MeshMaterial3d{shared});
  // Shares the material but has no entry in the cards. It must keep the original handle, which
  // shows that `attach` adds a copy instead of editing the shared material.
  const Entity sheet = world.spawn_with(quor_engine::ecs::Name{"trees/sheet/c"}, material::MeshMaterial3d{shared});

  // Two entities with one key give attached=2 but materials=1. `ASSERT_TRUE` returns from the
  // lambda only, so the checks below still run if it fails.
  std::vector<std::string> lines = test::printed([&] { ASSERT_TRUE(attach(world)); });
  EXPECT_EQ(lines, (std::vector<std::string>{
                       "tree_cards attached=2 parts=2 materials=1 normal_atlases=1 lighting=source-lowlod"}));
  const auto card = world.get<material::MeshMaterial3d>(a)->material;
  EXPECT_EQ(world.get<material::MeshMaterial3d>(b)->material, card);
  EXPECT_EQ(world.get<material::MeshMaterial3d>(sheet)->material, shared);
  const material::StandardMaterial* m = world.resource<Assets<material::StandardMaterial>>()->get(card);
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(m->base_colour, leaves.base_colour);
  EXPECT_EQ(m->alpha_mode, material::AlphaMode::mask);
  ASSERT_TRUE(m->extension.has_value());
  EXPECT_EQ(m->extension->kind, "CardLight");
  EXPECT_EQ(m->extension->uniforms.at(102), light_block({"", 0.5f, 0.25f}));
  EXPECT_TRUE(m->extension->textures.contains(100));
  float values[4];
  // Reads the floats back to pin the order the shader expects, which the comparison with
  // `light_block` above can't do, as both sides come from the same function.
  std::memcpy(values, m->extension->uniforms.at(102).data(), sizeof values);
  EXPECT_EQ(std::vector<float>(values, values + 4), (std::vector<float>{0.5f, 0.25f, 1.0f, 0.0f}));

  // Each part once: a second update attaches nothing and prints nothing.
  lines = test::printed([&] { ASSERT_TRUE(attach(world)); });
  EXPECT_TRUE(lines.empty());
}

TEST(TreeCards, AnAtlasThatDoesNotReadStopsTheAttach) {
  quor_engine::ecs::World world;
  Cards cards = two_cards();
  // The name still resolves, so the failure comes from reading the image; three bytes are shorter
  // than even the four-byte mark a DDS file starts with.
  cards.normal_atlases["trees/oak_n"] = {1, 2, 3};
  world.insert_resource(std::move(cards));
  world.insert_resource(Assets<quor_engine::image::Image>{});
  auto& materials = world.insert_resource(Assets<material::StandardMaterial>{});
  world.spawn_with(quor_engine::ecs::Name{"trees/card/a"}, material::MeshMaterial3d{materials.add({})});
  const auto result = attach(world);
  ASSERT_FALSE(result);
  EXPECT_TRUE(result.error().starts_with("validated card normal atlas: ")) << result.error();
}

TEST(TreeCards, TheShaderTakesEveryAnchorOfTheStandardFragment) {
  const std::string text = fragment_text();
  // `replaced` says nothing when an anchor is missing, so these pieces, at least one from each of
  // the five splices, are what reveals it.
  for (const char* piece : {"layout(set = 1, binding = 100) uniform texture2D card_normal_atlas;",
                            "layout(set = 1, binding = 102) uniform CardLight", "quor_card_next(uv)), quor_card_weight());",
                            "N = normalize(card_n + card_l * card_light.values.x);", "card_reflectance)",
                            "(clamp(nl + card_light.values.y, 0.0, 1.0) - clamp(nl, 0.0, 1.0)) * card_shadow;"}) {
    EXPECT_NE(text.find(piece), std::string::npos) << piece;
  }
  // Only the first match is replaced, so finding none left also shows that the call did not occur
  // twice.
  EXPECT_EQ(text.find("quor_direct_light(N, V, L, base.rgb, perceptual, metallic, material.params.z)"), std::string::npos);
}

}  // namespace
}  // namespace quor_app::tree_cards
