/*
 * Turns one steering angle into a heading, held as cosine and sine, and a rate-limited applied
 * heading for each of four wheels. The steered pair is set first because the other axle takes its
 * counter-steer from it; toe, the mode's limit and the step of the applied sine then follow in
 * that order. Nothing is stored between calls: the last step's headings arrive in the input, and
 * the caller carries the results forward. The assisted and unassisted paths share update and
 * differ in the angle and limits they pass.
 */
#include "quor_world/vehicle/steering/steering_coefficients.hpp"

#include <algorithm>
#include <cmath>

#include "quor_base/result.hpp"
#include "quor_world/core/vector.hpp"
#include "quor_world/vehicle/steering/steering_input.hpp"

namespace quor_world::steering_coefficients {

namespace {

// Below this an angle counts as straight ahead.
constexpr float straight = 0.0000001f;
// The other axle counter-steers below this speed.
constexpr float counter_steer_speed = 15.0f;

struct Heading {
  float c = 1.0f;
  float s = 0.0f;
};

Heading rotated(Heading h, float angle) {
  const float c = std::cos(angle);
  const float s = std::sin(angle);
  return {h.c * c - h.s * s, h.s * c + h.c * s};
}

// v held to [lo, hi]; never called with lo above hi by the checked inputs, and safe if it were.
float within(float v, float lo, float hi) { return std::min(std::max(v, lo), hi); }

// Needs s within -1..1, as a larger sine gives a NaN cosine. The cosine is never negative.
Heading from_sine(float s) { return {std::sqrt(1.0f - s * s), s}; }

Heading ackermann(const Input& in, float angle, float offset, float side_limit) {
  const float t = -in.wheelbase * std::cos(angle) / std::sin(angle);
  const float g = (t + offset) / in.wheelbase;
  const float n = std::copysign(std::sqrt(g * g + 1.0f), g);
  Heading h{g / n, -1.0f / n};
  const float most = side_limit * std::tan(in.lock);
  // A side limit of 1 or more turns this cap off. At 0.5 with a lock of 0.6 the sine is held to
  // about 0.34, keeping its sign.
  if (side_limit < 1.0f && most < std::fabs(h.s)) h = from_sine(std::copysign(most, h.s));
  return h;
}

bool finite_wheel(const Wheel& w) {
  return finite(w.side) && finite(w.toe) && finite(w.offset) && finite(w.heading_cos) && finite(w.heading_sin) &&
         finite(w.applied_cos) && finite(w.applied_sin) && finite(w.limit) && finite(w.second_toe);
}

}  // namespace

Result<void> check(const Input& in) {
  bool ok = in.a <= 3 && in.b <= 3 && in.a != in.b && in.delta >= 0.0f && in.wheelbase > 0.0f && in.track >= 0.0f &&
            in.lock >= 0.0f && in.limit_a >= 0.0f && in.limit_b >= 0.0f && finite(in.steering) && finite(in.shake) &&
            finite(in.speed) && finite(in.distance) && finite(in.lock) && finite(in.track) && finite(in.wheelbase) &&
            finite(in.limit_a) && finite(in.limit_b) && finite(in.delta);
  for (const Wheel& w : in.wheels) ok = ok && finite_wheel(w) && w.limit >= 0.0f && w.limit <= 1.0f;
  if (!ok) return fail("invalid steering coefficient input");
  return {};
}

Result<Output> update(const Input& in, const Limits& limits, float angle) {
  QUOR_TRY(check(in));
  std::array<Heading, 4> h{};
  // A counter-steering car at or above the speed threshold keeps these values for its other axle
  // while turning, since no branch below overwrites them.
  for (std::size_t i = 0; i < 4; ++i) h[i] = {in.wheels[i].heading_cos, in.wheels[i].heading_sin};

  const bool turning = std::fabs(angle) > straight;
  if (turning) {
    h[in.a] = ackermann(in, angle, -in.track / 2.0f, in.limit_a);
    h[in.b] = ackermann(in, angle, in.track / 2.0f, in.limit_b);
  } else {
    h[in.a] = {};
    h[in.b] = {};
  }
  // The other axle: each wheel follows the steered wheel on its side.
  for (std::size_t w = 0; w < 4; ++w) {
    if (w == in.a || w == in.b) continue;
    if (turning && in.counter_steer) {
      if (in.speed < counter_steer_speed) {
        // Fades from full opposite sine at rest to none at 15; at 7.5 the wheel takes half.
        const float k = 1.0f - in.speed / counter_steer_speed;
        h[w] = from_sine(-k * h[w ^ 2].s);
      }
    } else {
      h[w] = {};
    }
  }
  for (std::size_t w = 0; w < 4; ++w) {
    const Wheel& wheel = in.wheels[w];
    const float toe = (wheel.side < 0.0f ? -wheel.toe : wheel.toe) + wheel.offset;
    if (toe != 0.0f) h[w] = rotated(h[w], -toe);
  }

  float step = 5.0f * in.delta;
  switch (limits.mode) {
    case LimitMode::unassisted:
      break;
    case LimitMode::assisted:
      step = limits.rate * 5.0f * in.delta;
      break;
    case LimitMode::assisted_rate:
      if (std::isnan(limits.step)) {
        for (Heading& heading : h) heading.c = std::sqrt(1.0f - heading.s * heading.s);
      } else {
        for (std::size_t w = 0; w < 4; ++w) {
          // With a previous sine of 0.1 and a step of 0.02, a target of 0.56 becomes 0.12.
          h[w].s = within(h[w].s, limits.previous[w] - limits.step, limits.previous[w] + limits.step);
        }
      }
      step = limits.rate * 5.0f * in.delta;
      break;
  }

  Output out{};
  for (std::size_t w = 0; w < 4; ++w) {
    const Wheel& wheel = in.wheels[w];
    const float applied = wheel.applied_sin;
    const float target = wheel.hold != 0 ? wheel.heading_sin : h[w].s;
    // The wheel's limit comes after the rate, so it wins: an applied sine of 0.5 under a limit of
    // 0.3 drops to 0.3 at once.
    const float limited = within(within(target, applied - step, applied + step), -wheel.limit, wheel.limit);
    Heading shown{wheel.applied_cos, wheel.applied_sin};
    if (limited != applied) shown = from_sine(limited);
    Heading heading = h[w];
    // Turns only the reported heading; the target and applied sines are already taken.
    if (std::fabs(2.0f * wheel.second_toe) > straight) heading = rotated(heading, 2.0f * wheel.second_toe);
    if (wheel.hold != 0) heading = {wheel.heading_cos, wheel.heading_sin};
    out[w] = {heading.c, heading.s, shown.c, shown.s, target};
  }
  for (const WheelResult& r : out) {
    if (!finite(r.heading_cos) || !finite(r.heading_sin) || !finite(r.applied_cos) || !finite(r.applied_sin)) {
      return fail("nonfinite unassisted steering result");
    }
  }
  return out;
}

Result<Output> unassisted(const Input& in) {
  QUOR_TRY(check(in));
  QUOR_TRY(const float s, steering_input::condition({in.steering, in.shake, in.speed, in.distance}));
  return update(in, Limits{}, s * in.lock);
}

}  // namespace quor_world::steering_coefficients
