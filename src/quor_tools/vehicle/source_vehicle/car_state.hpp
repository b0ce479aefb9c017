#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "quor_tools/vehicle/source_vehicle/controls.hpp"

// What the AI drivers and the pacing field read of the car runtimes and write into them, as the
// narrow interfaces that the single-car and the shared multi-car runtime implement. The AI never
// sees more of a runtime than this.
namespace quor_tools::source_vehicle {

using Vec3 = std::array<float, 3>;
using Vec4 = std::array<float, 4>;
// Column-major 4 x 4: the columns are the right, up and forward axes and the body origin, each
// with its fourth value.
using Pose = std::array<Vec4, 4>;

// One wheel as the vehicle state holds it. Wheels come in the project's one order: the front
// axle at 0 and 1, the rear at 2 and 3.
struct WheelState {
  Vec3 position{};              // body coordinates
  bool driven = false;          // its drive entry is not zero
  float spin_rate = 0.0f;       // rad/s
  float rolling_radius = 0.0f;  // m
  std::int32_t status = 0;
};

// The vehicle-state values the AI reads, by name.
struct VehicleState {
  float steering_lock = 0.0f;  // the largest front-wheel steering angle, rad
  std::array<WheelState, 4> wheels{};
  std::int32_t contact_mode = 0;       // 3 or 4: off the ground
  bool reverse_gear = false;           // the gearbox is in reverse
  std::array<float, 8> dimensions{};   // the eight body dimensions V1 .. V8
  float bounds_offset = 0.0f;          // D
  // The body collision box: rear, side and front bound (B1, B2, B3).
  std::array<float, 3> body_bounds{};
};

// One car runtime, read only.
class CarRuntime {
 public:
  virtual ~CarRuntime() = default;

  virtual Pose pose() const = 0;
  virtual Vec4 velocity() const = 0;          // m/s, three values and a spare
  virtual Vec4 angular_velocity() const = 0;  // rad/s, three values and a spare
  virtual VehicleState vehicle_state() const = 0;
};

// The cars of one shared world in race order, the player's first. The pacing field writes each
// AI car's power factor and the four wheels' grip factors before the world advances.
class FieldRuntime {
 public:
  virtual ~FieldRuntime() = default;

  virtual std::size_t cars() const = 0;
  // `index` below cars().
  virtual const CarRuntime& car(std::size_t index) const = 0;
  // How the car is pushed by what it touches; zero when nothing does.
  virtual Vec3 obstruction(std::size_t index) const = 0;
  virtual void write_pacing(std::size_t index, float power_factor, const std::array<float, 4>& grip_factors) = 0;
};

}  // namespace quor_tools::source_vehicle
