#pragma once

#include <cstdint>
#include <vector>

#include "quor_tools/audio/engine/engine_audio_control.hpp"
#include "quor_tools/core/result.hpp"

// The engine schedule: for one 16 ms frame, each slot's playback ratio and level and the slots to
// start. Not built: the mixer runs a documented stand-in in its place (docs/ENGINE_SOUND.md).
namespace quor_tools::engine_audio_schedule {

// A slot (below 12) to start at `offset_us` microseconds into its layer's recording.
struct Start {
  std::uint32_t slot = 0;
  std::uint64_t offset_us = 0;
};

// Writes every slot's ratio and level into `state` and appends the frame's starts to `starts`.
// Not built: returns "engine_audio_schedule::publish is not built yet".
[[nodiscard]] Result<void> publish(engine_audio_control::State& state, const engine_audio_control::Curves& curves,
                                   std::vector<Start>& starts);

}  // namespace quor_tools::engine_audio_schedule
