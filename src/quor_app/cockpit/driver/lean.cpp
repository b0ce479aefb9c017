/*
 * Two springs, one for the head and one for the body, follow the velocities of two points above
 * the seat, and their offsets become the twelve lean weights. update gathers the car and seat
 * state, advance steps the springs by the ticks passed since the last call, and weights shapes the
 * result. What lasts between frames lives in the Leaning resource, whose stage tells readers
 * whether the weights count.
 */
#include "quor_app/cockpit/driver/lean.hpp"

#include <algorithm>
#include <cmath>

#include "quor_app/cars/matrix4.hpp"
#include "quor_app/cockpit/cockpit.hpp"
#include "quor_app/race/tick/driving.hpp"

namespace quor_app::lean {

namespace {

namespace math = quor_engine::math;

constexpr float tick_seconds = 0.016f;
// After a gap of 20 ticks the springs advance 8 * 0.016 = 0.128 seconds, not the full 0.32.
constexpr std::uint64_t max_substeps = 8;
constexpr float body_height = 0.75f;  // of the body point, along the seat's up axis
constexpr float head_height = 0.35f;  // of the head point above the body point

Vec3 column(const Matrix4& m, int c) { return {m[c * 4], m[c * 4 + 1], m[c * 4 + 2]}; }
Vec3 point(const Matrix4& m, Vec3 p) { return column(m, 0) * p.x + column(m, 1) * p.y + column(m, 2) * p.z + column(m, 3); }

// clamp(k d, -1, 1) squared with its sign; NaN counts as -1.
float shaped(float k, float d) {
  const float v = k * d;
  const float c = !(v >= -1.0f) ? -1.0f : std::min(v, 1.0f);
  return c * std::fabs(c);
}

}  // namespace

std::array<float, 12> weights(const camera_spring::Spring& head, const camera_spring::Spring& body) {
  std::array<float, 12> w{};
  // A signed value fills one slot of its pair: negative goes to at, positive to at + 1. A body z
  // offset of -1 is shaped to -0.25, so w[2] is 0.25 and w[3] is 0.
  const auto pair = [&](std::size_t at, float s) {
    w[at] = std::max(-s, 0.0f);
    w[at + 1] = std::max(s, 0.0f);
  };
  pair(0, shaped(1.0f, body.offset.x));
  pair(2, shaped(0.5f, body.offset.z));
  pair(4, -shaped(1.0f, body.offset.y));
  pair(6, shaped(2.0f, head.offset.x));
  pair(8, shaped(0.5f, head.offset.z));
  pair(10, -shaped(2.0f, head.offset.y));
  return w;
}

void advance(Leaning& l, const Car& car, const Seat& seat, bool rebuilt) {
  std::uint64_t steps = 0;
  // A tick that went backwards must reset, as the unsigned subtraction below would wrap to a huge
  // step count.
  if (rebuilt || !l.started || car.segment != l.segment || car.tick < l.tick) {
    l.stage = fresh;
    l.head_spring = {Vec3{}, {}, {}, {}};
    l.body_spring = {Vec3{}, {}, {}, {}};
    l.weights = {};
  } else {
    steps = car.tick - l.tick;
  }
  l.started = true;
  l.segment = car.segment;
  l.tick = car.tick;

  const Matrix4 w = matrix4::multiply(car.pose, seat.frame);
  const Vec3 body = point(w, {seat.lean_offset, body_height, 0.0f});
  const Vec3 head = body + column(w, 1) * head_height;
  const Vec3 centre = column(car.pose, 3);
  // Turning adds to the speed of a point away from the car's origin: at a rate of 1 about y, a
  // point 1 along z gains 1 along x.
  const Vec3 v_body = car.velocity + math::cross(car.angular_velocity, body - centre);
  const Vec3 v_head = car.velocity + math::cross(car.angular_velocity, head - centre);

  Vec3 head_before = l.head_velocity;
  Vec3 body_before = l.body_velocity;
  // Seeding the previous target with the current velocity keeps the next frame's first step from
  // taking the car's whole speed as a sudden change.
  if (l.stage == fresh) {
    l.head_spring.previous_target = v_head;
    l.body_spring.previous_target = v_body;
    head_before = v_head;
    body_before = v_body;
  }
  // Ticks missed are caught up in at most eight sub-steps of one tick each, along the way from
  // the last frame's velocities to these.
  const std::uint64_t n = std::min(steps, max_substeps);
  const camera_spring::Axes axes{column(w, 0), column(w, 1), column(w, 2)};
  for (std::uint64_t k = 1; k <= n; ++k) {
    // f ends at 1, so the last sub-step uses this frame's velocities; with n = 2 it is 0.5, then
    // 1.
    const float f = static_cast<float>(k) / static_cast<float>(n);
    camera_spring::spring_step(head_spring, l.head_spring, axes, head_before * (1.0f - f) + v_head * f, tick_seconds);
    camera_spring::spring_step(body_spring, l.body_spring, axes, body_before * (1.0f - f) + v_body * f, tick_seconds);
  }
  l.head_velocity = v_head;
  l.body_velocity = v_body;
  l.stage = running;
  l.weights = weights(l.head_spring, l.body_spring);
}

void update(quor_engine::ecs::World& world) {
  Leaning& l = world.insert_resource_if_absent<Leaning>();
  const Driving* d = world.resource<Driving>();
  const cockpit::Cockpit* c = world.resource<cockpit::Cockpit>();
  if (d == nullptr || c == nullptr) {
    // Clearing started forces a reset when driving resumes, even in the same segment.
    l.started = false;
    l.stage = stopped;
    return;
  }
  if (!c->driver) return;
  const auto& runtime = d->car();
  const auto pose = runtime.pose();
  Car car;
  car.segment = d->segment;
  car.tick = d->ticks();
  for (std::size_t col = 0; col < 4; ++col) {
    for (std::size_t row = 0; row < 4; ++row) car.pose[col * 4 + row] = pose[col][row];
  }
  const auto v = runtime.velocity();
  const auto av = runtime.angular_velocity();
  car.velocity = {v[0], v[1], v[2]};
  car.angular_velocity = {av[0], av[1], av[2]};
  advance(l, car, {c->driver->root, c->driver->left_hand_x}, world.is_resource_changed<cockpit::Cockpit>());
}

}  // namespace quor_app::lean
