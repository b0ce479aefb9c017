#pragma once

#include <array>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quor_app/core/result.hpp"
#include "quor_app/scene/track_surface/sources.hpp"
#include "quor_engine/app/app.hpp"
#include "quor_engine/assets/assets.hpp"
#include "quor_engine/render/material.hpp"

namespace quor_tools::route {
class Route;
}

// The track surface in the race: the installation that reads the sources, the attachment that
// gives every surface draw of the spawned scene the material of its definition (one material per
// definition, the draw's second UV set and masks written into its mesh), and the asphalt
// softening that follows the player's speed every tick.
namespace quor_app::track_surface {

inline constexpr std::string_view attach_label = "quor_app::track_surface::attach";
inline constexpr std::string_view softening_label = "quor_app::track_surface::update_asphalt_softness";

inline constexpr std::string_view no_pilot_draw = "asphalt material pilot has no eligible attached standalone road draw";

// Both layers "don_track1_d.tga" to "don_track4_d.tga" and neither a ground layer.
bool standalone_asphalt(const Definition& definition);
// Ground code 2 for the edge textures ("land/" ignored) while ground edges are on and the code is
// below 0.5; else `code`.
float edge_ground_layer(std::string_view texture, bool ground_edges, float code);
// 1 for an asphalt first layer plus 2 for an asphalt second layer; 0 while softening is off.
float road_bits(const Definition& definition, float softening_maximum);
// The softening mip bias at the player's speed: 0 below 5 m/s, `maximum` from 30 m/s, smooth
// between; 0 for a speed that is not finite.
float softening(float maximum, float speed);

// The surface materials the attachment made (the softening updates them).
struct Attached {
  std::vector<quor_engine::assets::Handle<quor_engine::render::material::StandardMaterial>> materials;
};

// Sets the softening bias of every attached material with asphalt layers (`sampling.w` above 0);
// a material already at that bias is left unchanged.
void apply_softening(quor_engine::assets::Assets<quor_engine::render::material::StandardMaterial>& materials,
                     const Attached& attached, float bias);

// Reads the sources (with a surface RGB manifest, the overrides it lists replace the surface
// textures, their installed alpha kept), and with a renderer registers the shader and the
// material kind; inserts the `Source`, adds the attachment after start-up and the softening
// after the simulation tick.
[[nodiscard]] Result<> install(quor_engine::App& app, const std::filesystem::path& game_root,
                               const quor_tools::route::Route& route, bool land,
                               const std::optional<std::string>& manifest);

// The systems. The attachment needs the `Source`, the graphics settings and the mesh, image and
// material stores ("Resource does not exist" otherwise); the softening needs the settings.
quor_engine::SystemResult attach(quor_engine::ecs::World& world);
quor_engine::SystemResult update_asphalt_softness(quor_engine::ecs::World& world);

}  // namespace quor_app::track_surface
