#pragma once

// Test support for the driving cameras: the sample car's scripted drive seen through a set of
// views, with how far the view's eye kept from the chase_close place behind the car.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>

#include "quor_app/camera/cameras.hpp"
#include "quor_app/race/tick/driving.hpp"
#include "quor_engine/scene/math.hpp"
#include "quor_tools/vehicle/source_vehicle/runtime.hpp"

namespace quor_app::test {

// Where the drive ended and how the eye followed it.
struct CameraDrive {
  quor_world::Mat4 pose{};
  camera::Shot shot;
  float most_behind = 0.0f;  // the eye's largest trail behind its place while accelerating
  float gap = 0.0f;          // the eye's distance from its place at the end
};

// 200 ticks at full throttle, braking to a stop, then two seconds held on the handbrake (the
// brake would reverse a stopped car), each tick framed by `cameras` at the fixed step.
inline CameraDrive camera_drive(quor_tools::source_vehicle::Runtime alone, camera::Cameras& cameras) {
  namespace math = quor_engine::math;
  // The car drives as every drive does: the only car of a shared world.
  auto world = quor_tools::source_vehicle::multi::MultiRuntime::alone(std::move(alone), std::nullopt);
  const quor_tools::source_vehicle::Runtime& car = world.runtime(0);
  const auto v3 = [](quor_world::Vec4 v) { return math::Vec3{v.x, v.y, v.z}; };
  const math::Vec3 place{0.0f, 1.9f, -5.5f};  // the sample's chase_close position
  quor_tools::source_vehicle::Controls controls;
  controls.throttle = 1.0f;
  CameraDrive d;
  const auto step = [&] {
    EXPECT_TRUE(world.tick(std::array{controls}));
    d.pose = matrix(car.pose());
    const auto v = car.velocity();
    camera::FrameEvents events;
    d.shot = cameras.frame(camera::Sample::from(d.pose, {v[0], v[1], v[2], v[3]}, {}, std::nullopt), events, 0.016f);
    const math::Vec3 ideal =
        v3(d.pose[0]) * place.x + v3(d.pose[1]) * place.y + v3(d.pose[2]) * place.z + v3(d.pose[3]);
    d.gap = math::length(d.shot.translation - ideal);
    return -math::dot(d.shot.translation - ideal, math::normalize(v3(d.pose[2])));
  };
  for (int t = 0; t < 200; ++t) d.most_behind = std::max(d.most_behind, step());
  controls = {};
  controls.brake = 1.0f;
  for (int t = 0; t < 1500; ++t) {
    step();
    const auto v = car.velocity();
    if (std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]) < 0.5f) break;
  }
  controls = {};
  controls.handbrake = true;
  for (int t = 0; t < 125; ++t) step();
  return d;
}

}  // namespace quor_app::test
