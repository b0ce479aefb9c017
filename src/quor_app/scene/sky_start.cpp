/*
 * Turns the hour in the environment into a day fraction, reading the variable afresh on each call
 * so changes take effect.
 */
#include "quor_app/scene/sky_start.hpp"

#include <cmath>

#include "quor_base/env.hpp"
#include "quor_base/text/parse.hpp"

namespace quor_app::sky {

double static_start() {
  if (const auto text = quor_base::env::var("QUOR_SKY_HOUR")) {
    if (const auto hour = quor_base::parse::f64(*text); hour && std::isfinite(*hour) && *hour >= 0.0 && *hour < 24.0) {
      return *hour / 24.0;
    }
  }
  return 0.625;
}

}  // namespace quor_app::sky
