/*
 * Carries the wheels' spin from the last tick on to the drawn frame and works out how far a
 * wheel's blur sweeps. The functions keep no state, and the added spin goes into a copy of the
 * poses, so drawing never changes the simulation.
 */
#include "quor_app/race/presentation/wheel_presentation.hpp"

#include <algorithm>
#include <cassert>
#include <cmath>

namespace quor_app::wheel_presentation {

float angular_speed(const quor_tools::source_vehicle::Runtime& runtime, std::size_t wheel) {
  assert(wheel < 4);
  const float rate = runtime.vehicle_state().wheels.at(wheel).spin_rate;
  return std::isfinite(rate) ? rate : 0.0f;
}

std::array<quor_tools::source_vehicle::WheelPose, 4> wheels(const quor_tools::source_vehicle::Runtime& runtime,
                                                             float seconds) {
  auto out = runtime.wheels();
  // An infinite time would clamp to a whole tick and a NaN would pass through std::clamp, so both
  // are turned away first.
  if (runtime.ticks() == 0 || !std::isfinite(seconds)) return out;
  const float dt = std::clamp(seconds, 0.0f, 0.016f);
  if (dt == 0.0f) return out;
  const auto state = runtime.vehicle_state();
  for (std::size_t i = 0; i < out.size(); ++i) {
    const float rate = state.wheels[i].spin_rate;
    if (std::isfinite(out[i].spin)) out[i].spin += dt * (std::isfinite(rate) ? rate : 0.0f);
  }
  return out;
}

Sweep limited_exposure(bool adaptive, bool limiting, float angular_speed, float exposure, float frame_seconds,
                       float share, float limit) noexcept {
  constexpr float two_pi = 6.2831855f;
  constexpr float twelve_pi = 37.699112f;
  constexpr float two_sqrt_3 = 3.4641016f;
  Sweep sweep;
  if (std::isfinite(angular_speed) && std::isfinite(exposure) && exposure > 0.0f) {
    const float w = std::fabs(angular_speed);
    if (adaptive) {
      const float frame = std::isfinite(frame_seconds) ? std::clamp(frame_seconds, 0.0f, 1.0f / 30.0f) : 0.0f;
      const float shutter = std::isfinite(share) ? std::clamp(share, 0.0f, 0.5f) : 0.0f;
      // An even exposure of length T has the standard deviation T / (2 sqrt 3). The frame's share
      // wins when larger: 1/30 s at 0.5 gives 1/60 s.
      const float sigma = std::max(exposure / two_sqrt_3, frame * shutter);
      const float angle = w * 6.0f * sigma;
      sweep = angle < twelve_pi ? Sweep{true, angle} : Sweep{false, std::min(angle, two_pi)};
    } else {
      sweep = {false, std::min(w * exposure, two_pi)};
    }
  }
  if (limiting && std::isfinite(limit) && limit >= 0.0f) {
    // Returning the default clears the Gaussian flag along with the angle.
    if (limit == 0.0f || sweep.angle == 0.0f) return {};
    if (sweep.angle > limit) return {adaptive, limit};
  }
  return sweep;
}

}  // namespace quor_app::wheel_presentation
