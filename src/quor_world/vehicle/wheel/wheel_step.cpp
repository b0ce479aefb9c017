/*
 * Advances a copy of the four records in ordered passes: spring impulses for all wheels first,
 * then gravity and the body's response, then position, stops and ground wheel by wheel. A coupling
 * row belongs to the wheel an impulse acts on, its columns to the wheels that feel it. The last
 * pass runs once in index order, so a stop at wheel 0 already changes the speed wheel 1 moves
 * with.
 */
#include "quor_world/vehicle/wheel/wheel_step.hpp"

#include <cmath>

#include "quor_base/result.hpp"
#include "quor_world/vehicle/suspension/suspension.hpp"

namespace quor_world::wheel_step {

namespace {

bool finite_record(const Record& r) {
  const Spring& s = r.spring;
  return finite(r.travel) && finite(r.velocity) && finite(s.stiffness) && finite(s.rest) && finite(s.stop_travel) &&
         finite(s.damping) && finite(s.knee_speed) && finite(s.high_speed_factor) && finite(s.extension_factor) &&
         finite(s.bump_gain) && finite(s.anti_roll_gain) && finite(r.axis) && finite(r.hub_speed) &&
         finite(r.hub_deceleration) && finite(r.ground) && finite(r.ground_speed) && finite(r.stop_impulse) &&
         finite(r.stop_impulse_weighted) && finite(r.contact_impulse) && finite(r.contact_impulse_weighted) &&
         finite(r.lower_stop) && finite(r.upper_stop);
}

bool finite_matrix(const wheel_coupling::Matrix& m) {
  for (const auto& row : m) {
    for (const float v : row) {
      if (!finite(v)) return false;
    }
  }
  return true;
}

// Rechecks the numbers the step writes; spring parameters, axis and stops are left as they came
// in.
bool in_envelope(const Record& r) {
  return std::fabs(r.travel) < travel_limit && finite(r.travel) && finite(r.velocity) && finite(r.hub_speed) &&
         finite(r.ground) && finite(r.ground_speed) && finite(r.stop_impulse) && finite(r.stop_impulse_weighted) &&
         finite(r.contact_impulse) && finite(r.contact_impulse_weighted);
}

}  // namespace

Result<std::array<Record, 4>> step_detached(const std::array<Record, 4>& wheels, const wheel_coupling::Matrix& spring,
                                            const wheel_coupling::Matrix& contact,
                                            const std::array<std::uint8_t, 4>& detached, float scale, float h,
                                            float weight) {
  bool ok = finite(weight) && finite_matrix(spring) && finite_matrix(contact);
  for (const Record& r : wheels) ok = ok && finite_record(r);
  if (!ok) return fail("invalid wheel step inputs");
  for (const Record& r : wheels) {
    if (r.lower_stop > r.upper_stop || std::fabs(r.lower_stop) >= travel_limit ||
        std::fabs(r.upper_stop) >= travel_limit) {
      return fail("invalid supported wheel travel bounds");
    }
  }

  // The impulse sums and the contact flag carry on from the input and are not reset here, so
  // substeps fed with the previous result accumulate.
  std::array<Record, 4> out = wheels;
  std::array<suspension::WheelInput, 4> inputs{};
  for (std::size_t i = 0; i < 4; ++i) {
    Record& r = out[i];
    if (detached[i] != 0) {
      // Reset before the inputs are built, so suspension::impulses sees this wheel at travel 0 and
      // not at its old position.
      r.travel = 0.0f;
      r.velocity = 0.0f;
    }
    const Spring& s = r.spring;
    inputs[i] = suspension::WheelInput{r.travel, Vec4{r.velocity, s.stiffness, s.rest, s.stop_travel},
                                       Vec4{s.damping, s.knee_speed, s.high_speed_factor, s.extension_factor},
                                       s.bump_gain, s.anti_roll_gain};
  }
  QUOR_TRY(auto force, suspension::impulses(inputs, scale, h));
  for (std::size_t i = 0; i < 4; ++i) {
    // Clearing the impulse keeps this wheel out of the through_body sums of the others.
    if (detached[i] != 0) force[i] = 0.0f;
  }

  // The springs push the body and the wheels apart; gravity pulls the wheel along its axis.
  const Vec4 gravity{0.0f, -9.81f, 0.0f, 0.0f};
  for (std::size_t i = 0; i < 4; ++i) {
    if (detached[i] != 0) continue;
    float through_body = 0.0f;
    for (std::size_t j = 0; j < 4; ++j) through_body += force[j] * spring[j][i];
    Record& r = out[i];
    const float hq = h * r.hub_deceleration;
    // Travel is measured against the body, so what speeds up the hub is taken off the wheel's
    // velocity: their sum changes only by gravity and the spring's impulse on the wheel.
    r.hub_speed = r.hub_speed + hq + through_body;
    r.velocity = r.velocity - hq + h * dot(r.axis, gravity) - through_body - force[i] * inverse_wheel_mass;
  }

  for (std::size_t i = 0; i < 4; ++i) {
    if (detached[i] != 0) continue;
    Record& r = out[i];
    r.travel = r.travel + h * r.velocity;
    r.ground = r.ground + h * (r.ground_speed - r.hub_speed);

    // A stop takes the wheel's whole axial velocity out through the coupling.
    auto stop = [&]() -> Result<void> {
      const float response = spring[i][i] + inverse_wheel_mass;
      if (response == 0.0f || !finite(response)) return fail("singular wheel travel-stop response");
      // The sign follows the velocity: -1 over 0.001 + 0.0333 gives about -29.1, negative at the
      // lower stop and positive at the upper.
      const float p = r.velocity / response;
      r.stop_impulse += p;
      r.stop_impulse_weighted += weight * p;
      for (std::size_t j = 0; j < 4; ++j) {
        out[j].velocity = out[j].velocity - p * spring[i][j];
        out[j].hub_speed = out[j].hub_speed + p * spring[i][j];
      }
      // The loop took out only the coupling's share, p * spring[i][i]; the rest is the share of
      // the wheel's own mass, and the assignment leaves no rounding residue.
      r.velocity = 0.0f;
      return {};
    };
    if (r.travel > r.upper_stop) {
      r.travel = r.upper_stop;
      if (r.velocity > 0.0f) {
        QUOR_TRY(stop());
        if (r.upper_stop < r.lower_stop) r.travel = r.lower_stop;
      }
    } else if (r.travel < r.lower_stop) {
      r.travel = r.lower_stop;
      if (r.velocity < 0.0f) QUOR_TRY(stop());
    }

    // The ground comes after the stops, so a stop and a contact can both act in one substep.
    if (r.travel <= r.ground) {
      r.travel = r.ground;
      r.contact = 1;
      const float approach = r.ground_speed - r.hub_speed;
      // Contact is recorded even without an impulse; one is needed only when the wheel lags behind
      // the ground. The wheel then gains p * inverse_wheel_mass and the ground speed drops by p *
      // contact[i][i], which together close the gap.
      if (r.velocity < approach) {
        const float response = contact[i][i] + inverse_wheel_mass;
        if (response == 0.0f || !finite(response)) return fail("singular wheel contact response");
        const float p = (approach - r.velocity) / response;
        r.velocity = r.velocity + p * inverse_wheel_mass;
        r.contact_impulse += p;
        r.contact_impulse_weighted += weight * p;
        for (std::size_t j = 0; j < 4; ++j) out[j].ground_speed = out[j].ground_speed - p * contact[i][j];
      }
    }
  }

  for (std::size_t i = 0; i < 4; ++i) {
    if (detached[i] != 0) {
      // Stops of the other wheels write to a detached wheel's velocity through the coupling, so it
      // is zeroed again.
      out[i].travel = 0.0f;
      out[i].velocity = 0.0f;
    }
    if (!in_envelope(out[i])) return fail("wheel step exceeds supported finite envelope");
  }
  return out;
}

}  // namespace quor_world::wheel_step
