#pragma once

#include <array>
#include <cstdint>
#include <expected>

#include "quor_formats/core/error.hpp"

namespace quor_formats::binxml {
struct Document;
}

// The five handling-damage regions of a car's damage document: boxes around mechanical parts
// whose damage affects handling, read as centre and size and applied at an offset.
namespace quor_formats::damage_boxes {

enum class Name : std::uint8_t { gearbox, driveshaft, turbo, radiator, exhaust };

// "GEARBOX", "DRIVESHAFT", "TURBO", "RADIATOR", "EXHAUST": the order of the result.
inline constexpr std::array<const char*, 5> names = {"GEARBOX", "DRIVESHAFT", "TURBO", "RADIATOR", "EXHAUST"};

struct Region {
  std::uint32_t present = 0;  // 1 when the document has the region; else everything is 0
  std::array<float, 3> centre{};
  std::array<float, 3> size{};

  bool operator==(const Region&) const = default;
};

using Regions = std::array<Region, 5>;

// The record the car's damage configuration takes: centre moved by the offset, w = 1, the
// sizes and two weights of 1.
struct AppliedRegion {
  std::array<float, 4> centre{};
  std::array<float, 3> size{};
  std::array<float, 2> weights{};

  bool operator==(const AppliedRegion&) const = default;
};

[[nodiscard]] Result<Regions> read(const binxml::Document& document);

// Checks the offset (x, y, z finite and within 100, w exactly 0) first, also for an absent
// region, which then leaves `out` untouched. A failure leaves `out` untouched too.
[[nodiscard]] Result<void> apply(const Region& region, const std::array<float, 4>& offset, AppliedRegion& out);

}  // namespace quor_formats::damage_boxes
