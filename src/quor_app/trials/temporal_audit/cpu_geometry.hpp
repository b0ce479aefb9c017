#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "quor_app/core/result.hpp"

namespace quor_engine {
class App;
}

// The CPU-geometry record of the paired temporal audit: rays cast on the CPU through chosen ROI
// pixels against the frame's meshes, written beside the GPU evidence.
namespace quor_app::temporal_audit::cpu_geometry {

// `QUOR_TEMPORAL_CPU_GEOMETRY_PIXELS`: unset asks for nothing; else 1 to 32 distinct "x,y" ROI
// pixels separated by blanks or semicolons, each inside the 512 x 384 ROI. Refusals "CPU
// geometry needs 1..32 ROI pixels", "CPU geometry pixel needs x,y", "CPU geometry pixel exceeds
// audit ROI", "CPU geometry pixels duplicate".
using Pixels = std::vector<std::pair<std::uint32_t, std::uint32_t>>;
[[nodiscard]] Result<std::optional<Pixels>> requested();
[[nodiscard]] Result<std::optional<Pixels>> parse(std::optional<std::string_view> value);

// The record itself gathers the frame's model instances, which the render world does not give
// this audit: not built.
[[nodiscard]] Result<> install(quor_engine::App& app, const Pixels& pixels);

}  // namespace quor_app::temporal_audit::cpu_geometry
