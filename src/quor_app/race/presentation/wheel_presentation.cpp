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

}  // namespace quor_app::wheel_presentation
