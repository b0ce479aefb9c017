#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "quor_app/core/result.hpp"
#include "quor_app/scene/trees/source_trees.hpp"
#include "quor_engine/app/app.hpp"
#include "quor_engine/ecs/world.hpp"
#include "quor_engine/render/material.hpp"

// The route's impostor cards ("trees/card/<id>") drawn with the card material: the standard
// material extended with an atlas normal map, blending two of the card's eight atlas views and
// lighting the card round from the normal map, with light wrapped through its foliage.
namespace quor_app::tree_cards {

// The card parts' lighting and normal atlases from the tree loading (resource).
using Cards = source_trees::Cards;

inline constexpr std::string_view kind_name = "CardLight";
inline constexpr std::string_view shader_label = "quor_tree_cards.wgsl";
inline constexpr std::uint64_t fragment_shader = 0x5155'4f52'5443'0001;
namespace binding {
inline constexpr std::uint32_t normal_atlas = 100;
inline constexpr std::uint32_t normal_sampler = 101;
inline constexpr std::uint32_t light = 102;  // LightWrap, InvFoliageDensity, frame sign, unused
}  // namespace binding

// The standard fragment stage with the card's view blend and foliage lighting.
std::string fragment_text();
quor_engine::render::material::Extension extension();

// The uniform block of a card's lighting: LightWrap, InvFoliageDensity, the frame sign 1 and 0.
std::vector<std::uint8_t> light_block(const source_trees::CardLight& light);

// Nothing when no part has card lighting or QUOR_CARD_LIGHTING is exactly "0"; otherwise the
// shader, `Cards`, the material kind and `attach` each update.
[[nodiscard]] Result<> install(quor_engine::App& app, Cards cards);

// Gives every named card part not yet attached its card material: a copy of its standard material
// with the part's lighting and normal atlas, one per standard material, atlas and lighting.
// Prints "tree_cards attached=..." on an update that attached any.
quor_engine::SystemResult attach(quor_engine::ecs::World& world);

// What `attach` has made so far (resource): the atlas images and the card materials.
struct Attached {
  std::map<std::string, quor_engine::render::material::ImageHandle> atlases;
  std::map<std::string, quor_engine::assets::Handle<quor_engine::render::material::StandardMaterial>> materials;
};
// Marks a part that has its card material.
struct CardAttached {};

}  // namespace quor_app::tree_cards
