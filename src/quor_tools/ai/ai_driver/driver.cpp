/*
 * Turns the simulated car's runtime state into the plain geometry the driver works on, and sets
 * up, resets and supplies random numbers to a driver. The driver's own car becomes a View and a
 * rival becomes an Other; both take their outline from extents, so the two are measured alike.
 * Random draws advance one state held in the driver, so their order affects later results.
 */
#include "quor_tools/ai/ai_driver/driver.hpp"

#include <algorithm>
#include <cmath>

namespace quor_tools::ai_driver {
namespace {

Vec3 xyz(const Vec4& v) { return {v[0], v[1], v[2]}; }

}  // namespace

Extents extents(const source_vehicle::VehicleState& state) noexcept {
  const auto& v = state.dimensions;  // V1 .. V8
  const float d = state.bounds_offset;
  const auto& [b_rear, b_side, b_front] = state.body_bounds;
  const float body_front = v[2] + v[3];
  Extents e;
  e.front = std::max(body_front, b_front + d);
  // When the body dimensions reach further forward than the shifted bounds, the rear comes from
  // the bounds alone; otherwise the rearmost of the two candidates is taken.
  e.rear = body_front > b_front + d ? b_rear + d : std::min(b_rear + d, v[0] - v[1]);
  const float body_half = v[4] + v[5] / 2.0f;
  // The side bound is not shifted by d. With v[4] = 0.7 and v[5] = 0.3 the body gives 0.85, which
  // wins over a bound of 0.8 but not over 0.9.
  e.half_width = body_half > b_side ? body_half : std::max(std::fabs(v[6] - v[7] / 2.0f), b_side);
  return e;
}

View View::of(const source_vehicle::CarRuntime& car, const Vec3& obstruction) {
  const source_vehicle::Pose pose = car.pose();
  const source_vehicle::VehicleState state = car.vehicle_state();
  View view;
  view.right = pose[0];
  view.up = pose[1];
  view.forward = pose[2];
  view.position = pose[3];
  view.velocity = car.velocity();
  view.angular_velocity = car.angular_velocity();
  view.steering_lock = state.steering_lock;
  view.obstruction = obstruction;
  view.all_wheels_clear = true;
  for (std::size_t w = 0; w < state.wheels.size(); ++w) {
    const source_vehicle::WheelState& wheel = state.wheels[w];
    view.wheel_flags[w] = wheel.driven ? 1 : 0;
    // Spin rate times rolling radius gives the tread's surface speed, comparable with road speed.
    view.wheel_speeds[w] = wheel.spin_rate * wheel.rolling_radius;
    view.all_wheels_clear = view.all_wheels_clear && wheel.status == 0;
    for (std::size_t k = 0; k < 3; ++k) {
      view.wheel_positions[w][k] = view.position[k] + view.right[k] * wheel.position[0] +
                                   view.up[k] * wheel.position[1] + view.forward[k] * wheel.position[2];
    }
  }
  view.airborne = state.contact_mode == 3 || state.contact_mode == 4;
  view.reverse_gear = state.reverse_gear;
  const Extents e = extents(state);
  view.half_width = e.half_width;
  view.front = e.front;
  view.rear = e.rear;
  return view;
}

Other Other::of(std::uint32_t index, const source_vehicle::CarRuntime& car) {
  const source_vehicle::Pose pose = car.pose();
  const Extents e = extents(car.vehicle_state());
  Other other;
  other.velocity = car.velocity();
  other.index = index;
  other.position = xyz(pose[3]);
  other.forward = xyz(pose[2]);
  other.right = xyz(pose[0]);
  other.half_width = e.half_width;
  other.front = e.front;
  other.rear = e.rear;
  return other;
}

AiDriver AiDriver::make(Parameters parameters, std::uint32_t seed) {
  AiDriver driver;
  // Read before the move below, which may leave parameters emptied.
  driver.look_ahead = parameters.laDistMin;
  driver.wheel_grip.fill(parameters.racingGripMultiplier);
  driver.parameters = std::move(parameters);
  driver.rng_seed = seed;
  driver.rng_state = seed;
  return driver;
}

// Current parameters and the original seed survive, including later parameter edits; everything
// else returns to what make gives, so the random sequence restarts.
void AiDriver::reset() { *this = make(std::move(parameters), rng_seed); }

float AiDriver::draw_signed() noexcept {
  rng_state = next_state(rng_state);
  // Dropping the low 8 bits of a 32-bit state leaves 24, which a float holds exactly, so u stays
  // below 1 and the result lies in [-1, 1).
  const float u = static_cast<float>(rng_state >> 8) / 16777216.0f;
  return 2.0f * u - 1.0f;
}

float AiDriver::draw_fraction() noexcept { return 0.5f * draw_signed() + 0.5f; }

}  // namespace quor_tools::ai_driver
