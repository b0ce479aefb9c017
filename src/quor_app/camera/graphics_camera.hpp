#pragma once

#include <optional>
#include <string_view>

#include "quor_engine/assets/assets.hpp"
#include "quor_engine/scene/camera.hpp"
#include "quor_engine/ecs/entity.hpp"

namespace quor_engine::ecs {
class Commands;
class World;
}  // namespace quor_engine::ecs

// The one-time camera set-up that turns the graphics settings into renderer features, with one
// trace line per decision.
namespace quor_app::graphics {

struct Settings;

// The QUOR_SHADOW_LAYOUT value that selects the engine's own shadow layout.
inline constexpr std::string_view engine_shadow_layout_keyword = "engine";
bool engine_shadow_layout();

// The camera set-up, once at start-up: prints its decisions now and queues the camera's
// components and the deferred display command on `commands`.
void configure(quor_engine::ecs::Commands& commands, quor_engine::ecs::Entity camera, const Settings& settings,
               quor_engine::assets::Assets<quor_engine::camera::ScatteringMedium>& media);
// The same with the shadow-layout choice given.
void configure(quor_engine::ecs::Commands& commands, quor_engine::ecs::Entity camera, const Settings& settings,
               quor_engine::assets::Assets<quor_engine::camera::ScatteringMedium>& media, bool engine_shadows);

// The deferred display command on the camera: for a baseline run with a tone map or a
// saturation set, switches the camera to HDR with them; then prints the camera's display state.
void configure_display(quor_engine::ecs::World& world, quor_engine::ecs::Entity camera, bool baseline,
                       std::optional<float> post_saturation, std::optional<quor_engine::camera::Tonemapping> tone_map);

}  // namespace quor_app::graphics
