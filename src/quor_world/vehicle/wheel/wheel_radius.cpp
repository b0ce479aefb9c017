/*
 * Checks the samples, then picks the one with the smallest angular distance to the wheel's bottom;
 * the first sample wins a tie.
 */
#include "quor_world/vehicle/wheel/wheel_radius.hpp"

#include <cmath>
#include <numbers>

#include "quor_world/core/vector.hpp"

namespace quor_world::wheel_radius {

namespace {

constexpr float largest_angle = 1000000.0f;

bool valid_angle(float a) { return finite(a) && std::fabs(a) <= largest_angle; }

}  // namespace

Result<float> adjustment_wide(const Samples& samples, float angle, float nominal) {
  bool ok = valid_angle(angle) && positive(nominal);
  for (const Sample& s : samples) ok = ok && valid_angle(s.angle) && s.radius > 0.0f;
  if (!ok) return fail("invalid wheel radius samples");

  // The distances are taken in double precision, so that large turned angles still tell the
  // samples apart.
  constexpr double pi = std::numbers::pi;
  const double bottom = pi - static_cast<double>(angle);
  std::size_t nearest = 0;
  double best = 0.0;
  for (std::size_t k = 0; k < samples.size(); ++k) {
    // Measured the short way round: a sample at 0.1 with the bottom at 6.2 differs by 6.1, which
    // folds to about 0.18; without the fold it would look almost a full turn away.
    double d = std::fmod(std::fabs(static_cast<double>(samples[k].angle) - bottom), 2.0 * pi);
    if (d > pi) d = 2.0 * pi - d;
    if (k == 0 || d < best) {
      best = d;
      nearest = k;
    }
  }
  return samples[nearest].radius - nominal;
}

}  // namespace quor_world::wheel_radius
