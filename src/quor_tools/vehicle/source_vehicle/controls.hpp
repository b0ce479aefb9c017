#pragma once

// The driver's controls of one car for one tick, as a vehicle runtime takes them.
namespace quor_tools::source_vehicle {

struct Controls {
  float throttle = 0.0f;  // 0..1
  float brake = 0.0f;     // 0..1
  float steering = 0.0f;  // -1..1, positive towards the car's right
  bool handbrake = false;

  bool operator==(const Controls&) const = default;
};

}  // namespace quor_tools::source_vehicle
