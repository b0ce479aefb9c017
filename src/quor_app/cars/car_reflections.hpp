#pragma once

#include <cstdint>
#include <optional>

#include "quor_engine/render/view.hpp"

// The car reflections' render layer and what counts as an ordinary scene entity beside it.
namespace quor_app::car_reflections {

// The layer the reflection cameras draw; objects seen in car reflections carry it besides layer 0.
inline constexpr std::uint64_t reflection_layer = std::uint64_t{1} << 27;

// No layers of its own, or layer 0 with at most the reflection layer beside it.
inline bool default_layers(const std::optional<quor_engine::render::view::RenderLayers>& layers) {
  return !layers || (layers->mask & ~reflection_layer) == 1;
}

}  // namespace quor_app::car_reflections
