#pragma once

#include "quor_engine/app/app.hpp"
#include "quor_engine/ecs/world.hpp"

// The cockpit's frame schedule: before the frame's presentation the animated parts are marked,
// the steering wheel is eased, the driver reaches for the levers and leans with the car, the
// interior is posed, then the driver.
namespace quor_app::cockpit {

inline constexpr const char* trace_wheel_variable = "QUOR_TRACE_WHEEL";

// Inserts the wheel, pose, reach and lean resources (where absent) and schedules
// `attach_animated`, `smooth_wheel`, `reach::update`, `lean::update`, `animate_interior`,
// `driver::attach` and `driver::pose`, in that order, before the frame's presentation, and
// `seat_view_layers` before the engine's visibility check.
void install(quor_engine::App& app);

// The systems, each doing nothing while the cockpit or the drive is absent. `smooth_wheel`
// prints its trace line when `trace`.
void attach_animated(quor_engine::ecs::World& world);
void smooth_wheel(quor_engine::ecs::World& world, bool trace);
void animate_interior(quor_engine::ecs::World& world);

// The interior's parts are drawn on a layer of their own: every viewer camera sees that layer
// while the shown view looks from inside the player's car (a head or high-detail interior view,
// with a cockpit, outside a replay) and loses it in any other view. The camera's other layers
// stay as they are.
void seat_view_layers(quor_engine::ecs::World& world);

}  // namespace quor_app::cockpit
