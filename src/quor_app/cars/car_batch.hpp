#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

// The markers the car spawn puts on the opponents' batching pieces. The batching itself (merged
// meshes, level switching) is the car batching module's; these are what it finds.
namespace quor_app::car_batch {

// A part of a coarser level of detail (1 to 7; 0 is a base part shown at every level).
struct LodPart {
  std::uint8_t level = 0;
};

// An entity drawing a merged batch of a car's parts (nothing makes one until the batching does).
struct Batch {};

// The simplified shadow-casting body of one car.
struct ShadowBody {
  std::size_t car = 0;  // the car's key: its place in the field
};

// Whether opponents are batched: on unless `QUOR_CAR_BATCH` is exactly "0". Read once.
bool enabled();
bool enabled_from(const std::optional<std::string>& value);

}  // namespace quor_app::car_batch
