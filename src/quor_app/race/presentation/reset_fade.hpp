#pragma once

#include "quor_engine/app/app.hpp"

// The whole view darkened while the player's car is put back on the track: a full-screen black
// overlay whose opacity follows the player reset's darkness.
namespace quor_app::reset_fade {

// Marks the overlay node.
struct ResetFade {};

// Spawns the overlay once a viewer camera exists, then follows the darkness every frame.
void install(quor_engine::App& app);

// One frame with the drive's darkness (0 without a drive).
void update(quor_engine::ecs::World& world);
// The overlay at a darkness: hidden at 0 or less, else shown black at that alpha; visibility and
// colour each written only when they change.
void apply(quor_engine::ecs::World& world, float darkness);

}  // namespace quor_app::reset_fade
