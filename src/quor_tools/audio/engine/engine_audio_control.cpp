/*
 * Turns the ini's four curves and each frame's speed and throttle into the values that the mixer
 * and schedule read. `update` changes nothing when it refuses its input, as the checks come before
 * the first write. `lookup` keeps no state.
 */
#include "quor_tools/audio/engine/engine_audio_control.hpp"

#include <algorithm>
#include <cmath>

#include "quor_tools/audio/engine/engine_audio.hpp"

namespace quor_tools::engine_audio_control {

Result<Curves> read_curves(std::string_view ini) {
  Curves out;
  QUOR_TRY(out.idle_revs_from_time, engine_audio::curve(ini, "Idle", "RevsFromTime"));
  QUOR_TRY(out.idle_time_from_revs, engine_audio::curve(ini, "Idle", "TimeFromRevs"));
  QUOR_TRY(out.throttle_revs_from_time, engine_audio::curve(ini, "Throttle", "RevsFromTime"));
  QUOR_TRY(out.throttle_time_from_revs, engine_audio::curve(ini, "Throttle", "TimeFromRevs"));
  return out;
}

float lookup(const std::vector<float>& curve, float x) noexcept {
  if (curve.empty()) return 0.0f;
  const float at = std::clamp(std::isfinite(x) ? x : 0.0f, 0.0f, 1.0f) * static_cast<float>(curve.size() - 1);
  const auto i = std::min(static_cast<std::size_t>(at), curve.size() - 1);
  // At `x` = 1 the index is the last one, with no value after it to interpolate towards.
  if (i + 1 >= curve.size()) return curve.back();
  return curve[i] + (curve[i + 1] - curve[i]) * (at - static_cast<float>(i));
}

Result<void> update(State& state, const Curves&, float dt, float rpm, float max_rpm, float min_rpm) {
  if (!std::isfinite(dt) || !(dt > 0.0f) || !std::isfinite(rpm) || !std::isfinite(max_rpm) || !std::isfinite(min_rpm) ||
      !(max_rpm > 0.0f)) {
    return fail("engine audio vehicle domain");
  }
  state.dt = dt;
  state.max_rpm = max_rpm;
  // `std::clamp` needs a lower bound that is not above the upper one, so a minimum above the
  // maximum is cut to it.
  state.rpm = std::clamp(rpm, std::min(min_rpm, max_rpm), max_rpm);
  state.limiter = state.rpm / max_rpm;
  // The load follows the throttle over about a quarter of a second.
  state.load += (state.throttle - state.load) * std::min(dt * 4.0f, 1.0f);
  state.pop_factor = 1.0f;
  state.turbo = state.load;
  return {};
}

}  // namespace quor_tools::engine_audio_control
