#include "quor_world/vehicle/steering/assisted_steering.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "quor_base/result.hpp"
#include "quor_world/core/spawn.hpp"
#include "quor_world/core/vector.hpp"
#include "quor_world/vehicle/steering/steering_input.hpp"

namespace quor_world::assisted_steering {

namespace {

namespace sc = steering_coefficients;

float within(float v, float lo, float hi) { return std::min(std::max(v, lo), hi); }

bool valid(const Parameters& p, const std::array<float, 4>& previous) {
  for (const float v : p) {
    if (!finite(v)) return false;
  }
  for (const float v : previous) {
    if (!finite(v)) return false;
  }
  if (!(p[0] >= 0.0f && p[0] <= 1.0f) || p[19] < 0.0f) return false;
  if (p[2] != 0.0f && p[4] < p[3]) return false;
  if (p[10] > 0.0f && p[10] == p[11]) return false;
  if (p[14] != 0.0f && p[15] != 0.0f && p[17] < p[16]) return false;
  return true;
}

// The share of the feedback kept by the angle between the travel and the reference axis.
float angle_gate(const Parameters& p, const steering_feedback::Record& r) {
  const float q = length_squared(r.direction);
  // A car that does not move has no direction: the gate leaves the gain as it is.
  if (!(q >= std::numeric_limits<float>::min())) return 1.0f;
  const float e = spawn::reference_seed(0, q);
  const Vec4 d = r.direction * (e + e * 0.5f * (1.0f - q * e * e));
  const float cosine = within(dot(d, r.reference), -1.0f, 1.0f);
  const float angle = static_cast<float>(std::acos(static_cast<double>(cosine)));
  const float q2 = (angle - p[11]) / (p[10] - p[11]);
  return within(q2, 0.0f, 1.0f);
}

}  // namespace

Parameters keyboard_parameters(float lock) {
  Parameters p{};
  p[0] = 0.0f;            // no dead zone: a key is either off or full
  p[1] = 0.0f;            // linear response: a key gives only -1, 0 or +1 anyway
  p[2] = 0.3f * lock;     // the lock narrows towards 0.3 of the full lock ...
  p[3] = 5.0f;            // ... from 5 m/s ...
  p[4] = 40.0f;           // ... to 40 m/s, where a full key is a gentle bend
  p[5] = 8.0f;            // above 8 m/s the lock falls as 1/speed as well, so that a key
                          // asks for about the same turn at any speed
  p[6] = 0.0f;            // no least lock beyond the speed lock
  p[7] = 0.0f;            // no self-aligning feedback: the wheels go where the key says
  p[8] = 0.0f;
  p[9] = 0.0f;
  p[10] = 0.0f;           // no angle gate on the (absent) feedback
  p[11] = 0.0f;
  p[12] = 0.0f;           // no dead band on the feedback
  p[13] = 1.0f;           // the steering angle is the response times the speed lock
  p[14] = 3.0f;           // the wheels' sine moves 3 a second at low speed ...
  p[15] = 1.5f;           // ... and 1.5 a second at high speed ...
  p[16] = 5.0f;           // ... between 5 m/s ...
  p[17] = 40.0f;          // ... and 40 m/s
  p[18] = 0.6f;           // with the key released, the wheels return at 0.6 of that rate
  p[19] = 1.0f;           // the step limit of the wheel update as the unassisted path has it
  return p;
}

Result<sc::Output> calculate(const sc::Input& in, const Parameters& p, const steering_feedback::Record& feedback,
                             const std::array<float, 4>& previous) {
  QUOR_TRY(sc::check(in));
  if (!valid(p, previous)) return fail("invalid assisted steering parameters");
  QUOR_TRY(const float j, steering_input::condition({in.steering, in.shake, in.speed, in.distance}));

  // Response curve with its dead zone.
  const double e = p[1] >= 0.0f ? static_cast<double>(p[1] + 1.0f) : static_cast<double>(1.0f / (1.0f - p[1]));
  const float z = 0.99f * p[0];
  const float k = j >= 0.0f ? static_cast<float>(std::pow(static_cast<double>(std::max(j - z, 0.0f) / (1.0f - z)), e))
                            : -static_cast<float>(std::pow(static_cast<double>(-std::min(z + j, 0.0f) / (1.0f - z)), e));

  // The lock narrows with speed.
  const float speed = in.speed;
  const float m = in.lock;
  float n = m;
  if (p[2] != 0.0f && speed > p[3]) n = m + (p[2] - m) * std::min((speed - p[3]) / (p[4] - p[3]), 1.0f);
  if (speed > p[5] && speed > 0.0f) n = (p[5] / speed) * n;

  // The feedback, with its gain by speed and by the angle of travel.
  QUOR_TRY(float r, steering_feedback::calculate(feedback));
  float gain = p[7];
  if (p[9] > 0.0f) gain = p[8] + (p[7] - p[8]) * std::min(speed / p[9], 1.0f);
  if (p[10] > 0.0f) gain = gain * angle_gate(p, feedback);
  r = r * gain;

  const float reach = std::max(n, p[6]);
  if (p[12] > 0.0f) {
    const float band = p[12] * reach;
    r = r > band ? r - band : r < -band ? r + band : 0.0f;
  }

  float s = 0.0f;
  if (p[13] == 0.0f) {
    const float w1 = within(reach + r, -m, m);
    const float w2 = within(r - reach, -m, m);
    s = within((w1 + w2) / 8.0f, (w1 + 7.0f * w2) / 8.0f, (7.0f * w1 + w2) / 8.0f);
    s = k > 0.0f ? s + k * (w1 - s) : s - k * (w2 - s);
  } else {
    s = k * reach + r;
  }
  const float angle = within(s, -m, m);

  sc::Limits limits{sc::LimitMode::assisted, 0.0f, previous, p[19]};
  const float step_limit = 5.0f * in.delta * p[19];
  if (p[14] != 0.0f && p[15] != 0.0f) {
    const float c = 1.0f - std::fabs(in.steering);
    const float w = (p[18] * c + (1.0f - c)) * (p[14] + (p[15] - p[14]) * within((speed - p[16]) / (p[17] - p[16]), 0.0f, 1.0f)) *
                    in.delta;
    if (!finite(w) || w < 0.0f || !finite(step_limit)) return fail("nonfinite or negative assisted steering step");
    limits.mode = sc::LimitMode::assisted_rate;
    limits.step = w;
  } else if (!finite(step_limit)) {
    return fail("nonfinite or negative assisted steering step");
  }
  return sc::update(in, limits, angle);
}

}  // namespace quor_world::assisted_steering
