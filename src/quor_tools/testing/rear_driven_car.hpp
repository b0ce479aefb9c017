#pragma once

// The drivetrain of the test cars built by the standard car construction: a rear-driven 1200 kg
// car with a six-speed gearbox (and reverse), its engine's power curve rising in even steps.
// Header-only, so the benchmarks build it too.
#include <cstddef>
#include <cstdint>

#include "quor_tools/vehicle/standard_car.hpp"

namespace quor_tools::test {

// Sets the layout, mass, engine, gearbox, clutch and spring words of `p`; the power curve's 32
// points are `curve_start + curve_step * j`. The other words stay as they are.
inline void set_rear_driven_drivetrain(standard_car::Properties& p, std::int32_t layout, float curve_start,
                                       float curve_step) {
  p.set_i32(320, 1);
  p.set_u8(468, 1);
  p.set_u8(776, 1);
  p.set_i32(772, layout);
  p.set_f32(304, 1200.0f);
  p.set_f32(308, 1800.0f);
  p.set_f32(312, 2000.0f);
  p.set_f32(316, 500.0f);
  p.set_f32(336, 0.1f);
  p.set_f32(340, 0.5f);
  p.set_f32(476, 0.2f);
  p.set_f32(480, 90.0f);
  p.set_f32(488, 700.0f);
  for (std::size_t j = 0; j < 32; ++j) p.set_f32(500 + 4 * j, curve_start + curve_step * static_cast<float>(j));
  const float ratios[10] = {0.0f, 0.08f, 0.12f, 0.16f, 0.2f, 0.24f, 0.28f, 0.0f, 0.0f, -0.07f};
  for (std::size_t g = 0; g < 10; ++g) p.set_f32(792 + 4 * g, ratios[g]);
  p.set_f32(832, 0.6f);
  p.set_f32(992, 0.05f);
  p.set_f32(996, 2000.0f);
  p.set_f32(1000, 3000.0f);
  p.set_f32(1012, 0.15f);
  p.set_f32(1016, 0.2f);
  p.set_f32(1036, 55000.0f);
  p.set_f32(1040, 60000.0f);
}

}  // namespace quor_tools::test
