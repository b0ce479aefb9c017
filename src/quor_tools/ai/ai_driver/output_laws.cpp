#include <algorithm>
#include <cmath>
#include <numbers>
#include <utility>

#include "quor_tools/ai/ai_driver/control_law.hpp"

namespace quor_tools::ai_driver {
namespace {

constexpr float pi = std::numbers::pi_v<float>;

// 1 + (low - 1) * t, kept between low and 1.
float lift(float low, float t) { return clamp_between(1.0f + (low - 1.0f) * t, low, 1.0f); }

// Moves `from` towards `to` by at most `up` upwards and `down` downwards.
float rate_limit(float from, float to, float up, float down) {
  return to > from ? std::fmin(from + up, to) : std::fmax(from - down, to);
}

float speed_control(const Parameters& p, float previous, float speed, float target, float dt) {
  const float e = speed - target;
  if (e < -p.thTargetSpeedBig) return 1.0f;
  float level = 0.0f;
  if (e < -p.thTargetSpeedSmall) {
    level = p.thTargetMedium;
  } else if (e <= p.thTargetSpeedSmall) {
    level = previous;
  } else if (e <= p.thTargetSpeedBig) {
    level = p.thTargetSmall;
  }
  // A speed error that is not a number leaves the throttle where it was.
  if (!std::isfinite(e)) return previous;
  const float gap = level - previous;
  const float step = std::clamp(dt * p.thTargetMoveSpeed * gap, -std::fabs(gap), std::fabs(gap));
  return previous + step;
}

float following_limit(const Parameters& p, const Demands& d, float previous) {
  if (!d.following || d.follow_gap > p.thFollowDistBig || d.speed < 1.0f || d.closing_speed < -p.thFollowSpeedMedium ||
      d.closing_speed > p.thFollowSpeedSmall) {
    return 1.0f;
  }
  if (d.follow_gap > p.thFollowDistMedium) return p.thFollowMedium;
  if (d.follow_gap >= -p.thFollowDistSmall) return d.follow_gap < 0.0f ? p.thFollowSmall : previous;
  return 0.0f;
}

float traction_limit(const Parameters& p, const View& view, float speed) {
  if (!(speed > p.tcMinSpeed && speed < p.tcMaxSpeed)) return 1.0f;
  float w = 0.0f;
  for (std::size_t k = 0; k < 4; ++k) {
    if (view.wheel_flags[k] != 0) w = std::fmax(w, view.wheel_speeds[k]);
  }
  if (!(w > speed)) return 1.0f;
  const float t = fraction(speed, p.tcMinSpeed, p.tcMaxSpeed);
  const float level = clamp_between(p.tcMinLevel + t * (p.tcMaxLevel - p.tcMinLevel), p.tcMinLevel, p.tcMaxLevel);
  const float spin = p.tcMaxWheelSpin == 1.0f ? 0.0f : (w / speed - 1.0f) / (p.tcMaxWheelSpin - 1.0f);
  return clamp_between(1.0f + (level - 1.0f) * spin, level, 1.0f);
}

float anti_lock_cap(const Parameters& p, const View& view, float speed) {
  if (!(speed > p.absMinSpeed)) return 1.0f;
  float m = speed;
  for (float w : view.wheel_speeds) m = std::fmin(m, w);
  if (!(m < speed)) return 1.0f;
  const float t = fraction(m / speed, p.absMinWheelLock, p.absMaxWheelLock);
  return clamp_between(1.0f + (p.absMinBrake - 1.0f) * t, p.absMinBrake, 1.0f);
}

}  // namespace

float wrap_angle(float a) {
  const float two_pi = 2.0f * pi;
  float r = std::fmod(a + pi, two_pi);
  if (r < 0.0f) r += two_pi;
  return r - pi;
}

float slip_angle(const View& view, float speed) {
  if (!(speed > 0.5f)) return 0.0f;
  return std::fabs(wrap_angle(std::atan2(view.velocity[0], view.velocity[2]) -
                              std::atan2(view.forward[0], view.forward[2])));
}

source_vehicle::Controls output_laws(AiDriver& driver, const View& view, const Decision& decision,
                                     const Demands& demands, float dt) {
  const Parameters& p = driver.parameters;
  ControlMemory& m = driver.memory;
  const float speed = demands.speed;

  // Throttle: nothing while the brake was on last tick, else the least of six limits.
  float throttle = 0.0f;
  if (!(m.brake_out > 0.0f)) {
    // A power spin waits for the hold after a corner, the throttle well open and some speed.
    if (demands.hold_window && m.throttle_out > 0.6f && speed > 10.0f && m.mistake_armed != 0 && m.mistake_kind == 5) {
      m.mistake_armed = 0;
      m.mistake_active = 1;
      m.mistake_running_kind = 5;
      m.mistake_time = 3.0f;
    }
    const float control = speed_control(p, m.throttle_out, speed, demands.target_speed, dt);
    const float slide = speed > 5.0f ? lift(p.throttleSlideLiftMin, fraction(demands.slip, p.throttleSlideLiftStartAngle,
                                                                            p.throttleSlideLiftEndAngle))
                                     : 1.0f;
    const float corner = speed > m.line_speed
                             ? lift(p.thCornerLiftMin, fraction(std::fabs(m.corner_rate), p.throttle_corner_lift_start_angle,
                                                                p.throttle_corner_lift_end_angle))
                             : 1.0f;
    throttle = std::fmin(std::fmin(std::fmin(control, slide), std::fmin(corner, following_limit(p, demands, m.throttle_out))),
                         std::fmin(decision.throttle_limit, traction_limit(p, view, speed)));
  }
  if (m.mistake_active != 0 && m.mistake_running_kind == 5) throttle = std::fmax(throttle, 1.0f);

  // Brake.
  float demand = demands.brake_demand;
  if (demands.following && speed > 1.0f && demands.closing) {
    demand = std::fmax(demand, std::fmin(decision.follow_brake, p.brFollowSpeedBrake));
  }
  if (demands.slip > pi / 2.0f && !decision.reverse) demand = 1.0f;
  if (decision.hold_handbrake) {
    demand = 1.0f;
  } else if (decision.brake_for_speed && speed - decision.target_speed > p.brTargetSpeedBig) {
    demand = 1.0f;
  }
  float brake = std::fmin(std::fmin(demand, anti_lock_cap(p, view, speed)), 1.0f);
  if (decision.full_brake) brake = 1.0f;
  const float brake_target = std::fmin(brake, decision.brake_cap);

  // Steering towards the look-ahead target, damped by the yaw rate.
  float steer_angle = decision.steer_angle;
  if (!decision.steer_direct) {
    const float yaw = view.angular_velocity[0] * view.up[0] + view.angular_velocity[1] * view.up[1] +
                      view.angular_velocity[2] * view.up[2];
    const float gain = decision.drift_steer && p.drift ? p.drift->driftStAngVelFactor : p.stAngVelFactor;
    steer_angle = p.stAngleFactorMin * demands.heading_error + gain * yaw;
    if (view.airborne) steer_angle = p.stProportionRabbitWhenInAir * steer_angle;
  }
  float steering = std::clamp(steer_angle / std::fmax(view.steering_lock, 0.001f), -1.0f, 1.0f);
  if (decision.reverse) {
    steering = -steering;
    throttle = -throttle;
  }

  m.steering_out = rate_limit(m.steering_out, steering, p.steering_speed * dt, p.steering_speed * dt);
  m.throttle_out = rate_limit(m.throttle_out, std::fabs(throttle), p.throttle_on_speed * dt, p.throttle_off_speed * dt);
  m.brake_out = rate_limit(m.brake_out, brake_target, p.brake_on_speed * dt, p.brake_off_speed * dt);
  if (speed <= 10.0f) m.mistake_active = 0;

  source_vehicle::Controls out;
  out.throttle = m.throttle_out;
  out.brake = m.brake_out;
  // The pedals know no sign: the car is driven as a driver drives an automatic car, whose brake
  // pedal takes it into reverse from standstill and, in reverse, drives it backward while the
  // throttle holds it. So a car that is to back away stops on the brake until the gearbox is in
  // reverse and then drives on the brake pedal; one that is to go forward from reverse holds on
  // the throttle until the gearbox takes first again.
  const float either = std::fmax(out.throttle, out.brake);
  if (decision.reverse && view.reverse_gear) {
    std::swap(out.throttle, out.brake);
  } else if (decision.reverse) {
    out.throttle = 0.0f;
    out.brake = either;
  } else if (view.reverse_gear) {
    out.throttle = either;
    out.brake = 0.0f;
  }
  out.steering = m.steering_out;
  out.handbrake = decision.hold_handbrake && speed < 1.0f;
  return out;
}

}  // namespace quor_tools::ai_driver
