#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <span>
#include <string_view>
#include <string>
#include <utility>
#include <vector>

#include "quor_app/core/result.hpp"
#include "quor_engine/app/app.hpp"
#include "quor_app/crowd/crowd_population.hpp"
#include "quor_app/crowd/crowd_rig.hpp"
#include "quor_formats/render/material.hpp"
#include "quor_formats/render/texture.hpp"
#include "quor_app/trials/crowd/crowd_preview.hpp"

// The crowd preview's preparation and entities. Everything the preview draws is read and checked
// before the application starts; the static grandstand rows become camera-facing cards, one mesh
// per (kind, cell).
//
// The legacy road reads the route's "organism_track_dataset.xml" (capped like the definitions at
// 4 MiB), "anims/crowdDefs.xml" (4 MiB) and the route's "crowd_standing.bin" (32 MiB), prepares the
// population in the map group "grandstand" with the sets "usa" then "generic" and the billboard
// userdata "billboard", and the billboard package (capped like a skinned package at 64 MiB). The
// grandstand's skins are "cr_male_usa.pssg" and "cr_female_usa.pssg", each first texture variant's
// "skinData" named "maleVariant0" and "femaleVariant0", and both maps share the billboard. The
// atlas is the DXT5 diffuse "cr_US_billboard_d.tga" and the DXT1 tint mask "cr_US_billboard_m.tga".
// The near actor's key modes take their pose from the stored forearm interval: left its step 0,
// mid step 15 (half-way), right step 30.
namespace quor_app::crowd_preview {

// One placement row of the route's dataset: kind 0 male or 1 female, its origin and its cell.
struct PlacementRow {
  std::uint8_t kind = 0;
  std::array<float, 3> origin{};
  std::uint32_t cell = 0;
};

// The cards of one (kind, cell).
struct Batch {
  std::vector<std::array<float, 3>> positions;
  std::vector<std::array<float, 3>> normals;
  std::vector<std::array<float, 2>> uvs;
  std::vector<std::uint32_t> indices;
};

// Everything the preview draws, read and checked.
struct Prepared {
  Mode mode;
  std::uint32_t total_source = 0;
  std::uint64_t selected_grandstand = 0;
  std::vector<PlacementRow> rows;
  std::array<CardLook, 2> looks{};  // male, female
  crowd_rig::Texture diffuse;   // validated DDS
  crowd_rig::Texture tint;
  // The one-actor modes: the actor, its row and its material's tints.
  std::optional<crowd_rig::Actor> actor;
  std::uint32_t actor_row = 0;
  std::array<std::array<float, 4>, 3> actor_tints{};
};

inline constexpr std::string_view detroit_route = "tracks/usa/detroit/route_8";
inline constexpr std::uint64_t dataset_cap = definitions_cap;
inline constexpr std::uint32_t max_preview_rows = 100'000;
inline constexpr std::uint32_t near_actor_row = 4275;

// Reads and checks what the mode draws on `route` (a path under the game root).
[[nodiscard]] Result<Prepared> prepare_with_request(const std::filesystem::path& game_root, std::string_view route,
                                                    Mode mode, const std::optional<SelectedActorRequest>& request);

// The three tints of the request's texture variant and colour set: "selected variant ordinal
// absent", "selected colour-set ordinal absent", "selected source requires three tint colours",
// "selected textureShift unsupported" (a shift other than 0), "selected tint colour channel
// absent", "... duplicate", "... nonfinite".
[[nodiscard]] Result<std::array<std::array<float, 4>, 3>> selected_tints(const crowd_population::Template& chosen,
                                                                        std::size_t variant, std::size_t colour_set);
// The texture the shader instance binds to `input`, bound once and in the package itself.
[[nodiscard]] Result<std::string> shader_texture(std::span<const quor_formats::material::TextureBinding> bindings,
                                                 std::string_view shader, std::string_view input);
// The one texture of that name.
[[nodiscard]] Result<const quor_formats::texture::Texture*> unique_texture(
    std::span<const quor_formats::texture::Texture> textures, std::string_view name);

using BatchKey = std::pair<std::uint8_t, std::uint32_t>;  // (kind, cell)

// One card per row, turned about the vertical towards `camera`, sized by its kind's `CardLook`
// (index 0 male, 1 female); keys in order.
[[nodiscard]] Result<std::map<BatchKey, Batch>> card_batches(std::span<const PlacementRow> rows,
                                                             const std::array<CardLook, 2>& looks,
                                                             const std::array<float, 3>& camera);
// "crowd-preview/sex{kind}/cell{cell}".
std::string batch_name(const BatchKey& key);

// The one actor's mesh name in a mode.
std::string_view actor_name(Mode mode);

// The start-up system: the images and tint materials, then the cards of every row or the one
// actor turned to face the single viewer camera. The enhanced preset samples both images through
// a linear sampler with anisotropy 16, the baseline through the default one. The actor stands
// with its feet (the lowest point of its neutral mesh) on its row.
quor_engine::SystemResult spawn(quor_engine::ecs::World& world);

}  // namespace quor_app::crowd_preview
