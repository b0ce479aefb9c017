#pragma once

#include <cstddef>
#include <optional>

#include "quor_app/race/time_trial/time_trial.hpp"
#include "quor_engine/app/app.hpp"
#include "quor_engine/app/time.hpp"

// What the fixed-rate state looks like on screen between ticks: the start lights follow the time
// trial's countdown, and the shown fraction of the fixed step tells the pose blend how far the
// frame lies past the last tick.
namespace quor_app {

// The start sequence's length when the route gives none, seconds.
inline constexpr double default_sequence_seconds = 4.0;

// The stage image index to show with `images` stage images and a sequence of `sequence` seconds:
// dark (0) without a trial or once it is complete; through the countdown the stages 1 up to
// max(images - 2, 1); the "go" image (images - 1) for the first 3 s of running, then dark. The
// index never passes the last image; none without images.
std::optional<std::size_t> wanted_stage(const std::optional<time_trial::Phase>& phase, std::size_t images,
                                        double sequence);

// The system: switches the start-light material's image when the wanted stage changes, marking
// nothing when it is the one shown.
quor_engine::SystemFn update_start_lights_system();

// alpha = overstep / step in single precision, at most 1 (no lower bound); 1 with interpolation off.
float shown_alpha(const quor_engine::time::FixedTime& clock, bool interpolation);

// The system: writes Driving's alpha every frame, skipped without Driving or the fixed clock.
// QUOR_TICK_INTERPOLATION is read once, on the first run.
quor_engine::SystemFn shown_alpha_system();

}  // namespace quor_app
