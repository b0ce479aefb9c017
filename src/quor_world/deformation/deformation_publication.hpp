#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "quor_world/core/error.hpp"
#include "quor_world/core/vector.hpp"

// Publishes a deformed car outside the solver: the vehicle publication update, the attachment
// points the deformation has torn away, and the wheel damage from the displacement at the four
// wheel anchors.
namespace quor_world::deformation_publication {

inline constexpr float max_step = 0.1f;

// `image` is a whole Standard image; `step` is finite and within 0 .. 0.1.
[[nodiscard]] Result<std::vector<std::uint32_t>> calculate_owned(std::vector<std::uint32_t> image, float step);

// Whether `calculate_owned` would succeed on a copy of `image`, and its error if not, without
// copying or writing the image.
[[nodiscard]] Result<void> check(std::span<const std::uint32_t> image, float step);

// The same after a collision-geometry rebuild: a pending rebuild first recomputes the wheel
// deformation state and switches publication on.
[[nodiscard]] Result<std::vector<std::uint32_t>> after_geometry_rebuild_owned(std::vector<std::uint32_t> image,
                                                                             float step);

// The four words at a byte offset (taken down to a multiple of 4); refuses an offset past the
// image.
[[nodiscard]] Result<Vec4> vector(std::span<const std::uint32_t> image, std::uint64_t offset);

}  // namespace quor_world::deformation_publication
