/*
 * Advances one wheel's heat, wear, air time and retained material by a time step and works out its
 * grip. On a material, slip and load give a base grip p and a slip intensity n; in the air both
 * stay 0, so the wheel cools and has no grip. Heat and wear are driven by n, while p is cut by the
 * camber last and becomes the grip. The new state is returned in the result and the input is left
 * alone, so the caller has to feed it back for the next step.
 */
#include "quor_world/vehicle/wheel/wheel_history.hpp"

#include <algorithm>
#include <cmath>

namespace quor_world::wheel_history {

namespace {

float clamp01(float x) { return std::clamp(x, 0.0f, 1.0f); }

bool finite_inputs(const Input& in, const Vec4& up, float camber) {
  return finite(in.velocity) && finite(in.lateral) && finite(in.longitudinal) && finite(in.normal) &&
         finite(in.body_lateral) && finite(up) && finite(camber) && finite(in.delta) && finite(in.speed) &&
         finite(in.mass) && finite(in.heat_capacity) && finite(in.compound) && finite(in.wear_rate) &&
         finite(in.brake) && finite(in.wheelspin_mode) && finite(in.camber_tolerance) && finite(in.slip_lateral) &&
         finite(in.slip_longitudinal) && finite(in.air_time) && finite(in.capped_air_time) &&
         finite(in.grip_scale) && finite(in.spin) && finite(in.radius) && finite(in.load) &&
         finite(in.load_grip_factor) && finite(in.drive_share) && finite(in.heat) && finite(in.wear) &&
         finite(in.retained);
}

}  // namespace

quor_world::Result<Result> calculate_angled(const Input& in, const Vec4& up, float camber) {
  // The negated comparisons also refuse NaN. A compound of at least 0 keeps the wear divisor at
  // 0.25 or more, and a tolerance below 1 keeps the camber divisor above 0.
  if (!finite_inputs(in, up, camber) || in.compound < 0.0f || !(in.camber_tolerance >= 0.0f) ||
      !(in.camber_tolerance < 1.0f) || !(in.heat_capacity > 0.0f) || !(in.mass > 0.0f) || !(in.delta >= 0.0f) ||
      !(in.delta <= 0.1f) || !(in.radius > 0.0f)) {
    return fail("invalid supplied wheel history inputs");
  }
  const float t = in.delta;
  const float v = in.speed;
  const bool on_material = in.entry.kind != vehicle_contact_force::none;

  Result out;
  out.landing = in.landing;
  out.retained = in.retained;
  out.retained_token = in.retained_token;
  float p = 0.0f;
  float n = 0.0f;
  float q = 1.0f;
  if (!on_material) {
    out.air_time = in.air_time + t;
    out.capped_air_time = std::min(in.capped_air_time + t, air_time_cap);
  } else {
    const auto& e = in.entry;
    if (!finite(e.wear)) return fail("invalid material wear");
    // Has to read the incoming air time, since the result's is reset to 0 further down. The flag
    // is set here but not cleared.
    if (in.air_time > landing_time) out.landing = true;
    const float across = dot(in.velocity, in.lateral);
    // Forward speed less the speed of the tyre's rim: 30 forward with radius 0.3 and spin 100
    // gives no slip along the wheel.
    const float along = dot(in.velocity, in.longitudinal) - in.radius * in.spin;
    const float slip = std::sqrt(across * across + along * along);
    if (!finite(slip) || !finite(e.slip_gain) || !finite(e.slip_cap) || !finite(e.base_grip) || e.slip_cap < 0.0f) {
      return fail("invalid material grip inputs");
    }
    // Summed in double and then narrowed, so the finite check on the float catches a value too
    // large for it.
    const double material = static_cast<double>(e.slip_gain) * std::min(slip, e.slip_cap) + e.base_grip;
    const auto material_grip = static_cast<float>(material);
    if (!finite(material_grip)) return fail("material grip exceeds finite f32 range");
    p = in.load * in.load_grip_factor * material_grip;

    // The first factor is 0 up to speed 3 and 1 from speed 5. The second is at least v / 20, up to
    // 1, even without slip, and at most 1.35.
    n = clamp01((v - 3.0f) * 0.5f) *
        std::min(std::max(in.mass * 0.40774718f * (std::fabs(in.slip_lateral) + std::fabs(in.slip_longitudinal)),
                          clamp01(v * 0.05f)),
                 1.35f);
    const bool wheelspin =
        in.drive_share > 0.0f && in.radius * in.spin > v + 2.0f && (v < 8.0f || in.brake > 0.1f);
    if (wheelspin && e.soft) {
      // Above speed 5 with a hold request, a front wheel qualifies whatever the wheelspin mode;
      // otherwise the mode must be below 0.25.
      const bool special = (v > 5.0f && in.hold_request) ? (in.wheelspin_mode < 0.25f || in.front)
                                                         : in.wheelspin_mode < 0.25f;
      if (special) {
        // q lowers the heating alone, whereas the addition to n raises both heating and wear.
        q = 0.31f;
        n = n + 0.033333335f / in.heat_capacity;
      }
    }
    n = 0.8f * n;
    out.air_time = 0.0f;
    // Back on the ground the capped air time runs down to 0, no further.
    out.capped_air_time = in.capped_air_time > 0.0f ? std::max(in.capped_air_time - t, 0.0f) : in.capped_air_time;
  }

  const float heating = on_material ? t * (1.0f - 0.4f * (in.compound - 0.5f)) * n * q * 0.0066666668f : 0.0f;
  // Cooling applies on the ground and in the air: a step of 0.1 keeps about 0.99942 of the heat.
  out.heat = clamp01((in.heat + heating) * (1.0f - 0.005759577f * t));
  out.wear = in.wear;
  if (in.wear_switch) {
    const float factor = on_material ? in.entry.wear : 0.0f;
    out.wear = clamp01(in.wear + t * factor * in.heat_capacity * n * in.wear_rate / (1.3333334f * in.compound + 0.25f));
  }

  if (on_material) {
    if (in.entry.kind == vehicle_contact_force::sticky) {
      // At a spin of 12 or more in either direction, a step of 0.01 adds 0.02; off the sticky
      // material, a spin of 24 or more removes 0.0025. The token stays at the last sticky
      // material, and in the air neither changes.
      out.retained = std::min(in.retained + 2.0f * t * std::min(std::fabs(in.spin) / 12.0f, 1.0f), 1.0f);
      out.retained_token = in.entry.material;
    } else {
      out.retained = std::max(in.retained - 0.25f * t * std::min(std::fabs(in.spin) / 24.0f, 1.0f), 0.0f);
    }
    // d is the part of the cambered lateral axis that lies along the normal. An upright wheel on
    // level ground has d = 0 and c = 1, which keeps p whole.
    const float d = dot(in.body_lateral * std::cos(camber) - up * std::sin(camber), in.normal);
    // The axes and the normal are unit vectors, so d² can pass 1 only by rounding.
    const float c = std::sqrt(std::max(1.0f - d * d, 0.0f));
    const float tolerance = in.camber_tolerance;
    // With a tolerance of 0.5, c = 0.75 halves p, and c of 0.5 or less leaves none.
    p = c <= tolerance ? 0.0f : p * (c - tolerance) / (1.0f - tolerance);
  }

  out.grip = in.grip_scale * p;
  if (!finite(out.grip) || !finite(out.heat) || !finite(out.wear) || !finite(out.retained) ||
      !finite(out.air_time) || !finite(out.capped_air_time)) {
    return fail("wheel history result exceeds finite range");
  }
  return out;
}

}  // namespace quor_world::wheel_history
