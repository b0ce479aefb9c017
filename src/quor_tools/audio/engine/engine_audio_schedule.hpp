#pragma once

#include <cstdint>
#include <vector>

#include "quor_tools/audio/engine/engine_audio_control.hpp"
#include "quor_tools/core/result.hpp"

// The engine schedule: for one 16 ms frame, each slot's playback ratio and level and the slots to
// start (docs/ENGINE_SOUND.md).
namespace quor_tools::engine_audio_schedule {

// A slot (below 12) to start at `offset_us` microseconds into its layer's recording.
struct Start {
  std::uint32_t slot = 0;
  std::uint64_t offset_us = 0;
};

// Writes every slot's ratio and level into `state` and appends the frame's starts to `starts`.
// Each layer plays at the point of its recording whose engine speed (the curves' "RevsFromTime")
// is the car's, corrected by the ratio of the two speeds; a voice that drifts from the car's
// speed or nears its recording's end hands over to the layer's other voice, started where the
// curves' "TimeFromRevs" puts the car's speed. Levels come from the throttle and the load:
// off-throttle layers by 1 - throttle, free-revving ones by throttle x (1 - load), loaded ones
// by throttle x load.
[[nodiscard]] Result<void> publish(engine_audio_control::State& state, const engine_audio_control::Curves& curves,
                                   std::vector<Start>& starts);

}  // namespace quor_tools::engine_audio_schedule
