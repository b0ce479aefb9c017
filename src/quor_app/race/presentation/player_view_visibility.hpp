#pragma once

#include <string_view>
#include <unordered_set>

#include "quor_engine/app/app.hpp"
#include "quor_engine/ecs/entity.hpp"

// In the bumper views the camera sits inside the player's own car: its body would fill the
// screen. The viewer camera's list of what it draws this frame loses the player's car parts,
// whatever hangs below them and their wheel blur hulls; the shadow views and every other camera
// keep the car, so it still casts its shadow and shows in reflections. Nothing of the parts
// themselves (components, layers, visibility) changes.
namespace quor_app::player_view_visibility {

// Whether a part's source name is under the player's car package: "car0/" and anything after.
bool player_source(std::string_view name) noexcept;

// Filters every viewer camera's visible list while a bumper view is shown. `hidden` is the
// set kept from frame to frame for its storage.
void filter(quor_engine::ecs::World& world, std::unordered_set<quor_engine::ecs::Entity>& hidden);

// Adds `filter_player_model` after the engine's visibility check.
void install(quor_engine::App& app);

}  // namespace quor_app::player_view_visibility
