#pragma once

#include <string>
#include <string_view>

#include "quor_engine/app/app.hpp"

// The drive's own systems as the assembly registers them, and the labels the other modules order
// their systems by: the simulation tick with the discipline ticks after it, and the frame chain.
namespace quor_app::assembly {

// The label of the simulation tick; the discipline ticks are ordered after it.
inline constexpr std::string_view drive_tick_label = "quor_app::drive_tick";
// Registers the simulation tick in the fixed-rate stage.
void add_drive_tick(quor_engine::App& app, quor_engine::SystemFn tick);
// Registers a discipline's tick in the fixed-rate stage, after the simulation tick of the same
// tick wherever that is registered.
void add_discipline_tick(quor_engine::App& app, std::string name, quor_engine::SystemFn tick);

// The label of the frame presentation; the HUD and the effects that follow it order after it.
inline constexpr std::string_view drive_present_label = "quor_app::drive_present";
// Registers the start lights and the drive's frame chain in the update stage: the driving keys,
// free look, then the frame presentation.
void add_frame_chain(quor_engine::App& app);

}  // namespace quor_app::assembly
