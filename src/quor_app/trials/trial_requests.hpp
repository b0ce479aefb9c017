#pragma once

#include <expected>
#include <optional>
#include <string>
#include <variant>

#include "quor_app/core/result.hpp"

// The rendering trials that the environment requests before any option is read.
namespace quor_app::headlight_pilot {
// `QUOR_HEADLIGHT_PILOT_LUMENS`: the luminous power of the headlight trial.
[[nodiscard]] Result<std::optional<float>> requested();
}  // namespace quor_app::headlight_pilot

namespace quor_app::temporal_audit {
// `QUOR_TEMPORAL_CONSECUTIVE`: "1" asks for the paired temporal audit, "0" or unset does not.
[[nodiscard]] Result<bool> pair_requested();
}  // namespace quor_app::temporal_audit

namespace quor_app::source_light_trial {
// `QUOR_SOURCE_LIGHTING_UNITS`: the unit scale of the source lighting trial.
[[nodiscard]] Result<std::optional<float>> requested();
}  // namespace quor_app::source_light_trial

namespace quor_app::source_projector_request {
// `QUOR_SOURCE_PROJECTOR_UNITS`, `_RANGE` and `_COLOUR_SNAPSHOT`. The source projector is not
// part of the system, so a request is always refused; without one there is nothing to do.
[[nodiscard]] Result<std::monostate> requested();
}  // namespace quor_app::source_projector_request
