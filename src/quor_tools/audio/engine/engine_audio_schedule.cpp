/*
 * Drives six engine layers, each through two voices in slots k and k + 6, of which `voice[k]`
 * names the one now sounding. `position[k]` predicts, in samples, how far that voice has played. A
 * call compares the engine speed recorded there with the car's, swaps voices if needed, then sets
 * ratio and level and moves the prediction on by `dt`. The prediction carries over between calls,
 * so they must follow the frames in order.
 */
#include "quor_tools/audio/engine/engine_audio_schedule.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace quor_tools::engine_audio_schedule {

namespace control = engine_audio_control;

Result<void> publish(control::State& state, const control::Curves& curves, std::vector<Start>& starts) {
  // A frame that `update` has not prepared plays nothing.
  if (!(state.max_rpm > 0.0f)) {
    for (auto& slot : state.slots) slot.level_db = -std::numeric_limits<float>::infinity();
    return {};
  }
  const float revs = state.rpm / state.max_rpm;
  const float throttle = std::clamp(state.throttle, 0.0f, 1.0f);
  const float load = std::clamp(state.load, 0.0f, 1.0f);
  for (std::size_t k = 0; k < 6; ++k) {
    const bool off_throttle = k % 3 == 0;
    const auto& revs_from_time = off_throttle ? curves.idle_revs_from_time : curves.throttle_revs_from_time;
    const auto& time_from_revs = off_throttle ? curves.idle_time_from_revs : curves.throttle_time_from_revs;
    std::size_t slot = k + 6 * state.voice[k];
    const control::Slot& layer = state.slots[slot];
    if (layer.length < 2 || layer.rate == 0) {
      state.slots[k].level_db = state.slots[k + 6].level_db = -std::numeric_limits<float>::infinity();
      continue;
    }
    const auto last = static_cast<double>(layer.length - 1);
    float recorded = state.started[k] ? control::lookup(revs_from_time, static_cast<float>(state.position[k] / last)) : 0.0f;
    // A frame's worth of playback at twice the speed: the end must not come within it.
    const double margin = 2.0 * static_cast<double>(layer.rate) * static_cast<double>(state.dt);
    // The tolerance is 8% of the car's speed but at least 0.008, so near standstill a tiny
    // difference does not restart the voice frame after frame.
    const bool drifted = std::abs(recorded - revs) > 0.08f * std::max(revs, 0.1f);
    if (!state.started[k] || drifted || state.position[k] + margin >= last) {
      state.slots[slot].level_db = -std::numeric_limits<float>::infinity();
      state.voice[k] ^= 1u;
      slot = k + 6 * state.voice[k];
      const float at = std::clamp(control::lookup(time_from_revs, revs), 0.0f, 1.0f);
      // Scaling by `last - margin` rather than `last` keeps a start at the far end of the curve
      // from running off the recording within the frame.
      state.position[k] = static_cast<double>(at) * std::max(last - margin, 0.0);
      starts.push_back({static_cast<std::uint32_t>(slot),
                        static_cast<std::uint64_t>(state.position[k] / static_cast<double>(layer.rate) * 1e6)});
      recorded = control::lookup(revs_from_time, static_cast<float>(state.position[k] / last));
      state.started[k] = true;
    }
    const float ratio = recorded > 0.0f ? std::clamp(revs / recorded, 0.5f, 2.0f) : 1.0f;
    state.slots[slot].ratio = ratio * state.shift_pitch * state.shift_wobble;
    // The three weights add up to 1: throttle 0.8 and load 0.25 give 0.2, 0.6 and 0.2.
    const float weight = off_throttle ? 1.0f - throttle : k % 3 == 1 ? throttle * (1.0f - load) : throttle * load;
    state.slots[slot].level_db =
        weight > 0.0f ? 20.0f * std::log10(weight) + state.shift_level : -std::numeric_limits<float>::infinity();
    state.slots[(slot + 6) % 12].level_db = -std::numeric_limits<float>::infinity();
    // Where the mixer will be a frame from now, at the rate it takes to the nearest Hz.
    state.position[k] += std::floor(static_cast<double>(state.slots[slot].ratio) * layer.rate + 0.5) * static_cast<double>(state.dt);
  }
  return {};
}

}  // namespace quor_tools::engine_audio_schedule
