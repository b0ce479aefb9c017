#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <string>

#include "quor_app/core/result.hpp"
#include "quor_engine/scene/transform.hpp"

// The geometry ray audit: what the ray through one pixel of the rendered view hits.
namespace quor_app::geometry_ray {

[[nodiscard]] Result<> audit(const quor_engine::transform::Transform& camera, std::uint32_t width,
                             std::uint32_t height, std::array<float, 2> pixel);

}  // namespace quor_app::geometry_ray
