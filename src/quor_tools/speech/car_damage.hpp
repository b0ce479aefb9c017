#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

// A car's damage as the race speech sums it up from the car's state record
// (quor_world/vehicle/image/state_record.hpp), and the numbering of the detachable body parts.
namespace quor_tools::speech {

// The damage percent of a car and what it is made of.
struct Total {
  float damage_percent = 0.0f;      // the worst body region x 100 + the mechanical mean x 100
  float mechanical_percent = 0.0f;  // the mechanical mean x 100
  float mechanical_mean = 0.0f;
  float weight = 0.0f;  // 1/6, the weight of each mechanical value in the mean
};

struct Car {
  // Body deformation of four regions of the deformation grid, each in 0 to 1: front (the z
  // layers from nz/3 on), rear (the layers below nz/3, at least one), right (x below nx/2), left
  // (x from nx/2 on).
  std::array<float, 4> regions{};
  std::array<float, 6> mechanical{};  // the car's mechanics
  std::array<float, 4> wheels{};      // per wheel, in wheel order
  // The engine's highest and current speed words, and two flags, passed on as they stand.
  std::int32_t max_engine_speed = 0;
  std::int32_t engine_speed = 0;
  std::int32_t flag_2161 = 0;
  std::uint8_t flag_2177 = 0;

  // A grid whose cells do not fit the record's grid range reads as no grid (all regions 0).
  static Car read(std::span<const std::uint32_t> record) noexcept;
  Total total() const noexcept;
};

// An opponent's damage percent (the body over all cells x 100 + the mean of the six mechanical
// values x 100), the body part alone, and 100.
struct AiTotal {
  float percent = 0.0f;
  float body = 0.0f;
  float hundred = 100.0f;
};
AiTotal ai_total_percent(std::span<const std::uint32_t> record) noexcept;

// The speech's number of a detachable body part ("bonnet" 10 ... "exhaust_br" 102); nothing for
// any other name.
std::optional<std::uint32_t> part_id(std::string_view name) noexcept;

}  // namespace quor_tools::speech
