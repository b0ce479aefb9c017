#pragma once

#include <string>
#include <string_view>

#include "quor_app/run_options.hpp"
#include "quor_base/trace.hpp"
#include "quor_engine/render/view.hpp"

// The values the assembly's steps insert or print: the race's clear colour and the drive's
// start-up lines.
namespace quor_app::assembly {

// The race's clear colour: sRGB 0.14, 0.11, 0.06, opaque.
quor_engine::render::view::ClearColour clear_colour();

// "drive_replay version=1 route={route} opponents={count} grid_position={slot}{cars}": the slot
// counted from 1; {cars} is " car={car} opponent_cars={list}" (the player's car again without an
// opponent list), except for the car lac without an opponent list, where it is empty.
std::string drive_replay_line(const RunOptions& options);

// The line a drive prints when the automatic smoke boundary is not installed.
std::string smoke_boundary_line(bool explicit_policy, bool ground_effects, bool groups, bool rendered);

// "warning: {text}" on standard error, as the trace writes every warning.
inline void warn(std::string_view text) { quor_base::trace::warning(text); }

}  // namespace quor_app::assembly
