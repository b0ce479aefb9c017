#pragma once

// Test support for the AI driver: a car that goes exactly where its controls send it, with no
// tyres or physics: a bicycle model on flat ground whose throttle and brake are accelerations,
// so a driver can be run in a closed loop without a vehicle runtime. The world is right-handed
// with y up, as the physics world is: a car heading along +z has its right along -x, and a
// positive yaw rate about +y turns it to the left.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>

#include "quor_tools/ai/ai_driver/driver.hpp"
#include "quor_tools/vehicle/source_vehicle/controls.hpp"

namespace quor_tools::test {

struct KinematicCar {
  ai_driver::Vec3 position{};
  float heading = 0.0f;   // rad about +y; forward is (sin, 0, cos), right (-cos, 0, sin)
  float speed = 0.0f;     // m/s, never negative
  float yaw_rate = 0.0f;  // rad/s about +y

  float wheelbase = 2.6f;
  float steering_lock = 0.5f;  // rad
  float acceleration = 6.0f;   // m/s2 at full throttle from rest
  float top_speed = 70.0f;     // m/s
  float deceleration = 14.0f;  // m/s2 at full brake
  float engine_braking = 0.15f; // 1/s: off the throttle the car slows by this times its speed
  float half_width = 0.9f;
  float front = 2.2f;
  float rear = -2.2f;

  ai_driver::Vec3 forward() const { return {std::sin(heading), 0.0f, std::cos(heading)}; }
  ai_driver::Vec3 right() const { return {-std::cos(heading), 0.0f, std::sin(heading)}; }

  // One tick: the pedals change the speed, the wheel the heading, and the car moves on.
  void step(const source_vehicle::Controls& c, float dt) {
    const float drive = c.throttle * acceleration * (1.0f - speed / top_speed);
    const float braking = (c.handbrake ? 1.0f : c.brake) * deceleration +
                          (1.0f - std::clamp(c.throttle, 0.0f, 1.0f)) * engine_braking * speed;
    speed = std::max(speed + (drive - braking) * dt, 0.0f);
    // Steering to the right turns the car clockwise seen from above: a negative yaw about +y.
    yaw_rate = -speed * std::tan(std::clamp(c.steering, -1.0f, 1.0f) * steering_lock) / wheelbase;
    heading += yaw_rate * dt;
    const auto f = forward();
    for (std::size_t k = 0; k < 3; ++k) position[k] += f[k] * speed * dt;
  }

  ai_driver::View view() const {
    ai_driver::View v;
    const auto f = forward();
    const auto r = right();
    v.wheel_flags = {0, 0, 1, 1};
    v.right = {r[0], r[1], r[2], 0.0f};
    v.up = {0.0f, 1.0f, 0.0f, 0.0f};
    v.forward = {f[0], f[1], f[2], 0.0f};
    v.position = {position[0], position[1], position[2], 1.0f};
    v.velocity = {f[0] * speed, 0.0f, f[2] * speed, 0.0f};
    v.angular_velocity = {0.0f, yaw_rate, 0.0f, 0.0f};
    v.steering_lock = steering_lock;
    v.half_width = half_width;
    v.front = front;
    v.rear = rear;
    v.wheel_speeds = {speed, speed, speed, speed};
    v.all_wheels_clear = true;
    return v;
  }

  ai_driver::Other other(std::uint32_t index) const {
    ai_driver::Other o;
    const auto f = forward();
    o.velocity = {f[0] * speed, 0.0f, f[2] * speed, 0.0f};
    o.index = index;
    o.position = position;
    o.forward = f;
    o.right = right();
    o.half_width = half_width;
    o.front = front;
    o.rear = rear;
    return o;
  }
};

}  // namespace quor_tools::test
