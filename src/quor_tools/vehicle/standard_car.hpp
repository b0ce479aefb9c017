#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <span>
#include <vector>

#include "quor_formats/core/error.hpp"
#include "quor_formats/vehicle/handling_damage.hpp"
#include "quor_formats/vehicle/vehicle.hpp"
#include "quor_formats/vehicle/vehicle_properties.hpp"
#include "quor_world/core/error.hpp"
#include "quor_world/vehicle/image/image_fields.hpp"

namespace quor_formats::binxml {
struct Document;
}

// The vehicle description the whole per-car physics stage runs on: the Standard image, laid out
// as the source game's vehicle object, built from a car's vehicle properties, wheel geometry,
// handling-damage record and damage boxes. The loader calls, in this order and stopping at the
// first error: `initialize_with_outer_wheels`, `configure_suspension`, `configure_damage_regions`,
// `configure_handling`, `reset_engine`, then the two default set-ups on the image.
//
// Wheels are in the one wheel order (quor_formats::vehicle): 0 and 1 the front axle, 2 and 3 the
// rear; wheels 0 and 2 sit at the axle's x, wheels 1 and 3 at -x.
namespace quor_tools::standard_car {

using quor_world::Result;
using Properties = quor_formats::vehicle_properties::Prelude;

struct Car {
  std::vector<std::uint32_t> image;  // the Standard image, 33,792 words
  // The wheels that take the drive torque, in the order of the drive layout.
  std::vector<std::uint64_t> driven_wheels;
  // The car's damage random state.
  std::uint32_t damage_seed = 0;

  // The suspension mounts from the raw axle coordinates, then the suspension axes.
  [[nodiscard]] Result<void> configure_suspension(const quor_formats::vehicle::WheelGeometry& axles);
  // The car's five damage boxes into its damage regions; a reader error is passed on.
  [[nodiscard]] std::expected<void, quor_formats::Error> configure_damage_regions(
      const quor_formats::binxml::Document& document);
  // The handling block reset from the handling-damage record; the damage seed is replaced.
  [[nodiscard]] Result<void> configure_handling(const quor_formats::handling_damage::Configuration& record, bool flag);
  void reset_engine();
  // The gearbox's shift thresholds (the gearing set-up on the image prefix).
  [[nodiscard]] Result<void> shift();
  // A table of property copies, P[from] to image[to].
  void copy(std::span<const quor_world::standard_image::construction::PropertyCopy> table, const Properties& properties);
};

// Widths: four, in wheel order, each finite, above 0 and at most 10 ("invalid outer wheel widths").
[[nodiscard]] Result<Car> initialize_with_outer_wheels(const Properties& properties,
                                                       const quor_formats::vehicle::WheelGeometry& axles,
                                                       const std::array<float, 4>& widths, std::uint32_t identity,
                                                       float gravity);
[[nodiscard]] Result<Car> initialize_with_mutable_prelude(const Properties& properties,
                                                          const quor_formats::vehicle::WheelGeometry& axles,
                                                          const std::array<float, 4>& outer_radii,
                                                          std::uint32_t identity, float gravity);
[[nodiscard]] Result<Car> initialize_owned(const Properties& properties,
                                           const quor_formats::vehicle::WheelGeometry& axles,
                                           const std::array<float, 4>& outer_radii, std::uint32_t seed,
                                           bool fresh_image, float gravity);

// The identity's step of the damage seed: seed × 3554433017 + 3180927174, wrapping.
constexpr std::uint32_t identity_step(std::uint32_t x) noexcept { return x * 3554433017u + 3180927174u; }

// The default set-ups on the properties copy in the image (`words`, a whole Standard image).
void apply_default_downforce_setup(std::span<std::uint32_t> words);
void apply_default_wheel_setup(std::span<std::uint32_t> words);

}  // namespace quor_tools::standard_car
