#pragma once

#include <string>

#include "quor_engine/app/app.hpp"

// The transition overlay of every window: one full-screen interface layer above everything else
// that opens black, fades to clear once the first frames are drawn (a race also waits for its
// pipeline warm-up), shows the loading row while black and, when the screen leaves, fades back
// to black before the exit or the hand-off to the next process.
namespace quor_app::transition {

// Inserts the fade (fully black, the opening to come: a screen's when `screen_open`, else a
// race start's; the loading row on for a race) and the loading text, adds `finish` to the first
// stage, `advance`, `spawn` and `present` in this order to the update stage and `handoff_ready`
// after the update.
void install(quor_engine::App& app, std::string loading_text, bool screen_open);

// The border bars of a screen application, open and settled.
void borders(quor_engine::App& app);

// The systems, for tests and for applications that order them themselves.
quor_engine::SystemResult advance(quor_engine::ecs::World& world);
quor_engine::SystemFn spawn_system();
quor_engine::SystemFn present_system();
quor_engine::SystemResult finish(quor_engine::ecs::World& world);
quor_engine::SystemFn handoff_ready_system();

}  // namespace quor_app::transition
