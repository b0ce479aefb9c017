// The keyboard's steering aid in closed loop: a driver that only presses keys (-1, 0, +1) steers
// the sample car round the sample course towards the centre line, once with the aid the car's
// image asks for and once with the raw lock, and the two drives are compared.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <variant>

#include "quor_app/testing/sample_drive.hpp"
#include "quor_fixtures/install/sample_circuit.hpp"
#include "quor_tools/vehicle/source_vehicle/assists.hpp"
#include "quor_tools/vehicle/source_vehicle/multi_runtime.hpp"
#include "quor_tools/vehicle/source_vehicle/runtime.hpp"
#include "quor_world/vehicle/image/image_fields.hpp"

namespace quor_app {
namespace {

namespace sv = quor_tools::source_vehicle;
namespace circuit = quor_fixtures::sample_install::circuit;

using Vec3 = circuit::Vec3;

float dot(const Vec3& a, const Vec3& b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }
Vec3 sub(const Vec3& a, const Vec3& b) { return {a[0] - b[0], a[1] - b[1], a[2] - b[2]}; }
Vec3 xyz(const sv::Vec4& v) { return {v[0], v[1], v[2]}; }

// Where along the centre line the car is: the nearest place within a short search round the last.
float along(const Vec3& position, float last) {
  float best = last;
  float nearest = 1e30f;
  for (float s = last - 5.0f; s <= last + 25.0f; s += 0.25f) {
    const Vec3 d = sub(position, circuit::at(s).position);
    const float q = d[0] * d[0] + d[2] * d[2];
    if (q < nearest) {
      nearest = q;
      best = s;
    }
  }
  return best;
}

// What the drive did.
struct Drive {
  float widest = 0.0f;    // the largest distance from the centre line, metres
  float yaw_rate = 0.0f;  // the largest yaw rate at speed, radians a second
  float wobble = 0.0f;    // the mean difference at speed between the yaw rate and the course's
  std::size_t laps = 0;   // laps completed
  std::size_t presses = 0;
};

// The speed the driver holds with throttle and brake, as keys too.
constexpr float cruise = 22.0f;
// How far ahead on the centre line the driver looks.
constexpr float look_ahead = 14.0f;

sv::Controls keys(const sv::Runtime& car, float& s) {
  const sv::Pose pose = car.pose();
  const Vec3 position = xyz(pose[3]);
  // Positive steering turns the car towards its positive x axis; its forward axis is z.
  const Vec3 side = xyz(pose[0]);
  const Vec3 forward = xyz(pose[2]);
  s = along(position, s);
  const Vec3 to = sub(circuit::at(s + look_ahead).position, position);
  const float angle = std::atan2(dot(to, side), dot(to, forward));
  sv::Controls c;
  c.steering = angle > 0.02f ? 1.0f : angle < -0.02f ? -1.0f : 0.0f;
  const Vec3 v = xyz(car.velocity());
  const float speed = std::sqrt(dot(v, v));
  c.throttle = speed < cruise ? 1.0f : 0.0f;
  c.brake = speed > cruise + 3.0f ? 1.0f : 0.0f;
  return c;
}

sv::Runtime car_with(bool wheel_input, const std::filesystem::path& root, sv::Runtime car) {
  sv::assists::Assists aids;
  aids.wheel_input = wheel_input;
  aids.response = 0.0f;  // a wheel's command as it comes: the raw lock
  if (auto r = car.set_assists(aids); !r) ADD_FAILURE() << r.error();
  if (auto r = car.enable_lap_timing(root); !r) ADD_FAILURE() << r.error();
  return car;
}

// From pole round the course: the lap starts at gate 0, about 320 m ahead, and ends there again.
Drive drive(sv::Runtime alone, std::size_t ticks) {
  // The keyboard drive runs as every drive does: its car the only one of a shared world.
  auto world = sv::multi::MultiRuntime::alone(std::move(alone), std::nullopt);
  const sv::Runtime& car = world.runtime(0);
  Drive d;
  float s = circuit::length() - 320.0f;
  s = along(xyz(car.pose()[3]), s);
  float last_steering = 0.0f;
  std::size_t at_speed = 0;
  for (std::size_t t = 0; t < ticks; ++t) {
    const sv::Controls c = keys(car, s);
    if (c.steering != 0.0f && c.steering != last_steering) ++d.presses;
    last_steering = c.steering;
    if (auto r = world.tick(std::array{c}); !r) {
      ADD_FAILURE() << "tick " << t << ": " << r.error();
      return d;
    }
    for (const auto& e : car.lap_events()) d.laps += std::holds_alternative<quor_world::lap_timing::Completed>(e) ? 1 : 0;
    if (t < 100) continue;  // the drop onto the grid and the first move away
    const circuit::Place p = circuit::at(s);
    const Vec3 off = sub(xyz(car.pose()[3]), p.position);
    d.widest = std::max(d.widest, std::fabs(dot(off, p.outward)));
    const Vec3 v = xyz(car.velocity());
    const float speed = std::sqrt(dot(v, v));
    if (speed < 15.0f) continue;
    const float yaw = car.angular_velocity()[1];
    d.yaw_rate = std::max(d.yaw_rate, std::fabs(yaw));
    // The course turns at speed / radius on its bends, not at all on its straights.
    const float bending = std::fabs(p.direction[0]) > 0.999f ? 0.0f : speed / circuit::bend_radius;
    d.wobble += std::fabs(std::fabs(yaw) - bending);
    ++at_speed;
  }
  if (at_speed > 0) d.wobble /= static_cast<float>(at_speed);
  return d;
}

class KeyboardSteering : public test::SampleDrive {};

// The walls stand 12 m either side of the centre line; the car is about 2 m wide.
constexpr float clear_of_the_walls = circuit::boundary_offset - 1.5f;

TEST_F(KeyboardSteering, DigitalKeysLapTheCourseClearOfTheWallsWithTheAid) {
  // About 1,600 m from pole to the end of the first lap at 22 m/s.
  const Drive aided = drive(car_with(false, root(), car()), 5000);
  EXPECT_GE(aided.laps, 1u);
  EXPECT_LT(aided.widest, clear_of_the_walls);
  EXPECT_GT(aided.presses, 10u);  // the driver did steer with keys, and often
  // On bends of 120 m at 22 m/s the course turns at about 0.18 rad/s; keys tapped at full lock
  // must not swing the car much harder than that.
  EXPECT_LT(aided.yaw_rate, 0.6f);

  // The raw lock takes the same keys as full lock at any speed: the car still laps, but swings
  // about far harder and far more often.
  const Drive raw = drive(car_with(true, root(), car()), 5000);
  EXPECT_GE(raw.laps, 1u);
  EXPECT_GT(raw.yaw_rate, 1.5f * aided.yaw_rate) << "aided " << aided.yaw_rate << ", raw " << raw.yaw_rate;
  EXPECT_GT(raw.wobble, 2.0f * aided.wobble) << "aided " << aided.wobble << ", raw " << raw.wobble;
}

TEST_F(KeyboardSteering, TheCarStraightensWithinASecondOfTheKeyReleased) {
  auto world = sv::multi::MultiRuntime::alone(car_with(false, root(), car()), std::nullopt);
  const sv::Runtime& c = world.runtime(0);
  sv::Controls controls;
  controls.throttle = 1.0f;
  // Up to speed on the start straight, then a key held for half a second, then released.
  std::size_t t = 0;
  for (; t < 250; ++t) ASSERT_TRUE(world.tick(std::array{controls}));
  controls.throttle = 0.3f;
  controls.steering = 1.0f;
  for (std::size_t i = 0; i < 31; ++i, ++t) ASSERT_TRUE(world.tick(std::array{controls}));
  const float turning = std::fabs(c.angular_velocity()[1]);
  EXPECT_GT(turning, 0.1f);
  controls.steering = 0.0f;
  std::size_t straight_at = 0;
  for (std::size_t i = 1; i <= 125 && straight_at == 0; ++i) {
    ASSERT_TRUE(world.tick(std::array{controls}));
    if (std::fabs(c.angular_velocity()[1]) < 0.05f * std::max(turning, 1.0f)) straight_at = i;
  }
  EXPECT_NE(straight_at, 0u);
  EXPECT_LE(straight_at, 63u) << "straight after " << straight_at << " ticks";  // one second of 16 ms ticks
}

}  // namespace
}  // namespace quor_app
