#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "quor_tools/vehicle/source_vehicle/assists.hpp"

// Names for the trace records of soak runs (bounded headless drives).
namespace quor_tools::soak {

// A driver's gear-shift request.
using ShiftRequest = source_vehicle::assists::Shift;

// "up", "down", "g" and the gear number ("g3", "g-1", "g0"), or "-" for no request.
std::string shift_name(const std::optional<ShiftRequest>& request);

}  // namespace quor_tools::soak
