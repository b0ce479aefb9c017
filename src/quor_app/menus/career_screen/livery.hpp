#pragma once

#include <cstddef>
#include <cstdint>

#include "quor_tools/career/data.hpp"
#include "quor_tools/career/state.hpp"

// The livery designer's step through the catalogue's livery choices.
namespace quor_app::career_screen {

// The part of a livery that one designer entry steps.
enum class LiveryPart : std::uint8_t { pattern = 0, colour = 1, number = 2 };

// Steps one part of the design by `step` (-1 or +1) through its list of choices, clamped at both
// ends: a colour (index 0 to 2) among the colours, the pattern among the patterns, the number
// among the numbers. A value the list lacks becomes the list's first entry. An empty list or a
// colour index above 2 changes nothing. True when the design changed.
bool step_livery(quor_tools::career::state::TeamLivery& design, LiveryPart part, std::size_t colour, int step,
                 const quor_tools::career::data::LiveryChoices& choices);

}  // namespace quor_app::career_screen
