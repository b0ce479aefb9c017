#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "quor_app/core/result.hpp"
#include "quor_app/trials/crowd/crowd_preview.hpp"

// The crowd preview's entities: the static grandstand rows as camera-facing cards, one mesh per
// (kind, cell).
namespace quor_app::crowd_preview {

// One placement row of the route's dataset: kind 0 male or 1 female, its origin and its cell.
struct PlacementRow {
  std::uint8_t kind = 0;
  std::array<float, 3> origin{};
  std::uint32_t cell = 0;
};

// The cards of one (kind, cell).
struct Batch {
  std::vector<std::array<float, 3>> positions;
  std::vector<std::array<float, 3>> normals;
  std::vector<std::array<float, 2>> uvs;
  std::vector<std::uint32_t> indices;
};

using BatchKey = std::pair<std::uint8_t, std::uint32_t>;  // (kind, cell)

// One card per row, turned about the vertical towards `camera`, sized by its kind's `Spec`
// (index 0 male, 1 female); keys in order.
[[nodiscard]] Result<std::map<BatchKey, Batch>> card_batches(std::span<const PlacementRow> rows,
                                                             const std::array<Spec, 2>& specs,
                                                             const std::array<float, 3>& camera);
// "crowd-preview/sex{kind}/cell{cell}".
std::string batch_name(const BatchKey& key);

}  // namespace quor_app::crowd_preview
