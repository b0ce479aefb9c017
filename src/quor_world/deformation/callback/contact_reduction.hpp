#pragma once

#include <cstdint>
#include <span>
#include <utility>

#include "quor_world/core/error.hpp"
#include "quor_world/core/vector.hpp"

// Collapses the contact records of a deformation contact stage into one mean point and one summed
// normal.
namespace quor_world::contact_reduction {

// The four fields the reduction reads of a deformation contact record.
struct Record {
  Vec4 point{};
  Vec4 normal{};
  float weight = 0.0f;
  std::uint8_t reversed = 0;  // a set flag negates the normal in the sum
};

inline constexpr std::size_t max_records = 80;

// (mean point, Σ signed normal × weight) of 1 to 80 records.
[[nodiscard]] Result<std::pair<Vec4, Vec4>> reduce(std::span<const Record> records);

}  // namespace quor_world::contact_reduction
