#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "quor_world/body/physical_constructor.hpp"
#include "quor_world/core/error.hpp"
#include "quor_world/core/vector.hpp"

// The solver body of a car, built from the car's physical image when the car is loaded: the
// image is marked as owned by a physical body and the body comes from the solver's constructor.
namespace quor_tools::source_physical {

inline constexpr std::size_t image_bytes = 225'440;

struct Initialized {
  std::vector<std::uint8_t> image;  // the marked copy, image_bytes long
  quor_world::physical_constructor::State body;
  // The fixed header values the physical record carries.
  std::array<std::uint32_t, 4> header{};
};

// `chain` and `fill` go to the constructor unchanged.
[[nodiscard]] quor_world::Result<Initialized> initialize(std::span<const std::uint8_t> image,
                                                         const quor_world::Vec4& position, std::uint32_t chain,
                                                         std::uint8_t fill);

}  // namespace quor_tools::source_physical
