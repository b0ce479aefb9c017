#pragma once

#include <cstdint>
#include <optional>
#include <string>

// The object submission counting: on a bounded set of sample frames, how scene objects travel
// from visibility to draw calls. Its budget and sample frames are built; its counting is not
// yet.
namespace quor_app::gpu_passes::submissions {

// QUOR_OBJECT_SUBMISSIONS as an unsigned decimal from 1 to 360, or none.
std::optional<std::uint32_t> budget_of(const std::optional<std::string>& text);
std::optional<std::uint32_t> budget();

// Whether a frame is sampled: `counter` is the frame counter after raising it by one (so the
// first frame is 1): the first frame, every multiple of 30 and the budget's own frame.
bool sampled(std::uint32_t counter, std::uint32_t budget) noexcept;

}  // namespace quor_app::gpu_passes::submissions
